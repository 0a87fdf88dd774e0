#include "sorrel/pstfile/PstSafeParse.h"

#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/pstfile/PstExtraProperties.h"
#include "sorrel/pstfile/PstNodeReader.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QtGlobal>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

using namespace pstnode;
using namespace pstformat;

namespace {

constexpr uint32_t kRecipientTableNid = nid::RecipientTable;
constexpr uint32_t kAttachmentTableNid = nid::AttachmentTable;
constexpr uint64_t kNameToIdMapNid = nid::NameToIdMap;
constexpr uint16_t kAttachDataObject = tag::AttachDataObject;
constexpr uint16_t kLtpRowId = tag::LtpRowId;
// Objects below the item: an attachment and the message embedded in it count
// one level each, so this allows 32 messages attached to messages (the mail
// writer nests 10); deeper is treated as damage, and it bounds the recursion.
constexpr int kMaxEmbeddingDepth = 64;
// Subnodes with subnode trees of their own: each embedded message adds a level.
constexpr int kMaxSubnodeNesting = 64;

// Where a property's value reference points: the heap of the structure that
// holds the record, or a subnode (the structure's own subnodes first).
//
// A subnode is found as libpst finds it: among the entries of one level
// only, never inside an entry's own nested subnodes. Ids repeat at different
// depths (every attachment keeps its data in a subnode of the same id), so a
// search that went deeper would check another structure than the one libpst
// goes on to read.
struct ValueSpace {
    const PstBlockSource& source;
    const PstHeap& heap;
    const PstBlockSource::Subnodes* subnodes;
    const PstBlockSource::Subnodes* outer = nullptr;

    const PstBlockSource::Subnode* subnode(uint32_t nid) const
    {
        for (const auto* list : {subnodes, outer}) {
            if (const PstBlockSource::Subnode* s = list ? PstBlockSource::find(*list, nid) : nullptr)
                return s;
        }
        return nullptr;
    }
};

int multiValueElementSize(uint16_t type)
{
    using namespace ptype;
    switch (type) {
    case MultipleInteger16: return 2;
    case MultipleInteger32: case MultipleFloating32: return 4;
    case MultipleFloating64: case MultipleCurrency: case MultipleFloatingTime: case MultipleInteger64:
    case MultipleTime:
        return 8;
    case MultipleGuid: return 16;
    default: return 0;  // variable elements (strings, binaries)
    }
}

// A multi-valued value: fixed elements fill it evenly; variable ones start
// with a count and that many offsets that rise inside the value.
bool multiValueSound(uint16_t type, QByteArrayView v)
{
    if (const int element = multiValueElementSize(type))
        return v.size() % element == 0;
    if (v.isEmpty())
        return true;
    if (v.size() < 4)
        return false;
    const qsizetype count = le32(v, 0);
    if (count > (v.size() - 4) / 4)
        return false;
    qsizetype previous = 4 + 4 * count;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype at = le32(v, 4 + 4 * i);
        if (at < previous || at > v.size())
            return false;
        previous = at;
    }
    return true;
}

// The property types libpst's item parse reads safely. It misreads the
// others [MS-PST] allows (32-bit floats, error codes, currency, application
// times, server ids, multi-valued times and more) for the properties it
// knows, so a record of such a type is treated as damage; none of them
// occurs in the properties of the mailboxes we test with.
bool libpstReadsType(uint16_t type)
{
    using namespace ptype;
    switch (type) {
    case Integer16: case Integer32: case Floating64: case Boolean: case Object: case Integer64: case String8:
    case String: case Time: case Guid: case Binary:
    case MultipleInteger32: case MultipleInteger64: case MultipleString8: case MultipleString: case MultipleBinary:
        return true;
    default:
        return false;
    }
}

// Properties libpst compares as text to classify the item: any other type
// makes it read a text that is not there.
bool typeFitsProperty(uint16_t id, uint16_t type)
{
    if (id == tag::MessageClass || id == tag::ContainerClass)
        return type == ptype::String8 || type == ptype::String;
    // An object value is kept without data, its subnode id taken for its
    // type (read later as the attached message); any property other than
    // the attachment's data object would then be read through no data.
    if (type == ptype::Object)
        return id == tag::AttachDataObject;
    return libpstReadsType(type);
}

