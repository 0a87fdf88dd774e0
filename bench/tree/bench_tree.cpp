// Selecting the largest folder of a file before the background run has
// read it: time from the press to the first cards and to the whole list
// (the items are read off the GUI thread), the GUI thread's longest stall
// meanwhile (a timer ticking every 10 ms records its largest gap), and a
// later press, when the folder lists what it has read.
//
//   bench_tree [--background] [file.pst]
// --background lets the background run over the whole file go on meanwhile
// (it shares the library lock; its forest may be adopted before the list is
// whole). Without a file, a mailbox with one folder of 50,000 mails is generated
// with pstgen from the same build tree.

#include "bench/ProcessStats.h"
#include "bench/StallMeter.h"
#include "sorrel/tree/PSTTreeView.h"
#include "sorrel/tree/PstBackgroundLoader.h"
#include "sorrel/tree/PstTreeController.h"
#include "sorrel/tree/PstTreeModel.h"
#include "sorrel/tree/PstTreeViewFilterModel.h"
#include "sorrel/views/PSTListView.h"
#include "sorrel/views/PstListController.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstLibrary.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// The descriptor path (from the top-of-folders node down) of the node with
// the most children, found without parsing anything.
void biggestNode(const PstIndexTable& table, PstNode node, QList<uint64_t>& path, QList<uint64_t>& best, int& most)
{
    for (; node.valid(); node = table.nodeAt(node.nextSibling)) {
        path.append(node.id);
        if (node.childCount > most) {
            most = node.childCount;
            best = path;
        }
        if (node.childCount > 0)
            biggestNode(table, table.nodeAt(node.firstChild), path, best, most);
        path.removeLast();
    }
}

double pressAndShow(PstTreeController& tree, PSTListView& list, const QModelIndex& index)
{
    QElapsedTimer timer;
    timer.start();
    tree.onPressed(index);
    QCoreApplication::processEvents();
    list.viewport()->repaint();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    QStringList args = app.arguments().mid(1);
    const bool background = args.removeAll(QStringLiteral("--background")) > 0;
    QString path = args.value(0);
    if (path.isEmpty()) {
        path = scratch.filePath(QStringLiteral("mails50k.pst"));
        const QString pstgen = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/pstgen");
        std::printf("generating %s ...\n", qPrintable(path));
        std::fflush(stdout);
        if (QProcess::execute(pstgen, {QStringLiteral("--out"), path, QStringLiteral("--mails"), QStringLiteral("50000"),
                                       QStringLiteral("--body-size"), QStringLiteral("512"),
                                       QStringLiteral("--attach-every"), QStringLiteral("0")}) != 0) {
            std::fprintf(stderr, "cannot run %s\n", qPrintable(pstgen));
            return 1;
        }
    }

    PSTTreeView treeView;
    PSTListView listView;
    treeView.resize(300, 700);
    listView.resize(400, 700);
    treeView.show();
    listView.show();
    PstTreeController tree(&treeView);
    PstListController list(&listView, nullptr);
    tree.loader()->setEnabled(background);
    QObject::connect(&tree, &PstTreeController::folderSelected, &list, &PstListController::showFolder);

    QEventLoop wait;
    QObject::connect(&tree, &PstTreeController::openQueueFinished, &wait, &QEventLoop::quit);
    QElapsedTimer openTimer;
    openTimer.start();
    tree.openFile(path);
    wait.exec();
    if (tree.fileCount() != 1) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    std::printf("open queue (open + skeleton): %.1f ms\n", openTimer.nsecsElapsed() / 1e6);

    const PstFolderItemPtr file = tree.model()->fileNodes().value(0);
    QList<uint64_t> descPath, biggest;
    int most = 0;
    {
        // The top node only: its siblings are not folders of this file.
        const PstLock lock;
        const PstIndexTablePtr table = pstFileIndex(lock, file->handle().get());
        const PstNode top = table->node(file->descriptorId());
        descPath.append(top.id);
        biggestNode(*table, table->nodeAt(top.firstChild), descPath, biggest, most);
    }
    // Walking by key loads the folders above it, not the folder itself.
    const QModelIndex folder = tree.proxy()->mapFromSource(
        tree.indexForKey(PstTreeModel::pathKey(file->filePath(), biggest)));
    const QModelIndex fileNode = tree.proxy()->index(0, 0);
    if (!folder.isValid()) {
        std::fprintf(stderr, "no folder with items\n");
        return 1;
    }

    // The first press: the list fills off the GUI thread.
    const long rssBefore = bench::statusKb("VmRSS:");
    bench::StallMeter stalls;
    QElapsedTimer pressTimer;
    double firstCards = -1;
    QObject::connect(listView.model(), &QAbstractItemModel::rowsInserted, &listView, [&] {
        if (firstCards < 0) {
            listView.viewport()->repaint();
            firstCards = pressTimer.nsecsElapsed() / 1e6;
        }
    });
    QEventLoop listedLoop;
    QObject::connect(&list, &PstListController::folderListed, &listedLoop, &QEventLoop::quit);
    stalls.start();
    pressTimer.start();
    tree.onPressed(folder);
    const double pressReturned = pressTimer.nsecsElapsed() / 1e6;
    if (list.isLoading())
        listedLoop.exec();
    listView.viewport()->repaint();
    const double whole = pressTimer.nsecsElapsed() / 1e6;
    const double longestStall = stalls.stop();
    const int shown = listView.model()->rowCount();
    std::printf("folder \"%s\": %d items listed\n", qPrintable(folder.data().toString()), shown);
    std::printf("first press: returns after %.1f ms, first cards %.1f ms, whole list %.1f ms\n", pressReturned,
                firstCards, whole);
    std::printf("GUI thread's longest stall while loading: %.1f ms (%.1f ms of its own CPU time)\n", longestStall,
                stalls.longestCpu());
    std::printf("RSS: %ld kB before the press, %ld kB listed (peak %ld kB)\n", rssBefore, bench::statusKb("VmRSS:"),
                bench::statusKb("VmHWM:"));
    double best = 1e9, total = 0;
    const int rounds = 5;
    for (int i = 0; i < rounds; ++i) {
        pressAndShow(tree, listView, fileNode);  // another folder between two presses
        const double again = pressAndShow(tree, listView, folder);
        best = qMin(best, again);
        total += again;
    }
    std::printf("press again, loaded (list only): best %.1f ms, mean %.1f ms over %d\n", best, total / rounds, rounds);
    return 0;
}
