// The module's window at a large mailbox, as a user meets it: open FILE,
// wait for the background load and the search index build to end, search
// the file, open the Convert dialog and press its OK (all folders, mails to
// .eml in a scratch folder below $HOME, cancelled at the first progress).
// Reports the time from process start to the tree, how long the background
// run took, each search's answer, the Convert dialog's stall (and, for
// comparison, what a clone of the whole forest costs), OK's stall until the
// first progress, the GUI thread's longest stall in every phase,
// and the memory of the whole process tree (this process and the web
// engine's helpers: RSS and PSS summed over /proc/<pid>/smaps_rollup) after
// each phase. Its files live below $HOME: run it with HOME a scratch folder;
// the second run finds the index cache and the search index there.
// --convert-early also converts right after the tree shows, before the
// background run has read the items (its pre-scan then reads them all), and
// before that closes the dialog while it counts.
//   HOME=/tmp/scratch QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
//       nice build/bench/bench_window [--convert-early] FILE.pst [QUERY...]

#include "bench/ProcessStats.h"
#include "bench/StallMeter.h"
#include "common/MultiLanguage.h"
#include "sorrel/search/PstSearchScope.h"
#include "sorrel/shell/PstExportDialog.h"
#include "sorrel/shell/PstSearchController.h"
#include "sorrel/shell/PstViewWidget.h"
#include "sorrel/tree/PstBackgroundLoader.h"
#include "sorrel/tree/PstTreeController.h"
#include "sorrel/tree/PstTreeModel.h"
#include "sorrel/tree/PstTreeViewFilterModel.h"
#include "sorrel/views/PstListController.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

