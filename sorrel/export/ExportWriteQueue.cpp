#include "sorrel/export/ExportWriteQueue.h"

void ExportWriteQueue::post(qint64 bytes, Step step)
{
    std::unique_lock lock(m_mutex);
    m_toWalk.wait(lock, [&] {
        if (m_ended)
            return true;
        if (m_steps.empty())
            return true;
        return int(m_steps.size()) < kMaxSteps && m_bytes + bytes <= kMaxBytes;
    });
    if (m_ended)
        return;  // cannot happen before close(); nothing would run it
    m_bytes += bytes;
    m_steps.push_back({bytes, std::move(step)});
    m_toWriter.notify_one();
}

void ExportWriteQueue::drain()
{
    std::unique_lock lock(m_mutex);
    m_toWalk.wait(lock, [&] { return m_ended || (m_steps.empty() && !m_busy); });
}

void ExportWriteQueue::close()
{
    std::unique_lock lock(m_mutex);
    m_closed = true;
    m_toWriter.notify_one();
    m_toWalk.wait(lock, [&] { return m_ended; });
}

void ExportWriteQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_toWriter.wait(lock, [&] { return m_closed || !m_steps.empty(); });
        if (m_steps.empty())
            break;  // closed, and everything has run
        Queued next = std::move(m_steps.front());
        m_steps.pop_front();
        m_busy = true;
        lock.unlock();
        next.step();
        next.step = nullptr;  // the item's bytes go before the lock is taken again
        lock.lock();
        m_busy = false;
        m_bytes -= next.bytes;
        m_toWalk.notify_one();
    }
    m_ended = true;
    m_toWalk.notify_all();
}
