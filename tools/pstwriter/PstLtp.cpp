/*
 * Builds heap-on-node pages, b-trees on those heaps, property contexts and table contexts, and
 * hands the finished pages to NdbFile as data blocks. HeapBuilder packs items into pages, but it
 * writes each page's map and the first page's header only when pages() is called, so every alloc
 * and the setUserRoot call must come before pages(). buildBth and writePc allocate their items
 * through the same heap. Values too big for a heap item go through storeValue into the node's
 * SubnodeList instead. TableBuilder buffers rows in memory and keeps variable cells aside; write()
 * then moves those cells into the heap, adds the row index, the row matrix and the table info, and
 * writes the heap blocks and the subnodes.
 */
#include "PstLtp.h"

#include <algorithm>
#include <cstring>

namespace pstw::detail {

namespace {

constexpr uint8_t kNidTypeLtp = pstformat::nidtype::Ltp;

// Maps free bytes to a 4-bit level, where 0 means the most room. 3000 free bytes is at least 2560,
// so level 1; 100 bytes is level 11; fewer than 8 bytes is 0x0F.
uint8_t fillLevel(int freeBytes)
{
    static const int limits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
    for (int i = 0; i < 15; ++i)
        if (freeBytes >= limits[i])
            return uint8_t(i);
    return 0x0F;
}

bool isInline(uint16_t type)
{
    return pstformat::isInlineType(type);
}

// Fixed values of up to 8 bytes sit in the row; everything else (GUIDs
// included) is an HNID of 4 bytes.
int columnWidth(uint16_t type)
{
    // A 2-byte type gives 2 and an 8-byte type gives 8; any type without a fixed size of up to 8
    // bytes gets a 4-byte slot.
    const int size = pstformat::fixedTypeSize(type);
    return size > 0 && size <= 8 ? size : 4;
}

bool isVariable(uint16_t type)
{
    // True exactly when columnWidth fell back to 4, so a true 4-byte fixed type is 4 bytes wide
    // but not variable.
    const int size = pstformat::fixedTypeSize(type);
    return !(size > 0 && size <= 8);
}

} // namespace

HeapBuilder::HeapBuilder(const Layout &layout, uint8_t clientSig) : m_layout(layout), m_sig(clientSig) {}

// Page 0 carries the 12-byte heap header, and pages 8, 136, 264 and so on carry a 66-byte header
// with fill levels. Every other page has a 2-byte header holding its map offset.
int HeapBuilder::headerSize(size_t page) const
{
    if (page == 0)
        return 12;
    if (page % 128 == 8)
        return 66;
    return 2;
}

uint32_t HeapBuilder::alloc(const char *data, int size)
{
    auto fits = [&](const Page &p) {
        // The map counts the existing items, the new item and the final end offset, plus 4 bytes
        // of counts; the extra 1 byte covers the even padding that pages() may add. With 3 items,
        // 100 bytes used and 50 to add: 100 + 50 + 1 + 14 = 165 must not exceed maxBlockData.
        const int mapSize = 4 + 2 * int(p.offsets.size() + 2);
        return int(p.data.size()) + size + 1 + mapSize <= m_layout.maxBlockData;
    };
    if (m_pages.empty() || !fits(m_pages.back())) {
        Page p;
        // A new page starts with a zeroed header of its size; pages() fills in the header.
        p.data = QByteArray(headerSize(m_pages.size()), '\0');
        m_pages.push_back(std::move(p));
    }
    Page &p = m_pages.back();
    p.offsets.push_back(uint16_t(p.data.size()));
    p.data.append(data, size);
    // The HID puts the page index in the high 16 bits and the 1-based item index shifted left by
    // 5; the third item on page 2 is 0x20060, and the low 5 bits stay zero.
    return uint32_t((m_pages.size() - 1) << 16) | uint32_t(p.offsets.size() << 5);
}

std::vector<QByteArray> HeapBuilder::pages()
{
    std::vector<QByteArray> out;
    if (m_pages.empty()) {
        // An empty heap still has its header page.
        m_pages.push_back({QByteArray(12, '\0'), {}});
    }
    out.reserve(m_pages.size());
    for (const Page &p : m_pages) {
        QByteArray b = p.data;
        const uint16_t end = uint16_t(b.size());
        // The map must start at an even offset; the padding byte sits after the recorded end
        // offset.
        if (b.size() % 2)
            b.append('\0');
        const uint16_t ibHnpm = uint16_t(b.size());
        // The map holds the item count, a zero free count, each item's start offset and the end of
        // the last item, so each item's length is the difference between neighbouring offsets.
        put16(b, uint16_t(p.offsets.size()));
        put16(b, 0);
        for (uint16_t o : p.offsets)
            put16(b, o);
        put16(b, end);
        // The first two bytes of every page point at its map.
        set16(b, 0, ibHnpm);
        out.push_back(b);
    }
    // Page i's fill level is taken from its finished size, map included.
    auto level = [&](size_t i) { return fillLevel(m_layout.maxBlockData - int(out[i].size())); };
    QByteArray &first = out.front();
    first[2] = char(pstformat::sig::Heap);
    first[3] = char(m_sig);
    set32(first, 4, m_userRoot);
    // Pages 0 to 7 share the first page's 4 fill bytes, two per byte, with the even page in the
    // low nibble; page 5 sets the high nibble of byte 10.
    for (size_t i = 0; i < 8 && i < out.size(); ++i)
        first[8 + int(i / 2)] = char(uint8_t(first[8 + int(i / 2)]) | (level(i) << ((i % 2) * 4)));
    // Every 128th page from page 8 carries the levels for itself and the next 127 pages in bytes 2
    // to 65, packed the same way.
    for (size_t i = 8; i < out.size(); i += 128) {
        QByteArray &bm = out[i];
        for (size_t k = 0; k < 128 && i + k < out.size(); ++k)
            bm[2 + int(k / 2)] = char(uint8_t(bm[2 + int(k / 2)]) | (level(i + k) << ((k % 2) * 4)));
    }
    return out;
}

uint32_t storeValue(NdbFile &ndb, HeapBuilder &heap, SubnodeList &subs, const QByteArray &value)
{
    // A small value becomes a heap item and its HID is returned. A larger value gets a new subnode
    // NID, its data is written as blocks, and that NID is returned in the same slot.
    if (value.size() <= kMaxHeapItem)
        return heap.alloc(value);
    const uint32_t nid = subs.newNid(kNidTypeLtp);
    subs.add(nid, ndb.writeData(value), 0);
    return nid;
}

uint32_t buildBth(HeapBuilder &heap, int cbKey, int cbEnt, const std::vector<QByteArray> &records)
{
    uint32_t root = 0;
    int levels = 0;
    if (!records.empty()) {
        // Builds bottom-up. Each pass packs as many records as fit into one heap item, and each
        // item appears at the next level as its first key followed by its 4-byte HID.
        std::vector<QByteArray> level = records;
        int recSize = cbKey + cbEnt;
        for (;;) {
            // With cbKey 2 and cbEnt 6, each leaf item holds kMaxHeapItem / 8 records; index
            // levels use cbKey + 4 bytes per record.
            const size_t perItem = size_t(kMaxHeapItem / recSize);
            std::vector<QByteArray> next;
            for (size_t i = 0; i < level.size(); i += perItem) {
                const size_t n = std::min(level.size() - i, perItem);
                QByteArray item;
                item.reserve(int(n) * recSize);
                for (size_t k = i; k < i + n; ++k)
                    item.append(level[k]);
                const uint32_t hid = heap.alloc(item);
                QByteArray idx = level[i].left(cbKey);
                put32(idx, hid);
                next.push_back(idx);
            }
            // A single item ends the loop. Its HID, stored after the key, becomes the root, and
            // levels counts the index passes above the leaves (0 when all records fit in one
            // item).
            if (next.size() == 1) {
                root = uint32_t(uint8_t(next[0][cbKey])) | uint32_t(uint8_t(next[0][cbKey + 1])) << 8
                       | uint32_t(uint8_t(next[0][cbKey + 2])) << 16 | uint32_t(uint8_t(next[0][cbKey + 3])) << 24;
                break;
            }
            level = std::move(next);
            recSize = cbKey + 4;
            ++levels;
        }
    }
    // Empty input still produces a header, with root 0 and level 0.
    QByteArray h;
    put8(h, kSigBTH);
    put8(h, uint8_t(cbKey));
    put8(h, uint8_t(cbEnt));
    put8(h, uint8_t(levels));
    put32(h, root);
    // Returns the header's HID, which callers set as the heap's user root.
    return heap.alloc(h);
}

BuiltNode writePc(NdbFile &ndb, std::vector<PcProp> props, SubnodeList &subs)
{
    // The stable sort keeps entries with equal ids in input order, so the check below keeps the
    // first supplied value for each id.
    std::stable_sort(props.begin(), props.end(), [](const PcProp &a, const PcProp &b) { return a.id < b.id; });
    HeapBuilder heap(ndb.layout(), kSigPC);
    std::vector<QByteArray> records;
    records.reserve(props.size());
    for (const PcProp &p : props) {
        if (!records.empty() && uint16_t(uint8_t(records.back()[0]) | uint8_t(records.back()[1]) << 8) == p.id)
            continue; // first one wins
        QByteArray r;
        put16(r, p.id);
        put16(r, p.type);
        // Inline values keep their first 4 bytes and are padded with zeros, so a 2-byte value gets
        // two zero bytes after it.
        if (isInline(p.type)) {
            QByteArray v = p.data.left(4);
            v.append(QByteArray(4 - int(v.size()), '\0'));
            r.append(v);
        } else {
            put32(r, storeValue(ndb, heap, subs, p.data));
        }
        records.push_back(r);
    }
    // Each record is a 2-byte id, a 2-byte type and a 4-byte value or HNID, which matches key
    // width 2 and entry width 6.
    heap.setUserRoot(buildBth(heap, 2, 6, records));
    BuiltNode n;
    // The heap blocks are written before the subnode list, so subnodes added by storeValue above
    // are included in it.
    n.bidData = ndb.writeBlocks(heap.pages());
    n.bidSub = ndb.writeSubnodes(subs.entries());
    return n;
}

TableBuilder::TableBuilder(const Layout &layout, std::vector<uint32_t> tags) : m_layout(layout)
{
    // Two leading 4-byte columns at offsets 0 and 4, with bits 0 and 1; addRow fills them with the
    // row id and the value 1.
    m_cols.push_back({0x67F20003, 0, 4, 0, false});
    m_cols.push_back({0x67F30003, 4, 4, 1, false});
    m_inputToCol.assign(tags.size(), 0);
    int at = 8;
    uint8_t bit = 2;
    // Columns are placed in groups of width 8, 4, 2 and 1, each group in input order, and bits are
    // numbered in placement order. An 8-byte, a variable, a 2-byte and a 1-byte tag land at 8, 16,
    // 20 and 22 with bits 2 to 5, rgib becomes 20, 22, 23, and six columns need (6+7)/8 = 1 bit
    // byte at 23, making rows 24 bytes.
    for (int width : {8, 4, 2, 1}) {
        for (size_t i = 0; i < tags.size(); ++i) {
            const uint16_t type = uint16_t(tags[i] & 0xFFFF);
            if (columnWidth(type) != width)
                continue;
            m_inputToCol[i] = m_cols.size();
            m_cols.push_back({tags[i], uint16_t(at), uint8_t(width), bit++, isVariable(type)});
            at += width;
        }
        // rgib holds end offsets: after the 8- and 4-byte columns, after the 2-byte columns and
        // after the 1-byte columns; the fourth entry is the row size.
        if (width == 4)
            m_rgib[0] = uint16_t(at);
        else if (width == 2)
            m_rgib[1] = uint16_t(at);
        else if (width == 1)
            m_rgib[2] = uint16_t(at);
    }
    m_cebAt = at;
    m_rowSize = at + int(m_cols.size() + 7) / 8;
    m_rgib[3] = uint16_t(m_rowSize);
}

void TableBuilder::addRow(uint32_t rowId, const std::vector<Cell> &cells)
{
    const qsizetype base = m_rows.size();
    m_rows.resize(base + m_rowSize);
    char *row = m_rows.data() + base;
    std::memset(row, 0, size_t(m_rowSize));
    // Cell-existence bits run from the high bit of each byte, so bit 10 sets 0x20 in the second
    // byte.
    auto setBit = [&](uint8_t b) { row[m_cebAt + b / 8] = char(uint8_t(row[m_cebAt + b / 8]) | (0x80 >> (b % 8))); };
    auto le32 = [](char *p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF); };
    le32(row, rowId);
    le32(row + 4, 1);
    setBit(0);
    setBit(1);
    // Cells past the tag list are ignored; absent cells stay zero and keep their bit clear.
    for (size_t i = 0; i < cells.size() && i < m_inputToCol.size(); ++i) {
        const Cell &cell = cells[i];
        if (!cell.present)
            continue;
        const Col &col = m_cols[m_inputToCol[i]];
        setBit(col.bit);
        if (col.variable) {
            // Until write() runs, a variable cell holds an index into m_varRefs rather than an
            // HNID.
            le32(row + col.ib, uint32_t(m_varRefs.size()));
            m_varRefs.push_back({uint64_t(m_varPool.size()), uint32_t(cell.data.size())});
            m_varPool.append(cell.data);
        } else {
            // Copies at most the column width: shorter data leaves the rest zero, and longer data
            // is cut off.
            std::memcpy(row + col.ib, cell.data.constData(), std::min<size_t>(col.cb, size_t(cell.data.size())));
        }
    }
    m_rowIds.push_back(rowId);
}

