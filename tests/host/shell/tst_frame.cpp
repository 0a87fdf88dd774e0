// The frameless window frame, headless: adopting the main window, the title,
// the menu's requests reaching the main window, the keys of the host and of
// the document, keyboard focus and Tab order, maximising from the title bar,
// moving by hand where the platform has no system move, the resize band,
// where a saved window opens again, and the close button ending the program.
#include "host/shell/CustomWindowFrame.h"
#include "host/window/RecentFiles.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

QWidget* makeContent(const QSize& minimum, const QSize& size)
{
    auto* content = new QWidget;
    if (minimum.isValid())
        content->setMinimumSize(minimum);
    content->resize(size);
    return content;
}

// Takes the URLs QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// A content of two panes, each with a control that takes Tab focus.
QWidget* makePanes()
{
    QWidget* content = makeContent(QSize(), QSize(400, 300));
    auto* layout = new QHBoxLayout(content);
    for (const char* name : {"leftPane", "rightPane"}) {
        auto* control = new QPushButton(QString::fromLatin1(name), content);
        control->setObjectName(QString::fromLatin1(name));
        layout->addWidget(control);
    }
    return content;
}

} // namespace

class TestFrame : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void adoptsTheContentAndShowsItsTitle();
    void menuRequestsReachTheCallbacks();
    void keysReachTheHostAndTheDocument();
    void keyboardFocusStartsInTheDocumentAndIsVisible();
    void titleBarDoubleClickTogglesMaximise();
    void titleBarDragMovesTheWindowByHand();
    void resizeBand_data();
    void resizeBand();
    void placement_data();
    void placement();
    // Last: once the application has quit, no later event loop runs.
    void closeButtonEndsTheEventLoop();
};

void TestFrame::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowin"));
}

void TestFrame::adoptsTheContentAndShowsItsTitle()
{
    QWidget* content = makeContent(QSize(900, 560), QSize(1104, 750));
    CustomWindowFrame frame(content, nullptr, FrameCallbacks());
    auto* title = frame.findChild<QLabel*>(QStringLiteral("label_title"));
    QVERIFY(title);
    QCOMPARE(content->parentWidget()->objectName(), QStringLiteral("mainWidget"));
    // The title bar's 31 pixels come out of the content's minimum height.
    QCOMPARE(content->minimumSize(), QSize(900, 529));
    QCOMPARE(frame.minimumSize(), QSize(900, 560));
    QCOMPARE(frame.findChild<QWidget*>(QStringLiteral("frame_title"))->height(), 31);

    QCOMPARE(title->text(), QStringLiteral("Marrowin")); // no title yet: the display name
    content->setWindowTitle(QStringLiteral("PDF Reader"));
    QCOMPARE(title->text(), QStringLiteral("PDF Reader"));
    QCOMPARE(frame.windowTitle(), QStringLiteral("PDF Reader"));
    content->setWindowTitle(QString());
    QCOMPARE(frame.windowTitle(), QStringLiteral("Marrowin"));

    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QCOMPARE(frame.size(), QSize(1104, 750));
    // Centred in the available area, but never left of or above it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(frame.x(), qMax(area.x(), area.x() + (area.width() - 1104) / 2));
    QCOMPARE(frame.y(), qMax(area.y(), area.y() + (area.height() - 750) / 2));
    QVERIFY(frame.windowFlags() & Qt::FramelessWindowHint);
}

void TestFrame::menuRequestsReachTheCallbacks()
{
    QStringList opened;
    QList<AppMenu::FileAction> actions;
    FrameCallbacks callbacks;
    callbacks.openFile = [&](const QString& path) { opened.append(path); };
    callbacks.fileAction = [&](AppMenu::FileAction action) { actions.append(action); };
    CustomWindowFrame frame(makeContent(QSize(), QSize(400, 300)), nullptr, callbacks);

    addRecentFile(QStringLiteral("/mail/archive.pst"));
    QMenu* recent = frame.applicationMenu()->recentFilesMenu();
    frame.applicationMenu()->refreshRecentFiles();
    recent->actions().first()->trigger();
    QCOMPARE(opened, QStringList({QStringLiteral("/mail/archive.pst")}));
    emit frame.applicationMenu()->fileActionTriggered(AppMenu::OpenManagerBookmarks);
    QCOMPARE(actions, QList<AppMenu::FileAction>({AppMenu::OpenManagerBookmarks}));

    // A frame without callbacks ignores the same requests.
    CustomWindowFrame bare(makeContent(QSize(), QSize(400, 300)), nullptr, FrameCallbacks());
    bare.applicationMenu()->refreshRecentFiles();
    bare.applicationMenu()->recentFilesMenu()->actions().first()->trigger();
    emit bare.applicationMenu()->fileActionTriggered(AppMenu::AddFile);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(frame.findChild<QPushButton*>(QStringLiteral("btn_menu"))->menu(), frame.applicationMenu()->menu());
}