enum class Verdict { Sound, Damaged, NotAnItem };

// Folders and messages: the nodes we list, always a property context.
bool isListedNodeType(uint64_t nid)
{
    switch (nidType(nid)) {
    case nidtype::NormalFolder: case nidtype::SearchFolder: case nidtype::NormalMessage:
    case nidtype::AssociatedMessage:
        return true;
    default:
        return false;
    }
}

class ItemChecker {
public:
    ItemChecker(const PstLock& lock, pst_file* pf, std::vector<uint64_t>* lookups = nullptr) : m_source(lock, pf)
    {
        m_source.recordLookups(lookups);
    }

    // A descriptor as pst_parse_item reads it: a property context (folders,
    // messages, the message store, ...) or a table context. Other nodes
    // (no heap, other heap kinds) are no item of ours and are not parsed.
    Verdict checkDescriptor(const PstNode& d)
    {
        const bool listed = isListedNodeType(d.id);
        PstNodeReader node(m_source, d.dataBid, d.subBid);
        if (!node.loadHeap(true))
            return listed ? Verdict::Damaged : Verdict::NotAnItem;
        const uint8_t kind = node.heap().clientSignature();
        if (kind == sig::PropertyContext)
            return checkObject(node, 0) ? Verdict::Sound : Verdict::Damaged;
        if (kind != sig::TableContext || listed)
            return listed ? Verdict::Damaged : Verdict::NotAnItem;
        // The item parse of a table still reads the recipient and attachment
        // tables among its subnodes, and each attachment.
        const PstBlockSource::Subnodes* subs = nullptr;
        if (!node.subnodes(subs) || !nestedSubnodesSound(*subs, 0) || !checkTable(node, nullptr, nullptr))
            return Verdict::Damaged;
        const ValueSpace space{m_source, node.heap(), subs};
        return checkRecipientsAndAttachments(space, subs, 0) ? Verdict::Sound : Verdict::Damaged;
    }

    // The first data block of a data tree (through its XBLOCK or XXBLOCK):
    // where libpst reads a heap's signature. Empty when it cannot be read.
    QByteArray firstDataBlock(uint64_t id, int maxLevel) const
    {
        if (!(id & kInternalBlockBit))
            return m_source.readBlock(id);
        const QByteArray b = m_source.readBlock(id);
        const qsizetype entry = m_source.wide() ? 8 : 4;
        if (maxLevel < 1 || b.size() < 8 + entry || uint8_t(b[0]) != kDataTreeBlock || le16(b, 2) < 1)
            return {};
        return firstDataBlock(m_source.wide() ? le64(b, 8) : le32(b, 8), maxLevel - 1);
    }

    // A property context read by the item parse (a message, folder,
    // attachment or embedded message): every value, then its recipient and
    // attachment tables and each attachment's own object.
    bool checkObject(const PstNodeReader& pc, int depth)
    {
        if (depth > kMaxEmbeddingDepth || pc.heap().clientSignature() != sig::PropertyContext)
            return false;
        const PstBlockSource::Subnodes* subs = nullptr;
        if (!pc.subnodes(subs) || !nestedSubnodesSound(*subs, 0))
            return false;
        const ValueSpace space{m_source, pc.heap(), subs};
        QList<uint32_t> embedded;
        bool sound = true;
        const bool walked = pc.forEachRecord([&](uint16_t id, uint16_t type, uint32_t hnid) {
            uint32_t objectNid = 0;
            sound = typeFitsProperty(id, type) && checkValue(space, type, hnid, &objectNid);
            if (sound && id == kAttachDataObject && objectNid)
                embedded.append(objectNid);
            return sound;
        });
        if (!walked || !sound)
            return false;
        for (uint32_t nid : embedded) {
            if (!checkSubnodeObject(space.subnode(nid), depth + 1))
                return false;
        }
        return checkRecipientsAndAttachments(space, subs, depth);
    }

