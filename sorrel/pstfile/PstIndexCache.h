#pragma once
// The on-disk index cache (".pstidx"): a PST file's index table
// (PstIndexTable) saved as its image, so that a later open maps it instead
// of reading the file's b-trees. A cache is bound to the PST file's size,
// modification time and four header values, and carries its own format
// version and a checksum of its whole content.
//
// A cache is never trusted on its word: before any entry is used the whole
// file is read once, its checksum compared and every entry checked against
// the PST file as the b-tree reader checks the file's own. A cache that fails
// is deleted, the log says so, and the index is read from the PST file again.
// (What the checks cannot see, an entry that fits the file but is not the
// file's, is caught when an item is judged damaged: see PstFileIndex.h.)

#include "sorrel/pstfile/PstIndexTable.h"

#include <libpst/libpst.h>

#include <QString>

#include <memory>

namespace PstIndexCache {

// File in the cache directory named by the SHA-1 of the PST file's
// canonical (else absolute) path plus suffix; empty for an empty path. The
// search index uses the same rule with its own suffix.
QString cacheFilePathFor(const QString& pstPath, const QString& suffix);
// The ".pstidx" file for pstPath.
QString cachePathFor(const QString& pstPath);

// A fresh name beside cachePath for an image being written; it becomes the
// cache only through commit, so no reader ever meets it half-written.
QString temporaryPathFor(const QString& cachePath);
// Renames a complete image into place (replacing the old cache); false
// when that fails (the image is removed then).
bool commit(const QString& temporaryPath, const QString& cachePath);

// The table of pf's file from cachePath, mapped, when the cache is intact
// and made for the file as it is now; null otherwise. A damaged cache (not a
// missing or stale one) is deleted and logged. pf comes from pst_open.
std::shared_ptr<PstIndexTable> loadIndexCache(const pst_file* pf, const QString& cachePath);

// Deletes a cache found not to describe its file, with a log line that says
// why; the next open reads the index from the file again.
void dropCache(const QString& cachePath, const QString& why);

// Sets the modification time of a used cache file to now (keeps it from pruning).
void touchCacheFile(const QString& cachePath);

// Deletes cache and search index files not used for 15 days, and images
// left half-written (by a process that was killed) for a day; does its work
// once per process.
void pruneCacheFiles();
// The prune itself, every time it is called; returns the number deleted.
int pruneCacheFilesNow();

} // namespace PstIndexCache
