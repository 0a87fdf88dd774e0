/*
 * Builds the main window for the edition the program runs as, and routes each file the user opens,
 * whether through the dialog, a drop or a call, to its module. A file goes either to the PST
 * module's single widget on its own page, or to a new or existing tab in the Winmail or the
 * general reader tab widget. A static table maps suffixes to module ids, labels and dialog
 * filters. The active module id, set by home cards or by opening, narrows what may be opened and
 * sets the title in the home-page edition. Open failures collect in openFailures and are shown
 * together from the event loop, gated by three flags; page changes end in refreshBookmarkState and
 * updateTitle.
 */
#include "host/window/MainWindow.h"

#include "ui_MainWindow.h"

#include "common/AppConfig.h"
#include "common/Log.h"
#include "common/ProductProfile.h"
#include "common/Theme.h"
#include "host/plugin/DocumentPluginManager.h"
#include "host/window/BookmarkListDialog.h"
#include "host/window/BrowserTabWidget.h"
#include "host/window/HomeModuleCard.h"
#include "host/window/RecentFiles.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <utility>

// Q_INIT_RESOURCE cannot be used inside a namespace, so the registration sits in a file-scope
// function that the constructor calls.
static void initHostWindowResources() { Q_INIT_RESOURCE(host_window); }

namespace {

// One document module: its id, the lower-case dotted suffixes it claims, and untranslated label
// and filter texts marked for the MainWindow context; filterLabel's %1 takes the space-joined glob
// patterns.
struct Module {
    const char* id;
    QStringList suffixes;
    const char* label;
    const char* filterLabel;
};

// Built on first call and kept for the program's life, so pointers from findModule stay valid.
// Lookups walk it in order, so a suffix under two modules would go to the first; none is listed
// twice here.
const QList<Module>& modules()
{
    static const QList<Module> table = {
        {"pdf", {".pdf"}, QT_TRANSLATE_NOOP("MainWindow", "PDF Reader"), QT_TRANSLATE_NOOP("MainWindow", "PDF Files (%1)")},
        {"djvu", {".djvu", ".djv"}, QT_TRANSLATE_NOOP("MainWindow", "DjVu Reader"),
         QT_TRANSLATE_NOOP("MainWindow", "DjVu Files (%1)")},
        {"xps", {".xps", ".oxps"}, QT_TRANSLATE_NOOP("MainWindow", "XPS Reader"), QT_TRANSLATE_NOOP("MainWindow", "XPS Files (%1)")},
        {"visio", {".vsd", ".vsdx", ".vdx"}, QT_TRANSLATE_NOOP("MainWindow", "Visio Reader"),
         QT_TRANSLATE_NOOP("MainWindow", "Visio Files (%1)")},
        {"pst", {".pst", ".ost"}, QT_TRANSLATE_NOOP("MainWindow", "PST Reader"),
         QT_TRANSLATE_NOOP("MainWindow", "Outlook PST Files (%1)")},
        {"winmail", {".dat", ".tnef"}, QT_TRANSLATE_NOOP("MainWindow", "Winmail Reader"),
         QT_TRANSLATE_NOOP("MainWindow", "Winmail Files (%1)")},
        {"wpd", {".wpd", ".wp", ".wp5", ".wp6", ".w51", ".w52", ".w60", ".w61", ".wpt", ".frm"},
         QT_TRANSLATE_NOOP("MainWindow", "WPD Reader"), QT_TRANSLATE_NOOP("MainWindow", "WPD Files (%1)")},
    };
    return table;
}

// Linear search by exact, case-sensitive id; null for the empty or an unknown id, which callers
// treat as no module.
const Module* findModule(const QString& moduleId)
{
    for (const Module& module : modules()) {
        if (QLatin1String(module.id) == moduleId)
            return &module;
    }
    return nullptr;
}

// The home page's cards: module id, grid cell, title, description, badge.
struct Card {
    const char* id;
    // Row and column are cells of homeModulesGrid.
    int row;
    int column;
    const char* title;
    const char* description;
    // An empty string, not null, means no badge; buildHomePage tests its first character.
    const char* badge;
};

// Seven cards, one per module in modules(), four in the first row and three in the second.
const Card kCards[] = {
    {"pdf", 0, 0, QT_TRANSLATE_NOOP("MainWindow", "PDF Reader"),
     QT_TRANSLATE_NOOP("MainWindow", "Experience flawless reading and accurate rendering of PDF documents."),
     QT_TRANSLATE_NOOP("MainWindow", "Free")},
    {"pst", 0, 1, QT_TRANSLATE_NOOP("MainWindow", "PST Reader"),
     QT_TRANSLATE_NOOP("MainWindow", "Explore PST files to read emails, convert formats, and save attachments."), ""},
    {"winmail", 0, 2, QT_TRANSLATE_NOOP("MainWindow", "Winmail Reader"),
     QT_TRANSLATE_NOOP("MainWindow", "Extract emails and attachments seamlessly from Winmail.dat files."), ""},
    {"wpd", 0, 3, QT_TRANSLATE_NOOP("MainWindow", "WPD Reader"),
     QT_TRANSLATE_NOOP("MainWindow", "Preserve original formatting and layout of WordPerfect (WPD) documents."), ""},
    {"djvu", 1, 0, QT_TRANSLATE_NOOP("MainWindow", "DjVu Reader"),
     QT_TRANSLATE_NOOP("MainWindow", "Browse DjVu files smoothly, or convert them to PDF effortlessly."), ""},
    {"xps", 1, 1, QT_TRANSLATE_NOOP("MainWindow", "XPS Reader"),
     QT_TRANSLATE_NOOP("MainWindow", "View XPS files with original layout, or convert them to PDF easily."), ""},
    {"visio", 1, 2, QT_TRANSLATE_NOOP("MainWindow", "Visio Reader"),
     QT_TRANSLATE_NOOP("MainWindow", "Inspect complex Visio diagrams and flowcharts with crystal-clear detail."), ""},
};

// Looks text up in the NativeMessageBox translation context, not MainWindow's, so warnBox titles
// must be translated there.
QString nativeText(const char* text) { return QCoreApplication::translate("NativeMessageBox", text); }

// A warning box with one OK button; a box about a file names the file below
// the stock text.
void warnBox(QWidget* parent, const char* title, const QString& text, const QString& filePath = QString())
{
    // exec() is modal, so warnBox returns only once the user dismisses the box; several refusals
    // therefore come one box after another.
    QMessageBox box(QMessageBox::Warning, nativeText(title), text, QMessageBox::Ok, parent);
    if (!filePath.isEmpty())
        box.setInformativeText(QDir::toNativeSeparators(filePath));
    box.exec();
}

} // namespace

