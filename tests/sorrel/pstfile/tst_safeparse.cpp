// The validating layer in front of libpst's item parse: it refuses no item of
// a sound file (real-world files and written ones of every kind and format),
// and it refuses, counts and skips items whose structures are damaged, each
// kind of damage on its own, without a crash.

#include "PstWriter.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/folders/PstForest.h"
#include "sorrel/pstfile/PstNodeReader.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>

using namespace pstw;

namespace {

// Opened with its index; the name-to-id map is loaded through the check.
PstFileHandle openIndexed(const QString& path)
{
    const PstLock lock;
    PstFileHandle h = makePstFileHandle();
    if (pst_open(h.get(), QFile::encodeName(path).constData(), nullptr) != 0) {
        std::memset(h.get(), 0, sizeof(pst_file));
        return {};
    }
    if (!pstLoadIndex(lock, h.get()) || pstLoadExtendedAttributesChecked(lock, h.get()) != PstNameMapResult::Loaded)
        return {};
    return h;
}

QByteArray bytesOf(int n, char seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(seed + i * 7);
    return b;
}

// Attachment data whose first bytes carry a heap's signature (client
// signature 0x7C: a table, 0xBC: a property context) without being one.
// A binary property of the mail that libpst does not know; its value lies
// in a subnode of the mail's own.
constexpr uint16_t kHeapLikeProperty = 0x6900;

QByteArray heapLike(int n, uint8_t client)
{
    QByteArray b = bytesOf(n, 5);
    b[2] = char(0xEC);
    b[3] = char(client);
    return b;
}

// A mailbox with every structure the item parse reads: multi-block property
// contexts, values in subnodes, recipient and attachment tables, an embedded
// message, attachment data that looks like a heap, and named properties.
// Answers the id of the mail that has all of them.
MessageId writeMailbox(const QString& path, PstFormat format, PstEncryption encryption)
{
    PstWriter w(path, format, encryption);
    const FolderId inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
    MessageSpec inner;
    inner.subject = QStringLiteral("inner");
    inner.body = QStringLiteral("embedded body");
    inner.recipients = {{QStringLiteral("In"), QStringLiteral("in@example.com")}};
    MessageSpec m;
    m.subject = QStringLiteral("outer");
    m.body = QString(20000, QLatin1Char('b'));
    m.html = QByteArray("<p>hi <img src=\"cid:logo\"></p>");
    m.senderName = QStringLiteral("Ann");
    m.senderEmail = QStringLiteral("ann@example.com");
    m.sent = m.received = QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
    for (int i = 0; i < 30; ++i)
        m.recipients.append({QStringLiteral("R%1").arg(i), QStringLiteral("r%1@example.com").arg(i)});
    m.attachments.push_back(AttachmentSpec::file(QStringLiteral("logo.png"), bytesOf(300, 1), QStringLiteral("image/png"), QStringLiteral("logo")));
    m.attachments.push_back(AttachmentSpec::file(QStringLiteral("big.bin"), bytesOf(40000, 3)));
    m.attachments.push_back(AttachmentSpec::message(inner, QStringLiteral("inner.msg")));
    m.attachments.push_back(AttachmentSpec::file(QStringLiteral("table-like.bin"), heapLike(5000, 0x7C)));
    m.attachments.push_back(AttachmentSpec::file(QStringLiteral("context-like.bin"), heapLike(20000, 0xBC)));
    m.props.setText(PropKey::named(pset::publicStrings(), QStringLiteral("X-Custom")), QStringLiteral("v"));
    m.props.setBinary(kHeapLikeProperty, heapLike(5000, 0x7C));
    const MessageId outer = w.addMessage(inbox, m);
    MessageSpec plain;
    plain.subject = QStringLiteral("plain");
    plain.body = QStringLiteral("sound neighbour");
    w.addMessage(inbox, plain);
    const FolderId tasks = w.addFolder(w.ipmSubtree(), QStringLiteral("Tasks"), QStringLiteral("IPF.Task"));
    TaskSpec t;
    t.subject = QStringLiteral("task");
    t.status = 1;
    t.owner = QStringLiteral("Bo");
    w.addTask(tasks, t);
    const FolderId contacts = w.addFolder(w.ipmSubtree(), QStringLiteral("Contacts"), QStringLiteral("IPF.Contact"));
    ContactSpec c;
    c.givenName = QStringLiteral("Cy");
    c.email1 = QStringLiteral("cy@example.com");
    w.addContact(contacts, c);
    if (!w.finish())
        qWarning("%s", qPrintable(w.errorString()));
    return outer;
}

uint16_t get16(const QByteArray& b, qint64 at) { return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)); }
uint32_t get32(const QByteArray& b, qint64 at) { return get16(b, at) | (uint32_t(get16(b, at + 2)) << 16); }
void put16(QByteArray& b, qint64 at, uint16_t v) { b[at] = char(v & 0xFF); b[at + 1] = char(v >> 8); }
void put32(QByteArray& b, qint64 at, uint32_t v) { put16(b, at, uint16_t(v)); put16(b, at + 2, uint16_t(v >> 16)); }

