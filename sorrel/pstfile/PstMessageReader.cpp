/*
 * Reads a message's properties, recipient table and attachment objects directly from the file's
 * blocks, and decodes raw values the way libpst hands its own out. A PstMessageReader owns a
 * PstBlockSource for the file; load() builds the PstNodeReader for the message's property context,
 * and every other query returns empty until load() succeeds. properties() walks the property
 * records and maps each id through the file's name-to-id map. recipients() and attachments() both
 * go through readTable, which opens a table context stored in one of the message's subnodes.
 * attachments() then opens each row's attachment object, and pstEmbeddedMessageNode uses it to
 * pair libpst's attachment record with an embedded message.
 */
#include "sorrel/pstfile/PstMessageReader.h"

#include "sorrel/pstfile/PstFormat.h"

#include <QString>

using pstnode::le16;
using pstnode::le32;

namespace {

using namespace pstformat;

constexpr uint32_t kRecipientTableNid = nid::RecipientTable;
constexpr uint32_t kAttachmentTableNid = nid::AttachmentTable;
constexpr uint16_t kAttachDataObject = tag::AttachDataObject;
constexpr uint16_t kTypeObject = ptype::Object;
// A table with more rows is damage (Outlook caps recipients at a few
// thousand); it also bounds what one message can make us read.
constexpr qsizetype kMaxRows = 1 << 16;

// Where the cells of a table refer to: its own heap and subnodes, then the
// subnodes of the structure that holds it.
const PstBlockSource::Subnode* findSubnode(const PstBlockSource::Subnodes* first,
                                           const PstBlockSource::Subnodes* second, uint32_t nid)
{
    // The table's own list is searched first, so a nid present in both resolves to the table's own
    // subnode; either list may be null.
    for (const auto* list : {first, second}) {
        if (const PstBlockSource::Subnode* s = list ? PstBlockSource::find(*list, nid) : nullptr)
            return s;
    }
    return nullptr;
}

// The subnode's data tree is read within kMaxTreeBytes and its blocks are joined in order; out is
// replaced only on success and left untouched on failure.
bool readSubnodeValue(const PstBlockSource& source, const PstBlockSource::Subnode* s, QByteArray& out)
{
    if (!s)
        return false;
    QList<QByteArray> blocks;
    qsizetype budget = pstnode::kMaxTreeBytes;
    if (!source.readTree(s->data, blocks, budget))
        return false;
    out.clear();
    for (const QByteArray& b : blocks)
        out += b;
    return true;
}

} // namespace

PstNodeRef pstNodeRef(const PstNode& node)
{
    // An invalid node yields a null reference (data 0), which load() rejects.
    if (!node.valid())
        return {};
    return {node.dataBid, node.subBid};
}

PstNodeRef pstEmbeddedMessageNode(const PstLock& lock, pst_file* pf, PstNodeRef parent, const pst_item_attach* attach)
{
    PstMessageReader message(lock, pf, parent);
    // A null parent is never loaded, so it yields a null reference without any read.
    if (parent.isNull() || !message.load())
        return {};
    // A filter that accepts nothing reads no property values; only each attachment's nid, node,
    // embedded and dataBlock are filled in.
    const QList<PstMessageReader::Attachment> objects = message.attachments([](uint32_t) { return false; });
    const PstMessageReader::Attachment* object = PstMessageReader::find(objects, attach);
    return object ? object->embedded : PstNodeRef();
}

uint32_t pstMappedPropertyId(const pst_file* pf, uint16_t raw)
{
    // The file's map is sorted by key, exactly as libpst's parser walks it.
    const pst_x_attrib_ll* x = pf ? pf->x_head : nullptr;
    // The list is sorted by map, so the walk stops at the first entry not below raw. For example,
    // with entries 0x8001 and 0x8005, a raw id of 0x8005 is found, while a raw id of 0x0037 falls
    // through and is returned unchanged.
    while (x && x->map < raw)
        x = x->next;
    if (x && x->map == raw) {
        // Only a numeric mapping with data gives its stored 32-bit id; any other matching entry
        // gives PST_ATTRIB_HEADER.
        if (x->mytype == PST_MAP_ATTRIB && x->data)
            return *static_cast<const uint32_t*>(x->data);
        return uint32_t(PST_ATTRIB_HEADER);
    }
    return raw;
}

