#pragma once
// The module's workspace between runs, in "pst_session.json" beside the
// settings: the open files, the expanded and the current tree nodes (tree
// path keys), the search box's text, the item list's sort and the panes'
// widths. Read once at start; written atomically (a kill in the middle
// leaves the previous file), so a reader only ever sees a whole file or
// none. No widget code.
//
// The file is a checked JSON file (common/JsonFile.h) of format version 2.
// It is trusted only whole: a file whose checksum or version fails, or any
// of whose members has the wrong type or value (a path that is not
// absolute, a repeat, an unknown sort, a width out of range), is set aside
// as "pst_session.json.damaged", logged once, and the module starts as
// without a file. Version 1, written before checksums, is still read with
// its old lenient rules (entries of the wrong kind skipped, a file written
// before the sort and the widths were kept reads with neither) and written
// again at once as version 2.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct PstSession {
    QStringList openFiles;          // absolute paths, tree order, then the queued ones
    QStringList expandedTreePaths;  // tree path keys
    QString currentTreePath;        // tree path key, empty for none
    QString searchText;             // as typed
    QString sortField;              // the sort menu's field ("none", "subject", "date"); empty: not kept
    QString sortOrder;              // "asc" or "desc"; empty: not kept
    QList<int> splitterSizes;       // the panes' widths, tree first; empty: not kept

    bool operator==(const PstSession& other) const = default;
};

namespace pstsession {

inline constexpr int kVersion = 2;
inline constexpr int kUncheckedVersion = 1;
// A larger file is no workspace of ours: it is set aside, not read.
inline constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
inline constexpr int kMaxPanes = 16;
inline constexpr int kMaxPaneWidth = 1000000;

enum class Read { Missing, Sound, Unchecked, Damaged };

struct SessionRead {
    Read status = Read::Missing;
    PstSession session;  // empty unless Sound or Unchecked
    QString problem;     // Damaged: why
};

// path when not empty, else "pst_session.json" in the configuration directory.
QString sessionPathFor(const QString& path = {});
// Without empty strings and repeats (first kept, order kept).
QStringList cleanList(const QStringList& list);
// What the bytes of a file hold (never Missing). A Sound or Unchecked record
// always serializes to a Sound file.
SessionRead parseSession(const QByteArray& bytes);
// The checked file's bytes; the lists are cleaned on the way.
QByteArray serializeSession(const PstSession& session);
// Never fails: a missing file is an empty record; a damaged one is set aside
// and logged, and gives an empty record; a version 1 file is rewritten as
// version 2.
PstSession readSession(const QString& path);
// Creates the directory (private when it is the configuration directory)
// and replaces the file atomically; false (the old file stays) on failure.
bool writeSession(const QString& path, const PstSession& session);

} // namespace pstsession
