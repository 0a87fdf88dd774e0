#pragma once
// Small JSON files of the program (recent files, bookmarks, the PST
// workspace): written atomically so that a crash or a full disk never leaves
// a file half-written or empty.
//
// Each also carries a checksum of its whole content: a JSON object whose
// text opens with
//     {"xxh3":"<16 lower-case hex digits>",
// followed by the rest of the object; the digits are the XXH3-64
// (common/Checksum.h) of every byte after that comma. A flipped bit, a cut
// or an edit by hand no longer matches. The object's own members (its
// format version, its entries) are the caller's to check. Files written
// before checksums are told apart (Unchecked) so that their owner can read
// its old format once and write the new one.
//
// Any thread; no state but the record of files already set aside.

#include <QJsonDocument>
#include <QString>

class QJsonObject;

namespace JsonFile {

enum class Checked {
    Missing,    // no file
    Sound,      // checksum matches; document: the object without "xxh3"
    Unchecked,  // JSON without a checksum (an older file); document: as read
    Damaged,    // anything else; problem says what
};

struct CheckedRead {
    Checked status = Checked::Missing;
    QJsonDocument document;
    QString problem;
};

// What bytes hold (Missing is never answered).
CheckedRead parseChecked(const QByteArray& bytes);
// The file at path (Missing when it is no regular file); a file larger than
// maxSize is Damaged unread.
CheckedRead readChecked(const QString& path, qint64 maxSize);
// content (not empty) with its checksum in front, in the given layout.
QByteArray serializeChecked(const QJsonObject& content, QJsonDocument::JsonFormat format);
// Writes serializeChecked(content, format) through a save file that replaces
// path only once everything is on disk; creates the directory when needed. A
// failure leaves the old file as it was, is logged as a warning ("Could not
// save <path>: <why>") and returns false.
bool writeChecked(const QString& path, const QJsonObject& content, QJsonDocument::JsonFormat format);

// A file that failed its checks is renamed to "<path>.damaged" (replacing an
// earlier one) or, when that fails, deleted, so that it is neither used nor
// read again; the warning "<what> <path> is damaged (<why>); it was set
// aside as <path>.damaged." (or "...; it was deleted.") says so. A file that
// can be neither ("...; it could not be moved and is not used.") is
// reported once per process.
void setAside(const QString& path, const QString& what, const QString& why);

} // namespace JsonFile
