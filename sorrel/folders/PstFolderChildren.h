#pragma once
// Which child descriptors of a folder are the user's items and folders, and
// their records. Every walk over a file's folders (the child loader now; the
// background walk, the folder counts and the export walk too) reads a
// folder's children through pstReadFolderChild, so that all of them show the
// same objects. What is not the user's:
//  - folder-associated contents (node type 8: views, rules, configuration
//    messages Outlook keeps with a folder), skipped without parsing;
//  - folders Outlook hides: PR_ATTR_HIDDEN set, search folders (node type 3);
//  - everything beside the top of folders (the IPM subtree): the store's
//    search root, free/busy data, views, the system folders of Outlook and
//    Exchange. The walks read only the top below a file node; the names
//    checked here keep the rule where a walk is handed such a node.

#include "sorrel/folders/PstFolderItem.h"

#include "sorrel/pstfile/PstIndexTable.h"

#include <libpst/libpst.h>

#include <QList>
#include <QString>

#include <memory>
#include <optional>

enum class PstChildOutcome {
    Item,      // a record of one of the item kinds
    Folder,    // a folder record, without a child loader
    NotShown,  // not the user's (see above)
    Unparsed,  // the descriptor does not parse
    Damaged,   // its structures are damaged: left out, and counted (pstReportDamaged)
    NoItem,    // parses, but makes no record (an unknown class, a missing part)
};

struct PstFolderChild {
    PstChildOutcome outcome = PstChildOutcome::Unparsed;
    std::shared_ptr<PstItem> record;  // Item and Folder: depth and descriptor set
};

// Reads the child descriptor node of parent (a file node's child is the top
// of folders). Takes the library lock itself,
// once for the parse and the record. With body given, an Item's body is read
// from the same parse (the index build needs it and parses each item once).
PstFolderChild pstReadFolderChild(pst_file* pf, const PstNode& node, const PstFolderItem& parent,
                                  PstItemBody* body = nullptr);

// Node ids of normal folders (the low five bits of the id are the node type):
// the only children a walk over folders alone needs to parse.
bool pstIsFolderNode(const PstNode& node);

// After a walk over a folder's children: stores the number of Damaged
// outcomes on the folder ("%n damaged item(s) skipped" on its label's
// tooltip) and, when there are any, logs them.
void pstReportDamaged(PstFolderItem& folder, int damaged);

// Each damaged child of folder, read again for a summary (so call it for
// folders whose damagedCount() is above 0): its descriptor id and its item
// kind, Folder for a folder node, or nullopt when not even its message
// class can be read. Reads through our own bounds-checked reader only.
// Takes the library lock per child.
struct PstDamagedChild {
    uint64_t id = 0;
    std::optional<PstItemKind> kind;
};
QList<PstDamagedChild> pstDamagedChildren(const PstFolderItem& folder);

// The message store of pf: the file's index (indexed: it has a first
// node), the top of folders (id 0 when none is found) and the store's
// display name (empty when it has none), for the label of that folder.
// Takes the library lock itself.
struct PstStoreTop {
    PstIndexTablePtr table;
    bool indexed = false;
    PstNode top;
    QString displayName;
};
PstStoreTop pstReadStoreTop(pst_file* pf);

// Among the first-level folders of fileNode, the one of store.top ("Top of
// Personal Folders", "Top of Outlook data file", "IPM_SUBTREE") shows the
// store's display name; its name, level and id stay (tree keys and export
// paths use them).
void pstLabelTopFolder(PstFolderItem& fileNode, const PstStoreTop& store);
