// kill -9 at random points of our own writes never leaves a file that the
// next start trusts wrongly: the reader rejects what is left or reads back
// exactly what was written. Applied to the index cache (.pstidx), the
// workspace file (pst_session.json) and the search index (.pstsrch).

#include "KillWriter.h"

#include "PstWriter.h"
#include "sorrel/shell/PstSession.h"
#include "sorrel/pstfile/PstDescriptorIndex.h"
#include "sorrel/pstfile/PstIndexCache.h"
#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/search/PstSearchIndex.h"
#include "sorrel/search/PstSearchRecords.h"

#include <QDir>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

// The index and descriptor tree of path as libpst reads them from the file.
struct Index {
    QByteArray table;  // i_table as bytes
    int descriptors = 0;
};

PstFileHandle openPst(const QString& path)
{
    PstFileHandle h = makePstFileHandle();
    if (pst_open(h.get(), QFile::encodeName(path).constData(), nullptr) != 0) {
        std::memset(h.get(), 0, sizeof(pst_file));
        return {};
    }
    return h;
}

Index indexOf(pst_file* pf)
{
    Index index;
    index.table = QByteArray(reinterpret_cast<const char*>(pf->i_table), qsizetype(pf->i_count * sizeof(pst_index_ll)));
    for (pst_desc_tree* d = pf->d_head; d; d = pst_getNextDptr(d))
        ++index.descriptors;
    return index;
}

// Writer: saves the index cache of the PST file args[0] again and again.
bool writeIndexCacheOnce(const QStringList& args)
{
    static PstFileHandle handle;
    const PstLock lock;
    if (!handle) {
        handle = openPst(args.value(0));
        if (!handle || pst_load_index(handle.get()) != 0)
            return false;
    }
    return PstIndexCache::saveIndexCache(lock, handle.get(), PstIndexCache::cachePathFor(args.value(0))) == 0;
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
        Index reference;
        {
            PstFileHandle h = openPst(pst);
            QVERIFY(h);
            QCOMPARE(pst_load_index(h.get()), 0);
            reference = indexOf(h.get());
        }
        const QString cache = PstIndexCache::cachePathFor(pst);
        int trusted = 0, rejected = 0;
        const int killed = killwriter::killRounds(QStringLiteral("index-cache"), {pst}, 40, 11, 40, [&](int round) {
            PstFileHandle h = openPst(pst);
            QVERIFY(h);
            const PstLock lock;
            if (PstIndexCache::loadIndexCache(lock, h.get(), cache) != 0) {
                ++rejected;
                return;
            }
            ++trusted;
            const Index got = indexOf(h.get());
            pstForgetDescriptors(lock, h.get());
            QVERIFY2(got.table == reference.table, qPrintable(QStringLiteral("round %1: index differs").arg(round)));
            QCOMPARE(got.descriptors, reference.descriptors);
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
};

int main(int argc, char** argv)
{
    if (int code = 0; killwriter::runWriterIfAsked(argc, argv, {{QStringLiteral("index-cache"), writeIndexCacheOnce},
                                                                          {QStringLiteral("session"), writeSessionOnce},
                                                                          {QStringLiteral("search-index"), writeSearchIndexOnce}}, code))
        return code;
    QCoreApplication app(argc, argv);
    TestKillWriter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_killwriter.moc"
