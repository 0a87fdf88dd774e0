#pragma once
// The index of each open PST file, and the way libpst sees it.
//
// Every open pst_file has one index table of ours (PstIndexTable), from the
// index cache or from the file's b-trees, registered here for the file's
// life. libpst never holds the whole index: its i_table and descriptor tree
// (pst_file::i_table, d_head) stay empty, except while a lend is alive.
// A lend (PstLentIndex) gives libpst, for one parse, a small table of exactly
// the entries it may look up for that item: every block of the node's data
// tree and subnode tree and of each subnode's own trees, all the way down,
// and the node itself as a one-node descriptor tree. While a lend is alive
// libpst reads the file through the served stream, from the bytes our
// checks read (PstNodeReader.h). Lends nest: a lend made
// while another is alive also carries the other's entries, and when a lend
// ends, the one below it is lent again.
//
// The folder tree, the child loader, the forest and the checks find nodes
// here (by id, or by walking the table's links); records keep descriptor ids,
// never pointers into an index.
//
// Every function here is called holding the library lock (the PstLock).

#include "sorrel/pstfile/PstBTreeLoader.h"
#include "sorrel/pstfile/PstIndexTable.h"
#include "sorrel/pstfile/PstLibrary.h"

#include <libpst/libpst.h>

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// How an open file's index was made.
struct PstIndexOpening {
    PstBTreeResult result = PstBTreeResult::Unreadable;
    bool fromCache = false;
    bool saved = false;    // read from the file and saved as the cache
    PstBTreeReport report; // when read from the file
};

// Gives pf (straight from pst_open) its index from the cache at cachePath
// when it passes its checks; false when there is none.
bool pstUseCachedIndex(const PstLock& lock, pst_file* pf, const QString& cachePath);
// Gives pf its index from the file's b-trees, then saved as the cache at
// cachePath, unless the file's index is damaged (a damaged file is read again
// at every open, so its damage is reported each time). Unreadable: pf has no
// index.
PstIndexOpening pstReadIndex(const PstLock& lock, pst_file* pf, const QString& cachePath);
// The two above: the cache when useCache and it can be used, else the file.
PstIndexOpening pstOpenFileIndex(const PstLock& lock, pst_file* pf, const QString& cachePath, bool useCache);

// pf's index read from its b-trees into memory, without the cache: for
// tools and tests that open a pst_file themselves. True when pf has one.
bool pstLoadIndex(const PstLock& lock, pst_file* pf);

// pf's index, or null.
PstIndexTablePtr pstFileIndex(const PstLock& lock, const pst_file* pf);

// Registers table as pf's index (for tests and tools that build one
// themselves); cachePath may be empty.
void pstSetFileIndex(const PstLock& lock, pst_file* pf, PstIndexTablePtr table, const QString& cachePath = {},
                     bool fromCache = false);

// Drops pf's index; called before the file is closed. Empties the fields a
// lend still alive left in pf, so that pst_close frees nothing of ours (an
// index libpst loaded itself is left to pst_close).
void pstForgetFileIndex(const PstLock& lock, pst_file* pf);

// The node with id in pf's index, or an invalid node.
PstNode pstFindNode(const PstLock& lock, const pst_file* pf, uint64_t id);

// The top-of-folders node of the message store item root (parsed from the
// first top-level node): the node its entry id names, or for OST stores
// (which have none) node 0x2142. When the index has no such node, an invalid
// node whose id is the one looked for (libpst would make a stand-in without
// data for it, which shows nothing). An invalid node with id 0: no top at
// all (root is no message store).
PstNode pstTopOfFolders(const PstLock& lock, const pst_file* pf, const pst_item* root);

// After an item was judged damaged: when pf's index came from the cache,
// compares the node and every block the judgement looked up (found or not)
// with the file's own b-trees. If any differs, the cache is deleted (the log
// says why), the index is read from the file and replaces pf's, and the
// answer is true: judge the item again. Once per file.
bool pstIndexBetrayedItem(const PstLock& lock, pst_file* pf, uint64_t nodeId, const std::vector<uint64_t>& blockIds);

// Entries lent to libpst for as long as this object lives (see above).
class PstLentIndex {
public:
    // node's whole structure; descriptor() is the node as libpst takes it.
    PstLentIndex(const PstLock& lock, pst_file* pf, const PstNode& node);
    // One block, for a read through libpst.
    PstLentIndex(const PstLock& lock, pst_file* pf, const PstBlockEntry& block);
    ~PstLentIndex();
    PstLentIndex(const PstLentIndex&) = delete;
    PstLentIndex& operator=(const PstLentIndex&) = delete;

    // The lent node (its desc and assoc_tree point into the lent table), or
    // null for a block lend.
    pst_desc_tree* descriptor() { return m_hasNode ? &m_node : nullptr; }

private:
    void lend(std::vector<pst_index_ll> entries);

    pst_file* m_pf;
    std::vector<pst_index_ll> m_entries;
    pst_desc_tree m_node{};
    bool m_hasNode = false;
    bool m_served = false;  // libpst reads through the served stream (PstNodeReader.h)
};
