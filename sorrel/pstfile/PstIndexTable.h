#pragma once
// The index of one open PST file, compact and ours: every entry of the block
// b-tree (block id, file offset, sizes) sorted by id, and every entry of the
// node b-tree (descriptor id, data and subnode block, parent id) sorted by id
// and linked into the tree libpst's pst_load_index builds (children and the
// top level in ascending id order; a node whose parent is missing, or lies in
// its own subtree, at the top level).
//
// The table is one read-only image laid out as the index cache file
// (".pstidx") is: mapped from that file and read in place, or held in memory
// when there is no file. It is never changed once built, so lookups need no
// lock; they cost a binary search and touch only the pages they read, so an
// open file holds almost nothing of its index in memory.
//
// Image (little-endian):
//   header, 128 bytes: "PSTIDX01", version 2, layout flags, the PST file's
//     size and modification time, index1, index2, index1_back, index2_back,
//     block count N, node count M, the first top-level node, reserved bytes,
//     and at 120 the checksum: XXH3-64 of the header's first 120 bytes,
//     seeded with the XXH3-64 of everything after the header;
//   N block entries of 16 bytes: id, then offset (low 48 bits) with the
//     stored size (high 16 bits);
//   with the inflated-size flag (Outlook 2013 files): N 16-bit inflated
//     sizes, padded to 8 bytes;
//   M node records of 48 bytes: id, data block, subnode block, parent id
//     (32 bits, as the file has it), then the tree as record positions
//     (parent, first child, next sibling; 0xFFFFFFFF for none), the child
//     count and 4 reserved bytes.
// verifyImage checks all of it; a table is only ever made from an image that
// passed, so every position in it is in range, sibling chains ascend, and
// every block entry fits the file as the b-tree reader requires.

#include <libpst/libpst.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct PstBlockEntry {
    uint64_t id = 0;
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t inflatedSize = 0;

    bool operator==(const PstBlockEntry&) const = default;
};

struct PstNode {
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    uint64_t id = 0;
    uint64_t dataBid = 0;
    uint64_t subBid = 0;
    uint32_t parentId = 0;       // as the file records it
    uint32_t position = kNone;   // in the table; kNone: no such node
    uint32_t parent = kNone;     // the tree's parent; kNone at the top level
    uint32_t firstChild = kNone;
    uint32_t nextSibling = kNone;
    int32_t childCount = 0;

    bool valid() const { return position != kNone; }
};

// The header values that bind an image to one state of one PST file.
struct PstIndexStamp {
    int64_t fileSize = 0;
    int64_t modifiedTime = 0; // seconds since 1970
    uint64_t index1 = 0, index2 = 0, index1Back = 0, index2Back = 0;

    bool operator==(const PstIndexStamp&) const = default;
};

// The stamp of the file pf has open (its size and modification time as the
// file system reports them, the header values pst_open read); false when the
// file cannot be asked.
bool pstIndexStampOf(const pst_file* pf, PstIndexStamp& stamp);

namespace pstindex {

constexpr char kMagic[8] = {'P', 'S', 'T', 'I', 'D', 'X', '0', '1'};
constexpr uint32_t kVersion = 2;
constexpr qint64 kHeaderSize = 128;
constexpr qint64 kChecksumAt = 120;
constexpr qint64 kBlockEntrySize = 16;
constexpr qint64 kNodeRecordSize = 48;
constexpr uint32_t kLayoutInflatedSizes = 1;
// Offsets are kept in 48 bits: 256 TiB.
constexpr uint64_t kMaxOffset = (uint64_t(1) << 48) - 1;
// Positions are 32-bit; kNone is never a position.
constexpr uint64_t kMaxCount = 0xFFFFFFFE;

// The size an image of n blocks and m nodes has.
qint64 imageSize(uint64_t blocks, uint64_t nodes, bool inflatedSizes);

} // namespace pstindex

// Where an image's bytes live: a read-only mapping of a file, or memory.
class PstIndexStorage {
public:
    virtual ~PstIndexStorage() = default;
    virtual const char* data() const = 0;
    virtual qint64 size() const = 0;
};

class PstIndexTable {
public:
    // A table over an image that verifyImage passed. Null storage gives an
    // empty table.
    explicit PstIndexTable(std::unique_ptr<PstIndexStorage> storage);

    PstIndexStamp stamp() const { return m_stamp; }
    uint64_t blockCount() const { return m_blocks; }
    uint64_t nodeCount() const { return m_nodes; }
    bool hasInflatedSizes() const { return m_inflated; }
    uint64_t checksum() const;
    // The whole image (for a comparison or a copy).
    const char* imageData() const { return m_storage ? m_storage->data() : nullptr; }
    qint64 imageSize() const { return m_storage ? m_storage->size() : 0; }

