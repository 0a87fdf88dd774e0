/*
 * Wraps a content widget in a frameless QMainWindow that draws its own title bar and hands moving
 * and resizing to the window manager. Mouse input takes two routes. Presses on the title bar reach
 * the widget's mouse handlers, which start a system move or drag the window by hand. The resize
 * band is watched by an event filter installed on the QWindow at first show, which sets the edge
 * cursor and starts system resizes. normalGeometry follows the un-maximised geometry through
 * toggleMaximized, a settle timer restarted by every move and resize, and restoreWindowState, and
 * saveWindowState writes it to AppConfig. restoreWindowState must run before the first show, which
 * sizes and centres the window only when nothing was restored.
 */
#include "host/shell/CustomWindowFrame.h"

#include "ui_CustomWindowFrame.h"

#include "common/AppConfig.h"
#include "common/MultiLanguage.h"
#include "common/ProductProfile.h"
#include "common/Theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>

// Q_INIT_RESOURCE sits in a free function outside any namespace, where the macro has to be used;
// the constructor calls it so the ":/img" icons resolve.
static void initFrameResources() { Q_INIT_RESOURCE(host_window); }

namespace {

// Also the height subtracted from the content's minimum and the height of the strip placement
// tests against the screens.
constexpr int kTitleBarHeight = 31;
// How much of the title bar must lie on a screen to take hold of it.
constexpr int kGraspableWidth = 100;
// A geometry is taken as the normal one once the window kept it this long
// without being maximised: the window manager may report a maximised size
// before the maximised state.
constexpr int kNormalGeometrySettleMs = 250;

QIcon twoSizeIcon(const QString& name)
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/img/%1-16.png").arg(name), QSize(16, 16));
    icon.addFile(QStringLiteral(":/img/%1-32.png").arg(name), QSize(32, 32));
    return icon;
}

Qt::CursorShape cursorFor(Qt::Edges edges)
{
    // Example: Top|Left gives the diagonal cursor running from top-left to bottom-right, Top|Right
    // the other diagonal, a single side edge the horizontal cursor, and only the top or bottom
    // edge falls through to the vertical one.
    const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
    if ((top && left) || (bottom && right))
        return Qt::SizeFDiagCursor;
    if ((top && right) || (bottom && left))
        return Qt::SizeBDiagCursor;
    if (left || right)
        return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

} // namespace