BuiltNode TableBuilder::write(NdbFile &ndb, SubnodeList &subs)
{
    const Layout &l = m_layout;
    HeapBuilder heap(l, kSigTC);
    const size_t rows = m_rowIds.size();

    // Variable cells go to the heap (or subnodes) now; their HNIDs replace the indexes.
    for (size_t r = 0; r < rows; ++r) {
        char *row = m_rows.data() + qsizetype(r) * m_rowSize;
        for (const Col &col : m_cols) {
            // Only cells whose existence bit is set are converted, so the heap receives these
            // items before the row index, the rows and the table info.
            if (!col.variable || !(uint8_t(row[m_cebAt + col.bit / 8]) & (0x80 >> (col.bit % 8))))
                continue;
            uint32_t ref = 0;
            std::memcpy(&ref, row + col.ib, 4);
            const auto &[off, len] = m_varRefs[ref];
            const uint32_t hnid = storeValue(ndb, heap, subs, QByteArray::fromRawData(m_varPool.constData() + off, qsizetype(len)));
            for (int i = 0; i < 4; ++i)
                row[col.ib + i] = char((hnid >> (8 * i)) & 0xFF);
        }
    }
    // write() consumes the buffered cells, and below the rows, so a builder is meant to be written
    // once.
    m_varPool.clear();
    m_varRefs.clear();

    // Row index: row id -> position in the row matrix.
    std::vector<std::pair<uint32_t, uint32_t>> index;
    index.reserve(rows);
    for (size_t r = 0; r < rows; ++r)
        index.push_back({m_rowIds[r], uint32_t(r)});
    // Sorted by row id, the order buildBth expects.
    std::sort(index.begin(), index.end());
    std::vector<QByteArray> records;
    records.reserve(rows);
    for (const auto &[id, pos] : index) {
        QByteArray rec;
        put32(rec, id);
        // Row positions take 4 or 2 bytes, as the layout says; 2-byte positions reach at most row
        // 65535.
        if (l.rowIndexValue == 4)
            put32(rec, pos);
        else
            put16(rec, uint16_t(pos));
        records.push_back(rec);
    }
    const uint32_t hidRowIndex = buildBth(heap, 4, l.rowIndexValue, records);
    records.clear();

    // Row matrix: in the heap when small, else a subnode whose blocks hold whole rows.
    uint32_t hnidRows = 0;
    // A table with no rows stores 0 as its row matrix reference.
    if (rows > 0 && m_rows.size() <= kMaxHeapItem) {
        hnidRows = heap.alloc(m_rows);
    } else if (rows > 0) {
        // Each block holds only whole rows, and all blocks but the last are zero-padded to
        // maxBlockData. If maxBlockData were 8000 and rows 24 bytes, 333 rows would fill 7992
        // bytes plus 8 bytes of padding.
        const size_t perBlock = size_t(l.maxBlockData / m_rowSize);
        std::vector<QByteArray> blocks;
        for (size_t r = 0; r < rows; r += perBlock) {
            const size_t n = std::min(rows - r, perBlock);
            QByteArray b = m_rows.mid(qsizetype(r) * m_rowSize, qsizetype(n) * m_rowSize);
            if (r + n < rows)
                b.append(QByteArray(l.maxBlockData - int(b.size()), '\0'));
            blocks.push_back(b);
        }
        hnidRows = subs.newNid(kNidTypeLtp);
        subs.add(hnidRows, ndb.writeBlocks(blocks), 0);
    }
    m_rows.clear();

    // Column descriptors are sorted by tag in the table info, while row offsets keep the
    // width-group placement.
    std::vector<Col> sorted = m_cols;
    std::sort(sorted.begin(), sorted.end(), [](const Col &a, const Col &b) { return a.tag < b.tag; });
    QByteArray info;
    put8(info, kSigTC);
    put8(info, uint8_t(sorted.size()));
    for (uint16_t v : m_rgib)
        put16(info, v);
    put32(info, hidRowIndex);
    put32(info, hnidRows);
    // The table info holds the signature, the column count, the four rgib offsets, the row index
    // HID, the row matrix HNID and a zero, then 8 bytes per column.
    put32(info, 0);
    for (const Col &c : sorted) {
        put32(info, c.tag);
        put16(info, c.ib);
        put8(info, c.cb);
        put8(info, c.bit);
    }
    // The info item is allocated last and becomes the heap's user root.
    heap.setUserRoot(heap.alloc(info));
    BuiltNode n;
    n.bidData = ndb.writeBlocks(heap.pages());
    n.bidSub = ndb.writeSubnodes(subs.entries());
    return n;
}

} // namespace pstw::detail
