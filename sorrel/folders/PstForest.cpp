#include "sorrel/folders/PstForest.h"

#include "sorrel/folders/PstFolderChildren.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Normal folders in the sibling chain from first and below them (messages
// hold no folders, so only folders are descended into). No walk of a table
// visits more nodes than it has, whatever its links say.
int countFolderNodes(const PstIndexTable& table, const PstNode& first)
{
    int count = 0;
    std::vector<PstNode> chains{first};
    while (!chains.empty() && uint64_t(count) < table.nodeCount()) {
        PstNode node = chains.back();
        chains.pop_back();
        for (; node.valid(); node = table.nodeAt(node.nextSibling)) {
            if (!pstIsFolderNode(node))
                continue;
            ++count;
            if (node.firstChild != PstNode::kNone)
                chains.push_back(table.nodeAt(node.firstChild));
        }
    }
    return count;
}

struct PendingFolder {
    PstNode firstChild;
    PstFolderItemPtr folder;
};

PstFolderItemPtr makeFileNode(const QString& path, const PstFileHandle& handle)
{
    auto fileNode = std::make_shared<PstFolderItem>();
    fileNode->setDepth(0);
    fileNode->setName(QFileInfo(path).fileName());
    fileNode->setFilePath(path);
    fileNode->setDocument(handle);
    fileNode->setLoaded(true);
    return fileNode;
}

// Reads one folder's own children into it, the forest's statistics and item
// list; its subfolders that have children of their own go to below, in
// descriptor order.
// visited counts the nodes met, to bound the walk.
void walkFolder(pst_file* pf, const PstIndexTable& table, const PendingFolder& current, const PstForestWalk& walk,
                PstDetachedForest& forest, std::vector<PendingFolder>& below, uint64_t& visited)
{
    PstFolderItem& parent = *current.folder;
    PstFolderIndex& stats = *forest.folderIndex;
    int row = 0;
    int damaged = 0;
    // Below the file node only the top of folders: the IPM subtree is all
    // Outlook shows, not the folders it keeps beside it.
    const bool topOnly = parent.depth() == 0;
    if (walk.keepItems && !walk.foldersOnly && !topOnly && parent.childNodes() > 0)
        parent.reserveItems(qsizetype(std::min<uint64_t>(uint64_t(parent.childNodes()), table.nodeCount())));
    bool first = true;
    for (PstNode node = current.firstChild; node.valid() && !walk.cancel.isCancelled() && (first || !topOnly);
         node = table.nodeAt(node.nextSibling), ++visited) {
        first = false;
        if (walk.foldersOnly && !pstIsFolderNode(node))
            continue;
        PstItemBody body;
        PstFolderChild child = pstReadFolderChild(pf, node, parent, walk.readBodies ? &body : nullptr);
        const PstNode firstChild = node.childCount > 0 ? table.nodeAt(node.firstChild) : PstNode();
        if (child.outcome == PstChildOutcome::Folder) {
            auto folder = std::static_pointer_cast<PstFolderItem>(child.record);
            folder->setLoaded(true);
            stats.foldersWithSubfolders.insert(parent.id());
            if (walk.foldersOnly)
                stats.itemCounts.insert(folder->id(), folder->contentCount());
            parent.addSubfolder(folder);
            if (firstChild.valid())
                below.push_back({firstChild, std::move(folder)});
        } else if (child.outcome == PstChildOutcome::Item) {
            ++stats.itemCounts[parent.id()];
            if (walk.keepItems) {
                parent.addItem(child.record);
            } else {
                child.record->setParent(current.folder);
            }
            if (walk.onItem)
                walk.onItem(child.record, parent, row, std::move(body));
            ++row;
        } else if (child.outcome == PstChildOutcome::Damaged) {
            ++damaged;
        }
    }
    parent.squeezeItems();
    if (!walk.cancel.isCancelled())
        pstReportDamaged(parent, damaged);
    if (walk.onFolderDone)
        walk.onFolderDone();
}

} // namespace

PstDetachedForest pstBuildForest(const QString& path, const PstFileHandle& handle, const PstForestWalk& walk)
{
    PstDetachedForest forest;
    if (!handle || walk.cancel.isCancelled())
        return forest;
    pst_file* pf = handle.get();
    forest.root = makeFileNode(path, handle);
    forest.folderIndex = std::make_shared<PstFolderIndex>();

    const PstStoreTop store = pstReadStoreTop(pf);
    const PstIndexTablePtr& table = store.table;
    const PstNode& top = store.top;
    if (!store.indexed || !top.valid())
        return forest;
    forest.root->setId(top.parentId);
    forest.root->setDescriptorId(top.id);
    forest.root->setChildNodes(top.childCount);
    if (walk.onStart)
        walk.onStart(1 + countFolderNodes(*table, top));

    // Depth first over folders; each folder's own children are read in
    // descriptor order before any of its subfolders is walked.
    std::vector<PendingFolder> pending{{top, forest.root}};
    uint64_t visited = 0;
    while (!pending.empty() && !walk.cancel.isCancelled() && visited <= table->nodeCount()) {
        const PendingFolder current = std::move(pending.back());
        pending.pop_back();
        std::vector<PendingFolder> below;
        walkFolder(pf, *table, current, walk, forest, below, visited);
        // Reversed, so that the first subfolder is walked next.
        for (auto it = below.rbegin(); it != below.rend(); ++it)
            pending.push_back(std::move(*it));
    }
    pstLabelTopFolder(*forest.root, store);
    return forest;
}

QList<std::shared_ptr<PstItem>> pstForestItems(const PstFolderItemPtr& root)
{
    QList<std::shared_ptr<PstItem>> items;
    std::vector<PstFolderItem*> pending;
    if (root)
        pending.push_back(root.get());
    while (!pending.empty()) {
        PstFolderItem* folder = pending.back();
        pending.pop_back();
        items.append(folder->items());
        const QList<PstFolderItemPtr>& subs = folder->subfolders();
        for (auto it = subs.rbegin(); it != subs.rend(); ++it)
            pending.push_back(it->get());
    }
    return items;
}
