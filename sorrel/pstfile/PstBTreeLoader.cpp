#include "sorrel/pstfile/PstBTreeLoader.h"
#include "sorrel/pstfile/PstNodeReader.h"

#include "sorrel/pstfile/PstFormat.h"

#include <QFile>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

constexpr uint8_t kBlockTreePage = pstformat::pagetype::BlockBTree;
constexpr uint8_t kNodeTreePage = pstformat::pagetype::NodeBTree;
// Far deeper than any real file needs (every level multiplies the entries by
// at least 20); bounds the walk of a damaged one.
constexpr int kMaxLevel = 16;

// Page geometry and entry sizes of one format.
using Layout = pstformat::BTreeLayout;

const Layout* layoutFor(int doRead64)
{
    switch (doRead64) {
    case 0:
        return &pstformat::kAnsiBTree;
    case 1:
        return &pstformat::kUnicodeBTree;
    case 2:
        return &pstformat::kUnicode4kBTree;
    default:
        return nullptr;
    }
}

uint16_t u16(const uint8_t* p) { return qFromLittleEndian<quint16>(p); }
uint32_t u32(const uint8_t* p) { return qFromLittleEndian<quint32>(p); }
uint64_t u64(const uint8_t* p) { return qFromLittleEndian<quint64>(p); }

