// The library lock's serial ceiling: what one item's parse holds the lock
// for, as the index build, the folder listing and conversion parse it.
//   HOME=$PWD/build/benchhome build/bench/bench_parse FILE.pst [ROUNDS]
// Every message node of the file, in index order, three ways per round:
//   check  the structure checks alone (pstItemStructureSound);
//   parse  the checked parse (pstParseItemChecked, then freed);
//   child  the record and its body from one parse (pstReadFolderChild with a
//          body), which is what the index build holds the lock for.
// Per way, the median round: wall and CPU µs per item (on a shared machine
// the CPU figure is the steadier one), read syscalls and bytes read per item
// (/proc/self/io). Opens from the index cache after the first run.

#include "bench/ProcessStats.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/folders/PstFolderChildren.h"
#include "sorrel/folders/PstFolderItem.h"
#include "sorrel/items/PstItemBody.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstFormat.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// syscr and rchar of /proc/self/io.
struct IoCounts {
    double reads = 0;
    double bytes = 0;
};

IoCounts ioCounts()
{
    IoCounts c;
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly))
        return c;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("syscr:"))
            c.reads = line.mid(6).trimmed().toDouble();
        else if (line.startsWith("rchar:"))
            c.bytes = line.mid(6).trimmed().toDouble();
    }
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.size() > 2) {
        std::fprintf(stderr, "usage: bench_parse FILE.pst [ROUNDS]\n");
        return 2;
    }
    const int rounds = args.size() > 1 ? qMax(1, args[1].toInt()) : 3;
    PstDocument document;
    if (!document.open(args[0])) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(args[0]));
        return 1;
    }
    pst_file* pf = document.handle().get();
    std::vector<PstNode> messages;
    {
        const PstLock lock;
        const PstIndexTablePtr table = pstFileIndex(lock, pf);
        for (PstNode n = table->first(); n.valid(); n = table->nextInTree(n)) {
            if (pstformat::nidType(n.id) == pstformat::nidtype::NormalMessage)
                messages.push_back(n);
        }
    }
    if (messages.empty()) {
        std::fprintf(stderr, "no messages in %s\n", qPrintable(args[0]));
        return 1;
    }
    PstFolderItem parent;
    parent.setDepth(1);
    const char* names[] = {"check", "parse", "child"};
    for (int way = 0; way < 3; ++way) {
        std::vector<double> us, cpu;
        IoCounts io;
        int made = 0;
        for (int round = 0; round < rounds; ++round) {
            const IoCounts before = ioCounts();
            QElapsedTimer timer;
            timer.start();
            const double cpuBefore = bench::threadCpuUs();
            made = 0;
            for (const PstNode& node : messages) {
                if (way == 0) {
                    const PstLock lock;
                    made += pstItemStructureSound(lock, pf, node.id);
                } else if (way == 1) {
                    const PstLock lock;
                    made += bool(pstParseItemChecked(lock, pf, node.id));
                } else {
                    PstItemBody body;
                    made += pstReadFolderChild(pf, node, parent, &body).outcome == PstChildOutcome::Item;
                }
            }
            us.push_back(double(timer.nsecsElapsed()) / 1e3 / double(messages.size()));
            cpu.push_back((bench::threadCpuUs() - cpuBefore) / double(messages.size()));
            const IoCounts after = ioCounts();
            io.reads = (after.reads - before.reads) / double(messages.size());
            io.bytes = (after.bytes - before.bytes) / double(messages.size());
        }
        std::printf("%-6s %7zu items (%d made) %7.1f us/item (CPU %5.1f) %7.0f items/s %6.2f reads/item "
                    "%7.0f B read/item\n",
                    names[way], messages.size(), made, bench::median(us), bench::median(cpu), 1e6 / bench::median(us),
                    io.reads, io.bytes);
    }
    return 0;
}
