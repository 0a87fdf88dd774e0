/*
 * Works out where the program keeps its files and creates those directories so that only the
 * current user can enter them. Each location starts from a Qt or XDG base, which absoluteOr swaps
 * for a home-relative default when the base is not absolute; productPath then appends the
 * organisation and application names. tempDirectory prefers a runtime directory that
 * runtimeDirectory has checked, and falls back to the cache. makeDirectories passes each location
 * to makePrivateDirectory, which creates it with mode 0700 and then checks it with lstat. The
 * edition id, homepage and display name are fixed at build time.
 */
#include "common/ProductProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#ifndef MARROWIN_EDITION_ID
// Used when the build defines no edition id; editionId() returns it.
#define MARROWIN_EDITION_ID "MARROWIN"
#endif
#ifndef MARROWIN_HOMEPAGE_URL
// By default the homepage is empty, so websiteUrl() returns an empty string.
#define MARROWIN_HOMEPAGE_URL ""
#endif

namespace ProductProfile {
namespace {

// cleanPath drops a trailing or doubled slash, so "/home/u/.config/" and "/home/u/.config" give
// the same result.
QString productPath(const QString& base)
{
    return QDir::cleanPath(base) + QLatin1Char('/') + QLatin1String(kOrganizationName) + QLatin1Char('/')
           + QLatin1String(kApplicationName);
}

// The base-directory rules ignore a relative XDG value; Qt 6.4 takes it as
// it stands, which would put the files below whatever the working directory is.
QString absoluteOr(const QString& path, const char* homeRelativeDefault)
{
    // An unset variable arrives as an empty string, which is not absolute either. For example, an
    // unset XDG_STATE_HOME gives home + "/.local/state".
    if (QDir::isAbsolutePath(path))
        return path;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(homeRelativeDefault);
}

// lstat does not follow links, so a symbolic link to a directory fails S_ISDIR and is refused. The
// owner must be the effective user.
bool isPrivateDirectoryOfMine(const QByteArray& path, struct stat& st)
{
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

QString editionId() { return QStringLiteral(MARROWIN_EDITION_ID); }

QString websiteUrl() { return QStringLiteral(MARROWIN_HOMEPAGE_URL); }

QString configDirectory()
{
    return productPath(absoluteOr(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), ".config"));
}

QString cacheDirectory()
{
    return productPath(absoluteOr(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation), ".cache"));
}

// Qt 6.4 has no state location: $XDG_STATE_HOME as the rules define it.
QString stateDirectory() { return productPath(absoluteOr(qEnvironmentVariable("XDG_STATE_HOME"), ".local/state")); }

QString logDirectory() { return stateDirectory() + QStringLiteral("/log"); }

QString runtimeDirectory()
{
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(value))
        return {};
    struct stat st {};
    const QByteArray native = QFile::encodeName(value);
    // Any group or other bit rejects the directory: mode 0750 fails and 0700 passes.
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {};
    return QDir::cleanPath(value);
}

QString tempDirectory()
{
    const QString runtime = runtimeDirectory();
    return runtime.isEmpty() ? cacheDirectory() + QStringLiteral("/tmp") : productPath(runtime);
}

bool makePrivateDirectory(const QString& path)
{
    // An empty path is refused rather than resolved to the working directory.
    if (path.isEmpty())
        return false;
    // A relative path is resolved against the current working directory.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray native = QFile::encodeName(clean);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        // Created closed from the start, so nobody else can slip in between.
        const QString parent = QFileInfo(clean).path();
        // The parents are made with default modes; only the last component is made 0700. EEXIST is
        // tolerated when something appears between lstat and mkdir, and the check below then
        // decides.
        if (!QDir().mkpath(parent) || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST))
            return false;
    }
    if (!isPrivateDirectoryOfMine(native, st))
        return false;
    // The 07777 mask includes the setuid, setgid and sticky bits, so for example 02700 is also
    // reset to 0700.
    return (st.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

bool makeDirectories()
{
    bool ok = true;
    for (const QString& dir : {logDirectory(), configDirectory(), cacheDirectory(), tempDirectory()})
        ok = makePrivateDirectory(dir) && ok;
    return ok;
}

QString displayName(const QString& editionId, const QString& makerId, const QString& channel,
                    const QString& fullName, const QString& shortName)
{
    // One edition always gets the full name, and so does the maker id on every channel but one.
    // With the constants shown, both names are the same text.
    if (editionId == QLatin1String("LUMENFOLD"))
        return fullName;
    if (makerId == QLatin1String("tarnwick") && channel != QLatin1String("MAS"))
        return fullName;
    return shortName;
}

QString displayName()
{
    // Computed once, on the first call.
    static const QString name = displayName(editionId(), QString::fromLatin1(kMakerId),
                                            QString::fromLatin1(kChannel), QString::fromLatin1(kApplicationName),
                                            QString::fromLatin1(kShortProductName));
    return name;
}

} // namespace ProductProfile