// Delegates with the edition id the build's profile reports.
MainWindow::MainWindow(QWidget* parent) : MainWindow(ProductProfile::editionId(), parent) {}

MainWindow::MainWindow(const QString& editionId, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), edition(editionId)
{
    // Registered first so the ":/img/..." paths used below resolve.
    initHostWindowResources();
    pluginManager = new DocumentPluginManager(this);
    ui->setupUi(this);
    Theme::setStyleSheet(this,
                         QStringLiteral("* { font-size: 15px; }\nQMainWindow, #centralwidget { background: @window; }"));
    setWindowTitle(ProductProfile::displayName());

    // Loaded before any page is chosen, since both the required-suffix check and
    // ensurePstModuleWidget ask the manager.
    pluginManager->loadPlugins();

    // MARROWIN needs a plug-in for .pst and TASSELBY one for .dat; other editions need none.
    // Without it the window reports the problem and queues quit for when the event loop runs,
    // since quitting does nothing before then. The early return skips the rest of the setup, event
    // filters and connections included.
    const char* requiredSuffix = isEdition("MARROWIN") ? ".pst" : isEdition("TASSELBY") ? ".dat" : nullptr;
    if (requiredSuffix && !pluginManager->canOpenExtension(QLatin1String(requiredSuffix))) {
        mw::logWarning(QStringLiteral("No document plugin for %1 files found; the program ends.")
                           .arg(QLatin1String(requiredSuffix)));
        const QString text = isEdition("MARROWIN") ? tr("Failed to load PST document component. Please reinstall %1.")
                                                   : tr("Failed to load Winmail document component. Please reinstall %1.");
        QMessageBox::critical(this, tr("Launch Failed"), text.arg(QString::fromLatin1(ProductProfile::kApplicationName)));
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return;
    }

    // Only these two editions get a PST page; elsewhere pstPage stays null, which isPstModuleFile
    // and ensurePstModuleWidget take to mean no PST routing.
    if (isEdition("LUMENFOLD") || isEdition("MARROWIN")) {
        pstPage = ui->pstPage;
        pstPage->installEventFilter(this);
        pstPage->setAcceptDrops(true);
    }
    // Only LUMENFOLD sets homeMode and fills the page pointers that updateTitle compares with; in
    // other editions they stay null.
    if (isEdition("LUMENFOLD")) {
        homeMode = true;
        homePage = ui->homePage;
        readerPage = ui->readerPage;
        winmailPage = ui->winmailPage;
        buildHomePage();
        ui->stackedWidget->setCurrentWidget(homePage);
    } else if (isEdition("MARROWIN")) {
        ui->toolbarWidget->hide();
        // If the widget cannot be made, the user has already been warned and the stacked widget
        // keeps the page it had.
        if (ensurePstModuleWidget()) {
            ui->stackedWidget->setCurrentWidget(pstPage);
            setActiveModule(QStringLiteral("pst"));
        }
    } else if (isEdition("TASSELBY")) {
        setActiveModule(QStringLiteral("winmail"));
        ui->stackedWidget->setCurrentWidget(ui->winmailPage);
        ui->winmailContentStack->setCurrentWidget(ui->winmailEmptyPage);
    } else {
        // Any other edition id starts on the general reader page's empty view.
        ui->stackedWidget->setCurrentWidget(ui->readerPage);
        ui->readerContentStack->setCurrentWidget(ui->emptyPage);
    }

    // The tab widgets and both empty pages send their drags and drops through eventFilter.
    for (QWidget* w : {static_cast<QWidget*>(ui->tabWidget), static_cast<QWidget*>(ui->winmailTabWidget),
                       ui->emptyPage, ui->winmailEmptyPage}) {
        w->installEventFilter(this);
        w->setAcceptDrops(true);
    }
    setAcceptDrops(true);

    // Toolbar controls start disabled; refreshBookmarkState and showEmptyPageAfterLastTab disable
    // them again later.
    for (QWidget* child : ui->toolbarWidget->findChildren<QWidget*>())
        child->setEnabled(false);
    ui->searchBox->addAction(QIcon(QStringLiteral(":/img/search.png")), QLineEdit::LeadingPosition);

    // Closing the last tab switches to the matching empty page; both tab widgets' add-file buttons
    // and the Winmail page's own button run the same Open Document dialog.
    connect(ui->tabWidget, &BrowserTabWidget::allTabClosed, this, [this] { showEmptyPageAfterLastTab(false); });
    connect(ui->winmailTabWidget, &BrowserTabWidget::allTabClosed, this, [this] { showEmptyPageAfterLastTab(true); });
    connect(ui->tabWidget, &BrowserTabWidget::addFileClicked, this, &MainWindow::on_btnOpenFile_clicked);
    connect(ui->winmailTabWidget, &BrowserTabWidget::addFileClicked, this, &MainWindow::on_btnOpenFile_clicked);
    connect(ui->btnOpenWinmailFile, &QPushButton::clicked, this, &MainWindow::on_btnOpenFile_clicked);
    // Changing tab on either widget re-evaluates whether the bookmark commands apply.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &MainWindow::refreshBookmarkState);
    connect(ui->winmailTabWidget, &QTabWidget::currentChanged, this, &MainWindow::refreshBookmarkState);

    if (isEdition("TASSELBY") || isEdition("MARROWIN"))
        ui->toolbarWidget->hide();
}