// The host's keys reach the menu's entries from anywhere in the window; the
// keys the document modules use are left to the document.
void TestFrame::keysReachTheHostAndTheDocument()
{
    QWidget* content = makePanes();
    QStringList documentKeys;
    for (const char* key : {"Ctrl+F", "Esc", "Ctrl+P", "Ctrl+E"}) {
        auto* action = new QAction(content);
        action->setShortcut(QKeySequence(QString::fromLatin1(key)));
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, [&documentKeys, key] { documentKeys.append(QLatin1String(key)); });
        content->addAction(action);
    }
    QList<AppMenu::FileAction> actions;
    FrameCallbacks callbacks;
    callbacks.fileAction = [&](AppMenu::FileAction action) { actions.append(action); };
    CustomWindowFrame frame(content, nullptr, callbacks);
    QSignalSpy menuActions(frame.applicationMenu(), &AppMenu::fileActionTriggered);
    UrlCatcher guide;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &guide, "open");
    frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&frame));

    for (const char* key : {"Ctrl+O", "Ctrl+W", "F1", "Ctrl+F", "Esc", "Ctrl+P", "Ctrl+E", "Ctrl+Q"})
        QTest::keySequence(QApplication::focusWidget(), QKeySequence(QString::fromLatin1(key)));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QCOMPARE(actions, QList<AppMenu::FileAction>({AppMenu::AddFile, AppMenu::CloseFile}));
    QCOMPARE(guide.urls, QList<QUrl>({QUrl::fromLocalFile(AppMenu::userGuidePath())}));
    QCOMPARE(documentKeys, QStringList({"Ctrl+F", "Esc", "Ctrl+P", "Ctrl+E"}));
    // Quit reaches the frame, which ends the program.
    QCOMPARE(menuActions.count(), 3);
    QCOMPARE(menuActions.last().first().value<AppMenu::FileAction>(), AppMenu::AppClose);

    // Each key has its entry in the menu, which names it.
    QStringList entries;
    for (const QAction* action : frame.applicationMenu()->shortcutActions())
        entries.append(action->text() + QLatin1Char(' ') + action->shortcut().toString());
    QCOMPARE(entries, QStringList({QString::fromUtf8("Add Files… Ctrl+O"), "Close File Ctrl+W", "User Guide F1",
                                   "Quit Ctrl+Q"}));
    for (QAction* action : frame.applicationMenu()->shortcutActions())
        QVERIFY(frame.applicationMenu()->menu()->actions().contains(action));
}

// The keys go to the document from the start; Tab runs through the
// document's panes, then the title bar's buttons; every one of them shows
// that it has the focus.
void TestFrame::keyboardFocusStartsInTheDocumentAndIsVisible()
{
    CustomWindowFrame frame(makePanes(), nullptr, FrameCallbacks());
    frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("leftPane"));

    QStringList order;
    for (int i = 0; i < 6; ++i) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused, Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(order, QStringList({"rightPane", "btn_menu", "btn_minimize", "btn_maximize", "btn_close", "leftPane"}));

    for (const char* name : {"btn_menu", "btn_minimize", "btn_maximize", "btn_close", "leftPane"}) {
        auto* control = frame.findChild<QWidget*>(QLatin1String(name));
        frame.findChild<QWidget*>(QStringLiteral("rightPane"))->setFocus(Qt::TabFocusReason);
        const QImage without = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        QVERIFY2(control->grab().toImage() != without, name);
    }
}

