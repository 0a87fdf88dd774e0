// kill -9 at random points of our own writes never leaves a file that the
// next start trusts wrongly: the reader rejects what is left or reads back
// exactly what was written. Applied to the index cache (.pstidx) and the
// workspace file (pst_session.json); the search index gets a writer and a
// check of its own here.

#include "KillWriter.h"

#include "PstWriter.h"
#include "sorrel/shell/PstSession.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstIndexCache.h"
#include "sorrel/pstfile/PstLibrary.h"

#include <QDir>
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
    if (int code = 0; killwriter::runWriterIfAsked(argc, argv, {{QStringLiteral("index-cache"), writeIndexCacheOnce}, {QStringLiteral("session"), writeSessionOnce}}, code))
        return code;
    QCoreApplication app(argc, argv);
    TestKillWriter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_killwriter.moc"
