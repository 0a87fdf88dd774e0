/*
 * Runs the convert subcommand: it parses the command line into ConvertOptions, gives each input
 * file its own output directory, and drives an ExportManager over one opened folder tree.
 * runConvert waits in a local event loop until the export completes or finds nothing, draws
 * progress on standard error, prints a per-file summary, and can add its counts to ConvertTotals
 * for printConvertTotal. worseStatus merges the statuses of several files. Ctrl+C only sets an
 * atomic flag; a timer in runConvert polls that flag and cancels the export.
 */
#include "cli/ConvertCommand.h"

#include "common/ProductProfile.h"
#include "sorrel/export/ExportNaming.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

// The exit statuses listed here are the ones runConvert returns and worseStatus ranks.
const char* const kConvertHelp =
    "Usage: marrowin-cli convert FILE... OUTDIR [--formats LIST] [--folder FOLDER] [--keep-empty-folders]\n"
    "\n"
    "Converts the folders of the PST or OST file FILE into the directory OUTDIR, one\n"
    "directory per folder and one file per item: mails to .eml, contacts to .vcf,\n"
    "appointments and journal entries to .ics, sticky notes to .txt.\n"
    "\n"
    "Several files are converted one after the other, each into a subdirectory of\n"
    "OUTDIR named after the file without its extension (\"_1\", \"_2\"... added when\n"
    "two files share a name). Each gets its summary; a total follows. A file that\n"
    "cannot be opened is reported and the others are still converted.\n"
    "\n"
    "Options:\n"
    "  --formats LIST        formats to write, joined by ',' (default: eml,vcf,ics,txt,ics2,vtodo)\n"
    "                          eml   mails, one .eml file each\n"
    "                          vcf   contacts, one .vcf file each\n"
    "                          ics   appointments, one .ics file each\n"
    "                          txt   sticky notes, one .txt file each\n"
    "                          ics2  journal entries, one .ics file each\n"
    "                          vtodo tasks, one .ics file each\n"
    "                          mbox  mails, one mailbox file per folder with its subfolders\n"
    "                                in NAME.sbd/ (the layout mail clients import); used alone\n"
    "  --folder FOLDER       convert only this folder and its subfolders (of every FILE):\n"
    "                        folder names joined by '/' as 'tree' prints them, or #ID with\n"
    "                        a folder id\n"
    "  --keep-empty-folders  keep the directories (mailboxes) of folders with nothing to convert\n"
    "  --help                show this text\n"
    "\n"
    "Progress goes to standard error: a bar per format on a terminal, plain progress\n"
    "lines otherwise. Standard output sums up the items written and failed per\n"
    "format, the damaged items skipped by kind (each named by its folder and id),\n"
    "and the items of kinds not in LIST.\n"
    "The first file that could not be written goes to standard error with the reason.\n"
    "Ctrl+C stops after the current item; what was written stays.\n"
    "\n"
    "Every file is written under a temporary name and renamed when complete. A rerun\n"
    "into an OUTDIR holding an earlier conversion of the same FILE replaces the files\n"
    "of that conversion (mbox: rewrites its mailboxes) instead of adding _1 copies, and\n"
    "removes those it does not write again in the folders it converts; files that are\n"
    "not its own are left alone. Each directory keeps the names of its files in a\n"
    "hidden file .marrowin-KEY (KEY names FILE's mail store).\n"
    "\n"
    "Exit status:\n"
    "  0    every item was converted (also when there was nothing to convert)\n"
    "  1    FILE cannot be opened, FOLDER does not exist or OUTDIR cannot be created\n"
    "  2    wrong usage\n"
    "  3    some items could not be converted or were damaged and skipped (the summary\n"
    "       counts them and names the damaged ones)\n"
    "  130  interrupted by Ctrl+C (the files after it are not converted)\n"
    "With several files the status is the worst of theirs: 130, then 1, then 3, then 0.\n";

