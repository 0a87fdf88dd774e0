#pragma once
// The GUI thread's longest stall: a timer ticking every 10 ms records the
// largest gap between two ticks, and the most CPU time the thread spent
// between two ticks. On a loaded machine the gap also counts the time the
// thread waited for a core, the CPU time only the work.

#include "bench/ProcessStats.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace bench {

class StallMeter : public QObject {
public:
    StallMeter()
    {
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, m_clock.nsecsElapsed() / 1e6);
            m_clock.restart();
            const double cpu = threadCpuMs();
            m_longestCpu = std::max(m_longestCpu, cpu - m_cpu);
            m_cpu = cpu;
        });
    }
    void start()
    {
        m_longest = 0;
        m_longestCpu = 0;
        m_cpu = threadCpuMs();
        m_clock.start();
        m_timer.start();
    }
    // Stopping counts the time since the last tick too.
    double stop()
    {
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() / 1e6);
        m_longestCpu = std::max(m_longestCpu, threadCpuMs() - m_cpu);
        m_timer.stop();
        return m_longest;
    }
    double longestCpu() const { return m_longestCpu; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_longest = 0;
    double m_longestCpu = 0;
    double m_cpu = 0;
};

} // namespace bench
