/*
 * Hosts the PST viewer: a three-pane splitter with the folder tree, the item list and the reading
 * pane, plus a toolbar, search, sort, printing, conversion and a busy overlay. The constructor
 * creates the controllers first, then builds the panes, shortcuts and signal wiring, and defers
 * the workspace restore to the event loop. Tree-controller signals drive file counts, open and
 * close handling, landing on the newest item and loader status. List and search signals feed
 * showItem, which keeps currentItem, the detail pane and the print button in step. The workspace
 * is told to save on every change and is saved on close and destruction.
 */
#include "sorrel/shell/PstViewWidget.h"

#include "ui_PstViewWidget.h"

#include "common/AppConfig.h"
#include "common/DocumentPlugin.h"
#include "common/Log.h"
#include "common/ProductProfile.h"
#include "common/Theme.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/print/PstPrinter.h"
#include "sorrel/shell/PstSearchController.h"
#include "sorrel/shell/PstWorkspace.h"
#include "sorrel/shell/SpinnerWidget.h"
#include "sorrel/tree/PstBackgroundLoader.h"
#include "sorrel/tree/PstTreeController.h"
#include "sorrel/tree/PstTreeModel.h"
#include "sorrel/tree/PstTreeViewFilterModel.h"
#include "sorrel/views/DetailViewController.h"
#include "sorrel/views/ListViewSortMenu.h"
#include "sorrel/views/PstListController.h"
#include "sorrel/views/PstListModel.h"
#include "sorrel/views/PstMailView.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMimeData>
#include <QMenu>
#include <QTimer>
#include <QUrl>

#include <functional>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped in a global function. It
// makes the sorrel_shell resources, such as the ":/img/" icons used below, available.
static void initShellResources() { Q_INIT_RESOURCE(sorrel_shell); }

namespace {

// Colours are Theme's "@name"s.
const char* const kStyleSheet = R"(
#toolbar, #homePage, #blankPage { background: @window; }
QTreeView { background: @panel; border: none; border-top: 1px solid @panelEdge; font-size: 12px; }
#sortWidget { background: @panel; border-top: 1px solid @panelEdge; border-right: 1px solid @divider; }
QListView { border: none; border-right: 1px solid @divider; }
#label { color: @hintText; font-size: 15px; }
#arrowLabel { border-image: url(:/img/icons8-document-100.png); }
#btnOpenFile { color: @onAccent; font-size: 15px; border: none; border-radius: 4px;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @openTop, stop:1 @openBottom); }
#btnOpenFile:pressed { background: @openPressed; }
#btnSortBy { text-align: left; padding-left: 4px; border: none; background: transparent; }
#btnSortBy:hover { background: @panelHover; }
#noItemLabel { font-size: 15px; color: @faintText; }
QToolButton { font-size: 11px; border: none; }
QToolButton:pressed { color: @pressedText; }
/* Print's arrow (its preview menu) beside the label, not over it. */
#printBtn { padding-right: 12px; }
#printBtn::menu-button { border: none; width: 12px; }
#searchBox { border: 1px solid @fieldBorder; border-radius: 4px; padding: 3px 6px; background: transparent;
  selection-background-color: @fieldSelection; font-size: 12px; }
#searchBox:hover { border: 1px solid @fieldBorderHover; }
#searchBox:focus { border: 2px solid @focusRing; }
QTreeView:focus, QListView:focus { border: 1px solid @focusRing; }
QToolButton:focus, #btnSortBy:focus { border: 1px solid @focusRing; border-radius: 3px; }
QScrollBar:vertical { width: 10px; background: @base; margin: 0; }
QScrollBar::handle:vertical { width: 8px; background: @scrollHandle; border-radius: 4px; min-height: 20px; }
QScrollBar::handle:vertical:hover { background: @scrollHandleHover; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
)";

// toLocalFile is empty for non-file URLs, so only local paths with a PST or OST suffix are
// returned.
QStringList pstPathsOf(const QMimeData* data)
{
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && PstViewWidget::isPstPath(path))
            paths.append(path);
    }
    return paths;
}

} // namespace

