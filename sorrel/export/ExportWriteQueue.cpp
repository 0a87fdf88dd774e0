#include "sorrel/export/ExportWriteQueue.h"

#include <chrono>

void ExportWriteQueue::post(qint64 bytes, Step step)
{
    std::unique_lock lock(m_mutex);
    const auto room = [&] {
        // m_bytes counts the steps the writer holds too: a large step waits
        // until nothing else is in memory.
        return m_ended || (int(m_steps.size()) < kMaxSteps && (m_bytes == 0 || m_bytes + bytes <= kMaxBytes));
    };
    if (!room()) {
        m_walkWaits = true;
        m_toWriter.notify_one();
        m_toWalk.wait(lock, room);
        m_walkWaits = false;
    }
    if (m_ended)
        return;  // cannot happen before close(); nothing would run it
    m_bytes += bytes;
    m_steps.push_back({bytes, std::move(step)});
    if (m_writerWaits && int(m_steps.size()) >= kWakeSteps)
        m_toWriter.notify_one();
}

void ExportWriteQueue::drain()
{
    std::unique_lock lock(m_mutex);
    m_walkWaits = true;
    m_toWriter.notify_one();
    m_toWalk.wait(lock, [&] { return m_ended || (m_steps.empty() && !m_busy); });
    m_walkWaits = false;
}

void ExportWriteQueue::close()
{
    std::unique_lock lock(m_mutex);
    m_closed = true;
    m_walkWaits = true;
    m_toWriter.notify_one();
    m_toWalk.wait(lock, [&] { return m_ended; });
}

void ExportWriteQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A few steps at once, unless the walk waits for the writer.
        m_writerWaits = true;
        const bool woken = m_toWriter.wait_for(lock, std::chrono::milliseconds(kWakeMs), [&] {
            return m_closed || (!m_steps.empty() && (m_walkWaits || int(m_steps.size()) >= kWakeSteps));
        });
        m_writerWaits = false;
        if (m_steps.empty()) {
            if (woken)
                break;  // closed, and everything has run
            continue;
        }
        // The whole batch out of the queue: the walk goes on posting
        // without meeting the writer at every step.
        std::deque<Queued> batch;
        batch.swap(m_steps);
        m_busy = true;
        lock.unlock();
        qint64 done = 0;
        for (Queued& next : batch) {
            next.step();
            next.step = nullptr;  // the item's bytes go at once
            done += next.bytes;
        }
        batch.clear();
        lock.lock();
        m_busy = false;
        m_bytes -= done;
        if (m_walkWaits)
            m_toWalk.notify_one();
    }
    m_ended = true;
    m_toWalk.notify_all();
}
