/*
 * Runs a PST export in two stages on a worker pool. start copies the chosen folders and queues
 * countItems, a pre-scan that builds m_plan: per folder, the items to convert with their formats,
 * plus totals, damaged items and items of kinds not asked for. onScanned then either ends the run
 * or sets up reporters, strategies and a bounded ExportWriteQueue, and starts the writer and walk.
 * walk descends the same tree as plain directories, mbox mailboxes or one file per application
 * group. exportItems parses each planned item into an ExportTask and posts its write to the queue,
 * with an ExportLedger per directory governing names. onWalkFinished merges the writer's tallies
 * into m_results, and completeIfDone emits exportCompleted.
 */
#include "sorrel/export/ExportManager.h"

#include "common/Log.h"
#include "sorrel/export/ExportLedger.h"
#include "sorrel/export/ExportNaming.h"
#include "sorrel/export/ExportTask.h"
#include "sorrel/export/ExportWriteQueue.h"
#include "sorrel/export/writers/ItemWriters.h"
#include "sorrel/export/writers/OutputStreams.h"
#include "sorrel/export/writers/WriterSupport.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/folders/PstFolderChildren.h"
#include "sorrel/threads/PstPools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

// Each row ties a format key to the item kind it converts and to its progress label. Row order is
// also the order of allFormats, which formatFor indexes in step.
struct FormatInfo {
    const char* key;
    PstItemKind kind;
    const char* label;
};

// Two rows convert Mail. Because formatFor takes the first chosen row of a kind, eml wins over
// mbox when both are chosen.
const FormatInfo kFormats[] = {
    {"eml", PstItemKind::Mail, "Emails"},     {"vcf", PstItemKind::Contact, "Contacts"},
    {"ics", PstItemKind::Calendar, "Appointment"}, {"txt", PstItemKind::Note, "Note"},
    {"ics2", PstItemKind::Journal, "Journal"}, {"vtodo", PstItemKind::Task, "Tasks"},
    {"mbox", PstItemKind::Mail, "Emails"},
};

std::shared_ptr<ExportStrategy> makeStrategy(const QString& format)
{
    if (format == QLatin1String("eml"))
        return std::make_shared<ExportToEml>();
    if (format == QLatin1String("vcf"))
        return std::make_shared<ExportToVcf>();
    if (format == QLatin1String("ics"))
        return std::make_shared<ExportToIcs>();
    if (format == QLatin1String("txt"))
        return std::make_shared<ExportToTxt>();
    if (format == QLatin1String("ics2"))
        return std::make_shared<ExportToIcs2>();
    if (format == QLatin1String("vtodo"))
        return std::make_shared<ExportToVtodo>();
    // Any other key, mbox included, gets the mbox strategy.
    return std::make_shared<ExportToMbox>();
}

// What lstat sees at path, without following a link: 0 when nothing.
mode_t entryType(const QString& path)
{
    // lstat does not follow links, so a link to a directory reports as a link; callers compare the
    // S_IFMT bits.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & S_IFMT;
}

} // namespace

struct ExportManager::Walk {
    QString rootCanonical;
    QMap<QString, int> totals;
};

ExportManager::ExportManager(QObject* parent) : QObject(parent), m_pool(PstPools::makeExport(this))
{
    // Registered so that the shared reporter can travel through queued signals across threads.
    qRegisterMetaType<std::shared_ptr<ProgressReporter>>();
}

ExportManager::~ExportManager()
{
    // Cancels first, then waits, since pool tasks use this object and must end before it goes.
    m_cancel.cancel();
    m_pool->waitForDone();
}

const QStringList& ExportManager::allFormats()
{
    // Built once from kFormats, so index i of the list is row i of the table.
    static const QStringList keys = [] {
        QStringList k;
        for (const FormatInfo& f : kFormats)
            k << QLatin1String(f.key);
        return k;
    }();
    return keys;
}

QString ExportManager::progressLabel(const QString& format)
{
    for (const FormatInfo& f : kFormats) {
        if (format == QLatin1String(f.key))
            return QLatin1String(f.label);
    }
    return {};
}

QString ExportManager::kindCount(int kind, int count)
{
    // Example: kind Mail and count 3 give "3 mails".
    return QString::number(count) + QLatin1Char(' ') + kindNoun(kind, count);
}

