#pragma once
// What the benchmarks read about their own process: CPU time and the
// figures of /proc/self/status; the memory of the process with its child
// processes (a web engine's helpers); and the median of repeated timings.

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QString>

#include <algorithm>
#include <ctime>
#include <vector>

namespace bench {

inline double clockMs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// CPU time of the whole process in milliseconds.
inline double cpuMs() { return clockMs(CLOCK_PROCESS_CPUTIME_ID); }

// CPU time of the calling thread in milliseconds, and in microseconds.
inline double threadCpuMs() { return clockMs(CLOCK_THREAD_CPUTIME_ID); }
inline double threadCpuUs() { return threadCpuMs() * 1e3; }

// A kB figure of /proc/self/status ("VmRSS:", "VmHWM:"), -1 when missing.
inline long statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// RSS and PSS in kB of a process and all its descendants, from each one's
// /proc/<pid>/smaps_rollup. PSS shares the pages the processes have in
// common among them, so its sum is the tree's real share of memory.
struct TreeMemory {
    long rssKb = 0;
    long pssKb = 0;
    int processes = 0;
};

inline TreeMemory processTreeMemory(qint64 pid)
{
    QHash<qint64, QList<qint64>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 child = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks, the last ')' ends it.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            children[rest[1].toLongLong()].append(child);
    }
    TreeMemory total;
    QList<qint64> pending{pid};
    while (!pending.isEmpty()) {
        const qint64 at = pending.takeLast();
        pending.append(children.value(at));
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(at));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        ++total.processes;
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "Rss:")
                total.rssKb += parts[1].toLong();
            else if (parts.size() >= 2 && parts[0] == "Pss:")
                total.pssKb += parts[1].toLong();
        }
    }
    return total;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace bench
