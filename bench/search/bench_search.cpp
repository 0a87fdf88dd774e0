// The index build inside the walk of a file, searching through the index,
// and the GUI thread's longest stall while the loader runs. Run by hand
// through bench_search.sh (it generates the files); caches go to $HOME.
//
//   bench_search load FILE            walk + index build (the index is deleted first)
//   bench_search search FILE QUERY    first search (opens the index), then repeated ones
//   bench_search stall FILE           event-loop latency on the GUI thread while the
//                                     tree controller loads the file (offscreen)
//   bench_search texts FILE [N]       the index build's text work split by stage, on one
//                                     thread, over the first N items (default 1000) held
//                                     in memory: CPU microseconds per item, best of 5
//
// Times are wall and CPU milliseconds; memory is the process's resident
// set (VmRSS, and VmHWM for the peak) from /proc/self/status.

#include "bench/ProcessStats.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/folders/PstForest.h"
#include "sorrel/items/PstItemBody.h"
#include "sorrel/search/PstSearch.h"
#include "sorrel/search/PstSearchIndex.h"
#include "sorrel/search/PstSearchRecords.h"
#include "sorrel/tree/PSTTreeView.h"
#include "sorrel/tree/PstTreeController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

using bench::cpuMs;
using bench::median;
using bench::statusKb;

namespace {

PstSearchDocument openDocument(const QString& path)
{
    PstDocument document;
    if (!document.open(path)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    return {path, document.handle()};
}

int load(const QString& path)
{
    const PstSearchDocument document = openDocument(path);
    QFile::remove(searchIndexPath(path));
    const long rssBefore = statusKb("VmRSS:");
    const long peakOfOpen = statusKb("VmHWM:");  // the open (and its index cache) before the build
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuMs();
    PstSearchLoad options;
    options.keepItems = false;  // as the command line builds it: the forest's items are not the index's cost
    int items = 0;
    const PstSearchLoadResult loaded = pstLoadForSearch(document, options);
    for (const auto& [folder, count] : loaded.forest.folderIndex->itemCounts.asKeyValueRange())
        items += count;
    const double ms = wall.nsecsElapsed() / 1e6;
    const double cpu = cpuMs() - cpu0;
    const long peak = statusKb("VmHWM:");
    std::printf("load+index: %d items, %.0f ms wall, %.0f ms CPU, %.0f items/s (wall), %.0f items/s (CPU)\n", items, ms,
                cpu, items / (ms / 1e3), items / (cpu / 1e3));
    std::printf("memory: before %ld KB (peak of the open %ld KB), peak %ld KB (peak growth %.0f MB)\n", rssBefore,
                peakOfOpen, peak, (peak - rssBefore) / 1024.0);
    std::printf("index written: %s, %.1f MB (%.0f bytes/item)\n", loaded.indexUsable ? "yes" : "no",
                QFileInfo(searchIndexPath(path)).size() / 1048576.0,
                double(QFileInfo(searchIndexPath(path)).size()) / qMax(1, items));
    return loaded.indexUsable ? 0 : 1;
}

int search(const QString& path, const QString& query)
{
    const PstSearchDocument document = openDocument(path);
    PstSearchRequest request;
    request.requestedFiles = {path};
    request.openFiles = {document};
    request.query = query;
    request.cache = std::make_shared<PstSearchRecordCache>();
    const long rssBefore = statusKb("VmRSS:");
    QElapsedTimer wall;
    wall.start();
    double cpu0 = cpuMs();
    PstSearchResponse response = runSearch(request);
    std::printf("first search (opens the index): %.1f ms wall, %.1f ms CPU, %lld rows%s\n", wall.nsecsElapsed() / 1e6,
                cpuMs() - cpu0, qlonglong(response.rows.size()),
                response.rows.isEmpty() || response.rows.first().source ? "" : " (no index: read item by item)");
    // What the window shows of the first rows: their cards and snippets.
    wall.restart();
    for (qsizetype i = 0; i < qMin<qsizetype>(response.rows.size(), 50); ++i) {
        const PstSearchResult& row = response.rows[i];
        row.card();
        searchSnippet(row.fieldText(PstSearchField::Body), response.terms, 40);
    }
    std::printf("cards and snippets of the first 50 rows: %.1f ms\n", wall.nsecsElapsed() / 1e6);
    response = {};
    std::vector<double> walls, cpus;
    qsizetype rows = 0;
    for (int i = 0; i < 7; ++i) {
        wall.restart();
        cpu0 = cpuMs();
        rows = runSearch(request).rows.size();
        walls.push_back(wall.nsecsElapsed() / 1e6);
        cpus.push_back(cpuMs() - cpu0);
    }
    std::printf("later searches: median %.1f ms wall, %.1f ms CPU (7 runs), %lld rows\n", median(walls), median(cpus),
                qlonglong(rows));
    std::printf("memory: before the first search %ld KB, peak %ld KB\n", rssBefore, statusKb("VmHWM:"));
    return 0;
}

int stall(const QString& path)
{
    PSTTreeView view;
    PstTreeController controller(&view);
    QFile::remove(searchIndexPath(path));
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    int ticks = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = qMax(worst, now - last - 5);
        last = now;
        ++ticks;
    });
    QElapsedTimer wall;
    QObject::connect(&controller, &PstTreeController::allItemsReady, [&] {
        if (controller.fileCount() > 0)
            QCoreApplication::quit();
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        wall.start();
        tick.start();
        controller.openFile(path);
    });
    QApplication::exec();
    std::printf("GUI thread while opening and loading: longest stall %lld ms over %d ticks of 5 ms, %.0f ms in all\n",
                worst, ticks, wall.nsecsElapsed() / 1e6);
    return 0;
}