QString ExportManager::kindNoun(int kind, int count)
{
    struct Noun {
        int kind;
        const char* one;
        const char* many;
    };
    static const Noun nouns[] = {
        {int(PstItemKind::Mail), "mail", "mails"},
        {int(PstItemKind::Calendar), "appointment", "appointments"},
        {int(PstItemKind::Contact), "contact", "contacts"},
        {int(PstItemKind::Journal), "journal entry", "journal entries"},
        {int(PstItemKind::Task), "task", "tasks"},
        {int(PstItemKind::Note), "note", "notes"},
        {int(PstItemKind::Folder), "folder", "folders"},
    };
    // A kind not in the table falls back to these nouns.
    const char* one = "item of unknown kind";
    const char* many = "items of unknown kind";
    for (const Noun& n : nouns) {
        if (n.kind == kind) {
            one = n.one;
            many = n.many;
        }
    }
    return QLatin1String(count == 1 ? one : many);
}

int ExportManager::damagedCount() const
{
    int all = 0;
    for (int n : m_damaged)
        all += n;
    return all;
}

ExportManager::Failure ExportManager::firstFailure() const
{
    // m_firstFailure is guarded by the mutex, because strategies call noteFailure from pool
    // threads.
    QMutexLocker locker(&m_failureMutex);
    return m_firstFailure;
}

void ExportManager::noteFailure(const QString& path, const QString& reason)
{
    QMutexLocker locker(&m_failureMutex);
    // Only the first failure of a run is kept; later ones are dropped.
    if (m_firstFailure.path.isEmpty())
        m_firstFailure = {path, reason};
}

QString ExportManager::formatFor(const PstItem& item) const
{
    // The key shared from allFormats(): the plan holds one per item, and a
    // copy of its own would cost an allocation each.
    const QStringList& keys = allFormats();
    // Index i pairs keys[i] with kFormats[i]. The first chosen format of the item's kind is
    // returned.
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (kFormats[i].kind == item.kind() && m_formats.contains(keys[i]))
            return keys[i];
    }
    // Empty when no chosen format converts this kind; countItems then counts the item as not asked
    // for.
    return {};
}

void ExportManager::countItems(const PstFolderItemPtr& folder, const QString& path)
{
    if (m_cancel.isCancelled())
        return;
    const PstFolderChoice& choice = m_runChoice;
    // operator[] creates the folder's entry even when it plans nothing. walk later enters only
    // subfolders present in m_plan, so this entry marks the folder as on the way.
    QList<PlannedItem>& plan = m_plan[folder.get()];
    const auto planItem = [&](const PstItem& item) {
        const QString format = formatFor(item);
        if (format.isEmpty()) {
            ++m_notAsked[int(item.kind())];
            return;
        }
        ++m_scanTotals[format];
        // The format string of m_formats, shared rather than copied per item.
        plan.append({item.descriptorId(), m_formats.at(m_formats.indexOf(format))});
    };
    // A folder not chosen is only on the way to chosen subfolders: its own
    // items are neither converted nor counted.
    const bool chosen = choice.isChosen(*folder);
    // Only a folder whose loader is pstLoadFolderChildren is read straight from the file, and only
    // such a folder can be streamed item by item.
    const auto* loader = folder->childLoader().target<void (*)(PstFolderItem&, QList<PstFolderItemPtr>&,
                                                               QList<std::shared_ptr<PstItem>>&)>();
    if (!folder->itemsLoaded() && loader && *loader == &pstLoadFolderChildren) {
        // A folder of the file not read yet: its subfolders alone, then its
        // items one by one, none kept (the walk parses them again), so a
        // cancel stops the read at the next item.
        folder->loadSubfolders();
        if (chosen) {
            const int damaged = pstVisitFolderChildren(*folder, PstChildren::ItemsOnly, 0,
                                                       [&](std::shared_ptr<PstItem>&& item, int) {
                                                           if (m_cancel.isCancelled())
                                                               return false;
                                                           planItem(*item);
                                                           return true;
                                                       });
            // A negative result returns at once, with neither the damage tally nor the subfolders.
            if (damaged < 0)
                return;
            pstReportDamaged(*folder, damaged);
        }
    } else if (chosen) {
        // Remembered so that items read only for the count are released again, leaving the folder
        // as it was.
        const bool loadedBefore = folder->isLoaded() || !folder->childLoader();
        folder->loadChildren();
        for (const auto& item : folder->items()) {
            if (m_cancel.isCancelled())
                return;
            planItem(*item);
        }
        if (!loadedBefore)
            folder->releaseItems();
    } else {
        folder->loadSubfolders();
    }
    if (chosen && folder->damagedCount() > 0) {
        for (const PstDamagedChild& child : pstDamagedChildren(*folder)) {
            // A damaged child of no known kind counts under kUnknownKind. Only the first
            // kMaxNamedDamaged are kept with their folder path and id.
            const int kind = child.kind ? int(*child.kind) : kUnknownKind;
            ++m_damaged[kind];
            if (m_damagedItems.size() < kMaxNamedDamaged)
                m_damagedItems.append({path, child.id, kind});
        }
    }
    for (const auto& sub : folder->subfolders()) {
        // Only subfolders on the way to a chosen one are scanned, and the path grows as
        // "Inbox/Work".
        if (choice.anyChosen(*sub))
            countItems(sub, path.isEmpty() ? sub->name() : path + QLatin1Char('/') + sub->name());
    }
}

