#include "sorrel/pstfile/PstNodeReader.h"

#include "sorrel/pstfile/PstFileIndex.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace pstnode;
using namespace pstformat;

namespace {

constexpr int kMaxBthLevels = 8;
constexpr int kMaxBthNodes = 1 << 16;          // guards against looping B-trees
constexpr int kMaxSubnodes = 1 << 20;

// Block 0 of a heap starts with the 12-byte HNHDR; blocks 8, 136, 264, ...
// with the 66-byte HNBITMAPHDR; all others with the 2-byte HNPAGEHDR.
qsizetype heapHeaderSize(qsizetype index)
{
    if (index == 0)
        return 12;
    if (index >= 8 && (index - 8) % 128 == 0)
        return 66;
    return 2;
}

// libpst's decoding of "compressible" encryption is a substitution of byte
// values. We take the table from libpst itself, by letting it decode a block
// holding every byte value once, so that blocks can be read directly and
// decoded exactly as libpst decodes them. Null if that does not work.
const std::array<uint8_t, 256>* compressibleDecoding()
{
    static const std::optional<std::array<uint8_t, 256>> table = []() -> std::optional<std::array<uint8_t, 256>> {
        unsigned char bytes[256];
        for (int i = 0; i < 256; ++i)
            bytes[i] = uint8_t(i);
        pst_index_ll entry{4, 0, sizeof bytes, 0, 1};
        pst_file pf;
        std::memset(&pf, 0, sizeof pf);
        pf.fp = fmemopen(bytes, sizeof bytes, "rb");
        if (!pf.fp)
            return std::nullopt;
        pf.do_read64 = 1;
        pf.encryption = PST_COMP_ENCRYPT;
        pf.size = sizeof bytes;
        pf.i_table = &entry;
        pf.i_count = pf.i_capacity = 1;
        char* buf = nullptr;
        const size_t n = pst_ff_getIDblock_dec(&pf, 4, &buf);
        std::fclose(pf.fp);
        std::array<uint8_t, 256> decode{};
        bool seen[256] = {};
        bool permutation = buf && n == sizeof bytes;
        for (size_t i = 0; permutation && i < n; ++i) {
            decode[i] = uint8_t(buf[i]);
            permutation = !seen[decode[i]];
            seen[decode[i]] = true;
        }
        std::free(buf);
        return permutation ? std::optional(decode) : std::nullopt;
    }();
    return table ? &*table : nullptr;
}

} // namespace

// Reading windows of the open file: the bytes the checks read, kept so that
// libpst's parse of the same item is served from them (pstBeginServedReads)
// instead of reading them again. A miss reads the pages that hold the
// request, at least kMinWindow from the request's page on: an item's blocks
// tend to lie together (its body's blocks one after another), while the
// items of one folder need not (a window of 64 KiB copied ~128 KiB from the
// kernel per item of a file whose folders' items are interleaved). Bounded:
// eight windows per file. Per file, for the life of its handle; touched
// only under pstLibraryMutex().
struct PstFileWindows {
    static constexpr qsizetype kPage = 4096;
    static constexpr qsizetype kMinWindow = 8 * 1024;
    static constexpr qsizetype kMaxRequest = 32 * 1024;  // larger reads go straight to the file
    struct Window {
        uint64_t offset = 0;
        std::unique_ptr<char[]> data;  // capacity bytes, length of them read
        size_t capacity = 0;
        size_t length = 0;
        uint64_t used = 0;

        bool holds(uint64_t at, uint64_t n) const { return at >= offset && at + n <= offset + length; }
    };
    int fd = -1;
    uint64_t size = 0;
    FILE* stream = nullptr;  // the file's own stream (pst_open's)
    const char* name = nullptr;
    const PstIndexTable* index = nullptr;
    // Direct reads are checked against libpst's own once per file, for a
    // data block and an internal block: 0 unchecked, 1 same, -1 different.
    int sameAsLibpst[3] = {0, 0, 0};  // data, internal, compressed
    std::array<Window, 8> windows;
    uint64_t clock = 0;
    // The stream libpst reads through while served (see served below).
    FILE* served = nullptr;
    uint64_t position = 0;  // of the served stream
    int servedDepth = 0;
    std::array<char, 4096> servedBuffer{};

