/*
 * Builds, verifies and reads the binary image of a PST file's index table. The image is a fixed
 * header followed by three sections: block entries sorted by id, an optional array of 16-bit
 * inflated sizes padded to 8 bytes, and node records sorted by id. `PstIndexImageWriter` streams
 * entries in that order into memory or a file, hashing everything after the header, and writes the
 * header last. `pstVerifyIndexImage` checks the header, every entry and the checksum in one pass
 * over the pieces. `pstMapIndexFile` and `pstIndexTableFromBytes` build a `PstIndexTable` only
 * from an image that passed and whose tree walk ends, and the table then reads fields straight
 * from mapped or held bytes.
 */
#include "sorrel/pstfile/PstIndexTable.h"
#include "sorrel/pstfile/PstNodeReader.h"

#include "sorrel/pstfile/PstBTreeLoader.h"

#include "common/Checksum.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <xxhash.h>

using namespace pstindex;

namespace {

// Both the writer's buffer and the verifier's read pieces use this size of 1 MiB. Because 1 MiB is
// a multiple of the 16-byte block entry stride used by `blockIdAt`, block pieces always hold whole
// entries.
constexpr qint64 kPiece = 1 << 20;

uint64_t get64(const char* p) { return qFromLittleEndian<quint64>(p); }
uint32_t get32(const char* p) { return qFromLittleEndian<quint32>(p); }
uint16_t get16(const char* p) { return qFromLittleEndian<quint16>(p); }
void put64(char* p, uint64_t v) { qToLittleEndian<quint64>(v, p); }
void put32(char* p, uint32_t v) { qToLittleEndian<quint32>(v, p); }

// Each 16-bit size takes 2 bytes, and the section is rounded up to 8 bytes so the node records
// after it stay 8-byte aligned. For example, 5 blocks take 10 bytes, rounded up to 16.
qint64 inflatedBytes(uint64_t blocks) { return qint64((blocks * 2 + 7) / 8 * 8); }

// Header fields.
constexpr qint64 kVersionAt = 8;
constexpr qint64 kLayoutAt = 12;
// The six stamp values take bytes 16 to 63, which is why the counts start at 64.
constexpr qint64 kStampAt = 16; // size, mtime, index1, index2, index1_back, index2_back
constexpr qint64 kBlocksAt = 64;
constexpr qint64 kNodesAt = 72;
constexpr qint64 kHeadAt = 80;

PstIndexStamp readStamp(const char* h)
{
    PstIndexStamp s;
    s.fileSize = int64_t(get64(h + kStampAt));
    s.modifiedTime = int64_t(get64(h + kStampAt + 8));
    s.index1 = get64(h + kStampAt + 16);
    s.index2 = get64(h + kStampAt + 24);
    s.index1Back = get64(h + kStampAt + 32);
    s.index2Back = get64(h + kStampAt + 40);
    return s;
}

void writeStamp(char* h, const PstIndexStamp& s)
{
    put64(h + kStampAt, uint64_t(s.fileSize));
    put64(h + kStampAt + 8, uint64_t(s.modifiedTime));
    put64(h + kStampAt + 16, s.index1);
    put64(h + kStampAt + 24, s.index2);
    put64(h + kStampAt + 32, s.index1Back);
    put64(h + kStampAt + 40, s.index2Back);
}

uint64_t headerChecksum(const char* header, uint64_t bodyHash)
{
    return mw::checksum64(QByteArrayView(header, kChecksumAt), bodyHash);
}

// The position is not stored in the record; the caller passes the record's index so that links,
// which are positions, can be checked against it.
PstNode decodeNode(const char* r, uint32_t position)
{
    PstNode n;
    n.id = get64(r);
    n.dataBid = get64(r + 8);
    n.subBid = get64(r + 16);
    n.parentId = get32(r + 24);
    n.parent = get32(r + 28);
    n.firstChild = get32(r + 32);
    n.nextSibling = get32(r + 36);
    n.childCount = int32_t(get32(r + 40));
    n.position = position;
    return n;
}

void encodeNode(char* r, const PstNode& n)
{
    put64(r, n.id);
    put64(r + 8, n.dataBid);
    put64(r + 16, n.subBid);
    put32(r + 24, n.parentId);
    put32(r + 28, n.parent);
    put32(r + 32, n.firstChild);
    put32(r + 36, n.nextSibling);
    put32(r + 40, uint32_t(n.childCount));
    // Pads the record to its fixed size with zeros, so identical tables give identical bytes and
    // checksums.
    put32(r + 44, 0);
}

class MemoryStorage : public PstIndexStorage {
public:
    explicit MemoryStorage(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    const char* data() const override { return m_bytes.constData(); }
    qint64 size() const override { return m_bytes.size(); }

private:
    QByteArray m_bytes;
};

class MappedStorage : public PstIndexStorage {
public:
    MappedStorage(void* at, qint64 size) : m_at(at), m_size(size) {}
    // Unmapping in the destructor ties the mapping's life to the table that owns this storage.
    ~MappedStorage() override { munmap(m_at, size_t(m_size)); }
    const char* data() const override { return static_cast<const char*>(m_at); }
    qint64 size() const override { return m_size; }

private:
    void* m_at;
    qint64 m_size;
};

// Maps the first size bytes of fd read-only; null when it cannot.
std::unique_ptr<PstIndexStorage> mapFile(int fd, qint64 size)
{
    // A zero-length `mmap` fails, so an empty file is refused before trying.
    if (size <= 0)
        return {};
    void* at = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED)
        return {};
    return std::make_unique<MappedStorage>(at, size);
}

bool preadAll(int fd, qint64 offset, qint64 length, char* out)
{
    while (length > 0) {
        // A short read continues from where it stopped. A return of 0 means end of file, which
        // counts as failure, just as an error other than `EINTR` does.
        const ssize_t n = ::pread(fd, out, size_t(length), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

// The position of id among count ascending ids (idAt(i) is the i-th), or
// count when it is not there. Ids grow about evenly through a file, so a few
// steps that guess the position from the ids at the ends of the range narrow
// it faster than halving: each step is a cache miss in the mapped table, and
// every item's parse looks up dozens of blocks. Bounded; a binary search
// finishes whatever range is left.
template<typename IdAt>
uint64_t findId(uint64_t count, uint64_t id, const IdAt& idAt)
{
    uint64_t lo = 0, hi = count;
    for (int step = 0; step < 3 && hi - lo > 32; ++step) {
        const uint64_t first = idAt(lo), last = idAt(hi - 1);
        if (id < first || id > last)
            return count;
        // All ids in the range are equal, which would divide by zero below, so the search falls to
        // halving.
        if (first == last)
            break;
        // The position is guessed by linear interpolation between the ends, computed in 128 bits
        // so that (id - first) * range cannot overflow. With lo=0, hi=1000, first=100, last=2098
        // and id=1100, the guess is 999 * 1000 / 1998 = 500. A wrong guess still narrows the
        // range, because the search continues on the side where the id lies.
        const uint64_t guess = lo + uint64_t((unsigned __int128)(id - first) * (hi - 1 - lo) / (last - first));
        const uint64_t at = idAt(guess);
        if (at == id)
            return guess;
        if (at < id)
            lo = guess + 1;
        else
            hi = guess;
    }
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (idAt(mid) < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Finds the first position whose id is not below the searched one, then accepts it only on an
    // exact match.
    return lo < count && idAt(lo) == id ? lo : count;
}

} // namespace

bool pstIndexStampOf(const pst_file* pf, PstIndexStamp& stamp)
{
    struct stat st {};
    // The stamp needs the PST file's own open stream; a `pf` opened some other way gives no stamp
    // and therefore no cache.
    if (!pf || !pstOwnStream(pf) || ::fstat(fileno(pstOwnStream(pf)), &st) != 0)
        return false;
    stamp.fileSize = int64_t(st.st_size);
    stamp.modifiedTime = int64_t(st.st_mtime);
    stamp.index1 = pf->index1;
    stamp.index2 = pf->index2;
    stamp.index1Back = pf->index1_back;
    stamp.index2Back = pf->index2_back;
    return true;
}

qint64 pstindex::imageSize(uint64_t blocks, uint64_t nodes, bool inflatedSizes)
{
    // Must give exactly the length the writer produces, because the verifier rejects any image
    // whose size differs. For example, 5 blocks and 3 nodes with inflated sizes give the header,
    // plus 5 block entries, plus 16 bytes, plus 3 node records.
    return kHeaderSize + qint64(blocks) * kBlockEntrySize + (inflatedSizes ? inflatedBytes(blocks) : 0)
        + qint64(nodes) * kNodeRecordSize;
}

// --- the table --------------------------------------------------------------

PstIndexTable::PstIndexTable(std::unique_ptr<PstIndexStorage> storage) : m_storage(std::move(storage))
{
    // An image shorter than a header leaves the counts at their defaults, so lookups find nothing.
    // Only the verified images built below reach here with real content.
    if (!m_storage || m_storage->size() < kHeaderSize)
        return;
    const char* h = m_storage->data();
    m_stamp = readStamp(h);
    m_inflated = get32(h + kLayoutAt) & kLayoutInflatedSizes;
    m_blocks = get64(h + kBlocksAt);
    m_nodes = get64(h + kNodesAt);
    m_head = get32(h + kHeadAt);
    m_blockData = h + kHeaderSize;
    // Section pointers are derived once from the counts, in the same order the writer emits the
    // sections.
    m_inflatedData = m_inflated ? m_blockData + m_blocks * kBlockEntrySize : nullptr;
    m_nodeData = m_blockData + m_blocks * kBlockEntrySize + (m_inflated ? inflatedBytes(m_blocks) : 0);
}

uint64_t PstIndexTable::checksum() const
{
    return m_storage ? get64(m_storage->data() + kChecksumAt) : 0;
}

uint64_t PstIndexTable::blockIdAt(uint64_t position) const
{
    return get64(m_blockData + position * kBlockEntrySize);
}

PstBlockEntry PstIndexTable::blockAt(uint64_t position) const
{
    PstBlockEntry e;
    if (position >= m_blocks)
        return e;
    const char* p = m_blockData + position * kBlockEntrySize;
    // One 64-bit word holds the offset in the bits `kMaxOffset` selects and the on-disk size in
    // the top 16 bits. Without the inflated array, the inflated size equals the on-disk size.
    const uint64_t word = get64(p + 8);
    e.id = get64(p);
    e.offset = word & kMaxOffset;
    e.size = uint32_t(word >> 48);
    e.inflatedSize = m_inflated ? get16(m_inflatedData + position * 2) : e.size;
    return e;
}

std::optional<PstBlockEntry> PstIndexTable::block(uint64_t id) const
{
    // The lowest bit is cleared first, so two ids that differ only in it find the same entry, and
    // an id of 0 or 1 finds nothing.
    id &= ~uint64_t(1);
    if (!id)
        return std::nullopt;
    const uint64_t at = findId(m_blocks, id, [this](uint64_t i) { return blockIdAt(i); });
    return at < m_blocks ? std::optional(blockAt(at)) : std::nullopt;
}

PstNode PstIndexTable::nodeAt(uint32_t position) const
{
    if (position >= m_nodes)
        return {};
    return decodeNode(m_nodeData + uint64_t(position) * kNodeRecordSize, position);
}

PstNode PstIndexTable::node(uint64_t id) const
{
    const uint64_t at = findId(m_nodes, id, [this](uint64_t i) { return get64(m_nodeData + i * kNodeRecordSize); });
    return at < m_nodes ? nodeAt(uint32_t(at)) : PstNode();
}

PstNode PstIndexTable::nextInTree(const PstNode& node) const
{
    if (!node.valid())
        return {};
    // The walk is preorder: first the children, then the next sibling, then the next sibling of
    // the nearest ancestor that has one.
    if (node.firstChild != PstNode::kNone)
        return nodeAt(node.firstChild);
    // Up through the parents to one with a next sibling; bounded, so that
    // no parent chain can hold the walk.
    PstNode at = node;
    // At most `m_nodes` + 1 steps up, so a parent chain that loops ends the walk instead of
    // holding it.
    for (uint64_t steps = 0; at.valid() && steps <= m_nodes; ++steps) {
        if (at.nextSibling != PstNode::kNone)
            return nodeAt(at.nextSibling);
        at = nodeAt(at.parent);
    }
    return {};
}

bool PstIndexTable::walkVisitsEachOnce() const
{
    // Each step of the walk yields a node at a new position or stops, so a repeat shows up within
    // `m_nodes` + 1 steps. This is the only check that parent and child links form a tree, since
    // the verifier only checks that each link is in range.
    std::vector<bool> seen(m_nodes);
    for (PstNode n = first(); n.valid(); n = nextInTree(n)) {
        if (seen[n.position])
            return false;
        seen[n.position] = true;
    }
    return true;
}

// --- writing ----------------------------------------------------------------

struct PstIndexImageWriter::Sink {
    // An empty path means the image is built in memory; otherwise it is written to `fd` through
    // `buffer`.
    QString path;   // empty: memory
    int fd = -1;
    QByteArray memory;
    QByteArray buffer;
    // Counts every byte handed over, including bytes still in the buffer, so the buffer's file
    // offset is `written` minus its size.
    qint64 written = 0; // bytes handed over, header included
    bool failed = false;
    XXH3_state_t* hash = XXH3_createState();

    ~Sink()
    {
        XXH3_freeState(hash);
        if (fd >= 0)
            ::close(fd);
    }

    bool flush()
    {
        if (fd < 0 || buffer.isEmpty())
            return !failed;
        // Writes go to explicit offsets rather than appending, so the header can later be
        // rewritten at 0 without moving a file position.
        const qint64 at = written - buffer.size();
        const char* p = buffer.constData();
        qint64 left = buffer.size();
        qint64 offset = at;
        while (left > 0 && !failed) {
            const ssize_t n = ::pwrite(fd, p, size_t(left), off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            // A write that returns 0 or fails marks the sink as failed for good, and every later
            // `put` then refuses.
            failed = n <= 0;
            if (n > 0) {
                p += n;
                left -= n;
                offset += n;
            }
        }
        buffer.clear();
        return !failed;
    }

    bool put(const char* bytes, qint64 n, bool hashed)
    {
        if (failed)
            return false;
        // Only the body is hashed; the header placeholder is put unhashed because the real header
        // is written after the hash is final.
        if (hashed)
            XXH3_64bits_update(hash, bytes, size_t(n));
        written += n;
        if (fd < 0) {
            memory.append(bytes, n);
            return true;
        }
        buffer.append(bytes, n);
        // The buffer is drained once it reaches 1 MiB, so memory stays bounded however large the
        // table is.
        return buffer.size() < kPiece || flush();
    }
};

PstIndexImageWriter::PstIndexImageWriter() : m_sink(std::make_unique<Sink>())
{
    XXH3_64bits_reset(m_sink->hash);
    // A zeroed header reserves the first bytes, which `finish` overwrites once the counts and
    // checksum are known.
    const char header[kHeaderSize] = {};
    m_sink->put(header, kHeaderSize, false);
}

PstIndexImageWriter::PstIndexImageWriter(const QString& path) : m_sink(std::make_unique<Sink>())
{
    XXH3_64bits_reset(m_sink->hash);
    m_sink->path = path;
    // `O_TRUNC` discards any leftover content at the path, and mode 0600 keeps the image private
    // to the user. A failed open marks the sink failed, so every later call returns false.
    m_sink->fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_sink->failed = m_sink->fd < 0;
    const char header[kHeaderSize] = {};
    m_sink->put(header, kHeaderSize, false);
}

PstIndexImageWriter::~PstIndexImageWriter() = default;

bool PstIndexImageWriter::ok() const
{
    return !m_sink->failed;
}

bool PstIndexImageWriter::put(const char* bytes, qint64 n)
{
    return m_sink->put(bytes, n, true);
}

bool PstIndexImageWriter::addBlock(const PstBlockEntry& e)
{
    // Entries must come with strictly ascending nonzero ids, before any node, and within field
    // widths: offsets within `kMaxOffset` and sizes within 16 bits. The lookup's search depends on
    // this order, and the verifier demands it.
    if (m_blocksDone || e.id == 0 || (m_blocks && e.id <= m_lastBlock) || m_blocks >= kMaxCount
        || e.offset > kMaxOffset || e.size > 0xFFFF || e.inflatedSize > 0xFFFF)
        return false;
    char entry[kBlockEntrySize];
    put64(entry, e.id);
    put64(entry + 8, e.offset | (uint64_t(e.size) << 48));
    if (m_inflated) {
        char sizes[2];
        qToLittleEndian<quint16>(quint16(e.inflatedSize), sizes);
        // Inflated sizes are held back in memory, because their section follows all block entries
        // in the image.
        m_inflatedSizes.append(sizes, 2);
    }
    m_lastBlock = e.id;
    ++m_blocks;
    return put(entry, kBlockEntrySize);
}

bool PstIndexImageWriter::endBlocks()
{
    if (m_blocksDone)
        return true;
    m_blocksDone = true;
    if (!m_inflated)
        return true;
    // Pads to the 8-byte boundary `inflatedBytes` computes. With 5 blocks, the 10 bytes held gain
    // 6 zeros.
    m_inflatedSizes.append(QByteArray(inflatedBytes(m_blocks) - m_inflatedSizes.size(), '\0'));
    const bool written = put(m_inflatedSizes.constData(), m_inflatedSizes.size());
    m_inflatedSizes = QByteArray();
    return written;
}

bool PstIndexImageWriter::addNode(const PstNode& n)
{
    // The first node implicitly ends the block section. Node ids must strictly ascend, just as
    // block ids must.
    if (!endBlocks() || (m_nodes && n.id <= m_lastNode) || m_nodes >= kMaxCount)
        return false;
    char record[kNodeRecordSize];
    encodeNode(record, n);
    m_lastNode = n.id;
    ++m_nodes;
    return put(record, kNodeRecordSize);
}

// Ends the image: completes the block section if no node came, builds the header, and returns a
// table over the finished bytes, or null on any failure.
std::shared_ptr<PstIndexTable> PstIndexImageWriter::finish()
{
    if (!endBlocks())
        return {};
    char header[kHeaderSize] = {};
    std::memcpy(header, kMagic, 8);
    put32(header + kVersionAt, kVersion);
    put32(header + kLayoutAt, m_inflated ? kLayoutInflatedSizes : 0);
    writeStamp(header, m_stamp);
    put64(header + kBlocksAt, m_blocks);
    put64(header + kNodesAt, m_nodes);
    // An empty table records no first node, which the verifier requires whenever the node count is
    // 0.
    put32(header + kHeadAt, m_nodes ? m_head : PstNode::kNone);
    // Every field has to be in the header before this line, because the checksum covers the header
    // bytes before `kChecksumAt` as well as the body hash.
    put64(header + kChecksumAt, headerChecksum(header, XXH3_64bits_digest(m_sink->hash)));
    Sink& sink = *m_sink;
    if (sink.fd < 0) {
        if (sink.failed)
            return {};
        // The memory image began with the zeroed placeholder, so the header replaces it in place.
        std::memcpy(sink.memory.data(), header, kHeaderSize);
        return std::make_shared<PstIndexTable>(std::make_unique<MemoryStorage>(std::move(sink.memory)));
    }
    bool written = sink.flush();
    while (written) {
        const ssize_t n = ::pwrite(sink.fd, header, size_t(kHeaderSize), 0);
        if (n < 0 && errno == EINTR)
            continue;
        written = n == kHeaderSize;
        break;
    }
    // The file is mapped only after the header is written, with the length counted by the sink.
    // The mapping outlives the descriptor that the Sink destructor closes.
    std::unique_ptr<PstIndexStorage> mapped = written ? mapFile(sink.fd, sink.written) : nullptr;
    if (!mapped)
        return {};
    return std::make_shared<PstIndexTable>(std::move(mapped));
}

// --- verifying --------------------------------------------------------------

PstIndexVerdict pstVerifyIndexImage(const std::function<bool(qint64, qint64, char*)>& read, qint64 imageSize,
                                    const PstIndexStamp& expected, uint64_t pstFileSize)
{
    PstIndexVerdict verdict;
    auto fail = [&verdict](const QString& why) {
        verdict.problem = why;
        return verdict;
    };
    char header[kHeaderSize];
    // The checks run in a fixed order: header, format, counts against size, then entries and
    // checksum in one pass, then first node, then stamp. Only the format check sets `otherFormat`;
    // only the stamp comparison sets `stale`, and it leaves `problem` empty.
    if (imageSize < kHeaderSize || !read(0, kHeaderSize, header))
        return fail(QStringLiteral("shorter than its header"));
    if (std::memcmp(header, kMagic, 8) != 0 || get32(header + kVersionAt) != kVersion) {
        verdict.otherFormat = true;
        return fail(QStringLiteral("another format"));
    }
    const uint32_t layout = get32(header + kLayoutAt);
    const uint64_t blocks = get64(header + kBlocksAt);
    const uint64_t nodes = get64(header + kNodesAt);
    const uint32_t head = get32(header + kHeadAt);
    const bool inflated = layout & kLayoutInflatedSizes;
    // Unknown layout bits, oversized counts, or a size that does not match the counts are rejected
    // before any allocation depends on the counts.
    if ((layout & ~kLayoutInflatedSizes) || blocks > kMaxCount || nodes > kMaxCount
        || imageSize != pstindex::imageSize(blocks, nodes, inflated))
        return fail(QStringLiteral("counts that do not match its size"));

    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    QByteArray piece;
    uint64_t lastBlock = 0, lastNode = 0;
    const qint64 blocksEnd = kHeaderSize + qint64(blocks) * kBlockEntrySize;
    const qint64 inflatedEnd = blocksEnd + (inflated ? inflatedBytes(blocks) : 0);
    QString problem;
    // Entries are checked in the same pass as the checksum, piece by piece;
    // every piece holds whole entries.
    for (qint64 at = kHeaderSize; at < imageSize && problem.isEmpty();) {
        // Piece lengths are cut at section ends, so a piece never mixes sections. In the node
        // section, the length is trimmed to whole records; the size check above guarantees the
        // last piece comes out exact.
        qint64 length = qMin(kPiece, imageSize - at);
        if (at < blocksEnd)
            length = qMin(length, blocksEnd - at);
        else if (at < inflatedEnd)
            length = qMin(length, inflatedEnd - at);
        else
            length -= length % kNodeRecordSize;
        piece.resize(length);
        if (!read(at, length, piece.data())) {
            problem = QStringLiteral("unreadable");
            break;
        }
        XXH3_64bits_update(state, piece.constData(), size_t(length));
        if (at < blocksEnd) {
            for (qint64 i = 0; i < length; i += kBlockEntrySize) {
                const char* e = piece.constData() + i;
                const uint64_t id = get64(e);
                const uint64_t word = get64(e + 8);
                // The entry is checked with the same fit test the b-tree reader applies to the
                // file's own entries. Both size fields take the top 16 bits, since the fit test
                // only needs the on-disk size.
                pst_index_ll entry{id, word & kMaxOffset, word >> 48, word >> 48, 0};
                if (id == 0 || id <= lastBlock || !pstBlockEntryFits(entry, pstFileSize)) {
                    problem = QStringLiteral("a block entry that the file does not have (%1)").arg(id);
                    break;
                }
                lastBlock = id;
            }
        } else if (at >= inflatedEnd) {
            // Within the node section, a record's position follows from its byte offset after the
            // inflated array.
            const uint64_t first = uint64_t(at - inflatedEnd) / kNodeRecordSize;
            for (qint64 i = 0; i < length; i += kNodeRecordSize) {
                const PstNode n = decodeNode(piece.constData() + i, uint32_t(first + uint64_t(i) / kNodeRecordSize));
                // Links must be positions within the table, and a sibling must lie after its node,
                // so sibling chains always move forward. Parent and child links may point anywhere
                // in range, which is why the tree walk is checked after mapping.
                const bool linksInRange = (n.parent == PstNode::kNone || n.parent < nodes)
                    && (n.firstChild == PstNode::kNone || n.firstChild < nodes)
                    && (n.nextSibling == PstNode::kNone || (n.nextSibling > n.position && n.nextSibling < nodes));
                // Records must ascend by id. A node has children exactly when it has a first
                // child, and it may not be its own parent or its own first child.
                if (n.id == 0 || (n.position > 0 && n.id <= lastNode) || !linksInRange || n.childCount < 0
                    || (n.firstChild == PstNode::kNone) != (n.childCount == 0) || n.firstChild == n.position
                    || n.parent == n.position) {
                    problem = QStringLiteral("a node record out of order or with broken links (%1)").arg(n.id);
                    break;
                }
                lastNode = n.id;
            }
        }
        // (The inflated sizes need no check: 16 bits each.)
        at += length;
    }
    // The hash state is freed before any return that follows.
    const uint64_t bodyHash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    if (!problem.isEmpty())
        return fail(problem);
    if (get64(header + kChecksumAt) != headerChecksum(header, bodyHash))
        return fail(QStringLiteral("a checksum that does not match its content"));
    // The head must be a valid position exactly when there are nodes.
    if ((nodes == 0) != (head == PstNode::kNone) || (nodes && head >= nodes))
        return fail(QStringLiteral("no first node"));
    if (readStamp(header) != expected)
        verdict.stale = true;
    return verdict;
}

const QString kLoopingTree = QStringLiteral("a tree whose links lead back into it");

std::shared_ptr<PstIndexTable> pstIndexTableFromBytes(const QByteArray& image, const PstIndexStamp& expected,
                                                      uint64_t pstFileSize, PstIndexVerdict* verdictOut)
{
    // Verifies the in-memory image through the same reader interface as the file, with reads
    // bounded by the array size.
    const PstIndexVerdict verdict = pstVerifyIndexImage(
        [&image](qint64 at, qint64 length, char* out) {
            if (at < 0 || length < 0 || at + length > image.size())
                return false;
            std::memcpy(out, image.constData() + at, size_t(length));
            return true;
        },
        image.size(), expected, pstFileSize);
    if (verdictOut)
        *verdictOut = verdict;
    // A stale image fails here, yet `verdictOut` still shows no problem, so a caller can tell
    // stale from damaged.
    if (!verdict.ok() || verdict.stale)
        return {};
    auto table = std::make_shared<PstIndexTable>(std::make_unique<MemoryStorage>(image));
    if (!table->walkVisitsEachOnce()) {
        if (verdictOut)
            verdictOut->problem = kLoopingTree;
        return {};
    }
    return table;
}

std::shared_ptr<PstIndexTable> pstMapIndexFile(const QString& path, const PstIndexStamp& expected, uint64_t pstFileSize,
                                               PstIndexVerdict* verdictOut)
{
    PstIndexVerdict local;
    // Callers that pass no verdict still get one, written to `local`, so the code below fills
    // `verdict` the same way either way.
    PstIndexVerdict& verdict = verdictOut ? *verdictOut : local;
    verdict = PstIndexVerdict();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        verdict.problem = QStringLiteral("missing");
        return {};
    }
    struct stat st {};
    std::shared_ptr<PstIndexTable> table;
    // Only a regular file is read, so a directory or device at the path is reported rather than
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        verdict.problem = QStringLiteral("not a file");
    } else {
        verdict = pstVerifyIndexImage(
            [fd](qint64 at, qint64 length, char* out) { return preadAll(fd, at, length, out); }, qint64(st.st_size),
            expected, pstFileSize);
        if (verdict.ok() && !verdict.stale) {
            // The image is mapped only after the full verification, so no entry is used before its
            // checksum has been compared.
            if (std::unique_ptr<PstIndexStorage> mapped = mapFile(fd, qint64(st.st_size))) {
                table = std::make_shared<PstIndexTable>(std::move(mapped));
                if (!table->walkVisitsEachOnce()) {
                    verdict.problem = kLoopingTree;
                    table.reset();
                }
            } else
                verdict.problem = QStringLiteral("cannot be mapped");
        }
    }
    ::close(fd);
    // The descriptor is closed before returning, while a mapping, once made, stays valid on its
    // own.
    return table;
}
