/*
 * Turns fuzz input into an in-memory PST image with a registered index. The constructor splits the
 * input at the marker, up to kMaxBlocks parts. It stores each usable part's body back to back in
 * m_image and records it as a block entry. The entries are sorted by id and indexed together with
 * one node built from the first two ids. The destructor unregisters that index before closing the
 * memory stream. encode builds input that the constructor splits back into the same blocks.
 */
#include "FuzzPstFile.h"

#include "sorrel/pstfile/PstFileIndex.h"

#include <algorithm>
#include <cstring>

namespace {
const QByteArray kMarker = QByteArrayLiteral("BLK!");
// Counts parts, including those that are skipped.
constexpr qsizetype kMaxBlocks = 64;
}

FuzzPstFile::FuzzPstFile(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    uint64_t firstId = 0, secondId = 0;
    QList<PstBlockEntry> blocks;
    qsizetype from = 0;
    for (int n = 0; from < input.size() && n < kMaxBlocks; ++n) {
        qsizetype end = input.indexOf(kMarker, from);
        if (end < 0)
            end = input.size();
        const QByteArray part = input.mid(from, end - from);
        // After the last part, from passes the input's end and the loop stops.
        from = end + kMarker.size();
        if (part.size() < 8)
            continue;
        uint64_t id = 0;
        std::memcpy(&id, part.constData(), 8);
        // An id is recorded even when its part is skipped below. A part shorter than 8 bytes
        // leaves its id at 0.
        if (n == 0)
            firstId = id;
        else if (n == 1)
            secondId = id;
        // Example: a 9-byte part gives a 1-byte block. Id 0, an empty body and bodies over 0xFFFF
        // bytes are not stored.
        if (id == 0 || part.size() == 8 || part.size() - 8 > 0xFFFF)
            continue;
        const uint32_t length = uint32_t(part.size() - 8);
        // The offset is the image size before appending, so the blocks lie back to back. Stored
        // and inflated sizes are equal.
        blocks.append(PstBlockEntry{id, uint64_t(m_image.size()), length, length});
        m_image += part.mid(8);
    }
    // stable_sort keeps equal ids in input order, so the first one of a repeated id comes first.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const PstBlockEntry& a, const PstBlockEntry& b) { return a.id < b.id; });
    // Gives fmemopen a non-empty buffer.
    if (m_image.isEmpty())
        m_image = QByteArray(1, '\0');
    // The stream reads m_image's buffer in place, so m_image must not change while fp is open.
    m_pf.fp = fmemopen(m_image.data(), size_t(m_image.size()), "rb");
    m_pf.do_read64 = 1;
    m_pf.size = uint64_t(m_image.size());
    PstIndexImageWriter index;
    for (const PstBlockEntry& b : blocks)
        index.addBlock(b); // a repeated id is left out
    // Without a nonzero first id, no node is added and m_node keeps its default value.
    if (firstId) {
        m_node.id = 0x61;
        m_node.dataBid = firstId;
        m_node.subBid = secondId;
        index.addNode(m_node);
        index.setFirstTopLevel(0);
        m_node.position = 0;
    }
    const PstLock lock;
    pstSetFileIndex(lock, &m_pf, index.finish());
}

FuzzPstFile::~FuzzPstFile()
{
    const PstLock lock;
    // The index is removed before the stream it describes is closed.
    pstForgetFileIndex(lock, &m_pf);
    if (m_pf.fp)
        std::fclose(m_pf.fp);
}

QByteArray FuzzPstFile::encode(const QList<Block>& blocks)
{
    QByteArray out;
    for (const Block& b : blocks) {
        // The marker goes only between blocks, matching how the constructor splits.
        if (!out.isEmpty())
            out += kMarker;
        char id[8];
        std::memcpy(id, &b.id, 8);
        out += QByteArray(id, 8) + b.bytes;
    }
    return out;
}