    // The entry of block id as libpst's lookup finds it (the id's low bit is
    // not part of it); none when the table has no such block.
    std::optional<PstBlockEntry> block(uint64_t id) const;
    PstBlockEntry blockAt(uint64_t position) const;

    // The node with this id, or an invalid node.
    PstNode node(uint64_t id) const;
    // The node at a position (a PstNode link), or an invalid node.
    PstNode nodeAt(uint32_t position) const;
    // The first node of the top level.
    PstNode first() const { return nodeAt(m_head); }
    // Depth-first pre-order successor (children before siblings), bounded:
    // invalid after the last node.
    PstNode nextInTree(const PstNode& node) const;
    // Whether the walk from first() meets every node it reaches once: links
    // that point back into the walk would make every walker of the tree loop.
    bool walkVisitsEachOnce() const;

private:
    uint64_t blockIdAt(uint64_t position) const;

    std::unique_ptr<PstIndexStorage> m_storage;
    PstIndexStamp m_stamp;
    uint64_t m_blocks = 0;
    uint64_t m_nodes = 0;
    bool m_inflated = false;
    uint32_t m_head = PstNode::kNone;
    const char* m_blockData = nullptr;
    const char* m_inflatedData = nullptr;
    const char* m_nodeData = nullptr;
};

using PstIndexTablePtr = std::shared_ptr<const PstIndexTable>;

// Builds an image: blocks in ascending id order, then the nodes, then the
// header with its checksum. The bytes go to a file (written aside and
// renamed into place by the caller) or to memory.
class PstIndexImageWriter {
public:
    // Into memory.
    PstIndexImageWriter();
    // Into the file at path (created anew); ok() is false when it cannot be.
    explicit PstIndexImageWriter(const QString& path);
    ~PstIndexImageWriter();
    PstIndexImageWriter(const PstIndexImageWriter&) = delete;
    PstIndexImageWriter& operator=(const PstIndexImageWriter&) = delete;

    bool ok() const;
    void setStamp(const PstIndexStamp& stamp) { m_stamp = stamp; }
    void setInflatedSizes(bool present) { m_inflated = present; }

    // Strictly ascending ids; false when out of order or too many.
    bool addBlock(const PstBlockEntry& entry);
    // After the last block: the nodes, ids ascending, links as positions.
    bool addNode(const PstNode& node);
    void setFirstTopLevel(uint32_t position) { m_head = position; }

    // Completes the image; the table over it (mapped from the file, or over
    // the memory), or null when writing failed.
    std::shared_ptr<PstIndexTable> finish();

private:
    struct Sink;
    bool put(const char* bytes, qint64 n);
    bool endBlocks();

    std::unique_ptr<Sink> m_sink;
    PstIndexStamp m_stamp;
    bool m_inflated = false;
    bool m_blocksDone = false;
    uint64_t m_blocks = 0;
    uint64_t m_nodes = 0;
    uint64_t m_lastBlock = 0;
    uint64_t m_lastNode = 0;
    uint32_t m_head = PstNode::kNone;
    QByteArray m_inflatedSizes;
};

// What verifyImage found wrong; empty when the image is sound.
struct PstIndexVerdict {
    QString problem;
    bool otherFormat = false; // not an image of this format (or version) at all
    bool stale = false;       // sound, but made for another state of the file

    bool ok() const { return problem.isEmpty(); }
};

// Checks an image read through read(offset, length, buffer) (sequentially,
// in pieces of at most 1 MiB) against the PST file it claims to describe:
// magic, version, stamp, sizes, the checksum of its whole content, and every
// entry as the b-tree reader checks the file's own (block ids ascending and
// inside the file with sizes that fit, node ids ascending, positions in
// range, sibling chains ascending, child counts). imageSize is the image's
// length.
PstIndexVerdict pstVerifyIndexImage(const std::function<bool(qint64, qint64, char*)>& read, qint64 imageSize,
                                    const PstIndexStamp& expected, uint64_t pstFileSize);

// A table over a verified image held in memory (for tests and the fuzzer).
std::shared_ptr<PstIndexTable> pstIndexTableFromBytes(const QByteArray& image, const PstIndexStamp& expected,
                                                      uint64_t pstFileSize, PstIndexVerdict* verdict = nullptr);

// A table over an image file mapped read-only, after verifying it; null when
// it does not pass (verdict says why).
std::shared_ptr<PstIndexTable> pstMapIndexFile(const QString& path, const PstIndexStamp& expected,
                                               uint64_t pstFileSize, PstIndexVerdict* verdict = nullptr);