void ExportManager::startExportToFiles(const PstFolderItemPtr& root, const QString& outputDirectory,
                                       const QStringList& formats, const PstFolderChoice& choice)
{
    QStringList chosen;
    // Iterating allFormats drops unknown keys and puts the choice in kFormats order, whatever
    // order formats came in.
    for (const QString& key : allFormats()) {
        if (formats.contains(key))
            chosen << key;
    }
    // mbox writes its own tree of mailboxes and is never combined with other formats.
    if (chosen.contains(QLatin1String("mbox")) && chosen.size() > 1) {
        mw::logWarning(QStringLiteral("Export to mbox is done alone; the other formats are left out."));
        chosen = {QStringLiteral("mbox")};
    }
    mw::logInfo(QStringLiteral("Export to file, formats: [%1]").arg(formats.join(QLatin1Char(','))));
    start(root, outputDirectory, chosen, choice, false);
}

void ExportManager::startExportToApp(const PstFolderItemPtr& root, const QString& directory,
                                     const QStringList& formats, const PstFolderChoice& choice)
{
    QStringList chosen;
    // Only contacts, appointments and tasks go to applications; any other requested format is left
    // out.
    for (const char* key : {"vcf", "ics", "vtodo"}) {
        if (formats.contains(QLatin1String(key)))
            chosen << QLatin1String(key);
    }
    mw::logInfo(QStringLiteral("Export to applications, formats: [%1]").arg(formats.join(QLatin1Char(','))));
    start(root, directory, chosen, choice, true);
}

QString ExportManager::createAppFile(const QString& directory, const QString& format, const QByteArray& head)
{
    const bool contacts = format == QLatin1String("vcf");
    QTemporaryFile file(directory + (contacts ? QStringLiteral("/contacts-XXXXXX.vcf")
                                              : QStringLiteral("/calendar-XXXXXX.ics")));
    // The file outlives the QTemporaryFile object; its path is returned so the writer can append
    // to it.
    file.setAutoRemove(false);
    // QTemporaryFile makes its file for its owner only (0600); said again for
    // whatever umask or Qt version: the file holds the mailbox's people and dates.
    if (!file.open() || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(head) != head.size() || !file.flush()) {
        noteFailure(directory, file.errorString());
        mw::logWarning(QStringLiteral("Export failed: unable to create a file in %1: %2.")
                           .arg(directory, file.errorString()));
        // An open that failed leaves nothing to remove; otherwise the half-made file is deleted.
        if (!file.fileName().isEmpty() && file.isOpen())
            file.remove();
        return {};
    }
    // An empty result is still stored in m_appFiles by onScanned, and walk skips closing a
    // calendar with an empty path.
    return file.fileName();
}