namespace {

// Written by the signal handler and read by runConvert's polling timer; it is atomic because both
// touch it.
std::atomic_bool g_interrupted{false};

void onInterrupt(int)
{
    // The first Ctrl+C only raises the flag, so the current item can finish.
    g_interrupted = true;
    // A second Ctrl+C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

// One line per format: a bar on a terminal, redrawn in place; otherwise a
// plain line each tenth of the way.
class ProgressDisplay {
public:
    // The clock starts at construction; draw compares against it to limit redraws.
    explicit ProgressDisplay(bool terminal) : m_terminal(terminal) { m_clock.start(); }

    // The row's index.
    int add(const QString& label, int total)
    {
        // A new row starts at done 0 and printedTenth -1, so on a plain stream the first update
        // reporting progress prints a line even while under a tenth.
        m_rows.append({label, total, 0, -1});
        // Reserves a terminal line for the new row, because draw moves the cursor up one line per
        // row and rewrites them all.
        if (m_terminal)
            std::fputs("\n", stderr);
        draw(true);
        return int(m_rows.size()) - 1;
    }

    void update(int row, int done)
    {
        Row& r = m_rows[row];
        // Ignores counts that do not advance, so repeated or late signals cause no output.
        if (done <= r.done)
            return;
        r.done = done;
        if (!m_terminal) {
            // Example with total 100: done 5 gives tenth 0 and prints, done 9 prints nothing, done
            // 10 gives tenth 1 and prints. A total of 0 counts as complete and prints once.
            const int tenth = r.total > 0 ? int(qint64(done) * 10 / r.total) : 10;
            if (tenth > r.printedTenth) {
                r.printedTenth = tenth;
                std::fprintf(stderr, "%s: %d/%d\n", qPrintable(r.label), r.done, r.total);
            }
            return;
        }
        // Limits redraws to one every 100 ms, except when this row has just finished.
        draw(done == r.total);
    }

    void finish() { draw(true); }

private:
    struct Row {
        QString label;
        int total;
        int done;
        int printedTenth;
    };

    void draw(bool force)
    {
        if (!m_terminal || (!force && m_clock.elapsed() - m_lastDraw < 100))
            return;
        m_lastDraw = m_clock.elapsed();
        // Moves the cursor up by the row count, clears each line and rewrites it with a trailing
        // newline, so the cursor ends below the last row after every draw.
        QByteArray out = "\x1b[" + QByteArray::number(m_rows.size()) + "A";
        for (const Row& r : m_rows) {
            constexpr int width = 30;
            // Example: done 15 of 60 gives 15*30/60 = 7 '#' and 23 '-'. The product is taken in 64
            // bits so large counts do not overflow, and a total of 0 draws a full bar.
            const int filled = r.total > 0 ? int(qint64(r.done) * width / r.total) : width;
            out += "\r\x1b[2K" + r.label.leftJustified(12).toUtf8() + " [" + QByteArray(filled, '#')
                   + QByteArray(width - filled, '-') + "] " + QByteArray::number(r.done) + '/'
                   + QByteArray::number(r.total) + '\n';
        }
        std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
        std::fflush(stderr);
    }

    bool m_terminal;
    QList<Row> m_rows;
    QElapsedTimer m_clock;
    // Starts 1000 ms in the past so the first unforced draw is not held back by the throttle.
    qint64 m_lastDraw = -1000;
};

} // namespace

// Accepts --formats and --folder either as "--opt value" or as "--opt=value". Any other word
// starting with "--" is an error, and words starting with a single '-' count as positional. The
// whole list is read even after --help, so an unknown option or format still fails. A later
// --folder replaces an earlier one.
bool parseConvertArguments(const QStringList& args, ConvertOptions* options, QString* error)
{
    QStringList positional;
    bool formatsGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        QString arg = args.at(i);
        QString value;
        const bool takesValue = arg == QLatin1String("--formats") || arg == QLatin1String("--folder");
        if (arg.startsWith(QLatin1String("--formats=")) || arg.startsWith(QLatin1String("--folder="))) {
            value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            arg.truncate(arg.indexOf(QLatin1Char('=')));
        } else if (takesValue) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(arg);
                return false;
            }
            value = args.at(++i);
        }
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            options->help = true;
        } else if (arg == QLatin1String("--keep-empty-folders")) {
            options->keepEmptyFolders = true;
        } else if (arg == QLatin1String("--folder")) {
            options->folder = value;
        } else if (arg == QLatin1String("--formats")) {
            formatsGiven = true;
            // Keys are trimmed and lowercased, empty ones are skipped and duplicates are dropped,
            // with the order of first mention kept. "--formats ," therefore names no format and is
            // rejected below.
            for (const QString& key : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString k = key.trimmed().toLower();
                if (!ExportManager::allFormats().contains(k)) {
                    *error = QStringLiteral("unknown format: %1").arg(key);
                    return false;
                }
                if (!options->formats.contains(k))
                    options->formats << k;
            }
        } else if (arg.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("unknown option: %1").arg(arg);
            return false;
        } else {
            positional << arg;
        }
    }
    if (options->help)
        return true;
    if (positional.size() < 2) {
        *error = QStringLiteral("convert needs FILE and OUTDIR");
        return false;
    }
    if (formatsGiven && options->formats.isEmpty()) {
        *error = QStringLiteral("--formats names no format");
        return false;
    }
    if (!formatsGiven)
        options->formats = {"eml", "vcf", "ics", "txt", "ics2", "vtodo"};
    // The default set never includes mbox, so this only rejects an explicit mix.
    if (options->formats.contains(QLatin1String("mbox")) && options->formats.size() > 1) {
        *error = QStringLiteral("mbox cannot be combined with other formats");
        return false;
    }
    // The last positional word is OUTDIR and all before it are files. For example, "a.pst b.pst
    // out" gives files a.pst and b.pst with out as the directory.
    options->outputDirectory = positional.takeLast();
    options->files = positional;
    return true;
}

