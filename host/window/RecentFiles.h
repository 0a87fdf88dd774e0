#pragma once
// The recently opened documents: "recent_files.json" in the configuration
// directory, most recent first. There is no copy in memory; every use reads
// the file again.
//
// The file is a checked JSON file (common/JsonFile.h): {"version": 2,
// "files": [absolute paths]}. A file whose checksum, version or any entry
// (an absolute path, at most 10, no repeats) fails is set aside as
// "recent_files.json.damaged", logged once, and reads as an empty list. The
// older form, a bare array of paths without checksum, is still read (its
// empty, repeated, relative and non-string entries skipped, the first 10
// kept) and at once written again in the checked form.

#include <QStringList>

inline constexpr int kMaxRecentFiles = 10;
inline constexpr int kRecentFilesVersion = 2;

// The file's path; the configuration directory is created on the way.
QString recentFilesPath();

// Puts path (made absolute and clean) at the front, drops an earlier entry
// of the same path and keeps the 10 most recent. Paths compare exactly:
// "Mail.pst" and "mail.pst" are two files.
void addRecentFile(const QString& path);

// The list in order, at most 10; empty when the file is missing, unreadable
// or damaged.
QStringList loadRecentFiles();

// Drops these paths (compared exactly) from the list; the file is written
// only when one of them was in it.
void removeRecentFiles(const QStringList& paths);