void ExportManager::start(const PstFolderItemPtr& root, const QString& outputDirectory, const QStringList& chosen,
                          const PstFolderChoice& choice, bool toApp)
{
    // m_completed stays false from start until completeIfDone or endWithoutWalk. A new start in
    // that time is refused, even after a cancel has cleared m_exporting.
    if (m_exporting || !m_completed) {
        mw::logWarning(QStringLiteral("Export already running; the new one is not started."));
        return;
    }
    mw::logInfo(QStringLiteral("Start exporting PST data."));
    m_formats = chosen;
    // m_mailboxes is set only when mbox is the sole format, and it switches walk to
    // exportMailboxes.
    m_mailboxes = chosen == QStringList{QStringLiteral("mbox")};
    m_toApp = toApp;
    m_appFiles.clear();

    mw::logInfo(QStringLiteral("Export pre-scan path."));
    m_outputDirectory = outputDirectory;
    m_plan.clear();
    m_scanTotals.clear();
    m_damaged.clear();
    m_damagedItems.clear();
    m_notAsked.clear();
    m_firstFailure = {};
    m_results.clear();
    // The run works on its own copy of the folders (their item records
    // shared): the pre-scan reads the items of folders not read yet into it
    // on the export's thread, while the caller's tree stays as it is for the
    // thread that shows it. Copying costs the folders alone.
    m_runRoot.reset();
    m_runChoice = {};
    if (root && choice.anyChosen(*root)) {
        m_runRoot = root->copyFolders();
        m_runRoot->setParent(root->parent());  // a folder below the file node reaches its handle through it
        // The choice is mapped onto the copied folders, which countItems and walk ask about.
        m_runChoice = choice.mappedTo(*root, *m_runRoot);
    }
    // Cancellable from here: the pre-scan may read the whole file.
    m_exporting = true;
    m_walkDone = false;
    m_completed = false;
    // The copy is captured by value, so the task keeps it alive whatever happens to m_runRoot
    // meanwhile.
    m_pool->start([this, runRoot = m_runRoot] {
        if (runRoot)
            countItems(runRoot, runRoot->depth() == 0 ? QString() : runRoot->name());
        // Queued to this object's thread, so onScanned and its signals run there rather than on
        // the pool.
        QMetaObject::invokeMethod(this, "onScanned", Qt::QueuedConnection);
    });
}

void ExportManager::onScanned()
{
    if (m_cancel.isCancelled()) {
        // Cancelled while counting: nothing was started, and what the
        // pre-scan found so far is no result.
        mw::logInfo(QStringLiteral("Export pre-scan cancelled."));
        // Each chosen format gets an empty result entry.
        for (const QString& format : std::as_const(m_formats))
            m_results.insert(format, {});
        m_damaged.clear();
        m_damagedItems.clear();
        m_notAsked.clear();
        onWalkFinished();  // ends the run as a cancelled walk does: one completion
        return;
    }
    const QMap<QString, int>& totals = m_scanTotals;
    mw::logInfo(QStringLiteral("Scan results: %1 emails, %2 contacts, %3 appointments")
                    .arg(totals.value(QStringLiteral("eml")) + totals.value(QStringLiteral("mbox")))
                    .arg(totals.value(QStringLiteral("vcf")))
                    .arg(totals.value(QStringLiteral("ics"))));
    int all = 0;
    for (const QString& format : std::as_const(m_formats)) {
        m_results[format].total = totals.value(format);
        all += totals.value(format);
    }
    // No item to write and none damaged: the run ends without a walk and reports nothing found
    // instead of completion.
    if (all == 0 && damagedCount() == 0) {
        mw::logInfo(QStringLiteral("Scan results is empty."));
        endWithoutWalk();
        emit exportItemNotFound();
        return;
    }
    if (all == 0) {
        // Damaged items only: nothing to write, but no "nothing found" either.
        mw::logWarning(QStringLiteral("Export: nothing to convert, %1 damaged item(s) skipped.").arg(damagedCount()));
        endWithoutWalk();
        emit exportCompleted();
        return;
    }

    m_reporters.clear();
    for (const QString& format : std::as_const(m_formats)) {
        auto reporter = std::make_shared<ProgressReporter>();
        m_reporters.insert(format, reporter);
        // Each reporter goes out with its format's total from the pre-scan before any task is
        // made.
        emit progressReady(progressLabel(format), reporter, totals.value(format));
    }
    mw::logInfo(QStringLiteral("Export format: %1").arg(m_formats.join(QLatin1Char(','))));

    // One store key per run; it names every ledger of the run and is given to each strategy.
    m_storeKey = writersupport::storeKey(m_runRoot->document().get());
    m_strategies.clear();
    for (const QString& format : std::as_const(m_formats)) {
        auto strategy = makeStrategy(format);
        strategy->resetCount();
        strategy->setStoreKey(m_storeKey);
        strategy->setFailureSink([this](const QString& path, const QString& reason) { noteFailure(path, reason); });
        strategy->setOneFile(m_toApp);
        m_strategies.insert(format, strategy);
    }
    if (m_toApp) {
        // One vCard file for the contacts, one calendar for appointments and tasks.
        for (const QString& format : std::as_const(m_formats)) {
            const bool contacts = format == QLatin1String("vcf");
            // Tasks share the calendar file with appointments. The calendar starts with its begin
            // block, and the vCard file starts empty.
            const QString group = contacts ? format : QStringLiteral("ics");
            if (!m_appFiles.contains(group))
                m_appFiles.insert(group, createAppFile(m_outputDirectory, group,
                                                       contacts ? QByteArray() : itemwriters::calendarBegin()));
        }
    }

    m_done.clear();
    m_tally.clear();
    m_queue = std::make_shared<ExportWriteQueue>();
    // The writer runs on one pool thread, fed by the walk on another; close lets the writer end
    // once the walk is done.
    m_pool->start([queue = m_queue] { queue->run(); });
    m_pool->start([this, root = m_runRoot, outputDirectory = m_outputDirectory, queue = m_queue] {
        walk(root, outputDirectory);
        queue->close();
        // Queued, so tallies are merged into m_results on this object's thread.
        QMetaObject::invokeMethod(this, "onWalkFinished", Qt::QueuedConnection);
    });
}

