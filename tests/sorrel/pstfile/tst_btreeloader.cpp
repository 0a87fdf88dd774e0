// The b-tree loader against libpst's pst_load_index: identical indexes on
// the demo mailbox, generated files of every format and encryption, enron.pst
// and the two Outlook 2013 OST files, and on descriptor trees with orphans and
// cycles; damaged b-tree pages refused without a crash, one check at a time
// and under random damage.

#include "PstWriter.h"
#include "sorrel/pstfile/PstBTreeLoader.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/pstfile/PstIndexCache.h"

#include <cstring>

#include <Corbelin/SupportFoundation.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <functional>
#include <random>
#include <set>

using namespace pstw;

namespace {

// A file as pst_open leaves it; closed (index and tree freed) by libpst.
struct OpenedPst {
    // pf is value-initialised so its fields start zeroed, and opened records whether pst_open
    // returned 0; only then does the destructor hand pf back to pst_close.
    pst_file pf{};
    bool opened = false;
    explicit OpenedPst(const QString& path)
    {
        // The path goes through QFile::encodeName so libpst gets it in the local file-system
        // encoding, and the open counts as successful only on a return of 0.
        opened = pst_open(&pf, QFile::encodeName(path).constData(), nullptr) == 0;
    }
    ~OpenedPst()
    {
        if (opened)
            pst_close(&pf);
    }
    // Copying is deleted because each copy would call pst_close on the same pst_file when
    // destroyed.
    OpenedPst(const OpenedPst&) = delete;
    OpenedPst& operator=(const OpenedPst&) = delete;
};

// The generator is looked up under the build directory named by MARROWIN_BUILD_DIR; with the
// variable unset the path becomes "/bin/pstgen" and every generated fixture fails to appear.
QString pstgen() { return qEnvironmentVariable("MARROWIN_BUILD_DIR") + QStringLiteral("/bin/pstgen"); }

bool runPstgen(const QStringList& args)
{
    QProcess p;
    p.start(pstgen(), args);
    // Waits at most 300000 ms, five minutes; a timeout, a crash or a nonzero exit code all count
    // as failure, and so does a process that never started, since waitForFinished then returns
    // false.
    return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// What a loaded index must be whatever the file held: blocks sorted by id
// that lie inside the file, and a tree whose links agree with each other and
// reach every node once. Returns the first fault, or empty.
QString checkInvariants(const PstIndexTable& table, uint64_t fileSize)
{
    // Blocks are checked in table order: each must fit inside fileSize, and ids must rise
    // strictly, so a repeated id also reports as out of order.
    for (uint64_t i = 0; i < table.blockCount(); ++i) {
        const PstBlockEntry e = table.blockAt(i);
        // The entry is put into libpst's pst_index_ll shape, with 0 as the last field, so that
        // pstBlockEntryFits can judge it against the file size.
        if (!pstBlockEntryFits(pst_index_ll{e.id, e.offset, e.size, e.inflatedSize, 0}, fileSize))
            return QStringLiteral("entry %1 outside the file").arg(i);
        if (i > 0 && e.id <= table.blockAt(i - 1).id)
            return QStringLiteral("entry %1 out of order").arg(i);
    }
    // One counter shared by every level of the recursion, so it holds the number of nodes visited
    // in the whole walk.
    uint64_t nodes = 0;
    // Walks one sibling chain starting at first, requiring each node's parent link to equal
    // parent, and then recurses into each node's children.
    std::function<QString(uint32_t, uint32_t)> walk = [&](uint32_t first, uint32_t parent) -> QString {
        for (PstNode n = table.nodeAt(first); n.valid(); n = table.nodeAt(n.nextSibling)) {
            // With 3 nodes in the table, a chain that loops A, B, A reaches a count of 4 on its
            // fourth step, so a cycle in the links ends the walk with a fault instead of running
            // forever.
            if (++nodes > table.nodeCount())
                return QStringLiteral("the tree does not end");
            if (n.parent != parent)
                return QStringLiteral("bad links at node %1").arg(n.id);
            int children = 0;
            for (PstNode c = table.nodeAt(n.firstChild); c.valid(); c = table.nodeAt(c.nextSibling))
                ++children;
            // The stored childCount must agree with the length of the firstChild chain, counted
            // just above.
            if (children != n.childCount)
                return QStringLiteral("child count of node %1").arg(n.id);
            // The children are expected to name n.position as their parent, because the parent
            // links hold table positions rather than node ids.
            const QString below = walk(n.firstChild, n.position);
            if (!below.isEmpty())
                return below;
        }
        return {};
    };
    // Top-level nodes must carry kNone as their parent, and the walk starts at the position of the
    // first node.
    const QString fault = walk(table.first().position, PstNode::kNone);
    if (!fault.isEmpty())
        return fault;
    // A walk without faults can still miss nodes that no chain reaches, so the visited count must
    // equal nodeCount exactly.
    return nodes == table.nodeCount() ? QString() : QStringLiteral("%1 of %2 nodes in the tree").arg(nodes).arg(table.nodeCount());
}

// The table is returned only when the result is the expected one, so a test expecting Damaged also
// gets null when the file loads cleanly. The empty QString asks for no image file.
std::shared_ptr<PstIndexTable> load(pst_file* pf, PstBTreeReport* report = nullptr,
                                    PstBTreeResult expected = PstBTreeResult::Loaded)
{
    std::shared_ptr<PstIndexTable> table;
    const PstLock lock;
    const PstBTreeResult result = pstLoadBTrees(lock, pf, QString(), table, report);
    return result == expected ? table : nullptr;
}

// Where the pages of a b-tree are and how they are laid out, for damaging
// them on purpose.
struct PageLayout {
    // Byte offsets within one page: countsAt is where the entry count starts, trailerAt is where
    // the trailer starts, and idSize is 4 or 8 bytes.
    int pageSize, countsAt, trailerAt, idSize;
    bool wideCounts;
    // A branch entry holds three ids (key, block id and child offset), so it is 3 × idSize: 12
    // bytes for 4-byte ids and 24 bytes for 8-byte ids.
    int branchEntry;
    static PageLayout of(const pst_file& pf)
    {
        // do_read64 as pst_open set it picks the layout. 0 gives 4-byte ids on 512-byte pages, 1
        // gives 8-byte ids on 512-byte pages, and any other value gives 4096-byte pages with
        // 16-bit counts, the 4 KB pages of the OST files.
        switch (pf.do_read64) {
        case 0:
            return {512, 496, 500, 4, false, 12};
        case 1:
            return {512, 488, 496, 8, false, 24};
        default:
            return {4096, 4056, 4072, 8, true, 24};
        }
    }
    // The checksum sits 8 bytes into the trailer with 4-byte ids and 4 bytes in otherwise: 500 + 8
    // = 508, 496 + 4 = 500, or 4072 + 4 = 4076.
    int crcAt() const { return trailerAt + (idSize == 4 ? 8 : 4); }
    // With 4-byte ids the trailer id comes before the checksum (500 + 4 = 504); with 8-byte ids it
    // comes after it (496 + 8 = 504, 4072 + 8 = 4080).
    int bidAt() const { return trailerAt + (idSize == 4 ? 4 : 8); }
    int countOf(const QByteArray& page) const
    {
        // Wide pages keep the count as a 16-bit little-endian value; 512-byte pages keep it in one
        // byte.
        return wideCounts ? qFromLittleEndian<quint16>(page.constData() + countsAt) : uchar(page[countsAt]);
    }
    // The level byte comes 3 bytes after the count on 512-byte pages and 5 bytes after it on wide
    // pages. Level 0 marks a leaf.
    int levelOf(const QByteArray& page) const { return uchar(page[countsAt + (wideCounts ? 5 : 3)]); }
};

// A bitwise reflected CRC that starts from 0 and applies no final inversion. Callers pass it the
// page bytes in front of the trailer, so the checksum field itself is never included.
uint32_t crcOf(const char* data, int size)
{
    uint32_t crc = 0;
    for (int i = 0; i < size; ++i) {
        crc ^= uchar(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (0xEDB88320u ^ (crc >> 1)) : (crc >> 1);
    }
    return crc;
}

// Any size other than 4 is read as an 8-byte little-endian id.
uint64_t getId(const char* p, int size) { return size == 4 ? qFromLittleEndian<quint32>(p) : qFromLittleEndian<quint64>(p); }
void putId(char* p, int size, uint64_t v)
{
    // For 4-byte ids the value is cut to its low 32 bits.
    if (size == 4)
        qToLittleEndian<quint32>(quint32(v), p);
    else
        qToLittleEndian<quint64>(v, p);
}

// The bytes of a PST file with its b-tree pages at hand.
struct PstImage {
    // The whole file is held in memory; damage is applied here and then written out with save.
    QByteArray bytes;
    PageLayout layout{};
    // File offsets of the two root pages, taken from libpst's index1 and index2 after pst_open.
    uint64_t blockRoot = 0, nodeRoot = 0;

    // Needs both a successful pst_open and a readable file. The OpenedPst is closed when this
    // returns, and only the layout and root offsets copied out of it are kept.
    bool load(const QString& path)
    {
        OpenedPst pst(path);
        QFile f(path);
        if (!pst.opened || !f.open(QIODevice::ReadOnly))
            return false;
        bytes = f.readAll();
        layout = PageLayout::of(pst.pf);
        blockRoot = pst.pf.index1;
        nodeRoot = pst.pf.index2;
        return true;
    }
    // Returns a copy, so changes made to it do not reach bytes. mid returns fewer bytes when the
    // page runs past the end of the file.
    QByteArray page(uint64_t ib) const { return bytes.mid(qsizetype(ib), layout.pageSize); }
    // A writable pointer into bytes with no bounds check, so ib must lie inside the loaded file.
    char* at(uint64_t ib) { return bytes.data() + ib; }
    // The i-th child entry of the branch page at ib.
    char* branch(uint64_t ib, int i) { return at(ib) + i * layout.branchEntry; }
    // The child offset is the third id of the entry. With 8-byte ids and i = 1, it is read from
    // bytes 40 to 47 of the page.
    uint64_t childOf(uint64_t ib, int i) { return getId(branch(ib, i) + 2 * layout.idSize, layout.idSize); }
    void fixCrc(uint64_t ib)
    {
        // Puts a checksum back that matches the page after an edit, so the loader refuses the page
        // for the damage the test intends and not for a checksum mismatch.
        qToLittleEndian<quint32>(crcOf(at(ib), layout.trailerAt), at(ib) + layout.crcAt());
    }
    // Every page of the tree below ib, depth first.
    void pagesBelow(uint64_t ib, std::vector<uint64_t>& out) const
    {
        // Each page is listed before the pages under it, and recursion stops at level-0 leaves. It
        // is only called on sound images, before any damage is done.
        out.push_back(ib);
        const QByteArray p = page(ib);
        if (layout.levelOf(p) == 0)
            return;
        for (int i = 0; i < layout.countOf(p); ++i)
            pagesBelow(getId(p.constData() + i * layout.branchEntry + 2 * layout.idSize, layout.idSize), out);
    }
    bool save(const QString& path) const
    {
        QFile f(path);
        // Truncates any earlier file at path, and succeeds only if every byte is written.
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
};

// Chooses which of the two b-trees a refusesDamagedPages row damages.
enum class Tree { Blocks, Nodes };

} // namespace

// Registers Tree with the meta-type system so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Tree)

class TestBTreeLoader : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Loads path with both loaders; the structures must be identical.
    void compareWithLibpst(const QString& path)
    {
        // One PstLock is held over both loads and the comparison.
        const PstLock lock;
        OpenedPst theirs(path);
        // Two separate opens, so that libpst's pst_load_index and the loader each fill their own
        // pst_file.
        OpenedPst ours(path);
        QVERIFY2(theirs.opened && ours.opened, qPrintable(path));
        QCOMPARE(pst_load_index(&theirs.pf), 0);
        PstBTreeReport report;
        const std::shared_ptr<PstIndexTable> table = load(&ours.pf, &report);
        QVERIFY(table);
        // A sound file must give an empty problem summary, and at least one page must really have
        // been read.
        QVERIFY2(report.summary().isEmpty(), qPrintable(report.summary()));
        QVERIFY(report.pagesRead > 0);
        // The block counts are compared first because they give a clearer message than the full
        // difference below.
        QCOMPARE(report.blocks, uint64_t(theirs.pf.i_count));
        // Keeps the comparison from passing on empty indexes: libpst must have found blocks and a
        // descriptor tree.
        QVERIFY(theirs.pf.i_count > 0 && theirs.pf.d_head);
        QCOMPARE(pstIndexDifference(*table, &theirs.pf), QString());
    }

    // Files are cached in m_dir under name, so tests that ask for the same name, such as
    // random.pst, share one generated file. It returns an empty string if generation fails.
    QString generated(const QString& name, const QStringList& args)
    {
        const QString path = m_dir.filePath(name);
        if (!QFile::exists(path) && !runPstgen(QStringList{QStringLiteral("--out"), path} + args))
            return {};
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Logging is set up inside the temporary directory; documentOpensWithTheLoader later reads
        // the current log file from there.
        QVERIFY(Corbelin::ILogConfig::InitializeLogConfig(m_dir.path().toStdString()));
    }

    void matchesLibpst_data()
    {
        QTest::addColumn<QString>("fixture"); // environment variable naming a real-world file
        QTest::addColumn<QStringList>("pstgenArgs");
        // The four generated rows share these arguments and differ only in --ansi and
        // --compressible.
        const QStringList big{"--mails", "1500", "--folders", "4", "--contacts", "40", "--attach-every", "7"};
        QTest::newRow("demo") << QString() << QStringList{"--demo"};
        QTest::newRow("unicode") << QString() << big;
        QTest::newRow("unicode compressible") << QString() << big + QStringList{"--compressible"};
        QTest::newRow("ansi") << QString() << big + QStringList{"--ansi"};
        QTest::newRow("ansi compressible") << QString() << big + QStringList{"--ansi", "--compressible"};
        QTest::newRow("enron") << "MARROWIN_ENRON_PST" << QStringList();
        QTest::newRow("ost 1") << "MARROWIN_OST_1" << QStringList();
        QTest::newRow("ost 2") << "MARROWIN_OST_2" << QStringList();
    }

    void matchesLibpst()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, pstgenArgs);
        QString path;
        if (!fixture.isEmpty()) {
            // If the variable is unset the path is empty, and the existence check below fails with
            // the variable's name in its message.
            path = qEnvironmentVariable(qPrintable(fixture));
        } else {
            // The file is named after the data tag with spaces turned to dashes, so "unicode
            // compressible" becomes unicode-compressible.pst.
            path = m_dir.filePath(QStringLiteral("%1.pst").arg(QTest::currentDataTag()).replace(' ', '-'));
            const bool demo = pstgenArgs.first() == QLatin1String("--demo");
            // --demo takes the output path as a trailing argument; every other run passes --out
            // path in front of its options.
            QVERIFY(runPstgen(demo ? pstgenArgs + QStringList{path} : QStringList{QStringLiteral("--out"), path} + pstgenArgs));
        }
        QVERIFY2(QFile::exists(path), qPrintable(fixture + QLatin1Char(' ') + path));
        compareWithLibpst(path);
    }

