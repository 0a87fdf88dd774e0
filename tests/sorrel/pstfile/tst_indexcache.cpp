// The index table image and the index cache: lookups over an image, every
// kind of damage refused before an entry is used, and a cache that fails
// deleted, logged and rebuilt, never trusted: a checksum failure, an entry
// that does not fit the file, every single-bit flip, and a forged cache
// whose checksum holds but whose entries are not the file's (an item judged
// damaged through it is judged again from the file's own b-trees).

#include "PstWriter.h"
#include "common/ProductProfile.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/folders/PstForest.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstIndexCache.h"
#include "sorrel/pstfile/PstLibrary.h"

#include <Corbelin/SupportFoundation.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <functional>
#include <xxhash.h>

using namespace PstIndexCache;

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;

uint64_t get64(const QByteArray& b, qsizetype at) { return qFromLittleEndian<quint64>(b.constData() + at); }
void put64(QByteArray& b, qsizetype at, uint64_t v) { qToLittleEndian<quint64>(v, b.data() + at); }
void put32(QByteArray& b, qsizetype at, uint32_t v) { qToLittleEndian<quint32>(v, b.data() + at); }

// Makes the checksum fit the content again, as a forger would.
QByteArray rechecksummed(QByteArray image)
{
    const uint64_t body = XXH3_64bits(image.constData() + pstindex::kHeaderSize,
                                      size_t(image.size() - pstindex::kHeaderSize));
    put64(image, pstindex::kChecksumAt, XXH3_64bits_withSeed(image.constData(), size_t(pstindex::kChecksumAt), body));
    return image;
}

// A small image: three blocks (one past 4 GiB) and a tree of four nodes:
// 0x21 with children 0x61 and 0x122, and 0x2142 at the top level.
const PstIndexStamp kStamp{8 * int64_t(kGiB), 1700000000, 0x1111, 0x2222, 0x3333, 0x4444};

QByteArray exampleImage(bool inflated = false)
{
    PstIndexImageWriter w;
    w.setStamp(kStamp);
    w.setInflatedSizes(inflated);
    const PstBlockEntry blocks[] = {{4, 0x4400, 100, 100}, {8, 0x4600, 200, inflated ? 900u : 200u},
                                    {0x20, 5 * kGiB, 64, 64}};
    for (const PstBlockEntry& b : blocks)
        w.addBlock(b);
    auto node = [](uint64_t id, uint64_t data, uint32_t parentId, uint32_t parent, uint32_t child, uint32_t next,
                   int children) {
        PstNode n;
        n.id = id;
        n.dataBid = data;
        n.parentId = parentId;
        n.parent = parent;
        n.firstChild = child;
        n.nextSibling = next;
        n.childCount = children;
        return n;
    };
    constexpr uint32_t none = PstNode::kNone;
    w.addNode(node(0x21, 4, 0, none, 1, 3, 2));
    w.addNode(node(0x61, 8, 0x21, 0, none, 2, 0));
    w.addNode(node(0x122, 0x20, 0x21, 0, none, none, 0));
    w.addNode(node(0x2142, 0, 0, none, none, none, 0));
    w.setFirstTopLevel(0);
    const std::shared_ptr<PstIndexTable> table = w.finish();
    return table ? QByteArray(table->imageData(), table->imageSize()) : QByteArray();
}

QString logTail(qint64 from)
{
    Corbelin::ILogConfig::FlushBuffer();
    QFile log(QString::fromStdString(Corbelin::ILogConfig::CurrentLogFile()));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(from))
        return {};
    return QString::fromUtf8(log.readAll());
}

qint64 logSize()
{
    Corbelin::ILogConfig::FlushBuffer();
    return QFileInfo(QString::fromStdString(Corbelin::ILogConfig::CurrentLogFile())).size();
}

// What a walk over the whole file shows: every item by id and subject, and
// the damaged count of every folder.
struct Shown {
    QStringList items;
    int damaged = 0;
    bool operator==(const Shown&) const = default;
};

