/*
 * Keeps one index table per open pst_file in a process-wide registry and lends libpst small slices
 * of it. An index comes either from the cache (pstUseCachedIndex) or from the file's b-trees
 * (readFromFile). The latter writes a temporary image and commits it as the cache only when the
 * result is Loaded. pstIndexBetrayedItem rechecks a cached index against the file and swaps in a
 * fresh read when they differ. PstLentIndex gathers the block ids one parse may touch
 * (LentBlocks), looks them up in the table, and points pf's i_table and d_head at its own storage.
 * Lends stack in FileState::lends, and the destructor restores the one below. A file must be
 * registered before lending; otherwise a lend changes nothing.
 */
#include "sorrel/pstfile/PstFileIndex.h"

#include "common/Log.h"
#include "sorrel/pstfile/PstIndexCache.h"
#include "sorrel/pstfile/PstNodeReader.h"

#include <QFile>

#include <algorithm>
#include <unordered_map>

namespace {

// Used as the top-of-folders id when the message store item carries no top_of_personal_folder
// entry id.
constexpr uint64_t kOstTopOfFolders = 0x2142;
// Blocks of one item libpst may look up; more is damage (a subnode tree
// cannot name more blocks than this without our reader refusing it).
constexpr size_t kMaxLentBlocks = size_t(1) << 20;
// Bounds the recursion of addSubnodes through nested subnode lists.
constexpr int kMaxSubnodeNesting = 64;

// Per-file state. fromCache limits pstIndexBetrayedItem to tables loaded from the cache. lends is
// a stack whose back is the lend libpst currently sees.
struct FileState {
    PstIndexTablePtr table;
    QString cachePath;
    bool fromCache = false;
    std::vector<PstLentIndex*> lends;
};

std::unordered_map<const pst_file*, FileState>& registry()
{
    // The map is allocated once and never deleted, so lookups stay valid even while other static
    // objects are being destroyed at exit.
    static auto* files = new std::unordered_map<const pst_file*, FileState>;
    return *files;
}

FileState* stateOf(const pst_file* pf)
{
    auto it = registry().find(pf);
    return it == registry().end() ? nullptr : &it->second;
}

// Reads pf's index from its b-trees; saved as the cache at cachePath when
// the index is sound.
PstIndexOpening readFromFile(const PstLock& lock, pst_file* pf, const QString& cachePath,
                             std::shared_ptr<PstIndexTable>& table)
{
    // When part is empty nothing is saved. A non-Loaded result or a failed commit removes the
    // temporary image, and saved is set only when the commit succeeds.
    PstIndexOpening opening;
    const QString part = PstIndexCache::temporaryPathFor(cachePath);
    opening.result = pstLoadBTrees(lock, pf, part, table, &opening.report);
    if (!part.isEmpty()) {
        // A damaged index stays mapped from its image, which nobody else
        // can see once removed.
        if (opening.result != PstBTreeResult::Loaded || !PstIndexCache::commit(part, cachePath))
            QFile::remove(part);
        else
            opening.saved = true;
    }
    return opening;
}

// The block ids libpst may look up while it parses a node: its data tree
// and its subnode tree with every subnode's trees, read the way libpst reads
// them (a subnode list is libpst's only when it is a leaf list; a block
// that begins like a block list is read as one).
class LentBlocks {
public:
    LentBlocks(const PstLock& lock, pst_file* pf) : m_source(lock, pf) {}

    // Records id, then reads it as a data-tree block only at depth 2 or less. Type 0x01 at level 1
    // lists leaf data blocks, which are recorded without being read. Level 2 lists level-1 blocks,
    // which are walked at depth + 1. The count is clamped to what the block can hold: a 40-byte
    // block on a wide file holds (40 − 8) / 8 = 4 ids, even if its header says 100.
    void addTree(uint64_t id, int depth)
    {
        if (!add(id) || depth > 2)
            return;
        const QByteArray b = m_source.readBlock(id);
        // An unreadable block, or one shorter than the 8-byte header, is kept as a plain leaf.
        if (b.size() < 8)
            return;
        const uint16_t kind = pstnode::le16(b, 0);
        if (kind != 0x0101 && kind != 0x0201)
            return;
        const qsizetype idSize = m_source.wide() ? 8 : 4;
        const qsizetype count = qMin<qsizetype>(pstnode::le16(b, 2), (b.size() - 8) / idSize);
        for (qsizetype i = 0; i < count; ++i) {
            const uint64_t child = m_source.wide() ? pstnode::le64(b, 8 + i * idSize) : pstnode::le32(b, 8 + i * idSize);
            if (kind == 0x0201)
                addTree(child, depth + 1);
            else
                add(child);
        }
    }