void ExportManager::endWithoutWalk()
{
    m_plan.clear();
    m_runRoot.reset();
    m_runChoice = {};
    // Marking the walk done and the run completed here means completeIfDone will never emit for
    // this run.
    m_exporting = false;
    m_walkDone = true;
    m_completed = true;
}

void ExportManager::cancelExport()
{
    mw::logInfo(QStringLiteral("Cancel export."));
    m_cancel.cancel();
    // Only the token and flag are set. Pool tasks stop at their next check, and the end of the run
    // still arrives through onScanned or onWalkFinished.
    m_exporting = false;
}

void ExportManager::walk(const PstFolderItemPtr& root, const QString& outputDirectory)
{
    Walk w;
    // Totals are copied into Walk, so pool threads read them without touching m_results.
    for (auto it = m_results.cbegin(); it != m_results.cend(); ++it)
        w.totals.insert(it.key(), it.value().total);
    if (m_toApp) {
        exportToAppFiles(w, root);
        // Drained before the calendar is closed, so every event is appended ahead of the end
        // block.
        m_queue->drain();
        const QString calendar = m_appFiles.value(QStringLiteral("ics"));
        if (calendar.isEmpty())
            return;
        FILE* out = outputstreams::openForAppend(calendar);
        const QByteArray end = itemwriters::calendarEnd();
        const bool ok = out && std::fwrite(end.constData(), 1, size_t(end.size()), out) == size_t(end.size());
        if (!(out && outputstreams::closeChecked(out) && ok)) {
            noteFailure(calendar, QString::fromLocal8Bit(std::strerror(errno)));
            mw::logWarning(QStringLiteral("Export ics failed: unable to write output file %1.").arg(calendar));
        }
        return;
    }
    // errno is cleared, so a failure that sets none is reported as ENOENT rather than a stale
    // error.
    errno = 0;
    if (QDir().mkpath(outputDirectory))
        w.rootCanonical = QFileInfo(outputDirectory).canonicalFilePath();
    // With no root, each makeDirectory fails, yet the walk still goes through the whole tree with
    // empty targets.
    if (w.rootCanonical.isEmpty()) {
        noteFailure(outputDirectory, QString::fromLocal8Bit(std::strerror(errno ? errno : ENOENT)));
        mw::logWarning(QStringLiteral("Export failed: unable to create directory %1.").arg(outputDirectory));
    }
    if (m_mailboxes) {
        std::unique_ptr<ExportLedger> ledger;
        exportMailboxes(w, root, outputDirectory, exportnaming::folderName(root->title()), true, ledger);
        // The root's ledger is shared down through the file node's folders and is finished here,
        // after all their mailboxes.
        if (ledger)
            ledger->finish(!m_cancel.isCancelled());
    } else
        exportFolder(w, root, outputDirectory, true);
}