MainWindow::~MainWindow()
{
    // Module widgets call back into this window (clearStatusMessage) while
    // they are destroyed, so they must go while the window is still whole.
    delete pstModuleWidget.data();
    // Deleting a page removes its tab, so index 0 is the next one each time; this must run before
    // ui is deleted.
    while (ui->tabWidget->count() > 0)
        delete ui->tabWidget->widget(0);
    while (ui->winmailTabWidget->count() > 0)
        delete ui->winmailTabWidget->widget(0);
    delete ui;
}

// Exact, case-sensitive comparison with the stored edition id.
bool MainWindow::isEdition(const char* editionId) const { return edition == QLatin1String(editionId); }

QString MainWindow::moduleIdForFile(const QString& path)
{
    // The suffix is lower-cased and dotted to match the table, so "Mail.PST" gives ".pst" and
    // "pst"; a file without a suffix gives ".", which matches nothing.
    const QString suffix = QLatin1Char('.') + QFileInfo(path).suffix().toLower();
    for (const Module& module : modules()) {
        if (module.suffixes.contains(suffix))
            return QString::fromLatin1(module.id);
    }
    return QString();
}

QString MainWindow::moduleLabel(const QString& moduleId)
{
    const Module* module = findModule(moduleId);
    // The noop-marked label is translated here, at call time.
    return module ? tr(module->label) : ProductProfile::displayName();
}

