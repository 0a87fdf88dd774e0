#include "sorrel/search/PstSearchRecords.h"

#include "common/Log.h"
#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/search/PstSearchIndex.h"
#include "sorrel/threads/PstPools.h"

#include <QElapsedTimer>

#include <QHash>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

QString pstSearchDateText(const PstItem& item)
{
    switch (item.kind()) {
    case PstItemKind::Mail: {
        const qint64 sent = item.date(PstKey::SentDate);
        return sent ? dateText(sent, kListDateFormat) : PstMailItem::tr("No sent date");
    }
    case PstItemKind::Calendar:
    case PstItemKind::Task:
        return optionalDateText(item.date(PstKey::StartDate), kDetailDateFormat);
    case PstItemKind::Note:
        return optionalDateText(item.date(PstKey::CreateDate), kDetailDateFormat);
    case PstItemKind::Journal:
        return optionalDateText(item.date(PstKey::StartTime), kDetailDateFormat);
    case PstItemKind::Contact:
    case PstItemKind::Folder:
        break;
    }
    return {};
}

PstSearchRecord pstSearchRecordFor(const PstItem& item, const QList<qint64>& folderPath, int row,
                                   const PstItemBody& body)
{
    PstSearchRecord r;
    r.itemId = qint64(item.id());
    r.folderPath = folderPath;
    r.kind = qint32(item.kind());
    r.rowInFolder = row;
    r.title = item.title();
    r.subject = item.subject();
    r.dateText = pstSearchDateText(item);
    r.durationText = item.durationText();
    r.iconPath = item.iconPath();
    if (item.kind() == PstItemKind::Mail)
        r.hasAttachments = static_cast<const PstMailItem&>(item).hasAttachments();
    if (item.kind() == PstItemKind::Task)
        r.taskFlag = static_cast<const PstTaskItem&>(item).complete();
    for (int f = 1; f <= 5; ++f)
        r.fieldTexts.insert(PstSearchField(f), item.fieldText(PstSearchField(f), body));
    return r;
}

namespace {

// The index build as three stages: the walking thread parses (under the
// library lock), the field-texts pool makes each entry's texts (HTML to
// text, words, compression), and a writer of the index-writers pool adds the
// entries to the file in walk order. Items travel in batches (kBatchItems
// items or kBatchBytes of bodies), so that handing them from thread to
// thread costs a wake-up a batch, not one an item. At most kMaxJobs items
// or kMaxBytes of bodies are between the walk and the file, so memory stays
// flat whatever the file's size; the walk waits only when they are.
class IndexPipeline {
public:
    explicit IndexPipeline(PstSearchIndexWriter& writer) : m_writer(writer)
    {
        m_writerRunning = true;
        PstPools::indexWriters()->start([this] { writeLoop(); });
    }
    ~IndexPipeline() { cancel(); }

    void push(std::shared_ptr<PstItem> item, const QList<qint64>& folderPath, int row, PstItemBody&& body)
    {
        const qint64 bytes = (body.plain.size() + body.html.size()) * 2 + 1024;
        {
            std::unique_lock lock(m_mutex);
            if (m_queued >= kMaxJobs || m_queuedBytes >= kMaxBytes) {
                m_walkWaits = true;
                m_toWalk.wait(lock, [&] { return m_queued < kMaxJobs && m_queuedBytes < kMaxBytes; });
                m_walkWaits = false;
            }
            ++m_queued;
            m_queuedBytes += bytes;
        }
        m_batch.push_back({std::move(item), folderPath, row, std::move(body), bytes});
        m_batchBytes += bytes;
        if (int(m_batch.size()) >= kBatchItems || m_batchBytes >= kBatchBytes)
            startBatch();
    }