bool ExportManager::makeDirectory(const Walk& w, const QString& directory)
{
    if (w.rootCanonical.isEmpty() || directory.isEmpty())
        return false;
    errno = 0;
    if (!QDir().mkpath(directory)) {
        noteFailure(directory, QString::fromLocal8Bit(std::strerror(errno ? errno : EACCES)));
        return false;
    }
    // Never below a link that leads out of the output directory.
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    // Example: with root /out, "/out/Inbox" passes but "/outbox" does not; the slash keeps a
    // sibling with the same prefix out.
    return canonical == w.rootCanonical || canonical.startsWith(w.rootCanonical + QLatin1Char('/'));
}

int ExportManager::exportItems(Walk& w, const PstFolderItemPtr& folder, const QString& target, ExportLedger* ledger)
{
    // Every strategy holds this folder's ledger only while the jobs below are made, and loses it
    // again before return.
    for (const auto& strategy : std::as_const(m_strategies))
        strategy->setLedger(ledger);
    const PstFileHandle handle = folder->document();
    int started = 0;
    for (const PlannedItem& planned : m_plan.value(folder.get())) {
        if (m_cancel.isCancelled())
            break;
        const QString& format = planned.format;
        ExportTask::Job job;
        job.format = format;
        job.total = w.totals.value(format);
        job.document = handle;
        job.descriptorId = planned.descriptorId;
        job.strategy = m_strategies.value(format);
        // Collecting for applications: the format's one file (the calendar for tasks too).
        job.target = !m_toApp ? target
                              : m_appFiles.value(format == QLatin1String("vcf") ? format : QStringLiteral("ics"));
        job.reporter = m_reporters.value(format).get();
        job.cancel = m_cancel;
        // Parsed and made here; the writer writes it in turn. The queue is
        // bounded, so memory stays flat however many items the tree holds.
        auto task = std::make_shared<ExportTask>(std::move(job));
        task->prepare();
        // The closure runs on the writer thread. Incrementing m_done before write gives the item
        // its running number within its format.
        m_queue->post(task->size(), [this, task] {
            FormatResult& tally = m_tally[task->format()];
            // write's result picks the counter: true adds to written, false to failed.
            ++(task->write(++m_done[task->format()]) ? tally.written : tally.failed);
        });
        ++started;
    }
    for (const auto& strategy : std::as_const(m_strategies))
        strategy->setLedger(nullptr);
    // The number of jobs posted, which exportFolder and exportMailboxes use to tell an empty
    // folder.
    return started;
}

QString ExportManager::childName(const PstFolderItemPtr& child, const QString& directory,
                                 QSet<QString>& taken, const ExportLedger* ledger) const
{
    const QString base = exportnaming::folderName(child->title());
    // A mailbox name must leave room for ".sbd", its subfolder directory. fitName is given that
    // reserve, and the reserve is chopped off the result again.
    const QString reserve = m_mailboxes ? QStringLiteral(".sbd") : QString();
    for (int n = 0;; ++n) {
        // Suffixes go "", "_1", "_2" until a name passes, so a taken "Inbox" gives "Inbox_1".
        const QString suffix = n == 0 ? QString() : QLatin1Char('_') + QString::number(n);
        const QString name = exportnaming::fitName(base, suffix, reserve).chopped(reserve.size());
        if (taken.contains(name))
            continue;
        const QString path = directory + QLatin1Char('/') + name;
        if (m_mailboxes) {
            const mode_t box = entryType(path);
            const mode_t sub = entryType(path + reserve);
            // A mailbox of that name is replaced only when an earlier run of ours wrote it.
            if ((box && (box != S_IFREG || !ledger || !ledger->isEarlier(name))) || (sub && sub != S_IFDIR))
                continue;
            // Both forms are marked taken, so a later sibling cannot claim either the mailbox or
            // its ".sbd".
            taken << name << name + reserve;
        } else {
            const mode_t type = entryType(path);
            // An existing directory of the name is reused; a file or link of that name is never
            // written into.
            if (type && type != S_IFDIR)
                continue;
            taken << name;
        }
        return name;
    }
}