PstViewWidget::PstViewWidget(QWidget* parent, IDocumentWidgetHost* host)
    : QWidget(parent), ui(new Ui::PstViewWidget), host(host)
{
    // Resources must be registered before setupUi and the style sheet refer to their images.
    initShellResources();
    ui->setupUi(this);
    Theme::setStyleSheet(this, QLatin1String(kStyleSheet));
    printProvider = new PstPrinter(this, this);
    ui->exportBtn->hide();
    ui->testBtn->hide();

    // The controllers must exist before the connects below use them. setupSortMenu must run before
    // keepSort, which receives sortMenu.
    createControllers();
    setupBusyOverlay();
    disableUntilFilesOpen();
    setupPanes();
    installEventFilter(this);
    setAcceptDrops(true);
    connectToolbar();
    setupKeyboard();
    connectControllers();
    setupSortMenu();
    sessionWorkspace->keepSort(sortMenu);
    sessionWorkspace->keepPanes(ui->splitter);
    ui->treeView->setIndentation(14);

    // A zero-delay single shot runs restore on the next event-loop pass, after construction has
    // finished and the caller has had a chance to connect to this widget's signals.
    QTimer::singleShot(0, sessionWorkspace, &PstWorkspace::restore);
}

PstViewWidget::~PstViewWidget()
{
    // host may be null, so every use of it is guarded.
    if (host)
        host->clearStatusMessage(this);
    // The save runs in the destructor body, before QWidget's destructor deletes the child widgets
    // it reads. With closeEvent, a save may run twice.
    sessionWorkspace->save();
    delete ui;
    ui = nullptr;
}

void PstViewWidget::createControllers()
{
    treeController = new PstTreeController(ui->treeView, this);
    treeController->setObjectName(QStringLiteral("treeController"));
    listController = new PstListController(ui->listView, this);
    detailController = new DetailViewController(
        ui->stackedWidget_2, host ? host->temporaryDirectory() : ProductProfile::tempDirectory(), this);

    auto* status = new QLabel(this);
    status->setObjectName(QStringLiteral("searchStatusLabel"));
    Theme::setStyleSheet(status, QStringLiteral("color: @statusText; padding-left: 8px; font-size: 11px;"));
    status->hide();
    // The status label goes at index 1 of the layout with stretch 1, so it takes the spare width.
    ui->horizontalLayout_4->insertWidget(1, status, 1);
    searchController = new PstSearchController(ui->searchBox, status, treeController, listController, this);
    sessionWorkspace = new PstWorkspace(treeController, ui->searchBox, QString(), this);
}

void PstViewWidget::disableUntilFilesOpen()
{
    // Printing is re-enabled only by showItem. The other controls are re-enabled by
    // onFileCountChanged.
    ui->printBtn->setEnabled(false);
    ui->exportBtn->setEnabled(false);
    ui->convertBtn->setEnabled(false);
    ui->btnItemHide->setEnabled(false);
    ui->btnTreeHide->setEnabled(false);
    ui->searchBox->setEnabled(false);
}

void PstViewWidget::setupPanes()
{
    // Tree 230, list 290; the detail pane takes the rest of the form's width.
    ui->splitter->setSizes({230, 290, qMax(300, width() - 230 - 290)});
    ui->treeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(ui->splitter, &QSplitter::splitterMoved, this, [this](int, int index) {
        const QList<int> sizes = ui->splitter->sizes();
        // Handle 1 lies between the tree and the list. Pinning the reading pane's minimum to its
        // current width makes a drag trade width only between tree and list. Handle 2 pins the
        // tree in the same way, and each case frees the other pane's minimum.
        if (index == 1) {
            ui->stackedWidget_2->setMinimumWidth(sizes.value(2));
            ui->treeView->setMinimumWidth(0);
        } else if (index == 2) {
            ui->treeView->setMinimumWidth(sizes.value(0));
            ui->stackedWidget_2->setMinimumWidth(0);
        }
    });
}

