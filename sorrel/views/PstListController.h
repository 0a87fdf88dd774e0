#pragma once
// Drives the item list: shows a folder's records as cards in a PSTListView,
// sorts them through a proxy, and reports the record the user picks.
//
//   PstListController(PSTListView* view, QObject* parent)
//   showFolder(folder)      list a folder's records, read off the GUI thread
//                           when the folder has not read them all (same
//                           folder again: no-op); the view says "Loading…"
//                           while nothing is listed yet
//   setItems(list)          show a list of records (same list again: no-op)
//   setSearchResults(rows, terms)  show a search's rows
//   sortBy(column, order)   column 1 subject, 3 date, else title;
//                           order -1 unsorted, 0 ascending, else descending
//   isEmpty()               nothing listed
//   selectItem(item)        select the row of a listed record
//   selectNewest()          select the newest listed record
//   selectWhenListed(fn)    call fn once the folder is listed whole (at
//                           once when nothing loads); dropped when the list
//                           changes or the user picks a row first
//   selectedItems()         the selected records in list order (Shift and
//                           Ctrl select several); the right-click menu acts
//                           on them (PstItemActions) and asks for printing
//                           through printRequested
//   itemSelected(item)      the picked record (a search row's live item too);
//                           empty when the list changed
//   searchResultSelected(row)  the picked search row without a live item
//   folderListed(folder)    every record of the shown folder is listed

#include "sorrel/folders/PstFolderItem.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/search/PstSearch.h"
#include "sorrel/views/PstListSortProxy.h"

#include <QObject>

#include <functional>
#include <utility>

class PSTListView;
class PstListModel;
class PstListViewDelegate;
class QItemSelection;
class QMenu;
class QWidget;

class PstListController : public QObject
{
    Q_OBJECT
public:
    PstListController(PSTListView* view, QObject* parent);

    void setItems(const QList<std::shared_ptr<PstItem>>& items);
    void showFolder(const PstFolderItemPtr& folder);
    bool isLoading() const;
    void selectWhenListed(std::function<void()> select);
    // The selection waiting for the folder to be listed (empty when none);
    // it no longer waits.
    std::function<void()> takeWhenListed() { return std::exchange(m_whenListed, nullptr); }
    void setSearchResults(const PstSearchRows& rows, const QStringList& terms);
    void sortBy(int column, int order);
    bool isEmpty() const;
    // Selects the row showing item (nothing when it is not listed).
    void selectItem(const std::shared_ptr<PstItem>& item);
    // By sort time; false when the list is empty.
    bool selectNewest();
    // The selected records in list order; search rows without a live record
    // are left out.
    QList<std::shared_ptr<PstItem>> selectedItems() const;
    // The context menu for the selection (the caller owns it).
    QMenu* contextMenu(QWidget* parent);

    // The words of the search listed; empty while a folder is listed.
    QStringList searchTerms() const;

    PstListModel* model() const { return m_model; }
    PstListSortProxy* proxy() const { return m_proxy; }

signals:
    void itemSelected(std::shared_ptr<PstItem> item);
    void searchResultSelected(PstSearchResult result);
    void printRequested(QList<std::shared_ptr<PstItem>> items);
    void folderListed(const PstFolderItemPtr& folder);

private:
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void onLoadingChanged(bool loading);
    void listChanged();

    PSTListView* m_view = nullptr;
    PstListModel* m_model = nullptr;
    PstListSortProxy* m_proxy = nullptr;
    PstListViewDelegate* m_delegate = nullptr;
    QList<std::shared_ptr<PstItem>> m_items;  // setItems' list
    std::function<void()> m_whenListed;
};