// The stages run on this thread alone and are timed by its CPU time, so
// other threads of the process (and other processes) do not count.
int texts(const QString& path, int count)
{
    const PstSearchDocument document = openDocument(path);
    struct Parsed {
        std::shared_ptr<PstItem> item;
        QList<qint64> folderPath;
        int row = 0;
        PstItemBody body;
    };
    std::vector<Parsed> parsed;
    PstForestWalk walk;
    walk.keepItems = false;
    walk.readBodies = true;
    CancelToken stop;
    walk.cancel = stop;
    walk.onItem = [&](const std::shared_ptr<PstItem>& item, PstFolderItem& folder, int row, PstItemBody&& body) {
        QList<qint64> folderPath;
        for (uint64_t id : folder.idPath())
            folderPath.append(qint64(id));
        parsed.push_back({item, folderPath, row, std::move(body)});
        if (int(parsed.size()) >= count)
            stop.cancel();
    };
    pstBuildForest(path, document.handle, walk);
    const double n = double(parsed.size());
    if (parsed.empty()) {
        std::fprintf(stderr, "no items in %s\n", qPrintable(path));
        return 1;
    }
    qint64 textChars = 0;
    double best[4] = {1e300, 1e300, 1e300, 1e300};
    for (int round = 0; round < 5; ++round) {
        QTemporaryDir dir;
        PstSearchIndexWriter writer(dir.filePath(QStringLiteral("bench.pstsrch")), SearchIndexKey{1, 1, 1, 1, 1, 1});
        if (!writer.open())
            return 1;
        std::vector<PstSearchRecord> records;
        records.reserve(parsed.size());
        double t = bench::threadCpuUs();
        for (const Parsed& p : parsed)
            records.push_back(pstSearchRecordFor(*p.item, p.folderPath, p.row, p.body));
        const double recordUs = bench::threadCpuUs() - t;
        textChars = 0;
        for (const PstSearchRecord& r : records) {
            for (const QString& text : r.fieldTexts)
                textChars += text.size();
        }
        std::vector<PstSearchEntry> entries;
        entries.reserve(records.size());
        t = bench::threadCpuUs();
        for (PstSearchRecord& r : records)
            entries.push_back(pstSearchEntryFor(std::move(r)));
        const double entryUs = bench::threadCpuUs() - t;
        t = bench::threadCpuUs();
        for (const PstSearchEntry& e : entries)
            writer.add(e);
        const double addUs = bench::threadCpuUs() - t;
        t = bench::threadCpuUs();
        writer.commit();
        const double commitUs = bench::threadCpuUs() - t;
        const double now[4] = {recordUs, entryUs, addUs, commitUs};
        for (int i = 0; i < 4; ++i)
            best[i] = qMin(best[i], now[i] / n);
    }
    std::printf("texts: %.0f items, %.0f characters of field text per item\n", n, textChars / n);
    std::printf("per item, CPU us (best of 5): record (HTML to text, field texts) %.1f, entry (words, UTF-8, "
                "compression) %.1f, writer add %.1f, commit %.1f; total %.1f\n",
                best[0], best[1], best[2], best[3], best[0] + best[1] + best[2] + best[3]);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("load"))
        return load(args[1]);
    if (args.size() >= 3 && args[0] == QLatin1String("search"))
        return search(args[1], args.mid(2).join(QLatin1Char(' ')));
    if (args.size() >= 2 && args[0] == QLatin1String("stall"))
        return stall(args[1]);
    if (args.size() >= 2 && args[0] == QLatin1String("texts"))
        return texts(args[1], args.size() >= 3 ? args[2].toInt() : 1000);
    std::fprintf(stderr, "usage: bench_search load FILE | search FILE QUERY | stall FILE | texts FILE [N]\n");
    return 2;
}