QSize MainWindow::initialSize(const QSize& available)
{
    // The preferred size is used only with 204 pixels of width and 190 of height to spare: 1280 x
    // 1024 gives 900 x 560 (1280 < 1308), while 1366 x 950 gives 1104 x 750 (950 >= 940).
    if (available.width() < 1104 + 204 || available.height() < 750 + 190)
        return QSize(900, 560);
    return QSize(1104, 750);
}

void MainWindow::buildHomePage()
{
    Theme::setStyleSheet(ui->homePage, QStringLiteral("#homePage { background: @homeBackground; }"
                                                      "#homeSubtitle { color: @homeSubtitle; font-size: 14px; }"));
    // The .ui placeholder buttons leave the grid and are hidden so the cards can take their cells.
    for (QPushButton* placeholder : {ui->btnHomePdf, ui->btnHomePst, ui->btnHomeWinmail, ui->btnHomeWpd,
                                     ui->btnHomeDjvu, ui->btnHomeXps, ui->btnHomeVisio}) {
        ui->homeModulesGrid->removeWidget(placeholder);
        placeholder->hide();
    }
    for (const Card& card : kCards) {
        const QString id = QString::fromLatin1(card.id);
        // A card without a badge gets a null QString instead of a translation of the empty text.
        auto* widget = new HomeModuleCard(id, tr(card.title), tr(card.description), QColor(),
                                          *card.badge ? tr(card.badge) : QString(), ui->homePage);
        // The id is captured by value, so each card's handler keeps its own module id.
        widget->setClickHandler([this, id] { onHomeCardClicked(id); });
        ui->homeModulesGrid->addWidget(widget, card.row, card.column);
    }
}

void MainWindow::onHomeCardClicked(const QString& moduleId)
{
    // The PST card clears the active id, so isAllowedInActiveModule accepts any file and
    // openDialogFilter falls back to its generic filter. showModulePage sets the Winmail id
    // itself; other modules set the id first, because the reader page picks its tab by it.
    if (moduleId == QLatin1String("pst")) {
        setActiveModule(QString());
        showPstPage();
    } else if (moduleId == QLatin1String("winmail")) {
        showModulePage(moduleId);
    } else {
        setActiveModule(moduleId);
        showModulePage(moduleId);
    }
}

void MainWindow::showPstPage()
{
    // The module widget is made on the first visit; on failure the current page stays.
    if (!ensurePstModuleWidget())
        return;
    ui->stackedWidget->setCurrentWidget(pstPage);
    refreshBookmarkState();
    updateTitle();
}

bool MainWindow::ensurePstModuleWidget()
{
    // Made once and kept in a QPointer, which nulls itself if the widget is destroyed, so a later
    // call makes a new one.
    if (pstModuleWidget)
        return true;
    // Editions without a PST page get false with no box.
    if (!pstPage)
        return false;
    QString error;
    QWidget* widget = pluginManager->createWidgetForExtension(QStringLiteral(".pst"), pstPage, this, &error);
    if (!widget) {
        warnBox(this, "Open Failed", error.isEmpty() ? nativeText("Unable to open the document.") : error);
        return false;
    }
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // String-based connections because the plug-in's widget is known here only as a QWidget.
    connect(widget, SIGNAL(fileOpened(QString)), this, SLOT(onPstFileOpened(QString)));
    // A module that gives the reason of a failure leaves telling the user to
    // the host, which names every file of one run of opening in one box; one
    // without it tells the user itself.
    const QMetaObject* meta = widget->metaObject();
    if (meta->indexOfSignal("fileOpenFailedWithReason(QString,QString)") >= 0)
        connect(widget, SIGNAL(fileOpenFailedWithReason(QString,QString)), this,
                SLOT(onPstFileOpenFailedWithReason(QString,QString)));
    // openingChanged drives pstModuleOpening, which holds the failures box back while the module
    // works.
    if (meta->indexOfSignal("openingChanged(bool)") >= 0)
        connect(widget, SIGNAL(openingChanged(bool)), this, SLOT(onPstOpeningChanged(bool)));
    pstPage->layout()->addWidget(widget);
    widget->show();
    pstModuleWidget = widget;
    return true;
}