    // Parents missing, appearing after their children (whole chains of
    // them), pointing at themselves or at 0, and closing cycles of two and
    // three nodes: libpst's tree is matched link for link.
    void matchesLibpstOnUnusualTrees_data()
    {
        QTest::addColumn<PstFormat>("format");
        QTest::newRow("unicode") << PstFormat::Unicode;
        QTest::newRow("ansi") << PstFormat::Ansi;
    }

    void matchesLibpstOnUnusualTrees()
    {
        // Held for the whole test, over writing, comparing and the second load.
        const PstLock lock;
        QFETCH(PstFormat, format);
        const QString path = m_dir.filePath(QStringLiteral("unusual-%1.pst").arg(QTest::currentDataTag()));
        {
            // The writer lives in its own scope, so it is finished and destroyed before the file
            // is compared.
            PstWriter w(path, format);
            const FolderId inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
            for (int i = 0; i < 5; ++i) {
                MessageSpec m;
                m.subject = QStringLiteral("mail %1").arg(i);
                w.addMessage(inbox, m);
            }
            // Each index is shifted left by 5 with the low five bits set, so index 0x100 becomes
            // 0x201F. The filter below uses those set bits to pick these nodes out.
            auto nid = [](uint32_t index) { return (index << 5) | 0x1F; };
            // Some nodes get data and some get none, so both kinds appear in the odd tree.
            const QByteArray data("raw node");
            w.addRawNode(nid(0x100), nid(0x103), data);       // parent comes later ...
            w.addRawNode(nid(0x101), nid(0x103));             // ... for two of them,
            w.addRawNode(nid(0x102), nid(0x100), data);       // a grandchild first seen below the orphan
            w.addRawNode(nid(0x103), inbox);                  // and the parent below a real folder
            w.addRawNode(nid(0x110), nid(0x7777), data);      // parent missing
            w.addRawNode(nid(0x111), nid(0x111));             // its own parent
            w.addRawNode(nid(0x112), 0, data);                // parent 0
            w.addRawNode(nid(0x120), nid(0x121));             // cycle of two
            w.addRawNode(nid(0x121), nid(0x120));
            w.addRawNode(nid(0x130), nid(0x132), data);       // cycle of three, closed by the last
            w.addRawNode(nid(0x131), nid(0x130));
            w.addRawNode(nid(0x132), nid(0x131));
            w.addRawNode(nid(0x140), nid(0x141));             // cycle of three, closed in the middle
            w.addRawNode(nid(0x141), nid(0x142));
            w.addRawNode(nid(0x142), nid(0x140));
            w.addRawNode(nid(0x150), nid(0x14F));             // child of a node that is not there,
            w.addRawNode(nid(0x151), nid(0x150));             // with a chain below it
            w.addRawNode(nid(0x152), nid(0x151));
            // These 40 children, at indexes 0x200 to 0x227, are left out of the placement list
            // below by its index bound.
            for (uint32_t i = 0; i < 40; ++i)                 // many children of a later parent
                w.addRawNode(nid(0x200 + i), nid(0x300), data);
            w.addRawNode(nid(0x300), 0x21);                   // below the message store
            QVERIFY(w.finish());
        }
        compareWithLibpst(path);

        // Where the odd nodes ended up ("-" for the top level), so that the
        // comparison above is known to meet every case.
        OpenedPst pst(path);
        // A second, independent load, used only to read where each odd node was placed.
        const std::shared_ptr<PstIndexTable> table = load(&pst.pf);
        QVERIFY(table);
        QStringList places;
        for (PstNode n = table->first(); n.valid(); n = table->nextInTree(n)) {
            // Selects the raw nodes added above with an index below 0x200, which excludes the 40
            // children and the node at 0x300.
            if ((n.id & 0x1F) == 0x1F && (n.id >> 5) < 0x200) {
                const PstNode parent = table->nodeAt(n.parent);
                // Writes "index<parent index" in hex. A parent that is not a raw node shows as
                // "folder", and a missing parent shows as "-".
                places << QStringLiteral("%1<%2").arg(n.id >> 5, 0, 16).arg(
                    parent.valid() ? ((parent.id & 0x1F) == 0x1F ? QString::number(parent.id >> 5, 16)
                                                                 : QStringLiteral("folder"))
                                   : QStringLiteral("-"));
            }
        }
        // Sorting makes the expected string independent of the order of the tree walk.
        places.sort();
        // Every cycle is broken by lifting exactly one of its nodes to the top level (121, 132 and
        // 142). Missing, self or 0 parents also put nodes at the top, and 150 carries its chain
        // below it.
        QCOMPARE(places.join(' '), QStringLiteral("100<103 101<103 102<100 103<folder 110<- 111<- 112<- 120<121 121<- "
                                                  "130<132 131<130 132<- 140<141 141<142 142<- 150<- 151<150 152<151"));
    }