    // The recipient and attachment tables among a structure's subnodes and
    // the attachments libpst takes from them. libpst makes an attachment of
    // every row of both tables (when there is an attachment table) and looks
    // up the subnode its own reading of the row's id column names; a damaged
    // table can make that reading differ from the rows' ids read here. So
    // the attachment each row names must be sound, and so must whatever
    // subnode libpst's reading names that it would parse as a heap.
    bool checkRecipientsAndAttachments(const ValueSpace& space, const PstBlockSource::Subnodes* subs, int depth)
    {
        const PstBlockSource::Subnode* recipients = space.subnode(kRecipientTableNid);
        const PstBlockSource::Subnode* attachments = space.subnode(kAttachmentTableNid);
        QList<uint32_t> rows;
        if (!checkSubnodeTable(recipients, subs, nullptr) || !checkSubnodeTable(attachments, subs, &rows))
            return false;
        for (uint32_t nid : rows) {
            if (!checkSubnodeObject(space.subnode(nid), depth + 1))
                return false;
        }
        if (!attachments)
            return true;
        QList<uint32_t> named;
        if (!libpstRowIds(recipients, named) || !libpstRowIds(attachments, named))
            return false;
        for (uint32_t nid : named) {
            if (!rows.contains(nid) && !checkNamedByLibpst(space.subnode(nid), subs, depth + 1))
                return false;
        }
        return true;
    }

    // A subnode libpst takes for an attachment: it parses it only when its
    // first block has a heap's signature, as a property context or a table.
    bool checkNamedByLibpst(const PstBlockSource::Subnode* s, const PstBlockSource::Subnodes* outer, int depth)
    {
        if (!s)
            return true;
        const QByteArray first = firstDataBlock(s->data, 2);
        if (first.size() < 4 || uint8_t(first[2]) != sig::Heap)
            return true;
        const uint8_t client = uint8_t(first[3]);
        if (client == sig::PropertyContext)
            return checkSubnodeObject(s, depth);
        if (client == sig::TableContext)
            return checkSubnodeTable(s, outer, nullptr);
        return true;
    }

    // One value reference of the given type. objectNid gets the subnode of
    // an object value (an embedded message).
    bool checkValue(const ValueSpace& space, uint16_t type, uint32_t hnid, uint32_t* objectNid = nullptr)
    {
        const int size = fixedTypeSize(type);
        if (size < 0)
            return false;
        if (size > 0 && size <= 4)
            return true;
        if (hnid == 0)
            return size == 0;  // an empty variable value; a fixed one needs its bytes
        const bool multi = type & ptype::MultipleFlag;
        const bool object = type == ptype::Object;
        if (nidType(hnid) == nidtype::Hid) {
            QByteArrayView v;
            if (!space.heap.alloc(hnid, v))
                return false;
            return valueBytesSound(type, size, multi, object, v, objectNid);
        }
        const PstBlockSource::Subnode* s = space.subnode(hnid);
        if (!s)
            return false;
        if (size == 0 && !multi && !object) {
            // Strings and binaries can be large: check the structure only.
            uint64_t total = 0;
            return m_source.checkTree(s->data, total);
        }
        QList<QByteArray> blocks;
        qsizetype budget = kMaxTreeBytes;
        if (!m_source.readTree(s->data, blocks, budget))
            return false;
        QByteArray v;
        for (const QByteArray& b : blocks)
            v += b;
        return valueBytesSound(type, size, multi, object, v, objectNid);
    }

    const PstBlockSource& source() const { return m_source; }

private:
    static bool valueBytesSound(uint16_t type, int size, bool multi, bool object, QByteArrayView v,
                                uint32_t* objectNid)
    {
        if (size > 0)
            return v.size() >= size;
        if (multi)
            return multiValueSound(type, v);
        if (object) {
            // An object value is the subnode's id and its size.
            if (v.size() < 8)
                return false;
            if (objectNid)
                *objectNid = le32(v, 0);
        }
        return true;
    }

    // The subnode trees of subnodes, all the way down: the item parse
    // collects them all.
    bool nestedSubnodesSound(const PstBlockSource::Subnodes& subs, int nesting)
    {
        for (const PstBlockSource::Subnode& s : subs) {
            if (!s.sub)
                continue;
            PstBlockSource::Subnodes inner;
            if (nesting >= kMaxSubnodeNesting || !m_source.readSubnodes(s.sub, inner)
                || !nestedSubnodesSound(inner, nesting + 1))
                return false;
        }
        return true;
    }

