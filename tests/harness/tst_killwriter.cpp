// kill -9 at random points of our own writes never leaves a file that the
// next start trusts wrongly: the reader rejects what is left or reads back
// exactly what was written. Applied to the index cache (.pstidx), the
// workspace file (pst_session.json), the search index (.pstsrch), the recent
// files list and the bookmarks file.

#include "KillWriter.h"

#include "PstWriter.h"
#include "host/window/BookmarkManager.h"
#include "host/window/RecentFiles.h"
#include "sorrel/shell/PstSession.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstIndexCache.h"
#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/search/PstSearchIndex.h"
#include "sorrel/search/PstSearchRecords.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

PstFileHandle openPst(const QString& path)
{
    PstFileHandle h = makePstFileHandle();
    if (pst_open(h.get(), QFile::encodeName(path).constData(), nullptr) != 0) {
        std::memset(h.get(), 0, sizeof(pst_file));
        return {};
    }
    return h;
}

// Writer: reads the index of the PST file args[0] and saves it as its cache,
// again and again.
bool writeIndexCacheOnce(const QStringList& args)
{
    static PstFileHandle handle = openPst(args.value(0));
    const PstLock lock;
    return handle && pstOpenFileIndex(lock, handle.get(), PstIndexCache::cachePathFor(args.value(0)), false).saved;
}

// A workspace of a few hundred KiB, so kills land inside writes.
PstSession bigSession()
{
    PstSession s;
    for (int i = 0; i < 300; ++i)
        s.openFiles << QStringLiteral("/home/user/mail/archive %1/mailbox.pst").arg(i);
    for (int i = 0; i < 5000; ++i)
        s.expandedTreePaths << QStringLiteral("%2Fhome%2Fuser%2Fmail%2Farchive%20%1%2Fmailbox.pst|32802/%1").arg(i);
    s.currentTreePath = s.expandedTreePaths.last();
    s.searchText = QStringLiteral("needle");
    return s;
}

// Writer: saves the workspace args[0] again and again.
bool writeSessionOnce(const QStringList& args)
{
    static const PstSession session = bigSession();
    return pstsession::writeSession(args.value(0), session);
}

// A PST file of a few thousand mails, so kills land inside writes.
bool writeManyMails(const QString& pst)
{
    pstw::PstWriter w(pst);
    const pstw::FolderId inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
    for (int i = 0; i < 3000; ++i) {
        pstw::MessageSpec m;
        m.subject = QStringLiteral("mail %1").arg(i);
        m.body = QStringLiteral("body of mail number %1 with a few more words").arg(i);
        w.addMessage(inbox, m);
    }
    return w.finish();
}

// Writer: builds the search index of the PST file args[0] again and again:
// every other time from nothing through the build the program runs (walk,
// workers, writer), else over the index in place, from its own content.
bool writeSearchIndexOnce(const QStringList& args)
{
    static int writes = 0;
    PstDocument document;
    if (!document.open(args.value(0)))
        return false;
    const QString index = searchIndexPath(args.value(0));
    const SearchIndexKey key = searchIndexKey(document.handle());
    const auto reader = writes++ % 2 ? PstSearchIndexReader::open(index, key) : nullptr;
    if (!reader) {
        QFile::remove(index);
        PstSearchLoad load;
        load.keepItems = false;
        return pstLoadForSearch({args.value(0), document.handle()}, load).indexUsable;
    }
    PstSearchIndexWriter writer(index, key);
    if (!writer.open())
        return false;
    for (qint64 row = 1; row <= reader->itemCount(); ++row) {
        const PstSearchCard card = reader->card(row);
        PstSearchRecord r;
        r.itemId = card.itemId;
        r.folderPath = card.folderPath;
        r.kind = card.kind;
        r.rowInFolder = card.rowInFolder;
        r.title = card.title;
        r.subject = card.subject;
        r.dateText = card.dateText;
        r.durationText = card.durationText;
        r.iconPath = card.iconPath;
        r.hasAttachments = card.hasAttachments;
        r.taskFlag = card.taskFlag;
        for (int f = 1; f <= 5; ++f)
            r.fieldTexts.insert(PstSearchField(f), reader->fieldText(row, PstSearchField(f)));
        if (!writer.add(pstSearchEntryFor(r)))
            return false;
    }
    return writer.commit();
}