    // Waits for the writer to write what is under way, then completes the
    // file; false when anything failed.
    bool finish()
    {
        startBatch();
        std::unique_lock lock(m_mutex);
        m_finishing = true;
        m_toWriter.notify_one();
        m_toCaller.wait(lock, [&] { return !m_writerRunning; });
        const bool ok = m_ok;
        lock.unlock();
        return ok && m_writer.commit();
    }
    // Lets go of what is under way (the shared pools' jobs of this build
    // end first) and drops the file.
    void cancel()
    {
        m_abandon.store(true);
        m_batch.clear();
        std::unique_lock lock(m_mutex);
        m_toWriter.notify_one();
        m_toCaller.wait(lock, [&] { return m_pending == 0 && !m_writerRunning; });
        lock.unlock();
        m_writer.discard();
    }

private:
    struct Job {
        std::shared_ptr<PstItem> item;
        QList<qint64> folderPath;
        int row = 0;
        PstItemBody body;
        qint64 bytes = 0;
    };
    struct Ready {
        std::vector<PstSearchEntry> entries;
        qint64 bytes = 0;
    };
    static constexpr int kMaxJobs = 512;
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
    static constexpr int kBatchItems = 32;
    static constexpr qint64 kBatchBytes = 1024 * 1024;

    // The walk's batch goes to the field-texts pool (the walking thread's).
    void startBatch()
    {
        if (m_batch.empty())
            return;
        qint64 sequence = 0;
        {
            std::lock_guard lock(m_mutex);
            ++m_pending;
            sequence = m_pushed++;
        }
        PstPools::fieldTexts()->start([this, sequence, batch = std::move(m_batch)]() mutable {
            Ready ready;
            ready.entries.reserve(batch.size());
            for (Job& job : batch) {
                ready.bytes += job.bytes;
                if (!m_abandon.load())
                    ready.entries.push_back(pstSearchEntryFor(pstSearchRecordFor(*job.item, job.folderPath, job.row, job.body)));
                job = {};  // the body goes as soon as its entry is made
            }
            ready.entries.resize(batch.size());  // an abandoned build's are empty; never written
            std::lock_guard lock(m_mutex);
            m_ready.insert(sequence, std::move(ready));
            --m_pending;
            // Only the batch the writer waits for wakes it.
            if (sequence == m_written)
                m_toWriter.notify_one();
            if (m_pending == 0)
                m_toCaller.notify_all();
        });
        m_batch = {};
        m_batchBytes = 0;
    }

    // The writer's thread: the batches, in order, until the walk finished
    // and everything pushed is written, or the build is abandoned.
    void writeLoop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_toWriter.wait(lock, [&] {
                return m_abandon.load() || m_ready.contains(m_written) || (m_finishing && m_written == m_pushed);
            });
            if (m_abandon.load() || !m_ready.contains(m_written))
                break;
            Ready ready = m_ready.take(m_written);
            bool ok = m_ok;
            lock.unlock();
            // After a failure the rest is only drained.
            for (const PstSearchEntry& entry : ready.entries)
                ok = ok && m_writer.add(entry);
            const int items = int(ready.entries.size());
            const qint64 bytes = ready.bytes;
            ready = {};
            lock.lock();
            m_ok = m_ok && ok;
            ++m_written;
            m_queued -= items;
            m_queuedBytes -= bytes;
            // A waiting walk goes on once a quarter of the room is free
            // again, not at every batch.
            if (m_walkWaits && m_queued <= kMaxJobs * 3 / 4 && m_queuedBytes <= kMaxBytes * 3 / 4)
                m_toWalk.notify_one();
        }
        m_writerRunning = false;
        m_toCaller.notify_all();
    }

    PstSearchIndexWriter& m_writer;  // the writer thread's until it ends, then the caller's
    std::vector<Job> m_batch;        // the walking thread's, not yet started
    qint64 m_batchBytes = 0;
    std::mutex m_mutex;
    std::condition_variable m_toWalk;    // room for more items
    std::condition_variable m_toWriter;  // the next batch, the end of the walk, or abandon
    std::condition_variable m_toCaller;  // the writer ended, or no job is left
    // All below under m_mutex.
    QHash<qint64, Ready> m_ready;  // batches made, not yet written, by sequence
    int m_queued = 0;              // items pushed, not yet written
    qint64 m_queuedBytes = 0;
    int m_pending = 0;             // batches started on the texts pool, not yet done
    qint64 m_pushed = 0;           // batches started
    qint64 m_written = 0;          // batches written
    bool m_ok = true;
    bool m_finishing = false;      // the walk pushed its last item
    bool m_walkWaits = false;
    bool m_writerRunning = false;
    std::atomic_bool m_abandon{false};
};

} // namespace

