#include "sorrel/folders/PstForest.h"

#include "sorrel/pstfile/PstDescriptorIndex.h"
#include "sorrel/folders/PstFolderChildren.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QFileInfo>

#include <utility>
#include <vector>

namespace {

// Normal folders in the sibling chain from first and below them (messages
// hold no folders, so only folders are descended into).
int countFolderNodes(const PstLock&, pst_desc_tree* first)
{
    int count = 0;
    std::vector<pst_desc_tree*> chains{first};
    while (!chains.empty()) {
        pst_desc_tree* node = chains.back();
        chains.pop_back();
        for (; node; node = node->next) {
            if (!pstIsFolderNode(node))
                continue;
            ++count;
            // Packed libpst struct: copy the member rather than bind a reference to it.
            if (pst_desc_tree* const child = node->child)
                chains.push_back(child);
        }
    }
    return count;
}

struct PendingFolder {
    pst_desc_tree* firstChild;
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
void walkFolder(pst_file* pf, const PendingFolder& current, const PstForestWalk& walk, PstDetachedForest& forest,
                std::vector<PendingFolder>& below)
{
    PstFolderItem& parent = *current.folder;
    PstFolderIndex& stats = *forest.folderIndex;
    int row = 0;
    int damaged = 0;
    pst_desc_tree* node = current.firstChild;
    while (node && !walk.cancel.isCancelled()) {
        if (walk.foldersOnly && !pstIsFolderNode(node)) {
            const PstLock lock;
            node = node->next;
            continue;
        }
        PstItemBody body;
        PstFolderChild child = pstReadFolderChild(pf, node, parent, walk.readBodies ? &body : nullptr);
        pst_desc_tree* firstChild = nullptr;
        {
            const PstLock lock;
            if (node->child && node->no_child > 0)
                firstChild = node->child;
            node = node->next;
        }
        if (child.outcome == PstChildOutcome::Folder) {
            auto folder = std::static_pointer_cast<PstFolderItem>(child.record);
            folder->setLoaded(true);
            stats.foldersWithSubfolders.insert(parent.id());
            if (walk.foldersOnly)
                stats.itemCounts.insert(folder->id(), folder->contentCount());
            parent.addSubfolder(folder);
            if (firstChild)
                below.push_back({firstChild, std::move(folder)});
        } else if (child.outcome == PstChildOutcome::Item) {
            ++stats.itemCounts[parent.id()];
            if (walk.keepItems) {
                parent.addItem(child.record);
                forest.items.append(child.record);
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
    pst_desc_tree* const top = store.top;
    if (!top)
        return forest;
    forest.root->setId(top->parent_d_id);
    forest.root->setDescriptor(top);
    if (walk.onStart) {
        int folders = 0;
        {
            const PstLock lock;
            folders = 1 + countFolderNodes(lock, top);
        }
        walk.onStart(folders);
    }

    // Depth first over folders; each folder's own children are read in
    // descriptor order before any of its subfolders is walked.
    std::vector<PendingFolder> pending{{top, forest.root}};
    while (!pending.empty() && !walk.cancel.isCancelled()) {
        const PendingFolder current = std::move(pending.back());
        pending.pop_back();
        std::vector<PendingFolder> below;
        walkFolder(pf, current, walk, forest, below);
        // Reversed, so that the first subfolder is walked next.
        for (auto it = below.rbegin(); it != below.rend(); ++it)
            pending.push_back(std::move(*it));
    }
    pstLabelTopFolder(*forest.root, store);
    return forest;
}