// What a reader gives of the whole index: every card's title and a query.
QString searchIndexContent(const PstSearchIndexReader& reader)
{
    QStringList all{QString::number(reader.itemCount())};
    for (qint64 row = 1; row <= reader.itemCount(); row += 97)
        all << reader.card(row).title << reader.fieldText(row, PstSearchField::Body);
    std::vector<PstSearchIndexMatch> matches;
    reader.find({QStringLiteral("number"), QStringLiteral("29")}, PstSearchField::Any, {}, {}, matches);
    for (const PstSearchIndexMatch& m : matches)
        all << QString::number(m.row);
    return all.join(QLatin1Char('|'));
}

// Long paths, so that the list is tens of KiB and kills land inside writes.
QStringList recentPaths()
{
    QStringList paths;
    for (int i = 0; i < kMaxRecentFiles; ++i)
        paths << QStringLiteral("/home/user/%1/mailbox %2.pst").arg(QString(4000, QLatin1Char('d'))).arg(i);
    return paths;
}

// Writer: fills the recent files list, then puts its first entry first again
// and again (each a whole read and write of the same list).
bool writeRecentFilesOnce(const QStringList&)
{
    static bool filled = false;
    const QStringList paths = recentPaths();
    if (!filled) {
        for (qsizetype i = paths.size() - 1; i >= 0; --i)
            addRecentFile(paths[i]);
        filled = true;
    }
    addRecentFile(paths.first());
    return loadRecentFiles().size() == kMaxRecentFiles;
}

// A bookmark file of a few hundred KiB.
QJsonObject bigBookmarks()
{
    QJsonArray files;
    for (int f = 0; f < 200; ++f) {
        QJsonArray children;
        for (int page = 1; page <= 40; ++page)
            children.append(QJsonObject{{QStringLiteral("title"), QStringLiteral("Chapter %1 of the book").arg(page)},
                                        {QStringLiteral("page"), page}});
        files.append(QJsonObject{{QStringLiteral("fileName"), QStringLiteral("/home/user/books/book %1.pdf").arg(f)},
                                 {QStringLiteral("children"), children}});
    }
    return QJsonObject{{QStringLiteral("bookmarks"), files}};
}

// Writer: saves the bookmarks, then renames one to its own title again and
// again (each a whole read and write of the same file).
bool writeBookmarksOnce(const QStringList&)
{
    static bool saved = false;
    BookmarkManager* manager = BookmarkManager::instance();
    if (!saved && !(saved = manager->save(bigBookmarks())))
        return false;
    manager->renameBookmark(QStringLiteral("/home/user/books/book 0.pdf"), 1, QStringLiteral("Chapter 1 of the book"));
    return !manager->load().isEmpty();
}

} // namespace

