// Writes seed inputs for the PST fuzz targets: for each descriptor of a sound
// file (up to a limit), the blocks its item parse reads, in FuzzPstFile's
// encoding; and small index images for fuzz_indexcache.
//   fuzz_seeds FILE.pst CORPUSDIR [max items]
#include "FuzzPstFile.h"

#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstNodeReader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

constexpr qsizetype kMaxSeedBytes = 64 * 1024;

// The blocks of the tree rooted at id: XBLOCKs, SLBLOCKs and SIBLOCKs with
// what they list, data blocks as they are.
void collect(const PstBlockSource& source, uint64_t id, QList<FuzzPstFile::Block>& out, qsizetype& bytes)
{
    if (!id || bytes > kMaxSeedBytes)
        return;
    for (const auto& b : out) {
        if (b.id == id)
            return;
    }
    const QByteArray block = source.readBlock(id);
    if (block.isEmpty())
        return;
    out.append({id, block});
    bytes += block.size();
    if (!(id & 0x02) || block.size() < 8)
        return;
    const int type = uint8_t(block[0]), level = uint8_t(block[1]);
    const qsizetype count = pstnode::le16(block, 2);
    if (type == 0x01) {
        for (qsizetype i = 0; i < count && 8 + 8 * (i + 1) <= block.size(); ++i)
            collect(source, pstnode::le64(block, 8 + 8 * i), out, bytes);
    } else if (type == 0x02) {
        const qsizetype entry = level == 0 ? 24 : 16;
        for (qsizetype i = 0; i < count && 8 + entry * (i + 1) <= block.size(); ++i) {
            collect(source, pstnode::le64(block, 8 + entry * i + 8), out, bytes);
            if (level == 0)
                collect(source, pstnode::le64(block, 8 + entry * i + 16), out, bytes);
        }
    }
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// An index image of n blocks and a chain of m nodes below the first one,
// stamped as fuzz_indexcache expects.
QByteArray indexImage(int n, int m)
{
    PstIndexImageWriter w;
    w.setStamp(PstIndexStamp{1 << 20, 1700000000, 0x1111, 0x2222, 0x3333, 0x4444});
    for (int i = 0; i < n; ++i)
        w.addBlock(PstBlockEntry{uint64_t(4 * (i + 1)), uint64_t(4096 + 64 * i), 64, 64});
    for (int i = 0; i < m; ++i) {
        PstNode node;
        node.id = uint64_t(0x21 + 32 * i);
        node.dataBid = n ? uint64_t(4 * (i % n + 1)) : 0;
        node.parentId = i ? 0x21 : 0;
        node.parent = i ? 0 : PstNode::kNone;
        node.firstChild = i == 0 && m > 1 ? 1 : PstNode::kNone;
        node.nextSibling = i > 0 && i + 1 < m ? uint32_t(i + 1) : PstNode::kNone;
        node.childCount = i == 0 ? m - 1 : 0;
        w.addNode(node);
    }
    w.setFirstTopLevel(0);
    const std::shared_ptr<PstIndexTable> table = w.finish();
    return table ? QByteArray(table->imageData(), table->imageSize()) : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    const PstLock lock;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        fprintf(stderr, "usage: fuzz_seeds FILE.pst CORPUSDIR [max items]\n");
        return 2;
    }
    const int maxItems = args.size() > 3 ? args[3].toInt() : 24;
    pst_file pf;
    std::memset(&pf, 0, sizeof pf);
    if (pst_open(&pf, QFile::encodeName(args[1]).constData(), nullptr) != 0 || !pstLoadIndex(lock, &pf)) {
        fprintf(stderr, "fuzz_seeds: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    const QDir corpus(args[2]);
    for (const char* target : {"fuzz_itemparse", "fuzz_properties", "fuzz_indexcache"})
        corpus.mkpath(QLatin1String(target));
    const PstBlockSource source(lock, &pf);
    int written = 0;
    const PstIndexTablePtr table = pstFileIndex(lock, &pf);
    for (PstNode d = table->first(); d.valid() && written < maxItems; d = table->nextInTree(d)) {
        if (!table->block(d.dataBid))
            continue;
        QList<FuzzPstFile::Block> blocks;
        qsizetype bytes = 0;
        collect(source, d.dataBid, blocks, bytes);
        const qsizetype dataBlocks = blocks.size();
        if (d.subBid)
            collect(source, d.subBid, blocks, bytes);
        if (blocks.isEmpty() || bytes > kMaxSeedBytes)
            continue;
        // The subnode root goes second; without one a placeholder stands there.
        if (dataBlocks < blocks.size())
            blocks.move(dataBlocks, 1);
        else
            blocks.insert(1, {0, QByteArray()});
        const QByteArray seed = FuzzPstFile::encode(blocks);
        const QString name = QStringLiteral("node-%1").arg(d.id, 0, 16);
        write(corpus.filePath(QStringLiteral("fuzz_itemparse/") + name), seed);
        write(corpus.filePath(QStringLiteral("fuzz_properties/") + name), seed);
        ++written;
    }
    write(corpus.filePath(QStringLiteral("fuzz_indexcache/empty")), indexImage(0, 0));
    write(corpus.filePath(QStringLiteral("fuzz_indexcache/two-three")), indexImage(2, 3));
    pstForgetFileIndex(lock, &pf);
    pst_close(&pf);
    printf("%d item seeds\n", written);
    return 0;
}
