/*
 * Connects a PSTListView to a PstListModel through a PstListSortProxy and a card delegate, and
 * turns the view's selection into itemSelected or searchResultSelected. Each switch of list
 * (setItems, showFolder, setSearchResults) first runs listChanged, which drops any selection
 * waiting in m_whenListed and emits a null itemSelected; the model's folderListed then runs the
 * waiting selection once. The view shows proxy rows, so each lookup maps them to source rows
 * before asking the model for a record. The right-click menu is built from selectedItems by
 * PstItemActions, and printing leaves as printRequested.
 */
#include "sorrel/views/PstListController.h"

#include "sorrel/views/PSTListView.h"
#include "sorrel/views/PstItemActions.h"
#include "sorrel/views/PstListModel.h"
#include "sorrel/views/PstListViewDelegate.h"

#include <QItemSelectionModel>
#include <QMenu>

#include <algorithm>
#include <utility>

// The model and proxy belong to the controller, the delegate to the view. The view creates its
// selection model in setModel, so the selectionChanged connection must come after it.
PstListController::PstListController(PSTListView* view, QObject* parent) : QObject(parent), m_view(view)
{
    m_model = new PstListModel(this);
    m_proxy = new PstListSortProxy(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(Qt::DisplayRole);
    m_delegate = new PstListViewDelegate(view);
    view->setModel(m_proxy);
    view->setItemDelegate(m_delegate);
    view->setMinimumWidth(0);
    // Rows of one folder share their height; the view need not ask each row.
    view->setUniformItemSizes(true);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PstListController::onSelectionChanged);
    connect(m_model, &PstListModel::loadingChanged, this, &PstListController::onLoadingChanged);
    connect(m_model, &PstListModel::folderListed, this, [this](const PstFolderItemPtr& folder) {
        emit folderListed(folder);
        // std::exchange empties m_whenListed before the call, so a waiting selection runs at most
        // once, and one that the callback sets anew is not wiped afterwards.
        if (auto select = std::exchange(m_whenListed, nullptr))
            select();
    });
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A right click outside the selection selects the row under it first.
        const QModelIndex under = m_view->indexAt(pos);
        // In ExtendedSelection, setCurrentIndex without modifiers replaces the selection with that
        // row, so the menu acts on the clicked row.
        if (under.isValid() && !m_view->selectionModel()->isSelected(under))
            m_view->setCurrentIndex(under);
        // A click on empty space with nothing selected opens no menu.
        if (selectedItems().isEmpty())
            return;
        QMenu* menu = contextMenu(m_view);
        // contextMenu hands ownership to its caller and popup returns at once, so the menu frees
        // itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_view->viewport()->mapToGlobal(pos));
    });
}

QList<std::shared_ptr<PstItem>> PstListController::selectedItems() const
{
    QList<std::shared_ptr<PstItem>> items;
    if (!m_view || !m_view->selectionModel())
        return items;
    QModelIndexList rows = m_view->selectionModel()->selectedIndexes();
    // selectedIndexes come in the order they were picked; sorting by proxy row gives the order the
    // list shows. Ctrl-clicking rows 5 then 2 yields 2, 5.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows) {
        // Search rows without a live item give null here and are skipped.
        if (auto item = m_model->itemAt(m_proxy->mapToSource(index).row()))
            items.append(item);
    }
    return items;
}

QMenu* PstListController::contextMenu(QWidget* parent)
{
    return PstItemActions::itemMenu(selectedItems(), parent,
                                    [this](const QList<std::shared_ptr<PstItem>>& items) { emit printRequested(items); });
}

void PstListController::setItems(const QList<std::shared_ptr<PstItem>>& items)
{
    // The same list again is a no-op only while a plain list is shown. After a folder or a search,
    // the same list is set anew. The comparison is element by element on the shared pointers.
    if (!m_model->isSearchMode() && !m_model->folder() && items == m_items)
        return;
    listChanged();
    m_items = items;
    m_model->setItems(items);
}

