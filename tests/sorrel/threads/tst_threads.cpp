// The background-work vocabulary: a cancel token reaches work running on
// another thread through every copy, and the background loader's pool runs
// its work at the lowest priority without changing the result.

#include "sorrel/threads/CancelToken.h"
#include "sorrel/threads/PstPools.h"

#include <QObject>
#include <QSemaphore>
#include <QTest>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

class TestThreads : public QObject {
    Q_OBJECT
private slots:
    void cancelReachesWorkThroughCopies()
    {
        QObject owner;
        QThreadPool* pool = PstPools::makeExport(&owner);
        const CancelToken token;
        QSemaphore started;
        // The work polls its own copy; the original is cancelled here.
        QFuture<int> polls = QtConcurrent::run(pool, [copy = token, &started] {
            started.release();
            int n = 0;
            while (!copy.isCancelled())
                ++n;
            return n;
        });
        started.acquire();
        QVERIFY(!token.isCancelled());
        token.cancel();
        polls.waitForFinished();
        QVERIFY(token.isCancelled());
        QVERIFY(!CancelToken().isCancelled());  // a new token is a flag of its own
    }

    void backgroundLoaderRunsAtLowestPriority()
    {
        QObject owner;
        QThreadPool* pool = PstPools::makeBackgroundLoader(&owner);
        QCOMPARE(pool->maxThreadCount(), 1);
        const auto work = [](int value) {
#if defined(Q_OS_LINUX)
            return std::make_pair(value * 2, getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))));
#else
            return std::make_pair(value * 2, 19);
#endif
        };
        const auto [result, nice] = PstPools::runAtLowestPriority(pool, work, 21).result();
        QCOMPARE(result, 42);
        QCOMPARE(nice, 19);
    }
};

QTEST_GUILESS_MAIN(TestThreads)
#include "tst_threads.moc"
