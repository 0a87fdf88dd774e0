// Opening, folder loading and lookups of the store on a large file.
//   HOME=$PWD/build/benchhome build/bench/bench_store [FILE.pst] [ROUNDS] [cached-only]
// Without FILE a Unicode file of 100,000 mails with 2 KB plain bodies in 100
// folders is generated once into build/bench/store-100k-2kb.pst. ROUNDS (default 5) repeats the fast
// timings (median reported); the index walk of libpst runs once per column,
// or not at all with a third argument "cached-only". Caches go to $HOME, so point HOME somewhere harmless.

#include "PstWriter.h"
#include "sorrel/items/PstItemFactory.h"
#include "bench/ProcessStats.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/pstfile/PstIndexCache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

// The generated file holds kFolders × kMailsPerFolder = 100 × 1000 = 100,000 mails, each with a
// body of exactly kBodyChars characters.
constexpr int kFolders = 100;
constexpr int kMailsPerFolder = 1000;
constexpr int kBodyChars = 2048;

// Writes into path plus ".part" and renames to path only after finish succeeds, so a run cut short
// leaves nothing at path and main's exists check never reuses a half-written file. Returns false
// when finish or the rename fails.
bool generate(const QString& path)
{
    std::fprintf(stderr, "generating %s ...\n", qPrintable(path));
    pstw::PstWriter w(path + QStringLiteral(".part"), pstw::PstFormat::Unicode);
    const pstw::FolderId top = w.addFolder(w.ipmSubtree(), QStringLiteral("Archive"));
    const QDateTime base(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC);
    for (int f = 0; f < kFolders; ++f) {
        const pstw::FolderId folder = w.addFolder(top, QStringLiteral("Folder %1").arg(f));
        for (int i = 0; i < kMailsPerFolder; ++i) {
            pstw::MessageSpec m;
            m.subject = QStringLiteral("Message %1 of folder %2").arg(i).arg(f);
            QString body = QStringLiteral("Body text of message %1, with a few words to decode. ").arg(i);
            // Repeats the sentence until it passes kBodyChars, then cuts it to exactly that
            // length; a 60-character sentence is repeated 2048 / 60 + 1 = 35 times (2100
            // characters), then cut to 2048.
            body = body.repeated(kBodyChars / int(body.size()) + 1).left(kBodyChars);
            m.body = body;
            // Senders cycle through 97 names, so within a folder of 1000 mails each name recurs
            // about ten times.
            m.senderName = QStringLiteral("Sender %1").arg(i % 97);
            m.senderEmail = QStringLiteral("sender%1@example.com").arg(i % 97);
            // Every mail is one minute after the one before, across all folders: mail i of folder
            // f sits (f × 1000 + i) minutes after base, so mail 5 of folder 2 is 2005 minutes
            // after base and no two mails share a time.
            m.sent = m.received = base.addSecs(qint64(f) * kMailsPerFolder * 60 + i * 60);
            m.recipients = {{QStringLiteral("Reader"), QStringLiteral("reader@example.com")}};
            w.addMessage(folder, m);
        }
    }
    if (!w.finish())
        return false;
    return QFile::rename(path + QStringLiteral(".part"), path);
}

// Median wall-clock milliseconds of the rounds; the median CPU time of the
// process goes to cpu (the machine may be shared, so both are reported).
double timed(int rounds, const std::function<void()>& before, const std::function<void()>& body, double& cpu)
{
    // before runs outside the timed span, so setup such as deleting the cache is not counted.
    // bench::median takes the upper middle value when the round count is even.
    std::vector<double> ms, cpus;
    for (int r = 0; r < rounds; ++r) {
        before();
        QElapsedTimer t;
        const double c0 = bench::cpuMs();
        t.start();
        body();
        ms.push_back(t.nsecsElapsed() / 1e6);
        cpus.push_back(bench::cpuMs() - c0);
    }
    cpu = bench::median(cpus);
    return bench::median(ms);
}