    PstFileWindows() = default;
    PstFileWindows(const PstFileWindows&) = delete;
    PstFileWindows& operator=(const PstFileWindows&) = delete;
    ~PstFileWindows()
    {
        if (served)
            std::fclose(served);
    }

    Window* find(uint64_t offset, qsizetype n)
    {
        for (Window& w : windows) {
            if (w.holds(offset, uint64_t(n)))
                return &w;
        }
        return nullptr;
    }

    // A window holding [offset, offset + n): one that does, or the least
    // recently used one filled with the pages around it; null when the file
    // ends before.
    Window* load(uint64_t offset, qsizetype n)
    {
        if (Window* hit = find(offset, n)) {
            hit->used = ++clock;
            return hit;
        }
        Window* w = &windows[0];
        for (Window& candidate : windows) {
            if (candidate.used < w->used)
                w = &candidate;
        }
        w->offset = offset & ~uint64_t(kPage - 1);
        const uint64_t end = qMax((offset + uint64_t(n) + kPage - 1) & ~uint64_t(kPage - 1),
                                  w->offset + uint64_t(kMinWindow));
        const size_t length = size_t(qMin(end, size) - w->offset);
        if (w->capacity < length) {
            w->data = std::make_unique_for_overwrite<char[]>(length);
            w->capacity = length;
        }
        const ssize_t got = pread(fd, w->data.get(), length, off_t(w->offset));
        w->length = got > 0 ? size_t(got) : 0;
        w->used = ++clock;
        return w->holds(offset, uint64_t(n)) ? w : nullptr;
    }

    // The raw bytes [offset, offset + n), or false when the file has fewer.
    bool read(uint64_t offset, qsizetype n, char* out)
    {
        if (offset > size || uint64_t(n) > size - offset)
            return false;
        if (n > kMaxRequest)
            return pread(fd, out, size_t(n), off_t(offset)) == ssize_t(n);
        const Window* w = load(offset, n);
        if (!w)
            return false;
        std::memcpy(out, w->data.get() + (offset - w->offset), size_t(n));
        return true;
    }

    // libpst's reads while served, a stdio buffer at a time: from the window
    // that holds the position (what the checks read for the item), else from
    // a window filled there. An attachment's data passes through the windows
    // too, so nothing grows with its size.
    static ssize_t servedRead(void* cookie, char* buf, size_t n)
    {
        auto* file = static_cast<PstFileWindows*>(cookie);
        if (file->position >= file->size || n == 0)
            return 0;
        const qsizetype want = qsizetype(qMin<uint64_t>(qMin<size_t>(n, kMaxRequest), file->size - file->position));
        const Window* w = nullptr;
        for (const Window& candidate : file->windows) {
            if (candidate.holds(file->position, 1))
                w = &candidate;
        }
        if (!w && !(w = file->load(file->position, want)))
            return -1;
        const size_t take = size_t(qMin<uint64_t>(uint64_t(want), w->offset + w->length - file->position));
        std::memcpy(buf, w->data.get() + (file->position - w->offset), take);
        file->position += take;
        return ssize_t(take);
    }

    static int servedSeek(void* cookie, off64_t* offset, int whence)
    {
        auto* file = static_cast<PstFileWindows*>(cookie);
        const int64_t base = whence == SEEK_SET ? 0
                             : whence == SEEK_CUR ? int64_t(file->position)
                             : whence == SEEK_END ? int64_t(file->size)
                                                  : -1;
        if (base < 0 || (*offset < 0 && -*offset > base))
            return -1;
        file->position = uint64_t(base + *offset);
        *offset = off64_t(file->position);
        return 0;
    }

    // The stream libpst is handed while served, with a buffer of its own:
    // stdio reads a cookie stream a buffer at a time (unbuffered, a byte at
    // a time), and a seek fills the buffer from the buffer-aligned offset
    // below, so one page keeps that read inside the windows the checks
    // filled (8 KiB read past them, a window more per item).
    FILE* servedStream()
    {
        if (!served) {
            cookie_io_functions_t io{};
            io.read = &PstFileWindows::servedRead;
            io.seek = &PstFileWindows::servedSeek;
            served = fopencookie(this, "rb", io);
            if (served)
                std::setvbuf(served, servedBuffer.data(), _IOFBF, servedBuffer.size());
        }
        return served;
    }
};

