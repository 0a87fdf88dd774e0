/*
 * Runs one pass over the model's open files on the loader's own pool and applies the result on the
 * GUI thread. loadAllItemsCacheAsync takes each file's path and handle, moves m_generation on and
 * hands the list to the pool. When the watcher finishes, onRunFinished keeps the result only if no
 * request came after the run began; adoptForest then swaps matching forest roots into the model. A
 * request made while a run is under way sets m_rerunRequested instead of starting a second run, so
 * one run goes at a time and the request is not lost. prebuiltTreeFor, allItemsNow and
 * forestNodeFor read m_forestRoots only while m_dirty is false.
 */
#include "sorrel/tree/PstBackgroundLoader.h"

#include "common/Log.h"
#include "sorrel/search/PstSearchIndexProgress.h"
#include "sorrel/search/PstSearchRecords.h"
#include "sorrel/search/PstSearchScope.h"
#include "sorrel/threads/PstPools.h"
#include "sorrel/tree/PstTreeModel.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>

namespace {

// Both sides compare paths in absolute form, so a relative and an absolute spelling of one file
// match; symbolic links are not resolved.
QString absolutePathOf(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// Runs on the loader's pool: every file in order, each walked into its
// forest with its index built on the way. Stops between descriptors once
// cancelled.
PstAllItemsResult loadAllItems(const QList<PstSearchDocument>& files,
                               const std::shared_ptr<PstSearchIndexProgress>& progress, const CancelToken& cancel)
{
    // roots and folderIndexes grow in step, one entry per file walked and in the order of files;
    // onRunFinished pairs folderIndexes with the model's file nodes by that position.
    PstAllItemsResult result;
    PstSearchIndexProgress* emitter = progress.get();
    for (const PstSearchDocument& file : files) {
        // Checked before each file, so a cancel skips the files not yet started; pstLoadForSearch
        // gets the same token to stop between descriptors.
        if (cancel.isCancelled())
            break;
        PstSearchLoad load;
        load.cancel = cancel;
        // announce and progress run on the pool thread; the constructor's queued connections carry
        // these signals over to the loader's own signals on the GUI thread.
        load.announce = [emitter](bool usable) {
            if (usable)
                emit emitter->loadingStarted();
            else
                emit emitter->started();
        };
        load.progress = [emitter](int done, int total) { emit emitter->changed(done, total); };
        PstSearchLoadResult loaded = pstLoadForSearch(file, load);
        // A file cut short by a cancel is not appended, so the result never holds a half-walked
        // forest.
        if (cancel.isCancelled())
            break;
        if (loaded.forest.root)
            loaded.forest.root->setFolderIndex(loaded.forest.folderIndex);
        // A null root is still appended so that positions keep lining up with files and
        // folderIndexes; prebuiltTreeFor and adoptForest skip null roots.
        result.roots.append(loaded.forest.root);
        result.folderIndexes.append(loaded.forest.folderIndex);
    }
    return result;
}

} // namespace

PstBackgroundLoader::PstBackgroundLoader(PstTreeModel* model, QObject* parent)
    : QObject(parent), m_model(model)
{
    m_pool = PstPools::makeBackgroundLoader(this);
    m_progress = std::make_shared<PstSearchIndexProgress>();
    // Queued because the progress object emits from the pool thread; the loader re-emits each
    // signal on its own thread.
    connect(m_progress.get(), &PstSearchIndexProgress::changed, this,
            &PstBackgroundLoader::searchIndexProgressChanged, Qt::QueuedConnection);
    connect(m_progress.get(), &PstSearchIndexProgress::started, this, &PstBackgroundLoader::searchIndexPreparing,
            Qt::QueuedConnection);
    connect(m_progress.get(), &PstSearchIndexProgress::loadingStarted, this,
            &PstBackgroundLoader::allItemsLoadingStarted, Qt::QueuedConnection);
    m_watcher = new QFutureWatcher<PstAllItemsResult>(this);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &PstBackgroundLoader::onRunFinished);
}

PstBackgroundLoader::~PstBackgroundLoader()
{
    // Cancel first so the walk stops at its next descriptor, then wait, because the task still
    // uses the files' handles; only after that are the forests dropped.
    m_cancel.cancel();
    m_pool->waitForDone();
    m_forestRoots.clear();
}

void PstBackgroundLoader::filesChanged()
{
    // Marked dirty even when disabled, so a later run is needed before any forest is served for
    // the new set of files.
    m_dirty = true;
    if (m_enabled)
        loadAllItemsCacheAsync();
}

void PstBackgroundLoader::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled) {
        // Switching off drops the forests; switching on again starts nothing by itself, and a run
        // waits for the next filesChanged or loadAllItemsCacheAsync.
        m_dirty = true;
        m_forestRoots.clear();
    }
}