void PstViewWidget::connectToolbar()
{
    connect(ui->openBtn, &QToolButton::clicked, this, &PstViewWidget::openFilesFromDialog);
    connect(ui->btnOpenFile, &QPushButton::clicked, this, &PstViewWidget::openFilesFromDialog);
    connect(ui->convertBtn, &QToolButton::clicked, this, [this] { openExportDialog(PstExportDialog::Mode::Convert); });
    connect(ui->exportBtn, &QToolButton::clicked, this, [this] { openExportDialog(PstExportDialog::Mode::Export); });
    connect(ui->printBtn, &QToolButton::clicked, this, &PstViewWidget::printCurrentItem);
    // The button prints; its arrow also offers the preview.
    auto* printMenu = new QMenu(ui->printBtn);
    printMenu->addAction(tr("Print…"), this, &PstViewWidget::printCurrentItem);
    printMenu->addAction(tr("Print Preview…"), this, &PstViewWidget::previewCurrentItem);
    ui->printBtn->setMenu(printMenu);
    // MenuButtonPopup makes a click on the button print and a click on the arrow open the menu.
    ui->printBtn->setPopupMode(QToolButton::MenuButtonPopup);
    connect(ui->btnTreeHide, &QToolButton::clicked, this, &PstViewWidget::toggleTreePane);
    connect(ui->btnItemHide, &QToolButton::clicked, this, &PstViewWidget::toggleListPane);
}

void PstViewWidget::setupKeyboard()
{
    auto add = [this](const QString& text, const QKeySequence& key, const std::function<void()>& run) {
        auto* action = new QAction(text, this);
        action->setShortcut(key);
        // Shortcuts fire only while focus is inside this widget, so several viewers or other
        // documents do not compete for them.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, run);
        addAction(action);
        shortcuts.append(action);
    };
    add(tr("Search"), QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        ui->searchBox->setFocus(Qt::ShortcutFocusReason);
        ui->searchBox->selectAll();
    });
    add(tr("Clear Search"), QKeySequence(Qt::Key_Escape), [this] { ui->searchBox->clear(); });
    add(tr("Print"), QKeySequence(Qt::CTRL | Qt::Key_P), [this] { ui->printBtn->click(); });
    add(tr("Convert"), QKeySequence(Qt::CTRL | Qt::Key_E), [this] { ui->convertBtn->click(); });
    // The tooltips read shortcuts by position (0 Search, 2 Print, 3 Convert), so the order of the
    // add calls above must not change.
    ui->searchBox->setToolTip(tr("Search (%1); Esc clears it").arg(shortcuts.at(0)->shortcut().toString(QKeySequence::NativeText)));
    ui->printBtn->setToolTip(tr("Print (%1)").arg(shortcuts.at(2)->shortcut().toString(QKeySequence::NativeText)));
    ui->convertBtn->setToolTip(tr("Convert (%1)").arg(shortcuts.at(3)->shortcut().toString(QKeySequence::NativeText)));

    applyTabOrder();
}

void PstViewWidget::applyTabOrder()
{
    // Tab follows the panes from left to right (the list pane's sort button
    // above its list), then the search box. The reading pane takes no focus
    // itself (setTabOrder passes over such widgets): the search box follows
    // its last control. Its controls are made when an item first shows, so
    // the order is applied again then.
    QWidget::setTabOrder(ui->treeView, ui->btnSortBy);
    QWidget::setTabOrder(ui->btnSortBy, ui->listView);
    QWidget* pane = ui->stackedWidget_2;
    QWidget* last = ui->listView;
    // The loop walks the focus chain from the pane until it comes back to it or ends. It keeps the
    // last focusable descendant, or listView if there is none.
    for (QWidget* w = pane->nextInFocusChain(); w && w != pane; w = w->nextInFocusChain()) {
        if (pane->isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus)
            last = w;
    }
    QWidget::setTabOrder(last, ui->searchBox);
}

