#pragma once
// Our own reader of a PST file's two b-trees: the block b-tree (block id to
// offset and size) and the node b-tree (descriptor id to data block, subnode
// block and parent). It reads every page once and builds the file's index
// table (PstIndexTable): the block entries in id order, the nodes in id order
// linked into the tree pst_load_index would build. The table is written
// while the pages are read, to a file or to memory, so the load holds no
// more than the nodes being linked.
//
// Every page and entry is checked against the file before it is used: page
// type and trailer, entry counts and sizes, levels that descend by one, keys
// in order and inside their parent's range, pages reached only once, blocks
// inside the file. What fails is left out and reported; libpst never sees an
// offset or size that does not fit the file.
//
// Formats: 32-bit (ANSI), 64-bit (Unicode) and the 64-bit OST format of
// Outlook 2013 with 4 KB pages (pst_file::do_read64 0, 1, 2).

#include "sorrel/pstfile/PstIndexTable.h"
#include "sorrel/pstfile/PstLibrary.h"

#include <libpst/libpst.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
// What a load met in the file. Counts add up over the two trees.
struct PstBTreeReport {
    uint64_t pagesRead = 0;
    // Pages that failed a check, left out with everything below them.
    uint64_t pagesRefused = 0;
    // Pages whose checksum or signature does not match but whose structure
    // passed every check; their entries are used.
    uint64_t checksumMismatches = 0;
    // Leaf entries left out: blocks reaching outside the file, null ids.
    uint64_t entriesDropped = 0;
    uint64_t blocks = 0;      // entries in the i_table
    uint64_t descriptors = 0; // nodes in the descriptor tree
    // The first problem met, with the page it was met on.
    QString firstProblem;

    bool damaged() const { return pagesRefused || checksumMismatches || entriesDropped; }
    // "2 b-tree page(s) refused, 1 entry(ies) dropped; first: ..."
    QString summary() const;
};

enum class PstBTreeResult {
    Loaded,    // every page and entry passed
    Damaged,   // what passed is in the table; the report says what was left out
    Unreadable // the file could not be asked, or the table could not be
               // written; no table
};

// Reads pf's b-trees (pf comes from pst_open) into a new table, written to
// imagePath (created anew; the caller renames it into place or removes it)
// or, with an empty path or one that cannot be written, into memory.
// Holding the library lock.
PstBTreeResult pstLoadBTrees(const PstLock& lock, pst_file* pf, const QString& imagePath,
                             std::shared_ptr<PstIndexTable>& table, PstBTreeReport* report = nullptr);

// The checks of one block entry against the PST file, shared with the index
// cache: the block lies inside the file, and its sizes fit the 16-bit fields
// they come from (libpst allocates and copies by them).
bool pstBlockEntryFits(const pst_index_ll& entry, uint64_t fileSize);

// Single entries looked up in the file's own b-trees, from the root down,
// each page checked as the full load checks it: what the file itself says
// about a block or a node, to judge an index that did not come from it.
class PstBTreeProbe {
public:
    explicit PstBTreeProbe(pst_file* pf);
    ~PstBTreeProbe();
    PstBTreeProbe(const PstBTreeProbe&) = delete;
    PstBTreeProbe& operator=(const PstBTreeProbe&) = delete;

    // The entry as the full load would keep it (none when the file has no
    // such entry, or the load would leave it out).
    std::optional<PstBlockEntry> block(uint64_t id);
    // The node's id, data block, subnode block and parent id (no links).
    std::optional<PstNode> node(uint64_t id);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The first difference between our table and the index libpst's
// pst_load_index built in libpst (block entries, tree shape, fields and
// links), or empty when they describe the same index. For checking one
// loader against the other.
QString pstIndexDifference(const PstIndexTable& ours, const pst_file* libpst);
