#pragma once
// The queue of files to open. Paths join it under their canonical (or, for
// a missing file, absolute) path; a path already open, being opened or
// queued is dropped. One file at a time opens and parses into its file node
// on the open worker's pool (PstPools::openWorker); the result arrives on
// the GUI thread as opened() or failed() (with the reason, for the user),
// and the next file starts. busy is true from the first request until the
// queue has drained.
//
// A path that does not answer (a hung network mount) blocks its worker, not
// the queue: when the worker has not reached the file (checked it is a
// readable regular file) within reachTimeoutMs, the path fails as "does not
// respond", its worker is abandoned (whatever it returns later is dropped)
// and the next file starts. Reading a file once reached has no time limit.
//
// Lives on the GUI thread. The worker shares nothing with it but the path it
// was given and its own reached flag; the file node it returns is new and
// is handed over whole.

#include "sorrel/folders/PstFolderItem.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QTimer;
template <typename T> class QFutureWatcher;

class PstOpenQueue : public QObject {
    Q_OBJECT
public:
    // isOpen answers whether a file of that absolute path is in the tree.
    using IsOpen = std::function<bool(const QString& absolutePath)>;
    explicit PstOpenQueue(IsOpen isOpen, QObject* parent = nullptr);

    void enqueue(const QString& path);
    bool isBusy() const { return m_busy; }
    // The file being opened now; empty between files.
    QString currentPath() const { return m_currentPath; }
    QStringList pendingPaths() const { return m_pendingPaths; }
    static constexpr int kReachTimeoutMs = 10000;
    void setReachTimeoutMs(int ms) { m_reachTimeoutMs = ms; }

signals:
    // The queue became busy.
    void started();
    void opening(const QString& path);
    void opened(const QString& path, const PstFolderItemPtr& fileNode);
    // reason: why, for the user ("not an Outlook data file", ...).
    void failed(const QString& path, const QString& reason);
    // The last file was handled; busy is false again.
    void drained();

private:
    struct OpenResult {
        PstFolderItemPtr fileNode;
        QString failureReason;
    };
    // Runs on a pool thread: opens and parses one file; without a file node
    // when either fails, with the reason why. Sets reached once the file
    // proved a readable regular file.
    static OpenResult openAndParse(const QString& path, std::shared_ptr<std::atomic_bool> reached);
    void startNext();
    void onFinished();
    void onReachTimeout();
    // The current file is done: the next one starts, or the queue drains.
    void finishCurrent();

    IsOpen m_isOpen;
    QStringList m_pendingPaths;
    QString m_currentPath;
    bool m_busy = false;
    QFutureWatcher<OpenResult>* m_watcher = nullptr;
    std::shared_ptr<std::atomic_bool> m_reached;
    QTimer* m_reachTimer = nullptr;
    int m_reachTimeoutMs = kReachTimeoutMs;
};