void PstViewWidget::connectControllers()
{
    PstTreeController* tree = treeController;
    PstWorkspace* session = sessionWorkspace;
    connect(tree, &PstTreeController::folderSelected, searchController, &PstSearchController::showFolder);
    connect(tree, &PstTreeController::selectionCleared, searchController, &PstSearchController::selectionCleared);
    connect(tree, &PstTreeController::pstTreeViewRowChanged, this, &PstViewWidget::onFileCountChanged);
    connect(tree, &PstTreeController::pstFileOpening, this, &PstViewWidget::fileAccessRequested);
    connect(tree, &PstTreeController::pstFileOpened, this, &PstViewWidget::onFileOpened);
    connect(tree, &PstTreeController::pstFileClosed, this, &PstViewWidget::onFileClosed);
    connect(tree, &PstTreeController::openPstFailed, this, &PstViewWidget::onOpenFailed);
    // Every change the workspace keeps asks it to save.
    connect(ui->searchBox, &QLineEdit::textChanged, session, &PstWorkspace::requestSave);
    connect(ui->treeView, &QTreeView::expanded, session, &PstWorkspace::requestSave);
    connect(ui->treeView, &QTreeView::collapsed, session, &PstWorkspace::requestSave);
    connect(ui->treeView->selectionModel(), &QItemSelectionModel::currentChanged, session,
            &PstWorkspace::requestSave);
    connect(listController, &PstListController::itemSelected, this, &PstViewWidget::onItemSelected);
    // A folder read whole shows its item count in the tree.
    connect(listController, &PstListController::folderListed, tree,
            [tree](const PstFolderItemPtr& folder) { tree->model()->refreshLabel(folder.get()); });
    // A link's target in the host's status bar while the mouse is on it.
    connect(detailController->mailView(), &PstMailView::linkHovered, this, [this](const QString& url) {
        if (!host)
            return;
        if (url.isEmpty())
            host->clearStatusMessage(this);
        else
            host->showStatusMessage(this, url);
    });
    connect(listController, &PstListController::printRequested, this,
            [this](const QList<std::shared_ptr<PstItem>>& items) {
                // The picked mail's row prints what the pane shows of it.
                if (items.size() == 1)
                    printProvider->printItem(items.first() == currentItem ? *printedItem() : *items.first());
            });
    connect(listController, &PstListController::searchResultSelected, searchController,
            &PstSearchController::openResult);
    connect(searchController, &PstSearchController::resultOpened, this, &PstViewWidget::showItem);
    connect(tree, &PstTreeController::forestAdopted, this, &PstViewWidget::onForestAdopted);
    connect(tree, &PstTreeController::searchIndexPreparing, this, [this] { showLoaderStatus(tr("Building index…")); });
    connect(tree, &PstTreeController::allItemsLoadingStarted, this, [this] { showLoaderStatus(tr("Preparing…")); });
    connect(tree, &PstTreeController::searchIndexProgressChanged, this, [this](int done, int total) {
        // The second text is written to the log only when there is no host status bar.
        showLoaderStatus(tr("Building index %1/%2").arg(done).arg(total),
                         QStringLiteral("建立索引 %1/%2").arg(done).arg(total));
    });
    connect(tree, &PstTreeController::searchIndexBuildFinished, this, [this] {
        if (host)
            host->clearStatusMessage(this);
    });
    connect(tree, &PstTreeController::loadingStarted, this, [this] {
        // Only a load started by the user, not one from the workspace restore, lands on its newest
        // item when it opens.
        landOnNextOpen = !sessionWorkspace->isRestoring();
        showBusy();
        emit openingChanged(true);
    });
    connect(tree, &PstTreeController::loadingFinished, this, [this] {
        hideBusy();
        emit openingChanged(false);
    });
}

void PstViewWidget::setupSortMenu()
{
    sortMenu = new ListViewSortMenu(this);
    // At least as wide as its button, wider when its entries need it.
    sortMenu->setMinimumWidth(ui->btnSortBy->width());
    connect(ui->btnSortBy, &QPushButton::clicked, this, &PstViewWidget::showSortMenu);
    connect(sortMenu, &ListViewSortMenu::sortChanged, this, &PstViewWidget::onSortChanged);
    // U+2BC6 is a down-pointing triangle appended as the button's drop-down mark.
    ui->btnSortBy->setText(ui->btnSortBy->text() + QStringLiteral("  \u2BC6  "));
}

bool PstViewWidget::isPstPath(const QString& path)
{
    // The test is on the suffix only, in any letter case; the file is not read.
    return path.endsWith(QLatin1String(".pst"), Qt::CaseInsensitive)
           || path.endsWith(QLatin1String(".ost"), Qt::CaseInsensitive);
}

QLabel* PstViewWidget::searchStatus() const { return searchController->statusLabel(); }
QMenu* PstViewWidget::searchFields() const { return searchController->fieldMenu(); }

void PstViewWidget::openFile(QString path)
{
    treeController->openFile(path);
}

bool PstViewWidget::isOpening() const { return treeController->isBusy(); }