class TestKillWriter : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void indexCache()
    {
        // Enough mails for a cache of a few hundred KiB, so kills land inside writes.
        const QString pst = m_dir.filePath(QStringLiteral("many.pst"));
        {
            pstw::PstWriter w(pst);
            const pstw::FolderId inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
            for (int i = 0; i < 3000; ++i) {
                pstw::MessageSpec m;
                m.subject = QStringLiteral("mail %1").arg(i);
                m.body = QStringLiteral("body");
                w.addMessage(inbox, m);
            }
            QVERIFY(w.finish());
        }
        QByteArray reference; // the image of the index as read from the file
        {
            PstFileHandle h = openPst(pst);
            QVERIFY(h);
            const PstLock lock;
            QVERIFY(pstLoadIndex(lock, h.get()));
            const PstIndexTablePtr table = pstFileIndex(lock, h.get());
            reference = QByteArray(table->imageData(), table->imageSize());
        }
        const QString cache = PstIndexCache::cachePathFor(pst);
        int trusted = 0, rejected = 0;
        const int killed = killwriter::killRounds(QStringLiteral("index-cache"), {pst}, 40, 11, 40, [&](int round) {
            PstFileHandle h = openPst(pst);
            QVERIFY(h);
            const std::shared_ptr<PstIndexTable> table = PstIndexCache::loadIndexCache(h.get(), cache);
            if (!table) {
                ++rejected;
                return;
            }
            ++trusted;
            QVERIFY2(QByteArray(table->imageData(), table->imageSize()) == reference,
                     qPrintable(QStringLiteral("round %1: index differs").arg(round)));
        });
        qInfo("index cache: %d rounds killed, %d caches trusted and exact, %d rejected", killed, trusted, rejected);
        QVERIFY(killed > 0);
    }

    // A build killed at any point leaves no index, or the last whole one;
    // never a file that is read as an index. Its temporary file is cleared
    // by the next build.
    void searchIndex()
    {
        const QString pst = m_dir.filePath(QStringLiteral("indexed.pst"));
        QVERIFY(writeManyMails(pst));
        QVERIFY(writeSearchIndexOnce({pst}));
        PstDocument document;
        QVERIFY(document.open(pst));
        const SearchIndexKey key = searchIndexKey(document.handle());
        const QString index = searchIndexPath(pst);
        const QString reference = searchIndexContent(*PstSearchIndexReader::open(index, key));
        QVERIFY(reference.startsWith(QStringLiteral("3000|")));
        int whole = 0, missing = 0;
        const int killed = killwriter::killRounds(QStringLiteral("search-index"), {pst}, 30, 13, 600, [&](int round) {
            const PstSearchIndexState state = searchIndexState(index, key);
            const QString where = QStringLiteral("round %1").arg(round);
            QVERIFY2(state == PstSearchIndexState::Usable || state == PstSearchIndexState::Missing, qPrintable(where));
            if (state == PstSearchIndexState::Missing) {
                ++missing;
                return;
            }
            ++whole;
            const auto reader = PstSearchIndexReader::open(index, key);
            QVERIFY2(reader && searchIndexContent(*reader) == reference, qPrintable(where));
        });
        qInfo("search index: %d rounds killed, %d indexes whole and exact, %d missing", killed, whole, missing);
        QVERIFY(killed > 0);
        QVERIFY(writeSearchIndexOnce({pst}));
        QCOMPARE(QFileInfo(index).dir().entryList({QFileInfo(index).fileName() + QStringLiteral(".*.tmp")},
                                                  QDir::Files | QDir::Hidden),
                 QStringList());
    }

    void sessionFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("config/pst_session.json"));
        const PstSession written = bigSession();
        int exact = 0;
        const int killed = killwriter::killRounds(QStringLiteral("session"), {path}, 40, 12, 40, [&](int round) {
            // The writer wrote once before it could be killed: a whole file is always there.
            QVERIFY2(pstsession::readSession(path) == written,
                     qPrintable(QStringLiteral("round %1: the workspace read back differs").arg(round)));
            ++exact;
        });
        qInfo("session file: %d rounds killed, %d read back exactly", killed, exact);
        QVERIFY(killed > 0);
    }

    // The writers reach the files through the configuration directory, which
    // they inherit from here.
    void recentFilesAndBookmarks()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("xdg-config"))));
        const QStringList paths = recentPaths();
        const QJsonObject bookmarks = bigBookmarks();
        struct Round {
            QString writer;
            QString path;
            std::function<bool()> exact;
        };
        const QList<Round> rounds{
            {QStringLiteral("recent-files"), recentFilesPath(), [&] { return loadRecentFiles() == paths; }},
            {QStringLiteral("bookmarks"), BookmarkManager::instance()->filePath(),
             [&] { return BookmarkManager::instance()->load() == bookmarks; }},
        };
        for (const Round& r : rounds) {
            int exact = 0;
            const int killed = killwriter::killRounds(r.writer, {}, 40, 14, 40, [&](int round) {
                // The writer wrote once before it could be killed: a whole file is always there.
                QVERIFY2(r.exact() && !QFileInfo::exists(r.path + QStringLiteral(".damaged")),
                         qPrintable(QStringLiteral("%1 round %2: not read back exactly").arg(r.writer).arg(round)));
                ++exact;
            });
            qInfo("%s: %d rounds killed, %d read back exactly", qPrintable(r.writer), killed, exact);
            QVERIFY(killed > 0);
        }
    }
};

int main(int argc, char** argv)
{
    if (int code = 0; killwriter::runWriterIfAsked(argc, argv, {{QStringLiteral("index-cache"), writeIndexCacheOnce},
                                                                          {QStringLiteral("session"), writeSessionOnce},
                                                                          {QStringLiteral("recent-files"), writeRecentFilesOnce},
                                                                          {QStringLiteral("bookmarks"), writeBookmarksOnce},
                                                                          {QStringLiteral("search-index"), writeSearchIndexOnce}}, code))
        return code;
    QCoreApplication app(argc, argv);
    TestKillWriter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_killwriter.moc"
