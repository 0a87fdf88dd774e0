#pragma once
// The background run over all open files. After every change of the open
// files (filesChanged) a run walks each file of the tree model, in tree
// order, into a prebuilt forest and writes its search index on the way.
// When a run's result still matches the open files, the loader adopts it:
// the forest's file nodes replace the model's lazily loaded ones (folders
// then open without parsing), each file node gets its folder statistics,
// and the forest's items become allItemsNow().
//
// Its state, explicit: pending (isPending) from a change of the open files
// until a result for them is applied, or until the last file closed; a run
// in progress; a rerun requested while one runs. Requests during a run
// collapse into one rerun; a result started before the last change is
// dropped. Nothing here ever walks a whole file on the GUI thread: while
// pending, prebuiltTreeFor and allItemsNow answer nothing.
//
// Lives on the GUI thread. The run goes on the loader's pool (PstPools: one
// thread, lowest priority); it builds new records only (the model's
// nodes are never touched there), shares the files' handles (every libpst
// call in it holds the library lock, per descriptor) and reads the cancel
// flag between descriptors. The flag is set only when the loader is
// destroyed, which waits for the run to end.

#include "sorrel/folders/PstFolderItem.h"
#include "sorrel/folders/PstForest.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/threads/CancelToken.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class PstSearchIndexProgress;
class PstTreeModel;
class QThreadPool;
template <typename T> class QFutureWatcher;

class PstBackgroundLoader : public QObject {
    Q_OBJECT
public:
    explicit PstBackgroundLoader(PstTreeModel* model, QObject* parent = nullptr);
    ~PstBackgroundLoader() override;

    // Adopting a forest resets the model; the keeper runs the reset so that
    // the view keeps its expanded and current folders. Without one the reset
    // just runs.
    using ViewKeeper = std::function<void(const std::function<void()>& reset)>;
    void setViewKeeper(ViewKeeper keeper) { m_keepView = std::move(keeper); }

    // The model's files changed: pending, and a run starts when enabled.
    void filesChanged();
    // Starts a run over the model's files now (or a rerun after the one in progress).
    void loadAllItemsCacheAsync();
    // Off (the export dialog's own tree): no run ever starts.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // No applied result matches the open files.
    bool isDirty() const { return m_dirty; }
    // A run for the current files is still to come.
    bool isPending() const { return m_enabled && m_dirty; }

    // The forest root of the file at path; null while pending.
    PstFolderItemPtr prebuiltTreeFor(const QString& path) const;
    // Every item of every open file from the last applied run (listed from
    // the forests' folders); empty while pending.
    QList<std::shared_ptr<PstItem>> allItemsNow() const;
    // The forest's node of a folder (of the file for an empty idPath).
    PstFolderItemPtr forestNodeFor(const QString& filePath, const QList<uint64_t>& idPath) const;

signals:
    // An index is rebuilt; the indexes on disk are usable and only the
    // forest loads; index build progress; the run ended.
    void searchIndexPreparing();
    void allItemsLoadingStarted();
    void searchIndexProgressChanged(int done, int total);
    void searchIndexBuildFinished();
    // The forest replaced the model's file nodes.
    void forestAdopted();
    // A result for the current files was applied (or no file is open any
    // more): allItemsNow is current.
    void allItemsReady();

private:
    void onRunFinished();
    bool adoptForest();

    PstTreeModel* m_model = nullptr;
    ViewKeeper m_keepView;
    bool m_enabled = true;
    bool m_dirty = true;
    QList<PstFolderItemPtr> m_forestRoots;
    int m_generation = 0;     // moved on by every start request
    int m_runGeneration = 0;  // the generation the running job started at
    bool m_rerunRequested = false;
    bool m_running = false;
    CancelToken m_cancel;  // cancelled only by the destructor
    QThreadPool* m_pool = nullptr;
    QFutureWatcher<PstAllItemsResult>* m_watcher = nullptr;
    std::shared_ptr<PstSearchIndexProgress> m_progress;
};