    // An attachment or embedded message in a subnode; a reference to a
    // subnode that does not exist is left to libpst, which skips it.
    bool checkSubnodeObject(const PstBlockSource::Subnode* s, int depth)
    {
        if (!s)
            return true;
        // The same structure is reached through its row and through the
        // whole-tree pass: once sound, sound.
        const auto key = qMakePair(s->data, s->sub);
        if (m_soundObjects.contains(key))
            return true;
        PstNodeReader pc(m_source, s->data, s->sub);
        if (!pc.loadHeap(true) || !checkObject(pc, depth))
            return false;
        m_soundObjects.insert(key);
        return true;
    }

    // A reference inside a table as libpst resolves it: a subnode of the
    // table's own (an id ending in 0xF), else a heap allocation found through
    // the page map of the block the high bits name. False where libpst finds
    // nothing.
    bool libpstReference(const PstHeap& heap, const PstBlockSource::Subnodes* own, uint32_t ref,
                         QByteArray& out) const
    {
        out.clear();
        if (ref == 0)
            return false;
        if ((ref & 0xF) == 0xF) {
            const PstBlockSource::Subnode* s = own ? PstBlockSource::find(*own, ref) : nullptr;
            QList<QByteArray> blocks;
            qsizetype budget = kMaxTreeBytes;
            if (!s || !m_source.readTree(s->data, blocks, budget))
                return false;
            for (const QByteArray& b : blocks)
                out += b;
            return !out.isEmpty();
        }
        qsizetype block = ref >> 16;
        if (m_source.file()->do_read64 == 2)
            block >>= 3;
        const uint32_t inBlock = ref & 0xFFFF;
        if (block >= heap.blocks().size() || (inBlock & 0xF) != 0)
            return false;
        const QByteArray& b = heap.blocks().at(block);
        const qsizetype map = b.size() >= 2 ? le16(b, 0) : 0;
        const qsizetype at = map + 2 + (inBlock >> 4);
        if (map == 0 || at + 4 > b.size())
            return false;
        const qsizetype from = le16(b, at);
        const qsizetype to = le16(b, at + 2);
        if (from > to || to > b.size())
            return false;
        out = b.sliced(from, to - from);
        return true;
    }

    // Appends the attachment ids libpst reads from table s: the value of
    // each column that maps to the row-id property, in as many rows as its
    // row index's root holds, stepping through the row matrix as libpst
    // does. False when libpst would read such an id through a reference, or
    // read the table's header past its allocation.
    bool libpstRowIds(const PstBlockSource::Subnode* s, QList<uint32_t>& ids) const
    {
        if (!s)
            return true;
        PstNodeReader table(m_source, s->data, s->sub);
        const PstBlockSource::Subnodes* own = nullptr;
        if (!table.loadHeap(false) || !table.subnodes(own))
            return true;  // libpst cannot read it either (checked before)
        const PstHeap& heap = table.heap();
        QByteArray info, index, root, rows;
        if (!libpstReference(heap, own, heap.userRoot(), info))
            return true;
        if (info.size() < 22)
            return false;
        const int columns = uint8_t(info[1]);
        if (uint8_t(info[0]) != sig::TableContext || !libpstReference(heap, own, le32(info, 10), index))
            return true;
        if (info.size() < 22 + 8 * columns || index.size() < 8)
            return false;
        // libpst reads the row index header's signature and key size as one number.
        if (le16(index, 0) != (4 << 8 | sig::BTreeOnHeap) || !libpstReference(heap, own, le32(index, 4), root)
            || !libpstReference(heap, own, le32(info, 14), rows))
            return true;
        const qsizetype rowSize = le16(info, 8);
        const qsizetype count = root.size() / (4 + le16(index, 2));
        const qsizetype blockSize = m_source.wide() ? 0x1FF0 : 0x1FF4;
        struct IdColumn { qsizetype offset; int size; };
        QList<IdColumn> idColumns;
        for (int c = 0; c < columns; ++c) {
            const qsizetype at = 22 + 8 * c;
            if (pstMappedPropertyId(m_source.file(), le16(info, at + 2)) != kLtpRowId)
                continue;
            const uint16_t type = le16(info, at);
            if (type != ptype::Integer16 && type != ptype::Integer32 && type != ptype::Boolean)
                return false;
            // Wider cells hand libpst no value for these types: it reads 0.
            idColumns.append({le16(info, at + 4), uint8_t(info[at + 6])});
        }
        // Without an id column every row's attachment keeps the id 0.
        if (idColumns.isEmpty()) {
            if (count > 0 && !ids.contains(0))
                ids.append(0);
            return true;
        }
        qsizetype row = 0;
        qsizetype blockStart = 0;
        for (qsizetype r = 0; r < count; ++r) {
            for (const IdColumn& c : idColumns) {
                uint32_t id = 0;
                if (c.size <= 4 && rows.size() - row >= c.offset + c.size) {
                    for (int i = 0; i < c.size; ++i)
                        id |= uint32_t(uint8_t(rows[row + c.offset + i])) << (8 * i);
                }
                if (!ids.contains(id))
                    ids.append(id);
            }
            row += rowSize;
            // Rows do not cross the blocks of a row matrix.
            if (row + rowSize > blockStart + blockSize) {
                blockStart += blockSize;
                row = blockStart;
            }
        }
        return true;
    }