    // Only a leaf subnode list (type 0x02, level 0) is walked; any other block is just recorded.
    // Wide entries are 24 bytes (node id, data id at +8, subnode id at +16), narrow ones 12 bytes
    // (+4, +8). Each entry adds its data tree and, when nonzero, its own subnode tree.
    void addSubnodes(uint64_t id, int nesting)
    {
        if (!add(id) || nesting > kMaxSubnodeNesting)
            return;
        const QByteArray b = m_source.readBlock(id);
        const bool wide = m_source.wide();
        const qsizetype header = wide ? 8 : 4, entry = wide ? 24 : 12;
        if (b.size() < header || pstnode::le16(b, 0) != 0x0002)
            return;
        const qsizetype count = qMin<qsizetype>(pstnode::le16(b, 2), (b.size() - header) / entry);
        for (qsizetype i = 0; i < count; ++i) {
            const qsizetype at = header + i * entry;
            addTree(wide ? pstnode::le64(b, at + 8) : pstnode::le32(b, at + 4), 0);
            if (const uint64_t sub = wide ? pstnode::le64(b, at + 16) : pstnode::le32(b, at + 8))
                addSubnodes(sub, nesting + 1);
        }
    }

    std::vector<uint64_t>& ids() { return m_ids; }

private:
    // Zero ids are never recorded, and recording stops at kMaxLentBlocks. A false return also
    // stops the caller from reading that block. The low bit is cleared so ids match the table's
    // keys, as findIn does.
    bool add(uint64_t id)
    {
        if (!id || m_ids.size() >= kMaxLentBlocks)
            return false;
        m_ids.push_back(id & ~uint64_t(1));
        return true;
    }

    PstBlockSource m_source;
    std::vector<uint64_t> m_ids;
};

// entries must be sorted by i_id. A zero id or an id not present gives null.
pst_index_ll* findIn(std::vector<pst_index_ll>& entries, uint64_t id)
{
    id &= ~uint64_t(1);
    auto at = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const pst_index_ll& e, uint64_t want) { return e.i_id < want; });
    return id && at != entries.end() && at->i_id == id ? &*at : nullptr;
}

} // namespace

bool pstUseCachedIndex(const PstLock& lock, pst_file* pf, const QString& cachePath)
{
    std::shared_ptr<PstIndexTable> cached = PstIndexCache::loadIndexCache(pf, cachePath);
    // A cache that is missing or fails its checks leaves pf unregistered and returns false.
    if (!cached)
        return false;
    pstSetFileIndex(lock, pf, std::move(cached), cachePath, true);
    return true;
}

PstIndexOpening pstReadIndex(const PstLock& lock, pst_file* pf, const QString& cachePath)
{
    std::shared_ptr<PstIndexTable> table;
    const PstIndexOpening opening = readFromFile(lock, pf, cachePath, table);
    // Whenever a table comes back it is registered as read from the file, including when the
    // result reports damage. A null table registers nothing.
    if (table)
        pstSetFileIndex(lock, pf, std::move(table), cachePath, false);
    return opening;
}

PstIndexOpening pstOpenFileIndex(const PstLock& lock, pst_file* pf, const QString& cachePath, bool useCache)
{
    // A cache hit carries no report, and saved stays false.
    if (useCache && pstUseCachedIndex(lock, pf, cachePath)) {
        PstIndexOpening opening;
        opening.result = PstBTreeResult::Loaded;
        opening.fromCache = true;
        return opening;
    }
    return pstReadIndex(lock, pf, cachePath);
}

bool pstLoadIndex(const PstLock& lock, pst_file* pf)
{
    // Only Unreadable counts as no index; a damaged but readable result still returns true.
    return pstOpenFileIndex(lock, pf, QString(), false).result != PstBTreeResult::Unreadable;
}

