/*
 * Typing reaches start only through a single-shot timer; start takes the scope from the tree once,
 * checks that each requested file's index is usable, and runs runSearch on the application pool
 * with a copy of the request. onFinished then lists the answer only if the generation counter and
 * trimmed text are unchanged since the run began. m_running and m_pending keep one task at a time,
 * and m_cancel stops a superseded one. A damaged index swaps in a fresh record cache, has the tree
 * rebuild indexes and queues the search again.
 */
#include "sorrel/shell/PstSearchController.h"

#include "common/AppConfig.h"
#include "common/Log.h"
#include "common/Theme.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/search/PstSearchIndex.h"
#include "sorrel/threads/PstPools.h"
#include "sorrel/tree/PstBackgroundLoader.h"
#include "sorrel/tree/PstTreeController.h"
#include "sorrel/views/PstListController.h"
#include "sorrel/views/PstListModel.h"

#include <QActionGroup>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The field stored in the settings; anything outside 0..5 searches all.
PstSearchField storedSearchField()
{
    const int value = AppConfig::instance()->pstSearchField();
    return value >= 0 && value <= 5 ? PstSearchField(value) : PstSearchField::Any;
}

// SourceIn keeps the pixmap's alpha and replaces its colours with the given colour, so the icon
// keeps its shape in the theme tint; a path that does not load gives the plain, untinted icon.
QIcon tintedIcon(const QString& path, const QColor& color)
{
    QPixmap pixmap(path);
    if (pixmap.isNull())
        return QIcon(path);
    QPainter p(&pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
    p.end();
    return QIcon(pixmap);
}

} // namespace

PstSearchController::PstSearchController(QLineEdit* box, QLabel* status, PstTreeController* tree,
                                         PstListController* list, QObject* parent)
    : QObject(parent), m_box(box), m_status(status), m_tree(tree), m_list(list)
{
    // A running task holds its own copy of this pointer in its request, so later code replaces the
    // cache with a new one instead of clearing it under the task.
    m_recordCache = std::make_shared<PstSearchRecordCache>();
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // start() on a running single-shot timer restarts it, so the timeout comes 250 ms after the
    // last keystroke of a burst.
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &PstSearchController::start);
    // The watcher is a child of this object, so onFinished runs on the GUI thread when the pool
    // task ends.
    m_watcher = new QFutureWatcher<PstSearchResponse>(this);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &PstSearchController::onFinished);

    buildFieldMenu();
    decorateBox();
    connect(m_box, &QLineEdit::textChanged, this, &PstSearchController::onTextChanged);
    connect(m_tree, &PstTreeController::allItemsReady, this, &PstSearchController::onAllItemsReady);
    connect(m_list->model(), &PstListModel::searchIndexDamaged, this, &PstSearchController::onRowsDamaged);
}

PstSearchController::~PstSearchController()
{
    m_cancel.cancel();
    delete m_fieldMenu;
}

void PstSearchController::buildFieldMenu()
{
    // Parentless: it pops up as a window of its own.
    m_fieldMenu = new QMenu;
    m_fieldGroup = new QActionGroup(m_fieldMenu);
    m_fieldGroup->setExclusive(true);
    for (PstSearchField field : {PstSearchField::Any, PstSearchField::From, PstSearchField::Recipient,
                                 PstSearchField::Subject, PstSearchField::Body, PstSearchField::Attachment}) {
        QAction* action = m_fieldMenu->addAction(searchFieldName(int(field)));
        action->setCheckable(true);
        action->setData(int(field));
        m_fieldGroup->addAction(action);
    }
    // The checks are set from the stored setting each time the menu opens; a stored value matching
    // none of the six fields leaves none checked.
    connect(m_fieldMenu, &QMenu::aboutToShow, this, [this] {
        const int stored = AppConfig::instance()->pstSearchField();
        for (QAction* action : m_fieldGroup->actions())
            action->setChecked(action->data().toInt() == stored);
    });
    connect(m_fieldGroup, &QActionGroup::triggered, this, &PstSearchController::onFieldChosen);

    m_fieldMenu->addSeparator();
    m_scopeGroup = new QActionGroup(m_fieldMenu);
    m_scopeGroup->setExclusive(true);
    const std::pair<PstSearchScope, QString> scopes[] = {
        {PstSearchScope::AllFiles, tr("All open files")},
        {PstSearchScope::File, tr("This file")},
        {PstSearchScope::Folder, tr("This folder and its subfolders")},
    };
    for (const auto& [scope, text] : scopes) {
        QAction* action = m_fieldMenu->addAction(text);
        action->setCheckable(true);
        action->setChecked(scope == m_scopeChoice);
        // Scope actions keep their value in a property rather than in data, and the triggered
        // handler reads it back from there.
        action->setProperty("pstSearchScope", int(scope));
        m_scopeGroup->addAction(action);
    }
    connect(m_scopeGroup, &QActionGroup::triggered, this, [this](QAction* action) {
        setScopeChoice(PstSearchScope(action->property("pstSearchScope").toInt()));
    });
}