namespace {

// Per file; node-based, so a PstFileWindows (a served stream's cookie) stays
// where it is while other files come and go.
std::unordered_map<const pst_file*, std::unique_ptr<PstFileWindows>>& fileWindows()
{
    static auto* files = new std::unordered_map<const pst_file*, std::unique_ptr<PstFileWindows>>;
    return *files;
}

} // namespace

FILE* pstOwnStream(const pst_file* pf)
{
    if (!pf)
        return nullptr;
    auto it = fileWindows().find(pf);
    if (it != fileWindows().end() && it->second->served && pf->fp == it->second->served)
        return it->second->stream;
    return pf->fp;
}

namespace {

// The windows of pf's file on disk, made anew when pf now stands for
// another file (its stream, name and index tell it apart from an earlier
// file in the same structure); null when pf has no file on disk.
PstFileWindows* windowsOf(pst_file* pf, const PstIndexTable* index)
{
    FILE* stream = pstOwnStream(pf);
    const int fd = stream ? fileno(stream) : -1;
    if (fd < 0)
        return nullptr;
    std::unique_ptr<PstFileWindows>& file = fileWindows()[pf];
    if (!file)
        file = std::make_unique<PstFileWindows>();
    if (file->fd != fd || file->stream != stream || file->name != pf->fname || file->index != index) {
        // Made again in place: a served stream (the same file; its index
        // replaced meanwhile) stays where libpst holds it.
        struct stat st;
        file->fd = fd;
        file->stream = stream;
        file->name = pf->fname;
        file->index = index;
        // The file as it is on disk (a truncated file keeps its header's size).
        file->size = fstat(fd, &st) == 0 ? uint64_t(st.st_size) : pf->size;
        std::fill(std::begin(file->sameAsLibpst), std::end(file->sameAsLibpst), 0);
        for (PstFileWindows::Window& w : file->windows)
            w.length = w.used = 0;
    }
    return file.get();
}

} // namespace

// --- blocks ----------------------------------------------------------------

PstBlockSource::PstBlockSource(const PstLock& lock, pst_file* pf)
    : m_lock(lock), m_pf(pf), m_table(pstFileIndex(lock, pf)), m_wide(pf && pf->do_read64 != 0),
      m_fileSize(pf ? pf->size : 0)
{
    PstFileWindows* file = windowsOf(pf, m_table.get());
    if (!file)
        return;  // not a file on disk: blocks go through libpst
    m_windows = file;
    m_fileSize = file->size;
    m_rawFd = file->fd;
    if (pf->encryption == PST_NO_ENCRYPT || (pf->encryption == PST_COMP_ENCRYPT && compressibleDecoding()))
        m_fd = file->fd;
}

// Blocks of unencrypted or compressible files are read here, through the
// file's windows, and decoded as libpst decodes them; false leaves the block
// to libpst.
bool PstBlockSource::readDirect(const PstBlockEntry& e, QByteArray& out) const
{
    if (m_fd < 0)
        return false;
    const bool compressed = e.inflatedSize && e.inflatedSize != e.size;
    if (compressed) {
        if (!inflatesWhole(e, &out))
            out.clear();
    } else {
        out.resize(qsizetype(e.size));
        if (!m_windows->read(e.offset, out.size(), out.data())) {
            out.clear();
            return true;  // a short file: the block is not there
        }
    }
    // Block lists and subnode lists are stored unencrypted; libpst decodes
    // the others after inflating them.
    if (!out.isEmpty() && m_pf->encryption == PST_COMP_ENCRYPT && !(e.id & kInternalBlockBit)) {
        const std::array<uint8_t, 256>& decode = *compressibleDecoding();
        auto* p = reinterpret_cast<uint8_t*>(out.data());
        for (qsizetype i = 0; i < out.size(); ++i)
            p[i] = decode[p[i]];
    }
    return true;
}