std::optional<QByteArray> pstStringValue(const PstRawProperty& p)
{
    const QByteArray& v = p.value;
    if (p.type == ptype::String) {
        // A trailing odd byte is dropped: a 7-byte value yields 3 UTF-16 units.
        QList<char16_t> units(v.size() / 2);
        for (qsizetype i = 0; i < units.size(); ++i)
            units[i] = le16(v, 2 * i);
        const qsizetype end = units.indexOf(u'\0');
        return QString::fromUtf16(units.constData(), end < 0 ? units.size() : end).toUtf8();
    }
    if (p.type == ptype::String8) {
        // The bytes up to the first NUL are kept unconverted; without a NUL the whole value is
        // kept.
        const qsizetype end = v.indexOf('\0');
        return end < 0 ? v : v.left(end);
    }
    return std::nullopt;
}

std::optional<int32_t> pstIntValue(const PstRawProperty& p)
{
    switch (p.type) {
    case ptype::Integer32:
        // A value too short for its type breaks out of the switch to nullopt rather than reading
        // past the end.
        if (p.value.size() >= 4)
            return int32_t(le32(p.value, 0));
        break;
    case ptype::Integer16:
        // The cast sign-extends, so bytes FF FF give -1.
        if (p.value.size() >= 2)
            return int16_t(le16(p.value, 0));
        break;
    case ptype::Boolean:
        if (!p.value.isEmpty())
            return p.value.at(0) != 0 ? 1 : 0;
        break;
    default:
        break;
    }
    return std::nullopt;
}

QList<QByteArray> pstMultiValues(const PstRawProperty& p)
{
    const QByteArray& v = p.value;
    // The layout is a 32-bit count, then count 32-bit offsets; each element runs from its offset
    // to the next offset, and the last one runs to the end of the value.
    if ((p.type != ptype::MultipleBinary && p.type != ptype::MultipleString8 && p.type != ptype::MultipleString)
        || v.size() < 4)
        return {};
    const qsizetype count = le32(v, 0);
    // The count must leave room for its own offset table; this also keeps the reads at 4 + 4 * i
    // inside the value.
    if (count > (v.size() - 4) / 4)
        return {};
    QList<QByteArray> values;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype begin = le32(v, 4 + 4 * i);
        const qsizetype end = i + 1 < count ? qsizetype(le32(v, 8 + 4 * i)) : v.size();
        // An element may not start inside the offset table, and offsets may not decrease. Any bad
        // element empties the whole result. For example, a 20-byte value with count 2 and offsets
        // 12 and 15 gives [12,15) and [15,20).
        if (begin < 4 + 4 * count || begin > end || end > v.size())
            return {};
        values.append(v.mid(begin, end - begin));
    }
    return values;
}

PstMessageReader::PstMessageReader(const PstLock& lock, pst_file* pf, PstNodeRef node)
    : m_lock(lock), m_pf(pf), m_node(node), m_source(std::make_unique<PstBlockSource>(lock, pf))
{
}

PstMessageReader::~PstMessageReader() = default;

bool PstMessageReader::load()
{
    if (!m_pf || m_node.isNull())
        return false;
    // Each call builds a fresh reader; m_loaded decides whether the other queries answer.
    m_reader = std::make_unique<PstNodeReader>(*m_source, m_node.data, m_node.sub);
    m_loaded = m_reader->load();
    return m_loaded;
}