void TestFrame::titleBarDoubleClickTogglesMaximise()
{
    QWidget* content = makeContent(QSize(), QSize(400, 300));
    CustomWindowFrame frame(content, nullptr, FrameCallbacks());
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto* title = frame.findChild<QLabel*>(QStringLiteral("label_title"));
    auto* maximize = frame.findChild<QPushButton*>(QStringLiteral("btn_maximize"));
    QCOMPARE(maximize->toolTip(), QStringLiteral("Maximize"));

    QTest::mouseDClick(content, Qt::LeftButton, {}, QPoint(50, 50));
    QVERIFY(!frame.isMaximized()); // outside the title bar: nothing

    QTest::mouseDClick(title, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(frame.isMaximized());
    QCOMPARE(maximize->toolTip(), QStringLiteral("Restore Down"));
    QTest::mouseDClick(title, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(!frame.isMaximized());
    QCOMPARE(maximize->toolTip(), QStringLiteral("Maximize"));

    // A state set from elsewhere (a keyboard shortcut, tiling) shows as well.
    frame.setWindowState(Qt::WindowMaximized);
    QTRY_COMPARE(maximize->toolTip(), QStringLiteral("Restore Down"));
}

void TestFrame::titleBarDragMovesTheWindowByHand()
{
    // The offscreen platform has no system move, so the frame moves itself.
    CustomWindowFrame frame(makeContent(QSize(), QSize(400, 300)), nullptr, FrameCallbacks());
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto* title = frame.findChild<QLabel*>(QStringLiteral("label_title"));
    const QPoint start = frame.pos();
    QTest::mousePress(title, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(title, QPoint(45, 30));
    QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(45, 30));
    QCOMPARE(frame.pos(), start + QPoint(40, 25));
}

void TestFrame::resizeBand_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("edges");
    const int none = 0;
    QTest::newRow("inside") << QPoint(400, 300) << none;
    QTest::newRow("top left corner") << QPoint(0, 0) << int(Qt::TopEdge | Qt::LeftEdge);
    QTest::newRow("last pixel of the left band") << QPoint(4, 300) << int(Qt::LeftEdge);
    QTest::newRow("first pixel past the left band") << QPoint(5, 300) << none;
    QTest::newRow("right band") << QPoint(795, 300) << int(Qt::RightEdge);
    QTest::newRow("first pixel before the right band") << QPoint(794, 300) << none;
    QTest::newRow("bottom right corner") << QPoint(799, 599) << int(Qt::BottomEdge | Qt::RightEdge);
    QTest::newRow("top right corner") << QPoint(797, 2) << int(Qt::TopEdge | Qt::RightEdge);
    QTest::newRow("bottom left corner") << QPoint(1, 597) << int(Qt::BottomEdge | Qt::LeftEdge);
    QTest::newRow("outside") << QPoint(800, 10) << none;
}

void TestFrame::resizeBand()
{
    QFETCH(QPoint, pos);
    QFETCH(int, edges);
    QCOMPARE(int(CustomWindowFrame::resizeEdgesAt(QSize(800, 600), pos)), edges);
}

// Where a saved window opens again: in its place when its title bar can be
// taken hold of on a screen, else centred on the primary screen; never
// larger than its screen nor smaller than the window's minimum.
void TestFrame::placement_data()
{
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<QRect>("expected");
    const QRect second(1920, 0, 1280, 1000);
    QTest::newRow("on the primary screen") << QRect(100, 80, 1000, 700) << QRect(100, 80, 1000, 700);
    QTest::newRow("on the second screen") << QRect(2000, 50, 1000, 700) << QRect(2000, 50, 1000, 700);
    QTest::newRow("off every screen") << QRect(5000, 4000, 1000, 700) << QRect(460, 170, 1000, 700);
    QTest::newRow("title bar above the screen") << QRect(100, -300, 1000, 700) << QRect(460, 170, 1000, 700);
    QTest::newRow("100 pixels of the title bar on screen") << QRect(-900, 80, 1000, 700) << QRect(-900, 80, 1000, 700);
    QTest::newRow("only 99 pixels of it") << QRect(-901, 80, 1000, 700) << QRect(460, 170, 1000, 700);
    QTest::newRow("larger than its screen") << QRect(0, 0, 2500, 1500) << QRect(0, 0, 1920, 1040);
    QTest::newRow("larger than the screen and off it") << QRect(9000, 0, 2500, 1500) << QRect(0, 0, 1920, 1040);
    QTest::newRow("below the minimum") << QRect(100, 80, 300, 200) << QRect(100, 80, 900, 560);
}

void TestFrame::placement()
{
    QFETCH(QRect, saved);
    QFETCH(QRect, expected);
    const QList<QRect> screens{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1000)};
    QCOMPARE(CustomWindowFrame::placement(saved, screens, screens.first(), QSize(900, 560)), expected);
}

void TestFrame::closeButtonEndsTheEventLoop()
{
    CustomWindowFrame frame(makeContent(QSize(), QSize(400, 300)), nullptr, FrameCallbacks());
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto* close = frame.findChild<QPushButton*>(QStringLiteral("btn_close"));
    QTimer::singleShot(0, close, [close] { QTest::mouseClick(close, Qt::LeftButton); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(TestFrame)
#include "tst_frame.moc"