// A zlib-compressed block (Outlook 2013 files) must inflate whole to its
// recorded size: libpst would hand on a half-inflated buffer, or a size of
// -1 when inflating fails, and read past its buffer. Checked on the raw
// bytes, whatever the encryption; inflated gets the result.
bool PstBlockSource::inflatesWhole(const PstBlockEntry& e, QByteArray* inflated) const
{
    if (m_rawFd < 0)
        return false;
    QByteArray raw(qsizetype(e.size), Qt::Uninitialized);
    if (!m_windows->read(e.offset, raw.size(), raw.data()))
        return false;
    QByteArray out(qsizetype(e.inflatedSize), Qt::Uninitialized);
    uLongf length = uLongf(e.inflatedSize);
    const bool whole = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                                  reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size())) == Z_OK
        && length == uLongf(e.inflatedSize);
    if (whole && inflated)
        *inflated = out;
    return whole;
}

void pstForgetFileWindows(const PstLock&, pst_file* pf)
{
    auto it = fileWindows().find(pf);
    if (it == fileWindows().end())
        return;
    if (it->second->served && pf->fp == it->second->served)
        pf->fp = it->second->stream;
    fileWindows().erase(it);
}

void pstBeginServedReads(const PstLock& lock, pst_file* pf)
{
    PstFileWindows* file = windowsOf(pf, pstFileIndex(lock, pf).get());
    if (!file || file->servedDepth++ > 0)
        return;
    if (FILE* served = file->servedStream())
        pf->fp = served;
}

void pstEndServedReads(const PstLock&, pst_file* pf)
{
    auto it = pf ? fileWindows().find(pf) : fileWindows().end();
    if (it == fileWindows().end() || it->second->servedDepth == 0)
        return;
    PstFileWindows& file = *it->second;
    if (--file.servedDepth == 0 && file.served && pf->fp == file.served)
        pf->fp = file.stream;
}

std::optional<PstBlockEntry> PstBlockSource::entry(uint64_t id) const
{
    if (m_lookups && id)
        m_lookups->push_back(id);
    if (!m_pf || !m_table || id == 0)
        return std::nullopt;
    const std::optional<PstBlockEntry> e = m_table->block(id);
    if (!e || e->size == 0 || e->size > uint64_t(kMaxBlockBytes) || e->inflatedSize > uint64_t(kMaxBlockBytes))
        return std::nullopt;
    if (e->offset > m_fileSize || e->size > m_fileSize - e->offset)
        return std::nullopt;
    return e;
}

QByteArray PstBlockSource::readBlock(uint64_t id) const
{
    const std::optional<PstBlockEntry> e = entry(id);
    if (!e)
        return {};
    const bool compressed = e->inflatedSize && e->inflatedSize != e->size;
    const int kind = compressed ? 2 : (id & kInternalBlockBit) ? 1 : 0;
    int* same = m_fd >= 0 ? &m_windows->sameAsLibpst[kind] : nullptr;
    QByteArray direct;
    if (same && *same >= 0 && readDirect(*e, direct)) {
        if (*same == 1 || direct.isEmpty())
            return direct;
        *same = direct == readThroughLibpst(*e) ? 1 : -1;
        if (*same == 1)
            return direct;
    }
    // libpst never reads a compressed block that does not inflate whole.
    if (compressed && !inflatesWhole(*e, nullptr))
        return {};
    return readThroughLibpst(*e);
}

QByteArray PstBlockSource::readThroughLibpst(const PstBlockEntry& e) const
{
    PstLentIndex lent(m_lock, m_pf, e);
    char* buf = nullptr;
    const size_t n = pst_ff_getIDblock_dec(m_pf, e.id, &buf);
    QByteArray out;
    if (buf && n > 0 && n <= size_t(kMaxBlockBytes))
        out = QByteArray(buf, qsizetype(n));
    std::free(buf);
    return out;
}

bool PstBlockSource::readTree(uint64_t id, QList<QByteArray>& out, qsizetype& budget) const
{
    uint64_t total = 0;
    return walkTree(id, 2, true, &out, budget, total);
}

bool PstBlockSource::checkTree(uint64_t id, uint64_t& totalBytes) const
{
    qsizetype budget = kMaxTreeBytes;
    totalBytes = 0;
    return walkTree(id, 2, false, nullptr, budget, totalBytes);
}

