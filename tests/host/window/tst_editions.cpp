// The document tabs and the layouts of the other editions: the tab widget's
// bookkeeping, tab widths and add button, and the all-modules ("LUMENFOLD")
// and attachment ("TASSELBY") main windows with their routing through the
// tabs, titles and dialog filters.
#include "host/plugin/DocumentPluginManager.h"
#include "host/window/BrowserTabWidget.h"
#include "host/window/HomeModuleCard.h"
#include "host/window/MainWindow.h"
#include "host/window/RecentFiles.h"
#include "WindowTestSupport.h"

#include <Corbelin/SupportFoundation.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Each call makes a new label with no parent; the tab widget it is added to becomes its parent and
// deletes it with its tab.
QWidget* labelFor(const QString& path) { return new QLabel(path); }

// A tab page that carries its path in the sourceFilePath property, which the tests below read
// back; registering the path with the tab widget is a separate step.
QWidget* fileTab(const QString& path)
{
    QWidget* w = labelFor(path);
    w->setProperty("sourceFilePath", path);
    return w;
}

// Assumes the window has a stackedWidget with a current page, since findChild gives null
// otherwise.
QString currentPageName(const MainWindow& window)
{
    return window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentWidget()->objectName();
}

} // namespace

class TestEditions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tabBookkeeping();
    void tabWidths_data();
    void tabWidths();
    void addButtonAsksForFiles();
    void allModulesHomePageAndRouting();
    void attachmentEdition();
    // Last: once the application has quit, no later event loop runs.
    void attachmentEditionWithoutItsModuleQuits();

private:
    // A main window of the edition that finds the stand-in readers (and the
    // PST module) through the working directory's module directories.
    std::unique_ptr<MainWindow> window(const QString& edition, bool withReaders = true);

    // One temporary directory for the whole run holds the logs, the work and bare directories and
    // every touched document. It is removed when the test object is destroyed.
    QTemporaryDir dir;
};

void TestEditions::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowin"));
    QVERIFY(dir.isValid());
    // The logs directory must exist before the log configuration is given its path.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("logs")));
    QVERIFY(Corbelin::ILogConfig::InitializeLogConfig(dir.filePath(QStringLiteral("logs")).toStdString()));
}

std::unique_ptr<MainWindow> TestEditions::window(const QString& edition, bool withReaders)
{
    // Windows with and without readers get separate directories, so the bare one never holds the
    // links made for the other windows.
    const QString work = dir.filePath(withReaders ? QStringLiteral("work") : QStringLiteral("bare"));
    QDir().mkpath(work);
    if (withReaders) {
        // The pdf link points at the test readers and the sorrel link at the built plug-ins. The
        // results of QFile::link are not checked, so a link left by an earlier call stays as it
        // is.
        QFile::link(qEnvironmentVariable("MARROWIN_TEST_READER_DIR"), work + QStringLiteral("/pdf"));
        QFile::link(qEnvironmentVariable("MARROWIN_BUILD_DIR") + QStringLiteral("/bin/plugins"),
                    work + QStringLiteral("/sorrel"));
    }
    // The working directory is switched only while the window is constructed, where it looks for
    // its module directories, and is restored at once.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work);
    auto w = std::make_unique<MainWindow>(edition);
    QDir::setCurrent(previous);
    return w;
}