void PstSearchController::setScopeChoice(PstSearchScope scope)
{
    // The checks are synced even when the scope is unchanged, so a programmatic call also updates
    // the menu; only a real change rescopes.
    for (QAction* action : m_scopeGroup->actions())
        action->setChecked(action->property("pstSearchScope").toInt() == int(scope));
    if (scope == m_scopeChoice)
        return;
    m_scopeChoice = scope;
    rescope();
}

void PstSearchController::selectionCleared() { rescope(); }

void PstSearchController::rescope()
{
    // The next start asks the tree for the scope again; a standing query is re-run through the
    // timer.
    resetScope();
    if (hasQuery())
        retype();
}

void PstSearchController::decorateBox()
{
    m_box->addAction(QIcon(QStringLiteral(":/img/search.png")), QLineEdit::LeadingPosition);
    QAction* fieldsAction = m_box->addAction(
        tintedIcon(QStringLiteral(":/img/icons8-down-48.png"), Theme::color(Theme::Color::IconTint)),
        QLineEdit::TrailingPosition);
    fieldsAction->setToolTip(tr("Search in…"));
    connect(fieldsAction, &QAction::triggered, this, [this] {
        // The popup's right edge meets the box's bottom-right corner: the corner's x minus the
        // menu's width.
        const QPoint corner = m_box->mapToGlobal(m_box->rect().bottomRight());
        m_fieldMenu->popup(corner - QPoint(m_fieldMenu->sizeHint().width(), 0));
    });
}

void PstSearchController::onFieldChosen(QAction* action)
{
    // start reads the stored field each time, so re-running the text is enough to apply the new
    // choice.
    AppConfig::instance()->setPstSearchField(action->data().toInt());
    if (hasQuery())
        retype();
}

void PstSearchController::refresh()
{
    if (hasQuery())
        retype();
}

void PstSearchController::onTextChanged(const QString& text)
{
    m_text = text;
    // The bump makes a running answer stale: if the generation was 4 when it started and typing
    // makes it 5, onFinished drops it.
    ++m_generation;
    m_cancel.cancel();
    if (hasQuery()) {
        m_timer->start();
        return;
    }
    // An emptied box drops the prepared scope and any queued or waiting search, and lists the
    // remembered folder again.
    resetScope();
    m_timer->stop();
    m_waiting = false;
    m_list->showFolder(m_folder);
    m_status->hide();
}

void PstSearchController::resetScope()
{
    m_scope = PstSearchRequest();
    m_scopePrepared = false;
}

void PstSearchController::start()
{
    const QString query = trimmedText();
    if (query.isEmpty()) {
        m_list->showFolder(m_folder);
        return;
    }
    // Only one task runs; this text is searched again when it answers.
    if (m_running) {
        m_pending = true;
        return;
    }
    // Nothing to search yet: the first file to open starts it
    // (fileCountChanged).
    if (m_tree->fileCount() == 0)
        return;
    if (!m_scopePrepared) {
        m_scope = m_tree->searchRequestTemplate(m_scopeChoice);
        m_scopePrepared = true;
    }
    // Files whose index is usable answer at once; while the background run
    // builds an index, the search waits for it (a file without an index
    // would be read item by item) and says so.
    QList<PstSearchDocument> openFiles;
    bool indexesReady = true;
    // Paths whose file is no longer open are skipped; with none left, indexesReady stays true.
    for (const QString& path : m_scope.requestedFiles) {
        if (PstFileHandle handle = m_tree->documentForPath(path)) {
            openFiles.append({path, handle});
            indexesReady = indexesReady
                && searchIndexState(searchIndexPath(path), searchIndexKey(handle)) == PstSearchIndexState::Usable;
        }
    }
    // With no background run pending, the search goes ahead even without usable indexes.
    if (!indexesReady && m_tree->loader()->isPending()) {
        m_waiting = true;
        m_status->setText(m_rebuildingIndex ? tr("The search index was damaged and is being rebuilt…")
                                            : tr("Building the search index…"));
        m_status->show();
        return;
    }
    m_waiting = false;
    m_rebuildingIndex = false;
    PstSearchRequest request = m_scope;
    request.field = storedSearchField();
    // A fresh token, so the cancel set on earlier typing does not reach this run.
    m_cancel = CancelToken();
    request.cancel = m_cancel;
    m_running = true;
    m_pending = false;
    m_lastQuery = query;
    // Compared in onFinished to tell whether the box changed while the task ran.
    m_generationAtStart = m_generation;
    m_scopeLabel = request.scopeKind == PstSearchScope::AllFiles ? tr("All open PST files") : request.scopeName;
    m_status->setText(tr("%1 · Searching…").arg(m_scopeLabel));
    m_status->show();
    request.openFiles = openFiles;
    request.query = query;
    request.cache = m_recordCache;
    m_watcher->setFuture(QtConcurrent::run(PstPools::application(), runSearch, request));
}

