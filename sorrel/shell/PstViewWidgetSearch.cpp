// PstViewWidget: the search box with its field menu and status line, the
// search task, choosing a result, the loader's status texts and the busy
// overlay while files open.

#include "sorrel/shell/PstViewWidget.h"

#include "ui_PstViewWidget.h"

#include "common/AppConfig.h"
#include "common/DocumentPlugin.h"
#include "common/Log.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/shell/SpinnerWidget.h"
#include "sorrel/threads/PstPools.h"
#include "sorrel/tree/PstTreeController.h"
#include "sorrel/views/DetailViewController.h"
#include "sorrel/views/PstListController.h"

#include <QActionGroup>
#include <QFutureWatcher>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The field stored in the settings; anything outside 0..5 searches all.
PstSearchField storedSearchField()
{
    // Any stored value outside 0..5 falls back to Any. For example, 7 becomes Any.
    const int value = AppConfig::instance()->pstSearchField();
    return value >= 0 && value <= 5 ? PstSearchField(value) : PstSearchField::Any;
}

QIcon tintedIcon(const QString& path, const QColor& color)
{
    QPixmap pixmap(path);
    if (pixmap.isNull())
        return QIcon(path);
    // SourceIn keeps the icon's alpha and replaces its colour, so the arrow keeps its shape in the
    // tint. If the image fails to load, it is returned untinted.
    QPainter p(&pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
    p.end();
    return QIcon(pixmap);
}

} // namespace

void PstViewWidget::setupSearch()
{
    recordCache = std::make_shared<PstSearchRecordCache>();
    // The timer debounces typing. Each keystroke restarts the 250 ms wait, so only a pause of that
    // length starts a search.
    searchTimer = new QTimer(this);
    searchTimer->setSingleShot(true);
    searchTimer->setInterval(250);
    connect(searchTimer, &QTimer::timeout, this, &PstViewWidget::startSearch);
    searchWatcher = new QFutureWatcher<PstSearchResponse>(this);
    connect(searchWatcher, &QFutureWatcherBase::finished, this, &PstViewWidget::onSearchFinished);

    searchStatusLabel = new QLabel(this);
    searchStatusLabel->setObjectName(QStringLiteral("searchStatusLabel"));
    searchStatusLabel->setStyleSheet(QStringLiteral("color: #707070; padding-left: 8px; font-size: 11px;"));
    searchStatusLabel->hide();
    // The status label goes at index 1 with stretch 1, so it takes the free width beside the
    // search box.
    ui->horizontalLayout_4->insertWidget(1, searchStatusLabel, 1);

    ui->searchBox->addAction(QIcon(QStringLiteral(":/img/search.png")), QLineEdit::LeadingPosition);
    QAction* fieldsAction = ui->searchBox->addAction(
        tintedIcon(QStringLiteral(":/img/icons8-down-48.png"), QColor(102, 102, 102)), QLineEdit::TrailingPosition);
    fieldsAction->setToolTip(tr("Search in…"));

    searchFieldMenu = new QMenu;
    searchFieldGroup = new QActionGroup(searchFieldMenu);
    searchFieldGroup->setExclusive(true);
    for (PstSearchField field : {PstSearchField::Any, PstSearchField::From, PstSearchField::Recipient,
                                 PstSearchField::Subject, PstSearchField::Body, PstSearchField::Attachment}) {
        QAction* action = searchFieldMenu->addAction(searchFieldName(int(field)));
        action->setCheckable(true);
        action->setData(int(field));
        searchFieldGroup->addAction(action);
    }
    // The check mark is rebuilt from the settings on every opening. A stored value outside 0..5
    // leaves nothing checked, even though the search then uses Any.
    connect(searchFieldMenu, &QMenu::aboutToShow, this, [this] {
        const int stored = AppConfig::instance()->pstSearchField();
        for (QAction* action : searchFieldGroup->actions())
            action->setChecked(action->data().toInt() == stored);
    });
    connect(searchFieldGroup, &QActionGroup::triggered, this, &PstViewWidget::onSearchFieldChosen);
    connect(fieldsAction, &QAction::triggered, this, [this] {
        const QPoint corner = ui->searchBox->mapToGlobal(ui->searchBox->rect().bottomRight());
        // Shifting by the menu's width lines its right edge up with the search box's bottom-right
        // corner.
        searchFieldMenu->popup(corner - QPoint(searchFieldMenu->sizeHint().width(), 0));
    });
    connect(ui->searchBox, &QLineEdit::textChanged, this, [this](const QString& text) {
        onSearchTextChanged(text);
        requestSessionSave();
    });
}

