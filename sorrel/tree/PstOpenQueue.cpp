/*
 * Turns queued paths into opened file nodes, one file at a time. enqueue normalises each path and
 * drops duplicates; startNext hands the path to openAndParse on the open worker's pool, with a
 * fresh watcher and reached flag, and arms a single-shot timer. Whichever comes first settles the
 * file: onFinished reports opened or failed, while onReachTimeout reports "does not respond" and
 * abandons the worker. Both end in finishCurrent, which starts the next path or clears busy.
 * m_watcher is the live worker's watcher or null.
 */
#include "sorrel/tree/PstOpenQueue.h"

#include "common/Log.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/threads/PstPools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>

namespace {
// Marked for translation only; it is translated where it is used, under the same PstDocument
// context.
const char* const kNotResponding = QT_TRANSLATE_NOOP("PstDocument", "does not respond");
} // namespace

PstOpenQueue::PstOpenQueue(IsOpen isOpen, QObject* parent) : QObject(parent), m_isOpen(std::move(isOpen))
{
    // One timer serves every file: startNext restarts it and onFinished stops it.
    m_reachTimer = new QTimer(this);
    m_reachTimer->setSingleShot(true);
    connect(m_reachTimer, &QTimer::timeout, this, &PstOpenQueue::onReachTimeout);
}

void PstOpenQueue::enqueue(const QString& path)
{
    const QFileInfo info(path);
    // The canonical path is empty for a missing file; the absolute path is used then, so that file
    // still fails under a full path.
    QString key = info.canonicalFilePath();
    if (key.isEmpty())
        key = path.isEmpty() ? QString() : info.absoluteFilePath();
    if (key.isEmpty())
        return;
    // A duplicate of an open, current or queued file is dropped without any signal.
    if ((m_isOpen && m_isOpen(key)) || key == m_currentPath || m_pendingPaths.contains(key))
        return;

    m_pendingPaths.append(key);
    // Only the first request to an idle queue emits started and starts work; later requests wait
    // in the list.
    if (!m_busy) {
        m_busy = true;
        emit started();
        startNext();
    }
}

PstOpenQueue::OpenResult PstOpenQueue::openAndParse(const QString& path, std::shared_ptr<std::atomic_bool> reached)
{
    QElapsedTimer timer;
    timer.start();
    OpenResult result;
    PstDocument document;
    // The flag is stored from the worker thread; the shared pointer keeps it alive even after the
    // queue has abandoned this worker.
    if (document.open(path, [&reached] { reached->store(true); })) {
        result.fileNode = document.parse(path);
        mw::logInfo(QStringLiteral("[profile] worker total for %1: %2 ms").arg(path).arg(timer.elapsed()));
    }
    // A parse that yields no node is reported with the document's reason, just like a failed open.
    if (!result.fileNode)
        result.failureReason = document.failureReason();
    return result;
}

void PstOpenQueue::startNext()
{
    if (m_pendingPaths.isEmpty())
        return;
    m_currentPath = m_pendingPaths.takeFirst();
    emit opening(m_currentPath);
    // A watcher per file: an abandoned worker's watcher goes with it.
    m_watcher = new QFutureWatcher<OpenResult>(this);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &PstOpenQueue::onFinished);
    // A new flag for each file, so a late store from an abandoned worker cannot mark the next file
    // as reached.
    m_reached = std::make_shared<std::atomic_bool>(false);
    m_watcher->setFuture(QtConcurrent::run(PstPools::openWorker(), openAndParse, m_currentPath, m_reached));
    m_reachTimer->start(m_reachTimeoutMs);
}

void PstOpenQueue::onFinished()
{
    auto* watcher = static_cast<QFutureWatcher<OpenResult>*>(sender());
    watcher->deleteLater();
    if (watcher != m_watcher)
        return;  // abandoned: its path has already failed
    m_watcher = nullptr;
    m_reachTimer->stop();
    const QFuture<OpenResult> future = watcher->future();
    // An empty future gives a default result with no node, which is reported as failed with an
    // empty reason.
    const OpenResult result = future.resultCount() > 0 ? future.result() : OpenResult();
    const QString path = m_currentPath;

    if (result.fileNode)
        emit opened(path, result.fileNode);
    else
        emit failed(path, result.failureReason);
    finishCurrent();
}

void PstOpenQueue::onReachTimeout()
{
    // The timer may fire after the worker finished or after the file was reached; a slow parse of
    // a reached file then runs on.
    if (!m_watcher || m_reached->load())
        return;
    mw::logWarning(QStringLiteral("Failed to open %1: no answer within %2 ms; giving up on it.")
                       .arg(m_currentPath)
                       .arg(m_reachTimeoutMs));
    // The worker may stay blocked for good: nothing waits for it, and what
    // it returns is dropped (onFinished sees a watcher that is not current).
    m_watcher = nullptr;
    const QString path = m_currentPath;
    emit failed(path, QCoreApplication::translate("PstDocument", kNotResponding));
    finishCurrent();
}

void PstOpenQueue::finishCurrent()
{
    // Cleared before the next file starts, so currentPath is empty once the queue drains.
    m_currentPath.clear();
    if (!m_pendingPaths.isEmpty()) {
        startNext();
    } else {
        m_busy = false;
        emit drained();
    }
}