// maxLevel 2 allows an XXBLOCK, 1 an XBLOCK, 0 only a data block. Without
// readData the data blocks are not read; only their index entries count.
bool PstBlockSource::walkTree(uint64_t id, int maxLevel, bool readData, QList<QByteArray>* out, qsizetype& budget,
                              uint64_t& totalBytes) const
{
    if (!(id & kInternalBlockBit)) {
        if (!readData) {
            const std::optional<PstBlockEntry> e = entry(id);
            if (!e)
                return false;
            // A compressed block must inflate whole.
            if (e->inflatedSize && e->inflatedSize != e->size && !inflatesWhole(*e, nullptr))
                return false;
            totalBytes += e->inflatedSize ? e->inflatedSize : e->size;
            return true;
        }
        QByteArray b = readBlock(id);
        if (b.isEmpty() || b.size() > budget)
            return false;
        budget -= b.size();
        totalBytes += uint64_t(b.size());
        out->append(std::move(b));
        return true;
    }
    if (maxLevel < 1)
        return false;
    const QByteArray b = readBlock(id);
    if (b.size() < 8 || uint8_t(b[0]) != kDataTreeBlock)
        return false;
    const int level = uint8_t(b[1]);
    if (level < 1 || level > maxLevel)
        return false;
    const qsizetype count = le16(b, 2);
    const uint64_t declared = le32(b, 4);
    const qsizetype idSize = m_wide ? 8 : 4;
    if (count == 0 || 8 + count * idSize > b.size())
        return false;
    uint64_t sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype at = 8 + i * idSize;
        const uint64_t child = m_wide ? le64(b, at) : le32(b, at);
        // An XXBLOCK lists XBLOCKs, an XBLOCK lists data blocks.
        if (bool(child & kInternalBlockBit) != (level == 2))
            return false;
        if (!walkTree(child, level - 1, readData, out, budget, sum))
            return false;
    }
    // The list's total is what a reader allocates for the whole value.
    if (sum != declared)
        return false;
    totalBytes += sum;
    return true;
}

const PstBlockSource::Subnode* PstBlockSource::find(const Subnodes& subnodes, uint32_t nid)
{
    for (const Subnode& s : subnodes) {
        if (s.nid == nid)
            return &s;
    }
    return nullptr;
}

bool PstBlockSource::readSubnodes(uint64_t id, Subnodes& out) const
{
    return walkSubnodes(id, 1, out);
}

bool PstBlockSource::walkSubnodes(uint64_t id, int maxLevel, Subnodes& out) const
{
    if (!(id & kInternalBlockBit))
        return false;
    const QByteArray b = readBlock(id);
    const qsizetype header = m_wide ? 8 : 4;
    if (b.size() < header || uint8_t(b[0]) != kSubnodeTreeBlock)
        return false;
    const int level = uint8_t(b[1]);
    if (level > maxLevel)
        return false;
    const qsizetype count = le16(b, 2);
    const qsizetype idSize = m_wide ? 8 : 4;
    const qsizetype entrySize = level == 0 ? 3 * idSize : 2 * idSize;
    if (header + count * entrySize > b.size())
        return false;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype at = header + i * entrySize;
        const uint64_t first = m_wide ? le64(b, at + idSize) : le32(b, at + idSize);
        if (level > 0) {
            if (!walkSubnodes(first, level - 1, out))
                return false;
            continue;
        }
        const uint64_t sub = m_wide ? le64(b, at + 2 * idSize) : le32(b, at + 2 * idSize);
        if (!entry(first) || (sub && !entry(sub)) || out.size() >= kMaxSubnodes)
            return false;
        out.append(Subnode{le32(b, at), first, sub});
    }
    return true;
}

// --- heap-on-node ------------------------------------------------------------

bool PstHeap::load(QList<QByteArray> blocks, bool strict)
{
    m_blocks = std::move(blocks);
    if (m_blocks.isEmpty())
        return false;
    const QByteArray& first = m_blocks.first();
    if (first.size() < 12 || uint8_t(first[2]) != sig::Heap)
        return false;
    m_clientSig = uint8_t(first[3]);
    m_userRoot = le32(first, 4);
    if (strict) {
        for (qsizetype i = 0; i < m_blocks.size(); ++i) {
            if (!checkPageMap(i))
                return false;
        }
    }
    return true;
}