PstProperties PstMessageReader::properties(const PstPropertyFilter& wanted) const
{
    PstProperties out;
    if (!m_loaded)
        return out;
    m_reader->forEachRecord([&](uint16_t raw, uint16_t type, uint32_t hnid) {
        const uint32_t id = pstMappedPropertyId(m_pf, raw);
        if (!wanted(id))
            return true;
        PstRawProperty p;
        p.type = type;
        // An unreadable value is still inserted, with empty bytes.
        if (!m_reader->value(type, hnid, p.value))
            p.value.clear();
        out.insert(id, p);
        return true;
    });
    return out;
}

std::optional<PstRawProperty> PstMessageReader::property(uint32_t id) const
{
    // A full walk of the records, filtered down to the one id.
    const PstProperties found = properties([id](uint32_t x) { return x == id; });
    if (!found.contains(id))
        return std::nullopt;
    return found.value(id);
}

QList<PstProperties> PstMessageReader::recipients(const PstPropertyFilter& wanted) const
{
    QList<PstProperties> rows;
    // A table that fails partway may already have appended rows; they are cleared so damage gives
    // an empty list.
    if (!m_loaded || !readTable(kRecipientTableNid, wanted, rows, nullptr))
        rows.clear();
    return rows;
}

// A table context (TC): its TCINFO at the heap's user root, the column
// descriptions after it, and the rows (one heap allocation, or a subnode
// whose blocks each hold whole rows). Cells of up to eight bytes sit in the
// row; larger ones are references into the table's heap or subnodes.
bool PstMessageReader::readTable(uint32_t nid, const PstPropertyFilter& wanted, QList<PstProperties>& rows,
                                 QList<uint32_t>* rowIds) const
{
    const PstBlockSource::Subnodes* outer = nullptr;
    if (!m_reader->subnodes(outer))
        return false;
    const PstBlockSource::Subnode* s = PstBlockSource::find(*outer, nid);
    // A message without this subnode has no such table, which is not an error.
    if (!s)
        return true;  // no table: no rows
    PstNodeReader table(*m_source, s->data, s->sub);
    // Non-strict: broken heap branches are skipped instead of failing the table.
    if (!table.loadHeap(false))
        return false;
    const PstHeap& heap = table.heap();
    const PstBlockSource::Subnodes* own = nullptr;
    if (!table.subnodes(own))
        return false;

    PstTableLayout layout;
    if (!layout.load(heap))
        return false;
    // The wanted columns are chosen once and reused for every row.
    QList<QPair<uint32_t, PstTableLayout::Column>> cols;  // by mapped id
    for (const PstTableLayout::Column& c : layout.columns) {
        const uint32_t id = pstMappedPropertyId(m_pf, c.id);
        if (wanted(id))
            cols.append({id, c});
    }
    QList<QByteArray> rowBlocks;
    // Rows stored in a subnode are looked up among the table's own subnodes first, then the
    // message's.
    const auto subnode = [own, outer](uint32_t id) { return findSubnode(own, outer, id); };
    if (!layout.rowBlocks(*m_source, heap, subnode, rowBlocks))
        return false;
    for (const QByteArray& b : rowBlocks) {
        // Rows never span blocks, and leftover bytes at the end of a block are ignored. For
        // example, with a rowSize of 40, a 100-byte block gives rows at 0 and 40.
        for (qsizetype at = 0; at + layout.rowSize <= b.size(); at += layout.rowSize) {
            // Exceeding the cap fails the whole table, which recipients() turns into no rows.
            if (rows.size() >= kMaxRows)
                return false;
            const QByteArrayView row = QByteArrayView(b).sliced(at, layout.rowSize);
            PstProperties cells;
            for (const auto& [id, c] : cols) {
                // A column whose existence bit is clear is left out of the row.
                if (!layout.present(row, c))
                    continue;
                PstRawProperty p;
                p.type = c.type;
                const int fixed = pstformat::fixedTypeSize(c.type);
                // Fixed values of up to eight bytes sit in the row; any other value is a 4-byte
                // HNID that points to the heap or to a subnode.
                if (fixed > 0 && fixed <= 8) {
                    p.value = row.sliced(c.offset, c.size).toByteArray();
                } else {
                    const uint32_t hnid = le32(row, c.offset);
                    // An HNID of 0 is kept as a cell with an empty value.
                    if (hnid == 0) {
                        // an empty value
                    } else if (nidType(hnid) == nidtype::Hid) {
                        QByteArrayView v;
                        // An unreadable heap or subnode value drops only that cell; the row is
                        // still kept.
                        if (!heap.alloc(hnid, v))
                            continue;
                        p.value = v.toByteArray();
                    } else if (!readSubnodeValue(*m_source, findSubnode(own, outer, hnid), p.value)) {
                        continue;
                    }
                }
                cells.insert(id, p);
            }
            rows.append(cells);
            if (rowIds)
                rowIds->append(le32(row, 0));
        }
    }
    return true;
}

