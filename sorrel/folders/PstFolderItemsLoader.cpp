/*
 * Reads a folder's items on a thread pool and hands them to the loader's thread in batches. load
 * cancels any running read, then starts readItems at the folder's resume point with a fresh cancel
 * token. readItems publishes a batch after kFirstBatch items, then after each kLaterBatch items or
 * kBatchIntervalMs, and ends with a batch marked last. onResults emits batchReady for each
 * non-empty batch and finished for the last one; the watcher check and a generation counter drop
 * results of reads that were cancelled or replaced.
 */
#include "sorrel/folders/PstFolderItemsLoader.h"

#include "sorrel/folders/PstDocument.h"
#include "sorrel/threads/PstPools.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Runs on the loader's pool.
void readItems(QPromise<PstFolderItemsLoader::Batch>& promise, const PstFolderItemPtr& folder,
               const PstFileHandle& handle, uint64_t resumeAfter, int damagedBefore, const CancelToken& cancel)
{
    PstFolderItemsLoader::Batch batch;
    int limit = PstFolderItemsLoader::kFirstBatch;
    QElapsedTimer sinceLast;
    sinceLast.start();
    // The visitor is called for each item after resumeAfter, and returning false stops the walk;
    // damagedHere counts the damaged children met in this read, so adding damagedBefore gives the
    // total since the start of the folder.
    const int damaged = pstVisitFolderChildren(
        *folder, PstChildren::ItemsOnly, resumeAfter, [&](std::shared_ptr<PstItem>&& record, int damagedHere) {
            if (cancel.isCancelled())
                return false;
            batch.items.append(std::move(record));
            batch.damaged = damagedBefore + damagedHere;
            // Either the count limit or the elapsed time closes a batch; after the first batch the
            // limit becomes kLaterBatch.
            if (batch.items.size() >= limit || sinceLast.elapsed() >= PstFolderItemsLoader::kBatchIntervalMs) {
                promise.addResult(std::move(batch));
                batch = {};
                limit = PstFolderItemsLoader::kLaterBatch;
                sinceLast.restart();
            }
            return true;
        },
        handle);
    // A negative result or a cancel ends the read without a last batch, so finished is never
    // emitted for it.
    if (damaged < 0 || cancel.isCancelled())
        return;
    // The final batch may hold no items; it still carries the folder's total damaged count.
    batch.last = true;
    batch.damaged = damagedBefore + damaged;
    promise.addResult(std::move(batch));
}

} // namespace

PstFolderItemsLoader::PstFolderItemsLoader(QObject* parent) : QObject(parent)
{
    m_pool = PstPools::makeFolderItems(this);
}

PstFolderItemsLoader::~PstFolderItemsLoader()
{
    cancel();
    // Blocks until any running read has returned.
    m_pool->waitForDone();
}

void PstFolderItemsLoader::load(const PstFolderItemPtr& folder)
{
    cancel();
    // Timings are reset even when no folder is given.
    m_firstBatchMs = -1;
    m_totalMs = -1;
    if (!folder)
        return;
    m_clock.start();
    // A new generation and a new token separate this read from one that may still be running.
    ++m_generation;
    m_cancel = CancelToken();
    m_watcher = new QFutureWatcher<Batch>(this);
    connect(m_watcher, &QFutureWatcherBase::resultsReadyAt, this, &PstFolderItemsLoader::onResults);
    // The read starts after the resume point left by an incomplete adoptItems, or from the first
    // item when that is 0.
    m_watcher->setFuture(QtConcurrent::run(m_pool, readItems, folder, folder->document(), folder->itemsResumeAfter(),
                                           folder->itemsDamagedSoFar(), m_cancel));
}

void PstFolderItemsLoader::cancel()
{
    if (!m_watcher)
        return;
    ++m_generation;
    // The cancelled token makes the running read's visitor return false at its next item.
    m_cancel.cancel();
    dropWatcher();
}

void PstFolderItemsLoader::dropWatcher()
{
    // Results already queued for the old watcher go nowhere.
    m_watcher->disconnect(this);
    // deleteLater, as this can run inside a slot called from the watcher's own signal.
    m_watcher->deleteLater();
    m_watcher = nullptr;
}

void PstFolderItemsLoader::onResults(int begin, int end)
{
    QFutureWatcher<Batch>* watcher = m_watcher;
    // Results from a dropped or replaced watcher are ignored.
    if (!watcher || sender() != watcher)
        return;
    for (int i = begin; i < end; ++i) {
        Batch batch = watcher->future().resultAt(i);
        if (m_firstBatchMs < 0)
            m_firstBatchMs = m_clock.elapsed();
        if (batch.last) {
            m_totalMs = m_clock.elapsed();
            // The watcher is dropped before the signals, so a slot that calls cancel or load finds
            // no old watcher to drop.
            dropWatcher();
        }
        const int generation = m_generation;
        if (!batch.items.isEmpty())
            emit batchReady(batch.items, batch.damaged);
        // A slot above may have started another load or cancelled this one.
        if (generation != m_generation)
            return;
        if (batch.last) {
            emit finished(batch.damaged);
            return;
        }
    }
}
