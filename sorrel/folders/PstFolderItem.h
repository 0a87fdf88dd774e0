#pragma once
// A folder of an open PST file, or the file node above its folders (depth 0,
// holding the document handle). Children load lazily through the child
// loader: subfolders become the record's children, items hang below it.

#include "sorrel/items/PstItem.h"
#include "sorrel/pstfile/PstIndexTable.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

struct PstFolderIndex;
class PstFolderItem;

using PstFolderItemPtr = std::shared_ptr<PstFolderItem>;

class PstFolderItem : public PstItem {
public:
    // Fills the two lists with the folder's subfolders and its other records,
    // in descriptor order. Parent links are set by loadChildren afterwards.
    using ChildLoader = std::function<void(PstFolderItem& folder,
                                           QList<PstFolderItemPtr>& subfolders,
                                           QList<std::shared_ptr<PstItem>>& items)>;
    // Fills the list with the folder's subfolders alone, in descriptor
    // order, parsing no item (the tree's expanders need no more).
    using SubfolderLoader = std::function<void(PstFolderItem& folder, QList<PstFolderItemPtr>& subfolders)>;

    PstFolderItem();

    // A folder record from a parsed libpst folder item: name from its
    // display name, id and child count from its node, container class as
    // Latin-1. Holding the library lock.
    static PstFolderItemPtr fromLibpst(const PstLock& lock, pst_item* item, const PstNode& node);

    PstItemKind kind() const override { return PstItemKind::Folder; }
    QString iconPath() const override;  // by container class
    std::shared_ptr<PstItem> clone() const override;
    // A second tree over the same folders (the export dialog's check
    // boxes): new records for this folder and all its subfolders, whose item
    // lists share this tree's item records instead of copying them (an
    // item's parent stays this tree's folder). Costs the folders alone.
    // Reads this tree only: the caller keeps it still meanwhile.
    PstFolderItemPtr copyFolders() const;
    void loadChildren() override;       // once; runs the loader
    // Reads the subfolders only (through the subfolder loader; without one,
    // loadChildren()): the items stay unread (itemsLoaded() false) until
    // loadChildren() or adoptItems(). Once.
    void loadSubfolders();

    // What the tree shows as the folder's name: the name, or the label given
    // (the top of folders shows the mailbox's display name).
    QString label() const { return m_label.isEmpty() ? name() : m_label; }
    void setLabel(const QString& label) { m_label = label; }
    // How many child nodes the folder's node has in the file's index; -1
    // when the record has no node.
    int childNodes() const { return m_childNodes; }
    void setChildNodes(int count) { m_childNodes = count; }
    PstFileHandle handle() const { return ownDocument(); }
    QString containerClass() const { return m_containerClass; }
    void setContainerClass(const QString& c) { m_containerClass = c; }
    // The number of items the folder records about itself (PR_CONTENT_COUNT);
    // known without parsing a single item.
    int contentCount() const { return m_contentCount; }
    void setContentCount(int n) { m_contentCount = n; }

    const QList<PstFolderItemPtr>& subfolders() const { return m_subfolders; }
    // The subfolder with that id among those loaded; null when there is none.
    PstFolderItemPtr subfolderById(uint64_t id) const;
    const QList<std::shared_ptr<PstItem>>& items() const { return m_items; }
    // Appending links the child to this folder.
    void addSubfolder(PstFolderItemPtr folder);
    void addItem(std::shared_ptr<PstItem> item);
    // Room for count items, and back to just the room used: a walk that
    // knows the folder's child count saves the list's growth slack.
    void reserveItems(qsizetype count) { m_items.reserve(count); }
    void squeezeItems() { m_items.squeeze(); }
    // Drops the item records of a folder its loader filled, keeping its
    // subfolders, for a walk that has taken what it needs from them; the next
    // loadChildren() reads the items again.
    void releaseItems();
    // Takes items read elsewhere (the item list's background loader) as the
    // folder's own, in place of any it held, linked to the folder. complete:
    // every item of the folder, which then counts as loaded; otherwise the
    // first items in descriptor order, the reading stopped after the
    // descriptor resumeAfter (itemsResumeAfter) with damaged children so far.
    // Only for a folder whose subfolders are loaded.
    void adoptItems(const QList<std::shared_ptr<PstItem>>& items, bool complete = true, uint64_t resumeAfter = 0,
                    int damagedSoFar = 0);
    // After an incomplete adoptItems: the descriptor id the next read starts
    // after, and the damaged children met before it; 0 otherwise.
    uint64_t itemsResumeAfter() const { return m_itemsResumeAfter; }
    int itemsDamagedSoFar() const { return m_itemsDamagedSoFar; }

    // Subfolders and items loaded (or nothing to load).
    bool isLoaded() const { return m_loaded && !m_itemsReleased; }
    void setLoaded(bool loaded) { m_loaded = loaded; }
    // The subfolders are known: the tree shows the folder's rows without
    // reading anything.
    bool subfoldersLoaded() const { return m_loaded || !m_childLoader; }
    // The items are known: listing the folder reads nothing.
    bool itemsLoaded() const { return isLoaded() || !m_childLoader; }
    const ChildLoader& childLoader() const { return m_childLoader; }
    void setChildLoader(ChildLoader loader) { m_childLoader = std::move(loader); }
    const SubfolderLoader& subfolderLoader() const { return m_subfolderLoader; }
    void setSubfolderLoader(SubfolderLoader loader) { m_subfolderLoader = std::move(loader); }
    const std::shared_ptr<PstFolderIndex>& folderIndex() const { return m_folderIndex; }
    void setFolderIndex(std::shared_ptr<PstFolderIndex> index) { m_folderIndex = std::move(index); }

    // Descriptors of the folder left out because they are damaged.
    int damagedCount() const { return m_damagedCount; }
    void setDamagedCount(int count) { m_damagedCount = count; }
    // "%n damaged item(s) skipped" (translated), or empty when none.
    QString damagedText() const;

    // Items of the folder when loaded (or without loader), else 0.
    int itemCount() const;
    QString countSuffix() const;  // " (12 items)", " (1 item)" or empty
    // The file node above (the record whose parent is the invisible root or
    // which has no parent); itself for a file node.
    PstFolderItemPtr fileNode();
    // Folder ids from the first folder below the file node down to this one.
    QList<uint64_t> idPath();
    // Removes the subfolder at row (closing a file node removes the file).
    void removeChild(int row);

private:
    // Copies the folder's own members (not its subfolders or items).
    void copyFolderMembersInto(PstFolderItem& copy) const;

    QString m_label;
    QString m_containerClass;
    int m_contentCount = 0;
    int m_childNodes = -1;
    QList<PstFolderItemPtr> m_subfolders;
    QList<std::shared_ptr<PstItem>> m_items;
    bool m_loaded = false;
    bool m_itemsReleased = false;
    int m_damagedCount = 0;
    uint64_t m_itemsResumeAfter = 0;
    int m_itemsDamagedSoFar = 0;
    ChildLoader m_childLoader;
    SubfolderLoader m_subfolderLoader;
    std::shared_ptr<PstFolderIndex> m_folderIndex;
};
