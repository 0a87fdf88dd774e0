/*
 * Changes bookmarks by read-modify-write: addBookmark, removeBookmark and renameBookmark each call
 * load, edit a copy of the "bookmarks" array, write it back through save and, when something
 * changed, emit bookmarksChanged. load uses JsonFile's read status to decide whether the content
 * can be used. It turns the older unversioned form into the checked form by writing it back at
 * once, and sets aside anything else. fileEntries and isBookmark are the shape checks load relies
 * on. writeFile stamps the version on every write.
 */
#include "host/window/BookmarkManager.h"

#include "common/JsonFile.h"
#include "common/ProductProfile.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString kBookmarks = QStringLiteral("bookmarks");
const QString kFileName = QStringLiteral("fileName");
const QString kChildren = QStringLiteral("children");
const QString kTitle = QStringLiteral("title");
const QString kPage = QStringLiteral("page");
const QString kVersion = QStringLiteral("version");

// A bookmark file is a few kB; anything far larger is not ours.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// content is taken by value, so the version and the empty array added here never reach the caller.
// The default array means an object without "bookmarks", such as the empty one load returns, is
// still written in the shape load accepts.
bool writeFile(const QString& path, QJsonObject content)
{
    content.insert(kVersion, kBookmarksVersion);
    if (!content.value(kBookmarks).isArray())
        content.insert(kBookmarks, QJsonArray());
    return JsonFile::writeChecked(path, content, QJsonDocument::Indented);
}

// A page must be a JSON number with a whole value. 3 passes because toInt gives 3. 3.5 fails
// because toInt falls back to -1, which differs from 3.5. -1 itself passes.
bool isPage(const QJsonValue& value) { return value.isDouble() && value.toDouble() == value.toInt(-1); }

bool isBookmark(const QJsonValue& value)
{
    const QJsonObject bookmark = value.toObject();
    return value.isObject() && bookmark.value(kTitle).isString() && isPage(bookmark.value(kPage));
}

// The file entries, checked (a problem at the first member of the wrong
// type) or, for the older form, with what is of the wrong type skipped.
QJsonArray fileEntries(const QJsonValue& value, bool strict, QString* problem)
{
    if (!value.isArray()) {
        if (strict)
            *problem = QStringLiteral("\"bookmarks\" is no list");
        return {};
    }
    QJsonArray files;
    for (const QJsonValue& file : value.toArray()) {
        QJsonObject entry = file.toObject();
        const QJsonValue children = entry.value(kChildren);
        // In strict mode, one bad child makes the whole file unsound. For example, children
        // [{"title":"A","page":3},{"title":5,"page":1}] set the problem and return an empty array,
        // where loose mode keeps only A.
        bool sound = file.isObject() && entry.value(kFileName).isString() && children.isArray();
        QJsonArray kept;
        for (const QJsonValue& child : children.toArray()) {
            if (isBookmark(child))
                kept.append(child);
            else
                sound = false;
        }
        if (strict && !sound) {
            *problem = QStringLiteral("an entry of the wrong type");
            return {};
        }
        // In loose mode an entry survives if it is an object with a string fileName. Its children
        // are replaced by those that passed isBookmark, and a "children" that is no array becomes
        // an empty list.
        if (!file.isObject() || !entry.value(kFileName).isString())
            continue;
        entry.insert(kChildren, kept);
        files.append(entry);
    }
    return files;
}

} // namespace

BookmarkManager* BookmarkManager::instance()
{
    // The manager is created on the first call, and a function-local static is initialised only
    // once, even across threads. It has no parent and is never deleted, so it lives until the
    // process ends.
    static BookmarkManager* manager = new BookmarkManager;
    return manager;
}

QString BookmarkManager::filePath() const
{
    return ProductProfile::configDirectory() + QLatin1Char('/') + prefix + QStringLiteral("_bookmarks.json");
}