bool MainWindow::isPstModuleFile(const QString& path) const
{
    if (!pstPage)
        return false;
    // The suffix test is case-insensitive, so "Mail.PST" qualifies.
    if (QFileInfo(path).suffix().compare(QLatin1String("pst"), Qt::CaseInsensitive) == 0)
        return true;
    // Whatever else the PST module's plug-in reads goes to its page as well.
    IDocumentWidgetPlugin* plugin = pluginManager->widgetPluginForFile(path);
    // Compares the plug-in chosen for this path with the one chosen for the dummy name "x.pst";
    // "mail.ost" goes to the PST page when one plug-in handles both. A null for the path never
    // matches.
    return plugin && plugin == pluginManager->widgetPluginForFile(QStringLiteral("x.pst"));
}

void MainWindow::openFiles(const QStringList& paths)
{
    // openOne only queues failures; because they are shown from a zero timer, every failure of
    // this list joins one box.
    for (const QString& path : paths)
        openOne(path);
    scheduleOpenFailures();
}

void MainWindow::openOne(const QString& path)
{
    if (path.isEmpty())
        return;
    mw::logInfo(QStringLiteral("Open file:") + path);
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    // fileProblem's text, such as for a missing file, becomes the reason in the box; only the
    // missing case is also logged.
    if (const QString problem = OpenFailures::fileProblem(path); !problem.isEmpty()) {
        if (!info.exists())
            mw::logWarning(QStringLiteral("File not found:") + path);
        addOpenFailure(absolute, problem);
        return;
    }

    if (isPstModuleFile(path)) {
        // The folder is remembered before the widget is made, so it is kept even if that fails.
        AppConfig::instance()->setLastOpenPath(info.absolutePath());
        if (!ensurePstModuleWidget())
            return;
        // Called by name, since the module's type is unknown here; AutoConnection runs it directly
        // when the widget lives on this thread.
        QMetaObject::invokeMethod(pstModuleWidget, "openFile", Qt::AutoConnection, Q_ARG(QString, absolute));
        // A module that opens in the background says so at once.
        pstModuleOpening = pstModuleWidget->property("opening").toBool();
        ui->stackedWidget->setCurrentWidget(pstPage);
        setActiveModule(QStringLiteral("pst"));
        return;
    }

    // A file with no module id goes to the general reader tab widget.
    const QString moduleId = moduleIdForFile(path);
    // Only the editions that filter by module change the active module on open.
    if (homeMode || isEdition("TASSELBY"))
        setActiveModule(moduleId);

    BrowserTabWidget* tabs = tabWidgetForModule(moduleId);
    // A file already open is brought to the front instead of being opened twice; it is matched on
    // the absolute path that openInNewTab registered.
    const int open = tabs->indexOfFile(absolute);
    if (open >= 0) {
        AppConfig::instance()->setLastOpenPath(info.absolutePath());
        addRecentFile(absolute);
        tabs->setCurrentIndex(open);
        showModulePage(moduleId);
        return;
    }
    // Needs both a plug-in that can open the file and one that supplies a widget for it.
    if (pluginManager->canOpenFile(path) && pluginManager->hasWidgetPluginForFile(path)) {
        openInNewTab(path);
    } else {
        mw::logWarning(QStringLiteral("No document plugin can open:") + path);
        // The PST edition reads nothing else.
        addOpenFailure(absolute, isEdition("MARROWIN") ? tr("not an Outlook data file")
                                                       : tr("no document plug-in can open this file"));
    }
}

void MainWindow::addOpenFailure(const QString& path, const QString& reason)
{
    openFailures.append({path, reason});
    scheduleOpenFailures();
}

void MainWindow::scheduleOpenFailures()
{
    // Skips when there is nothing to show, while the PST module is opening (onPstOpeningChanged
    // retries), when a timer is already armed, or while the box is up (showOpenFailures retries).
    // The zero timer defers the box until control is back in the event loop.
    if (openFailures.isEmpty() || pstModuleOpening || openFailuresScheduled || openFailuresShowing)
        return;
    openFailuresScheduled = true;
    QTimer::singleShot(0, this, &MainWindow::showOpenFailures);
}

