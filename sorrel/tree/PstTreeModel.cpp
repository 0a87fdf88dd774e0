/*
 * Presents the open PST files as a one-column tree over PstFolderItem nodes. An invisible root
 * holds one file node per row, and each index carries its folder as the internal pointer, so
 * parent() and indexOf() find rows by following parent links and scanning the parent's subfolder
 * list. Subfolders are read lazily: hasChildren and canFetchMore guess from the file's folder
 * index or the node's child count until fetchMore runs the folder's loader and inserts the rows.
 * Folders are named by path keys built from the absolute file path and the chain of folder ids,
 * and indexForKey walks such a key back, fetching at each step. While checkable, check states come
 * from m_choice.
 */
#include "sorrel/tree/PstTreeModel.h"

#include "sorrel/folders/PstFolderIndex.h"

#include <QFileInfo>
#include <QIcon>
#include <QStringList>
#include <QUrl>

namespace {

bool isLoadedFolder(const PstFolderItem* folder)
{
    // The tree needs the subfolders only; the items are the item list's.
    return folder->subfoldersLoaded();
}

// A linear scan that returns -1 when child is not among the parent's subfolders; parent() and
// indexOf() treat -1 as no index.
int rowIn(const PstFolderItem* parent, const PstFolderItem* child)
{
    const auto& subs = parent->subfolders();
    for (int i = 0; i < subs.size(); ++i) {
        if (subs[i].get() == child)
            return i;
    }
    return -1;
}

// Null when there is no parent or the parent is not a folder.
PstFolderItem* parentFolder(const PstFolderItem* folder)
{
    return dynamic_cast<PstFolderItem*>(folder->parent().get());
}

} // namespace

// A null root is replaced by a fresh empty one, and resetFiles also builds a new one, so m_root is
// never null.
PstTreeModel::PstTreeModel(PstFolderItemPtr root, QObject* parent)
    : QAbstractItemModel(parent), m_root(root ? std::move(root) : std::make_shared<PstFolderItem>())
{
}

PstFolderItem* PstTreeModel::folderAt(const QModelIndex& index) const
{
    // The invalid index stands for the root. Other indexes carry their folder pointer, set by
    // index() and indexOf().
    if (!index.isValid())
        return m_root.get();
    return static_cast<PstFolderItem*>(index.internalPointer());
}

QModelIndex PstTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // There is one column only, and children exist only under column-0 parents.
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0))
        return {};
    PstFolderItem* p = folderAt(parent);
    if (!p || row >= p->subfolders().size())
        return {};
    return createIndex(row, column, p->subfolders()[row].get());
}

QModelIndex PstTreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    PstFolderItem* p = parentFolder(folderAt(index));
    // File nodes, whose parent is the root, and the root itself have no valid parent index.
    if (!p || p == m_root.get())
        return {};
    PstFolderItem* grand = parentFolder(p);
    if (!grand)
        return {};
    // The parent's row is found in the grandparent's subfolder list; for a child of a file node,
    // the grandparent is the root.
    const int row = rowIn(grand, p);
    return row < 0 ? QModelIndex() : createIndex(row, 0, p);
}

int PstTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    PstFolderItem* p = folderAt(parent);
    return p ? int(p->subfolders().size()) : 0;
}

int PstTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant PstTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    PstFolderItem* folder = folderAt(index);
    switch (role) {
    case Qt::DisplayRole:
        return folder->label() + folder->countSuffix();
    case Qt::DecorationRole:
        return QIcon(folder->iconPath());
    case Qt::ToolTipRole:
        // Damaged descriptors left out of the folder are told here, not hidden.
        if (const QString damaged = folder->damagedText(); !damaged.isEmpty())
            return damaged;
        return {};
    case FilePathRole:
        return folder->filePath();
    case Qt::CheckStateRole:
        // The check state is reported only while checkable, so otherwise no check box is drawn.
        if (m_checkable)
            return m_choice.isChosen(*folder) ? Qt::Checked : Qt::Unchecked;
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags PstTreeModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractItemModel::flags(index);
    if (m_checkable && index.isValid())
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool PstTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Accepts only check-state edits on this model's own indexes while checkable.
    if (!m_checkable || role != Qt::CheckStateRole || !index.isValid() || index.model() != this)
        return false;
    m_choice.set(*folderAt(index), value.toInt() != Qt::Unchecked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    // Every loaded row beneath the edited one is announced again for the check-state role as well.
    refreshRowsBelow(index, {Qt::CheckStateRole});
    emit folderChoiceChanged();
    return true;
}

void PstTreeModel::setCheckable(bool checkable)
{
    if (m_checkable == checkable)
        return;
    m_checkable = checkable;
    // Toggling announces the check role again for every loaded row, so views add or drop the
    // boxes.
    refreshRowsBelow({}, {Qt::CheckStateRole});
}

bool PstTreeModel::guessHasChildren(PstFolderItem* folder) const
{
    // Before loading, the file's folder index, when present, answers from its set of folder ids
    // that have subfolders; without it, the node's child count is used.
    if (PstFolderItemPtr file = folder->fileNode()) {
        if (const auto& stats = file->folderIndex())
            return stats->foldersWithSubfolders.contains(folder->id());
    }
    return folder->childNodes() != 0;
}

bool PstTreeModel::hasChildren(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return false;
    PstFolderItem* folder = folderAt(parent);
    if (!folder)
        return false;
    // The root and loaded folders answer from their real subfolder lists.
    if (folder == m_root.get() || isLoadedFolder(folder))
        return !folder->subfolders().isEmpty();
    return guessHasChildren(folder);
}

bool PstTreeModel::canFetchMore(const QModelIndex& parent) const
{
    PstFolderItem* folder = folderAt(parent);
    // The root is never fetched: its rows come only from appendFile and resetFiles.
    if (!folder || folder == m_root.get() || isLoadedFolder(folder))
        return false;
    return guessHasChildren(folder);
}

void PstTreeModel::fetchMore(const QModelIndex& parent)
{
    PstFolderItem* folder = folderAt(parent);
    if (!folder || folder == m_root.get() || folder->subfoldersLoaded())
        return;
    // Load into side lists first: the new rows may only become visible
    // between beginInsertRows and endInsertRows (proxies count rows when the
    // insertion is announced). A folder with a subfolder loader reads no
    // item here: the item list reads them off the GUI thread.
    folder->setLoaded(true);
    QList<PstFolderItemPtr> subfolders;
    QList<std::shared_ptr<PstItem>> items;
    if (const auto& subfolderLoader = folder->subfolderLoader()) {
        subfolderLoader(*folder, subfolders);
        folder->releaseItems();
    } else if (const auto& loader = folder->childLoader()) {
        loader(*folder, subfolders, items);
    }
    // Null entries from a loader are dropped before the new rows are counted.
    subfolders.removeAll(nullptr);
    if (!subfolders.isEmpty()) {
        // New rows go after any existing ones: with 2 subfolders present and 3 loaded, rows 2 to 4
        // are announced.
        const int first = int(folder->subfolders().size());
        beginInsertRows(parent, first, first + int(subfolders.size()) - 1);
        for (auto& sub : subfolders)
            folder->addSubfolder(std::move(sub));
        endInsertRows();
    }
    for (auto& item : items)
        folder->addItem(std::move(item));
    // When items were added, the display of the folder's own row is announced again.
    if (parent.isValid() && !items.isEmpty())
        emit dataChanged(parent, parent, {Qt::DisplayRole});
}

QModelIndex PstTreeModel::indexOf(const PstFolderItem* folder) const
{
    if (!folder || folder == m_root.get())
        return {};
    PstFolderItem* p = parentFolder(folder);
    if (!p)
        return {};
    const int row = rowIn(p, folder);
    if (row < 0)
        return {};
    // The check is recursive: a folder gets an index only if every ancestor up to the root is
    // reachable, so a detached node yields an invalid index.
    if (p != m_root.get() && !indexOf(p).isValid())
        return {};
    return createIndex(row, 0, const_cast<PstFolderItem*>(folder));
}

void PstTreeModel::appendFile(const PstFolderItemPtr& fileNode)
{
    if (!fileNode)
        return;
    // A new file node always goes into the last row under the root.
    const int row = int(m_root->subfolders().size());
    beginInsertRows({}, row, row);
    m_root->addSubfolder(fileNode);
    endInsertRows();
}

void PstTreeModel::removeRow(const QModelIndex& index)
{
    if (!index.isValid() || index.model() != this)
        return;
    const QModelIndex p = parent(index);
    // The owner is the parent folder, or the root when a file node is removed.
    PstFolderItem* owner = folderAt(p);
    beginRemoveRows(p, index.row(), index.row());
    owner->removeChild(index.row());
    endRemoveRows();
}

void PstTreeModel::resetFiles(const QList<PstFolderItemPtr>& fileNodes)
{
    beginResetModel();
    // A fresh root: the old file nodes leave with the old one.
    m_root = std::make_shared<PstFolderItem>();
    for (const auto& node : fileNodes) {
        if (node)
            m_root->addSubfolder(node);
    }
    endResetModel();
}

void PstTreeModel::refreshRowsBelow(const QModelIndex& parent, const QList<int>& roles)
{
    // Recurses only over rows already in the tree; rowCount never fetches, so unread subfolders
    // are not touched.
    const int rows = rowCount(parent);
    if (rows == 0)
        return;
    emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent), roles);
    for (int r = 0; r < rows; ++r)
        refreshRowsBelow(index(r, 0, parent), roles);
}

