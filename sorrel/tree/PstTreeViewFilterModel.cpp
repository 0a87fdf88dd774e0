/*
 * Sorts each level of the source tree by the text of its sort role with a case-insensitive
 * collator. Ties under the collator fall back to a case-folded and then an exact comparison. When
 * empty folders are hidden, a row stays only if its folder, or some subfolder below it, holds
 * items or may still load subfolders. Folders are found through PstTreeModel::folderAt, so
 * filtering only takes effect when the source model is a PstTreeModel.
 */
#include "sorrel/tree/PstTreeViewFilterModel.h"

#include "sorrel/tree/PstTreeModel.h"

PstTreeViewFilterModel::PstTreeViewFilterModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortLocaleAware(true);
    setDynamicSortFilter(true);
    sort(0, Qt::AscendingOrder);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    m_collator.setNumericMode(false);
}

bool PstTreeViewFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QString l = left.data(sortRole()).toString();
    const QString r = right.data(sortRole()).toString();
    const int byCollator = m_collator.compare(l, r);
    if (byCollator != 0)
        return byCollator < 0;
    // Labels equal to the collator, such as "Inbox" and "inbox", go to a case-folded compare and
    // then to exact code-unit order, so two different labels never count as equal.
    const int folded = l.compare(r, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : l < r;
}

void PstTreeViewFilterModel::setHideEmptyFolders(bool hide)
{
    if (m_hideEmpty == hide)
        return;
    m_hideEmpty = hide;
    invalidateFilter();
}

bool PstTreeViewFilterModel::acceptsFolder(const PstFolderItem* folder)
{
    if (!folder || folder->itemCount() > 0)
        return true;
    // An unloaded folder that has a child loader is kept, because its subfolders are unknown until
    // fetchMore runs. Loaded folders are searched depth-first for any subfolder with items.
    if (!folder->isLoaded() && folder->childLoader())
        return true;
    for (const auto& sub : folder->subfolders()) {
        if (acceptsFolder(sub.get()))
            return true;
    }
    return false;
}

bool PstTreeViewFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!m_hideEmpty)
        return true;
    const auto* tree = qobject_cast<const PstTreeModel*>(sourceModel());
    if (!tree)
        return true;
    const QModelIndex index = tree->index(sourceRow, 0, sourceParent);
    return acceptsFolder(index.isValid() ? tree->folderAt(index) : nullptr);
}
