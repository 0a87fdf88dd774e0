#pragma once
// One export of a folder tree into files: counts the items of the chosen
// formats, mirrors the folders as directories (or, for "mbox", as mailbox
// files with "NAME.sbd" directories for their subfolders) and writes one
// file per item (or, for applications, collects contacts into one vCard
// file and appointments and tasks into one calendar) on the export's own
// pool, with progress per format, failure counts and cancellation. Lives on
// the GUI thread, which it never makes read a folder or walk the items.
//
// Two threads: first the pre-scan counts the chosen folders' items and plans
// the run (reading, under the library lock, the items of folders not read
// yet); then the walk parses each item and makes its output under the
// library lock, and the file writer (ExportWriteQueue) writes the outputs in
// walk order outside it, at most a bounded queue behind. Both work on the
// run's own copy of the folders (copyFolders), never on the caller's tree.
//
// Formats: "eml" mails, "vcf" contacts, "ics" appointments, "txt" sticky
// notes, "ics2" journal entries; "mbox" mails into one mailbox per folder
// (used alone: it cannot share a directory tree with the others).
//
// Items are parsed only when their turn comes and freed right after, so the
// memory of an export does not grow with the size of the file.
//
// Every file is written under a temporary name and renamed when complete;
// a rerun into a directory that holds an earlier conversion of the same
// file replaces that conversion's files (mbox: its mailboxes) and leaves
// every other file alone (ExportLedger). Damaged items the walk had to skip
// are counted by kind, as are the items of kinds no chosen format writes.

#include "sorrel/export/ExportStrategy.h"
#include "sorrel/export/ProgressReporter.h"
#include "sorrel/folders/PstFolderChoice.h"
#include "sorrel/folders/PstFolderItem.h"
#include "sorrel/threads/CancelToken.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class ExportLedger;
class ExportWriteQueue;
class QThreadPool;

class ExportManager : public QObject {
    Q_OBJECT
public:
    struct FormatResult {
        int total = 0;    // items found by the pre-scan
        int written = 0;  // files (or mailbox entries) written
        int failed = 0;   // items that could not be written, cancelled ones included
    };

    explicit ExportManager(QObject* parent = nullptr);
    // Cancels and waits until the walk and the writer have stopped.
    ~ExportManager() override;

    // Starts the run and returns: the pre-scan of root's chosen folders runs
    // on the export's thread, then, back on the calling thread, progressReady
    // per chosen format (or exportItemNotFound, or exportCompleted when
    // damaged items alone were found or the run was cancelled while
    // counting) and the conversion on the export's threads. Unknown keys are
    // ignored; "mbox" drops the other formats. Folders left out of choice are
    // not converted; their directories are made only on the way to chosen
    // subfolders. The caller's tree and choice are read during this call
    // only.
    void startExportToFiles(const PstFolderItemPtr& root, const QString& outputDirectory, const QStringList& formats,
                            const PstFolderChoice& choice = {});
    // Export for the desktop's applications: the chosen folders' contacts
    // ("vcf") collected into one new vCard file, their appointments ("ics")
    // and tasks ("vtodo") into one new calendar file, each created in
    // directory for its owner only (mode 0600; the caller keeps directory
    // private). Other keys are ignored. appFiles() names the files; they are
    // complete once exportCompleted has been emitted.
    void startExportToApp(const PstFolderItemPtr& root, const QString& directory, const QStringList& formats,
                          const PstFolderChoice& choice = {});
    // The files of the last export for applications by kind: "vcf" the
    // contacts, "ics" appointments and tasks; an empty path where the file
    // could not be made.
    QMap<QString, QString> appFiles() const { return m_appFiles; }
    bool isForApplications() const { return m_toApp; }
    // Also while counting: the run then ends with exportCompleted, nothing
    // written and no totals.
    void cancelExport();
    // From the start (the pre-scan included) until completion or cancellation.
    bool isExporting() const { return m_exporting; }
    // Set (the default): directories (and mailboxes) that stayed empty are removed.
    void setIgnoreEmptyFolders(bool ignore) { m_ignoreEmptyFolders = ignore; }
    bool ignoreEmptyFolders() const { return m_ignoreEmptyFolders; }

    // The chosen formats of the last start, in table order.
    QStringList formats() const { return m_formats; }
    // Per chosen format: totals set once the pre-scan has ended (progressReady,
    // exportItemNotFound), complete once exportCompleted has been emitted.
    QMap<QString, FormatResult> results() const { return m_results; }