void MainWindow::closeCurrentDocument()
{
    QWidget* page = ui->stackedWidget->currentWidget();
    if (page == pstPage) {
        // closeCurrentFile is optional for PST modules, so it is looked up first; pages other than
        // the three, such as home, do nothing.
        if (pstModuleWidget && pstModuleWidget->metaObject()->indexOfMethod("closeCurrentFile()") >= 0)
            QMetaObject::invokeMethod(pstModuleWidget, "closeCurrentFile");
        return;
    }
    BrowserTabWidget* tabs = page == ui->winmailPage ? ui->winmailTabWidget
                             : page == ui->readerPage ? ui->tabWidget
                                                      : nullptr;
    if (tabs && tabs->count() > 0)
        tabs->closeTab(tabs->currentIndex());
}

void MainWindow::showOpenFailures()
{
    // Cleared first so the retry below can arm a new timer.
    openFailuresScheduled = false;
    if (openFailures.isEmpty() || pstModuleOpening || openFailuresShowing)
        return;
    // The list is emptied before the box opens, so failures added while it is up start a fresh
    // list and are not shown twice; openFailuresShowing keeps them from opening a second box at
    // once.
    const QList<OpenFailure> failures = std::exchange(openFailures, {});
    openFailuresShowing = true;
    OpenFailures::showBox(this, failures);
    openFailuresShowing = false;
    // Failures that came while the box was up get a box of their own.
    scheduleOpenFailures();
}

void MainWindow::openInNewTab(const QString& path)
{
    const QFileInfo info(path);
    const QString moduleId = moduleIdForFile(path);
    BrowserTabWidget* tabs = tabWidgetForModule(moduleId);
    QString error;
    // The plug-in creates the widget with the tab widget as its parent.
    QWidget* widget = pluginManager->createWidgetForFile(path, tabs, this, &error);
    const QString absolute = info.absoluteFilePath();
    if (!widget) {
        // An empty error from the manager gets a generic reason.
        addOpenFailure(absolute, error.isEmpty() ? tr("the document cannot be opened") : error);
        return;
    }
    // showModulePage and refreshBookmarkState read this property to tell which file, and so which
    // module, a tab holds.
    widget->setProperty("sourceFilePath", absolute);
    AppConfig::instance()->setLastOpenPath(info.absolutePath());
    addRecentFile(absolute);
    const int index = tabs->addTab(widget, info.fileName());
    tabs->setTabToolTip(index, info.fileName());
    // Registered so indexOfFile finds it on a later open.
    tabs->registerFile(absolute);
    tabs->setCurrentIndex(index);
    showModulePage(moduleId);
}

void MainWindow::showModulePage(const QString& moduleId)
{
    // The Winmail page shows its tabs or its empty view by tab count.
    if (moduleId == QLatin1String("winmail")) {
        setActiveModule(moduleId);
        ui->stackedWidget->setCurrentWidget(ui->winmailPage);
        ui->winmailContentStack->setCurrentWidget(ui->winmailTabWidget->count() > 0 ? ui->winmailTabPage
                                                                                      : ui->winmailEmptyPage);
    } else {
        ui->stackedWidget->setCurrentWidget(ui->readerPage);
        QTabWidget* tabs = ui->tabWidget;
        // The reader tab widget holds tabs of several modules. The current tab is kept if it
        // belongs to the active module; otherwise the first tab that belongs is chosen, or else
        // the empty page. With tabs a.pdf and b.xps, active "xps" and a.pdf current, index 1 is
        // chosen. An empty active id accepts every tab.
        auto belongs = [this](QWidget* w) {
            return activeModuleId.isEmpty()
                   || moduleIdForFile(w->property("sourceFilePath").toString()) == activeModuleId;
        };
        int index = -1;
        if (tabs->currentWidget() && belongs(tabs->currentWidget())) {
            index = tabs->currentIndex();
        } else {
            for (int i = 0; i < tabs->count() && index < 0; ++i) {
                if (belongs(tabs->widget(i)))
                    index = i;
            }
        }
        if (index >= 0) {
            tabs->setCurrentIndex(index);
            ui->readerContentStack->setCurrentWidget(ui->tabPage);
        } else {
            ui->readerContentStack->setCurrentWidget(ui->emptyPage);
        }
    }
    refreshBookmarkState();
    updateTitle();
}