// The raw bytes of an unencrypted Unicode file with the index of its sound
// state, to damage one structure of the mail `outer` at a time. Offsets are
// file offsets of single-block heaps.
struct Damage {
    QByteArray file;
    pst_file* pf;
    PstNode mail;

    qint64 blockAt(uint64_t id) const
    {
        const PstLock lock;
        return qint64(pstFileIndex(lock, pf)->block(id)->offset);
    }
    qint64 mailBlock() const { return blockAt(mail.dataBid); }
    // The file offset of heap allocation hid in the heap at block (size too).
    qint64 alloc(qint64 block, uint32_t hid, qint64* size = nullptr) const
    {
        const qint64 map = block + get16(file, block);
        const qint64 slot = (hid >> 5) & 0x7FF;
        const qint64 begin = get16(file, map + 4 + 2 * (slot - 1));
        if (size)
            *size = get16(file, map + 4 + 2 * slot) - begin;
        return block + begin;
    }
    // The file offset of the property record of id in the context of node
    // (the mail by default).
    qint64 record(uint16_t id, const PstNode* node = nullptr) const
    {
        return recordIn(blockAt((node ? node : &mail)->dataBid), id);
    }
    // The same in the property context at block.
    qint64 recordIn(qint64 block, uint16_t id) const
    {
        const qint64 bth = alloc(block, get32(file, block + 4));
        qint64 size = 0;
        const qint64 leaf = alloc(block, get32(file, bth + 4), &size);
        for (qint64 at = leaf; at < leaf + size; at += 8) {
            if (get16(file, at) == id)
                return at;
        }
        return -1;
    }
    // The data block of subnode nid of the mail.
    qint64 subnode(uint32_t nid) const
    {
        const qint64 at = subnodeEntry([nid](uint32_t n) { return n == nid; });
        return at >= 0 ? blockAt(get32(file, at + 8)) : -1;
    }
    // The file offset of the mail's first subnode entry whose id matches.
    qint64 subnodeEntry(const std::function<bool(uint32_t)>& matches) const
    {
        const qint64 list = blockAt(mail.subBid);
        for (int i = 0; i < get16(file, list + 2); ++i) {
            const qint64 at = list + 8 + 24 * i;
            if (matches(get32(file, at)))
                return at;
        }
        return -1;
    }
    // The file offset of the column description of tag in the table at block.
    qint64 column(qint64 table, uint32_t tag) const
    {
        const qint64 info = alloc(table, get32(file, table + 4));
        for (int c = 0; c < uint8_t(file[info + 1]); ++c) {
            if (get32(file, info + 22 + 8 * c) == tag)
                return info + 22 + 8 * c;
        }
        return -1;
    }
    // The first block of the index whose id has the internal bit and whose
    // bytes start with type and level.
    qint64 internalBlock(uint8_t type, uint8_t level) const
    {
        const PstLock lock;
        const PstIndexTablePtr table = pstFileIndex(lock, pf);
        for (uint64_t i = 0; i < table->blockCount(); ++i) {
            const PstBlockEntry e = table->blockAt(i);
            const qint64 at = qint64(e.offset);
            if ((e.id & 2) && uint8_t(file[at]) == type && uint8_t(file[at + 1]) == level)
                return at;
        }
        return -1;
    }
};

using Damager = std::function<bool(Damage&)>;

} // namespace

Q_DECLARE_METATYPE(Damager)

