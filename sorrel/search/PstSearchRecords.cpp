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

// The index build's texts, made on the field-texts pool and written in
// walk order: the walking thread parses (under the library lock) and writes
// what is ready between items, the workers convert and compress. At most
// kMaxJobs items or kMaxBytes of bodies are under way, so memory stays flat
// whatever the file's size.
class IndexPipeline {
public:
    explicit IndexPipeline(PstSearchIndexWriter& writer) : m_writer(writer) {}
    ~IndexPipeline() { cancel(); }

    void push(std::shared_ptr<PstItem> item, const QList<qint64>& folderPath, int row, PstItemBody&& body)
    {
        const qint64 bytes = (body.plain.size() + body.html.size()) * 2 + 1024;
        for (;;) {
            writeReady();
            std::unique_lock lock(m_mutex);
            if (m_queued < kMaxJobs && m_queuedBytes < kMaxBytes)
                break;
            if (!m_ready.contains(m_written))
                m_changed.wait(lock, [&] { return m_ready.contains(m_written); });
        }
        const qint64 sequence = m_pushed++;
        {
            std::lock_guard lock(m_mutex);
            ++m_queued;
            m_queuedBytes += bytes;
        }
        m_pending.fetch_add(1);
        PstPools::fieldTexts()->start([this, sequence, bytes, item = std::move(item), folderPath, row, body = std::move(body)] {
            PstSearchEntry entry;
            if (!m_abandon.load())
                entry = pstSearchEntryFor(pstSearchRecordFor(*item, folderPath, row, body));
            std::lock_guard lock(m_mutex);
            m_ready.insert(sequence, {std::move(entry), bytes});
            m_pending.fetch_sub(1);
            m_changed.notify_all();
        });
    }
    qint64 pushed() const { return m_pushed; }

    // Writes what is under way and completes the file; false when anything failed.
    bool finish()
    {
        while (m_written < m_pushed) {
            writeReady();
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_written >= m_pushed || m_ready.contains(m_written); });
        }
        return m_ok && m_writer.commit();
    }
    // Lets go of what is under way (the shared pool's jobs of this build
    // end first) and drops the file.
    void cancel()
    {
        m_abandon.store(true);
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_pending.load() == 0; });
        lock.unlock();
        m_writer.discard();
    }

private:
    struct Ready {
        PstSearchEntry entry;
        qint64 bytes = 0;
    };
    static constexpr int kMaxJobs = 512;
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;

    // Writes the entries that are ready, in order (the walking thread's).
    void writeReady()
    {
        for (;;) {
            Ready ready;
            {
                std::lock_guard lock(m_mutex);
                auto it = m_ready.find(m_written);
                if (it == m_ready.end())
                    return;
                ready = std::move(it.value());
                m_ready.erase(it);
                --m_queued;
                m_queuedBytes -= ready.bytes;
            }
            // After a failure the rest is only drained.
            if (m_ok)
                m_ok = m_writer.add(ready.entry);
            ++m_written;
        }
    }

    PstSearchIndexWriter& m_writer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QHash<qint64, Ready> m_ready;  // made, not yet written, by sequence
    int m_queued = 0;              // pushed, not yet written
    qint64 m_queuedBytes = 0;
    qint64 m_pushed = 0;           // the walking thread's
    qint64 m_written = 0;          // the walking thread's
    bool m_ok = true;              // the walking thread's
    std::atomic_bool m_abandon{false};
    std::atomic_int m_pending{0};  // jobs started on the pool, not yet done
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