void ExportManager::exportToAppFiles(Walk& w, const PstFolderItemPtr& folder)
{
    if (m_cancel.isCancelled())
        return;
    // No directory and no ledger: each job goes to its format's one application file.
    exportItems(w, folder, QString(), nullptr);
    for (const auto& sub : folder->subfolders()) {
        // Presence in m_plan marks a folder that is chosen or on the way to one.
        if (m_plan.contains(sub.get()))
            exportToAppFiles(w, sub);
    }
}

void ExportManager::exportFolder(Walk& w, const PstFolderItemPtr& folder, const QString& directory, bool isRoot)
{
    if (m_cancel.isCancelled())
        return;
    // makeDirectory also refuses a directory whose canonical path lies outside the root.
    const bool usable = makeDirectory(w, directory);
    if (!usable && !directory.isEmpty() && !w.rootCanonical.isEmpty())
        mw::logWarning(QStringLiteral("Export failed: unable to create directory %1.").arg(directory));
    int started = 0;
    if (usable) {
        auto ledger = std::make_shared<ExportLedger>(directory, m_storeKey);
        started = exportItems(w, folder, directory, ledger.get());
        // finish is queued behind this folder's writes, so it runs on the writer thread once they
        // are done. The shared pointer keeps the ledger alive until then.
        m_queue->post(0, [ledger, cancel = m_cancel] { ledger->finish(!cancel.isCancelled()); });
    } else {
        // The items still become jobs, with an empty target.
        started = exportItems(w, folder, QString(), nullptr);
    }
    // The subfolders' names are chosen among what the writer leaves in the
    // directory: the finish above removes the earlier run's files it did not
    // write again.
    if (usable && std::any_of(folder->subfolders().cbegin(), folder->subfolders().cend(),
                              [&](const PstFolderItemPtr& sub) { return m_plan.contains(sub.get()); }))
        m_queue->drain();
    // Names taken among this folder's subfolders, so two with the same title get distinct
    // directories.
    QSet<QString> taken;
    for (const auto& sub : folder->subfolders()) {
        if (m_cancel.isCancelled())
            break;
        if (!m_plan.contains(sub.get()))
            continue;  // neither chosen nor holding a chosen folder
        // Below an unusable directory nothing is created; the items fail.
        if (usable)
            exportFolder(w, sub, directory + QLatin1Char('/') + childName(sub, directory, taken, nullptr), false);
        else
            exportFolder(w, sub, QString(), false);
    }
    // After the writer has written what it holds of the folder and its subfolders.
    if (usable && !isRoot && m_ignoreEmptyFolders && started == 0) {
        // Checked when the task runs, after everything posted before it; a directory with anything
        // left in it stays.
        m_queue->post(0, [directory] {
            if (QDir(directory).isEmpty())
                QDir().rmdir(directory);
        });
    }
}

