/*
 * Builds and maintains folder records. fromLibpst makes one from a parsed folder, and loadChildren
 * or loadSubfolders fill it through the installed loaders, with m_loaded and m_itemsReleased
 * tracking what has been read. A subfolder is held both in m_subfolders and among the base class's
 * children, while items are kept only in m_items with the folder set as their parent. releaseItems
 * and adoptItems swap the item list without touching the subfolders, and copyFolders and clone
 * build second trees. Before a folder is loaded, its item count comes from the folder index held
 * by the file node.
 */
#include "sorrel/folders/PstFolderItem.h"

#include "common/Log.h"
#include "sorrel/folders/PstFolderIndex.h"
#include "sorrel/items/PstTextDecoding.h"

#include <QCoreApplication>

PstFolderItem::PstFolderItem() = default;

PstFolderItemPtr PstFolderItem::fromLibpst(const PstLock&, pst_item* item, const PstNode& node)
{
    auto folder = std::make_shared<PstFolderItem>();
    // A null item gives an empty record with its members left at their defaults.
    if (!item)
        return folder;
    folder->setName(decodeText(item, item->file_as));
    folder->setId(node.id);
    folder->setDescriptorId(node.id);
    // An invalid node leaves -1, the no-node value of childNodes().
    folder->m_childNodes = node.valid() ? node.childCount : -1;
    // libpst's structures are packed: copy the member before Qt binds a
    // reference to it (a misaligned reference otherwise).
    const char* const containerClass = item->ascii_type;
    folder->m_containerClass = containerClass ? QString::fromLatin1(containerClass) : QString();
    const int32_t contentCount = item->folder ? item->folder->item_count : 0;
    // A negative count read from the file is clamped to 0.
    folder->m_contentCount = qMax(0, int(contentCount));
    return folder;
}

QString PstFolderItem::iconPath() const
{
    if (m_containerClass == QLatin1String("IPF.Appointment"))
        return QStringLiteral(":/img/calendar@3x.png");
    if (m_containerClass == QLatin1String("IPF.Contact"))
        return QStringLiteral(":/img/contact@3x.png");
    if (m_containerClass == QLatin1String("IPF.Journal"))
        return QStringLiteral(":/img/diary@3x.png");
    if (m_containerClass == QLatin1String("IPF.StickyNote"))
        return QStringLiteral(":/img/notepaper@3x.png");
    if (m_containerClass == QLatin1String("IPF.Task"))
        return QStringLiteral(":/img/task@3x.png");
    return QStringLiteral(":/img/folder@3x.png");
}

std::shared_ptr<PstItem> PstFolderItem::clone() const
{
    auto copy = std::make_shared<PstFolderItem>();
    // Subfolders are the children; the base copy clones them.
    copyBaseInto(*copy);
    // After the base copy, copy holds its own cloned children; those that are folders become its
    // subfolder list, in the same order.
    for (const auto& child : copy->children()) {
        if (auto sub = std::dynamic_pointer_cast<PstFolderItem>(child))
            copy->m_subfolders.append(sub);
    }
    // Items are cloned and linked to the copy, unlike in copyFolders.
    for (const auto& item : m_items)
        copy->addItem(item->clone());
    copyFolderMembersInto(*copy);
    return copy;
}

PstFolderItemPtr PstFolderItem::copyFolders() const
{
    auto copy = std::make_shared<PstFolderItem>();
    copyBaseInto(*copy, false);
    // Each subfolder is copied by copyFolders in turn, so the copy is built from folders alone.
    for (const PstFolderItemPtr& sub : m_subfolders)
        copy->addSubfolder(sub->copyFolders());
    // addItem is not called, so the shared items keep this tree's folder as their parent.
    copy->m_items = m_items;  // the list is shared, not its records copied
    copyFolderMembersInto(*copy);
    return copy;
}

void PstFolderItem::copyFolderMembersInto(PstFolderItem& copy) const
{
    copy.m_label = m_label;
    copy.m_containerClass = m_containerClass;
    copy.m_contentCount = m_contentCount;
    copy.m_childNodes = m_childNodes;
    copy.m_loaded = m_loaded;
    copy.m_itemsReleased = m_itemsReleased;
    copy.m_damagedCount = m_damagedCount;
    copy.m_itemsResumeAfter = m_itemsResumeAfter;
    copy.m_itemsDamagedSoFar = m_itemsDamagedSoFar;
    // The copy gets the same loader function objects and the same index pointer, so it reads
    // through the same loaders and the same counts.
    copy.m_childLoader = m_childLoader;
    copy.m_subfolderLoader = m_subfolderLoader;
    copy.m_folderIndex = m_folderIndex;
}

PstFolderItemPtr PstFolderItem::subfolderById(uint64_t id) const
{
    for (const PstFolderItemPtr& sub : m_subfolders) {
        if (sub->id() == id)
            return sub;
    }
    return {};
}

void PstFolderItem::addSubfolder(PstFolderItemPtr folder)
{
    if (!folder)
        return;
    // The subfolder is registered both as a base child and in m_subfolders; removeChild keeps the
    // two lists in step.
    addChild(folder);
    m_subfolders.append(std::move(folder));
}

