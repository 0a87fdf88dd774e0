#include "sorrel/tree/PstOpenQueue.h"

#include "common/Log.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/threads/PstPools.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>

PstOpenQueue::PstOpenQueue(IsOpen isOpen, QObject* parent) : QObject(parent), m_isOpen(std::move(isOpen)) {}

void PstOpenQueue::enqueue(const QString& path)
{
    const QFileInfo info(path);
    QString key = info.canonicalFilePath();
    if (key.isEmpty())
        key = path.isEmpty() ? QString() : info.absoluteFilePath();
    if (key.isEmpty())
        return;
    if ((m_isOpen && m_isOpen(key)) || key == m_currentPath || m_pendingPaths.contains(key))
        return;

    m_pendingPaths.append(key);
    if (!m_busy) {
        m_busy = true;
        emit started();
        startNext();
    }
}

PstOpenQueue::OpenResult PstOpenQueue::openAndParse(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    OpenResult result;
    PstDocument document;
    if (document.open(path)) {
        result.fileNode = document.parse(path);
        mw::logInfo(QStringLiteral("[profile] worker total for %1: %2 ms").arg(path).arg(timer.elapsed()));
    }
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
    if (!m_watcher) {
        m_watcher = new QFutureWatcher<OpenResult>(this);
        connect(m_watcher, &QFutureWatcherBase::finished, this, &PstOpenQueue::onFinished);
    }
    m_watcher->setFuture(QtConcurrent::run(PstPools::application(), openAndParse, m_currentPath));
}

void PstOpenQueue::onFinished()
{
    const QFuture<OpenResult> future = m_watcher->future();
    const OpenResult result = future.resultCount() > 0 ? future.result() : OpenResult();
    const QString path = m_currentPath;

    if (result.fileNode)
        emit opened(path, result.fileNode);
    else
        emit failed(path, result.failureReason);

    m_currentPath.clear();
    if (!m_pendingPaths.isEmpty()) {
        startNext();
    } else {
        m_busy = false;
        emit drained();
    }
}