PstIndexTablePtr pstFileIndex(const PstLock&, const pst_file* pf)
{
    const FileState* state = stateOf(pf);
    return state ? state->table : nullptr;
}

void pstSetFileIndex(const PstLock&, pst_file* pf, PstIndexTablePtr table, const QString& cachePath, bool fromCache)
{
    // operator[] creates the entry on first use. Registering again replaces the table but keeps
    // any live lends.
    FileState& state = registry()[pf];
    state.table = std::move(table);
    state.cachePath = cachePath;
    state.fromCache = fromCache;
}

void pstForgetFileIndex(const PstLock&, pst_file* pf)
{
    auto it = pf ? registry().find(pf) : registry().end();
    if (it == registry().end())
        return; // an index of libpst's own (tools, tests) is pst_close's to free
    // A lend still alive would leave our entries in pf for pst_close to free.
    if (!it->second.lends.empty()) {
        // While lends are alive, pf's fields point into the lends' vectors. Clearing them stops
        // pst_close from freeing memory it does not own. Lends destroyed later find no state and
        // leave pf alone.
        pf->i_table = nullptr;
        pf->i_count = pf->i_capacity = 0;
        pf->d_head = pf->d_tail = nullptr;
    }
    registry().erase(it);
}

PstNode pstFindNode(const PstLock&, const pst_file* pf, uint64_t id)
{
    const FileState* state = stateOf(pf);
    return state && state->table ? state->table->node(id) : PstNode();
}

PstNode pstTopOfFolders(const PstLock& lock, const pst_file* pf, const pst_item* root)
{
    if (!root || !root->message_store)
        return {};
    const pst_entryid* top = root->message_store->top_of_personal_folder;
    const uint64_t id = top ? top->id : kOstTopOfFolders;
    PstNode node = pstFindNode(lock, pf, id);
    // The invalid node keeps the wanted id, so callers can tell a missing top node apart from no
    // top at all (id 0).
    if (!node.valid())
        node.id = id;
    return node;
}

bool pstIndexBetrayedItem(const PstLock& lock, pst_file* pf, uint64_t nodeId, const std::vector<uint64_t>& blockIds)
{
    FileState* state = stateOf(pf);
    // Only a cached table is checked. After a replacement fromCache is false, so the recheck
    // happens at most once per file.
    if (!state || !state->fromCache || !state->table)
        return false;
    const PstIndexTable& ours = *state->table;
    PstBTreeProbe file(pf);
    QString difference;
    const PstNode node = ours.node(nodeId);
    const std::optional<PstNode> theirs = file.node(nodeId);
    // The node differs when only one side has it, or when its data, subnode or parent id differs.
    if (node.valid() != theirs.has_value()
        || (theirs && (node.dataBid != theirs->dataBid || node.subBid != theirs->subBid
                       || node.parentId != theirs->parentId)))
        difference = QStringLiteral("node %1").arg(nodeId);
    for (size_t i = 0; i < blockIds.size() && difference.isEmpty(); ++i) {
        // Compares optional entries, so a block absent from both sides counts as the same.
        if (ours.block(blockIds[i]) != file.block(blockIds[i]))
            difference = QStringLiteral("block %1").arg(blockIds[i]);
    }
    if (difference.isEmpty())
        return false;
    const QString cachePath = state->cachePath;
    // The old cache is dropped before the re-read, so a sound re-read is saved as the new cache
    // instead of being deleted along with it.
    PstIndexCache::dropCache(cachePath, QStringLiteral("%1 differs from the file").arg(difference));
    std::shared_ptr<PstIndexTable> table;
    readFromFile(lock, pf, cachePath, table);
    // If the re-read yields no table, the cached table stays in place and the item is not judged
    // again.
    if (!table)
        return false;
    state->table = std::move(table);
    state->fromCache = false;
    return true;
}

// --- lending ----------------------------------------------------------------