PstSearchLoadResult pstLoadForSearch(const PstSearchDocument& document, const PstSearchLoad& load)
{
    PstSearchLoadResult result;
    const SearchIndexKey key = searchIndexKey(document.handle);
    const QString indexPath = searchIndexPath(document.path);
    QElapsedTimer timer;
    timer.start();
    PstSearchIndexState state = searchIndexState(indexPath, key);
    if (state == PstSearchIndexState::Usable && load.verifyPages && !searchIndexVerified(indexPath, key))
        state = PstSearchIndexState::Damaged;
    if (state == PstSearchIndexState::Damaged)
        deleteDamagedSearchIndex(indexPath, QStringLiteral("it does not check out"));
    result.indexUsable = state == PstSearchIndexState::Usable;
    const qint64 checkMs = timer.elapsed();
    if (result.indexUsable)
        mw::logInfo(QStringLiteral("[profile] 搜索索引：磁盘上那份可用，开始收森林 %1").arg(document.path));
    else
        mw::logInfo(QStringLiteral("[profile] 搜索索引：需要重建，开始读 %1").arg(document.path));
    if (load.announce)
        load.announce(result.indexUsable);

    const bool rebuild = !result.indexUsable;
    PstSearchIndexWriter writer(indexPath, key);
    std::unique_ptr<IndexPipeline> pipeline;
    if (rebuild && writer.open())
        pipeline = std::make_unique<IndexPipeline>(writer);

    timer.restart();
    int total = 0;
    int done = 0;
    int items = 0;
    const PstFolderItem* pathOf = nullptr;
    QList<qint64> folderPath;
    PstForestWalk walk;
    walk.cancel = load.cancel;
    walk.keepItems = load.keepItems;
    walk.foldersOnly = !load.keepItems && !rebuild;
    walk.readBodies = pipeline != nullptr;
    walk.onItem = [&](const std::shared_ptr<PstItem>& item, PstFolderItem& folder, int row, PstItemBody&& body) {
        ++items;
        if (!pipeline)
            return;
        if (pathOf != &folder) {
            folderPath.clear();
            for (uint64_t id : folder.idPath())
                folderPath.append(qint64(id));
            pathOf = &folder;
        }
        pipeline->push(item, folderPath, row, std::move(body));
    };
    if (rebuild && load.progress) {
        walk.onStart = [&](int folders) { total = folders; };
        walk.onFolderDone = [&] { load.progress(qMin(++done, total), total); };
    }
    result.forest = pstBuildForest(document.path, document.handle, walk);

    if (load.cancel.isCancelled()) {
        if (pipeline)
            pipeline->cancel();
        if (rebuild)
            mw::logInfo(QStringLiteral("[profile] 搜索索引：本次被取消，不落盘（%1 条，未完成）").arg(items));
        result.forest = {};
        result.indexUsable = false;
        return result;
    }
    if (!rebuild) {
        mw::logInfo(QStringLiteral("[profile] 搜索索引：磁盘上那份可用，验头部 %1 ms（未读内容）").arg(checkMs));
        return result;
    }
    const bool written = pipeline && pipeline->finish();
    if (key.isKnown() && !written)
        mw::logWarning(QStringLiteral("保存搜索索引失败：%1").arg(indexPath));
    if (load.progress && total > 0)
        load.progress(total, total);
    mw::logInfo(QStringLiteral("[profile] 搜索索引：重建 %1 ms，%2 条，%3")
                    .arg(timer.elapsed())
                    .arg(items)
                    .arg(written ? QStringLiteral("已落盘") : QStringLiteral("未落盘")));
    result.indexUsable = written;
    return result;
}