void MainWindow::showEmptyPageAfterLastTab(bool winmail)
{
    // Unlike refreshBookmarkState, this disables the toolbar in every edition, and it reports
    // false after the refresh, so the commands end up off whatever the refresh found.
    if (winmail) {
        ui->stackedWidget->setCurrentWidget(ui->winmailPage);
        ui->winmailContentStack->setCurrentWidget(ui->winmailEmptyPage);
    } else {
        ui->stackedWidget->setCurrentWidget(ui->readerPage);
        ui->readerContentStack->setCurrentWidget(ui->emptyPage);
    }
    refreshBookmarkState();
    for (QWidget* child : ui->toolbarWidget->findChildren<QWidget*>())
        child->setEnabled(false);
    emit bookmarkCommandsEnabledChanged(false);
}

BrowserTabWidget* MainWindow::tabWidgetForModule(const QString& moduleId) const
{
    // Every module but Winmail, the empty id included, shares the general reader tab widget.
    return moduleId == QLatin1String("winmail") ? ui->winmailTabWidget : ui->tabWidget;
}

void MainWindow::setActiveModule(const QString& moduleId)
{
    activeModuleId = moduleId;
    updateTitle();
}

void MainWindow::updateTitle()
{
    // The title follows the page only in the all-modules edition.
    if (!homeMode)
        return;
    QWidget* current = ui->stackedWidget->currentWidget();
    QString title = ProductProfile::displayName();
    // PST and Winmail pages are titled by fixed ids; the reader page by the active id, which gives
    // the display name when empty.
    if (current == pstPage)
        title = moduleLabel(QStringLiteral("pst"));
    else if (current == winmailPage)
        title = moduleLabel(QStringLiteral("winmail"));
    else if (current == readerPage)
        title = moduleLabel(activeModuleId);
    setWindowTitle(title);
}

bool MainWindow::isAllowedInActiveModule(const QString& path) const
{
    // Editions that do not filter, or an empty active id, allow everything. Otherwise the suffix
    // must be in the active module's list: with "djvu" active, "scan.DJV" passes and "a.pdf" does
    // not. An active id missing from the table refuses every file.
    if (!(homeMode || isEdition("TASSELBY")) || activeModuleId.isEmpty())
        return true;
    const Module* module = findModule(activeModuleId);
    return module && module->suffixes.contains(QLatin1Char('.') + QFileInfo(path).suffix().toLower());
}

bool MainWindow::openFileIfAllowed(const QString& path)
{
    const QStringList allowed = allowedInActiveModule({path});
    openFiles(allowed);
    // False means the file was refused and a box shown; true means only that opening was tried,
    // since failures come later in their own box.
    return !allowed.isEmpty();
}

QStringList MainWindow::allowedInActiveModule(const QStringList& paths)
{
    QStringList allowed;
    for (const QString& path : paths) {
        if (isAllowedInActiveModule(path))
            allowed.append(path);
        else
            warnBox(this, "Unsupported Format", tr("This file type is not available in the current reader module."), path);
    }
    return allowed;
}

QString MainWindow::openDialogFilter() const
{
    // Editions that do not filter take the plug-in manager's full filter.
    if (!(homeMode || isEdition("TASSELBY")))
        return pluginManager->openFileFilter();
    const Module* module = findModule(activeModuleId);
    QStringList patterns;
    // With "djvu" active this gives "DjVu Files (*.djvu *.djv)", translated. With no module the
    // patterns are empty and the two-entry generic filter is returned.
    for (const QString& suffix : module ? module->suffixes : QStringList())
        patterns.append(QLatin1Char('*') + suffix);
    const QString joined = patterns.join(QLatin1Char(' '));
    if (module)
        return tr(module->filterLabel).arg(joined);
    return tr("Supported Documents (%1)").arg(joined) + QStringLiteral(";;") + tr("All Files (*)");
}

