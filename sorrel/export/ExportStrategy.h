#pragma once
// How one format writes one parsed item: ExportToEml (mails, .eml),
// ExportToVcf (contacts, .vcf), ExportToIcs (appointments, .ics),
// ExportToIcs2 (journal entries, .ics), ExportToVtodo (tasks, .ics),
// ExportToTxt (sticky notes, .txt) and
// ExportToMbox (mails appended to their folder's mailbox file). Contacts,
// appointments and tasks can also be collected into one file for a whole
// export (setOneFile). Strategies are called holding the library lock, one
// item at a time.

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

class ExportStrategy {
public:
    ExportStrategy() = default;
    virtual ~ExportStrategy() = default;
    ExportStrategy(const ExportStrategy&) = delete;
    ExportStrategy& operator=(const ExportStrategy&) = delete;

    // Writes the item (null when it did not parse) into target: the folder's
    // directory, or for ExportToMbox the folder's mailbox file. An empty
    // target means the folder has no usable place; the item then fails.
    // node is where the item's structures are, for what libpst leaves out.
    virtual bool exportItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node,
                            const QString& target, const CancelToken& cancel) = 0;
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
    // written (from the worker).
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
    // part the format needs (warning "Export failed: PST <what> is empty."),
    // write it to a temporary file (warning "Export <format> failed: unable
    // to open output file <path>."), close it and give it its name. A file
    // that could not be written completely is removed and the item fails.
    bool exportToNewFile(pst_item* item, bool hasPart, const char* what, const QString& directory,
                         const QString& defaultName, const CancelToken& cancel,
                         const std::function<bool(FILE*)>& write);

    // The same steps for one file that collects items: what write writes is
    // appended to target; an item not appended completely is cut off again,
    // so it cannot run into the next one.
    bool appendToFile(pst_item* item, bool hasPart, const char* what, const QString& target,
                      const CancelToken& cancel, const std::function<bool(FILE*)>& write);
    // exportToNewFile, or appendToFile when collecting into one file.
    bool writeItem(pst_item* item, bool hasPart, const char* what, const QString& target,
                   const QString& defaultName, const CancelToken& cancel, const std::function<bool(FILE*)>& write);

    void noteFailure(const QString& path, int error) const;

private:
    // Counts the item; false (with the warning) when it lacks its part, or when cancelled.
    bool startItem(pst_item* item, bool hasPart, const char* what, const CancelToken& cancel);

protected:
    QByteArray m_storeKey;
    int m_count = 0;
    bool m_oneFile = false;

private:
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
    bool exportItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node, const QString& target,
                    const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("eml"); }
};

class ExportToVcf : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    bool exportItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node, const QString& target,
                    const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("vcf"); }
};

class ExportToIcs : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    bool exportItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node, const QString& target,
                    const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("ics"); }
};

class ExportToIcs2 : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    bool exportItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node, const QString& target,
                    const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("ics"); }
};

class ExportToVtodo : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    bool exportItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node, const QString& target,
                    const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("ics"); }
};

class ExportToTxt : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    bool exportItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node, const QString& target,
                    const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("txt"); }
};

class ExportToMbox : public ExportStrategy {
public:
    using ExportStrategy::ExportStrategy;
    // Appends the mail to the mailbox file target; a mail that could not be
    // appended completely is cut off again.
    bool exportItem(const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node, const QString& target,
                    const CancelToken& cancel) override;
    QString formatKey() const override { return QStringLiteral("mbox"); }
};
