// What the background forest costs per item: the whole forest of a file
// built as the window's background loader builds it (items kept), and the
// memory it holds afterwards against the folders-only walk.
//   HOME=$PWD/build/benchhome build/bench/bench_forest FILE.pst
// Each way runs in a fresh process of its own, after an open from the index
// cache (written by the first open), so the figures are the forest's alone.

#include "bench/ProcessStats.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/folders/PstForest.h"
#include "sorrel/items/PstMailItem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <cstdio>

namespace {

int child(const QString& path, bool foldersOnly)
{
    PstDocument document;
    if (!document.open(path)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    const long before = bench::statusKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    PstForestWalk walk;
    walk.foldersOnly = foldersOnly;
    const PstDetachedForest forest = pstBuildForest(path, document.handle(), walk);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const long held = bench::statusKb("VmRSS:") - before;
    const long peak = bench::statusKb("VmHWM:") - before;
    const QList<std::shared_ptr<PstItem>> items = pstForestItems(forest.root);
    const qsizetype n = items.size();
    qsizetype fields = 0, textChars = 0, packed = 0, attachments = 0;
    for (const auto& item : items) {
        const PstItem::Fields map = item->fields();
        fields += map.size();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            textChars += it.key().size() + (it.value().typeId() == QMetaType::QString ? it.value().toString().size() : 0);
        packed += item->packedFieldBytes();
        attachments += item->attachments().size();
    }
    const auto perItem = [n](double v) { return n ? v / double(n) : 0.0; };
    std::printf("%-13s %9lld items %9.0f ms %8ld kB held %8ld kB peak %7.0f B/item; %.1f fields/item, %.0f chars/item, "
                "%.0f packed B/item, %.2f attachments/item; record %zu B\n",
                foldersOnly ? "folders only" : "items kept", qlonglong(n), ms, held, peak, perItem(double(held) * 1024),
                perItem(double(fields)), perItem(double(textChars)), perItem(double(packed)),
                perItem(double(attachments)), sizeof(PstMailItem));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("--child"))
        return child(args[2], args[1] == QLatin1String("folders"));
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_forest FILE.pst\n");
        return 2;
    }
    PstDocument warm; // writes the index cache once
    if (!warm.open(args[0]))
        return 1;
    for (const char* way : {"folders", "items"}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(app.applicationFilePath(), {QStringLiteral("--child"), QLatin1String(way), args[0]});
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            return 1;
    }
    return 0;
}
