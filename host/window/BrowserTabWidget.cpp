/*
 * A tab widget whose own tab bar draws an add button after the last tab and shares its width among
 * the tabs. BrowserTabBar tracks hover over the button and paints it on top of QTabBar's painting.
 * It turns a left press on the button into addTabRequested, which the widget forwards as
 * addFileClicked. Each page carries its document path in the "sourceFilePath" property:
 * indexOfFile searches by it, and closeTab uses it to drop the path from fileList, which
 * registerFile fills without duplicates.
 */
#include "host/window/BrowserTabWidget.h"

#include "common/Theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// Colours are Theme's "@name"s.
const char kTabStyle[] =
    "QTabWidget { background: none; border: none; }QTabWidget::pane { background-color: transparent; }QTabBar { "
    "background-color: @tabBar; qproperty-drawBase: 0; border: none; border-bottom: 1px solid @tabEdge; "
    "}QTabWidget::tab-bar { alignment: left; background-color: @tabStrip; }QTabBar::tab { font-size: 12px; background: "
    "@tab; border: none; border-bottom: 1px solid @tabEdge; color: @tabText; margin: 0px; padding: 5px 8px; "
    "}QTabBar::tab:selected { background: @base; border: none; border-left: 1px solid @tabEdge; border-right: 1px "
    "solid @tabEdge; border-top: 1px solid @tabEdge; margin: 0px; margin-bottom: -1px; padding: 5px 8px; "
    "}QTabBar::tab:hover { background: @tabHover; }QTabBar::close-button { subcontrol-position: right; border-image: "
    "url(:/img/close-16.png); }QTabBar::close-button:hover { background-color: @tabCloseHover; }";

constexpr int kMaxTabWidth = 180;
constexpr int kMinTabWidth = 18;

} // namespace

BrowserTabBar::BrowserTabBar(QWidget* parent) : QTabBar(parent)
{
    setMouseTracking(true);
    setExpanding(true);
    setElideMode(Qt::ElideMiddle);
}

// With no tabs, the button is a square inset 5 pixels in the bar. Otherwise it is a square as high
// as the last tab, placed flush against that tab's right edge, centred vertically and one pixel
// shorter.
QRect BrowserTabBar::addButtonRect() const
{
    if (count() == 0)
        return QRect(5, 5, height() - 10, height() - 10);
    const QRect last = tabRect(count() - 1);
    return QRect(last.right() + 1, (height() - last.height()) / 2, last.height(), last.height() - 1);
}

QSize BrowserTabBar::tabSizeHint(int index) const
{
    QSize hint = QTabBar::tabSizeHint(index);
    // Room is kept for the add button, a square as high as a tab.
    const int room = width() - hint.height();
    // Example: on a bar 1000 wide with a tab height of 28, room is 972. Four tabs give 243, capped
    // to 180; sixty tabs give 16, raised to 18.
    if (count() > 0 && room > 0)
        hint.setWidth(qBound(kMinTabWidth, room / count(), kMaxTabWidth));
    return hint;
}

void BrowserTabBar::paintEvent(QPaintEvent* event)
{
    // The button is painted after the base painting, so it sits on top of the tab strip.
    QTabBar::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect button = addButtonRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(addHovered ? Theme::Color::TabHover : Theme::Color::TabBar));
    painter.drawRect(button);
    painter.setPen(QPen(Theme::color(Theme::Color::Text), 1));
    const QPoint c = button.center();
    // The plus is two 12-pixel lines crossing at the button's centre.
    painter.drawLine(c.x() - 6, c.y(), c.x() + 6, c.y());
    painter.drawLine(c.x(), c.y() - 6, c.x(), c.y() + 6);
}

void BrowserTabBar::mouseMoveEvent(QMouseEvent* event)
{
    const bool hovered = addButtonRect().contains(event->position().toPoint());
    if (hovered != addHovered) {
        addHovered = hovered;
        // Only the button's area is repainted, and only when the hover state flips.
        update(addButtonRect());
    }
    QTabBar::mouseMoveEvent(event);
}

void BrowserTabBar::leaveEvent(QEvent* event)
{
    if (addHovered) {
        addHovered = false;
        update(addButtonRect());
    }
    QTabBar::leaveEvent(event);
}

void BrowserTabBar::mousePressEvent(QMouseEvent* event)
{
    // A press on the button is consumed: QTabBar never sees it, so no tab gets selected or dragged
    // by it.
    if (event->button() == Qt::LeftButton && addButtonRect().contains(event->position().toPoint())) {
        emit addTabRequested();
        return;
    }
    QTabBar::mousePressEvent(event);
}

BrowserTabWidget::BrowserTabWidget(QWidget* parent) : QTabWidget(parent)
{
    auto* bar = new BrowserTabBar(this);
    setTabBar(bar);
    setTabsClosable(true);
    setDocumentMode(true);
    setUsesScrollButtons(false);
    setAcceptDrops(true);
    Theme::setStyleSheet(this, QLatin1String(kTabStyle));
    connect(bar, &BrowserTabBar::addTabRequested, this, &BrowserTabWidget::addFileClicked);
    connect(this, &QTabWidget::tabCloseRequested, this, &BrowserTabWidget::closeTab);
}

void BrowserTabWidget::registerFile(const QString& path)
{
    if (!fileList.contains(path))
        fileList.append(path);
}

int BrowserTabWidget::indexOfFile(const QString& path) const
{
    if (path.isEmpty())
        return -1;
    for (int i = 0; i < count(); ++i) {
        if (widget(i)->property("sourceFilePath").toString() == path)
            return i;
    }
    return -1;
}

void BrowserTabWidget::closeTab(int index)
{
    QWidget* page = widget(index);
    if (!page)
        return;
    // The path comes from the page's property, so a page without one leaves fileList as it was.
    const QString path = page->property("sourceFilePath").toString();
    if (!path.isEmpty())
        fileList.removeAll(path);
    removeTab(index);
    // removeTab only detaches the page from the widget; deleting it here frees the page itself.
    delete page;
    if (count() == 0)
        emit allTabClosed();
}