CustomWindowFrame::CustomWindowFrame(QWidget* contentWidget, QWidget* parent, const FrameCallbacks& frameCallbacks)
    : QMainWindow(parent), ui(new Ui::CustomWindowFrame), content(contentWidget), callbacks(frameCallbacks)
{
    initFrameResources();
    ui->setupUi(this);

    if (content) {
        // Captured before reparenting, while it still holds the size the content was given; the
        // first show uses it to size the frame.
        contentSize = content->size();
        const QSize minimum = content->minimumSize();
        content->setParent(ui->mainWidget);
        ui->gridLayout_2->addWidget(content, 0, 0);
        if (!minimum.isEmpty()) {
            // The content's minimum is taken as the whole window's: with 800x600 the frame keeps
            // 800x600 and the content 800x569, leaving room for the 31-pixel title bar.
            content->setMinimumSize(minimum.width(), qMax(0, minimum.height() - kTitleBarHeight));
            setMinimumSize(minimum);
        }
        connect(content, &QWidget::windowTitleChanged, this, &CustomWindowFrame::updateTitle);
        content->show();
    }

    // With the native decorations gone, the title bar, the buttons and the resize band below all
    // stand in for the window manager's frame.
    setWindowFlag(Qt::FramelessWindowHint);
    // The product icon is used only when no application icon was set, and it is set
    // application-wide so that dialogs taking QApplication::windowIcon get it too.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) {
        icon = QIcon(QStringLiteral(":/img/icons/%1").arg(QLatin1String(ProductProfile::kWindowIconFile)));
        QApplication::setWindowIcon(icon);
    }
    setWindowIcon(icon);
    ui->label_icon->setPixmap(icon.pixmap(32, 32));

    const QString buttonStyle = QStringLiteral(
        "QPushButton { background: transparent; border: none; }QPushButton:hover { background: @titleButtonHover; }");
    for (QPushButton* button : {ui->btn_menu, ui->btn_minimize, ui->btn_maximize, ui->btn_close}) {
        button->setIconSize(QSize(16, 16));
        Theme::setStyleSheet(button, buttonStyle);
    }
    // Applied after the shared style so the close and menu buttons replace it; the menu button
    // also hides the drop-down arrow QPushButton draws for a menu.
    Theme::setStyleSheet(ui->btn_close, QStringLiteral(
        "QPushButton { background: transparent; border: none; }QPushButton:hover { background: @closeHover; }"));
    Theme::setStyleSheet(ui->btn_menu,
                         buttonStyle + QStringLiteral("QPushButton::menu-indicator { image: none; width: 0px; }"));
    ui->btn_close->setIcon(twoSizeIcon(QStringLiteral("close")));
    ui->btn_menu->setIcon(twoSizeIcon(QStringLiteral("menu")));
    ui->btn_minimize->setIcon(twoSizeIcon(QStringLiteral("mini")));
    Theme::setStyleSheet(ui->frame_title,
                         QStringLiteral("QFrame#frame_title{border:none;background-color: @window;}"));
    Theme::setStyleSheet(ui->frame_backgrond,
                         QStringLiteral("QFrame#frame_backgrond { background-color: @base; border: none; }"));

    appMenu = new AppMenu(this);
    appMenu->attachTo(ui->btn_menu);
    connect(appMenu, &AppMenu::recentFileTriggered, this, [this](const QString& path) {
        if (callbacks.openFile)
            callbacks.openFile(path);
    });
    connect(appMenu, &AppMenu::fileActionTriggered, this, [this](AppMenu::FileAction action) {
        // Quit is handled here and never reaches the callback; every other file action is passed
        // on when a callback is set.
        if (action == AppMenu::AppClose)
            QCoreApplication::quit();
        else if (callbacks.fileAction)
            callbacks.fileAction(action);
    });

    connect(ui->btn_minimize, &QPushButton::clicked, this, &QWidget::showMinimized);
    // The close button ends the whole application rather than closing this window alone.
    connect(ui->btn_close, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    connect(ui->btn_maximize, &QPushButton::clicked, this, &CustomWindowFrame::toggleMaximized);
    connect(MultiLanguage::instance(), &MultiLanguage::languageChanged, this, [this] {
        // retranslateUi resets the texts from the form, so retranslate runs after it to set again
        // the tooltips that depend on the window state.
        ui->retranslateUi(this);
        retranslate();
        update();
    });

    normalGeometryTimer = new QTimer(this);
    normalGeometryTimer->setSingleShot(true);
    normalGeometryTimer->setInterval(kNormalGeometrySettleMs);
    // Fires 250 ms after the last move or resize, and records the geometry only if the window is
    // then visible and in no special state.
    connect(normalGeometryTimer, &QTimer::timeout, this, [this] {
        if (windowState() == Qt::WindowNoState && isVisible())
            normalGeometry = geometry();
    });

    retranslate();
    // Sets the maximise button's icon and tooltip before the first state change arrives.
    followWindowState();
}

CustomWindowFrame::~CustomWindowFrame() { delete ui; }

Qt::Edges CustomWindowFrame::resizeEdgesAt(const QSize& size, const QPoint& pos, int band)
{
    Qt::Edges edges;
    // A point outside the window has no edges. Inside it, with 800x600 and band 5, x 2 and y 598
    // give Left|Bottom, and x 795 is already on the right edge.
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= size.width() || pos.y() >= size.height())
        return edges;
    if (pos.x() < band)
        edges |= Qt::LeftEdge;
    if (pos.x() >= size.width() - band)
        edges |= Qt::RightEdge;
    if (pos.y() < band)
        edges |= Qt::TopEdge;
    if (pos.y() >= size.height() - band)
        edges |= Qt::BottomEdge;
    return edges;
}

void CustomWindowFrame::retranslate()
{
    ui->btn_menu->setToolTip(tr("Menu"));
    ui->btn_minimize->setToolTip(tr("Minimize"));
    ui->btn_close->setToolTip(tr("Close"));
    followWindowState();
    updateTitle();
}

void CustomWindowFrame::updateTitle()
{
    QString title = content ? content->windowTitle() : QString();
    if (title.isEmpty())
        title = ProductProfile::displayName();
    ui->label_title->setText(title);
    setWindowTitle(title);
}

void CustomWindowFrame::toggleMaximized()
{
    // The window manager makes the change; changeEvent then calls followWindowState to update the
    // button.
    if (isMaximized()) {
        showNormal();
    } else {
        // Recorded only from the plain state, so a minimised or full-screen geometry never becomes
        // the normal one.
        if (windowState() == Qt::WindowNoState)
            normalGeometry = geometry();
        showMaximized();
    }
}