bool PstViewWidget::closeCurrentFile()
{
    const PstFolderItemPtr fileNode = treeController->currentFileNode();
    if (!fileNode)
        return false;
    const QModelIndex source = treeController->model()->indexOf(fileNode.get());
    // closeFile takes a proxy index, so the source-model index of the file node is mapped through
    // the tree's filter proxy.
    treeController->closeFile(treeController->proxy()->mapFromSource(source));
    return true;
}

void PstViewWidget::refreshSearch() { searchController->refresh(); }

void PstViewWidget::showItem(const std::shared_ptr<PstItem>& item)
{
    currentItem = item;
    // Reached from a search result: its words are marked in the body.
    detailController->showItem(item, listController->searchTerms());
    // An empty item, as sent by onFileClosed, clears the pane and disables printing.
    ui->printBtn->setEnabled(bool(item));
    // The reading pane creates its controls when an item first shows, so the tab order is applied
    // again.
    applyTabOrder();
}

void PstViewWidget::onItemSelected(const std::shared_ptr<PstItem>& item)
{
    showItem(item);
    if (item)
        searchController->revealItem(item);
}

void PstViewWidget::onFileCountChanged(int fileCount)
{
    const bool any = fileCount > 0;
    for (QWidget* w : {static_cast<QWidget*>(ui->convertBtn), static_cast<QWidget*>(ui->exportBtn),
                       static_cast<QWidget*>(ui->btnItemHide), static_cast<QWidget*>(ui->btnTreeHide),
                       static_cast<QWidget*>(ui->searchBox)})
        w->setEnabled(any);
    // With no files, the search is told before the home page returns. With files, the main page is
    // shown before the search is told.
    if (!any) {
        searchController->fileCountChanged(fileCount);
        ui->stackedWidget->setCurrentWidget(ui->homePage);
    } else {
        ui->stackedWidget->setCurrentWidget(ui->mainPage);
        searchController->fileCountChanged(fileCount);
    }
}

void PstViewWidget::onFileOpened(const QString& path)
{
    emit fileOpened(path);
    // The landing is consumed only when no search is active. The newest item is selected once the
    // folder has been listed, and only if landInFile found the file.
    if (landOnNextOpen && !searchController->hasQuery()) {
        landOnNextOpen = false;
        // The newest once the folder is listed whole (it may be read in the
        // background first).
        if (treeController->landInFile(path))
            listController->selectWhenListed([this] { listController->selectNewest(); });
    }
    searchController->fileOpened();
    sessionWorkspace->requestSave();
}

void PstViewWidget::onFileClosed(const QString& path)
{
    emit fileClosed(path);
    showItem({});
    searchController->fileClosed();
    sessionWorkspace->requestSave();
}

void PstViewWidget::onOpenFailed(const QString& path, const QString& reason)
{
    emit fileOpenFailed(path);
    // Failures during a restore only emit fileOpenFailed, without a dialog.
    if (sessionWorkspace->isRestoring())
        return;
    // When a listener takes the reason, it reports the failure and no message box is shown.
    if (isSignalConnected(QMetaMethod::fromSignal(&PstViewWidget::fileOpenFailedWithReason))) {
        emit fileOpenFailedWithReason(path, reason);
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Warning"), tr("Error opening file."), QMessageBox::Ok, this);
    box.setInformativeText(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason));
    box.exec();
}

void PstViewWidget::onForestAdopted()
{
    if (searchController->hasQuery())
        return;
    // The folder's items are the forest's now; the item being read stays
    // shown and selected.
    const std::shared_ptr<PstItem> reading = currentItem;
    // A landing still waiting for its folder to be listed waits for the
    // forest's folder instead.
    std::function<void()> waiting = listController->takeWhenListed();
    // The pending callback is taken before reselectCurrent so that it can be queued again for the
    // forest's listing. When an item is being read, that callback is dropped in favour of
    // reselecting the item.
    treeController->reselectCurrent();
    if (!reading) {
        if (waiting)
            listController->selectWhenListed(std::move(waiting));
        return;
    }
    listController->selectWhenListed([this, reading] {
        for (const std::shared_ptr<PstItem>& item : listController->model()->items()) {
            // The forest holds new item objects, so the item is matched by id and kind rather than
            // by pointer.
            if (item->id() == reading->id() && item->kind() == reading->kind()) {
                listController->selectItem(item);
                break;
            }
        }
    });
}

