// Opening real files through PstDocument: enron.pst end to end through the
// child loader, with and without the index cache, damaged and stale caches
// falling back to the file, and the failures of open and parse; an Outlook
// 2013 OST shows what Outlook shows.

#include "sorrel/items/PstItemFactory.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/pstfile/PstBTreeLoader.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstIndexCache.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>

namespace {

// One line per folder (depth, id, name, item count) and per item (kind,
// descriptor id, title), every folder loaded through its child loader.
QStringList describe(const PstFolderItemPtr& folder, int& items)
{
    // Loading first fills items() and subfolders(), which the lines below read.
    folder->loadChildren();
    QStringList lines{QStringLiteral("%1 %2 %3 (%4)")
                          .arg(folder->depth())
                          .arg(folder->id())
                          .arg(folder->name())
                          .arg(folder->items().size())};
    for (const auto& item : folder->items()) {
        lines << QStringLiteral("  %1 %2 %3").arg(int(item->kind())).arg(item->descriptorId()).arg(item->title());
        ++items;
    }
    for (const PstFolderItemPtr& sub : folder->subfolders()) {
        // A subfolder one level off, or whose parent is not this folder, adds a bad link line,
        // which the end-to-end test requires to be absent.
        if (sub->depth() != folder->depth() + 1 || sub->parent() != folder)
            lines << QStringLiteral("bad link below %1").arg(folder->id());
        lines += describe(sub, items);
    }
    return lines;
}

} // namespace