QRect CustomWindowFrame::placement(const QRect& saved, const QList<QRect>& screens, const QRect& primary,
                                   const QSize& minimum)
{
    // Only the title-bar strip has to land on a screen. The rest of the window may hang off it.
    const QRect titleBar(saved.topLeft(), QSize(saved.width(), kTitleBarHeight));
    for (const QRect& area : screens) {
        const QRect onScreen = titleBar & area;
        // Example: a 1200-wide window saved at x 1850 on one screen 1920 wide shows 70 pixels of
        // title bar, under the 100 needed, so it is not graspable; a window narrower than 100 must
        // lie wholly across, and at least 15 rows of the bar must be on screen.
        if (onScreen.width() >= qMin(kGraspableWidth, saved.width()) && onScreen.height() >= kTitleBarHeight / 2) {
            const QSize size = saved.size().boundedTo(area.size()).expandedTo(minimum);
            return QRect(saved.topLeft(), size);
        }
    }
    // Example: saved at x -2000 with size 1200x800 on a 1920x1040 primary area at (0,0): no screen
    // holds the title bar, the size stays 1200x800 and it is centred at (360, 120); qMax stops a
    // window larger than the area from starting above or left of it.
    const QSize size = saved.size().boundedTo(primary.size()).expandedTo(minimum);
    return QRect(QPoint(qMax(primary.x(), primary.x() + (primary.width() - size.width()) / 2),
                        qMax(primary.y(), primary.y() + (primary.height() - size.height()) / 2)),
                 size);
}

void CustomWindowFrame::restoreWindowState()
{
    const AppConfig* config = AppConfig::instance();
    const QRect saved = config->windowGeometry();
    const QScreen* primary = QGuiApplication::primaryScreen();
    // With no saved geometry or no screen nothing is set, restored stays false, and the first show
    // does the sizing instead.
    if (!saved.isValid() || !primary)
        return;
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    const QRect place = placement(saved, screens, primary->availableGeometry(), minimumSize());
    resize(place.size());
    move(place.topLeft());
    // Set here so that saving before the user moves the window still writes the restored place.
    normalGeometry = place;
    restored = true;
    if (config->windowMaximized())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void CustomWindowFrame::saveWindowState()
{
    const bool maximized = isMaximized();
    // While maximised, minimised or full screen, geometry() is not the normal one, so the last
    // recorded normal geometry is saved instead.
    const QRect normal = windowState() == Qt::WindowNoState ? geometry() : normalGeometry;
    if (normal.isValid())
        AppConfig::instance()->setWindowState(normal, maximized);
}

void CustomWindowFrame::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // Each move restarts the wait, so a window passing through sizes on its way to maximised is
    // not recorded until it stays put.
    normalGeometryTimer->start();
}

void CustomWindowFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    normalGeometryTimer->start();
}

void CustomWindowFrame::followWindowState()
{
    // The state is the window manager's: it may come from the button, a
    // double-click, a keyboard shortcut or tiling.
    const bool maximized = isMaximized();
    ui->btn_maximize->setIcon(twoSizeIcon(maximized ? QStringLiteral("restore") : QStringLiteral("max")));
    ui->btn_maximize->setToolTip(maximized ? tr("Restore Down") : tr("Maximize"));
    // Maximised and full-screen windows cannot be resized by the band, so a resize cursor left
    // from before is cleared.
    if (maximized || isFullScreen())
        setHoverEdges({});
}

void CustomWindowFrame::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange)
        followWindowState();
    QMainWindow::changeEvent(event);
}

void CustomWindowFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Everything after this runs once, on the first show only.
    if (firstShown)
        return;
    firstShown = true;
    // The QWindow exists from the first show on; its filter sees mouse events before any child
    // widget.
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
    // Activated so the layout has settled the sizes before the window is sized from them.
    if (layout())
        layout()->activate();
    if (!restored) {
        // Content size captured at construction first, then the content's current size, then the
        // frame's own size.
        resize(contentSize.isValid() ? contentSize : (content ? content->size() : size()));
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // Centred in the primary screen's available area: a 1200x800 window in 1920x1040 at
            // (0,0) goes to (360, 120), and qMax keeps a larger window's top-left inside the area.
            move(qMax(area.x(), area.x() + (area.width() - width()) / 2),
                 qMax(area.y(), area.y() + (area.height() - height()) / 2));
        }
        normalGeometry = geometry();
    }
    // Recorded for the first Expose in eventFilter; a maximised window has no place to confirm.
    if (!isMaximized())
        placedAt = pos();
    focusContent();
}