void PstTreeModel::refreshLabels() { refreshRowsBelow({}, {Qt::DisplayRole}); }

void PstTreeModel::refreshLabel(const PstFolderItem* folder)
{
    const QModelIndex at = indexOf(folder);
    if (at.isValid())
        emit dataChanged(at, at, {Qt::DisplayRole});
}

QString PstTreeModel::pathKey(const QString& filePath, const QList<uint64_t>& idPath)
{
    // A folder without a file path gets an empty key.
    if (filePath.isEmpty())
        return {};
    // Percent-encoding turns every slash or bar in the path into an escape. For example, /x/a.pst
    // with ids 5 and 9 gives %2Fx%2Fa.pst|5/9, so the first bar always ends the path.
    QString key = QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(filePath).absoluteFilePath()));
    key += QLatin1Char('|');
    QStringList ids;
    ids.reserve(idPath.size());
    for (uint64_t id : idPath)
        ids.append(QString::number(id));
    return key + ids.join(QLatin1Char('/'));
}

QString PstTreeModel::pathKey(PstFolderItem* folder) const
{
    if (!folder || folder == m_root.get())
        return {};
    PstFolderItemPtr file = folder->fileNode();
    if (!file || file.get() == m_root.get())
        return {};
    return pathKey(file->filePath(), folder->idPath());
}

QModelIndex PstTreeModel::indexForKey(const QString& key)
{
    // A key without a bar uses the older form of row paths: 0/3 means row 3 under the first file,
    // and each step fetches before indexing.
    const int bar = key.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        // Older form: row numbers counted from the root.
        QModelIndex at;
        const QStringList parts = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            bool ok = false;
            const int row = part.toInt(&ok);
            if (!ok || row < 0)
                return {};
            if (canFetchMore(at))
                fetchMore(at);
            at = index(row, 0, at);
            if (!at.isValid())
                return {};
        }
        return at;
    }

    // The decoded path is compared with each file node's absolute path; no match gives an invalid
    // index.
    const QString path = QUrl::fromPercentEncoding(key.left(bar).toLatin1());
    QModelIndex at;
    const auto& files = m_root->subfolders();
    for (int row = 0; row < files.size(); ++row) {
        if (QFileInfo(files[row]->filePath()).absoluteFilePath() == path) {
            at = index(row, 0);
            break;
        }
    }
    if (!at.isValid())
        return {};

    const QStringList parts = key.mid(bar + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        bool ok = false;
        const quint64 id = part.toULongLong(&ok);
        // A non-numeric part ends the walk, and the folder reached so far is returned.
        if (!ok)
            break;
        // fetchMore returns at once for folders already loaded, so it is called at every step.
        fetchMore(at);
        PstFolderItem* folder = folderAt(at);
        QModelIndex next;
        const auto& subs = folder->subfolders();
        for (int row = 0; row < subs.size(); ++row) {
            if (subs[row]->id() == id) {
                next = index(row, 0, at);
                break;
            }
        }
        // An id missing from the subfolders gives an invalid index for the whole key.
        if (!next.isValid())
            return {};
        at = next;
    }
    return at;
}
