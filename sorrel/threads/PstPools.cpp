#include "sorrel/threads/PstPools.h"

#include <QObject>
#include <QThread>

namespace PstPools {

namespace {

QThreadPool* makeSingleThread(QObject* owner)
{
    auto* pool = new QThreadPool(owner);
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(kPrivatePoolExpiryMs);
    return pool;
}

} // namespace

QThreadPool* application()
{
    return QThreadPool::globalInstance();
}

QThreadPool* fieldTexts()
{
    // Never destroyed: tasks may still be queued at exit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(QThread::idealThreadCount());
        return p;
    }();
    return pool;
}

QThreadPool* indexWriters()
{
    // Never destroyed, as fieldTexts(); every build waits for its writer
    // before it returns.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return pool;
}

QThreadPool* openWorker()
{
    // Never destroyed, so nothing waits for its threads at exit; room for a
    // few abandoned workers beside the one that runs.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(8);
        return p;
    }();
    return pool;
}

QThreadPool* mailBodies()
{
    // Never destroyed: a body being read at exit is not waited for.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

QThreadPool* makeBackgroundLoader(QObject* owner)
{
    return makeSingleThread(owner);
}

QThreadPool* makeExport(QObject* owner)
{
    QThreadPool* pool = makeSingleThread(owner);
    pool->setMaxThreadCount(2);  // the walk and its file writer
    return pool;
}

QThreadPool* makeFolderItems(QObject* owner)
{
    return makeSingleThread(owner);
}

} // namespace PstPools
