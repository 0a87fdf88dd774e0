// The index cache reader: the input is a whole index image (".pstidx"). It is
// checked as it is (the checksum refuses nearly every mutant), then with its
// stamp and checksum made to fit, so that the entry checks and the table
// over what passes them are reached too: every lookup and a walk of the
// whole tree must stay inside the image and end.
// Seeds: fuzz_seeds writes small images (no entries; a few blocks and a tree).
#include "sorrel/pstfile/PstIndexTable.h"

#include <QByteArray>
#include <QtEndian>

#include <cstdlib>
#include <xxhash.h>

namespace {

const PstIndexStamp kStamp{1 << 20, 1700000000, 0x1111, 0x2222, 0x3333, 0x4444};

void walk(const PstIndexTable& table)
{
    for (uint64_t i = 0; i < table.blockCount(); ++i) {
        const PstBlockEntry e = table.blockAt(i);
        // Lookups ignore bit 0 of a block id, as libpst's do, so an entry with
        // it set is never found; every other entry must be.
        if (e.id & 1)
            continue;
        if (!table.block(e.id) || table.block(e.id)->offset != e.offset)
            std::abort();
    }
    uint64_t visited = 0;
    for (PstNode n = table.first(); n.valid(); n = table.nextInTree(n)) {
        if (++visited > table.nodeCount() || table.node(n.id).position != n.position)
            std::abort();
        table.nodeAt(n.parent);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray image(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto table = pstIndexTableFromBytes(image, kStamp, uint64_t(kStamp.fileSize)))
        walk(*table);
    if (image.size() < pstindex::kHeaderSize)
        return 0;
    char* h = image.data();
    qToLittleEndian<qint64>(kStamp.fileSize, h + 16);
    qToLittleEndian<qint64>(kStamp.modifiedTime, h + 24);
    qToLittleEndian<quint64>(kStamp.index1, h + 32);
    qToLittleEndian<quint64>(kStamp.index2, h + 40);
    qToLittleEndian<quint64>(kStamp.index1Back, h + 48);
    qToLittleEndian<quint64>(kStamp.index2Back, h + 56);
    const uint64_t body = XXH3_64bits(h + pstindex::kHeaderSize, size_t(image.size() - pstindex::kHeaderSize));
    qToLittleEndian<quint64>(XXH3_64bits_withSeed(h, size_t(pstindex::kChecksumAt), body), h + pstindex::kChecksumAt);
    if (auto table = pstIndexTableFromBytes(image, kStamp, uint64_t(kStamp.fileSize)))
        walk(*table);
    return 0;
}