// Depth-first walk that loads each folder's children before reading its items and subfolders. It
// counts every folder it visits, the file node included, and gathers the descriptor id of every
// item for the lookups in main.
void collect(const PstFolderItemPtr& folder, std::vector<uint64_t>& ids, int& folders)
{
    folder->loadChildren();
    ++folders;
    for (const auto& item : folder->items())
        ids.push_back(item->descriptorId());
    for (const auto& sub : folder->subfolders())
        collect(sub, ids, folders);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering prints each result as soon as it is ready, even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = app.arguments();
    QString path = args.size() > 1 ? args[1] : QString();
    // A ROUNDS that does not parse as a number gives 0, which qMax raises to 1.
    const int rounds = args.size() > 2 ? qMax(1, args[2].toInt()) : 5;
    const bool skipWalk = args.size() > 3 && args[3] == QLatin1String("cached-only");
    if (path.isEmpty()) {
        // The default file lives next to the executable and is generated only when missing, so
        // later runs reuse it.
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/store-100k-2kb.pst");
        if (!QFile::exists(path) && !generate(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const QString cache = PstIndexCache::cachePathFor(path);
    const QByteArray name = QFile::encodeName(path);
    std::printf("file: %s (%.1f MB)\n", qPrintable(path), QFileInfo(path).size() / 1048576.0);

    // libpst's index walk against our cache load, on bare handles.
    double loadIndexCpu = 0, loadCacheCpu = 0, openColdCpu = 0, openWarmCpu = 0;
    PstFileHandle indexed;
    // libpst's walk runs a single round. With cached-only it is skipped and reported as 0.
    const double loadIndex = skipWalk ? 0 : timed(1, [] {}, [&] {
        indexed = makePstFileHandle();
        pst_open(indexed.get(), name.constData(), nullptr);
        pst_load_index(indexed.get());
    }, loadIndexCpu);
    // Under cached-only, one open through PstDocument stands in for the walk, so the cache load
    // below has a file to read.
    if (skipWalk) {
        PstDocument warmUp;
        warmUp.open(path); // makes sure a cache exists
    } else {
        const PstLock lock;
        // The entry count is read before reset frees libpst's structures. A second handle is then
        // opened with pstOpenFileIndex on the cache path, all under one lock.
        const size_t blocks = indexed->i_count;
        indexed.reset();
        PstFileHandle ours = makePstFileHandle();
        pst_open(ours.get(), name.constData(), nullptr);
        pstOpenFileIndex(lock, ours.get(), cache, false);
        std::printf("index: %zu entries, cache file %.1f MB\n", blocks, QFileInfo(cache).size() / 1048576.0);
    }
    const double loadCache = timed(rounds, [] {}, [&] {
        PstFileHandle h = makePstFileHandle();
        pst_open(h.get(), name.constData(), nullptr);
        PstIndexCache::loadIndexCache(h.get(), cache);
    }, loadCacheCpu);
    std::printf("pst_open + pst_load_index:   %10.2f ms wall, %10.2f ms cpu\n", loadIndex, loadIndexCpu);
    std::printf("pst_open + loadIndexCache:   %10.2f ms wall, %10.2f ms cpu\n", loadCache, loadCacheCpu);

    // before deletes the cache outside the timed span, so this single open starts without one. It
    // is skipped under cached-only, leaving the cache in place for the warm opens.
    const double openCold = skipWalk ? 0 : timed(1, [&] { QFile::remove(cache); }, [&] {
        PstDocument d;
        d.open(path);
    }, openColdCpu);
    const double openWarm = timed(rounds, [] {}, [&] {
        PstDocument d;
        d.open(path);
    }, openWarmCpu);
    std::printf("PstDocument::open, no cache: %10.2f ms wall, %10.2f ms cpu (cache written)\n", openCold, openColdCpu);
    std::printf("PstDocument::open, cached:   %10.2f ms wall, %10.2f ms cpu\n", openWarm, openWarmCpu);

    // Every folder through the child loader, once, with memory before and after.
    PstDocument document;
    if (!document.open(path))
        return 1;
    // The growth in RSS around the walk is what the records hold. Per record it is kB × 1024 /
    // count: 200,000 kB over 100,000 records gives 2048 bytes each.
    const long rssBefore = bench::statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    PstFolderItemPtr fileNode = document.parse(path);
    std::vector<uint64_t> ids;
    int folders = 0;
    // A null file node skips the walk, leaving zero folders and zero records.
    if (fileNode)
        collect(fileNode, ids, folders);
    const double loadAll = t.nsecsElapsed() / 1e6;
    const long rssAfter = bench::statusKb("VmRSS:");
    std::printf("load every folder: %d folders, %zu records in %.0f ms = %.0f records/s\n", folders, ids.size(),
                loadAll, ids.size() / (loadAll / 1000.0));
    std::printf("memory of all records: %.1f MB resident (%.0f bytes per record), peak %ld MB\n",
                (rssAfter - rssBefore) / 1024.0, ids.empty() ? 0.0 : (rssAfter - rssBefore) * 1024.0 / ids.size(),
                bench::statusKb("VmHWM:") / 1024);

    // Lookups by id in random order in the file's index table.
    std::mt19937_64 random(42);
    // The fixed seed gives the same lookup order on every run, so lookup times compare across
    // runs.
    std::vector<uint64_t> shuffled = ids;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    pst_file* pf = document.handle().get();
    size_t hits = 0;
    t.restart();
    {
        // One lock covers all the lookups, so the nanoseconds per lookup do not include taking the
        // lock each time.
        const PstLock lock;
        for (uint64_t id : shuffled)
            hits += pstFindNode(lock, pf, id).valid();
    }
    const double lookupNs = shuffled.empty() ? 0 : double(t.nsecsElapsed()) / shuffled.size();
    std::printf("pstFindNode: %zu lookups, %zu hits, %.0f ns per lookup\n", shuffled.size(), hits, lookupNs);
    // At most the first 2000 shuffled ids are loaded. With no ids the per-record time is 0 rather
    // than a division by zero.
    const size_t sample = std::min<size_t>(shuffled.size(), 2000);
    t.restart();
    size_t loaded = 0;
    for (size_t i = 0; i < sample; ++i)
        loaded += loadItemById(document.handle(), shuffled[i]) != nullptr;
    std::printf("loadItemById: %zu of %zu records, %.1f us per record\n", loaded, sample,
                sample ? t.nsecsElapsed() / 1e3 / sample : 0.0);
    return 0;
}