    // One failed check at a time on a sound file: the page (or entry) is left
    // out and reported, the rest loads, and nothing libpst gets reaches
    // outside the file.
    void refusesDamagedPages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("refused"); // pages refused
        QTest::addColumn<QString>("lost"); // "leaf 1", "leaf 2", "tree", "entry" or nothing
        // Each damage case is generated for both formats and for both trees.
        for (const QString file : {"unicode", "ansi"}) {
            for (const Tree tree : {Tree::Blocks, Tree::Nodes}) {
                const QString prefix = file + (tree == Tree::Blocks ? " blocks " : " nodes ");
                auto row = [&](const char* damage, int refused, const char* lost) {
                    QTest::newRow(qPrintable(prefix + damage)) << file << tree << QString(damage) << refused << QString(lost);
                };
                row("page type", 1, "leaf 1");
                // Damages the byte that follows the page-type byte in the trailer, rather than the
                // page type itself.
                row("page type repeat", 1, "leaf 1");
                row("trailer id", 1, "leaf 1");
                row("count over max", 1, "leaf 1");
                row("count over the page", 1, "leaf 1");
                row("entry size", 1, "leaf 1");
                row("leaf level", 1, "leaf 1");
                row("keys out of order", 1, "leaf 1");
                row("key below its range", 1, "leaf 2");
                row("key above its range", 1, "leaf 1");
                row("root level too deep", 1, "tree");
                row("child outside the file", 1, "leaf 1");
                row("child reached twice", 1, "leaf 2");
                row("cycle to the root", 1, "leaf 1");
                // A bad checksum is only counted: nothing is refused and the index still equals
                // libpst's.
                row("checksum", 0, "");
            }
            // These three cases apply to the block tree only. The first two drop a single entry
            // without refusing its page, and the cut makes the whole block tree lost.
            QTest::newRow(qPrintable(file + " block outside the file")) << file << Tree::Blocks << "block outside" << 0 << "entry";
            QTest::newRow(qPrintable(file + " block past the end")) << file << Tree::Blocks << "block past end" << 0 << "entry";
            QTest::newRow(qPrintable(file + " cut before the root")) << file << Tree::Blocks << "truncated" << 1 << "tree";
        }
    }

    void refusesDamagedPages()
    {
        const PstLock lock;
        QFETCH(QString, file);
        QFETCH(Tree, tree);
        QFETCH(QString, damage);
        QFETCH(int, refused);
        QFETCH(QString, lost);
        // Two levels in both trees, at least two leaves each.
        QStringList args{"--mails", "60", "--folders", "2", "--attach-every", "0", "--body-size", "64"};
        // The ansi row generates the file with --ansi, and so it gets the 4-byte-id layout.
        if (file == QLatin1String("ansi"))
            args << QStringLiteral("--ansi");
        // Each format's sound file is generated once and then reused by every row that damages it.
        const QString sound = generated(QStringLiteral("small-%1.pst").arg(file), args);
        QVERIFY(!sound.isEmpty());
        PstImage image;
        QVERIFY(image.load(sound));
        const PageLayout& l = image.layout;
        const uint64_t root = tree == Tree::Blocks ? image.blockRoot : image.nodeRoot;
        // The generated file must have a level-1 root with at least two children, or the
        // leaf-level damage cases would have no target.
        QVERIFY(l.levelOf(image.page(root)) == 1 && l.countOf(image.page(root)) >= 2);
        const uint64_t leaf = image.childOf(root, 0);
        const uint64_t leaf2 = image.childOf(root, 1);
        // The entry counts of the two leaves are recorded before any damage, since the lost-entry
        // checks at the end rely on them.
        const int leafEntries = l.countOf(image.page(leaf));
        const int leaf2Entries = l.countOf(image.page(leaf2));
        // The entry size byte comes 2 bytes after the count, or 4 bytes after it on wide pages.
        const int entrySize = uchar(image.page(leaf)[l.countsAt + (l.wideCounts ? 4 : 2)]);
        char* counts = image.at(leaf) + l.countsAt;
        const int levelAt = l.countsAt + (l.wideCounts ? 5 : 3);
        const uint64_t fileSize = uint64_t(image.bytes.size());
        // Set to 0 when no checksum is to be restored: for "checksum" the checksum is itself the
        // damage, and for "truncated" the root page no longer fits in the file.
        uint64_t damaged = leaf; // the page whose checksum is made to fit again

        if (damage == QLatin1String("page type")) {
            image.at(leaf)[l.trailerAt] = char(0x82);
        } else if (damage == QLatin1String("page type repeat")) {
            image.at(leaf)[l.trailerAt + 1] = char(0x84);
        } else if (damage == QLatin1String("trailer id")) {
            char* bid = image.at(leaf) + l.bidAt();
            // Makes the trailer's own id 4 higher than the id the parent names for this page.
            putId(bid, l.idSize, getId(bid, l.idSize) + 4);
        } else if (damage == QLatin1String("count over max")) {
            // Sets the count one above the maximum stored after it: if the maximum is 20, the
            // count becomes 21. On wide pages only the low byte of the count is set.
            counts[0] = char(uchar(counts[l.wideCounts ? 2 : 1]) + 1);
        } else if (damage == QLatin1String("count over the page")) {
            // On 512-byte pages both the count and the maximum become 255, so the count is not
            // over the maximum but the entries overrun the page. On wide pages the count becomes
            // 0xFFFF.
            counts[0] = counts[1] = char(0xFF);
        } else if (damage == QLatin1String("entry size")) {
            counts[l.wideCounts ? 4 : 2] = char(entrySize + 4);
        } else if (damage == QLatin1String("leaf level")) {
            // The leaf claims level 1, a branch, while sitting directly under a level-1 root.
            image.at(leaf)[levelAt] = 1;
        } else if (damage == QLatin1String("keys out of order")) {
            // The second key is made equal to the first, so the keys no longer rise strictly.
            putId(image.at(leaf) + entrySize, l.idSize, getId(image.at(leaf), l.idSize));
        } else if (damage == QLatin1String("key below its range")) {
            damaged = leaf2;
            // Leaf 2's range starts at the key in the root's second entry. Its first key is set to
            // the key of the first entry, which is smaller, so it falls below the range.
            putId(image.at(leaf2), l.idSize, getId(image.branch(root, 0), l.idSize));
        } else if (damage == QLatin1String("key above its range")) {
            // Leaf 1's last key is set to the key that starts leaf 2's range, so it reaches past
            // its own.
            putId(image.at(leaf) + (leafEntries - 1) * entrySize, l.idSize, getId(image.branch(root, 1), l.idSize));
        } else if (damage == QLatin1String("root level too deep")) {
            damaged = root;
            // The root's level is set to 17; refusing the root loses the whole tree.
            image.at(root)[levelAt] = char(17);
        } else if (damage == QLatin1String("child outside the file")) {
            damaged = root;
            // The child offset is put 100 bytes before the end of the file, where a whole page
            // cannot fit.
            putId(image.branch(root, 0) + 2 * l.idSize, l.idSize, fileSize - 100);
        } else if (damage == QLatin1String("child reached twice")) {
            damaged = root; // the second entry names the first leaf
            // Copies the block id and the offset of entry 0 into entry 1, so leaf 1 is reached
            // twice and leaf 2 is never read.
            std::memcpy(image.branch(root, 1) + l.idSize, image.branch(root, 0) + l.idSize, size_t(2 * l.idSize));
        } else if (damage == QLatin1String("cycle to the root")) {
            damaged = root;
            // Entry 0 names the root itself, together with the root's own trailer id, so the id
            // check passes and only the cycle can reveal the damage.
            putId(image.branch(root, 0) + l.idSize, l.idSize, getId(image.at(root) + l.bidAt(), l.idSize));
            putId(image.branch(root, 0) + 2 * l.idSize, l.idSize, root);
        } else if (damage == QLatin1String("checksum")) {
            damaged = 0;
            image.at(leaf)[l.crcAt()] ^= 0x5A;
        } else if (damage == QLatin1String("block outside")) {
            // The field one id into the third leaf entry is set beyond the end of the file, which
            // drops that one entry.
            putId(image.at(leaf) + 2 * entrySize + l.idSize, l.idSize, fileSize + 64);
        } else if (damage == QLatin1String("block past end")) {
            putId(image.at(leaf) + 2 * entrySize + l.idSize, l.idSize, fileSize - 8);
        } else if (damage == QLatin1String("truncated")) {
            damaged = 0;
            // The file is cut 100 bytes after the start of the block root page.
            image.bytes.truncate(qsizetype(root + 100));
        }
        if (damaged)
            image.fixCrc(damaged);
        const QString path = m_dir.filePath(QStringLiteral("damaged.pst"));
        QVERIFY(image.save(path));

        // The sound file is read twice more: by libpst, as the reference for identical cases, and
        // by the loader, whose report gives the full counts.
        OpenedPst clean(sound);
        PstBTreeReport cleanReport;
        QCOMPARE(pst_load_index(&clean.pf), 0); // libpst's own, to compare with
        OpenedPst ours(sound);
        QVERIFY(load(&ours.pf, &cleanReport));
        OpenedPst pst(path);
        QVERIFY(pst.opened);
        PstBTreeReport report;
        // Must come back Damaged; any other result makes the table null.
        const std::shared_ptr<PstIndexTable> table = load(&pst.pf, &report, PstBTreeResult::Damaged);
        QVERIFY(table);
        QVERIFY(!report.firstProblem.isEmpty());
        QCOMPARE(report.pagesRefused, uint64_t(refused));
        QCOMPARE(report.checksumMismatches, uint64_t(damage == QLatin1String("checksum") ? 1 : 0));
        QCOMPARE(report.entriesDropped, uint64_t(lost == QLatin1String("entry") ? 1 : 0));
        // The invariants are judged against the size of the damaged file, which the truncated case
        // makes smaller.
        QCOMPARE(checkInvariants(*table, uint64_t(image.bytes.size())), QString());

        const bool blocks = tree == Tree::Blocks;
        const uint64_t all = blocks ? cleanReport.blocks : cleanReport.descriptors;
        const uint64_t have = blocks ? report.blocks : report.descriptors;
        // The other tree is whole.
        QCOMPARE(blocks ? report.descriptors : report.blocks, blocks ? cleanReport.descriptors : cleanReport.blocks);
        // An empty lost column means the table equals libpst's index. Otherwise the damaged tree
        // must be short by the entries of one leaf, by all of them, or by exactly one.
        if (lost.isEmpty())
            QCOMPARE(pstIndexDifference(*table, &clean.pf), QString());
        else if (lost == QLatin1String("leaf 1"))
            QCOMPARE(have, all - uint64_t(leafEntries));
        else if (lost == QLatin1String("leaf 2"))
            QCOMPARE(have, all - uint64_t(leaf2Entries));
        else if (lost == QLatin1String("tree"))
            QCOMPARE(have, uint64_t(0));
        else
            QCOMPARE(have, all - 1);
    }

    // Random damage to the b-tree pages of small generated files and of an
    // Outlook 2013 OST file (4 KB pages): byte flips (with the checksum made
    // to fit again or not) and cuts. Whatever the loader makes of them, it
    // does not crash and what it installs holds together. The mutant is the
    // sound file patched in place and restored after each round.
    void survivesRandomDamage()
    {
        const PstLock lock;
        struct Source {
            PstImage image;
            std::vector<uint64_t> pages;
            QString path;
        };
        std::vector<Source> sources;
        const QStringList sounds{
            generated(QStringLiteral("random.pst"), {"--mails", "120", "--attach-every", "0"}),
            generated(QStringLiteral("random-ansi.pst"), {"--mails", "120", "--attach-every", "0", "--ansi"}),
            qEnvironmentVariable("MARROWIN_OST_1")};
        for (const QString& sound : sounds) {
            Source source;
            QVERIFY2(source.image.load(sound), qPrintable(sound));
            // The pages of both trees are collected from the sound image, before any damage is
            // done.
            source.image.pagesBelow(source.image.blockRoot, source.pages);
            source.image.pagesBelow(source.image.nodeRoot, source.pages);
            // Each source gets its own mutant file, starting as a copy of the sound file.
            source.path = m_dir.filePath(QStringLiteral("mutant-%1.pst").arg(sources.size()));
            QVERIFY(source.image.save(source.path));
            sources.push_back(std::move(source));
        }
        // The fixed seed makes every run damage the same bytes, so a failing round can be
        // repeated.
        std::mt19937 random(20240611);
        int damaged = 0;
        // 450 rounds taken in turn, 150 for each of the three sources.
        for (int round = 0; round < 450; ++round) {
            Source& source = sources[size_t(round) % sources.size()];
            const PageLayout& l = source.image.layout;
            QFile file(source.path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            std::set<uint64_t> touched;
            // Each round flips between 1 and 6 bytes.
            const int flips = 1 + int(random() % 6);
            for (int f = 0; f < flips; ++f) {
                const uint64_t ib = source.pages[random() % source.pages.size()];
                // A page already touched in this round is read back from the file, so a later flip
                // adds to the earlier damage instead of undoing it.
                QByteArray page = touched.count(ib) ? (file.seek(qint64(ib)), file.read(l.pageSize))
                                                    : source.image.page(ib);
                // Mostly where the structure is: entries, counts and trailer.
                const int at = random() % 3 ? int(random() % 64) : int(random() % uint32_t(l.pageSize));
                page[random() % 2 ? at : l.pageSize - 1 - at] = char(random());
                // Half the time the checksum is repaired, so that damage reaches the checks that
                // come after the checksum.
                if (random() % 2)
                    qToLittleEndian<quint32>(crcOf(page.constData(), l.trailerAt), page.data() + l.crcAt());
                QVERIFY(file.seek(qint64(ib)) && file.write(page) == page.size());
                touched.insert(ib);
            }
            qint64 size = source.image.bytes.size();
            // One round in eight cuts the file at a b-tree page offset plus 0 to 511 bytes.
            if (random() % 8 == 0) {
                size = qint64(source.pages[random() % source.pages.size()] + random() % 512);
                QVERIFY(file.resize(size));
            }
            file.close();
            {
                OpenedPst pst(source.path);
                // pst_open may refuse the mutant on its own; such a round is skipped.
                if (pst.opened) {
                    PstBTreeReport report;
                    std::shared_ptr<PstIndexTable> table;
                    const PstBTreeResult result = pstLoadBTrees(lock, &pst.pf, QString(), table, &report);
                    // No damage may give Unreadable or a missing table once the file has opened.
                    QVERIFY(result != PstBTreeResult::Unreadable && table);
                    damaged += result == PstBTreeResult::Damaged;
                    // The invariants are judged against the size the file was cut to, if it was
                    // cut.
                    const QString fault = checkInvariants(*table, uint64_t(size));
                    QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(fault)));
                }
            }
            QVERIFY(file.open(QIODevice::ReadWrite));
            // After a cut, the lost tail is written back from the sound bytes.
            if (size != source.image.bytes.size())
                QVERIFY(file.seek(size) && file.write(source.image.bytes.mid(size)) == source.image.bytes.size() - size);
            // Each page touched in this round is copied back from the sound image.
            for (uint64_t ib : touched)
                QVERIFY(file.seek(qint64(ib)) && file.write(source.image.page(ib)) == l.pageSize);
        }
        // More than 250 of the 450 rounds must be reported Damaged, which shows the damage mostly
        // lands where the loader checks.
        QVERIFY2(damaged > 250, qPrintable(QString::number(damaged)));
        for (const Source& source : sources) { // every round started from the sound file
            QFile file(source.path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == source.image.bytes);
        }
    }

    // Opening through PstDocument: a sound file's index comes from the
    // loader and is cached; a damaged one opens with what could be read, says
    // so and is not cached (so every open says so again); one whose node tree
    // root is refused fails, and is not handed to libpst's walk instead.
    void documentOpensWithTheLoader_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("logged");
        // The expected text is a prefix matched anywhere in the new log lines.
        QTest::newRow("sound") << QString() << true << "[profile] pst index from file: ";
        QTest::newRow("last node leaf") << "leaf" << true
                                        << "Damaged pst index, opening what could be read: 1 b-tree page(s) refused; "
                                           "first: node b-tree page";
        QTest::newRow("node root") << "root" << false << "Damaged pst index, opening what could be read: 1 b-tree";
    }

    void documentOpensWithTheLoader()
    {
        QFETCH(QString, damage);
        QFETCH(bool, opens);
        QFETCH(QString, logged);
        const QString sound = generated(QStringLiteral("document.pst"), {"--mails", "200", "--folders", "3"});
        QVERIFY(!sound.isEmpty());
        PstImage image;
        QVERIFY(image.load(sound));
        const uint64_t root = image.nodeRoot;
        // Damages either the node-tree root or the last leaf, the one the root's final entry
        // names.
        const uint64_t page = damage == QLatin1String("root") ? root : image.childOf(root, image.layout.countOf(image.page(root)) - 1);
        if (!damage.isEmpty()) {
            // Changes the page-type byte and restores the checksum, so the page is refused on its
            // type alone.
            image.at(page)[image.layout.trailerAt] = char(0x80);
            image.fixCrc(page);
        }
        const QString path = m_dir.filePath(QStringLiteral("document-%1.pst").arg(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(image.save(path));
        const QString cache = PstIndexCache::cachePathFor(path);
        // The cache is removed first, so its presence afterwards shows whether this open wrote it.
        QFile::remove(cache);

        // Returns -1 if the document does not open; otherwise it loads every folder depth first
        // and counts the items in all of them.
        auto itemsOf = [](const QString& file) {
            PstDocument document;
            if (!document.open(file))
                return -1;
            int items = 0;
            std::function<void(const PstFolderItemPtr&)> walk = [&](const PstFolderItemPtr& folder) {
                folder->loadChildren();
                items += int(folder->items().size());
                for (const PstFolderItemPtr& sub : folder->subfolders())
                    walk(sub);
            };
            if (const PstFolderItemPtr fileNode = document.parse(file))
                walk(fileNode);
            return items;
        };
        Corbelin::ILogConfig::FlushBuffer();
        QFile log(QString::fromStdString(Corbelin::ILogConfig::CurrentLogFile()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The log is flushed and read from its current end, so only lines written by this open are
        // checked.
        log.seek(log.size());
        const int items = itemsOf(path);
        Corbelin::ILogConfig::FlushBuffer();
        const QString lines = QString::fromUtf8(log.readAll());
        QVERIFY2(lines.contains(logged), qPrintable(lines));
        // A refused node-tree root must not fall back to libpst's own index walk.
        QVERIFY(!lines.contains(QStringLiteral("trying pst_load_index")));
        QCOMPARE(lines.contains(QStringLiteral("Failed to open, pst_load_index error.")), !opens);
        // Only the sound file is cached; damaged opens leave no cache behind.
        QCOMPARE(QFile::exists(cache), damage.isEmpty());

        const int soundItems = itemsOf(sound);
        // The sound file must list at least the 200 generated mails.
        QVERIFY(soundItems >= 200);
        if (!opens)
            QCOMPARE(items, -1);
        else if (damage.isEmpty())
            QCOMPARE(items, soundItems);
        else
            QVERIFY2(items > 0 && items < soundItems, qPrintable(QString::number(items)));
    }

    // No file, no table; a table whose file cannot be written is built in
    // memory, the same table.
    void refusesWhatItCannotRead()
    {
        const PstLock lock;
        std::shared_ptr<PstIndexTable> table;
        // A zeroed pst_file that was never opened, and a null pointer, must both give Unreadable
        // and leave the table null.
        pst_file none{};
        QCOMPARE(pstLoadBTrees(lock, &none, QString(), table), PstBTreeResult::Unreadable);
        QCOMPARE(pstLoadBTrees(lock, nullptr, QString(), table), PstBTreeResult::Unreadable);
        QVERIFY(!table);
        const QString sound = generated(QStringLiteral("random.pst"), {"--mails", "120", "--attach-every", "0"});
        OpenedPst pst(sound);
        QVERIFY(pst.opened);
        // Passing an image path makes the loader write its table to that file as well.
        const QString image = m_dir.filePath(QStringLiteral("random.pstidx.part"));
        QCOMPARE(pstLoadBTrees(lock, &pst.pf, image, table), PstBTreeResult::Loaded);
        QVERIFY(table && QFile::exists(image));
        std::shared_ptr<PstIndexTable> inMemory;
        // A directory that does not exist still gives Loaded, with the table built in memory only.
        QCOMPARE(pstLoadBTrees(lock, &pst.pf, m_dir.filePath(QStringLiteral("no/such/dir/x.part")), inMemory),
                 PstBTreeResult::Loaded);
        QVERIFY(inMemory);
        // The in-memory table must match the written one in its checksum and byte for byte.
        QCOMPARE(inMemory->checksum(), table->checksum());
        QVERIFY(inMemory->imageSize() == table->imageSize()
                && std::memcmp(inMemory->imageData(), table->imageData(), size_t(table->imageSize())) == 0);
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestBTreeLoader)
#include "tst_btreeloader.moc"