// Milliseconds since this process started (the kernel's clock ticks: 10 ms steps).
double msSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double started = rest.value(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    return (uptime.readAll().split(' ').first().toDouble() - started) * 1e3;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

void printMemory(const char* when)
{
    const bench::TreeMemory all = bench::processTreeMemory(QCoreApplication::applicationPid());
    const struct mallinfo2 heap = mallinfo2();
    std::printf("memory %-22s whole tree (%d processes): RSS %6ld MB, PSS %6ld MB; this process: RSS %6ld MB; "
                "malloc: %zu MB in use, %zu MB free in its arenas\n",
                when, all.processes, all.rssKb / 1024, all.pssKb / 1024, bench::statusKb("VmRSS:") / 1024,
                (heap.uordblks + heap.hblkhd) >> 20, heap.fordblks >> 20);
    std::fflush(stdout);
}

// Mails alone, every folder, into a scratch folder: the dialog ready for OK.
QString chooseMailsOnly(PstExportDialog* dialog)
{
    const QString out = QDir::homePath() + QStringLiteral("/bench-convert");
    QDir(out).removeRecursively();
    dialog->setFolderChooser([out](QWidget*, const QString&) { return out; });
    for (const char* kind : {"vcfCheckBox", "icsCheckBox", "txtCheckBox", "ics2CheckBox", "vtodoCheckBox",
                             "mboxCheckBox"})
        dialog->findChild<QCheckBox*>(QLatin1String(kind))->setChecked(false);
    dialog->findChild<QCheckBox*>(QStringLiteral("emlCheckBox"))->setChecked(true);
    return out;
}

// The dialog closed 2 s after OK, while its pre-scan reads the file: the
// GUI thread's longest stall from the close until the dialog is gone (the
// manager waits for its thread to stop).
void closeWhileCounting(PstExportDialog* dialog)
{
    const QString out = chooseMailsOnly(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("okBtn"))->click();
    QTest::qWait(2000);
    QPointer<PstExportDialog> alive = dialog;
    bench::StallMeter stalls;
    stalls.start();
    QElapsedTimer phase;
    phase.start();
    dialog->close();
    waitUntil([&] { return !alive; }, 600000);
    std::printf("Convert closed while counting: gone after %lld ms; longest GUI stall %.0f ms (%.0f ms CPU)\n",
                phase.elapsed(), stalls.stop(), stalls.longestCpu());
    std::fflush(stdout);
    QDir(out).removeRecursively();
}

// Convert's OK on the open dialog: mails alone, every folder, into a
// scratch folder; the GUI thread's longest stall from the press until the
// first progress (a bar moved) or the end, then Cancel and the wait for the
// cancelled run to finish.
bool convertPhase(PstExportDialog* dialog, const char* when)
{
    const QString out = chooseMailsOnly(dialog);
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("okBtn"));
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancelBtn"));
    auto* summary = dialog->findChild<QLabel*>(QStringLiteral("summaryLabel"));
    const auto progressed = [dialog] {
        for (const QProgressBar* bar : dialog->findChildren<QProgressBar*>()) {
            if (bar->value() > 0)
                return true;
        }
        return false;
    };
    bench::StallMeter stalls;
    stalls.start();
    QElapsedTimer phase;
    phase.start();
    ok->click();
    const double pressed = double(phase.nsecsElapsed()) / 1e6;
    if (!waitUntil([&] { return progressed() || summary->isVisible(); }, 3600000)) {
        std::fprintf(stderr, "Convert %s: no progress\n", when);
        return false;
    }
    std::printf("Convert's OK %s: OK returned in %.1f ms, first progress after %lld ms; longest GUI stall %.0f ms "
                "(%.0f ms CPU)\n",
                when, pressed, phase.elapsed(), stalls.stop(), stalls.longestCpu());
    std::fflush(stdout);
    phase.restart();
    cancel->click();
    if (!waitUntil([&] { return summary->isVisible(); }, 600000)) {
        std::fprintf(stderr, "Convert %s: the cancelled run did not end\n", when);
        return false;
    }
    std::printf("Convert %s cancelled: ended after %lld ms (%s)\n", when, phase.elapsed(),
                qPrintable(summary->text().section(QLatin1Char('\n'), 0, 0)));
    dialog->close();
    QTest::qWait(200);
    QDir(out).removeRecursively();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    MultiLanguage::instance();  // the texts as the plug-in shows them
    QStringList args = app.arguments().mid(1);
    const bool convertEarly = args.removeAll(QStringLiteral("--convert-early")) > 0;
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_window [--convert-early] FILE.pst [QUERY...]\n");
        return 2;
    }
    QStringList queries = args.mid(1);
    if (queries.isEmpty())
        queries << QStringLiteral("#123456") << QStringLiteral("budget");

    bench::StallMeter stalls;
    stalls.start();
    PstViewWidget widget;
    widget.resize(1280, 800);
    widget.show();
    PstTreeController* tree = widget.tree();
    bool drained = false;
    QObject::connect(tree, &PstTreeController::openQueueFinished, &widget, [&] { drained = true; });
    QElapsedTimer phase;
    phase.start();
    widget.openFile(args[0]);
    if (!waitUntil([&] { return drained; }, 600000) || tree->fileCount() != 1) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(args[0]));
        return 1;
    }
    tree->view()->viewport()->repaint();
    std::printf("tree shown %.0f ms after process start (open %lld ms); longest GUI stall %.0f ms (%.0f ms CPU)\n",
                msSinceProcessStart(), phase.elapsed(), stalls.stop(), stalls.longestCpu());
    printMemory("after open");

    auto* convert = widget.findChild<QToolButton*>(QStringLiteral("convertBtn"));
    if (convertEarly) {
        convert->click();
        if (auto* dialog = widget.findChild<PstExportDialog*>())
            closeWhileCounting(dialog);
        convert->click();
        auto* dialog = widget.findChild<PstExportDialog*>();
        if (!dialog || !convertPhase(dialog, "before the forest"))
            return 1;
    }

    stalls.start();
    phase.restart();
    if (!waitUntil([&] { return !tree->loader()->isPending(); }, 3600000)) {
        std::fprintf(stderr, "background run did not end\n");
        return 1;
    }
    std::printf("background load and index build: %lld ms; longest GUI stall %.0f ms (%.0f ms CPU)\n",
                phase.elapsed(), stalls.stop(), stalls.longestCpu());
    printMemory("after background run");

    // The largest folder pressed, listed from the forest.
    PstFolderItemPtr largest;
    const std::function<void(const PstFolderItemPtr&)> findLargest = [&](const PstFolderItemPtr& folder) {
        if (!largest || folder->items().size() > largest->items().size())
            largest = folder;
        for (const PstFolderItemPtr& sub : folder->subfolders())
            findLargest(sub);
    };
    findLargest(tree->model()->fileNodes().value(0));
    const QModelIndex folder = tree->proxy()->mapFromSource(
        tree->indexForKey(PstTreeModel::pathKey(largest->fileNode()->filePath(), largest->idPath())));
    stalls.start();
    phase.restart();
    tree->onPressed(folder);
    waitUntil([&] { return !widget.list()->isLoading(); }, 600000);
    widget.repaint();
    std::printf("folder \"%s\" of %lld items pressed: listed in %lld ms; longest GUI stall %.0f ms (%.0f ms CPU)\n",
                qPrintable(largest->label()), qlonglong(largest->items().size()), phase.elapsed(), stalls.stop(),
                stalls.longestCpu());

    auto* search = widget.findChild<PstSearchController*>();
    auto* box = widget.findChild<QLineEdit*>(QStringLiteral("searchBox"));
    search->setScopeChoice(PstSearchScope::File);
    for (const QString& query : std::as_const(queries)) {
        stalls.start();
        widget.searchStatus()->clear();  // the last answer's text stays on the hidden label
        phase.restart();
        box->setText(query);
        const auto answered = [&] {
            const QString status = widget.searchStatus()->text();
            return status.contains(QStringLiteral(" · ")) && status.contains(QLatin1String(" result"));
        };
        if (!waitUntil(answered, 600000)) {
            std::fprintf(stderr, "no answer for \"%s\"\n", qPrintable(query));
            return 1;
        }
        std::printf("search \"%s\": \"%s\" %lld ms after typing (250 ms of it the typing pause); longest GUI "
                    "stall %.0f ms (%.0f ms CPU)\n",
                    qPrintable(query), qPrintable(widget.searchStatus()->text()), phase.elapsed(), stalls.stop(),
                    stalls.longestCpu());
        if (&query == &queries.last()) {
            // The last answer sorted by subject and by date, as the sort menu does.
            for (const int column : {1, 3}) {
                stalls.start();
                phase.restart();
                widget.list()->sortBy(column, 0);
                widget.repaint();
                const qint64 asked = phase.elapsed();
                // The order is computed off the GUI thread: shown when ready.
                if (!waitUntil([&] { return !widget.list()->proxy()->isSorting(); }, 600000)) {
                    std::fprintf(stderr, "no sorted order\n");
                    return 1;
                }
                widget.repaint();
                std::printf("  sorted by %s: sortBy returned in %lld ms, order shown after %lld ms; longest GUI "
                            "stall %.0f ms (%.0f ms CPU)\n",
                            column == 1 ? "subject" : "date", asked, phase.elapsed(), stalls.stop(),
                            stalls.longestCpu());
            }
            widget.list()->sortBy(0, -1);
        }
        box->clear();
        QTest::qWait(400);
    }
    {
        // The last query again with the sort by subject chosen: its answer is
        // sorted as it comes.
        widget.list()->sortBy(1, 0);
        QTest::qWait(400);
        stalls.start();
        widget.searchStatus()->clear();
        phase.restart();
        box->setText(queries.last());
        const auto answered = [&] { return widget.searchStatus()->text().contains(QLatin1String(" result")); };
        if (!waitUntil(answered, 600000)
            || !waitUntil([&] { return !widget.list()->proxy()->isSorting(); }, 600000)) {
            std::fprintf(stderr, "no sorted answer for \"%s\"\n", qPrintable(queries.last()));
            return 1;
        }
        widget.repaint();
        std::printf("search \"%s\" again, sorted by subject: order shown %lld ms after typing; longest GUI stall "
                    "%.0f ms (%.0f ms CPU)\n",
                    qPrintable(queries.last()), phase.elapsed(), stalls.stop(), stalls.longestCpu());
        widget.list()->sortBy(0, -1);
        box->clear();
        QTest::qWait(400);
    }
    printMemory("after searches");

    stalls.start();
    phase.restart();
    convert->click();
    const double opened = double(phase.nsecsElapsed()) / 1e6;
    QTest::qWait(200);
    std::printf("Convert dialog: opened in %.1f ms; longest GUI stall %.0f ms (%.0f ms CPU)\n", opened, stalls.stop(),
                stalls.longestCpu());
    printMemory("with Convert dialog");
    if (auto* dialog = widget.findChild<PstExportDialog*>()) {
        if (!convertPhase(dialog, "with the forest"))
            return 1;
    }

    // What the dialog did before it copied the folders alone: a clone of the
    // whole forest, items included.
    if (const PstFolderItemPtr forest = tree->loader()->prebuiltTreeFor(args[0])) {
        phase.restart();
        std::shared_ptr<PstItem> clone = forest->clone();
        std::printf("a clone of the whole forest (the dialog's tree until now): %lld ms\n", phase.elapsed());
        printMemory("with that clone");
    }
    return 0;
}