// The page map at the block's ibHnpm: cAlloc, cFree and cAlloc + 1 offsets
// that rise from the end of the page header to at most the map itself.
bool PstHeap::checkPageMap(qsizetype index) const
{
    const QByteArray& b = m_blocks[index];
    const qsizetype header = heapHeaderSize(index);
    if (b.size() < header || b.size() < 2)
        return false;
    const qsizetype map = le16(b, 0);
    if (map < header || map + 4 > b.size())
        return false;
    const qsizetype allocs = le16(b, map);
    if (map + 4 + 2 * (allocs + 1) > b.size())
        return false;
    qsizetype previous = header;
    for (qsizetype i = 0; i <= allocs; ++i) {
        const qsizetype at = le16(b, map + 4 + 2 * i);
        if (at < previous || at > map)
            return false;
        previous = at;
    }
    return true;
}

// A heap allocation: block index in the high 16 bits, 1-based slot above the 5 type bits.
bool PstHeap::alloc(uint32_t hid, QByteArrayView& out) const
{
    if (nidType(hid) != nidtype::Hid)
        return false;
    const qsizetype blockIndex = hid >> 16;
    const qsizetype slot = (hid >> 5) & 0x7FF;
    if (slot == 0 || blockIndex >= m_blocks.size())
        return false;
    const QByteArray& b = m_blocks[blockIndex];
    if (b.size() < 2)
        return false;
    const qsizetype map = le16(b, 0);
    if (map + 4 > b.size())
        return false;
    const qsizetype allocs = le16(b, map);
    if (slot > allocs || map + 4 + 2 * (allocs + 1) > b.size())
        return false;
    const qsizetype begin = le16(b, map + 4 + 2 * (slot - 1));
    const qsizetype end = le16(b, map + 4 + 2 * slot);
    if (begin > end || end > b.size())
        return false;
    out = QByteArrayView(b).sliced(begin, end - begin);
    return true;
}

bool PstHeap::walkBth(uint32_t hid, int cbKey, std::initializer_list<int> cbEnt, bool strict,
                      const std::function<bool(QByteArrayView)>& leaf, int* entrySize) const
{
    QByteArrayView header;
    if (!alloc(hid, header) || header.size() < 8 || uint8_t(header[0]) != sig::BTreeOnHeap)
        return false;
    const int key = uint8_t(header[1]);
    const int ent = uint8_t(header[2]);
    const int levels = uint8_t(header[3]);
    const uint32_t root = le32(header, 4);
    bool entOk = cbEnt.size() == 0 && ent > 0;
    for (int e : cbEnt)
        entOk = entOk || e == ent;
    if (key != cbKey || !entOk || levels > kMaxBthLevels)
        return false;
    if (entrySize)
        *entrySize = ent;
    if (root == 0)
        return true;
    int nodes = 0;
    bool stopped = false;
    return walkNode(root, levels, key, ent, strict, nodes, leaf, stopped);
}

bool PstHeap::walkNode(uint32_t hid, int level, int recordKey, int recordEnt, bool strict, int& nodes,
                       const std::function<bool(QByteArrayView)>& leaf, bool& stopped) const
{
    if (++nodes > kMaxBthNodes)
        return false;
    QByteArrayView node;
    if (!alloc(hid, node))
        return !strict;  // a broken branch: skip it, keep the rest
    const qsizetype recordSize = level == 0 ? recordKey + recordEnt : recordKey + 4;
    if (strict && node.size() % recordSize != 0)
        return false;
    for (qsizetype at = 0; at + recordSize <= node.size() && !stopped; at += recordSize) {
        if (level == 0) {
            stopped = !leaf(node.sliced(at, recordSize));
        } else if (!walkNode(le32(node, at + recordKey), level - 1, recordKey, recordEnt, strict, nodes, leaf,
                             stopped)) {
            return false;
        }
    }
    return true;
}

// --- table context --------------------------------------------------------------

