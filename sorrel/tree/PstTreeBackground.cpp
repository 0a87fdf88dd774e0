// PstTreeController: the background loading of all items into the prebuilt
// forest, its adoption by the tree, and the search scope taken from the
// tree selection.

#include "sorrel/tree/PstTreeController.h"

#include "common/Log.h"
#include "sorrel/search/PstSearchIndexProgress.h"
#include "sorrel/search/PstSearchRecords.h"
#include "sorrel/search/PstSearchScope.h"
#include "sorrel/threads/PstPools.h"
#include "sorrel/tree/PstTreeModel.h"
#include "sorrel/tree/PstTreeViewFilterModel.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTreeView>

namespace {

// Paths are compared in absolute form, so two spellings of one file match; symbolic links are not
// resolved.
QString absolutePathOf(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// Runs on the controller's pool: every file in order, each walked into its
// forest with its index built on the way. Stops between descriptors once
// cancelled.
PstAllItemsResult loadAllItems(const QList<PstSearchDocument>& files,
                               const std::shared_ptr<PstSearchIndexProgress>& progress, const CancelToken& cancel)
{
    // roots and folderIndexes stay at one entry per file walked, which lets onAllItemsLoaded pair
    // them with the model's file nodes by position; allItems is a flat list of every file's items.
    PstAllItemsResult result;
    PstSearchIndexProgress* emitter = progress.get();
    for (const PstSearchDocument& file : files) {
        // Checked before each file, so a cancel skips the files not yet started; the token also
        // goes into the load to stop it between descriptors.
        if (cancel.isCancelled())
            break;
        PstSearchLoad load;
        load.cancel = cancel;
        // These run on the pool thread; the queued connections in setupBackground re-emit them as
        // the controller's signals on its own thread.
        load.announce = [emitter](bool usable) {
            if (usable)
                emit emitter->loadingStarted();
            else
                emit emitter->started();
        };
        load.progress = [emitter](int done, int total) { emit emitter->changed(done, total); };
        PstSearchLoadResult loaded = pstLoadForSearch(file, load);
        // A file cut short by a cancel is not appended, so no half-walked forest or item list
        // reaches the result.
        if (cancel.isCancelled())
            break;
        if (loaded.forest.root)
            loaded.forest.root->setFolderIndex(loaded.forest.folderIndex);
        // A null root is still appended to keep positions aligned with folderIndexes and the
        // model's file order.
        result.roots.append(loaded.forest.root);
        result.folderIndexes.append(loaded.forest.folderIndex);
        // The items are gathered here on the pool thread, so allItemsNow on the GUI thread only
        // hands back the stored list.
        result.allItems.append(loaded.forest.items);
    }
    return result;
}

} // namespace

void PstTreeController::setupBackground()
{
    // The pool belongs to the controller, and shutdownBackground waits on it before the forests
    // and items are released.
    m_pool = PstPools::makeBackgroundLoader(this);
    m_progress = std::make_shared<PstSearchIndexProgress>();
    connect(m_progress.get(), &PstSearchIndexProgress::changed, this, &PstTreeController::searchIndexProgressChanged,
            Qt::QueuedConnection);
    connect(m_progress.get(), &PstSearchIndexProgress::started, this, &PstTreeController::searchIndexPreparing,
            Qt::QueuedConnection);
    connect(m_progress.get(), &PstSearchIndexProgress::loadingStarted, this,
            &PstTreeController::allItemsLoadingStarted, Qt::QueuedConnection);
    m_allItemsWatcher = new QFutureWatcher<PstAllItemsResult>(this);
    connect(m_allItemsWatcher, &QFutureWatcherBase::finished, this, &PstTreeController::onAllItemsLoaded);
}

void PstTreeController::shutdownBackground()
{
    // Cancels so the walk stops at its next descriptor, then blocks until the task returns,
    // because it still uses the files' handles.
    m_cancel.cancel();
    m_pool->waitForDone();
    m_forestRoots.clear();
    m_allItems.clear();
}

void PstTreeController::filesChanged()
{
    // The item list is released at once, not just hidden behind m_dirty, and a run starts only
    // when background loading is on.
    m_dirty = true;
    m_allItems.clear();
    if (m_backgroundEnabled)
        loadAllItemsCacheAsync();
}

void PstTreeController::setBackgroundEnabled(bool enabled)
{
    m_backgroundEnabled = enabled;
    // Switching off drops forests and items; switching on again starts nothing until the next
    // filesChanged or loadAllItemsCacheAsync.
    if (!enabled) {
        m_dirty = true;
        m_allItems.clear();
        m_forestRoots.clear();
    }
}

void PstTreeController::loadAllItemsCacheAsync()
{
    // Every request moves the generation on, even one that only becomes a rerun, so an earlier run
    // is recognised as stale when it ends.
    ++m_generation;
    const QList<PstFolderItemPtr> files = m_model->fileNodes();
    // No files means nothing to run; an ongoing run finishes stale, calls back here and then
    // reports ready with empty forests.
    if (files.isEmpty()) {
        m_rerunRequested = false;
        if (!m_running) {
            m_dirty = false;
            m_forestRoots.clear();
            emit allItemsReady();
        }
        return;
    }
    if (m_running) {
        m_rerunRequested = true;
        return;
    }
    // Only each file's path and handle cross to the pool; the model's nodes stay on the GUI
    // thread.
    QList<PstSearchDocument> documents;
    for (const PstFolderItemPtr& node : files)
        documents.append({node->filePath(), node->handle()});
    m_runGeneration = m_generation;
    m_rerunRequested = false;
    m_running = true;
    m_allItemsWatcher->setFuture(
        PstPools::runAtLowestPriority(m_pool, loadAllItems, documents, m_progress, m_cancel));
}

void PstTreeController::onAllItemsLoaded()
{
    QElapsedTimer timer;
    timer.start();
    const QFuture<PstAllItemsResult> future = m_allItemsWatcher->future();
    PstAllItemsResult result = future.resultCount() > 0 ? future.result() : PstAllItemsResult();
    m_running = false;
    emit searchIndexBuildFinished();

    // Example: a run starts at generation 5 and a filesChanged during it moves the generation to
    // 6; 5 is not 6, so the items and forests are dropped and a new run starts.
    const bool current = m_runGeneration == m_generation;
    if (current) {
        m_allItems = std::move(result.allItems);
        m_forestRoots = std::move(result.roots);
        m_dirty = false;
        const bool adopted = adoptForest();
        // Paired by position with the run's results; this is valid only because a current
        // generation means no new request came since the run began.
        const QList<PstFolderItemPtr> nodes = m_model->fileNodes();
        for (int i = 0; i < nodes.size() && i < result.folderIndexes.size(); ++i)
            nodes[i]->setFolderIndex(result.folderIndexes[i]);
        if (!adopted)
            m_model->refreshLabels();
    }
    // Started after m_running was cleared, so the call starts a run instead of only setting the
    // rerun flag.
    if (m_rerunRequested || !current) {
        m_rerunRequested = false;
        loadAllItemsCacheAsync();
    }
    mw::logInfo(QStringLiteral("[profile] 后台那趟的界面侧收尾：%1 ms").arg(timer.elapsed()));
    // Emitted last, after any rerun has started, when the applied result matches the open files.
    if (current && !m_dirty)
        emit allItemsReady();
}

bool PstTreeController::adoptForest()
{
    if (!m_backgroundEnabled || m_forestRoots.isEmpty())
        return false;
    // Each file node takes the forest root with its absolute path, or stays as it is. Example:
    // nodes A and B with roots A' and null give picked = A', B, and the reset runs.
    const QList<PstFolderItemPtr> nodes = m_model->fileNodes();
    QList<PstFolderItemPtr> picked;
    bool replaced = false;
    for (const PstFolderItemPtr& node : nodes) {
        PstFolderItemPtr pick = node;
        const QString path = absolutePathOf(node->filePath());
        for (const PstFolderItemPtr& root : m_forestRoots) {
            if (root && absolutePathOf(root->filePath()) == path) {
                pick = root;
                break;
            }
        }
        replaced = replaced || pick != node;
        picked.append(pick);
    }
    if (!replaced)
        return false;
    // The expanded and current folders are captured as keys before the reset and applied again
    // after it, because a model reset invalidates the view's indexes.
    const QStringList expanded = expandedKeys();
    const QString current = currentKey();
    m_model->resetFiles(picked);
    applyKeys(expanded, current, false);
    mw::logInfo(QStringLiteral("[profile] 已把后台森林接到界面树上（%1 个文件根），此后展开文件夹不再解析")
                    .arg(picked.size()));
    emit forestAdopted();
    return true;
}

PstFolderItemPtr PstTreeController::prebuiltTreeFor(const QString& path) const
{
    // Nothing is returned while dirty, so no caller gets a forest for a set of files that has
    // since changed.
    if (path.isEmpty() || m_dirty)
        return {};
    const QString wanted = absolutePathOf(path);
    for (const PstFolderItemPtr& root : m_forestRoots) {
        if (root && absolutePathOf(root->filePath()) == wanted)
            return root;
    }
    return {};
}

QList<std::shared_ptr<PstItem>> PstTreeController::allItemsNow() const
{
    // Hands back the list the run collected; nothing is recomputed here.
    return m_dirty ? QList<std::shared_ptr<PstItem>>() : m_allItems;
}

PstFolderItemPtr PstTreeController::forestNodeFor(const QString& filePath, const QList<uint64_t>& idPath) const
{
    return pstForestFolder(prebuiltTreeFor(filePath), idPath);
}

void PstTreeController::reselectCurrent()
{
    if (!m_view)
        return;
    const QString key = currentKey();
    // An empty key, or one the model no longer knows, leaves the selection as it is.
    const QModelIndex source = key.isEmpty() ? QModelIndex() : m_model->indexForKey(key);
    if (!source.isValid())
        return;
    forgetLastPressed();
    onPressed(m_proxy->mapFromSource(source));
}

PstSearchRequest PstTreeController::searchRequestTemplate() const
{
    // requestedFiles lists every open file by absolute path, skipping nodes with an empty path,
    // whatever the scope turns out to be.
    PstSearchRequest request;
    for (const PstFolderItemPtr& node : m_model->fileNodes()) {
        if (!node->filePath().isEmpty())
            request.requestedFiles.append(absolutePathOf(node->filePath()));
    }
    // The view's current index belongs to the proxy, so it is mapped back to the model before
    // folderAt.
    const QModelIndex source = m_view ? m_proxy->mapToSource(m_view->currentIndex()) : QModelIndex();
    PstFolderItem* folder = source.isValid() ? m_model->folderAt(source) : nullptr;
    const PstFolderItemPtr file = folder ? folder->fileNode() : PstFolderItemPtr();
    // With no current folder, or a folder without a file node, the search covers all files and
    // takes allItemsNow, which is empty while dirty.
    if (!folder || !file) {
        request.scopeKind = PstSearchScope::AllFiles;
        request.scopeItems = allItemsNow();
        return request;
    }
    const QString filePath = absolutePathOf(file->filePath());
    request.scopeName = folder->name();
    // The file's absolute path, the folder's id path and that file's forest (null while dirty) go
    // to pstScopeSearch, which fills in the rest of the scope.
    pstScopeSearch(request, filePath, folder->idPath(), prebuiltTreeFor(filePath));
    return request;
}