void MainWindow::on_btnOpenFile_clicked()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, tr("Open Document"), AppConfig::instance()->lastOpenPath(),
                                                            openDialogFilter());
    mw::logInfo(QStringLiteral("Open file dialog: selected%1file(s)").arg(files.size()));
    // A cancelled dialog gives an empty list, so nothing opens.
    openFiles(allowedInActiveModule(files));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    // A drag is accepted only when every URL is a local file that a plug-in can open and that the
    // active module allows; one refusal ignores the whole drag. Returning true keeps the watched
    // widget from handling the event itself.
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        // Drags without URLs fall through to the base filter.
        if (!e->mimeData()->hasUrls())
            break;
        for (const QUrl& url : e->mimeData()->urls()) {
            const QString path = url.toLocalFile();
            if (!pluginManager->canOpenFile(path) || !isAllowedInActiveModule(path)) {
                e->ignore();
                return true;
            }
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        return true;
    }
    case QEvent::DragMove:
        // Accepted as proposed, since a widget gets drag moves only after it has accepted the
        // drag's enter.
        static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        QStringList files;
        for (const QUrl& url : e->mimeData()->urls())
            files.append(url.toLocalFile());
        // A drop still goes through allowedInActiveModule, which shows a box for each refused
        // path.
        openFiles(allowedInActiveModule(files));
        e->acceptProposedAction();
        return true;
    }
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

QString MainWindow::temporaryDirectory() const { return ProductProfile::tempDirectory(); }

void MainWindow::showStatusMessage(QObject* owner, const QString& text)
{
    if (statusMessages.show(owner, text))
        refreshStatusBar();
}

void MainWindow::clearStatusMessage(QObject* owner)
{
    if (statusMessages.clear(owner))
        refreshStatusBar();
}

void MainWindow::refreshStatusBar()
{
    if (!statusMessages.isEmpty()) {
        // The bar is made on the first message and hidden, not deleted, when the list empties, so
        // the window has no status bar until a module reports something.
        if (!statusBarWidget) {
            statusBarWidget = new QStatusBar(this);
            statusBarWidget->setSizeGripEnabled(false);
            setStatusBar(statusBarWidget);
        }
        statusBarWidget->showMessage(statusMessages.shownText());
        statusBarWidget->show();
    } else if (statusBarWidget) {
        statusBarWidget->clearMessage();
        statusBarWidget->hide();
    }
}

void MainWindow::refreshBookmarkState()
{
    QWidget* current = ui->stackedWidget->currentWidget();
    // In the home edition the toolbar shows only on the reader page.
    if (homeMode)
        ui->toolbarWidget->setVisible(current == ui->readerPage);
    // Every edition except TASSELBY and MARROWIN disables the toolbar controls again on each
    // refresh.
    if (homeMode || (!isEdition("TASSELBY") && !isEdition("MARROWIN"))) {
        for (QWidget* child : ui->toolbarWidget->findChildren<QWidget*>())
            child->setEnabled(false);
    }
    QTabWidget* tabs = nullptr;
    // Outside the home edition any page other than Winmail falls back to the general reader tabs;
    // in it, the reader page counts only while it shows tabs, so the home and PST pages get none.
    if (current == ui->winmailPage)
        tabs = ui->winmailTabWidget;
    else if (!homeMode || (current == ui->readerPage && ui->readerContentStack->currentWidget() == ui->tabPage))
        tabs = ui->tabWidget;
    // Bookmark commands are on only when the current tab's plug-in supports bookmarks for that
    // tab's file.
    bool enabled = false;
    if (QWidget* widget = tabs ? tabs->currentWidget() : nullptr) {
        const QString path = widget->property("sourceFilePath").toString();
        if (!path.isEmpty()) {
            if (IDocumentWidgetPlugin* plugin = pluginManager->widgetPluginForFile(path))
                enabled = plugin->supportsBookmarks(path);
        }
    }
    emit bookmarkCommandsEnabledChanged(enabled);
}

void MainWindow::showHomePage()
{
    if (!homeMode)
        return;
    ui->stackedWidget->setCurrentWidget(homePage);
    refreshBookmarkState();
    updateTitle();
}

void MainWindow::showBookmarkManagerDialog()
{
    // Shown non-modal with an empty list and deleted when it closes.
    auto* dialog = new BookmarkListDialog(QStringList(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void MainWindow::onPstFileOpened(QString path) { addRecentFile(path); }

void MainWindow::onPstFileOpenFailedWithReason(QString path, QString reason) { addOpenFailure(path, reason); }

void MainWindow::onPstOpeningChanged(bool opening)
{
    // Once the module stops opening, failures held back meanwhile are scheduled.
    pstModuleOpening = opening;
    scheduleOpenFailures();
}
