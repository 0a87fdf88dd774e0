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
// A new item's file is written without a name (O_TMPFILE) and linked under
// its name when complete: an interrupted write never leaves a truncated file
// under a final name, nor any part at all. Just before the link the ledger
// gets the name with the file's inode and birth time, so a run killed right
// after the link still leaves the name known as ours; a name so recorded
// counts as ours only while that very file has it. Where the file system
// cannot make unnamed files, the file is written under a temporary name
// (".marrowin-part-XXXXXX") and renamed instead; parts a killed run left
// behind are removed when a ledger of the directory exists.
//
// Ledger lines end in a newline (a torn last line is ignored); a line is a
// name, or a name, a tab, the inode number, a tab and the birth time in
// nanoseconds (0 when the file system has none).
//
// One ledger per directory and run, used by one thread at a time.

#include <QByteArray>
#include <QHash>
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

    // Whether a new file may try name: neither this run nor a failed commit
    // has found it taken. No look at the directory: commitFile has the last
    // word (EEXIST).
    bool mayBeFree(const QString& name) const;

    // A new file for writing in the directory, unnamed until commitFile
    // names it (or under a temporary name where the file system cannot make
    // unnamed files); null with errno set on failure.
    FILE* createFile();
    // Flushes the completed file and gives it its final name: replaces an
    // earlier file of ours, never anything else. When name is taken, false
    // with errno EEXIST and the file stays open for the next name; on
    // success and on any other failure the file is closed and nothing of it
    // is left on failure.
    bool commitFile(FILE* file, const QString& name);
    // Closes a file that is not to be committed; nothing of it is left.
    void discardFile(FILE* file);

    // A new temporary file in the directory for writing, named
    // ".marrowin-part-XXXXXX"; null with errno set on failure.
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
    void append(const QByteArray& line);
    // Records name as about to be given to the file fd (or path when fd < 0);
    // false with errno set when the file cannot be identified.
    bool appendClaim(const QString& name, int fd, const QByteArray& path);
    bool linkUnnamed(int fd, const QByteArray& to);
    bool unnamedFilesWork();
    void rewrite();

    QString m_directory;
    QString m_ledgerPath;
    QSet<QString> m_earlier;   // names an earlier run wrote, not yet written again
    QSet<QString> m_written;   // names this run wrote
    QSet<QString> m_taken;     // names a commit found taken by files not ours
    QHash<FILE*, QString> m_namedParts;  // createFile's files with a temporary name
    QByteArray m_encodedDirectory;
    enum class Unnamed { Unknown, Yes, No } m_unnamed = Unnamed::Unknown;
    FILE* m_journal = nullptr;
    bool m_finished = false;
};