    bool checkSubnodeTable(const PstBlockSource::Subnode* s, const PstBlockSource::Subnodes* outer,
                           QList<uint32_t>* rowIds)
    {
        if (!s)
            return true;
        PstNodeReader table(m_source, s->data, s->sub);
        return table.loadHeap(true) && checkTable(table, outer, rowIds);
    }

    // A table context (TC): its TCINFO, column descriptions, row index and
    // rows; every cell value that refers elsewhere must resolve. rowIds gets
    // each row's id (the attachments' subnodes in the attachment table).
    bool checkTable(const PstNodeReader& node, const PstBlockSource::Subnodes* outer, QList<uint32_t>* rowIds)
    {
        const PstHeap& heap = node.heap();
        const PstBlockSource::Subnodes* own = nullptr;
        if (heap.clientSignature() != sig::TableContext || !node.subnodes(own))
            return false;
        const ValueSpace space{m_source, heap, own, outer};

        PstTableLayout layout;
        if (!layout.load(heap))
            return false;
        for (const PstTableLayout::Column& c : layout.columns) {
            if (!typeFitsProperty(c.id, c.type))
                return false;
        }

        qsizetype indexed = 0;
        qsizetype largestIndex = -1;
        const bool indexSound = heap.walkBth(layout.rowIndex, 4, {2, 4}, true, [&](QByteArrayView r) {
            const qsizetype at = r.size() == 8 ? le32(r, 4) : le16(r, 4);
            largestIndex = qMax(largestIndex, at);
            ++indexed;
            return true;
        });
        if (layout.rowIndex != 0 && !indexSound)
            return false;

        // The rows: one heap allocation, or a subnode whose blocks each hold
        // whole rows.
        QList<QByteArray> rowBlocks;
        if (!layout.rowBlocks(m_source, heap, [&space](uint32_t nid) { return space.subnode(nid); }, rowBlocks))
            return false;
        qsizetype rows = 0;
        for (const QByteArray& b : rowBlocks) {
            for (qsizetype at = 0; at + layout.rowSize <= b.size(); at += layout.rowSize, ++rows) {
                const QByteArrayView row = QByteArrayView(b).sliced(at, layout.rowSize);
                if (rowIds)
                    rowIds->append(le32(row, 0));
                for (const PstTableLayout::Column& c : layout.columns) {
                    if (layout.present(row, c) && c.size == 4 && !isInlineType(c.type)
                        && !checkValue(space, c.type, le32(row, c.offset)))
                        return false;
                }
            }
        }
        return indexed <= rows && largestIndex < rows;
    }

    PstBlockSource m_source;
    QSet<QPair<uint64_t, uint64_t>> m_soundObjects;  // (data, subnodes) of checked objects
};

