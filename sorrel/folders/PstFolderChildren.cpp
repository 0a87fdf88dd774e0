/*
 * Reads one child descriptor of a folder into a record and decides whether it is shown. Associated
 * messages are set aside before any parse. A child that parses becomes a folder record or an item
 * record, and one that does not is marked damaged when the checked parse says so. Folders are
 * hidden by type, by the hidden attribute, or, right below the file node, by system name or by
 * being the store's search root. The other functions reuse the same walk rule, where a file node's
 * one child is its top of folders, to list damaged children, to read the store's top and display
 * name, and to label that folder.
 */
#include "sorrel/folders/PstFolderChildren.h"

#include "common/Log.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstExtraProperties.h"
#include "sorrel/pstfile/PstFormat.h"
#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QStringList>

namespace {

// Node types are taken from the node id through pstformat::nidType.
constexpr uint64_t kNodeNormalFolder = pstformat::nidtype::NormalFolder;
constexpr uint64_t kNodeSearchFolder = pstformat::nidtype::SearchFolder;
constexpr uint64_t kNodeAssociatedMessage = pstformat::nidtype::AssociatedMessage;

constexpr uint64_t kMessageStoreNode = pstformat::nid::MessageStore;
constexpr uint32_t kAttrHidden = pstformat::tag::AttrHidden;
constexpr uint32_t kFinderEntryId = pstformat::tag::FinderEntryId;  // the search root

uint64_t nodeType(const PstNode& node)
{
    return pstformat::nidType(node.id);
}

// Folders Outlook and Exchange keep beside the top of folders for
// themselves; Outlook never shows them.
bool isSystemFolderName(const QString& name)
{
    // Names are matched exactly, including case, against the folder's name.
    static const QStringList names = {
        QStringLiteral("Search Root"),      QStringLiteral("~MAPISP(Internal)"),
        QStringLiteral("Drizzle"),          QStringLiteral("ItemProcSearch"),
        QStringLiteral("SPAM Search Folder 2"), QStringLiteral("Shared Data"),
    };
    return names.contains(name);
}

// The node id of the store's search root (from the message store's finder
// entry id: flags, provider uid, node id), or 0.
uint64_t searchRootNode(const PstLock& lock, pst_file* pf)
{
    const PstNode store = pstFindNode(lock, pf, kMessageStoreNode);
    const std::optional<PstRawProperty> finder = pstReadRawProperty(lock, pf, store, kFinderEntryId);
    // The entry id must be exactly 24 bytes: 4 flag bytes, 16 of provider uid, then the node id.
    if (!finder || finder->value.size() != 24)
        return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(finder->value.constData()) + 20;
    // Little-endian: bytes 0x21 0x01 0x00 0x00 give node 0x121.
    return uint64_t(b[0]) | uint64_t(b[1]) << 8 | uint64_t(b[2]) << 16 | uint64_t(b[3]) << 24;
}

bool isHiddenFolder(const PstLock& lock, pst_file* pf, const PstNode& node, const PstFolderItem& folder,
                    bool besideTop)
{
    // Search folders are hidden at any depth.
    if (nodeType(node) == kNodeSearchFolder)
        return true;
    const std::optional<PstRawProperty> hidden = pstReadRawProperty(lock, pf, node, kAttrHidden);
    // The folder is hidden when the first byte of the hidden attribute is non-zero.
    if (hidden && !hidden->value.isEmpty() && hidden->value.at(0) != 0)
        return true;
    // The name and search-root tests apply only when the parent is the file node; the store is
    // read again on each call.
    return besideTop && (isSystemFolderName(folder.name()) || node.id == searchRootNode(lock, pf));
}

// What a damaged child was, as far as its message class can still be read.
std::optional<PstItemKind> damagedKind(const PstLock& lock, pst_file* pf, const PstNode& node)
{
    // A normal folder is known by its node type alone, without reading its message class.
    if (nodeType(node) == kNodeNormalFolder)
        return PstItemKind::Folder;
    const std::optional<PstRawProperty> cls = pstReadRawProperty(lock, pf, node, pstformat::tag::MessageClass);
    const std::optional<QByteArray> text = cls ? pstStringValue(*cls) : std::nullopt;
    if (!text || text->isEmpty())
        return std::nullopt;
    switch (pstClassifyMessageClass(text->constData())) {
    case PstMessageClassKind::None: return std::nullopt;
    case PstMessageClassKind::Mail: return PstItemKind::Mail;
    case PstMessageClassKind::Contact:
    // Distribution lists are reported as contacts.
    case PstMessageClassKind::DistList: return PstItemKind::Contact;
    case PstMessageClassKind::Journal: return PstItemKind::Journal;
    case PstMessageClassKind::Calendar: return PstItemKind::Calendar;
    case PstMessageClassKind::Note: return PstItemKind::Note;
    case PstMessageClassKind::Task: return PstItemKind::Task;
    }
    return std::nullopt;
}

// The parse and the record of one child (depth and descriptor not set yet).
PstFolderChild readChild(const PstLock& lock, pst_file* pf, const PstNode& node, const PstFolderItem& parent,
                         PstItemBody* body)
{
    PstFolderChild child;
    bool damaged = false;
    // damaged is set by the checked parse; a null item without it keeps the default outcome and no
    // record.
    const PstParsedItem item = pstParseItemChecked(lock, pf, node.id, &damaged);
    if (!item) {
        if (damaged)
            child.outcome = PstChildOutcome::Damaged;
        return child;
    }
    if (item->folder) {
        // The record is built before the hidden test, because that test looks at its name.
        PstFolderItemPtr folder = PstFolderItem::fromLibpst(lock, item.get(), node);
        if (isHiddenFolder(lock, pf, node, *folder, parent.depth() == 0)) {
            child.outcome = PstChildOutcome::NotShown;
        } else {
            child.outcome = PstChildOutcome::Folder;
            child.record = std::move(folder);
        }
    } else if ((child.record = createItemRecord(lock, pf, node, item.get()))) {
        child.outcome = PstChildOutcome::Item;
        if (body)
            *body = pstReadItemBody(lock, pf, item.get());
    } else {
        child.outcome = PstChildOutcome::NoItem;
    }
    return child;
}

} // namespace