void TestEditions::tabBookkeeping()
{
    BrowserTabWidget tabs;
    // The spy lets the end of the test show that allTabClosed fires once, and only when the last
    // tab goes.
    QSignalSpy allClosed(&tabs, &BrowserTabWidget::allTabClosed);
    tabs.addTab(labelFor(QStringLiteral("welcome")), QStringLiteral("Welcome")); // a tab without a file
    tabs.addTab(fileTab(QStringLiteral("/d/a.pdf")), QStringLiteral("a.pdf"));
    tabs.registerFile(QStringLiteral("/d/a.pdf"));
    tabs.addTab(fileTab(QStringLiteral("/d/b.pdf")), QStringLiteral("b.pdf"));
    tabs.registerFile(QStringLiteral("/d/b.pdf"));
    // Registering b twice must not list it twice, as the files() comparison shows.
    tabs.registerFile(QStringLiteral("/d/b.pdf"));
    QCOMPARE(tabs.files(), QStringList({QStringLiteral("/d/a.pdf"), QStringLiteral("/d/b.pdf")}));

    // A tab is found by its own file, whatever stands before it.
    QCOMPARE(tabs.indexOfFile(QStringLiteral("/d/b.pdf")), 2);
    QCOMPARE(tabs.indexOfFile(QStringLiteral("/d/a.pdf")), 1);
    // Lookups are exact: a path that differs only in case and an empty path both give -1.
    QCOMPARE(tabs.indexOfFile(QStringLiteral("/d/A.pdf")), -1);
    QCOMPARE(tabs.indexOfFile(QString()), -1);

    // Closing the file-less tab shifts the others down by one, so b is then found at 1.
    tabs.closeTab(0);
    QCOMPARE(tabs.files().size(), 2); // the tab without a file had none to forget
    QCOMPARE(tabs.indexOfFile(QStringLiteral("/d/b.pdf")), 1);
    // Emitting the request by hand must forget a.pdf just as closeTab(0) does.
    emit tabs.tabCloseRequested(0); // the tab's close button
    QCOMPARE(tabs.files(), QStringList(QStringLiteral("/d/b.pdf")));
    QCOMPARE(allClosed.count(), 0);
    // A QPointer turns null when its widget is deleted, which is how the check below sees the page
    // destroyed.
    QPointer<QWidget> last = tabs.widget(0);
    tabs.closeTab(0);
    QVERIFY(!last); // deleted with its tab
    QCOMPARE(allClosed.count(), 1);
    QCOMPARE(tabs.files(), QStringList());
}

void TestEditions::tabWidths_data()
{
    QTest::addColumn<int>("tabCount");
    QTest::addColumn<int>("width");
    // With 30 pixels kept for the add button, 670 remain. One tab would get 670 and is cut to 180;
    // ten get 670 / 10 = 67; fifty would get about 13 and are raised to 18.
    QTest::newRow("one tab: at most 180") << 1 << 180;
    QTest::newRow("ten tabs share the bar") << 10 << 67;
    QTest::newRow("fifty tabs: at least 18") << 50 << 18;
}

void TestEditions::tabWidths()
{
    QFETCH(int, tabCount);
    QFETCH(int, width);
    BrowserTabWidget tabs;
    // Tabs 30 pixels high on a 700 pixel bar; 30 are kept for the add button.
    tabs.tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { height: 30px; padding: 0; margin: 0; border: none; }"));
    for (int i = 0; i < tabCount; ++i)
        tabs.addTab(labelFor(QString::number(i)), QString::number(i));
    // The bar is resized as well, because the widget is never shown here and the expected widths
    // follow the bar's width.
    tabs.resize(700, 300);
    tabs.tabBar()->resize(700, tabs.tabBar()->height());
    // The cast assumes the tab widget installs a BrowserTabBar, the class whose tabSizeHint and
    // addButtonRect these tests call.
    auto* bar = static_cast<BrowserTabBar*>(tabs.tabBar());
    QCOMPARE(bar->tabSizeHint(0).height(), 30);
    QCOMPARE(bar->tabSizeHint(0).width(), width);
}

void TestEditions::addButtonAsksForFiles()
{
    BrowserTabWidget tabs;
    tabs.addTab(fileTab(QStringLiteral("/d/a.pdf")), QStringLiteral("a.pdf"));
    tabs.addTab(fileTab(QStringLiteral("/d/b.pdf")), QStringLiteral("b.pdf"));
    tabs.resize(700, 300);
    tabs.show();
    // The button rectangle is read only after the window is exposed, when the tab rectangles have
    // their real geometry.
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    auto* bar = static_cast<BrowserTabBar*>(tabs.tabBar());
    const QRect add = bar->addButtonRect();
    // The add button sits right after the last tab and is square: its width equals the tab height.
    QCOMPARE(add.left(), bar->tabRect(1).right() + 1);
    QCOMPARE(add.width(), bar->tabRect(1).height());

    QSignalSpy asked(&tabs, &BrowserTabWidget::addFileClicked);
    QSignalSpy moved(bar, &QTabBar::tabMoved);
    // A click on the button only asks for files. The current tab stays 0 and no tab moves.
    QTest::mouseClick(bar, Qt::LeftButton, {}, add.center());
    QCOMPARE(asked.count(), 1);
    QCOMPARE(tabs.currentIndex(), 0);
    QCOMPARE(moved.count(), 0);
    // A click on a tab still selects it and asks for nothing.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QCOMPARE(asked.count(), 1);
    QCOMPARE(tabs.currentIndex(), 1);
}

