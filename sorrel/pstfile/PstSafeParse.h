#pragma once
// The doors through which we hand libpst a structure of the file to read.
// libpst trusts the file's sizes and offsets, so a damaged item can make it
// read or copy out of bounds, or allocate absurd amounts. Before each call
// we check, with our own bounds-checked reader, everything that call reads:
// the item's data tree and heap-on-node with its page maps, its property
// context (B-tree and every value reference), its subnode tree, the
// recipient and attachment tables, the attachments' own property contexts
// and embedded messages, attachment data, and the name-to-id map. What fails
// the checks is never handed to libpst, and libpst is given only the index
// entries of the item it reads (lent for the item's life, PstFileIndex.h).
// A sound file gives exactly what libpst gives. These are the only places
// that call pst_parse_item, pst_attach_to_mem, pst_attach_to_file_base64 and
// pst_load_extended_attributes. Each is called holding the library lock.

#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstLibrary.h"

#include <libpst/libpst.h>

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <memory>

// A parsed libpst item with the index entries lent to libpst for it
// (PstFileIndex.h): attachments and embedded messages of the item read
// through them for as long as it lives. Freed, and the lend ended, under the
// library lock (the destructor takes it).
class PstParsedItem {
public:
    PstParsedItem() = default;
    PstParsedItem(pst_item* item, std::unique_ptr<PstLentIndex> lent);
    PstParsedItem(PstParsedItem&& other) noexcept;
    PstParsedItem& operator=(PstParsedItem&& other) noexcept;
    ~PstParsedItem();

    pst_item* get() const { return m_item; }
    pst_item* operator->() const { return m_item; }
    explicit operator bool() const { return m_item != nullptr; }
    void reset();

private:
    pst_item* m_item = nullptr;
    std::unique_ptr<PstLentIndex> m_lent;
};

// pst_parse_item for the node nodeId of pf's index, or an empty result when
// the item does not parse. damaged (when given) tells whether it was refused
// because its structures are damaged.
PstParsedItem pstParseItemChecked(const PstLock& lock, pst_file* pf, uint64_t nodeId, bool* damaged = nullptr);

// The checks alone: true when everything pst_parse_item reads for the node
// is sound.
bool pstItemStructureSound(const PstLock& lock, pst_file* pf, uint64_t nodeId);

// The message embedded in an attachment (method 5) of an item that came
// through pstParseItemChecked (and is still alive), whose checks covered the
// embedded message and its subnodes; empty when there is none or its
// property context is damaged.
PstParsedItem pstParseEmbeddedChecked(const PstLock& lock, pst_file* pf, pst_item_attach* attach);
// pst_attach_to_mem, or an empty result when the attachment's data is damaged.
pst_binary pstAttachToMemChecked(const PstLock& lock, pst_file* pf, pst_item_attach* attach);
// pst_attach_to_file_base64, or 0 bytes written when the data is damaged.
size_t pstAttachToFileBase64Checked(const PstLock& lock, pst_file* pf, pst_item_attach* attach, FILE* fp);

// Whether the attachment has bytes to read: inline data, or an index entry
// libpst can find.
bool pstAttachmentHasData(const PstLock& lock, pst_file* pf, const pst_item_attach* attach);
// The attachment's bytes: its inline data (copied; the record keeps it), or
// read through pstAttachToMemChecked; empty when there are none or they are
// damaged.
QByteArray pstAttachmentBytes(const PstLock& lock, pst_file* pf, pst_item_attach* attach);

enum class PstNameMapResult {
    Loaded,   // pst_load_extended_attributes returned 1
    Damaged,  // the map is damaged: not loaded, the file opens without named properties
    Failed,   // libpst refused the map (or the file has none)
};
// pst_load_extended_attributes behind a check of the name-to-id map.
PstNameMapResult pstLoadExtendedAttributesChecked(const PstLock& lock, pst_file* pf);