class TestPstDocument : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // A copy of the fixture in the temporary directory, so changing its modification time later
    // touches only the copy.
    QString m_pst;
    // Tree and item count recorded by opensEnronEndToEnd; later slots compare against them, so
    // that slot must run first, as Qt Test runs slots in declaration order.
    QStringList m_expected;
    int m_expectedItems = 0;

    // Opens and parses with a fresh document, giving a single line that names the failing step;
    // items is reset only once both steps succeed.
    QStringList openAndDescribe(const QString& path, int& items)
    {
        PstDocument document;
        if (!document.open(path))
            return {QStringLiteral("open failed")};
        const PstFolderItemPtr fileNode = document.parse(path);
        if (!fileNode)
            return {QStringLiteral("parse failed")};
        items = 0;
        return describe(fileNode, items);
    }

    // Returns an empty array when the cache file cannot be opened.
    QByteArray cacheBytes() const
    {
        QFile f(PstIndexCache::cachePathFor(m_pst));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeCacheBytes(const QByteArray& bytes) const
    {
        QFile f(PstIndexCache::cachePathFor(m_pst));
        // QVERIFY here returns only from this helper; the calling slot goes on after a failed
        // write.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private slots:
    void initTestCase()
    {
        // The fixture path comes from the environment, so the test fails rather than skips when it
        // is unset or the file is missing.
        const QString enron = qEnvironmentVariable("MARROWIN_ENRON_PST");
        QVERIFY2(QFile::exists(enron), "enron.pst is missing (fixture enron)");
        m_pst = m_dir.filePath(QStringLiteral("enron.pst"));
        QVERIFY(QFile::copy(enron, m_pst));
    }

    void opensEnronEndToEnd()
    {
        // With the cache removed, open must read the index from the file and write a new cache,
        // checked right after.
        QFile::remove(PstIndexCache::cachePathFor(m_pst));
        PstDocument document;
        QVERIFY(document.open(m_pst));
        QCOMPARE(document.path(), m_pst);
        QVERIFY(QFile::exists(PstIndexCache::cachePathFor(m_pst)));
        const PstFolderItemPtr fileNode = document.parse(m_pst);
        QVERIFY(fileNode);
        QCOMPARE(fileNode->depth(), 0);
        QCOMPARE(fileNode->name(), QStringLiteral("enron.pst"));
        QCOMPARE(fileNode->filePath(), m_pst);
        QCOMPARE(fileNode->handle(), document.handle());
        QVERIFY(fileNode->isLoaded()); // the skeleton's first level
        // The store's search root beside it is Outlook's own.
        QCOMPARE(fileNode->subfolders().size(), 1);
        QCOMPARE(fileNode->subfolders().first()->name(), QStringLiteral("Top of Personal Folders"));
        {
            const PstLock lock;
            // The file node's id is the parent id of the node its descriptor id names.
            QCOMPARE(fileNode->id(),
                     uint64_t(pstFindNode(lock, document.handle().get(), fileNode->descriptorId()).parentId));
        }

        // describe loads every folder, so this walk reads the whole file once and records the
        // reference tree.
        m_expected = describe(fileNode, m_expectedItems);
        QVERIFY2(m_expectedItems > 50, qPrintable(QString::number(m_expectedItems)));
        QVERIFY(m_expected.filter(QStringLiteral("bad link")).isEmpty());

        // Every item is found again by its id, as search hits are.
        int found = 0;
        std::function<void(const PstFolderItemPtr&)> check = [&](const PstFolderItemPtr& folder) {
            for (const auto& item : folder->items()) {
                // Each lookup goes through the document handle alone, apart from the tree.
                const auto again = loadItemById(document.handle(), item->descriptorId());
                // A hit counts only when kind and title match too.
                found += again && again->kind() == item->kind() && again->title() == item->title();
            }
            for (const auto& sub : folder->subfolders())
                check(sub);
        };
        check(fileNode);
        QCOMPARE(found, m_expectedItems);

        // The file stays open while the file node holds the handle.
        const std::weak_ptr<pst_file> weak = document.handle();
        { PstDocument gone = std::move(document); }
        // The moved-to document is destroyed at the end of its scope, yet the handle survives
        // because fileNode still holds it.
        QVERIFY(!weak.expired());
    }

    void ostShowsWhatOutlookShows()
    {
        const QString ost = m_dir.filePath(QStringLiteral("outlook.ost"));
        // The second fixture also comes from the environment and is copied into the temporary
        // directory first.
        QVERIFY(QFile::copy(qEnvironmentVariable("MARROWIN_OST_1"), ost));
        PstDocument document;
        QVERIFY(document.open(ost));
        const PstFolderItemPtr fileNode = document.parse(ost);
        QVERIFY(fileNode);
        // Beside IPM_SUBTREE only Exchange's and Outlook's system folders.
        QCOMPARE(fileNode->subfolders().size(), 1);
        const PstFolderItemPtr top = fileNode->subfolders().first();
        QCOMPARE(top->name(), QStringLiteral("IPM_SUBTREE"));
        top->loadChildren();
        QHash<QString, PstFolderItemPtr> byName;
        for (const PstFolderItemPtr& sub : top->subfolders()) {
            sub->loadChildren();
            byName.insert(sub->name(), sub);
        }
        // Associated contents (views, rules, configuration) are no items.
        QCOMPARE(byName.value(QStringLiteral("Inbox"))->itemCount(), 10);
        const PstFolderItemPtr contacts = byName.value(QStringLiteral("Contacts"));
        // An empty folder gets no suffix at all.
        QCOMPARE(contacts->itemCount(), 0);
        QCOMPARE(contacts->countSuffix(), QString());
        QVERIFY(contacts->subfolders().isEmpty());  // all hidden (PR_ATTR_HIDDEN)
        // Hidden and system folders must be absent from the first level below IPM_SUBTREE, and the
        // ordinary ones present.
        for (const char* hidden : {"Yammer Root", "Files", "Conversation Action Settings", "ExternalContacts",
                                   "Quick Step Settings"})
            QVERIFY2(!byName.contains(QLatin1String(hidden)), hidden);
        for (const char* shown : {"Deleted Items", "Sent Items", "Calendar", "Tasks", "Notes", "Sync Issues"})
            QVERIFY2(byName.contains(QLatin1String(shown)), shown);
    }

    void cacheRebuildsTheSameTree()
    {
        // Relies on the cache written by the earlier slots.
        QVERIFY(QFile::exists(PstIndexCache::cachePathFor(m_pst)));
        PstFileHandle fromFile = makePstFileHandle();
        PstFileHandle fromCache = makePstFileHandle();
        const QByteArray name = QFile::encodeName(m_pst);
        // One handle reads its index from the file with pst_load_index, the other from the cache
        // alone, and pstIndexDifference must find nothing between them.
        QCOMPARE(pst_open(fromFile.get(), name.constData(), nullptr), 0);
        QCOMPARE(pst_load_index(fromFile.get()), 0);
        QCOMPARE(pst_open(fromCache.get(), name.constData(), nullptr), 0);
        const std::shared_ptr<PstIndexTable> cached =
            PstIndexCache::loadIndexCache(fromCache.get(), PstIndexCache::cachePathFor(m_pst));
        QVERIFY(cached);
        QCOMPARE(pstIndexDifference(*cached, fromFile.get()), QString());

        int items = 0;
        // Opening normally with the cache present gives the same tree as the first, uncached open.
        QCOMPARE(openAndDescribe(m_pst, items), m_expected);
    }

    void damagedCacheFallsBackToTheFile_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("cut inside the table") << 0;
        QTest::newRow("cut inside the records") << 1;
        QTest::newRow("a parent changed") << 2;
        QTest::newRow("consistent but empty") << 3;
        QTest::newRow("garbage") << 4;
    }

    void damagedCacheFallsBackToTheFile()
    {
        QFETCH(int, damage);
        int items = 0;
        // Opening first ensures a sound cache is on disk whatever the previous row left.
        openAndDescribe(m_pst, items); // a sound cache to start from
        const QByteArray sound = cacheBytes();
        QVERIFY(sound.size() > 300);
        // The cache layout as read here: a 128-byte header holding the entry count n as a 64-bit
        // little-endian value at offset 64, then n 16-byte table entries, then the records;
        // records is the offset where they start.
        const quint64 n = qFromLittleEndian<quint64>(sound.constData() + 64);
        const int records = 128 + int(n) * 16;
        QByteArray bad = sound;
        switch (damage) {
        // Each case matches the data row of the same index; with n = 10, case 0 keeps 128 + 80 =
        // 208 bytes, halfway into the table, and case 2 writes 5 at byte 28 of the third 48-byte
        // record.
        case 0: bad.truncate(128 + 16 * int(n) / 2); break;
        case 1: bad.chop(20); break;
        case 2: qToLittleEndian<quint32>(5, bad.data() + records + 48 * 2 + 28); break;
        case 3: bad = sound.left(128); break;
        // Case 4 replaces the whole cache with 4096 copies of one byte.
        case 4: bad = QByteArray(4096, '\x5a'); break;
        }
        writeCacheBytes(bad);
        // The full tree and item count must still match the reference despite the damaged cache.
        QCOMPARE(openAndDescribe(m_pst, items), m_expected);
        QCOMPARE(items, m_expectedItems);
        QCOMPARE(cacheBytes(), sound); // rewritten from the file
    }

    void staleCacheIsReplaced()
    {
        int items = 0;
        // Opening first leaves a current cache to compare with.
        openAndDescribe(m_pst, items);
        const QString cache = PstIndexCache::cachePathFor(m_pst);
        const QByteArray before = cacheBytes();
        const QDir config(QFileInfo(cache).path());
        const QStringList cachesBefore = config.entryList({QStringLiteral("*.pstidx")});
        QFile pst(m_pst);
        QVERIFY(pst.open(QIODevice::ReadWrite));
        const QDateTime mtime = QFileInfo(m_pst).lastModified();
        // Moving the modification time one second forward makes the cache stale without changing
        // the file's bytes.
        QVERIFY(pst.setFileTime(mtime.addSecs(1), QFileDevice::FileModificationTime));
        pst.close();
        QCOMPARE(openAndDescribe(m_pst, items), m_expected);
        const QByteArray after = cacheBytes();
        // The rewritten header holds the new time in seconds since the epoch, 64-bit little-endian
        // at offset 24.
        QCOMPARE(qFromLittleEndian<qint64>(after.constData() + 24), mtime.addSecs(1).toSecsSinceEpoch());
        QCOMPARE(after.mid(32, 88), before.mid(32, 88)); // the rest of the header but its checksum
        // Everything from the table on is unchanged, as the file's contents are.
        QCOMPARE(after.mid(128), before.mid(128));
        QCOMPARE(config.entryList({QStringLiteral("*.pstidx")}), cachesBefore); // overwritten, not duplicated
    }

    // Each failure is named for the log and, with its reason, for the user.
    void failuresName_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("reason");
        // The row without an index takes the first 4096 bytes of the real file.
        QFile enron(m_pst);
        QVERIFY(enron.open(QIODevice::ReadOnly));
        const QByteArray headerOnly = enron.read(4096); // its b-trees lie beyond the end
        // The missing-file row writes nothing, as its exists column is false.
        QTest::newRow("missing file") << QByteArray() << false << "no such file";
        QTest::newRow("empty file") << QByteArray() << true << "not an Outlook data file";
        QTest::newRow("text file") << QByteArray("This is not a mailbox.\n").repeated(100) << true
                                   << "not an Outlook data file";
        // The signature followed by 600 zero bytes gets past the format check yet fails as a
        // damaged header.
        QTest::newRow("bare PST signature") << QByteArray("!BDN").append(QByteArray(600, '\0')) << true
                                            << "damaged header";
        QTest::newRow("header without its index") << headerOnly << true << "damaged index";
    }

    void failuresName()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(QString, reason);
        // The data tag names the file, so every row uses its own path.
        const QString path = m_dir.filePath(QStringLiteral("bad-%1.pst").arg(QTest::currentDataTag()));
        if (exists) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        PstDocument document;
        // After a failed open the document holds no handle and no path, and parse gives no file
        // node.
        QVERIFY(!document.open(path));
        QVERIFY(document.failure() != PstDocument::Failure::None);
        QVERIFY(!PstDocument::failureText(document.failure()).isEmpty());
        QCOMPARE(document.failureReason(), reason);
        QVERIFY(!document.handle());
        QVERIFY(document.path().isEmpty());
        QVERIFY(!document.parse(path));
    }
};

QTEST_GUILESS_MAIN(TestPstDocument)
#include "tst_pstdocument.moc"