QList<PstMessageReader::Attachment> PstMessageReader::attachments(const PstPropertyFilter& wanted) const
{
    QList<Attachment> out;
    QList<PstProperties> rows;
    QList<uint32_t> ids;
    // Only the row ids are needed, so no columns are asked for.
    if (!m_loaded || !readTable(kAttachmentTableNid, [](uint32_t) { return false; }, rows, &ids))
        return out;
    const PstBlockSource::Subnodes* subs = nullptr;
    if (!m_reader->subnodes(subs))
        return out;
    for (uint32_t nid : ids) {
        const PstBlockSource::Subnode* s = PstBlockSource::find(*subs, nid);
        // A row with no matching subnode, or an object that does not load, is left out.
        if (!s)
            continue;
        Attachment a;
        a.nid = nid;
        a.node = {s->data, s->sub};
        PstNodeReader object(*m_source, s->data, s->sub);
        if (!object.load())
            continue;
        const PstBlockSource::Subnodes* own = nullptr;
        // The result is not checked: a subnode list that failed to read simply gives fewer
        // matches.
        object.subnodes(own);
        object.forEachRecord([&](uint16_t raw, uint16_t type, uint32_t hnid) {
            const uint32_t id = pstMappedPropertyId(m_pf, raw);
            // A non-heap HNID under AttachDataObject names a subnode of the attachment, and that
            // subnode's data block is what libpst reads.
            if (raw == kAttachDataObject && nidType(hnid) != nidtype::Hid && own) {
                // The bytes (or the attached message) live in a subnode of
                // the attachment; an object value names it by its id.
                if (const PstBlockSource::Subnode* data = PstBlockSource::find(*own, hnid))
                    a.dataBlock = data->data;
            }
            // An object value's first four bytes name the embedded message's subnode; when it is
            // found, it sets both embedded and dataBlock.
            if (raw == kAttachDataObject && type == kTypeObject && own) {
                QByteArray v;
                if (object.value(type, hnid, v) && v.size() >= 8) {
                    if (const PstBlockSource::Subnode* inner = PstBlockSource::find(*own, le32(v, 0))) {
                        a.embedded = {inner->data, inner->sub};
                        a.dataBlock = inner->data;
                    }
                }
            }
            if (wanted(id)) {
                PstRawProperty p;
                p.type = type;
                // The bytes of an attachment are not read here unless asked for.
                if (object.value(type, hnid, p.value))
                    a.props.insert(id, p);
            }
            return true;
        });
        out.append(a);
    }
    return out;
}

const PstMessageReader::Attachment* PstMessageReader::find(const QList<Attachment>& list, const pst_item_attach* attach)
{
    if (!attach)
        return nullptr;
    // Packed libpst fields: copied before use.
    const uint64_t block = attach->i_id;
    const uint64_t object = attach->id2_val;
    for (const Attachment& a : list) {
        // A nonzero i_id is matched against dataBlock; a zero one falls back to matching the
        // object's nid. The first match wins.
        if (block ? a.dataBlock == block : a.nid == object)
            return &a;
    }
    return nullptr;
}