Shown openAndWalk(const QString& path)
{
    Shown shown;
    PstDocument document;
    if (!document.open(path) || !document.parse(path))
        return shown;
    const PstDetachedForest forest = pstBuildForest(path, document.handle());
    std::function<void(const PstFolderItemPtr&)> walk = [&](const PstFolderItemPtr& folder) {
        shown.damaged += folder->damagedCount();
        for (const auto& item : folder->items())
            shown.items << QStringLiteral("%1 %2").arg(item->id()).arg(item->subject());
        for (const PstFolderItemPtr& sub : folder->subfolders())
            walk(sub);
    };
    if (forest.root)
        walk(forest.root);
    return shown;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

class TestIndexCache : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_pst;
    Shown m_sound;

    std::shared_ptr<PstIndexTable> fromBytes(const QByteArray& image, PstIndexVerdict* verdict = nullptr)
    {
        return pstIndexTableFromBytes(image, kStamp, uint64_t(kStamp.fileSize), verdict);
    }

    // The cache of m_pst as a sound open writes it.
    QByteArray soundCache()
    {
        QFile::remove(cachePathFor(m_pst));
        openAndWalk(m_pst);
        return readFile(cachePathFor(m_pst));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(Corbelin::ILogConfig::InitializeLogConfig(m_dir.path().toStdString()));
        m_pst = m_dir.filePath(QStringLiteral("small.pst"));
        pstw::PstWriter w(m_pst);
        const pstw::FolderId inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        const pstw::FolderId other = w.addFolder(w.ipmSubtree(), QStringLiteral("Other"));
        for (int i = 0; i < 12; ++i) {
            pstw::MessageSpec m;
            m.subject = QStringLiteral("mail %1").arg(i);
            m.body = QStringLiteral("body %1").arg(i);
            w.addMessage(i % 3 ? inbox : other, m);
        }
        QVERIFY(w.finish());
        QFile::remove(cachePathFor(m_pst));
        m_sound = openAndWalk(m_pst);
        QCOMPARE(m_sound.items.size(), 12);
        QCOMPARE(m_sound.damaged, 0);
    }

    void lookups()
    {
        for (bool inflated : {false, true}) {
            const QByteArray image = exampleImage(inflated);
            QCOMPARE(image.size(), pstindex::imageSize(3, 4, inflated));
            const std::shared_ptr<PstIndexTable> t = fromBytes(image);
            QVERIFY(t);
            QCOMPARE(t->stamp(), kStamp);
            QCOMPARE(t->block(9)->id, uint64_t(8)); // the low bit is not part of an id
            QCOMPARE(t->block(8)->inflatedSize, inflated ? 900u : 200u);
            QCOMPARE(t->block(0x20)->offset, 5 * kGiB);
            QVERIFY(!t->block(0) && !t->block(0x10) && !t->block(0x40));
            QCOMPARE(t->node(0x122).dataBid, uint64_t(0x20));
            QVERIFY(!t->node(0x62).valid());
            QStringList order;
            for (PstNode n = t->first(); n.valid(); n = t->nextInTree(n))
                order << QString::number(n.id, 16);
            QCOMPARE(order.join(' '), QStringLiteral("21 61 122 2142"));
            QCOMPARE(t->nodeAt(t->node(0x61).parent).id, uint64_t(0x21));
        }
    }

    // Blocks and nodes are found by id however the ids are spread (the
    // search guesses positions from the ids): every id present, none of the
    // ids between, below or above them.
    void lookupsOverManyIds_data()
    {
        QTest::addColumn<QList<uint64_t>>("ids");
        QList<uint64_t> even, gaps, skewed, equalNeighbours;
        for (uint64_t i = 1; i <= 3000; ++i) {
            even << 4 * i;
            gaps << (i <= 2990 ? 4 * i : (uint64_t(1) << 40) + 4 * i);  // a few ids far above the rest
            skewed << 4 * i * i;
        }
        for (uint64_t i = 1; i <= 40; ++i)
            equalNeighbours << (uint64_t(1) << 62) + 4 * i;  // all far from 0, close together
        QTest::newRow("evenly spread") << even;
        QTest::newRow("a far tail") << gaps;
        QTest::newRow("growing gaps") << skewed;
        QTest::newRow("close together, far up") << equalNeighbours;
    }

    void lookupsOverManyIds()
    {
        QFETCH(QList<uint64_t>, ids);
        PstIndexImageWriter w;
        w.setStamp(kStamp);
        for (qsizetype i = 0; i < ids.size(); ++i)
            QVERIFY(w.addBlock({ids[i], 0x4400 + uint64_t(i) * 8, 8, 8}));
        for (qsizetype i = 0; i < ids.size(); ++i) {
            PstNode n;
            n.id = ids[i];
            n.nextSibling = i + 1 < ids.size() ? uint32_t(i + 1) : PstNode::kNone;
            QVERIFY(w.addNode(n));
        }
        w.setFirstTopLevel(0);
        const std::shared_ptr<PstIndexTable> t = w.finish();
        QVERIFY(t);
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const uint64_t id = ids[i];
            QVERIFY2(t->block(id) && t->block(id)->offset == 0x4400 + uint64_t(i) * 8, qPrintable(QString::number(id)));
            QCOMPARE(t->node(id).position, uint32_t(i));
            const uint64_t between = id + 2;
            if (i + 1 == ids.size() || ids[i + 1] != between) {
                QVERIFY2(!t->block(between) && !t->node(between).valid(), qPrintable(QString::number(between)));
            }
        }
        QVERIFY(!t->block(ids.first() - 2) && !t->node(ids.first() - 2).valid());
        QVERIFY(!t->block(ids.last() + 2) && !t->node(ids.last() + 2).valid());
        QVERIFY(!t->block(~uint64_t(1)) && !t->node(~uint64_t(0)).valid());
    }

    // Nothing of a damaged image is used: each damage is found before any
    // entry is. Entry damage comes with a checksum made to fit, so that the
    // entry checks themselves are what refuse it.
    void refusesDamagedImages_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("verdict"); // "damaged", "other format" or "stale"
        const QByteArray sound = exampleImage();
        const qsizetype blocks = pstindex::kHeaderSize, nodes = blocks + 3 * pstindex::kBlockEntrySize;
        auto patched = [&](qsizetype at, uint64_t value, int width = 8) {
            QByteArray b = sound;
            if (width == 8)
                put64(b, at, value);
            else
                put32(b, at, uint32_t(value));
            return rechecksummed(b);
        };
        for (qsizetype cut : {qsizetype(0), qsizetype(100), pstindex::kHeaderSize, nodes - 1, sound.size() - 1})
            QTest::addRow("cut at %lld", qlonglong(cut)) << sound.left(cut) << "damaged";
        QTest::newRow("a byte longer") << sound + '\0' << "damaged";
        QByteArray flipped = sound;
        flipped[nodes + 20] = char(flipped[nodes + 20] ^ 0x10);
        QTest::newRow("content changed") << flipped << "damaged";
        QByteArray header = sound;
        header[70] = char(header[70] ^ 1);
        QTest::newRow("header changed") << header << "damaged";
        QTest::newRow("version 1") << patched(8, 1, 4) << "other format";
        QTest::newRow("mtime a second later") << patched(24, uint64_t(kStamp.modifiedTime + 1)) << "stale";
        QTest::newRow("index2 moved") << patched(40, 0x2223) << "stale";
        QTest::newRow("block count off by one") << patched(64, 2) << "damaged";
        QTest::newRow("block ids out of order") << patched(blocks + 16, 2) << "damaged";
        QTest::newRow("block id 0") << patched(blocks, 0) << "damaged";
        QTest::newRow("block beyond the file") << patched(blocks + 40, 9 * kGiB | (uint64_t(64) << 48)) << "damaged";
        QTest::newRow("node ids out of order") << patched(nodes + 48, 0x20) << "damaged";
        QTest::newRow("child outside the table") << patched(nodes + 32, 4, 4) << "damaged";
        QTest::newRow("sibling before itself") << patched(nodes + 48 + 36, 0, 4) << "damaged";
        QTest::newRow("children without a first child") << patched(nodes + 32, PstNode::kNone, 4) << "damaged";
        QTest::newRow("no first node") << patched(80, PstNode::kNone, 4) << "damaged";
        QByteArray loop = sound; // 0x61's first child is its own parent: every walk would go round
        put32(loop, nodes + 48 + 32, 0);
        put32(loop, nodes + 48 + 40, 1);
        QTest::newRow("child that leads back") << rechecksummed(loop) << "damaged";
    }

    void refusesDamagedImages()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, verdict);
        PstIndexVerdict got;
        QVERIFY(!fromBytes(image, &got));
        QCOMPARE(got.otherFormat ? QStringLiteral("other format")
                                 : got.ok() ? (got.stale ? QStringLiteral("stale") : QStringLiteral("trusted"))
                                            : QStringLiteral("damaged"),
                 verdict);
    }

    // A cache the checks refuse is deleted, the log says so (unless it is
    // merely of another format), the index is read from the file and saved
    // anew; the file shows exactly what it shows without a cache.
    void failingCacheIsRebuilt_data()
    {
        QTest::addColumn<std::function<QByteArray(QByteArray)>>("damage");
        QTest::addColumn<QString>("logged");
        using Damage = std::function<QByteArray(QByteArray)>;
        QTest::newRow("checksum") << Damage([](QByteArray c) {
            c[c.size() - 2] = char(c[c.size() - 2] ^ 0x40); // reserved bytes: only the checksum sees it
            return c;
        }) << "a checksum that does not match its content";
        QTest::newRow("entry outside the file") << Damage([](QByteArray c) {
            put64(c, pstindex::kHeaderSize + 8, get64(c, pstindex::kHeaderSize + 8) + (uint64_t(1) << 40));
            return rechecksummed(c);
        }) << "a block entry that the file does not have";
        QTest::newRow("cut short") << Damage([](QByteArray c) { return c.left(c.size() - 49); })
                                   << "counts that do not match its size";
        QTest::newRow("older format") << Damage([](QByteArray c) {
            put32(c, 8, 1);
            return c;
        }) << QString();
    }

    void failingCacheIsRebuilt()
    {
        QFETCH(std::function<QByteArray(QByteArray)>, damage);
        QFETCH(QString, logged);
        const QByteArray sound = soundCache();
        QVERIFY(!sound.isEmpty());
        const QString cache = cachePathFor(m_pst);
        QVERIFY(writeFile(cache, damage(sound)));
        const qint64 from = logSize();
        QCOMPARE(openAndWalk(m_pst), m_sound);
        const QString lines = logTail(from);
        QVERIFY2(lines.contains(QStringLiteral("[profile] pst index from file")), qPrintable(lines));
        if (!logged.isEmpty())
            QVERIFY2(lines.contains(QStringLiteral("is damaged (") + logged), qPrintable(lines));
        else
            QVERIFY2(!lines.contains(QStringLiteral("is damaged")), qPrintable(lines));
        QCOMPARE(readFile(cache), sound); // rebuilt, the same again
    }

    // No single-bit flip anywhere in a cache is trusted; a sample of them
    // opened for real show the file as it is, without a damaged item.
    void singleBitFlips()
    {
        const QByteArray sound = soundCache();
        const QString cache = cachePathFor(m_pst);
        PstFileHandle h = makePstFileHandle();
        QVERIFY(pst_open(h.get(), QFile::encodeName(m_pst).constData(), nullptr) == 0);
        int trusted = 0;
        for (qsizetype bit = 0; bit < sound.size() * 8; ++bit) {
            QByteArray flipped = sound;
            flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
            QVERIFY(writeFile(cache, flipped));
            if (bit % 97 == 0) {
                QCOMPARE(openAndWalk(m_pst), m_sound);
                QCOMPARE(readFile(cache), sound);
            } else if (loadIndexCache(h.get(), cache)) {
                ++trusted;
            }
        }
        QCOMPARE(trusted, 0);
        qInfo("%lld single-bit flips of a %lld-byte cache refused", qlonglong(sound.size() * 8), qlonglong(sound.size()));
    }

    // A forged cache: a mail's data block moved onto another block of the
    // file, the checksum made to fit. Every check of the cache passes; the
    // mail looks damaged through it, is judged again from the file's own
    // b-trees, and is not: the cache is dropped (logged) and rebuilt, and the
    // file shows every item as it is.
    void forgedCacheIsJudgedAgainstTheFile()
    {
        const QByteArray sound = soundCache();
        PstFileHandle h = makePstFileHandle();
        QVERIFY(pst_open(h.get(), QFile::encodeName(m_pst).constData(), nullptr) == 0);
        PstIndexStamp stamp;
        QVERIFY(pstIndexStampOf(h.get(), stamp));
        const std::shared_ptr<PstIndexTable> table = pstIndexTableFromBytes(sound, stamp, uint64_t(stamp.fileSize));
        QVERIFY(table);
        uint64_t mailData = 0;
        for (PstNode n = table->first(); n.valid() && !mailData; n = table->nextInTree(n)) {
            if ((n.id & 0x1F) == 0x04)
                mailData = n.dataBid;
        }
        QVERIFY(mailData);
        QByteArray forged = sound;
        for (uint64_t i = 0; i < table->blockCount(); ++i) {
            const qsizetype at = pstindex::kHeaderSize + qsizetype(i) * pstindex::kBlockEntrySize;
            if (get64(sound, at) == mailData)
                put64(forged, at + 8, get64(sound, pstindex::kHeaderSize + 8)); // the first block's place
        }
        QVERIFY(forged != sound);
        const QString cache = cachePathFor(m_pst);
        QVERIFY(writeFile(cache, rechecksummed(forged)));
        const qint64 from = logSize();
        const Shown shown = openAndWalk(m_pst);
        const QString lines = logTail(from);
        QVERIFY2(lines.contains(QStringLiteral("[profile] pst index from cache")), qPrintable(lines));
        QVERIFY2(lines.contains(QStringLiteral("differs from the file")), qPrintable(lines));
        QCOMPARE(shown, m_sound);
        QCOMPARE(readFile(cache), sound);
    }

    void namesTheCacheByPath()
    {
        QVERIFY(cachePathFor(QString()).isEmpty());
        const QString cache = ProductProfile::cacheDirectory() + QLatin1Char('/');
        const QString canonical = QFileInfo(m_pst).canonicalFilePath();
        QCOMPARE(cachePathFor(m_pst),
                 cache + QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1).toHex() + ".pstidx");
        const QString gone = m_dir.filePath(QStringLiteral("gone/../missing.pst"));
        QCOMPARE(cacheFilePathFor(gone, QStringLiteral(".pstsrch")),
                 cache + QCryptographicHash::hash(QFileInfo(gone).absoluteFilePath().toUtf8(),
                                                   QCryptographicHash::Sha1).toHex() + ".pstsrch");
        QVERIFY(temporaryPathFor(cachePathFor(m_pst)).startsWith(cachePathFor(m_pst) + QLatin1Char('.')));
        QVERIFY(temporaryPathFor(cachePathFor(m_pst)).endsWith(QStringLiteral(".part")));
    }

    void touchesAndPrunes()
    {
        QDir cache(ProductProfile::cacheDirectory());
        QVERIFY(cache.mkpath(QStringLiteral(".")));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        struct Entry { const char* name; int ageHours; bool kept; };
        const Entry entries[] = {{"yesterday.pstidx", 24, true},         {"old.pstidx", 16 * 24, false},
                                 {"old.pstsrch", 16 * 24, false},        {"old.other", 16 * 24, true},
                                 {"touched.pstidx", 30 * 24, true},      {"left.pstidx.17-3.part", 25, false},
                                 {"writing.pstidx.18-0.part", 1, true}};
        for (const Entry& e : entries) {
            QFile f(cache.filePath(QString::fromLatin1(e.name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.setFileTime(now.addSecs(-3600 * e.ageHours), QFileDevice::FileModificationTime));
        }
        QVERIFY(cache.mkpath(QStringLiteral("folder.pstidx")));
        touchCacheFile(cache.filePath(QStringLiteral("touched.pstidx")));
        touchCacheFile(cache.filePath(QStringLiteral("absent.pstidx")));
        QVERIFY(!cache.exists(QStringLiteral("absent.pstidx")));

        QCOMPARE(pruneCacheFilesNow(), 3);
        for (const Entry& e : entries)
            QCOMPARE(cache.exists(QString::fromLatin1(e.name)), e.kept);
        QVERIFY(cache.exists(QStringLiteral("folder.pstidx")));
    }
};

QTEST_GUILESS_MAIN(TestIndexCache)
#include "tst_indexcache.moc"
