#pragma once
// Reads the items of one folder in the background, for the item list: the
// GUI thread never parses a folder's items. The items come in batches, in
// descriptor order; the first batch is small so that the first cards show
// at once, the later ones come at least every 100 ms while the read goes
// on. finished() follows the last batch. A folder read in part before
// (PstFolderItem::adoptItems with complete false) is read on from where it
// stopped. A new load, cancel() or the destructor drops the read in
// progress: none of its batches arrive after that.
//
// Lives on the GUI thread. The read runs on the loader's own pool
// (PstPools::makeFolderItems: one thread), reads nothing of the folder but
// its descriptor id, depth and file handle (held while it runs), takes the
// library lock per descriptor (pstVisitFolderChildren) and stops at the next
// descriptor once its CancelToken is cancelled. The records it makes are new,
// not linked to the folder, and handed over whole. The destructor cancels
// and waits for the read to end.

#include "sorrel/folders/PstFolderItem.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/threads/CancelToken.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>

#include <memory>

class QThreadPool;
template <typename T> class QFutureWatcher;

class PstFolderItemsLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstBatch = 200;    // items in the first batch
    static constexpr int kLaterBatch = 5000;   // at most, in each later one
    static constexpr int kBatchIntervalMs = 100;

    explicit PstFolderItemsLoader(QObject* parent = nullptr);
    ~PstFolderItemsLoader() override;

    // Starts reading the items of folder (a folder of an open file whose
    // subfolders are loaded), after the ones it holds when it was read in
    // part; drops any read in progress.
    void load(const PstFolderItemPtr& folder);
    // Drops the read in progress, if any.
    void cancel();
    bool isLoading() const { return m_watcher != nullptr; }
    // Milliseconds from load() to the first batch, and to finished(); -1
    // until then.
    qint64 firstBatchMs() const { return m_firstBatchMs; }
    qint64 totalMs() const { return m_totalMs; }

    struct Batch {
        QList<std::shared_ptr<PstItem>> items;
        // Damaged children met before the batch's last item (counting those
        // of an earlier, partial read); in the last batch: all of them.
        int damaged = 0;
        bool last = false;
    };

signals:
    // damagedBefore: Batch::damaged.
    void batchReady(const QList<std::shared_ptr<PstItem>>& items, int damagedBefore);
    // Every item was read; damaged children were left out and counted.
    void finished(int damaged);

private:
    void onResults(int begin, int end);
    void dropWatcher();

    QThreadPool* m_pool = nullptr;
    QFutureWatcher<Batch>* m_watcher = nullptr;
    CancelToken m_cancel;
    int m_generation = 0;  // every load and cancel: a batch's slots may start another
    QElapsedTimer m_clock;
    qint64 m_firstBatchMs = -1;
    qint64 m_totalMs = -1;
};