class TestSafeParse : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // The Inbox below the top of folders, its children loaded.
    static PstFolderItemPtr inboxOf(const PstFolderItemPtr& fileNode)
    {
        for (const PstFolderItemPtr& top : fileNode->subfolders()) {
            top->loadChildren();
            for (const PstFolderItemPtr& f : top->subfolders()) {
                if (f->name() == QLatin1String("Inbox")) {
                    f->loadChildren();
                    return f;
                }
            }
        }
        return nullptr;
    }

private slots:
    // One damaged structure of one mail at a time: the mail is refused and
    // counted, its folder loads the rest, nothing crashes.
    void damagedItem_data()
    {
        QTest::addColumn<Damager>("damage");
        auto recordOf = [](uint16_t id, std::function<void(Damage&, qint64)> change) {
            return Damager([=](Damage& d) {
                const qint64 at = d.record(id);
                if (at >= 0)
                    change(d, at);
                return at >= 0;
            });
        };
        QTest::newRow("heap page map past its block") << Damager([](Damage& d) {
            put16(d.file, d.mailBlock(), 0xFFF0);
            return true;
        });
        QTest::newRow("heap allocation ending before it starts") << Damager([](Damage& d) {
            const qint64 map = d.mailBlock() + get16(d.file, d.mailBlock());
            put16(d.file, map + 4 + 2 * 2, 1);
            return true;
        });
        QTest::newRow("no heap signature") << Damager([](Damage& d) {
            d.file[d.mailBlock() + 2] = 0;
            return true;
        });
        QTest::newRow("B-tree header with a wrong key size") << Damager([](Damage& d) {
            d.file[d.alloc(d.mailBlock(), get32(d.file, d.mailBlock() + 4)) + 1] = 4;
            return true;
        });
        QTest::newRow("value in an allocation that does not exist") << recordOf(0x0037, [](Damage& d, qint64 at) {
            put32(d.file, at + 4, 0x7FE0);
        });
        QTest::newRow("date of six bytes") << recordOf(0x0042, [](Damage& d, qint64 at) {
            put16(d.file, at + 2, 0x0040);
        });
        QTest::newRow("unknown property type") << recordOf(0x0037, [](Damage& d, qint64 at) {
            put16(d.file, at + 2, 0x0099);
        });
        QTest::newRow("error code where libpst expects a number") << recordOf(0x0E07, [](Damage& d, qint64 at) {
            put16(d.file, at + 2, 0x000A);
        });
        QTest::newRow("message class that is not text") << recordOf(0x001A, [](Damage& d, qint64 at) {
            put16(d.file, at + 2, 0x0102);
        });
        QTest::newRow("value in a subnode that does not exist") << recordOf(0x1000, [](Damage& d, qint64 at) {
            put32(d.file, at + 4, get32(d.file, at + 4) ^ 0x40000);
        });
        QTest::newRow("block list total that does not add up") << Damager([](Damage& d) {
            const qint64 at = d.internalBlock(0x01, 1);
            if (at >= 0)
                put32(d.file, at + 4, get32(d.file, at + 4) + 1);
            return at >= 0;
        });
        QTest::newRow("subnode list longer than its block") << Damager([](Damage& d) {
            put16(d.file, d.blockAt(d.mail.subBid) + 2, 0x4000);
            return true;
        });
        QTest::newRow("attachment table with rows wider than its columns") << Damager([](Damage& d) {
            const qint64 table = d.subnode(0x671);
            if (table >= 0)
                put16(d.file, d.alloc(table, get32(d.file, table + 4)) + 6, 0x400);
            return table >= 0;
        });
        // The table's row ids name the sound attachments, but libpst reads
        // the id column at another offset, where it finds the subnode of a
        // value of the mail that looks like a table.
        QTest::newRow("attachment id as libpst reads it naming a value") << Damager([](Damage& d) {
            const qint64 table = d.subnode(0x671);
            const qint64 record = d.record(kHeapLikeProperty);
            const uint32_t data = record >= 0 ? get32(d.file, record + 4) : 0;
            const qint64 idColumn = table >= 0 ? d.column(table, 0x67F20003) : -1;
            if (idColumn < 0 || !data)
                return false;
            const qint64 rows = d.alloc(table, get32(d.file, d.alloc(table, get32(d.file, table + 4)) + 14));
            put32(d.file, rows + 4, data);
            put16(d.file, idColumn + 4, 4);
            return true;
        });
        // Without an id column libpst takes 0 for every row's attachment id
        // and parses the subnode numbered 0 as the attachment (the recipient
        // table, whose first row id is 0 too, is renamed out of the way).
        QTest::newRow("attachment table without an id column, subnode 0 damaged") << Damager([](Damage& d) {
            const qint64 table = d.subnode(0x671);
            const qint64 idColumn = table >= 0 ? d.column(table, 0x67F20003) : -1;
            const qint64 recipients = d.subnodeEntry([](uint32_t nid) { return nid == 0x692; });
            const qint64 entry = d.subnodeEntry([](uint32_t nid) { return (nid & 0x1F) == 0x05; });
            const qint64 size = entry >= 0 ? d.recordIn(d.blockAt(get32(d.file, entry + 8)), 0x0E20) : -1;
            if (idColumn < 0 || recipients < 0 || size < 0)
                return false;
            put16(d.file, idColumn + 2, 0x6705);
            put32(d.file, recipients, 0x612);
            put32(d.file, entry, 0);
            put16(d.file, size + 2, 0x0191);
            return true;
        });
        QTest::newRow("recipient table column past the row") << Damager([](Damage& d) {
            const qint64 table = d.subnode(0x692);
            if (table >= 0)
                put16(d.file, d.alloc(table, get32(d.file, table + 4)) + 22 + 8 * 2 + 4, 0x300);
            return table >= 0;
        });
    }

    void damagedItem()
    {
        const PstLock lock;
        QFETCH(Damager, damage);
        const QString sound = m_dir.filePath(QStringLiteral("damage-source.pst"));
        const MessageId mailId = writeMailbox(sound, PstFormat::Unicode, PstEncryption::None);
        PstFileHandle h = openIndexed(sound);
        QVERIFY(h);
        QFile in(sound);
        QVERIFY(in.open(QIODevice::ReadOnly));
        Damage d{in.readAll(), h.get(), pstFindNode(lock, h.get(), mailId)};
        QVERIFY(d.mail.valid() && d.mail.subBid);
        QVERIFY2(damage(d), "the structure to damage was not found");
        const QString damaged = m_dir.filePath(QStringLiteral("damaged.pst"));
        QFile out(damaged);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(d.file);
        out.close();

        PstDocument document;
        QVERIFY(document.open(damaged));
        const PstFolderItemPtr fileNode = document.parse(damaged);
        QVERIFY(fileNode);
        const PstFolderItemPtr inbox = inboxOf(fileNode);
        QVERIFY(inbox);
        QCOMPARE(inbox->damagedCount(), 1);
        QCOMPARE(inbox->damagedText(), QStringLiteral("1 damaged item skipped"));
        QCOMPARE(inbox->items().size(), 1);
        QCOMPARE(inbox->items().first()->subject(), QStringLiteral("plain"));
        QVERIFY(!loadItemById(document.handle(), mailId));

        // The background walk over the whole file counts it the same way.
        const PstDetachedForest forest = pstBuildForest(damaged, document.handle());
        QVERIFY(forest.root);
        const PstFolderItemPtr walkedInbox = inboxOf(forest.root);
        QVERIFY(walkedInbox);
        QCOMPARE(walkedInbox->damagedCount(), 1);
        QCOMPARE(walkedInbox->items().size(), 1);
        QCOMPARE(forest.folderIndex->itemCounts.value(walkedInbox->id()), 1);
    }

    // While an item is parsed libpst reads through our served stream: any
    // read, in the bytes the checks read or beyond them (a window's edge, an
    // attachment larger than all windows, the file's end), gives the file's
    // bytes; the lend's end gives pst_open's stream back, nested or not.
    void servedReads()
    {
        const PstLock lock;
        const QString path = m_dir.filePath(QStringLiteral("served.pst"));
        PstWriter w(path, PstFormat::Unicode, PstEncryption::None);
        MessageSpec m;
        m.subject = QStringLiteral("large");
        m.body = QStringLiteral("body");
        const QByteArray large = bytesOf(300000, 9);
        m.attachments.push_back(AttachmentSpec::file(QStringLiteral("large.bin"), large));
        const MessageId id = w.addMessage(w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox")), m);
        QVERIFY(w.finish());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();

        PstFileHandle h = openIndexed(path);
        QVERIFY(h);
        pst_file* pf = h.get();
        FILE* own = pf->fp;
        {
            const PstParsedItem item = pstParseItemChecked(lock, pf, id);
            QVERIFY(item && item->attach);
            QVERIFY(pf->fp != own);
            QCOMPARE(pstOwnStream(pf), own);
            QCOMPARE(pstAttachmentBytes(lock, pf, item->attach), large);
            {
                const PstParsedItem again = pstParseItemChecked(lock, pf, id);  // a nested lend
                QVERIFY(again);
            }
            QVERIFY(pf->fp != own);
            const struct { qint64 at, length; } reads[] = {
                {0, 512}, {4000, 300}, {8190, 20}, {bytes.size() / 2, 100000}, {bytes.size() - 10, 10},
                {bytes.size() - 5, 50}, {bytes.size(), 10},
            };
            for (const auto& r : reads) {
                QByteArray got(r.length, '\0');
                QCOMPARE(fseeko(pf->fp, off_t(r.at), SEEK_SET), 0);
                got.resize(qsizetype(std::fread(got.data(), 1, size_t(r.length), pf->fp)));
                QCOMPARE(got, bytes.mid(r.at, r.length));
            }
        }
        QCOMPARE(pf->fp, own);
    }

    // A name-to-id map whose named string lies outside its string stream:
    // the file opens without named properties and its items still load.
    void damagedNameMap()
    {
        const PstLock lock;
        const QString sound = m_dir.filePath(QStringLiteral("map-source.pst"));
        writeMailbox(sound, PstFormat::Unicode, PstEncryption::None);
        PstFileHandle h = openIndexed(sound);
        QVERIFY(h);
        QFile in(sound);
        QVERIFY(in.open(QIODevice::ReadOnly));
        Damage d{in.readAll(), h.get(), {}};
        const PstNode map = pstFindNode(lock, h.get(), 0x61);
        QVERIFY(map.valid());
        const qint64 record = d.record(0x0003, &map);
        QVERIFY(record >= 0);
        qint64 size = 0;
        const qint64 entries = d.alloc(d.blockAt(map.dataBid), get32(d.file, record + 4), &size);
        bool named = false;
        for (qint64 at = entries; at < entries + size && !named; at += 8) {
            if ((named = get16(d.file, at + 4) & 1))
                put32(d.file, at, 0x7FFFFFF0);
        }
        QVERIFY(named);
        const QString damaged = m_dir.filePath(QStringLiteral("map-damaged.pst"));
        QFile out(damaged);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(d.file);
        out.close();

        PstFileHandle raw = makePstFileHandle();
        QCOMPARE(pst_open(raw.get(), QFile::encodeName(damaged).constData(), nullptr), 0);
        QVERIFY(pstLoadIndex(lock, raw.get()));
        QCOMPARE(int(pstLoadExtendedAttributesChecked(lock, raw.get())), int(PstNameMapResult::Damaged));
        QVERIFY(!raw->x_head);

        PstDocument document;
        QVERIFY(document.open(damaged));
        const PstFolderItemPtr fileNode = document.parse(damaged);
        QVERIFY(fileNode);
        QVERIFY(!fileNode->subfolders().isEmpty());
    }

    // Outlook 2013 files keep blocks zlib-compressed: one whose stream is
    // damaged no longer inflates to its size, and its item is refused
    // (libpst would parse a half-inflated buffer).
    void damagedCompressedBlock()
    {
        const PstLock lock;
        const QString source = qEnvironmentVariable("MARROWIN_OST_1");
        const QString copy = m_dir.filePath(QStringLiteral("compressed.ost"));
        QFile::remove(copy);
        QVERIFY(QFile::copy(source, copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        uint64_t id = 0;
        qint64 at = -1;
        {
            PstFileHandle h = openIndexed(copy);
            QVERIFY(h);
            const PstIndexTablePtr table = pstFileIndex(lock, h.get());
            for (PstNode d = table->first(); d.valid() && at < 0; d = table->nextInTree(d)) {
                const std::optional<PstBlockEntry> data = table->block(d.dataBid);
                if ((d.id & 0x1F) != 0x04 || !data || data->inflatedSize == data->size)
                    continue;
                id = d.id;
                at = qint64(data->offset + data->size / 2);
            }
        }
        QVERIFY2(at >= 0, "no compressed message block");
        QFile f(copy);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(at);
        const char byte = char(f.peek(1).at(0) ^ 0x5A);
        f.write(&byte, 1);
        f.close();

        PstFileHandle h = openIndexed(copy);
        QVERIFY(h);
        bool damaged = false;
        QVERIFY(!pstParseItemChecked(lock, h.get(), id, &damaged));
        QVERIFY(damaged);
    }

    void soundFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("enron") << qEnvironmentVariable("MARROWIN_ENRON_PST");
        QTest::newRow("ost 1") << qEnvironmentVariable("MARROWIN_OST_1");
        QTest::newRow("ost 2") << qEnvironmentVariable("MARROWIN_OST_2");
        const struct { const char* name; PstFormat format; PstEncryption encryption; } written[] = {
            {"unicode", PstFormat::Unicode, PstEncryption::None},
            {"ansi", PstFormat::Ansi, PstEncryption::None},
            {"unicode compressible", PstFormat::Unicode, PstEncryption::Compressible},
            {"ansi compressible", PstFormat::Ansi, PstEncryption::Compressible},
        };
        for (const auto& w : written) {
            const QString path = m_dir.filePath(QLatin1String(w.name) + QStringLiteral(".pst"));
            writeMailbox(path, w.format, w.encryption);
            QTest::newRow(w.name) << path;
        }
    }

    // The name-to-id map and every node libpst parses pass the checks, and
    // with only the node's entries lent to it libpst makes of each what it
    // makes with the whole index it reads itself: the same item, the same
    // attachments with the same data, the embedded messages.
    void soundFiles()
    {
        const PstLock lock;
        QFETCH(QString, path);
        PstFileHandle h = openIndexed(path);
        QVERIFY2(h, qPrintable(path));
        pst_file* pf = h.get();
        PstFileHandle full = makePstFileHandle();
        QCOMPARE(pst_open(full.get(), QFile::encodeName(path).constData(), nullptr), 0);
        QCOMPARE(pst_load_index(full.get()), 0);
        QCOMPARE(pst_load_extended_attributes(full.get()), 1);
        QHash<uint64_t, pst_desc_tree*> libpstNodes;
        for (pst_desc_tree* d = full->d_head; d; d = pst_getNextDptr(d))
            libpstNodes.insert(d->d_id, d);

        int parsed = 0, attachments = 0;
        const PstIndexTablePtr table = pstFileIndex(lock, pf);
        for (PstNode d = table->first(); d.valid(); d = table->nextInTree(d)) {
            pst_item* expected = pst_parse_item(full.get(), libpstNodes.value(d.id), nullptr);
            const PstParsedItem item = pstParseItemChecked(lock, pf, d.id);
            const QString where = QStringLiteral("node %1").arg(d.id);
            QVERIFY2(bool(item) == bool(expected), qPrintable(where));
            if (!item)
                continue;
            ++parsed;
            QVERIFY2(pstItemStructureSound(lock, pf, d.id), qPrintable(where));
            QCOMPARE(QByteArray(item->subject.str), QByteArray(expected->subject.str));
            pst_item_attach *a = item->attach, *b = expected->attach;
            for (; a && b; a = a->next, b = b->next) {
                if (a->method == PST_ATTACH_EMBEDDED)
                    QVERIFY2(pstParseEmbeddedChecked(lock, pf, a), qPrintable(QStringLiteral("embedded in ") + where));
                pst_binary got = pstAttachToMemChecked(lock, pf, a);
                pst_binary want = pst_attach_to_mem(full.get(), b);
                QCOMPARE(got.size, want.size);
                QVERIFY(got.size == 0 || std::memcmp(got.data, want.data, got.size) == 0);
                std::free(want.data);
                std::free(got.data);
                ++attachments;
            }
            QVERIFY2(!a && !b, qPrintable(where));
            pst_freeItem(expected);
        }
        QVERIFY(parsed > 0);
        qInfo("%d items, %d attachments", parsed, attachments);
    }
};

QTEST_GUILESS_MAIN(TestSafeParse)
#include "tst_safeparse.moc"