void PstViewWidget::onSortChanged(const QString& field, const QString& order)
{
    int column = 0;
    int direction = -1;
    if (field == QLatin1String("subject") || field == QLatin1String("date")) {
        // "subject" maps to column 1 and "date" to column 3. Any other field gives column 0 with
        // direction -1. For example, ("date", "desc") calls sortBy(3, 1), and ("date", "") calls
        // sortBy(3, -1).
        column = field == QLatin1String("subject") ? 1 : 3;
        if (order == QLatin1String("desc"))
            direction = 1;
        else if (order == QLatin1String("asc"))
            direction = 0;
    }
    listController->sortBy(column, direction);
}

void PstViewWidget::showSortMenu()
{
    // The sort menu does not open over an empty list.
    if (listController->isEmpty())
        return;
    sortMenu->popup(ui->btnSortBy->mapToGlobal(ui->btnSortBy->rect().bottomLeft()));
}

void PstViewWidget::openFilesFromDialog()
{
    mw::logInfo(QStringLiteral("Click the open button."));
    const QStringList files = QFileDialog::getOpenFileNames(this, tr("Select File"), AppConfig::instance()->lastOpenPath(),
                                                            tr("Outlook Data Files (*.pst *.ost)"));
    if (files.isEmpty()) {
        mw::logInfo(QStringLiteral("Document deselected."));
        return;
    }
    // The next dialog starts in the folder of the first chosen file.
    AppConfig::instance()->setLastOpenPath(QFileInfo(files.first()).absolutePath());
    for (const QString& file : files)
        treeController->openFile(file);
}

void PstViewWidget::openExportDialog(PstExportDialog::Mode mode)
{
    const bool convert = mode == PstExportDialog::Mode::Convert;
    mw::logInfo(convert ? QStringLiteral("Click the convert button.") : QStringLiteral("Click the export button."));
    const PstFolderItemPtr fileNode = treeController->currentFileNode();
    if (!fileNode) {
        mw::logInfo(QStringLiteral("No Pst file selected."));
        return;
    }
    // The labels are crossed on purpose: log readers know them this way.
    const QString action = convert ? QStringLiteral("Export") : QStringLiteral("Convert");
    // The background run's forest is fully loaded: the dialog's tree and the
    // conversion then never parse on the GUI thread. The dialog copies its
    // folders alone and shares its item records.
    const PstFolderItemPtr prebuilt = treeController->loader()->prebuiltTreeFor(fileNode->filePath());
    // With a prebuilt tree, the dialog copies from it. Otherwise it copies from the tree's own
    // file node.
    mw::logInfo(prebuilt ? QStringLiteral("%1: cloning from the prebuilt index tree.").arg(action)
                         : QStringLiteral("%1: prebuilt tree not ready, cloning the UI node.").arg(action));
    // The dialog is parented to this widget and shown without blocking.
    auto* dialog = new PstExportDialog(mode, this);
    dialog->prepare(prebuilt ? prebuilt : fileNode);
    dialog->show();
}

std::shared_ptr<PstItem> PstViewWidget::printedItem() const
{
    const PstMailView* mailView = detailController->mailView();
    // When the mail view shows a mail that was given for the current item, its shown copy is
    // printed. Otherwise currentItem is printed, which may be null.
    if (currentItem && mailView->shownMail() && mailView->givenMail() == currentItem)
        return mailView->shownMail();
    return currentItem;
}

void PstViewWidget::printCurrentItem()
{
    mw::logInfo(QStringLiteral("Click the print button."));
    if (const auto item = printedItem())
        printProvider->printItem(*item);
}

void PstViewWidget::previewCurrentItem()
{
    mw::logInfo(QStringLiteral("Click the print preview button."));
    if (const auto item = printedItem())
        printProvider->previewItem(*item);
}

