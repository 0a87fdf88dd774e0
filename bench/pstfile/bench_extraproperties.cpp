// Cost per object of the task and journal property reader, next to libpst's
// own item parse, over every descriptor of a PST file.
//   bench_extraproperties [FILE.pst] [ROUNDS]
// FILE defaults to $MARROWIN_ENRON_PST, ROUNDS to 50.

#include "sorrel/pstfile/PstExtraProperties.h"
#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The path comes from the first argument, or else from the environment variable; ROUNDS goes
    // through qMax, so a non-numeric or zero argument becomes 1 round, and with no argument it is
    // 50.
    const QString path = args.size() > 1 ? args[1] : qEnvironmentVariable("MARROWIN_ENRON_PST");
    const int rounds = args.size() > 2 ? qMax(1, args[2].toInt()) : 50;

    PstFileHandle h = makePstFileHandle();
    pst_file* pf = h.get();
    const PstLock lock;
    // The checks short-circuit in order: a missing handle, a failed open, a failed index load, or
    // a name map that is not Loaded each prints the same message and exits with 1.
    if (!pf || pst_open(pf, QFile::encodeName(path).constData(), nullptr) != 0 || !pstLoadIndex(lock, pf)
        || pstLoadExtendedAttributesChecked(lock, pf) != PstNameMapResult::Loaded) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    QList<PstNode> nodes;
    const PstIndexTablePtr table = pstFileIndex(lock, pf);
    // The descriptors are collected once, before either timer starts, so the tree walk is not
    // measured and both loops go over the same list.
    for (PstNode d = table->first(); d.valid(); d = table->nextInTree(d))
        nodes.append(d);

    QElapsedTimer t;
    int tasks = 0, journals = 0;
    t.start();
    for (int r = 0; r < rounds; ++r) {
        for (const PstNode& d : nodes) {
            const PstExtraProperties e = pstReadExtraProperties(lock, pf, d);
            // These counts add up over every round and are divided by rounds when printed, which
            // gives the count per round.
            tasks += e.task ? 1 : 0;
            journals += e.journalDuration ? 1 : 0;
        }
    }
    // Nanoseconds per object are the total time over rounds times nodes: for example, 2 s over 50
    // rounds of 1000 nodes gives 40000 ns, printed as 40.0 us.
    const double readerNs = double(t.nsecsElapsed()) / (double(rounds) * nodes.size());

    t.restart();
    for (int r = 0; r < rounds; ++r) {
        for (const PstNode& d : nodes) {
            // Each object is lent, parsed and freed inside the loop, so allocation and release
            // count in parseNs, as the printed label says.
            PstLentIndex lent(lock, pf, d);
            if (pst_item* item = pst_parse_item(pf, lent.descriptor(), nullptr))
                pst_freeItem(item);
        }
    }
    const double parseNs = double(t.nsecsElapsed()) / (double(rounds) * nodes.size());

    std::printf("%s: %lld objects x %d rounds\n", qPrintable(path), qlonglong(nodes.size()), rounds);
    std::printf("pstReadExtraProperties: %.1f us per object (%d task records, %d journal durations per round)\n",
                readerNs / 1000.0, tasks / rounds, journals / rounds);
    std::printf("lend+pst_parse_item+pst_freeItem: %.1f us per object\n", parseNs / 1000.0);
    // A ratio above 1 means the property reader costs more per object than libpst's parse.
    std::printf("reader / parse: %.2f\n", readerNs / parseNs);
    return 0;
}