// The name-to-id map: a property context whose entry stream refers into its
// GUID and string streams; every reference must land inside its stream.
bool nameMapSound(const PstLock& lock, pst_file* pf, const PstNode& d)
{
    ItemChecker checker(lock, pf);
    PstNodeReader pc(checker.source(), d.dataBid, d.subBid);
    if (!pc.load(true) || !checker.checkObject(pc, kMaxEmbeddingDepth))
        return false;
    QByteArray guids, entries, strings;
    bool read = true;
    bool haveEntries = false;
    pc.forEachRecord([&](uint16_t id, uint16_t type, uint32_t hnid) {
        QByteArray* target = id == tag::NameidStreamGuid    ? &guids
                             : id == tag::NameidStreamEntry ? &entries
                             : id == tag::NameidStreamString ? &strings
                                                              : nullptr;
        if (target) {
            read = read && type == ptype::Binary && pc.value(type, hnid, *target);
            haveEntries = haveEntries || id == tag::NameidStreamEntry;
        }
        return read;
    });
    if (!read || !haveEntries || guids.size() % 16 != 0 || entries.size() % 8 != 0)
        return false;
    for (qsizetype at = 0; at < entries.size(); at += 8) {
        const uint32_t key = le32(entries, at);
        const uint16_t guidAndKind = le16(entries, at + 4);
        const qsizetype guidIndex = guidAndKind >> 1;
        if (guidIndex >= 3 && (guidIndex - 2) * 16 > guids.size())
            return false;
        if (guidAndKind & 1) {  // a named string: length, then UTF-16 text
            if (key > uint64_t(strings.size()) || strings.size() - qsizetype(key) < 4)
                return false;
            const uint32_t length = le32(strings, key);
            if (length > uint64_t(strings.size() - qsizetype(key) - 4))
                return false;
        }
    }
    return true;
}

// For measuring only (the mutant corpus's figures without the checks, and
// their cost): MARROWIN_SKIP_ITEM_CHECKS=1 hands everything to libpst as is.
bool checksSkipped()
{
    static const bool skip = qEnvironmentVariableIntValue("MARROWIN_SKIP_ITEM_CHECKS") == 1;
    return skip;
}

} // namespace

namespace {

// The node as pf's index has it now, when libpst can be given it at all
// (its data block is in the index).
PstNode currentNode(const PstLock& lock, pst_file* pf, uint64_t id)
{
    const PstNode node = pstFindNode(lock, pf, id);
    const PstIndexTablePtr table = pstFileIndex(lock, pf);
    return node.valid() && table->block(node.dataBid) ? node : PstNode();
}

// The checks of node; an item judged damaged through an index from the cache
// is judged again when the cache turns out not to be the file's.
Verdict judge(const PstLock& lock, pst_file* pf, PstNode& node)
{
    std::vector<uint64_t> lookups;
    const Verdict verdict = ItemChecker(lock, pf, &lookups).checkDescriptor(node);
    if (verdict != Verdict::Damaged || !pstIndexBetrayedItem(lock, pf, node.id, lookups))
        return verdict;
    node = currentNode(lock, pf, node.id);
    return node.valid() ? ItemChecker(lock, pf).checkDescriptor(node) : Verdict::NotAnItem;
}

} // namespace

PstParsedItem::PstParsedItem(pst_item* item, std::unique_ptr<PstLentIndex> lent)
    : m_item(item), m_lent(std::move(lent))
{
}

PstParsedItem::PstParsedItem(PstParsedItem&& other) noexcept
    : m_item(std::exchange(other.m_item, nullptr)), m_lent(std::move(other.m_lent))
{
}

PstParsedItem& PstParsedItem::operator=(PstParsedItem&& other) noexcept
{
    if (this != &other) {
        reset();
        m_item = std::exchange(other.m_item, nullptr);
        m_lent = std::move(other.m_lent);
    }
    return *this;
}

PstParsedItem::~PstParsedItem()
{
    reset();
}

void PstParsedItem::reset()
{
    if (!m_item && !m_lent)
        return;
    const PstLock lock;
    pst_freeItem(m_item);
    m_item = nullptr;
    m_lent.reset();
}

