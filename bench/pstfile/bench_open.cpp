// The open of large files: the index read from the file's b-trees (and the
// cache written), the index from the cache (checked whole, then mapped), and
// libpst's own pst_load_index for comparison, in the same run, on the same
// files.
//   build/bench/bench_open [--rounds N] [--with-libpst] FILE.pst...
//   build/bench/bench_open.sh [MAILS...]   (generates the files first)
// Per file and way: the wall and CPU time of pst_open plus the index (median
// of N rounds; libpst's once), the memory the index holds afterwards
// (resident growth with it alive) and the peak during the load; the cache's
// size and the cost of its checksum and entry checks alone. Each
// measurement runs in a fresh process of its own, so heaps do not mix. The
// file stays in the page cache between rounds: this measures the work, not
// the disk. Set HOME to a scratch directory: the cache goes below it.

#include "bench/ProcessStats.h"
#include "sorrel/pstfile/PstBTreeLoader.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstIndexCache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <libpst/libpst.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Run {
    double wallMs = 0, cpuMs = 0;
    long heldKb = 0, peakKb = 0;
    bool ok = false;
};

// One open with the index loaded one way; the file is closed after the
// figures are taken.
Run measure(const QString& path, const std::function<bool(pst_file*)>& load)
{
    Run run;
    const long before = bench::statusKb("VmRSS:");
    QElapsedTimer timer;
    const double cpu0 = bench::cpuMs();
    timer.start();
    pst_file pf{};
    const bool opened = pst_open(&pf, QFile::encodeName(path).constData(), nullptr) == 0;
    run.ok = opened && load(&pf);
    run.wallMs = double(timer.nsecsElapsed()) / 1e6;
    run.cpuMs = bench::cpuMs() - cpu0;
    run.heldKb = bench::statusKb("VmRSS:") - before;
    run.peakKb = bench::statusKb("VmHWM:") - before;
    const PstLock lock;
    pstForgetFileIndex(lock, &pf);
    if (opened)
        pst_close(&pf);
    return run;
}

// One measurement in this process: prints a result line
// "ok wall cpu held peak blocks nodes note".
int child(const QString& way, const QString& path)
{
    const QString cache = PstIndexCache::cachePathFor(path);
    uint64_t blocks = 0, nodes = 0;
    QString note = QStringLiteral("-");
    if (way == QLatin1String("uncached"))
        QFile::remove(cache);
    if (way == QLatin1String("checks")) {
        // The cache's checksum and entry checks alone, without the open.
        pst_file pf{};
        if (pst_open(&pf, QFile::encodeName(path).constData(), nullptr) != 0)
            return 1;
        PstIndexStamp stamp;
        pstIndexStampOf(&pf, stamp);
        QElapsedTimer timer;
        timer.start();
        const double cpu0 = bench::cpuMs();
        PstIndexVerdict verdict;
        const auto table = pstMapIndexFile(cache, stamp, uint64_t(stamp.fileSize), &verdict);
        std::printf("%d %.3f %.3f 0 0 0 0 %lld\n", table ? 1 : 0, double(timer.nsecsElapsed()) / 1e6,
                    bench::cpuMs() - cpu0, qlonglong(QFileInfo(cache).size()));
        pst_close(&pf);
        return 0;
    }
    const Run run = measure(path, [&](pst_file* pf) {
        const PstLock lock;
        if (way == QLatin1String("libpst")) {
            const bool ok = pst_load_index(pf) == 0;
            blocks = pf->i_count;
            for (pst_desc_tree* d = pf->d_head; d; d = pst_getNextDptr(d))
                ++nodes;
            return ok;
        }
        const PstIndexOpening opening = pstOpenFileIndex(lock, pf, cache, way == QLatin1String("cached"));
        const PstIndexTablePtr table = pstFileIndex(lock, pf);
        if (table) {
            blocks = table->blockCount();
            nodes = table->nodeCount();
        }
        return opening.result == PstBTreeResult::Loaded && opening.fromCache == (way == QLatin1String("cached"));
    });
    if (way == QLatin1String("libpst") && run.ok) {
        // Both indexes side by side (outside the measurement).
        const PstLock lock;
        pst_file ours{}, theirs{};
        const QByteArray name = QFile::encodeName(path);
        if (pst_open(&ours, name.constData(), nullptr) == 0 && pst_open(&theirs, name.constData(), nullptr) == 0
            && pst_load_index(&theirs) == 0 && pstLoadIndex(lock, &ours)) {
            const QString difference = pstIndexDifference(*pstFileIndex(lock, &ours), &theirs);
            note = difference.isEmpty() ? QStringLiteral("identical") : QStringLiteral("DIFFER: ") + difference;
        }
        pstForgetFileIndex(lock, &ours);
    }
    std::printf("%d %.3f %.3f %ld %ld %llu %llu %s\n", run.ok ? 1 : 0, run.wallMs, run.cpuMs, run.heldKb, run.peakKb,
                static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(nodes), qPrintable(note));
    return 0;
}

