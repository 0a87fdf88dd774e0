#pragma once
// How one format writes one parsed item: ExportToEml (mails, .eml),
// ExportToVcf (contacts, .vcf), ExportToIcs (appointments, .ics),
// ExportToIcs2 (journal entries, .ics), ExportToVtodo (tasks, .ics),
// ExportToTxt (sticky notes, .txt) and
// ExportToMbox (mails appended to their folder's mailbox file). Contacts,
// appointments and tasks can also be collected into one file for a whole
// export (setOneFile).
//
// An item is written in two halves: prepareItem, on the walk holding the
// library lock, reads everything the item needs from libpst and makes its
// output in memory; writeOutput, on the export's file writer without the
// lock, makes, writes and names its file (or appends to target), items in
// walk order. One walk and one writer per strategy: prepareItem touches only
// the walk's state (the count, the ledger set), writeOutput only the
// writer's (the names given so far).

#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/pstfile/PstMessageReader.h"
#include "sorrel/threads/CancelToken.h"

#include <libpst/libpst.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdio>
#include <functional>

class ExportLedger;

// One item's output, made by the walk for the file writer.
struct ExportOutput {
    bool ready = false;     // false: the item failed already (warned)
    bool rendered = true;   // false: making the text failed; the item fails as a write would
    bool append = false;    // appended to target (one file) instead of a new file in it
    QByteArray bytes;       // the file's text
    QString baseName;       // a new file's name before "_N" and the extension
    QString target;         // the folder's directory, or the file collected into
    ExportLedger* ledger = nullptr;  // the directory's, set by the walk; outlives the output
};

class ExportStrategy {
public:
    ExportStrategy() = default;
    virtual ~ExportStrategy() = default;
    ExportStrategy(const ExportStrategy&) = delete;
    ExportStrategy& operator=(const ExportStrategy&) = delete;

    // Makes the output of the item (null when it did not parse) for target:
    // the folder's directory, or for ExportToMbox the folder's mailbox file.
    // An empty target means the folder has no usable place; the item then
    // fails. node is where the item's structures are, for what libpst leaves
    // out. Counts the item.
    virtual ExportOutput prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                                     const QString& target, const CancelToken& cancel) = 0;
    // Writes an output of prepareItem: a new file under a free name in its
    // directory, or appended to its file. False when the item failed, the
    // write failed (warned and passed to the failure sink; nothing of the
    // item is left). Written after a cancel too: the walk stops, the items
    // it made are written.
    bool writeOutput(const ExportOutput& output);
    // The file extension, which names the format in logs: "eml", "vcf",
    // "ics" (journal entries too), "txt", "mbox".
    virtual QString formatKey() const = 0;

    // Items this strategy was asked to write in the current run.
    int count() const { return m_count; }
    void resetCount() { m_count = 0; }
    // The store key of the file the items come from (iCalendar UIDs).
    void setStoreKey(const QByteArray& key) { m_storeKey = key; }

    // The ledger of the directory being written (see ExportLedger): the
    // files of an earlier conversion of the same file are replaced, no other
    // file is. Without one (or for another directory) each file opens the
    // directory's ledger itself.
    void setLedger(ExportLedger* ledger) { m_ledger = ledger; }
    // Collect into one file: target is that file, and each item is appended
    // to it (a card to a vCard file; an appointment's or a task's components
    // to a calendar whose begin and end the caller writes). Off: one new
    // file per item in the target directory.
    void setOneFile(bool oneFile) { m_oneFile = oneFile; }
    // Called with the path and the reason of each file that could not be
    // written (from the file writer).
    using FailureSink = std::function<void(const QString& path, const QString& reason)>;
    void setFailureSink(FailureSink sink) { m_failureSink = std::move(sink); }

    // The name of a new file for the item in the ledger's directory: its
    // subject made a file name (defaultName when it has none), then "_1",
    // "_2"... until the ledger may give it (ExportLedger::mayBeFree).
    QString makeOutputName(pst_item* item, const ExportLedger& ledger, const QString& defaultName);
    // The item's subject made a file name (no extension), defaultName when
    // it has none: what every file of one item is named after.
    static QString itemBaseName(pst_item* item, const QString& defaultName);

protected:
    // The common steps of the file formats: count the item, check it has the
    // part the format needs (warning "Export failed: PST <what> is empty.")
    // and make its text with write (or take text). writeOutput then writes
    // it to an unnamed file (warning "Export <format> failed: unable to open
    // output file <path>.") and gives it its name. A file that could not be
    // written completely is removed and the item fails.
    using Render = std::function<bool(FILE*)>;
    ExportOutput newFile(pst_item* item, bool hasPart, const char* what, const QString& directory,
                         const QString& defaultName, const CancelToken& cancel, const Render& write);
    ExportOutput newFile(pst_item* item, bool hasPart, const char* what, const QString& directory,
                         const QString& defaultName, const CancelToken& cancel, const QByteArray& text);

    // The same steps for one file that collects items: the text is appended
    // to target; an item not appended completely is cut off again, so it
    // cannot run into the next one.
    ExportOutput appendTo(pst_item* item, bool hasPart, const char* what, const QString& target,
                          const CancelToken& cancel, const Render& write);
    // newFile, or appendTo when collecting into one file.
    ExportOutput fileOrAppend(pst_item* item, bool hasPart, const char* what, const QString& target,
                              const QString& defaultName, const CancelToken& cancel, const QByteArray& text);

    void noteFailure(const QString& path, int error) const;

private:
    // Counts the item; false (with the warning) when it lacks its part, or when cancelled.
    bool startItem(pst_item* item, bool hasPart, const char* what, const CancelToken& cancel);

protected:
    QByteArray m_storeKey;
    int m_count = 0;
    bool m_oneFile = false;

private:
    bool writeNewFile(const ExportOutput& output);
    bool appendOutput(const ExportOutput& output);
    QString nextFreeName(const ExportLedger& ledger, const QString& base, const QString& extension);

    ExportLedger* m_ledger = nullptr;
    FailureSink m_failureSink;

    // Per directory being written: the next "_N" to try for a name that was
    // taken before, so that many items of one name stay cheap to place.
    QString m_suffixDirectory;
    QHash<QString, int> m_nextSuffix;
};

class ExportToEml : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    ExportOutput prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                             const QString& target, const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("eml"); }
};

class ExportToVcf : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    ExportOutput prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                             const QString& target, const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("vcf"); }
};

class ExportToIcs : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    ExportOutput prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                             const QString& target, const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("ics"); }
};

class ExportToIcs2 : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    ExportOutput prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                             const QString& target, const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("ics"); }
};

class ExportToVtodo : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    ExportOutput prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                             const QString& target, const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("ics"); }
};

class ExportToTxt : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    ExportOutput prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                             const QString& target, const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("txt"); }
};

class ExportToMbox : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    // Appends the mail to the mailbox file target; a mail that could not be
    // appended completely is cut off again.
    ExportOutput prepareItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                             const QString& target, const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("mbox"); }
};