// A single file writes straight into OUTDIR. For several files, each gets the base name of its
// path with "_1", "_2"… added. A name is skipped if an earlier file took it or if it exists as a
// symlink or a non-directory. An existing real directory is reused, so a rerun lands in the same
// place. Example: a.pst and x/a.pst give "a" and "a_1".
QStringList convertDirectories(const ConvertOptions& options)
{
    if (options.files.size() == 1)
        return {options.outputDirectory};
    QStringList directories;
    QSet<QString> taken;
    for (const QString& file : options.files) {
        const QString base = exportnaming::folderName(QFileInfo(file).completeBaseName());
        for (int n = 0;; ++n) {
            const QString name =
                exportnaming::fitName(base, n == 0 ? QString() : QLatin1Char('_') + QString::number(n), QString());
            const QFileInfo there(options.outputDirectory + QLatin1Char('/') + name);
            if (taken.contains(name) || ((there.exists() || there.isSymLink()) && (!there.isDir() || there.isSymLink())))
                continue;
            taken << name;
            directories << there.filePath();
            break;
        }
    }
    return directories;
}

int worseStatus(int a, int b)
{
    // Ranks success below some-failed, some-failed below any other code, and interruption above
    // all. On a tie the first argument is returned.
    auto rank = [](int status) {
        switch (status) {
        case 0: return 0;
        case kExitSomeFailed: return 1;
        case kExitInterrupted: return 3;
        default: return 2;
        }
    };
    return rank(a) >= rank(b) ? a : b;
}

namespace {

QString formatCounts(const QStringList& formats, const QMap<QString, ExportManager::FormatResult>& results)
{
    QStringList parts;
    for (const QString& format : formats) {
        // A format missing from the map yields a default-constructed result rather than an error.
        const ExportManager::FormatResult r = results.value(format);
        parts << QStringLiteral("%1 %2 written, %3 failed").arg(format).arg(r.written).arg(r.failed);
    }
    return parts.join(QStringLiteral("; "));
}

// A folder path on one line of the summary.
QString oneLine(QString text)
{
    // Takes its argument by value and turns line breaks and tabs into spaces, so each damaged item
    // stays on one summary line.
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
}

} // namespace

