#pragma once
// The file writer of one export. The walk parses and formats each item under
// the library lock and hands this queue, in walk order, the steps that touch
// the output: an item's file made, written and named (or appended to its
// mailbox), a directory's ledger finished, an empty directory removed. One
// thread of the export's pool (PstPools::makeExport) runs them one after
// another, outside the lock, while the walk goes on with the next items.
//
// Bounded by steps and by bytes: post() waits while kMaxSteps steps wait or
// kMaxBytes of item output are queued or being written. A step larger than
// kMaxBytes waits until no other output is, so at most one such is held.
//
// The writer is woken once kWakeSteps steps wait (or the walk waits for
// room, drains or closes), not for every step: a wake-up per item costs
// more than a small item's write. Steps never wait longer than kWakeMs, so
// a slow walk's files (and progress) still come along.
//
// post(), drain() and close() are the walk's; run() is the writer thread's.

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class ExportWriteQueue {
public:
    using Step = std::function<void()>;
    static constexpr int kMaxSteps = 256;
    static constexpr qint64 kMaxBytes = 32 * 1024 * 1024;
    static constexpr int kWakeSteps = 32;
    static constexpr int kWakeMs = 50;

    // Waits for room, then queues step, which holds bytes of item output.
    void post(qint64 bytes, Step step);
    // Waits until every step posted so far has run (before the walk looks at
    // what the writer may still change in the output).
    void drain();
    // No more steps: waits until run() has run the queued ones and returned.
    void close();
    // The writer thread: runs the steps in order until closed and empty.
    void run();

private:
    struct Queued {
        qint64 bytes;
        Step step;
    };
    std::mutex m_mutex;
    std::condition_variable m_toWalk;    // room, drained, or the writer ended
    std::condition_variable m_toWriter;  // a step, or closed
    // All below under m_mutex.
    std::deque<Queued> m_steps;
    qint64 m_bytes = 0;   // of the steps queued and the batch being run
    bool m_busy = false;  // the writer runs a batch of steps
    bool m_writerWaits = false;
    bool m_walkWaits = false;
    bool m_closed = false;
    bool m_ended = false;
};