bool pstItemStructureSound(const PstLock& lock, pst_file* pf, uint64_t nodeId)
{
    PstNode node = pf ? currentNode(lock, pf, nodeId) : PstNode();
    return node.valid() && judge(lock, pf, node) != Verdict::Damaged;
}

PstParsedItem pstParseItemChecked(const PstLock& lock, pst_file* pf, uint64_t nodeId, bool* damaged)
{
    if (damaged)
        *damaged = false;
    PstNode node = pf ? currentNode(lock, pf, nodeId) : PstNode();
    if (!node.valid())
        return {};
    if (!checksSkipped()) {
        const Verdict verdict = judge(lock, pf, node);
        if (damaged)
            *damaged = verdict == Verdict::Damaged;
        if (verdict != Verdict::Sound)
            return {};
    }
    auto lent = std::make_unique<PstLentIndex>(lock, pf, node);
    pst_item* item = pst_parse_item(pf, lent->descriptor(), nullptr);
    if (!item)
        return {};
    return PstParsedItem(item, std::move(lent));
}

PstParsedItem pstParseEmbeddedChecked(const PstLock& lock, pst_file* pf, pst_item_attach* attach)
{
    if (!pf || !attach || !attach->i_id)
        return {};
    // The blocks of an embedded message are lent with the item it came with.
    pst_desc_tree d{};
    d.d_id = attach->id2_val;
    d.desc = pst_getID(pf, attach->i_id);
    if (!d.desc)
        return {};
    if (!checksSkipped()) {
        const PstBlockSource source(lock, pf);
        PstNodeReader pc(source, attach->i_id, 0);
        if (!pc.load(true))
            return {};
    }
    return PstParsedItem(pst_parse_item(pf, &d, attach->id2_head), nullptr);
}

namespace {

// The attachment's data as libpst will read it: already in memory, or a
// data tree whose block lists are sound.
bool attachmentDataSound(const PstLock& lock, pst_file* pf, const pst_item_attach* attach)
{
    if (!pf || !attach)
        return false;
    // Without a block of its own the data sits in the attachment's object,
    // which was checked with its item.
    if (attach->data.data || !attach->i_id || checksSkipped())
        return true;
    uint64_t total = 0;
    return PstBlockSource(lock, pf).checkTree(attach->i_id, total);
}

} // namespace

pst_binary pstAttachToMemChecked(const PstLock& lock, pst_file* pf, pst_item_attach* attach)
{
    if (!attachmentDataSound(lock, pf, attach))
        return pst_binary{0, nullptr};
    return pst_attach_to_mem(pf, attach);
}

size_t pstAttachToFileBase64Checked(const PstLock& lock, pst_file* pf, pst_item_attach* attach, FILE* fp)
{
    if (!fp || !attachmentDataSound(lock, pf, attach))
        return 0;
    return pst_attach_to_file_base64(pf, attach, fp);
}

bool pstAttachmentHasData(const PstLock&, pst_file* pf, const pst_item_attach* attach)
{
    if (!attach)
        return false;
    if (attach->data.data)
        return true;
    return pf && attach->i_id && pst_getID(pf, attach->i_id);
}

QByteArray pstAttachmentBytes(const PstLock& lock, pst_file* pf, pst_item_attach* attach)
{
    if (!pstAttachmentHasData(lock, pf, attach))
        return {};
    if (attach->data.data)
        return QByteArray(attach->data.data, qsizetype(attach->data.size));
    pst_binary b = pstAttachToMemChecked(lock, pf, attach);
    QByteArray result;
    if (b.data && b.size)
        result = QByteArray(b.data, qsizetype(b.size));
    std::free(b.data);
    return result;
}

PstNameMapResult pstLoadExtendedAttributesChecked(const PstLock& lock, pst_file* pf)
{
    if (!pf)
        return PstNameMapResult::Failed;
    const PstNode map = pstFindNode(lock, pf, kNameToIdMapNid);
    if (!map.valid())
        return PstNameMapResult::Failed;
    if (!checksSkipped() && !nameMapSound(lock, pf, map))
        return PstNameMapResult::Damaged;
    PstLentIndex lent(lock, pf, map);
    return pst_load_extended_attributes(pf) == 1 ? PstNameMapResult::Loaded : PstNameMapResult::Failed;
}