void PstSearchController::onFinished()
{
    m_running = false;
    // Taken out of the future, not copied: kept there, a large answer's rows
    // would stay in memory after the list lets them go.
    QFuture<PstSearchResponse> future = m_watcher->future();
    // A future with no result gives a default, empty response.
    const PstSearchResponse response = future.resultCount() > 0 ? future.takeResult() : PstSearchResponse();
    const QString text = trimmedText();
    // Damage found by the search, or since by a read of its rows (the list
    // of an earlier answer draws while a search runs).
    if (!pstDamagedSources(response.rows, response.damagedIndexes).isEmpty()) {
        rebuildIndexes();
        m_pending = true;
    } else if (m_generation == m_generationAtStart && m_lastQuery == text && !response.cancelled) {
        m_list->setSearchResults(response.rows, response.terms);
        m_status->setText(tr("%1 · %n result(s)", nullptr, int(response.rows.size())).arg(m_scopeLabel));
    }
    // The box was emptied while the task ran: the folder is listed instead and no queued search
    // runs.
    if (text.isEmpty()) {
        m_list->showFolder(m_folder);
        m_status->hide();
        m_pending = false;
    } else if (m_pending) {
        m_pending = false;
        start();
    }
}

void PstSearchController::rebuildIndexes()
{
    // The damaged index was deleted: the background run builds it again,
    // and the search runs once it is there, rather than answer without it.
    m_rebuildingIndex = true;
    m_recordCache = std::make_shared<PstSearchRecordCache>();
    m_tree->rebuildSearchIndexes();
}

void PstSearchController::onRowsDamaged()
{
    // Reported late (queued): only rows still listed from a damaged index count.
    if (pstDamagedSources(m_list->model()->searchRows()).isEmpty())
        return;
    // Its rows read empty from now on: none is left listed.
    m_list->setSearchResults({}, {});
    rebuildIndexes();
    // A running task would overwrite the list, so the new search waits for it to answer.
    if (m_running)
        m_pending = true;
    else
        start();
}

void PstSearchController::onAllItemsReady()
{
    // Resumes a search that start left waiting for the loader.
    if (m_waiting && hasQuery())
        start();
}

void PstSearchController::showFolder(const PstFolderItemPtr& folder)
{
    m_folder = folder;
    // The tree calls this while following a result; the results stay and the box is not cleared.
    if (m_revealing && hasQuery())
        return;  // the tree follows a chosen result; the results stay listed
    if (!m_box->text().isEmpty())
        m_box->clear();
    m_list->showFolder(folder);
}

void PstSearchController::revealItem(const std::shared_ptr<PstItem>& item)
{
    // Set only for the length of the call, so only showFolder calls made synchronously by the tree
    // keep the results.
    m_revealing = hasQuery();
    m_tree->revealItem(item);
    m_revealing = false;
}

void PstSearchController::openResult(const PstSearchResult& result)
{
    const PstFileHandle handle = m_tree->documentForPath(result.filePath);
    const PstSearchCard card = result.card();
    // Without an open file or a parsed item, null is still emitted, so the viewer can show that
    // nothing was loaded.
    std::shared_ptr<PstItem> item = handle ? loadItemById(handle, uint64_t(card.itemId)) : nullptr;
    if (!item)
        mw::logWarning(QStringLiteral("搜索结果现场解析失败：itemId=%1 文件=%2").arg(card.itemId).arg(result.filePath));
    emit resultOpened(item);
    QList<uint64_t> folderPath;
    for (qint64 id : card.folderPath)
        folderPath.append(uint64_t(id));
    m_revealing = hasQuery();
    m_tree->selectFolder(result.filePath, folderPath);
    m_revealing = false;
}

void PstSearchController::fileOpened()
{
    // Cached records may belong to the old file set; a standing query is re-scoped and searched
    // again.
    m_recordCache = std::make_shared<PstSearchRecordCache>();
    if (hasQuery()) {
        m_scopePrepared = false;
        retype();
    }
}

void PstSearchController::fileClosed()
{
    m_folder.reset();
    m_list->setItems({});
    m_recordCache = std::make_shared<PstSearchRecordCache>();
    resetScope();
    // Replays the box's text: cancels any task, then either restarts the timer or lists the now
    // null folder.
    onTextChanged(m_box->text());
}

void PstSearchController::fileCountChanged(int fileCount)
{
    if (fileCount <= 0) {
        m_folder.reset();
        // With m_text cleared, hasQuery stays false until the box's text changes again.
        m_text.clear();
        m_lastQuery.clear();
        m_list->setItems({});
    } else if (hasQuery()) {
        start();
    }
}