void printConvertTotal(const ConvertTotals& totals, const QStringList& formats)
{
    // Lists formats in the order of ExportManager::allFormats, not the order they were given in.
    QStringList ordered;
    for (const QString& key : ExportManager::allFormats()) {
        if (formats.contains(key))
            ordered << key;
    }
    QString line = QStringLiteral("Total of %1 files: %2").arg(totals.files).arg(formatCounts(ordered, totals.results));
    // The damaged and not-opened parts appear only when they are non-zero.
    if (totals.damaged > 0)
        line += QStringLiteral("; %1 damaged item(s) skipped").arg(totals.damaged);
    if (totals.notOpened > 0)
        line += QStringLiteral("; %1 file(s) not converted").arg(totals.notOpened);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int runConvert(const PstFolderItemPtr& root, const QString& outputDirectory, const ConvertOptions& options,
               ConvertTotals* totals)
{
    if (!QDir().mkpath(outputDirectory)) {
        std::fprintf(stderr, "Cannot create the output directory: %s\n", qPrintable(outputDirectory));
        return 1;
    }
    // Installed on each call, so the handler is in place for this file's export.
    std::signal(SIGINT, onInterrupt);

    ExportManager manager;
    manager.setIgnoreEmptyFolders(!options.keepEmptyFolders);
    // Bars are drawn only when standard error is a terminal; otherwise plain progress lines are
    // used.
    ProgressDisplay progress(::isatty(STDERR_FILENO) == 1);
    QEventLoop loop;
    bool completed = false;
    bool nothingFound = false;
    // Each progressReady adds a row and routes that reporter's updates to it. The lambdas capture
    // locals by reference and use the manager as context, so they go away with it before those
    // locals end.
    QObject::connect(&manager, &ExportManager::progressReady, &manager,
                     [&](const QString& label, std::shared_ptr<ProgressReporter> reporter, int total) {
                         const int row = progress.add(label, total);
                         QObject::connect(reporter.get(), &ProgressReporter::progressUpdated, &manager,
                                          [&progress, row](int done) { progress.update(row, done); });
                     });
    QObject::connect(&manager, &ExportManager::exportItemNotFound, &manager, [&] {
        nothingFound = true;
        loop.quit();
    });
    QObject::connect(&manager, &ExportManager::exportCompleted, &manager, [&] {
        completed = true;
        loop.quit();
    });
    QTimer interruptPoll;
    // The signal handler only sets the flag; this 100 ms timer turns it into a cancel, and only
    // while an export is running.
    QObject::connect(&interruptPoll, &QTimer::timeout, &manager, [&] {
        if (g_interrupted && manager.isExporting())
            manager.cancelExport();
    });
    interruptPoll.start(100);

    manager.startExportToFiles(root, outputDirectory, options.formats);
    // Either signal may already have fired inside startExportToFiles. A quit before exec would not
    // stop a later exec, so the loop is entered only if neither has fired.
    if (!nothingFound && !completed)
        loop.exec();
    progress.finish();
    if (nothingFound)
        std::fputs("No items to export.\n", stderr);

    // Sums failures over the manager's own formats, and adds each format's counts to the totals
    // when they are given.
    int failed = 0;
    const QMap<QString, ExportManager::FormatResult> results = manager.results();
    for (const QString& format : manager.formats()) {
        const ExportManager::FormatResult r = results.value(format);
        failed += r.failed;
        if (totals) {
            ExportManager::FormatResult& sum = totals->results[format];
            sum.total += r.total;
            sum.written += r.written;
            sum.failed += r.failed;
        }
    }
    std::printf("Summary: %s\n", qPrintable(formatCounts(manager.formats(), results)));
    const QMap<int, int> damaged = manager.damagedByKind();
    if (!damaged.isEmpty()) {
        QStringList kinds;
        for (auto it = damaged.cbegin(); it != damaged.cend(); ++it)
            kinds << ExportManager::kindCount(it.key(), it.value());
        std::printf("Damaged, skipped: %s\n", qPrintable(kinds.join(QStringLiteral(", "))));
        const QList<ExportManager::DamagedItem> named = manager.damagedItems();
        for (const ExportManager::DamagedItem& item : named)
            std::printf("  %s#%llu: %s\n",
                        qPrintable(item.folder.isEmpty() ? QString() : oneLine(item.folder) + QLatin1Char(' ')),
                        static_cast<unsigned long long>(item.id),
                        qPrintable(ExportManager::kindNoun(item.kind, 1)));
        // The list of named items can be shorter than the damaged count, so the rest is given as a
        // number.
        if (manager.damagedCount() > named.size())
            std::printf("  and %lld more (the log names their folders)\n",
                        static_cast<long long>(manager.damagedCount() - named.size()));
        if (totals)
            totals->damaged += manager.damagedCount();
    }
    // Kinds left out of --formats are only reported; they do not change the exit status.
    const QMap<int, int> notAsked = manager.notConvertedByKind();
    for (auto it = notAsked.cbegin(); it != notAsked.cend(); ++it)
        std::printf("%s not converted: not in --formats\n", qPrintable(ExportManager::kindCount(it.key(), it.value())));
    std::fflush(stdout);
    // Only the first write failure is shown, together with the log directory.
    if (const ExportManager::Failure first = manager.firstFailure(); !first.path.isEmpty()) {
        std::fprintf(stderr, "Cannot write %s: %s\n", qPrintable(first.path), qPrintable(first.reason));
        std::fprintf(stderr, "The log is in %s\n", qPrintable(ProductProfile::logDirectory()));
    }
    // Interruption comes before other outcomes; otherwise any failed or damaged item gives
    // kExitSomeFailed. Finding nothing to export returns 0.
    if (g_interrupted)
        return kExitInterrupted;
    return failed > 0 || !damaged.isEmpty() ? kExitSomeFailed : 0;
}
