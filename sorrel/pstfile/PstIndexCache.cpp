/*
 * Maps a PST file to its index cache file and manages that file's life: naming, writing under a
 * temporary name, replacing, loading, deleting when damaged, and pruning. The cache name is the
 * SHA-1 of the PST path, so `cacheFilePathFor` is the only link between a PST file and its cache.
 * A writer takes a name from `temporaryPathFor`, writes the image there, then calls `commit`. A
 * reader calls `loadIndexCache` and, on use, `touchCacheFile`, which refreshes the modification
 * time that `pruneCacheFilesNow` measures age by.
 */
#include "sorrel/pstfile/PstIndexCache.h"

#include "common/Log.h"
#include "common/ProductProfile.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace PstIndexCache {
namespace {

// Ages are measured from the modification time, which `touchCacheFile` refreshes on use. Finished
// caches and search indexes get 15 days; half-written `.part` images get one day.
constexpr qint64 kPruneAgeSecs = 15 * 24 * 3600;
constexpr qint64 kUnfinishedAgeSecs = 24 * 3600;
// Images being written: "<cache name>.<pid>-<n>.part".
constexpr char kPartSuffix[] = ".part";

} // namespace

QString cacheFilePathFor(const QString& pstPath, const QString& suffix)
{
    if (pstPath.isEmpty())
        return {};
    const QFileInfo info(pstPath);
    // `canonicalFilePath` resolves links and is empty for a path that does not exist, so different
    // spellings of one existing file share a cache. The absolute path is the fallback.
    QString key = info.canonicalFilePath();
    if (key.isEmpty())
        key = info.absoluteFilePath();
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir::toNativeSeparators(ProductProfile::cacheDirectory() + QLatin1Char('/') + QString::fromLatin1(hash)
                                    + suffix);
}

QString cachePathFor(const QString& pstPath) { return cacheFilePathFor(pstPath, QStringLiteral(".pstidx")); }

QString temporaryPathFor(const QString& cachePath)
{
    if (cachePath.isEmpty())
        return {};
    // The process id plus a counter shared by all threads keep two writers, in this process or
    // another, from picking the same name.
    static QAtomicInteger<quint32> counter;
    // Creates the cache directory first, so the writer can open the temporary file even on the
    // first run.
    QDir().mkpath(QFileInfo(cachePath).absolutePath());
    return cachePath + QStringLiteral(".%1-%2").arg(QCoreApplication::applicationPid()).arg(counter.fetchAndAddRelaxed(1))
        + QLatin1String(kPartSuffix);
}

bool commit(const QString& temporaryPath, const QString& cachePath)
{
    // On POSIX, `rename` replaces an existing cache in one step, so a reader sees either the old
    // image or the new one.
    if (std::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(cachePath).constData()) == 0)
        return true;
    QFile::remove(temporaryPath);
    return false;
}

void dropCache(const QString& cachePath, const QString& why)
{
    QFile::remove(cachePath);
    mw::logWarning(QStringLiteral("Pst index cache %1 is damaged (%2); it was deleted and the index is read from the "
                                  "file again.")
                       .arg(QDir::toNativeSeparators(cachePath), why));
}

std::shared_ptr<PstIndexTable> loadIndexCache(const pst_file* pf, const QString& cachePath)
{
    PstIndexStamp stamp;
    // Without a stamp of the open file nothing can be compared, so no cache is used.
    if (cachePath.isEmpty() || !pstIndexStampOf(pf, stamp) || !QFileInfo::exists(cachePath))
        return {};
    PstIndexVerdict verdict;
    // The stamp's file size doubles as the bound that every block entry must fit inside.
    std::shared_ptr<PstIndexTable> table = pstMapIndexFile(cachePath, stamp, uint64_t(stamp.fileSize), &verdict);
    // A cache of an older format is no damage: it is simply replaced.
    if (!verdict.ok() && !verdict.otherFormat)
        dropCache(cachePath, verdict.problem);
    return table;
}

void touchCacheFile(const QString& cachePath)
{
    if (cachePath.isEmpty() || !QFile::exists(cachePath))
        return;
    QFile file(cachePath);
    // `setFileTime` works only on an opened file, hence the read-write open; a failed open leaves
    // the time as it was.
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
}

int pruneCacheFilesNow()
{
    const QDir dir(ProductProfile::cacheDirectory());
    if (!dir.exists())
        return 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int removed = 0;
    const struct {
        const char* pattern;
        qint64 age;
    } kinds[] = {{"*.pstidx", kPruneAgeSecs}, {"*.pstsrch", kPruneAgeSecs}, {"*.pstidx.*.part", kUnfinishedAgeSecs}};
    for (const auto& kind : kinds) {
        const QFileInfoList files =
            dir.entryInfoList({QString::fromLatin1(kind.pattern)}, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
        for (const QFileInfo& info : files) {
            // A file counts only when it was actually deleted; one still in use and refused by the
            // system is left for the next prune.
            if (info.lastModified() < now.addSecs(-kind.age) && QFile::remove(info.absoluteFilePath()))
                ++removed;
        }
    }
    if (removed > 0)
        mw::logInfo(QStringLiteral("Pruned %1 stale pst index cache file(s).").arg(removed));
    return removed;
}

void pruneCacheFiles()
{
    // `call_once` runs the prune at most once per process, even when several threads open files at
    // the same time.
    static std::once_flag once;
    std::call_once(once, [] { pruneCacheFilesNow(); });
}

} // namespace PstIndexCache