void CustomWindowFrame::focusContent()
{
    if (!content)
        return;
    // Leaves the focus alone when the content has already put it on one of its own widgets.
    if (QWidget* focused = focusWidget(); focused && content->isAncestorOf(focused))
        return;
    // Walks the focus chain from the content until it comes back round to it, taking the first
    // visible, enabled descendant that accepts Tab focus.
    for (QWidget* w = content->nextInFocusChain(); w && w != content; w = w->nextInFocusChain()) {
        if (content->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void CustomWindowFrame::closeEvent(QCloseEvent* event)
{
    // The content is closed first so it gets its own close event before the frame closes.
    if (content)
        content->close();
    QMainWindow::closeEvent(event);
}

bool CustomWindowFrame::isOnTitleBar(const QPointF& framePos) const
{
    // The event position is in frame coordinates; mapped into the title frame, then tested against
    // its rectangle.
    const QPoint p = ui->frame_title->mapFrom(this, framePos.toPoint());
    return ui->frame_title->rect().contains(p);
}

void CustomWindowFrame::mousePressEvent(QMouseEvent* event)
{
    // Presses on the title bar's labels and empty space arrive here; the
    // buttons keep theirs.
    if (event->button() == Qt::LeftButton && isOnTitleBar(event->position())) {
        titlePressed = true;
        dragStart = event->globalPosition();
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void CustomWindowFrame::mouseMoveEvent(QMouseEvent* event)
{
    if (titlePressed && (event->buttons() & Qt::LeftButton)) {
        if (!dragging) {
            // Below the platform's drag distance the press stays a click, and nothing moves.
            if ((event->globalPosition() - dragStart).manhattanLength() < QApplication::startDragDistance())
                return;
            // Started on the first move rather than on the press, so that
            // clicks and double-clicks on the title bar stay what they are.
            if (windowHandle() && windowHandle()->startSystemMove()) {
                // The window manager runs the move from here, so the press state is dropped rather
                // than driving a drag by hand as well.
                titlePressed = false;
                return;
            }
            dragging = true;
        }
        dragBy(event->globalPosition());
        return;
    }
    QMainWindow::mouseMoveEvent(event);
}

void CustomWindowFrame::dragBy(const QPointF& globalPos)
{
    if (isMaximized()) {
        // Restore under the cursor, keeping its relative place on the title bar.
        const qreal ratio = width() > 0 ? (globalPos.x() - x()) / width() : 0.5;
        showNormal();
        const QPoint cursor = globalPos.toPoint();
        // Deferred one turn of the event loop so width() is the restored width, not the maximised
        // one; y sits 10 pixels above the cursor, inside the 31-pixel title bar.
        QTimer::singleShot(0, this, [this, cursor, ratio] {
            move(cursor.x() - int(width() * ratio), cursor.y() - 10);
        });
    } else {
        move(pos() + (globalPos - dragStart).toPoint());
    }
    // Each step moves by the distance since the previous step, not since the press.
    dragStart = globalPos;
}

void CustomWindowFrame::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        titlePressed = false;
        dragging = false;
    }
    QMainWindow::mouseReleaseEvent(event);
}

void CustomWindowFrame::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isOnTitleBar(event->position())) {
        // Cleared so the move after the second press does not start a drag.
        titlePressed = false;
        toggleMaximized();
        return;
    }
    QMainWindow::mouseDoubleClickEvent(event);
}

void CustomWindowFrame::setHoverEdges(Qt::Edges edges)
{
    // Avoids setting the cursor again on every mouse move inside the same band.
    if (edges == hoverEdges)
        return;
    hoverEdges = edges;
    if (edges)
        setCursor(cursorFor(edges));
    else
        unsetCursor();
}

bool CustomWindowFrame::eventFilter(QObject* watched, QEvent* event)
{
    // The window's own events, before any child widget sees them: the
    // resize band lies over the content's edges.
    if (watched == windowHandle() && event->type() == QEvent::Expose && placedAt) {
        // A reparenting window manager may map the window before it moves
        // its own frame into place and never say so; Qt then keeps a wrong
        // position (and a system move would start from it). Asking once
        // more for the place it was given makes the manager confirm it.
        const QPoint place = *placedAt;
        // Reset at once so only the first Expose after the first show asks again.
        placedAt.reset();
        QTimer::singleShot(0, this, [this, place] {
            // Skipped if the window was maximised or made full screen before the deferred call
            // runs.
            if (!isMaximized() && !isFullScreen())
                windowHandle()->setPosition(place);
        });
    }
    if (watched == windowHandle()) {
        // No resizing while maximised or full screen; the band then gives no edges.
        const bool resizable = !isMaximized() && !isFullScreen();
        switch (event->type()) {
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Only while no button is held, so the cursor does not change in the middle of a drag
            // or a resize.
            if (e->buttons() == Qt::NoButton)
                setHoverEdges(resizable ? resizeEdgesAt(size(), e->position().toPoint()) : Qt::Edges());
            break;
        }
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            const Qt::Edges edges = resizable ? resizeEdgesAt(size(), e->position().toPoint()) : Qt::Edges();
            if (e->button() == Qt::LeftButton && edges && windowHandle()->startSystemResize(edges)) {
                setHoverEdges({});
                // The press is consumed so the content under the band never sees it; if the system
                // resize cannot start, the press goes on to the widgets as usual.
                return true;
            }
            break;
        }
        case QEvent::Leave:
            // The cursor is reset when the pointer leaves the window, so no resize cursor stays
            // behind.
            setHoverEdges({});
            break;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