bool PstViewWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The filter is installed on this widget only for its own drag and drop events; anything else
    // is passed on.
    if (watched != this)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        // A drag is accepted as a copy only if it carries at least one local PST or OST path.
        // Returning true stops QWidget's default handling.
        if (e->mimeData()->hasUrls() && !pstPathsOf(e->mimeData()).isEmpty()) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
        return true;
    }
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        // Every URL drag is accepted while it moves. The drop itself opens only the PST or OST
        // paths.
        if (e->mimeData()->hasUrls())
            e->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        for (const QString& path : pstPathsOf(e->mimeData()))
            treeController->openFile(path);
        e->acceptProposedAction();
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void PstViewWidget::closeEvent(QCloseEvent* event)
{
    sessionWorkspace->save();
    QWidget::closeEvent(event);
}

void PstViewWidget::showEvent(QShowEvent* event) { QWidget::showEvent(event); }

void PstViewWidget::setPaneHidden(int index, bool hide, int& savedWidth)
{
    QList<int> sizes = ui->splitter->sizes();
    // With fewer than three panes, the sizes are left unchanged.
    if (sizes.size() < 3)
        return;
    const int last = sizes.size() - 1;
    if (hide) {
        // Hiding adds the pane's width to the last pane and keeps the old width. Showing takes
        // back up to that width from the last pane. For example, {230, 290, 480} hides the tree as
        // {0, 290, 710} and shows it again as {230, 290, 480}.
        savedWidth = sizes[index];
        sizes[last] += sizes[index];
        sizes[index] = 0;
    } else {
        const int give = qMin(savedWidth, sizes[last]);
        sizes[last] -= give;
        sizes[index] = savedWidth;
    }
    ui->splitter->setSizes(sizes);
}

void PstViewWidget::toggleTreePane()
{
    treePaneHidden = !treePaneHidden;
    setPaneHidden(0, treePaneHidden, treePaneSavedWidth);
    // The icon shows the action a click will take next: show when hidden, hide when shown.
    ui->btnTreeHide->setIcon(QIcon(treePaneHidden ? QStringLiteral(":/img/show1.png") : QStringLiteral(":/img/hide1.png")));
}

void PstViewWidget::toggleListPane()
{
    listPaneHidden = !listPaneHidden;
    setPaneHidden(1, listPaneHidden, listPaneSavedWidth);
    ui->btnItemHide->setIcon(QIcon(listPaneHidden ? QStringLiteral(":/img/show2.png") : QStringLiteral(":/img/hide2.png")));
}

void PstViewWidget::showLoaderStatus(const QString& text, const QString& logLine)
{
    if (host)
        host->showStatusMessage(this, text);
    else if (!logLine.isEmpty())
        mw::logInfo(logLine);
}

// ------------------------------------------------------------ busy overlay

void PstViewWidget::setupBusyOverlay()
{
    // The overlay and the spinner are children of this widget, not of the stacked widget, so they
    // can be raised above its pages.
    overlay = new QWidget(this);
    overlay->setObjectName(QStringLiteral("busyOverlay"));
    // A plain QWidget paints a style-sheet background only with WA_StyledBackground set.
    overlay->setAttribute(Qt::WA_StyledBackground);
    Theme::setStyleSheet(overlay, QStringLiteral("background-color: @busyOverlay;"));
    overlay->hide();
    spinner = new SpinnerWidget(this, 40);
    spinner->setStyleSheet(QStringLiteral("background: transparent;"));
    spinner->hide();
}

void PstViewWidget::showBusy()
{
    // Each show gets a new generation number so that a hide still pending from an earlier load
    // cannot remove this overlay.
    ++busyGeneration;
    // The stacked widget's origin is mapped into this widget's coordinates, because the overlay is
    // positioned in those.
    const QRect area(ui->stackedWidget->mapTo(this, QPoint(0, 0)), ui->stackedWidget->size());
    overlay->setGeometry(area);
    overlay->show();
    overlay->raise();
    spinner->move(area.center() - QPoint(spinner->width() / 2, spinner->height() / 2));
    spinner->showSpinning();
    spinner->raise();
}

void PstViewWidget::hideBusy()
{
    spinner->hideAfterMinimum(300);
    // For example, load A ends and queues a hide with generation 1. Load B starts 100 ms later and
    // raises the generation to 2. At 300 ms the numbers differ, so the overlay stays up.
    QTimer::singleShot(300, this, [this, showing = busyGeneration] {
        if (showing == busyGeneration)
            overlay->hide();
    });
}