void PstViewWidget::onSearchFieldChosen(QAction* action)
{
    AppConfig::instance()->setPstSearchField(action->data().toInt());
    // The field is always saved. The text is only treated as newly typed when there is a query to
    // run.
    if (!trimmedSearchText().isEmpty())
        treatAsTyped();
}

void PstViewWidget::onSearchTextChanged(const QString& text)
{
    searchText = text;
    // Raising the generation and cancelling the running task make onSearchFinished drop a result
    // that belongs to older text.
    ++searchGeneration;
    cancelFlag.cancel();
    if (!trimmedSearchText().isEmpty()) {
        searchTimer->start();
        return;
    }
    // Emptying the box drops the prepared scope, so the next search takes a fresh template from
    // the tree.
    resetSearchScope();
    searchTimer->stop();
    searchWaiting = false;
    listController->setItems(currentFolderItems);
    searchStatusLabel->hide();
}

void PstViewWidget::resetSearchScope()
{
    searchScope = PstSearchRequest();
    scopePrepared = false;
}

void PstViewWidget::startSearch()
{
    const QString query = trimmedSearchText();
    if (query.isEmpty()) {
        listController->setItems(currentFolderItems);
        return;
    }
    // Only one search runs at a time. A later request is noted and started again by
    // onSearchFinished.
    if (searchRunning) {
        searchPending = true;
        return;
    }
    // The scope's items come from the background run of the open files;
    // while it is pending the search waits for it instead of walking the
    // files here.
    if (treeController->isPending()) {
        searchWaiting = true;
        searchStatusLabel->setText(tr("Preparing…"));
        searchStatusLabel->show();
        return;
    }
    searchWaiting = false;
    if (!scopePrepared) {
        // The scope is taken once per query session and reused on later keystrokes until the box
        // is emptied.
        searchScope = treeController->searchRequestTemplate();
        scopePrepared = true;
    }
    PstSearchRequest request = searchScope;
    request.field = storedSearchField();
    // Each run gets a fresh token. Cancelling the previous run's flag therefore cannot stop this
    // one.
    cancelFlag = CancelToken();
    request.cancel = cancelFlag;
    searchRunning = true;
    searchPending = false;
    lastQuery = query;
    searchGenerationAtStart = searchGeneration;
    scopeLabel = request.scopeKind == PstSearchScope::AllFiles ? tr("All open PST files") : request.scopeName;
    searchStatusLabel->setText(tr("%1 · Searching…").arg(scopeLabel));
    searchStatusLabel->show();
    // Only requested files the tree still has open go to the task. A file closed meanwhile drops
    // out of the search.
    for (const QString& path : request.requestedFiles) {
        if (PstFileHandle handle = treeController->documentForPath(path))
            request.openFiles.append({path, handle});
    }
    request.query = query;
    request.cache = recordCache;
    searchWatcher->setFuture(QtConcurrent::run(PstPools::application(), runSearch, request));
}