void PstBackgroundLoader::loadAllItemsCacheAsync()
{
    // Every request moves the generation on, including one that only becomes a rerun, so a run
    // started earlier is seen as stale when it finishes.
    ++m_generation;
    const QList<PstFolderItemPtr> files = m_model->fileNodes();
    // With no files there is nothing to run; if a run is under way, its finish sees a stale
    // generation and calls back here, which then clears the forests and reports ready.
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
    // Only path and handle go to the worker; the model's nodes stay untouched on the GUI thread.
    QList<PstSearchDocument> documents;
    for (const PstFolderItemPtr& node : files)
        documents.append({node->filePath(), node->handle()});
    m_runGeneration = m_generation;
    m_rerunRequested = false;
    m_running = true;
    m_watcher->setFuture(PstPools::runAtLowestPriority(m_pool, loadAllItems, documents, m_progress, m_cancel));
}

void PstBackgroundLoader::onRunFinished()
{
    QElapsedTimer timer;
    timer.start();
    // Taken out of the future, not copied: a result kept there would keep
    // its forests, and so its files, open after they are dropped here.
    QFuture<PstAllItemsResult> future = m_watcher->future();
    // A future without a result counts as an empty run: no roots, so adoptForest adopts nothing.
    PstAllItemsResult result = future.resultCount() > 0 ? future.takeResult() : PstAllItemsResult();
    m_running = false;
    emit searchIndexBuildFinished();

    // Example: a run starts at generation 3, and filesChanged during it moves the generation to 4;
    // here 3 differs from 4, the result is dropped and a new run starts at 4.
    const bool current = m_runGeneration == m_generation;
    if (current) {
        m_forestRoots = std::move(result.roots);
        m_dirty = false;
        const bool adopted = adoptForest();
        const QList<PstFolderItemPtr> nodes = m_model->fileNodes();
        // The model's files are paired with the run's results by position, which holds because a
        // current generation means the file list has not been asked about since the run began.
        for (int i = 0; i < nodes.size() && i < result.folderIndexes.size(); ++i)
            nodes[i]->setFolderIndex(result.folderIndexes[i]);
        if (!adopted)
            m_model->refreshLabels();
    }
    // Started after m_running was cleared, so the request really starts a run rather than only
    // setting the rerun flag again.
    if (m_rerunRequested || !current) {
        m_rerunRequested = false;
        loadAllItemsCacheAsync();
    }
    mw::logInfo(QStringLiteral("[profile] 后台那趟的界面侧收尾：%1 ms").arg(timer.elapsed()));
    if (current && !m_dirty)
        emit allItemsReady();
}

bool PstBackgroundLoader::adoptForest()
{
    // A disabled loader or an empty result leaves the model as it is, and the caller refreshes
    // labels instead.
    if (!m_enabled || m_forestRoots.isEmpty())
        return false;
    // Each model file node is matched to the forest root with the same absolute path, or kept if
    // none matches. Example: nodes A and B with roots A' and null give picked = A', B, and the
    // reset runs.
    QList<PstFolderItemPtr> picked;
    bool replaced = false;
    for (const PstFolderItemPtr& node : m_model->fileNodes()) {
        PstFolderItemPtr pick = node;
        const QString path = absolutePathOf(node->filePath());
        for (const PstFolderItemPtr& root : std::as_const(m_forestRoots)) {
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
    const auto reset = [&] { m_model->resetFiles(picked); };
    // Through the view keeper when one is set, so the expanded and current folders survive the
    // model reset.
    if (m_keepView)
        m_keepView(reset);
    else
        reset();
    mw::logInfo(QStringLiteral("[profile] 已把后台森林接到界面树上（%1 个文件根），此后展开文件夹不再解析")
                    .arg(picked.size()));
    emit forestAdopted();
    return true;
}

PstFolderItemPtr PstBackgroundLoader::prebuiltTreeFor(const QString& path) const
{
    // Nothing is returned while dirty, so no caller gets a forest built for a set of files that
    // has since changed.
    if (path.isEmpty() || m_dirty)
        return {};
    const QString wanted = absolutePathOf(path);
    for (const PstFolderItemPtr& root : m_forestRoots) {
        if (root && absolutePathOf(root->filePath()) == wanted)
            return root;
    }
    return {};
}

QList<std::shared_ptr<PstItem>> PstBackgroundLoader::allItemsNow() const
{
    QList<std::shared_ptr<PstItem>> items;
    // Listed from the forest roots on every call; nothing here keeps a flat list of items.
    if (!m_dirty) {
        for (const PstFolderItemPtr& root : m_forestRoots)
            items.append(pstForestItems(root));
    }
    return items;
}

PstFolderItemPtr PstBackgroundLoader::forestNodeFor(const QString& filePath, const QList<uint64_t>& idPath) const
{
    // A null root from prebuiltTreeFor (empty path, dirty state or unknown file) is passed on to
    // pstForestFolder as it is.
    return pstForestFolder(prebuiltTreeFor(filePath), idPath);
}