PstLentIndex::PstLentIndex(const PstLock& lock, pst_file* pf, const PstNode& node) : m_pf(pf), m_hasNode(true)
{
    const FileState* state = stateOf(pf);
    std::vector<pst_index_ll> entries;
    // For an unregistered file nothing is gathered. The node is still lent, with null desc and
    // assoc_tree.
    if (state && state->table) {
        LentBlocks blocks(lock, pf);
        blocks.addTree(node.dataBid, 0);
        blocks.addSubnodes(node.subBid, 0);
        std::vector<uint64_t>& ids = blocks.ids();
        // The tree walks can reach one block more than once, so the ids are sorted and
        // deduplicated. That also gives lend the sorted order it merges by. Ids missing from our
        // table are left out, so libpst finds those blocks absent.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        entries.reserve(ids.size());
        for (uint64_t id : ids) {
            if (const std::optional<PstBlockEntry> e = state->table->block(id))
                entries.push_back(pst_index_ll{e->id, e->offset, e->size, e->inflatedSize, 0});
        }
    }
    m_node.d_id = node.id;
    m_node.parent_d_id = node.parentId;
    m_node.no_child = node.childCount;
    lend(std::move(entries));
    // Done after lend, because lend may replace m_entries with a merged vector. m_entries is not
    // resized afterwards, so these pointers stay valid for the lend's life.
    m_node.desc = findIn(m_entries, node.dataBid);
    m_node.assoc_tree = findIn(m_entries, node.subBid);
}

PstLentIndex::PstLentIndex(const PstLock&, pst_file* pf, const PstBlockEntry& block) : m_pf(pf)
{
    // A block lend has no node, so lend leaves d_head at whatever node the lend below set.
    lend({pst_index_ll{block.id, block.offset, block.size, block.inflatedSize, 0}});
}

void PstLentIndex::lend(std::vector<pst_index_ll> entries)
{
    FileState* state = stateOf(m_pf);
    // Without registered state nothing is lent, and m_served stays false.
    if (!state)
        return;
    // Whatever is lent already stays findable: its items may still be read.
    if (!state->lends.empty()) {
        // The top lend already holds every entry below it, so each new table is the union of all
        // live lends, sorted by i_id. std::merge takes equal ids from the lower table first, and
        // unique keeps that first one.
        const std::vector<pst_index_ll>& below = state->lends.back()->m_entries;
        std::vector<pst_index_ll> merged;
        merged.reserve(below.size() + entries.size());
        std::merge(below.begin(), below.end(), entries.begin(), entries.end(), std::back_inserter(merged),
                   [](const pst_index_ll& a, const pst_index_ll& b) { return a.i_id < b.i_id; });
        merged.erase(std::unique(merged.begin(), merged.end(),
                                 [](const pst_index_ll& a, const pst_index_ll& b) { return a.i_id == b.i_id; }),
                     merged.end());
        entries = std::move(merged);
    }
    m_entries = std::move(entries);
    state->lends.push_back(this);
    m_served = true;
    // Each lend starts one served-read span. The destructor ends it only when m_served is set.
    pstBeginServedReads(PstLock(), m_pf);
    // An empty table is shown to libpst as null with count 0.
    m_pf->i_table = m_entries.empty() ? nullptr : m_entries.data();
    m_pf->i_count = m_pf->i_capacity = m_entries.size();
    if (m_hasNode)
        m_pf->d_head = m_pf->d_tail = &m_node;
}

PstLentIndex::~PstLentIndex()
{
    FileState* state = stateOf(m_pf);
    if (!state)
        return;
    auto& lends = state->lends;
    // The lend is removed wherever it sits in the stack, not only from the top.
    lends.erase(std::remove(lends.begin(), lends.end(), this), lends.end());
    if (m_served)
        pstEndServedReads(PstLock(), m_pf);
    if (lends.empty()) {
        m_pf->i_table = nullptr;
        m_pf->i_count = m_pf->i_capacity = 0;
        m_pf->d_head = m_pf->d_tail = nullptr;
        return;
    }
    PstLentIndex* top = lends.back();
    m_pf->i_table = top->m_entries.empty() ? nullptr : top->m_entries.data();
    m_pf->i_count = m_pf->i_capacity = top->m_entries.size();
    pst_desc_tree* head = nullptr;
    // d_head comes from the nearest lend, counting from the top, that has a node. A block lend
    // over a node lend thus keeps that node visible.
    for (auto it = lends.rbegin(); it != lends.rend() && !head; ++it)
        head = (*it)->descriptor();
    m_pf->d_head = m_pf->d_tail = head;
}