void ExportManager::exportMailboxes(Walk& w, const PstFolderItemPtr& folder, const QString& directory,
                                    const QString& name, bool isRoot, std::unique_ptr<ExportLedger>& ledger)
{
    if (m_cancel.isCancelled())
        return;
    // The file node has no mailbox of its own: its folders go straight into
    // the output directory.
    const bool fileRoot = isRoot && folder->depth() == 0;
    // An empty directory means the parent was unusable, and makeDirectory is not asked at all.
    const bool usable = !directory.isEmpty() && makeDirectory(w, directory);
    // One ledger per directory: the root's is made here once and handed down by reference.
    if (usable && !ledger)
        ledger = std::make_unique<ExportLedger>(directory, m_storeKey);
    // The mailbox is written under a temporary name and takes its own when complete.
    QString part;
    if (usable && !fileRoot) {
        if (FILE* created = ledger->createPart(&part)) {
            // The part is only reserved here. Its path is the target the jobs append to, and it
            // takes the mailbox name at the end.
            outputstreams::closeChecked(created);
        } else {
            noteFailure(directory + QLatin1Char('/') + name, QString::fromLocal8Bit(std::strerror(errno)));
            // With no part, the jobs get an empty target.
            part.clear();
        }
    }
    // No ledger for these jobs: their content goes into the part, which the ledger names only at
    // commit.
    const int started = exportItems(w, folder, part, nullptr);
    const QString box = usable ? directory + QLatin1Char('/') + name : QString();
    // At the file node the subfolders go into the directory itself; elsewhere they go into
    // NAME.sbd beside the mailbox.
    const QString childDirectory = !usable ? QString() : fileRoot ? directory : box + QStringLiteral(".sbd");
    std::unique_ptr<ExportLedger> childLedger;
    // At the file node the children share this directory's ledger; elsewhere each .sbd gets its
    // own, finished below.
    std::unique_ptr<ExportLedger>& subLedger = fileRoot ? ledger : childLedger;
    if (usable && !subLedger)
        subLedger = std::make_unique<ExportLedger>(childDirectory, m_storeKey);
    QSet<QString> taken;
    if (fileRoot)
        taken << name << name + QStringLiteral(".sbd");
    for (const auto& sub : folder->subfolders()) {
        if (m_cancel.isCancelled())
            break;
        if (!m_plan.contains(sub.get()))
            continue;
        const QString subName = usable ? childName(sub, childDirectory, taken, subLedger.get()) : QString();
        exportMailboxes(w, sub, childDirectory, subName, false, subLedger);
    }
    // What follows looks at the mailboxes the writer appends to.
    m_queue->drain();
    // Finished after the drain, so earlier files in the .sbd are removed only once every write
    // into it is over.
    if (childLedger)
        childLedger->finish(!m_cancel.isCancelled());
    if (!usable || fileRoot)
        return;
    // An .sbd left empty is removed; the type check leaves a link of that name in place.
    if (entryType(childDirectory) == S_IFDIR && QDir(childDirectory).isEmpty())
        QDir().rmdir(childDirectory);
    if (part.isEmpty())
        return;
    // Mail clients expect a mailbox beside every "NAME.sbd".
    const bool keep = started > 0 || entryType(childDirectory) == S_IFDIR || !m_ignoreEmptyFolders;
    // Example: when empty folders are ignored, a folder with no items and no .sbd left loses its
    // part, while one with a non-empty .sbd keeps an empty mailbox.
    if (!keep) {
        QFile::remove(part);
    } else if (!ledger->commit(part, name)) {
        noteFailure(box, QString::fromLocal8Bit(std::strerror(errno)));
        mw::logWarning(QStringLiteral("Export mbox failed: unable to write output file %1.").arg(box));
        QFile::remove(part);
    }
}

void ExportManager::onWalkFinished()
{
    m_walkDone = true;
    // The walk and the writer are over: nothing reads the plan or the folders any more.
    m_plan.clear();
    m_runRoot.reset();
    m_runChoice = {};
    m_queue.reset();
    // Tallies are merged into results only now, after the writer has finished.
    for (auto it = m_tally.cbegin(); it != m_tally.cend(); ++it) {
        m_results[it.key()].written += it.value().written;
        m_results[it.key()].failed += it.value().failed;
    }
    completeIfDone();
}

void ExportManager::completeIfDone()
{
    // Emits at most once per run: m_completed blocks a second call.
    if (m_completed || !m_walkDone)
        return;
    m_completed = true;
    // The signal goes out while m_exporting is still true, so a start made from a handler is
    // refused.
    emit exportCompleted();
    m_exporting = false;
    if (damagedCount() > 0)
        mw::logWarning(QStringLiteral("Export: %1 damaged item(s) skipped.").arg(damagedCount()));
    mw::logInfo(QStringLiteral("Exported error emails: %1, contacts: %2, appointments: %3")
                    .arg(m_tally.value(QStringLiteral("eml")).failed + m_tally.value(QStringLiteral("mbox")).failed)
                    .arg(m_tally.value(QStringLiteral("vcf")).failed)
                    .arg(m_tally.value(QStringLiteral("ics")).failed));
    // Cleared only after the log line above has read this run's failures.
    m_tally.clear();
}