QJsonObject BookmarkManager::load() const
{
    const QString path = filePath();
    const JsonFile::CheckedRead read = JsonFile::readChecked(path, kMaxFileSize);
    QString problem = read.problem;
    QJsonObject content = read.document.object();
    switch (read.status) {
    case JsonFile::Checked::Missing:
        return {};
    case JsonFile::Checked::Sound: {
        const QJsonValue version = content.value(kVersion);
        // Only exactly kBookmarksVersion is accepted. Any other number, or a version that is no
        // number, sends the file to be set aside.
        if (!version.isDouble() || version.toDouble() != kBookmarksVersion) {
            problem = QStringLiteral("format version %1").arg(version.toVariant().toString());
            break;
        }
        // The result is not needed here; the call only fills problem when the shape is wrong.
        fileEntries(content.value(kBookmarks), true, &problem);
        if (!problem.isEmpty())
            break;
        // Removing the version gives callers the same shape as the older form, and writeFile adds
        // it again on save.
        content.remove(kVersion);
        return content;
    }
    case JsonFile::Checked::Unchecked:
        // The older form had no version; one with a version is no file of ours.
        if (read.document.isObject() && !content.contains(kVersion)) {
            // Writing during load means the next load finds a checked file. The write's result is
            // ignored, so the content is returned even if it fails.
            content.insert(kBookmarks, fileEntries(content.value(kBookmarks), false, &problem));
            writeFile(path, content);
            return content;
        }
        problem = read.document.isObject()
            ? QStringLiteral("format version %1 without checksum").arg(content.value(kVersion).toVariant().toString())
            : QStringLiteral("no JSON object");
        break;
    case JsonFile::Checked::Damaged:
        break;
    }
    // Every case that reaches here (wrong version, wrong shape, an unchecked file that is no
    // object or has a version, a damaged file) moves the file aside and reads as empty. The next
    // change then writes a new file.
    JsonFile::setAside(path, QStringLiteral("Bookmarks file"), problem);
    return {};
}

bool BookmarkManager::save(const QJsonObject& object) { return writeFile(filePath(), object); }

void BookmarkManager::addBookmark(const QString& fileName, int page, const QString& title)
{
    QJsonObject root = load();
    QJsonArray files = root.value(kBookmarks).toArray();
    const QJsonObject bookmark{{kTitle, title}, {kPage, page}};
    bool added = false;
    // Only the first entry with this fileName receives the bookmark. An existing bookmark of the
    // same page is not checked for, so a second one is appended, and remove and rename then reach
    // only the first.
    for (qsizetype i = 0; i < files.size() && !added; ++i) {
        QJsonObject entry = files.at(i).toObject();
        if (entry.value(kFileName).toString() != fileName)
            continue;
        QJsonArray children = entry.value(kChildren).toArray();
        children.append(bookmark);
        entry.insert(kChildren, children);
        files.replace(i, entry);
        added = true;
    }
    if (!added)
        files.append(QJsonObject{{kFileName, fileName}, {kChildren, QJsonArray{bookmark}}});
    root.insert(kBookmarks, files);
    save(root);
    emit bookmarksChanged();
}

void BookmarkManager::removeBookmark(const QString& fileName, int page)
{
    QJsonObject root = load();
    QJsonArray files = root.value(kBookmarks).toArray();
    bool removed = false;
    // Walking backwards lets removeAt drop the current entry without shifting entries still to be
    // visited. Every entry with this fileName is handled, not only the first.
    for (qsizetype i = files.size() - 1; i >= 0; --i) {
        QJsonObject entry = files.at(i).toObject();
        if (entry.value(kFileName).toString() != fileName)
            continue;
        if (page == -1) {
            files.removeAt(i);
            removed = true;
            continue;
        }
        QJsonArray children = entry.value(kChildren).toArray();
        for (qsizetype c = 0; c < children.size(); ++c) {
            if (children.at(c).toObject().value(kPage).toInt() == page) {
                children.removeAt(c);
                removed = true;
                break;
            }
        }
        // An entry left with no bookmarks is dropped, even one that had none before and matched no
        // page. Removing page 4 from an entry whose only child is page 4 removes the whole entry.
        if (children.isEmpty()) {
            files.removeAt(i);
            removed = true;
        } else {
            entry.insert(kChildren, children);
            files.replace(i, entry);
        }
    }
    // When nothing was removed, the file is not rewritten and no signal goes out, so listeners do
    // not rebuild.
    if (!removed)
        return;
    root.insert(kBookmarks, files);
    save(root);
    emit bookmarksChanged();
}

void BookmarkManager::renameBookmark(const QString& fileName, int page, const QString& title)
{
    QJsonObject root = load();
    // An empty load, from a missing or set-aside file, has no "bookmarks" and ends here without
    // writing or signalling.
    if (!root.contains(kBookmarks))
        return;
    QJsonArray files = root.value(kBookmarks).toArray();
    for (qsizetype i = 0; i < files.size(); ++i) {
        QJsonObject entry = files.at(i).toObject();
        if (entry.value(kFileName).toString() != fileName)
            continue;
        QJsonArray children = entry.value(kChildren).toArray();
        for (qsizetype c = 0; c < children.size(); ++c) {
            QJsonObject bookmark = children.at(c).toObject();
            if (bookmark.value(kPage).toInt() != page)
                continue;
            bookmark.insert(kTitle, title);
            children.replace(c, bookmark);
            entry.insert(kChildren, children);
            files.replace(i, entry);
            root.insert(kBookmarks, files);
            save(root);
            emit bookmarksChanged();
            return;
        }
        return; // only the first entry of that file is looked at
    }
}