// The checksum of pages and blocks (CRC-32 without pre- and post-inversion).
uint32_t pageCrc(const uint8_t* data, size_t size)
{
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint16_t pageSignature(uint64_t ib, uint64_t bid)
{
    const uint64_t v = ib ^ bid;
    return uint16_t((v >> 16) ^ v);
}

QString hex(uint64_t v) { return QStringLiteral("0x") + QString::number(v, 16); }

// A page to read: where it is, the id its trailer must carry, and the range
// [lo, hi) its keys must lie in (no upper bound when !bounded).
struct PageRef {
    uint64_t ib;
    uint64_t bid;
    uint64_t lo;
    uint64_t hi;
    bool bounded;
};

// Reads and checks the pages of the two trees.
class PageReader {
public:
    PageReader(int fd, uint64_t fileSize, const Layout& layout, PstBTreeReport& report)
        : m_fd(fd), m_fileSize(fileSize), m_layout(layout), m_report(report), m_page(size_t(layout.pageSize))
    {
    }

    // Walks one tree level by level, in key order, and hands every leaf page
    // that passes its checks to leaf(page, entryCount). A page that fails
    // (or cannot be read) is left out with its subtree.
    template <typename Leaf>
    void walk(uint8_t ptype, uint64_t rootIb, uint64_t rootBid, Leaf&& leaf)
    {
        m_ptype = ptype;
        std::vector<PageRef> level{{rootIb, rootBid, 0, 0, false}};
        std::vector<PageRef> below;
        int wantLevel = -1; // the root says how deep the tree is
        while (!level.empty()) {
            below.clear();
            findRepeats(level);
            for (const PageRef& ref : level) {
                int count = 0, pageLevel = 0;
                if (m_repeated.count(ref.ib) && !m_taken.insert(ref.ib).second) {
                    refuse(ref, QStringLiteral("is reached a second time"));
                    continue;
                }
                if (!readPage(ref, wantLevel, count, pageLevel))
                    continue;
                if (wantLevel < 0)
                    wantLevel = pageLevel;
                if (pageLevel == 0) {
                    leaf(m_page.data(), count);
                    continue;
                }
                const Layout& l = m_layout;
                for (int i = 0; i < count; ++i) {
                    const uint8_t* e = m_page.data() + i * l.branchEntry;
                    const bool last = i + 1 == count;
                    PageRef child{id(e + 2 * idSize()), id(e + idSize()), id(e), last ? ref.hi : id(e + l.branchEntry),
                                  last ? ref.bounded : true};
                    below.push_back(child);
                }
            }
            if (wantLevel <= 0)
                break;
            --wantLevel;
            level.swap(below);
        }
    }

    // The leaf page whose key range holds key, read from the root down with
    // the checks of walk; null when a page on the way fails or no range
    // holds the key. count gets the leaf's entry count.
    const uint8_t* descend(uint8_t ptype, uint64_t rootIb, uint64_t rootBid, uint64_t key, int& count)
    {
        m_ptype = ptype;
        PageRef ref{rootIb, rootBid, 0, 0, false};
        int wantLevel = -1;
        for (int steps = 0; steps <= kMaxLevel; ++steps) {
            int pageLevel = 0;
            if (!readPage(ref, wantLevel, count, pageLevel))
                return nullptr;
            if (pageLevel == 0)
                return m_page.data();
            const Layout& l = m_layout;
            int pick = -1;
            for (int i = 0; i < count && id(m_page.data() + i * l.branchEntry) <= key; ++i)
                pick = i;
            if (pick < 0)
                return nullptr;
            const uint8_t* e = m_page.data() + pick * l.branchEntry;
            const bool last = pick + 1 == count;
            ref = PageRef{id(e + 2 * idSize()), id(e + idSize()), id(e), last ? ref.hi : id(e + l.branchEntry),
                          last ? ref.bounded : true};
            wantLevel = pageLevel - 1;
        }
        return nullptr;
    }

    int idSize() const { return m_layout.narrowIds ? 4 : 8; }
    uint64_t id(const uint8_t* p) const { return m_layout.narrowIds ? u32(p) : u64(p); }

    void problem(const QString& what)
    {
        if (m_report.firstProblem.isEmpty())
            m_report.firstProblem = what;
    }
    QString pageName(const PageRef& ref) const
    {
        return QStringLiteral("%1 page %2 at %3")
            .arg(m_ptype == kBlockTreePage ? QStringLiteral("block b-tree") : QStringLiteral("node b-tree"), hex(ref.bid),
                 hex(ref.ib));
    }

private:
    // The pages named more than once on one level; only the first naming (in
    // key order) is read. A page named again on another level fails its level
    // check, and one named by the other tree its page type, so no page is
    // used twice and the walk cannot loop.
    void findRepeats(const std::vector<PageRef>& level)
    {
        m_repeated.clear();
        m_taken.clear();
        std::vector<uint64_t> offsets;
        offsets.reserve(level.size());
        for (const PageRef& ref : level)
            offsets.push_back(ref.ib);
        std::sort(offsets.begin(), offsets.end());
        for (size_t i = 1; i < offsets.size(); ++i) {
            if (offsets[i] == offsets[i - 1])
                m_repeated.insert(offsets[i]);
        }
    }

    bool refuse(const PageRef& ref, const QString& why)
    {
        ++m_report.pagesRefused;
        problem(pageName(ref) + QStringLiteral(": ") + why);
        return false;
    }

    bool readPage(const PageRef& ref, int wantLevel, int& count, int& pageLevel)
    {
        const Layout& l = m_layout;
        const auto size = uint64_t(l.pageSize);
        if (ref.ib > m_fileSize || m_fileSize - ref.ib < size)
            return refuse(ref, QStringLiteral("lies outside the file"));
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(m_fd, m_page.data() + done, size - done, off_t(ref.ib + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return refuse(ref, QStringLiteral("cannot be read"));
            done += size_t(n);
        }
        ++m_report.pagesRead;

        const uint8_t* p = m_page.data();
        const uint8_t* t = p + l.trailerAt;
        if (t[0] != m_ptype || t[1] != m_ptype)
            return refuse(ref, QStringLiteral("wrong page type %1/%2").arg(hex(t[0]), hex(t[1])));
        const uint64_t trailerBid = l.narrowIds ? u32(t + 4) : u64(t + 8);
        const uint32_t crc = l.narrowIds ? u32(t + 8) : u32(t + 4);
        if (trailerBid != ref.bid)
            return refuse(ref, QStringLiteral("its trailer names page %1").arg(hex(trailerBid)));

        const uint8_t* c = p + l.entriesSize;
        const int entries = l.wideCounts ? u16(c) : c[0];
        const int maxEntries = l.wideCounts ? u16(c + 2) : c[1];
        const int entrySize = l.wideCounts ? c[4] : c[2];
        const int level = l.wideCounts ? c[5] : c[3];
        if (wantLevel < 0 ? level > kMaxLevel : level != wantLevel)
            return refuse(ref, QStringLiteral("level %1 where %2 was expected")
                                   .arg(level)
                                   .arg(wantLevel < 0 ? QStringLiteral("at most %1").arg(kMaxLevel)
                                                      : QString::number(wantLevel)));
        const int wantSize = level > 0 ? l.branchEntry : m_ptype == kBlockTreePage ? l.blockEntry : l.nodeEntry;
        if (entrySize != wantSize)
            return refuse(ref, QStringLiteral("entries of %1 bytes where %2 were expected").arg(entrySize).arg(wantSize));
        if (entries > maxEntries || entries * entrySize > l.entriesSize)
            return refuse(ref, QStringLiteral("%1 entries do not fit (at most %2)")
                                   .arg(entries)
                                   .arg(qMin(maxEntries, l.entriesSize / entrySize)));
        // Keys ascend strictly and stay inside the range the parent gave.
        uint64_t previous = 0;
        for (int i = 0; i < entries; ++i) {
            const uint64_t key = id(p + i * entrySize);
            if ((i > 0 && key <= previous) || key < ref.lo || (ref.bounded && key >= ref.hi))
                return refuse(ref, QStringLiteral("key %1 out of order").arg(hex(key)));
            previous = key;
        }
        // A stale checksum or signature alone does not make the entries
        // unsafe: they passed every check above, so they are used.
        const uint16_t signature = u16(t + 2);
        if (crc != pageCrc(p, size_t(l.trailerAt)) || signature != pageSignature(ref.ib, ref.bid)) {
            ++m_report.checksumMismatches;
            problem(pageName(ref) + QStringLiteral(": checksum or signature does not match"));
        }
        count = entries;
        pageLevel = level;
        return true;
    }

    int m_fd;
    uint64_t m_fileSize;
    const Layout& m_layout;
    PstBTreeReport& m_report;
    std::vector<uint8_t> m_page;
    std::unordered_set<uint64_t> m_repeated;
    std::unordered_set<uint64_t> m_taken;
    uint8_t m_ptype = 0;
};

// The block entry of a leaf page entry as libpst decodes it.
PstBlockEntry decodeBlock(const Layout& l, const uint8_t* e)
{
    PstBlockEntry entry;
    if (l.narrowIds) {
        entry.id = u32(e);
        entry.offset = u32(e + 4);
        entry.size = u16(e + 8);
    } else {
        entry.id = u64(e);
        entry.offset = u64(e + 8);
        entry.size = u16(e + 16);
    }
    entry.inflatedSize = l.wideCounts ? u16(e + 18) : entry.size;
    return entry;
}

// The node of a leaf page entry: id, data and subnode block, parent id.
PstNode decodeNode(const Layout& l, const uint8_t* e)
{
    PstNode node;
    node.id = l.narrowIds ? u32(e) : u64(e);
    node.dataBid = l.narrowIds ? u32(e + 4) : u64(e + 8);
    node.subBid = l.narrowIds ? u32(e + 8) : u64(e + 16);
    node.parentId = l.narrowIds ? u32(e + 12) : u32(e + 24);
    return node;
}

bool entryFits(const PstBlockEntry& e, uint64_t fileSize)
{
    return pstBlockEntryFits(pst_index_ll{e.id, e.offset, e.size, e.inflatedSize, 0}, fileSize);
}

// Links the nodes (ascending ids) into the tree pst_load_index builds. libpst
// takes the nodes in order: a node first adopts the top-level nodes waiting
// for it as their parent, then goes below its parent when a walk of the tree
// built so far finds it, else to the top level to wait. So a node ends below
// its parent whenever that exists, children in id order, except where the
// parents form a cycle: the node that closes it finds its parent inside its
// own (not yet attached) subtree and stays at the top level. A union-find of
// the current tree roots answers "inside its own subtree" in near-constant
// time; nodes not taken yet count as roots. Returns the first top-level node.
uint32_t linkTree(std::vector<PstNode>& nodes)
{
    const size_t n = nodes.size();
    std::vector<uint32_t> up(n);
    std::vector<uint32_t> lastChild(n, PstNode::kNone);
    for (size_t i = 0; i < n; ++i) {
        up[i] = uint32_t(i);
        nodes[i].position = uint32_t(i);
    }
    auto rootOf = [&up](uint32_t x) {
        while (up[x] != x) {
            up[x] = up[up[x]];
            x = up[x];
        }
        return x;
    };
    auto position = [&nodes](uint64_t id) {
        const auto at = std::lower_bound(nodes.begin(), nodes.end(), id,
                                         [](const PstNode& node, uint64_t want) { return node.id < want; });
        return at != nodes.end() && at->id == id ? uint32_t(at - nodes.begin()) : PstNode::kNone;
    };
    uint32_t head = PstNode::kNone, tail = PstNode::kNone;
    for (size_t k = 0; k < n; ++k) {
        PstNode& node = nodes[k];
        const uint64_t parentId = node.parentId;
        uint32_t parent = PstNode::kNone;
        if (parentId != 0 && parentId != node.id) {
            const uint32_t j = position(parentId);
            if (j != PstNode::kNone && (j > k || rootOf(j) != k)) {
                up[k] = j;
                parent = j;
            }
        }
        node.parent = parent;
        uint32_t& last = parent == PstNode::kNone ? tail : lastChild[parent];
        if (last == PstNode::kNone) {
            if (parent == PstNode::kNone)
                head = uint32_t(k);
            else
                nodes[parent].firstChild = uint32_t(k);
        } else {
            nodes[last].nextSibling = uint32_t(k);
        }
        last = uint32_t(k);
        if (parent != PstNode::kNone)
            ++nodes[parent].childCount;
    }
    return head;
}

} // namespace

QString PstBTreeReport::summary() const
{
    QStringList parts;
    if (pagesRefused)
        parts << QStringLiteral("%1 b-tree page(s) refused").arg(pagesRefused);
    if (checksumMismatches)
        parts << QStringLiteral("%1 page(s) with a bad checksum").arg(checksumMismatches);
    if (entriesDropped)
        parts << QStringLiteral("%1 entry(ies) dropped").arg(entriesDropped);
    QString text = parts.join(QStringLiteral(", "));
    if (!firstProblem.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("; first: ")) + firstProblem;
    return text;
}

bool pstBlockEntryFits(const pst_index_ll& entry, uint64_t fileSize)
{
    const uint64_t offset = entry.offset;
    const uint64_t size = entry.size;
    const uint64_t inflated = entry.inflated_size;
    return size <= 0xFFFF && inflated <= 0xFFFF && offset <= fileSize && size <= fileSize - offset;
}

namespace {

// The block b-tree, entry by entry into the writer. False when the writer
// failed.
bool readBlockTree(pst_file* pf, PageReader& reader, const Layout& l, uint64_t fileSize,
                   PstIndexImageWriter& writer, PstBTreeReport& report)
{
    bool written = true;
    reader.walk(kBlockTreePage, pf->index1, pf->index1_back, [&](const uint8_t* p, int count) {
        for (int i = 0; i < count && written; ++i) {
            const PstBlockEntry entry = decodeBlock(l, p + i * l.blockEntry);
            if (!entry.id) {
                ++report.entriesDropped;
                reader.problem(QStringLiteral("a block entry without id"));
            } else if (!entryFits(entry, fileSize) || entry.offset > pstindex::kMaxOffset) {
                ++report.entriesDropped;
                reader.problem(QStringLiteral("block %1 at %2 of %3 bytes lies outside the file")
                                   .arg(hex(entry.id), hex(entry.offset))
                                   .arg(entry.size));
            } else {
                written = writer.addBlock(entry);
                ++report.blocks;
            }
        }
    });
    return written;
}

// The node b-tree: its entries, in key order.
void readNodeTree(pst_file* pf, PageReader& reader, const Layout& l, std::vector<PstNode>& nodes,
                  PstBTreeReport& report)
{
    reader.walk(kNodeTreePage, pf->index2, pf->index2_back, [&](const uint8_t* p, int count) {
        for (int i = 0; i < count; ++i) {
            const PstNode node = decodeNode(l, p + i * l.nodeEntry);
            if (!node.id) {
                ++report.entriesDropped;
                reader.problem(QStringLiteral("a node entry without id"));
            } else {
                nodes.push_back(node);
            }
        }
    });
}

// The load itself; its working memory is gone when it returns.
std::shared_ptr<PstIndexTable> loadInto(pst_file* pf, const Layout& l, int fd, const PstIndexStamp& stamp,
                                        PstIndexImageWriter& writer, PstBTreeReport& report)
{
    report = PstBTreeReport();
    PageReader reader(fd, uint64_t(stamp.fileSize), l, report);
    writer.setStamp(stamp);
    writer.setInflatedSizes(l.wideCounts);
    if (!readBlockTree(pf, reader, l, uint64_t(stamp.fileSize), writer, report))
        return {};
    std::vector<PstNode> nodes;
    readNodeTree(pf, reader, l, nodes, report);
    if (nodes.size() > pstindex::kMaxCount)
        return {};
    writer.setFirstTopLevel(linkTree(nodes));
    for (const PstNode& node : nodes) {
        if (!writer.addNode(node))
            return {};
    }
    report.descriptors = nodes.size();
    return writer.finish();
}

} // namespace

PstBTreeResult pstLoadBTrees(const PstLock&, pst_file* pf, const QString& imagePath,
                             std::shared_ptr<PstIndexTable>& table, PstBTreeReport* reportOut)
{
    PstBTreeReport local;
    PstBTreeReport& report = reportOut ? *reportOut : local;
    report = PstBTreeReport();
    table.reset();
    const Layout* layout = pf ? layoutFor(pf->do_read64) : nullptr;
    PstIndexStamp stamp;
    if (!layout || !pstOwnStream(pf) || !pstIndexStampOf(pf, stamp) || stamp.fileSize < 0)
        return PstBTreeResult::Unreadable;
    const int fd = fileno(pstOwnStream(pf));
    if (!imagePath.isEmpty()) {
        PstIndexImageWriter toFile(imagePath);
        if (toFile.ok())
            table = loadInto(pf, *layout, fd, stamp, toFile, report);
        if (!table)
            QFile::remove(imagePath);
    }
    if (!table) {
        // No file for it (or it could not be written): the table lives in memory.
        PstIndexImageWriter inMemory;
        table = loadInto(pf, *layout, fd, stamp, inMemory, report);
    }
    // The node list lay between other allocations; hand its pages back.
    malloc_trim(0);
    if (!table)
        return PstBTreeResult::Unreadable;
    return report.damaged() ? PstBTreeResult::Damaged : PstBTreeResult::Loaded;
}

struct PstBTreeProbe::Impl {
    pst_file* pf;
    const Layout* layout;
    PstBTreeReport report;
    uint64_t fileSize = 0;
    std::unique_ptr<PageReader> reader;

    template <typename Decode>
    auto find(uint8_t ptype, uint64_t root, uint64_t rootBid, uint64_t key, int entrySize, Decode decode)
        -> std::optional<decltype(decode(nullptr))>;
};

PstBTreeProbe::PstBTreeProbe(pst_file* pf) : m_impl(std::make_unique<Impl>())
{
    m_impl->pf = pf;
    m_impl->layout = pf ? layoutFor(pf->do_read64) : nullptr;
    PstIndexStamp stamp;
    if (m_impl->layout && pf->fp && pstIndexStampOf(pf, stamp)) {
        m_impl->fileSize = uint64_t(stamp.fileSize);
        m_impl->reader =
            std::make_unique<PageReader>(fileno(pstOwnStream(pf)), m_impl->fileSize, *m_impl->layout, m_impl->report);
    }
}

PstBTreeProbe::~PstBTreeProbe() = default;

// The leaf entry with key in one tree, decoded; none when the descent or the
// leaf does not have it.
template <typename Decode>
auto PstBTreeProbe::Impl::find(uint8_t ptype, uint64_t root, uint64_t rootBid, uint64_t key, int entrySize,
                               Decode decode) -> std::optional<decltype(decode(nullptr))>
{
    int count = 0;
    const uint8_t* page = reader && key ? reader->descend(ptype, root, rootBid, key, count) : nullptr;
    for (int i = 0; page && i < count; ++i) {
        const auto entry = decode(page + i * entrySize);
        if (entry.id == key)
            return entry;
    }
    return std::nullopt;
}

std::optional<PstBlockEntry> PstBTreeProbe::block(uint64_t id)
{
    if (!m_impl->reader)
        return std::nullopt;
    const Layout& l = *m_impl->layout;
    const std::optional<PstBlockEntry> entry =
        m_impl->find(kBlockTreePage, m_impl->pf->index1, m_impl->pf->index1_back, id & ~uint64_t(1), l.blockEntry,
                     [&l](const uint8_t* e) { return decodeBlock(l, e); });
    return entry && entryFits(*entry, m_impl->fileSize) ? entry : std::nullopt;
}

std::optional<PstNode> PstBTreeProbe::node(uint64_t id)
{
    if (!m_impl->reader)
        return std::nullopt;
    const Layout& l = *m_impl->layout;
    return m_impl->find(kNodeTreePage, m_impl->pf->index2, m_impl->pf->index2_back, id, l.nodeEntry,
                        [&l](const uint8_t* e) { return decodeNode(l, e); });
}

namespace {

QString describe(const pst_desc_tree* n) { return n ? hex(n->d_id) : QStringLiteral("none"); }

QString describe(const PstIndexTable& t, uint32_t position)
{
    const PstNode n = t.nodeAt(position);
    return n.valid() ? hex(n.id) : QStringLiteral("none");
}

QString blockOf(const pst_index_ll* e) { return e ? hex(e->i_id) : QStringLiteral("none"); }

QString blockOf(const PstIndexTable& t, uint64_t id)
{
    const std::optional<PstBlockEntry> e = t.block(id);
    return e ? hex(e->id) : QStringLiteral("none");
}

} // namespace

QString pstIndexDifference(const PstIndexTable& ours, const pst_file* libpst)
{
    if (!libpst)
        return QStringLiteral("missing file");
    if (ours.blockCount() != libpst->i_count)
        return QStringLiteral("block count %1 against %2").arg(ours.blockCount()).arg(libpst->i_count);
    for (size_t i = 0; i < libpst->i_count; ++i) {
        const PstBlockEntry x = ours.blockAt(i);
        const pst_index_ll y = libpst->i_table[i];
        if (x.id != y.i_id || x.offset != y.offset || x.size != y.size || x.inflatedSize != y.inflated_size)
            return QStringLiteral("block %1: id %2 offset %3 size %4 inflated %5 against id %6 offset %7 size %8 "
                                  "inflated %9")
                .arg(i)
                .arg(hex(x.id), hex(x.offset))
                .arg(x.size)
                .arg(x.inflatedSize)
                .arg(hex(y.i_id), hex(y.offset))
                .arg(y.size)
                .arg(y.inflated_size);
    }
    // Both trees in depth-first pre-order, side by side.
    PstNode x = ours.first();
    const pst_desc_tree* y = libpst->d_head;
    uint64_t visited = 0;
    for (; x.valid() && y; x = ours.nextInTree(x), y = pst_getNextDptr(const_cast<pst_desc_tree*>(y)), ++visited) {
        const QString where = QStringLiteral("node %1: ").arg(hex(x.id));
        if (x.id != y->d_id)
            return where + QStringLiteral("against node %1").arg(hex(y->d_id));
        if (x.parentId != y->parent_d_id)
            return where + QStringLiteral("parent id %1 against %2").arg(hex(x.parentId), hex(y->parent_d_id));
        if (x.childCount != y->no_child)
            return where + QStringLiteral("child count %1 against %2").arg(x.childCount).arg(y->no_child);
        if (blockOf(ours, x.dataBid) != blockOf(y->desc) || blockOf(ours, x.subBid) != blockOf(y->assoc_tree))
            return where + QStringLiteral("blocks %1/%2 against %3/%4")
                               .arg(blockOf(ours, x.dataBid), blockOf(ours, x.subBid), blockOf(y->desc),
                                    blockOf(y->assoc_tree));
        if (describe(ours, x.parent) != describe(y->parent))
            return where + QStringLiteral("parent %1 against %2").arg(describe(ours, x.parent), describe(y->parent));
    }
    if (x.valid() || y)
        return QStringLiteral("node %1 against %2 after %3 nodes")
            .arg(x.valid() ? hex(x.id) : QStringLiteral("none"), describe(y))
            .arg(visited);
    if (visited != ours.nodeCount())
        return QStringLiteral("%1 nodes in the tree, %2 in the table").arg(visited).arg(ours.nodeCount());
    return {};
}
