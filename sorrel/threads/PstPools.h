#pragma once
// Every thread pool of the module, and what runs on it. Background work
// takes its pool from here; nothing else starts threads of its own.
//
//   application()           process-wide (Qt's global pool): the search task
//                           (one at a time), with the second half of a large
//                           file's matching.
//   openWorker()            process-wide, never waited for: the open worker
//                           (one file at a time). A path that blocks (a FIFO,
//                           a hung network mount) may hold a thread for good;
//                           the open queue gives up on it, and neither a
//                           later open nor the quit path waits for it.
//   makeBackgroundLoader()  one per tree controller: one thread, idle expiry
//                           60,000 ms; runs the background loader (every open
//                           file into the prebuilt forest, search indexes on
//                           the way) at the lowest priority: start its work
//                           with runAtLowestPriority.
//   makeExport()            one per export: two threads, idle expiry
//                           60,000 ms; first the pre-scan (the items counted,
//                           the run planned), then one runs the folder walk
//                           (each item parsed and made under the library
//                           lock), the other the export's file writer
//                           (ExportWriteQueue: the files written in walk
//                           order, outside the lock).
//   makeFolderItems()       one per items loader (the item list's): one
//                           thread, idle expiry 60,000 ms; reads the items
//                           of the folder the user chose.
//   fieldTexts()            process-wide, the machine's ideal thread count:
//                           computes the search field texts of the index
//                           build.
//   indexWriters()          process-wide, up to four threads: each index
//                           build under way has one for its life, writing
//                           its entries to the index file in walk order
//                           (a fifth build's writer waits for a thread).
//   mailBodies()            process-wide, one thread, never waited for:
//                           reads and prepares the body the mail view is to
//                           show (a request overtaken by a newer one is
//                           skipped).
//
// The private pools are children of their owner, which waits for them
// (QThreadPool::waitForDone) before it lets go of what their work uses.

#include "sorrel/threads/PstThreadPriority.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

class QObject;

namespace PstPools {

constexpr int kPrivatePoolExpiryMs = 60000;

QThreadPool* application();
QThreadPool* fieldTexts();
QThreadPool* indexWriters();
QThreadPool* openWorker();
QThreadPool* mailBodies();
QThreadPool* makeBackgroundLoader(QObject* owner);
QThreadPool* makeExport(QObject* owner);
QThreadPool* makeFolderItems(QObject* owner);

// QtConcurrent::run of fn(args...) on pool, the thread at the lowest
// priority for the run (restored after it, as far as the platform lets).
template <typename Fn, typename... Args>
auto runAtLowestPriority(QThreadPool* pool, Fn fn, Args... args)
{
    return QtConcurrent::run(pool, [fn = std::move(fn)](Args... a) {
        const PstLowestThreadPriority lowest;
        return fn(std::move(a)...);
    }, std::move(args)...);
}

} // namespace PstPools