bool pstIsFolderNode(const PstNode& node)
{
    return node.valid() && nodeType(node) == kNodeNormalFolder;
}

PstFolderChild pstReadFolderChild(pst_file* pf, const PstNode& node, const PstFolderItem& parent, PstItemBody* body)
{
    PstFolderChild child;
    if (!pf || !node.valid())
        return child;
    // Associated messages are skipped before the lock is taken and without a parse.
    if (nodeType(node) == kNodeAssociatedMessage) {
        child.outcome = PstChildOutcome::NotShown;
        return child;
    }
    {
        const PstLock lock;
        child = readChild(lock, pf, node, parent, body);
    }
    // Depth and descriptor id are set after the lock is released, and only when there is a record.
    if (child.record) {
        child.record->setDepth(parent.depth() + 1);
        child.record->setDescriptorId(node.id);
    }
    return child;
}

void pstReportDamaged(PstFolderItem& folder, int damaged)
{
    // The count is stored even when it is 0, which replaces any earlier count.
    folder.setDamagedCount(damaged);
    if (damaged > 0)
        mw::logWarning(QStringLiteral("%1 damaged item(s) skipped in folder \"%2\".").arg(damaged).arg(folder.name()));
}

QList<PstDamagedChild> pstDamagedChildren(const PstFolderItem& folder)
{
    QList<PstDamagedChild> kinds;
    const PstFileHandle handle = folder.document();
    if (!handle || !folder.descriptorId())
        return kinds;
    pst_file* pf = handle.get();
    PstIndexTablePtr table;
    {
        const PstLock lock;
        table = pstFileIndex(lock, pf);
    }
    if (!table)
        return kinds;
    // As the child loader walks: a file node's one child is its top of folders.
    const bool topOnly = folder.depth() == 0;
    PstNode node = table->node(folder.descriptorId());
    if (!topOnly)
        node = table->nodeAt(node.firstChild);
    for (; node.valid(); node = topOnly ? PstNode() : table->nodeAt(node.nextSibling)) {
        // Associated messages are stepped over, just as pstReadFolderChild does.
        if (nodeType(node) == kNodeAssociatedMessage)
            continue;
        // The lock is taken per descriptor and released at the end of each pass.
        const PstLock lock;
        bool damaged = false;
        // Each child is parsed again only to learn whether it is damaged; a damaged child's kind
        // stays empty when its class cannot be read.
        pstParseItemChecked(lock, pf, node.id, &damaged);
        if (damaged)
            kinds.append({node.id, damagedKind(lock, pf, node)});
    }
    return kinds;
}

PstStoreTop pstReadStoreTop(pst_file* pf)
{
    PstStoreTop store;
    if (!pf)
        return store;
    // The lock is held for the whole read of the store.
    const PstLock lock;
    store.table = pstFileIndex(lock, pf);
    if (!store.table || !store.table->first().valid())
        return store;
    store.indexed = true;
    // The first index entry is parsed as the root from which the top of folders is found.
    const PstParsedItem root = pstParseItemChecked(lock, pf, store.table->first().id);
    store.top = pstTopOfFolders(lock, pf, root.get());
    // libpst keeps the store's display name (0x3001) in file_as.
    if (root.get() && root.get()->message_store)
        store.displayName = decodeText(root.get(), root.get()->file_as).trimmed();
    return store;
}

void pstLabelTopFolder(PstFolderItem& fileNode, const PstStoreTop& store)
{
    // Without a top of folders or a display name, the label is left unchanged.
    if (!store.top.id || store.displayName.isEmpty())
        return;
    // Needs the file node's subfolders already loaded; the folder is matched by descriptor id.
    for (const PstFolderItemPtr& folder : fileNode.subfolders()) {
        if (folder->descriptorId() == store.top.id)
            folder->setLabel(store.displayName);
    }
}