void PstFolderItem::addItem(std::shared_ptr<PstItem> item)
{
    if (!item)
        return;
    // shared_from_this requires this folder to be owned by a shared_ptr already, as the
    // make_shared records here are.
    item->setParent(shared_from_this());
    m_items.append(std::move(item));
}

void PstFolderItem::loadChildren()
{
    if (isLoaded())
        return;
    // Released items come back; the subfolders stay the records they are.
    const bool itemsOnly = m_loaded;
    m_loaded = true;
    m_itemsReleased = false;
    // Without a loader the folder counts as loaded with whatever it already holds.
    if (!m_childLoader)
        return;
    // Items read in part before are read again, all of them.
    m_items = {};
    m_itemsResumeAfter = 0;
    m_itemsDamagedSoFar = 0;
    QList<PstFolderItemPtr> subfolders;
    QList<std::shared_ptr<PstItem>> items;
    m_childLoader(*this, subfolders, items);
    if (!itemsOnly) {
        for (auto& f : subfolders)
            addSubfolder(std::move(f));
    }
    for (auto& i : items)
        addItem(std::move(i));
}

void PstFolderItem::loadSubfolders()
{
    if (subfoldersLoaded())
        return;
    // Without a subfolder loader, the items are read as well, through loadChildren.
    if (!m_subfolderLoader) {
        loadChildren();
        return;
    }
    m_loaded = true;
    // Loaded but released: subfoldersLoaded() becomes true, isLoaded() stays false, and the next
    // loadChildren takes items only.
    m_itemsReleased = true;
    QList<PstFolderItemPtr> subfolders;
    m_subfolderLoader(*this, subfolders);
    for (auto& f : subfolders)
        addSubfolder(std::move(f));
}

void PstFolderItem::releaseItems()
{
    // Only items filled by a child loader are dropped, since only those can be read back.
    if (!m_loaded || !m_childLoader)
        return;
    m_items = {};
    m_itemsReleased = true;
    m_itemsResumeAfter = 0;
    m_itemsDamagedSoFar = 0;
}

void PstFolderItem::adoptItems(const QList<std::shared_ptr<PstItem>>& items, bool complete, uint64_t resumeAfter,
                               int damagedSoFar)
{
    m_items.clear();
    m_items.reserve(items.size());
    for (const auto& item : items)
        addItem(item);
    m_loaded = true;
    // Incomplete means released: isLoaded() stays false, and the resume point and damaged count
    // are kept for the next background read.
    m_itemsReleased = !complete;
    m_itemsResumeAfter = complete ? 0 : resumeAfter;
    m_itemsDamagedSoFar = complete ? 0 : damagedSoFar;
}

int PstFolderItem::itemCount() const
{
    // For example, a loaded folder holding 12 items returns 12. An unloaded one looks its id up in
    // the index of the depth-0 record and gets 0 when that record, its index or the entry is
    // missing.
    if (isLoaded() || !m_childLoader)
        return int(m_items.size());
    // Not loaded yet: the count collected for this folder in the background.
    std::shared_ptr<const PstItem> node = shared_from_this();
    while (node && node->depth() != 0)
        node = node->parent();
    const auto* file = dynamic_cast<const PstFolderItem*>(node.get());
    if (!file || !file->m_folderIndex)
        return 0;
    return file->m_folderIndex->itemCounts.value(id(), 0);
}

QString PstFolderItem::damagedText() const
{
    if (m_damagedCount <= 0)
        return {};
    // Passing m_damagedCount as n selects the plural form.
    return QCoreApplication::translate("PstFolderItem", "%n damaged item(s) skipped", nullptr, m_damagedCount);
}

QString PstFolderItem::countSuffix() const
{
    const int n = itemCount();
    // The suffix is empty for zero items, including an unloaded folder with no index entry.
    return n > 0 ? QCoreApplication::translate("PstFolderItem", " (%n item(s))", nullptr, n) : QString();
}

PstFolderItemPtr PstFolderItem::fileNode()
{
    std::shared_ptr<PstItem> node = shared_from_this();
    // Climbs the parents to depth 0; the result is null if the chain ends first or if the depth-0
    // record is not a folder.
    while (node && node->depth() != 0)
        node = node->parent();
    return std::dynamic_pointer_cast<PstFolderItem>(node);
}

QList<uint64_t> PstFolderItem::idPath()
{
    QList<uint64_t> path;
    std::shared_ptr<PstItem> node = shared_from_this();
    // The file node's own id is left out; prepending yields the top-down order.
    while (node && node->depth() != 0) {
        path.prepend(node->id());
        node = node->parent();
    }
    return path;
}

void PstFolderItem::removeChild(int row)
{
    // A row out of range is ignored.
    if (row < 0 || row >= m_subfolders.size())
        return;
    PstFolderItemPtr child = m_subfolders.takeAt(row);
    mw::logInfo(QStringLiteral("Closing PST document %1.").arg(child->name()));
    // Rebuilds the base children without the removed subfolder, comparing by pointer and keeping
    // the others' order.
    QList<std::shared_ptr<PstItem>> kept;
    for (const auto& c : children()) {
        if (c != child)
            kept.append(c);
    }
    clearChildren();
    for (auto& c : kept)
        addChild(std::move(c));
}