    // Items the run left out, by kind (int(PstItemKind); kUnknownKind when
    // a damaged item's class could not be read): damaged ones (folders whose
    // structures are damaged count as Folder, their contents unknown), and
    // the items of kinds no chosen format writes. Set by the pre-scan: read
    // them once it has ended.
    static constexpr int kUnknownKind = -1;
    QMap<int, int> damagedByKind() const { return m_damaged; }
    int damagedCount() const;
    // The damaged items by name: the folder they are in (its names from
    // root's own down, joined by "/"; empty for a file node), their
    // descriptor id and kind. The first kMaxNamedDamaged only, so a file
    // damaged throughout does not fill memory; damagedCount() has them all.
    struct DamagedItem {
        QString folder;
        uint64_t id = 0;
        int kind = kUnknownKind;
    };
    static constexpr int kMaxNamedDamaged = 1000;
    QList<DamagedItem> damagedItems() const { return m_damagedItems; }
    QMap<int, int> notConvertedByKind() const { return m_notAsked; }
    // "1 mail", "3 journal entries", "2 items of unknown kind" (English,
    // as the command line has no catalogue).
    static QString kindCount(int kind, int count);
    // "mail", "journal entries", "item of unknown kind": kindCount's noun.
    static QString kindNoun(int kind, int count);

    // The first file or directory of the run that could not be written, and
    // why (the system's words, "Permission denied"); empty path when none.
    // Complete once exportCompleted has been emitted.
    struct Failure {
        QString path;
        QString reason;
    };
    Failure firstFailure() const;

    // "eml", "vcf", "ics", "txt", "ics2", "mbox".
    static const QStringList& allFormats();
    // "Emails", "Contacts", "Appointment", "Note", "Journal"; "Emails" for mbox.
    static QString progressLabel(const QString& format);

signals:
    // Once per start that found items (or damaged items only), when the
    // last item is done or the cancelled walk has stopped, even when no item
    // could be written.
    void exportCompleted();
    // format is the progress label.
    void progressReady(const QString& format, std::shared_ptr<ProgressReporter> reporter, int totalCount);
    // The pre-scan found nothing to convert and nothing damaged.
    void exportItemNotFound();

private slots:
    void onScanned();
    void onWalkFinished();

private:
    struct Walk;

    // What the pre-scan found to export in one folder: each item's descriptor
    // and format. The walk works from this plan, so a folder the pre-scan had
    // to load lets its item records go at once and memory stays flat.
    struct PlannedItem {
        uint64_t descriptorId;
        QString format;
    };

    QString formatFor(const PstItem& item) const;
    // On the export's thread: counts into m_scanTotals and plans the folder
    // of the run's copy (its items when chosen in m_runChoice) and the
    // subfolders that are or hold chosen ones; the walk visits the planned
    // folders only. path names the folder for the damaged items in it.
    // Stops when cancelled.
    void countItems(const PstFolderItemPtr& folder, const QString& path);
    // Ends a run the pre-scan found nothing to write for.
    void endWithoutWalk();
    void start(const PstFolderItemPtr& root, const QString& outputDirectory, const QStringList& chosen,
               const PstFolderChoice& choice, bool toApp);
    // A new file for format's group in directory, mode 0600, holding head; empty on failure (noted).
    QString createAppFile(const QString& directory, const QString& format, const QByteArray& head);
    void walk(const PstFolderItemPtr& root, const QString& outputDirectory);
    void exportToAppFiles(Walk& w, const PstFolderItemPtr& folder);
    void exportFolder(Walk& w, const PstFolderItemPtr& folder, const QString& directory, bool isRoot);
    void exportMailboxes(Walk& w, const PstFolderItemPtr& folder, const QString& directory, const QString& name,
                         bool isRoot, std::unique_ptr<ExportLedger>& ledger);
    int exportItems(Walk& w, const PstFolderItemPtr& folder, const QString& target, ExportLedger* ledger);
    QString childName(const PstFolderItemPtr& child, const QString& directory, QSet<QString>& taken,
                      const ExportLedger* ledger) const;
    bool makeDirectory(const Walk& w, const QString& directory);
    void noteFailure(const QString& path, const QString& reason);
    void completeIfDone();

    bool m_exporting = false;
    std::atomic_bool m_ignoreEmptyFolders{true};
    bool m_walkDone = true;
    bool m_completed = true;
    QStringList m_formats;
    bool m_mailboxes = false;
    bool m_toApp = false;
    QMap<QString, QString> m_appFiles;  // "vcf", "ics" -> file; written before the walk starts
    CancelToken m_cancel;
    QMap<QString, std::shared_ptr<ExportStrategy>> m_strategies;
    QMap<QString, std::shared_ptr<ProgressReporter>> m_reporters;
    QMap<QString, FormatResult> m_results;
    QHash<const PstFolderItem*, QList<PlannedItem>> m_plan;
    // The run's own copy of the chosen folders and the choice over it; the
    // pre-scan's totals, written by it and read once it has ended.
    PstFolderItemPtr m_runRoot;
    PstFolderChoice m_runChoice;
    QMap<QString, int> m_scanTotals;
    QString m_outputDirectory;
    std::shared_ptr<ExportWriteQueue> m_queue;  // the current run's
    // The file writer's: items handled and their outcomes per format, taken
    // into m_results once the writer has ended.
    QHash<QString, int> m_done;
    QMap<QString, FormatResult> m_tally;
    QMap<int, int> m_damaged;
    QList<DamagedItem> m_damagedItems;
    QMap<int, int> m_notAsked;
    QByteArray m_storeKey;
    mutable QMutex m_failureMutex;
    Failure m_firstFailure;
    QThreadPool* m_pool;
};
