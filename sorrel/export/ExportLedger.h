#pragma once
// Which files of one output directory a conversion of one PST file wrote,
// so that a rerun into the same directory replaces them (instead of adding
// "_1" copies beside them) and leaves every other file alone.
//
// The ledger is the file ".marrowin-<store key>" in the directory: a header
// line, then one file name per line, appended as each file is completed, so
// that a run killed midway is still known to the next one. A run reads the
// earlier names, claims each name it writes again, and when it is done with
// the directory removes the earlier files it did not write again (only when
// it was not cancelled) and rewrites the ledger with what is there now.
//
// Files are written under a temporary name (".marrowin-part-XXXXXX") and
// renamed when complete (commit): an interrupted write never leaves a
// truncated file under a final name. Parts a killed run left behind are
// removed when a ledger of the directory exists. A new name is linked to its
// part, named in the ledger and only then is the part unlinked, so a run
// killed between the two still leaves the name known as ours (the part's
// second link); on a file system without hard links the part is renamed.
//
// One ledger per directory and run, used by one thread at a time.

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdio>

struct stat;

class ExportLedger {
public:
    // Reads the directory's earlier ledger for storeKey, if any.
    ExportLedger(const QString& directory, const QByteArray& storeKey);
    // finish(false) when not finished.
    ~ExportLedger();
    ExportLedger(const ExportLedger&) = delete;
    ExportLedger& operator=(const ExportLedger&) = delete;

    const QString& directory() const { return m_directory; }

    // Whether a new file may take name: nothing has it, or an earlier run's
    // file of ours has it that this run has not written again yet.
    bool isFree(const QString& name) const;
    // An earlier run's file of ours that this run has not written yet.
    bool isEarlier(const QString& name) const;

    // A new temporary file in the directory for writing (0600 until commit
    // gives it the usual mode); null with errno set on failure.
    FILE* createPart(QString* partPath);
    // Gives the completed part its final name: replaces an earlier file of
    // ours, never anything else. When name has been taken meanwhile, false
    // with errno EEXIST (try the next name). The part is removed on any
    // failure but EEXIST.
    bool commit(const QString& partPath, const QString& name);

    // Done with the directory. complete: the run was not cancelled, so the
    // earlier files not written again are removed.
    void finish(bool complete);

    // Ledger files and parts are ours, never items.
    static bool isOwnName(const QString& name);

private:
    void readEarlier();
    void removeParts();
    void adoptLinkOf(const struct stat& part);
    void openJournal();
    void append(const QString& name);
    void rewrite();

    QString m_directory;
    QString m_ledgerPath;
    QSet<QString> m_earlier;   // names an earlier run wrote, not yet written again
    QSet<QString> m_written;   // names this run wrote
    FILE* m_journal = nullptr;
    bool m_finished = false;
};
