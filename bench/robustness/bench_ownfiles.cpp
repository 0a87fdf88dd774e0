// bench_ownfiles: the user's own JSON files as the program reads them.
//   bench_ownfiles write              writes a sound workspace, recent files
//                                     list and bookmarks file
//   bench_ownfiles read KIND          prints what the program reads of one
//                                     (KIND: session, recent, bookmarks) as
//                                     one line of JSON, "{}" for nothing
//   bench_ownfiles path KIND          prints the file's path
// The files lie in $XDG_CONFIG_HOME's directory of the program.
#include "host/window/BookmarkManager.h"
#include "host/window/RecentFiles.h"
#include "sorrel/shell/PstSession.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

// Builds the object that "read session" prints, under its own key names; the splitter sizes are
// copied one by one into a JSON array.
QJsonObject sessionJson(const PstSession& s)
{
    QJsonArray sizes;
    for (int size : s.splitterSizes)
        sizes.append(size);
    return {{"openFiles", QJsonArray::fromStringList(s.openFiles)},
            {"expandedTreePaths", QJsonArray::fromStringList(s.expandedTreePaths)},
            {"currentTreePath", s.currentTreePath},
            {"searchText", s.searchText},
            {"sortField", s.sortField},
            {"sortOrder", s.sortOrder},
            {"splitterSizes", sizes}};
}

// Gives a fixed bookmark tree of 3 files, "doc 0.pdf" to "doc 2.pdf", each with 4 children titled
// Part 1 to Part 4 at pages 10, 20, 30 and 40.
QJsonObject bookmarks()
{
    QJsonArray files;
    for (int f = 0; f < 3; ++f) {
        QJsonArray children;
        for (int page = 1; page <= 4; ++page)
            children.append(QJsonObject{{"title", QStringLiteral("Part %1").arg(page)}, {"page", page * 10}});
        files.append(QJsonObject{{"fileName", QStringLiteral("/home/user/doc %1.pdf").arg(f)}, {"children", children}});
    }
    return {{"bookmarks", files}};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    // value() gives an empty string for a missing argument: with no arguments, neither "write" nor
    // any kind matches, so the usage text is printed and 2 is returned.
    const QString command = args.value(0), kind = args.value(1);
    if (command == QLatin1String("write")) {
        PstSession s;
        s.openFiles = {QStringLiteral("/home/user/mail/a.pst"), QStringLiteral("/home/user/mail/b.ost")};
        s.expandedTreePaths = {QStringLiteral("%2Fhome%2Fuser%2Fmail%2Fa.pst|32802"),
                               QStringLiteral("%2Fhome%2Fuser%2Fmail%2Fa.pst|32802/32866")};
        // The current path is the deeper of the two expanded paths, so a reader can check that
        // selection and expansion are restored together.
        s.currentTreePath = s.expandedTreePaths.last();
        s.searchText = QStringLiteral("budget");
        s.sortField = QStringLiteral("date");
        s.sortOrder = QStringLiteral("desc");
        s.splitterSizes = {240, 400, 600};
        const bool written = pstsession::writeSession(pstsession::sessionPathFor(), s);
        // The recent files are added from "archive 4" down to "archive 0"; whether these adds
        // succeed is not checked, so the exit code depends only on the session write and the
        // bookmark save.
        for (int i = 4; i >= 0; --i)
            addRecentFile(QStringLiteral("/home/user/mail/archive %1.pst").arg(i));
        return written && BookmarkManager::instance()->save(bookmarks()) ? 0 : 1;
    }
    QString path;
    QJsonValue read;
    if (kind == QLatin1String("session")) {
        path = pstsession::sessionPathFor();
        if (command == QLatin1String("read")) {
            const PstSession s = pstsession::readSession(path);
            // A session equal to a default-constructed one prints as "{}", so an empty session and
            // an unreadable one give the same output.
            read = s == PstSession() ? QJsonObject() : sessionJson(s);
        }
    } else if (kind == QLatin1String("recent")) {
        path = recentFilesPath();
        if (command == QLatin1String("read")) {
            const QStringList files = loadRecentFiles();
            // An empty list prints as "{}" rather than "[]", to match the other kinds' "nothing
            // read".
            read = files.isEmpty() ? QJsonValue(QJsonObject()) : QJsonValue(QJsonArray::fromStringList(files));
        }
    } else if (kind == QLatin1String("bookmarks")) {
        path = BookmarkManager::instance()->filePath();
        if (command == QLatin1String("read"))
            read = BookmarkManager::instance()->load();
    } else {
        QTextStream(stderr) << "Usage: bench_ownfiles write | read KIND | path KIND (KIND: session, recent, bookmarks)\n";
        return 2;
    }
    // For "path" the value read stays unused; for any other command with a valid kind that is not
    // "read", read stays undefined and toObject() gives an empty object, so "{}" is printed.
    if (command == QLatin1String("path"))
        out << path << "\n";
    else
        out << (read.isArray() ? QJsonDocument(read.toArray()) : QJsonDocument(read.toObject())).toJson(QJsonDocument::Compact) << "\n";
    return 0;
}
