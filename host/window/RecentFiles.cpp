/*
 * Keeps the recent files list on disk only: each load, add or remove reads the checked JSON file
 * afresh and writes it whole through writeList. loadRecentFiles decides by the read's status. A
 * sound file must pass checkedList strictly, while the older bare array is read leniently by
 * olderList and rewritten at once. Anything else is handed to JsonFile::setAside with the problem
 * found. addRecentFile and removeRecentFiles both start from loadRecentFiles, so after a damaged
 * file is set aside the next write starts a fresh list.
 */
#include "host/window/RecentFiles.h"

#include "common/JsonFile.h"
#include "common/ProductProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// A list file is a few kB; anything far larger is not ours.
constexpr qint64 kMaxFileSize = 1024 * 1024;

// An embedded NUL is rejected as well: no file on disk can have such a name.
bool isAbsolutePath(const QString& path) { return QDir::isAbsolutePath(path) && !path.contains(QChar(0)); }

void writeList(const QStringList& files)
{
    QJsonObject content;
    content.insert(QLatin1String("version"), kRecentFilesVersion);
    content.insert(QLatin1String("files"), QJsonArray::fromStringList(files));
    JsonFile::writeChecked(recentFilesPath(), content, QJsonDocument::Indented);
}

// The checked form's list; a problem when any part of it fails.
QStringList checkedList(const QJsonObject& content, QString* problem)
{
    const QJsonValue version = content.value(QLatin1String("version"));
    // JSON numbers are doubles, so the version is compared as one. A missing key gives an
    // undefined value, and its text in the problem is then empty.
    if (!version.isDouble() || version.toDouble() != kRecentFilesVersion) {
        *problem = QStringLiteral("format version %1").arg(version.toVariant().toString());
        return {};
    }
    const QJsonValue array = content.value(QLatin1String("files"));
    if (!array.isArray() || array.toArray().size() > kMaxRecentFiles) {
        *problem = QStringLiteral("no list of at most %1 files").arg(kMaxRecentFiles);
        return {};
    }
    QStringList files;
    for (const QJsonValue& value : array.toArray()) {
        const QString path = value.toString();
        // Unlike olderList, a single bad entry rejects the whole file. A non-string value gives an
        // empty path, so the isString check and isAbsolutePath both refuse it.
        if (!value.isString() || !isAbsolutePath(path) || files.contains(path)) {
            *problem = QStringLiteral("an entry that is no absolute path or a repeat");
            return {};
        }
        files.append(path);
    }
    return files;
}

// The bare array written before checksums, read as leniently as it was then.
QStringList olderList(const QJsonArray& array)
{
    QStringList files;
    for (const QJsonValue& value : array) {
        const QString path = value.toString();
        if (!isAbsolutePath(path) || files.contains(path))
            continue;
        files.append(path);
        // Stops at the cap while reading, so an older array of 15 good paths keeps its first 10
        // and ignores the rest.
        if (files.size() == kMaxRecentFiles)
            break;
    }
    return files;
}

} // namespace

QString recentFilesPath()
{
    const QString dir = ProductProfile::configDirectory();
    QDir().mkpath(dir);
    return dir + QStringLiteral("/recent_files.json");
}

void addRecentFile(const QString& path)
{
    if (path.isEmpty())
        return;
    // Example: "docs/../Mail.pst" with /home/u as the current directory becomes
    // "/home/u/Mail.pst", so the same file added two ways ends up as one entry.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList files = loadRecentFiles();
    files.removeAll(absolute);
    files.prepend(absolute);
    // The prepend can make the list one longer than kMaxRecentFiles; the loop trims from the
    // oldest end.
    while (files.size() > kMaxRecentFiles)
        files.removeLast();
    writeList(files);
}

void removeRecentFiles(const QStringList& paths)
{
    QStringList files = loadRecentFiles();
    const qsizetype before = files.size();
    for (const QString& path : paths)
        files.removeAll(path);
    // Comparing sizes means the file is not written at all when none of the paths were listed.
    if (files.size() != before)
        writeList(files);
}

QStringList loadRecentFiles()
{
    const QString path = recentFilesPath();
    const JsonFile::CheckedRead read = JsonFile::readChecked(path, kMaxFileSize);
    QString problem = read.problem;
    switch (read.status) {
    case JsonFile::Checked::Missing:
        return {};
    case JsonFile::Checked::Sound: {
        const QStringList files = checkedList(read.document.object(), &problem);
        if (problem.isEmpty())
            return files;
        break;
    }
    case JsonFile::Checked::Unchecked:
        if (read.document.isArray()) {
            const QStringList files = olderList(read.document.array());
            // The older form is written back in the checked form straight away, so the next load
            // takes the Sound branch.
            writeList(files);
            return files;
        }
        problem = QStringLiteral("no list of files");
        break;
    case JsonFile::Checked::Damaged:
        break;
    }
    // Reached for Damaged, and for Sound or Unchecked content that failed. problem then holds
    // either the read's own reason or the one found above.
    JsonFile::setAside(path, QStringLiteral("Recent files list"), problem);
    return {};
}