void TestEditions::allModulesHomePageAndRouting()
{
    BoxCatcher boxes;
    // Created before the window, so any box the window raises while it is constructed is caught as
    // well.
    auto w = window(QStringLiteral("LUMENFOLD"));
    // The spies start after construction, so they count only the changes caused by the steps
    // below.
    QSignalSpy titles(w.get(), &QWidget::windowTitleChanged);
    QSignalSpy bookmarkState(w.get(), &MainWindow::bookmarkCommandsEnabledChanged);
    QCOMPARE(currentPageName(*w), QStringLiteral("homePage"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Marrowin"));

    // Seven cards in their cells; the form's placeholders are gone.
    auto* grid = w->findChild<QGridLayout*>(QStringLiteral("homeModulesGrid"));
    QStringList cells;
    // Only cells that hold a HomeModuleCard are listed, so other grid items are skipped. The
    // expected cells fill row 0 across four columns, then row 1.
    for (int i = 0; i < grid->count(); ++i) {
        int row, column, rows, columns;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        if (auto* card = qobject_cast<HomeModuleCard*>(grid->itemAt(i)->widget()))
            cells.append(QStringLiteral("%1@%2,%3").arg(card->moduleId()).arg(row).arg(column));
    }
    QCOMPARE(cells, QStringList({"pdf@0,0", "pst@0,1", "winmail@0,2", "wpd@0,3", "djvu@1,0", "xps@1,1", "visio@1,2"}));
    QVERIFY(w->findChild<QWidget*>(QStringLiteral("btnHomePdf"))->isHidden());

    auto* pdfCard = w->findChild<HomeModuleCard*>(QStringLiteral("card_pdf"));
    // (30, 30) lies inside the card. The reader page opens with no document yet, so its inner
    // stack shows emptyPage.
    QTest::mouseClick(pdfCard, Qt::LeftButton, {}, QPoint(30, 30));
    QCOMPARE(currentPageName(*w), QStringLiteral("readerPage"));
    QCOMPARE(w->findChild<QStackedWidget*>(QStringLiteral("readerContentStack"))->currentWidget()->objectName(),
             QStringLiteral("emptyPage"));
    QCOMPARE(w->activeReaderModuleId(), QStringLiteral("pdf"));
    QCOMPARE(w->windowTitle(), QStringLiteral("PDF Reader"));
    // A single change: the title went straight from Marrowin to PDF Reader.
    QCOMPARE(titles.count(), 1);
    QCOMPARE(titles.last().first().toString(), QStringLiteral("PDF Reader"));
    QCOMPARE(w->openDialogFilter(), QStringLiteral("PDF Files (*.pdf)"));

    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("docs")));
    const QString a = touch(dir.filePath(QStringLiteral("docs/a.pdf")));
    const QString b = touch(dir.filePath(QStringLiteral("docs/b.pdf")));
    auto* tabs = w->findChild<BrowserTabWidget*>(QStringLiteral("tabWidget"));
    w->openFile(a);
    w->openFile(b);
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->files(), QStringList({a, b}));
    // Recent files are newest first, so b, opened last, leads.
    QCOMPARE(loadRecentFiles().mid(0, 2), QStringList({b, a}));
    QVERIFY(bookmarkState.last().first().toBool()); // the PDF reader offers bookmarks

    // A tab without a file before them must not shift which tab a file finds.
    tabs->insertTab(0, labelFor(QStringLiteral("welcome")), QStringLiteral("Welcome"));
    // Reopening a finds its existing tab despite the inserted Welcome tab. No tab is added, a's
    // tab becomes current, and a moves to the head of the recent files.
    w->openFile(a);
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->currentWidget()->property("sourceFilePath").toString(), a);
    QCOMPARE(loadRecentFiles().first(), a);

    // Not the active module's kind: refused with the file named.
    const QString xps = touch(dir.filePath(QStringLiteral("docs/c.xps")));
    QVERIFY(!w->openFileIfAllowed(xps));
    QCOMPARE(boxes.boxes, QStringList(QStringLiteral("Unsupported Format / This file type is not available in the "
                                                     "current reader module. [%1]")
                                          .arg(xps)));

    // Closing every tab brings back emptyPage and withdraws the bookmark commands.
    while (tabs->count() > 0)
        tabs->closeTab(0);
    QCOMPARE(w->findChild<QStackedWidget*>(QStringLiteral("readerContentStack"))->currentWidget()->objectName(),
             QStringLiteral("emptyPage"));
    QVERIFY(!bookmarkState.last().first().toBool());

    // The attachment page, its own tabs and title.
    QTest::mouseClick(w->findChild<HomeModuleCard*>(QStringLiteral("card_winmail")), Qt::LeftButton, {}, QPoint(30, 30));
    QCOMPARE(currentPageName(*w), QStringLiteral("winmailPage"));
    QCOMPARE(titles.last().first().toString(), QStringLiteral("Winmail Reader"));
    // The .dat file lands in winmailTabWidget, which is separate from the reader's tabs.
    w->openFile(touch(dir.filePath(QStringLiteral("docs/winmail.dat"))));
    QCOMPARE(w->findChild<BrowserTabWidget*>(QStringLiteral("winmailTabWidget"))->count(), 1);
    QCOMPARE(w->openDialogFilter(), QStringLiteral("Winmail Files (*.dat *.tnef)"));

    // The PST card, chosen by the keyboard, shows the PST module's page, its
    // widget made on first use.
    auto* pstCard = w->findChild<HomeModuleCard*>(QStringLiteral("card_pst"));
    // The card must accept focus by Tab for the Return key to reach it.
    QVERIFY(pstCard->focusPolicy() & Qt::TabFocus);
    pstCard->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pstCard, Qt::Key_Return);
    QCOMPARE(currentPageName(*w), QStringLiteral("pstPage"));
    QVERIFY(w->pstWidget());
    QCOMPARE(w->windowTitle(), QStringLiteral("PST Reader"));
    // On the PST page no reader module id is active.
    QCOMPARE(w->activeReaderModuleId(), QString());

    w->showHomePage();
    QCOMPARE(currentPageName(*w), QStringLiteral("homePage"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Marrowin"));
    // Still only the xps refusal: no other step raised a box.
    QCOMPARE(boxes.boxes.size(), 1);
}

void TestEditions::attachmentEdition()
{
    BoxCatcher boxes;
    // TASSELBY finds its Winmail module through the links and starts straight on the winmail page
    // without any box.
    auto w = window(QStringLiteral("TASSELBY"));
    QCOMPARE(boxes.boxes, QStringList());
    QCOMPARE(currentPageName(*w), QStringLiteral("winmailPage"));
    QCOMPARE(w->activeReaderModuleId(), QStringLiteral("winmail"));
    QVERIFY(w->findChild<QWidget*>(QStringLiteral("toolbarWidget"))->isHidden());
    QCOMPARE(w->openDialogFilter(), QStringLiteral("Winmail Files (*.dat *.tnef)"));
    // A PDF is refused in this edition with exactly one box.
    QVERIFY(!w->openFileIfAllowed(touch(dir.filePath(QStringLiteral("report.pdf")))));
    QCOMPARE(boxes.boxes.size(), 1);
}

void TestEditions::attachmentEditionWithoutItsModuleQuits()
{
    BoxCatcher boxes;
    // Passing false uses the bare directory, so the Winmail module is not found and the
    // launch-failure box appears during construction.
    auto w = window(QStringLiteral("TASSELBY"), false);
    QCOMPARE(boxes.boxes, QStringList({QStringLiteral(
                              "Launch Failed / Failed to load Winmail document component. Please reinstall Marrowin.")}));
    // The five-second timer is a fallback that ends the loop with 1. An exec result of 0 shows
    // that the window's own quit ran first.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
}

int main(int argc, char** argv)
{
    // The PST module's web views want shared GL contexts from the start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The attribute is set before QApplication is constructed, as Qt requires for
    // AA_ShareOpenGLContexts.
    QApplication app(argc, argv);
    TestEditions test;
    // qExec runs the private slots in the order they are declared, which is why the quitting test
    // is declared last.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_editions.moc"
