// The readers of the recent-files list and the bookmarks file. The first
// byte chooses what the file holds: the other bytes as they are (checksum,
// older forms, damage), or those bytes sealed behind a matching checksum, so
// that the fuzzer's JSON gets past the checksum to the entry checks. Either
// way a read gives sound entries, and what is read once reads the same on
// the next start: a damaged file is set aside, an older one written again in
// the checked form.
#include "common/Checksum.h"
#include "host/window/BookmarkManager.h"
#include "host/window/RecentFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSet>

#include <cstdlib>

namespace {

void writeInput(const QString& path, const uint8_t* data, size_t size)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".damaged"));
    if (size == 0)
        return;  // no file
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QByteArray bytes = rest;
    if (data[0] & 1) {
        bytes = "{\"xxh3\":\"" + QByteArray::number(mw::checksum64(rest), 16).rightJustified(16, '0') + "\","
            + rest;
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::abort();
}

void checkRecentFiles(const uint8_t* data, size_t size)
{
    writeInput(recentFilesPath(), data, size);
    const QStringList first = loadRecentFiles();
    if (first.size() > kMaxRecentFiles || QSet<QString>(first.cbegin(), first.cend()).size() != first.size())
        std::abort();
    for (const QString& path : first) {
        if (!QDir::isAbsolutePath(path))
            std::abort();
    }
    if (loadRecentFiles() != first)
        std::abort();
}

void checkBookmarks(const uint8_t* data, size_t size)
{
    BookmarkManager* manager = BookmarkManager::instance();
    writeInput(manager->filePath(), data, size);
    const QJsonObject first = manager->load();
    if (first.contains(QLatin1String("version")) || first.contains(QLatin1String("xxh3")))
        std::abort();
    if (manager->load() != first)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkRecentFiles(data, size);
    checkBookmarks(data, size);
    return 0;
}