struct Result {
    Run run;
    unsigned long long blocks = 0, nodes = 0;
    QString note;
};

bool runChild(const QString& way, const QString& path, Result& out)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), way, path});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return false;
    const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    if (f.size() < 8)
        return false;
    out.run.ok = f[0] == QLatin1String("1");
    out.run.wallMs = f[1].toDouble();
    out.run.cpuMs = f[2].toDouble();
    out.run.heldKb = f[3].toLong();
    out.run.peakKb = f[4].toLong();
    out.blocks = f[5].toULongLong();
    out.nodes = f[6].toULongLong();
    out.note = f.mid(7).join(QLatin1Char(' '));
    return out.run.ok;
}

// The median of rounds runs of one way; the first run's other figures.
bool medianOf(const QString& way, const QString& path, int rounds, Result& out)
{
    std::vector<double> wall, cpu;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
        Result r;
        ok = runChild(way, path, r) && ok;
        wall.push_back(r.run.wallMs);
        cpu.push_back(r.run.cpuMs);
        if (i == 0)
            out = r;
    }
    out.run.wallMs = bench::median(wall);
    out.run.cpuMs = bench::median(cpu);
    return ok;
}

void print(const char* label, const Result& r, bool ok)
{
    std::printf("  %-34s %9.1f ms wall %9.1f ms cpu; holds %7ld KB, peak %7ld KB%s\n", label, r.run.wallMs,
                r.run.cpuMs, r.run.heldKb, r.run.peakKb, ok ? "" : " FAILED");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("--child"))
        return child(args[1], args[2]);
    int rounds = 5;
    bool withLibpst = false;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--with-libpst"))
            withLibpst = true;
        else
            files << args[i];
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: bench_open [--rounds N] [--with-libpst] FILE.pst...\n");
        return 2;
    }

    int failures = 0;
    for (const QString& path : files) {
        std::printf("%s (%.1f MB)\n", qPrintable(path), double(QFileInfo(path).size()) / 1048576.0);
        Result uncached, cached, checks;
        const bool uncachedOk = medianOf(QStringLiteral("uncached"), path, rounds, uncached);
        std::printf("  %llu blocks, %llu nodes\n", uncached.blocks, uncached.nodes);
        print("uncached (b-trees read, cache saved)", uncached, uncachedOk);
        const bool cachedOk = medianOf(QStringLiteral("cached"), path, rounds, cached);
        print("cached (checked whole, mapped)", cached, cachedOk);
        const bool checksOk = medianOf(QStringLiteral("checks"), path, rounds, checks);
        std::printf("  the cache: %.1f MB; its checksum and entry checks alone %.1f ms wall %.1f ms cpu%s\n",
                    checks.note.toDouble() / 1048576.0, checks.run.wallMs, checks.run.cpuMs, checksOk ? "" : " FAILED");
        failures += !uncachedOk + !cachedOk + !checksOk;
        if (!withLibpst)
            continue;
        Result lib;
        const bool libOk = runChild(QStringLiteral("libpst"), path, lib);
        print("libpst (pst_load_index, once)", lib, libOk);
        std::printf("  indexes %s\n", qPrintable(lib.note));
        failures += !libOk || lib.note != QLatin1String("identical");
    }
    return failures ? 1 : 0;
}