void PstListController::showFolder(const PstFolderItemPtr& folder)
{
    if (!folder) {
        setItems({});
        return;
    }
    // After a search, the same folder is listed again rather than ignored.
    if (!m_model->isSearchMode() && folder == m_model->folder())
        return;
    listChanged();
    // Given up, not cleared: clearing a list still shared with the model
    // makes an empty one of the same room.
    m_items = {};
    m_model->setFolder(folder);
}

bool PstListController::isLoading() const { return m_model->isLoading(); }

void PstListController::selectWhenListed(std::function<void()> select)
{
    // When nothing loads, the list is already whole, so select runs now and any older waiting
    // selection is dropped. Otherwise select replaces it.
    if (!m_model->isLoading()) {
        m_whenListed = nullptr;
        if (select)
            select();
        return;
    }
    m_whenListed = std::move(select);
}

void PstListController::listChanged()
{
    m_whenListed = nullptr;
    emit itemSelected(nullptr);
}

void PstListController::onLoadingChanged(bool loading)
{
    if (m_view)
        m_view->setPlaceholderText(loading ? tr("Loading…") : QString());
}

void PstListController::setSearchResults(const PstSearchRows& rows, const QStringList& terms)
{
    listChanged();
    m_items = {};
    m_model->setSearchResults(rows, terms);
}

void PstListController::sortBy(int column, int order)
{
    // The column only picks the role; the proxy always sorts column 0. sortBy(3, 1) sorts by
    // SortTimeRole, descending; sortBy(0, -1) restores the model's order.
    m_proxy->setSortRole(column == 1 ? PstListRoles::SubjectRole
                         : column == 3 ? PstListRoles::SortTimeRole
                                       : int(Qt::DisplayRole));
    if (order == -1)
        m_proxy->sort(-1);
    else
        m_proxy->sort(0, order == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

bool PstListController::isEmpty() const
{
    // A folder still loading with no rows yet does not count as empty.
    return m_model->rowCount() == 0 && !m_model->isLoading();
}

void PstListController::selectItem(const std::shared_ptr<PstItem>& item)
{
    if (!item || !m_view)
        return;
    // Searched in source rows and mapped to the proxy, since the view shows proxy rows.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->itemAt(row) == item) {
            const QModelIndex index = m_proxy->mapFromSource(m_model->index(row));
            m_view->setCurrentIndex(index);
            m_view->scrollTo(index);
            return;
        }
    }
}

bool PstListController::selectNewest()
{
    int newest = -1;
    quint64 newestTime = 0;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const quint64 time = m_model->sortTimeKey(row);
        // The strict > keeps the first of equal times. Taking row 0 when newest is -1 means that a
        // list whose keys are all 0 (index rows only) selects its first row.
        if (newest < 0 || time > newestTime) {
            newest = row;
            newestTime = time;
        }
    }
    if (newest < 0 || !m_view)
        return false;
    const QModelIndex index = m_proxy->mapFromSource(m_model->index(newest));
    m_view->setCurrentIndex(index);
    m_view->scrollTo(index, QAbstractItemView::PositionAtCenter);
    return true;
}

void PstListController::onSelectionChanged(const QItemSelection& selected, const QItemSelection&)
{
    // Only newly selected rows count; a change that only deselects emits nothing.
    if (selected.isEmpty() || selected.indexes().isEmpty())
        return;
    // A row picked before the folder is listed whole stays picked.
    m_whenListed = nullptr;
    // Only the first new index drives the preview when several rows are picked at once.
    const QModelIndex source = m_proxy->mapToSource(selected.indexes().first());
    if (!source.isValid())
        return;
    if (auto item = m_model->itemAt(source.row()))
        emit itemSelected(item);
    else if (m_model->isSearchMode())
        emit searchResultSelected(m_model->searchRows().at(source.row()));
}

QStringList PstListController::searchTerms() const
{
    return m_model->isSearchMode() ? m_model->searchTerms() : QStringList();
}
