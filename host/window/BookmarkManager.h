#pragma once
// Page bookmarks of page-based documents, in one JSON file per user:
// {"bookmarks": [{"fileName": ..., "children": [{"title": ..., "page": n}]}]}.
// Every operation reads the file, changes it, writes it back atomically and
// announces the change.
//
// The file is a checked JSON file (common/JsonFile.h) whose object also holds
// "version": 2. A file whose checksum or version fails, or with any member of
// the wrong type (an entry that is no object, a "fileName" or "title" that is
// no string, a "page" that is no whole number), is set aside as
// "<name>.damaged", logged, and reads as no bookmarks. The older form, the
// same object without version and checksum, is still read (entries of the
// wrong type skipped) and at once written again in the checked form.

#include <QJsonObject>
#include <QObject>

inline constexpr int kBookmarksVersion = 2;

class BookmarkManager : public QObject {
    Q_OBJECT
public:
    // The process-wide manager, created on first use.
    static BookmarkManager* instance();

    // "<prefix>_bookmarks.json" in the configuration directory.
    QString filePath() const;

    // The file's top object without its format version; empty when the file
    // is missing, unreadable or damaged.
    QJsonObject load() const;
    // Writes the object with the format version and checksum; a failure is
    // logged and leaves the old file.
    bool save(const QJsonObject& object);

    // Appends a bookmark to fileName's entry, creating the entry when needed.
    void addBookmark(const QString& fileName, int page, const QString& title);
    // Removes the first bookmark of that page, and the file's entry once it
    // has none left; page -1 removes the whole entry.
    void removeBookmark(const QString& fileName, int page);
    // Retitles the first bookmark of that page.
    void renameBookmark(const QString& fileName, int page, const QString& title);

signals:
    void bookmarksChanged();

private:
    BookmarkManager() = default;

    QString prefix;
};