void PstViewWidget::onSearchFinished()
{
    searchRunning = false;
    const QFuture<PstSearchResponse> future = searchWatcher->future();
    // A task that produced no result gives an empty response rather than a call to result() on an
    // empty future.
    const PstSearchResponse response = future.resultCount() > 0 ? future.result() : PstSearchResponse();
    const QString text = trimmedSearchText();
    // Results are shown only when nothing was typed since the start, the query still matches and
    // the task was not cancelled. For example, typing "ab", then "abc" mid-run bumps the
    // generation, so the "ab" rows are dropped and the pending flag starts a search for "abc".
    if (searchGeneration == searchGenerationAtStart && lastQuery == text && !response.cancelled) {
        listController->setSearchResults(response.rows, response.terms);
        searchStatusLabel->setText(tr("%1 · %n result(s)", nullptr, int(response.rows.size())).arg(scopeLabel));
    }
    if (text.isEmpty()) {
        listController->setItems(currentFolderItems);
        searchStatusLabel->hide();
        searchPending = false;
    } else if (searchPending) {
        searchPending = false;
        startSearch();
    }
}

void PstViewWidget::onAllItemsReady()
{
    // This resumes a search that startSearch parked while the tree's background run was pending.
    if (searchWaiting && !trimmedSearchText().isEmpty())
        startSearch();
}

void PstViewWidget::onForestAdopted()
{
    // While a search is shown, the list holds results and not folder items, so nothing is
    // reselected.
    if (!trimmedSearchText().isEmpty())
        return;
    // The folder's items are the forest's now; the item being read stays
    // shown and selected.
    const std::shared_ptr<PstItem> reading = currentItem;
    treeController->reselectCurrent();
    if (!reading)
        return;
    for (const std::shared_ptr<PstItem>& item : currentFolderItems) {
        // The match is on id and kind rather than pointer, because the list now holds the forest's
        // objects and not the one being read.
        if (item->id() == reading->id() && item->kind() == reading->kind()) {
            listController->selectItem(item);
            break;
        }
    }
}

void PstViewWidget::onSearchResultSelected(const PstSearchResult& result)
{
    const PstFileHandle handle = treeController->documentForPath(result.filePath);
    // The item is loaded from the open file on demand. If the file is no longer open or the load
    // fails, the pane shows nothing and Print is disabled.
    std::shared_ptr<PstItem> item = handle ? loadItemById(handle, uint64_t(result.record.itemId)) : nullptr;
    if (!item)
        mw::logWarning(QStringLiteral("搜索结果现场解析失败：itemId=%1 文件=%2").arg(result.record.itemId).arg(result.filePath));
    currentItem = item;
    detailController->showItem(item);
    ui->printBtn->setEnabled(bool(item));
    QList<uint64_t> folderPath;
    for (qint64 id : result.record.folderPath)
        folderPath.append(uint64_t(id));
    // The flag is raised only for the selectFolder call, so code reached during that selection can
    // tell it was caused by choosing a search result.
    revealingSearchResult = !trimmedSearchText().isEmpty();
    treeController->selectFolder(result.filePath, folderPath);
    revealingSearchResult = false;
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
    overlay = new QWidget(this);
    overlay->setObjectName(QStringLiteral("busyOverlay"));
    // A plain QWidget needs WA_StyledBackground to paint its style-sheet background.
    overlay->setAttribute(Qt::WA_StyledBackground);
    overlay->setStyleSheet(QStringLiteral("background-color: rgba(128,128,128,128);"));
    overlay->hide();
    // The spinner is a sibling of the overlay, not its child, and showBusy raises it above the
    // grey layer.
    spinner = new SpinnerWidget(this, 40);
    spinner->setStyleSheet(QStringLiteral("background: transparent;"));
    spinner->hide();
}

void PstViewWidget::showBusy()
{
    ++busyGeneration;
    // The overlay covers only the stacked pages, mapped into this widget's coordinates. The
    // spinner is centred on that area by subtracting half its 40-pixel side.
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
    // The overlay hides 300 ms later, but only if no showBusy ran in between. For example,
    // hideBusy at generation 3 followed by showBusy (generation 4) leaves the new overlay up.
    QTimer::singleShot(300, this, [this, showing = busyGeneration] {
        if (showing == busyGeneration)
            overlay->hide();
    });
}