bool PstTableLayout::load(const PstHeap& heap)
{
    QByteArrayView info;
    if (heap.clientSignature() != sig::TableContext || !heap.alloc(heap.userRoot(), info) || info.size() < 22
        || uint8_t(info[0]) != sig::TableContext)
        return false;
    const int count = uint8_t(info[1]);
    const qsizetype end4 = le16(info, 2), end2 = le16(info, 4);
    end1 = le16(info, 6);
    rowSize = le16(info, 8);
    rowIndex = le32(info, 10);
    rowsRef = le32(info, 14);
    if (info.size() < 22 + 8 * count || end4 > end2 || end2 > end1 || end1 > rowSize
        || rowSize - end1 < (count + 7) / 8)
        return false;
    columns.clear();
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 22 + 8 * i;
        const Column c{le16(info, at + 2), le16(info, at), le16(info, at + 4), uint8_t(info[at + 6]),
                       uint8_t(info[at + 7])};
        const int fixed = fixedTypeSize(c.type);
        if (fixed < 0 || c.offset + c.size > end1 || c.bit >= 8 * (rowSize - end1))
            return false;
        if (c.size != (fixed > 0 && fixed <= 8 ? fixed : 4))
            return false;
        columns.append(c);
    }
    return true;
}

bool PstTableLayout::rowBlocks(const PstBlockSource& source, const PstHeap& heap,
                               const std::function<const PstBlockSource::Subnode*(uint32_t)>& subnode,
                               QList<QByteArray>& out) const
{
    if (rowsRef == 0)
        return true;
    if (rowSize == 0)
        return false;
    if (nidType(rowsRef) == nidtype::Hid) {
        QByteArrayView v;
        if (!heap.alloc(rowsRef, v))
            return false;
        out.append(v.toByteArray());
        return true;
    }
    const PstBlockSource::Subnode* s = subnode(rowsRef);
    qsizetype budget = kMaxTreeBytes;
    return s && source.readTree(s->data, out, budget);
}

// --- property context -----------------------------------------------------------

PstNodeReader::PstNodeReader(const PstBlockSource& source, uint64_t dataId, uint64_t subId)
    : m_source(source), m_dataId(dataId), m_subId(subId)
{
}

bool PstNodeReader::loadHeap(bool strict)
{
    m_strict = strict;
    if (!m_dataId)
        return false;
    QList<QByteArray> blocks;
    qsizetype budget = kMaxTreeBytes;
    return m_source.readTree(m_dataId, blocks, budget) && m_heap.load(std::move(blocks), strict);
}

bool PstNodeReader::load(bool strict)
{
    if (!loadHeap(strict) || m_heap.clientSignature() != sig::PropertyContext)
        return false;
    // The header alone is checked here; the records on the walk.
    return m_heap.walkBth(m_heap.userRoot(), 2, {6}, strict, [](QByteArrayView) { return false; });
}

bool PstNodeReader::forEachRecord(const std::function<bool(uint16_t, uint16_t, uint32_t)>& f) const
{
    return m_heap.walkBth(m_heap.userRoot(), 2, {6}, m_strict, [&](QByteArrayView r) {
        return f(le16(r, 0), le16(r, 2), le32(r, 4));
    });
}

bool PstNodeReader::value(uint16_t type, uint32_t hnid, QByteArray& out) const
{
    if (isInlineType(type)) {
        out = QByteArray(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[i] = char((hnid >> (8 * i)) & 0xFF);
        return true;
    }
    out.clear();
    if (hnid == 0)
        return true;
    if (nidType(hnid) == nidtype::Hid) {
        QByteArrayView heapValue;
        if (!m_heap.alloc(hnid, heapValue))
            return false;
        out = heapValue.toByteArray();
        return true;
    }
    const PstBlockSource::Subnodes* subs = nullptr;
    if (!subnodes(subs))
        return false;
    const PstBlockSource::Subnode* it = PstBlockSource::find(*subs, hnid);
    if (!it)
        return false;
    QList<QByteArray> blocks;
    qsizetype budget = kMaxTreeBytes;
    if (!m_source.readTree(it->data, blocks, budget))
        return false;
    out.reserve(kMaxTreeBytes - budget);
    for (const QByteArray& b : blocks)
        out += b;
    return true;
}

bool PstNodeReader::subnodes(const PstBlockSource::Subnodes*& out) const
{
    if (!m_subnodesRead) {
        m_subnodesRead = true;
        m_subnodesOk = !m_subId || m_source.readSubnodes(m_subId, m_subnodes);
    }
    out = &m_subnodes;
    return m_subnodesOk;
}
