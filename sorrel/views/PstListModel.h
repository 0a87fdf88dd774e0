#pragma once
// One-column model of the item list: one row per record, answering the
// roles of PstListRoles from the record itself (no per-row copies). In
// search mode (from setSearchResults, also with no rows, until a folder or
// items are set) its rows are the search results: rows with a live item
// answer from the item, index rows from the index
// (read when drawn, the cards of recently drawn rows kept). A read that
// finds a row's index damaged (it was deleted, and its rows read empty from
// then on) is not kept, and is reported through searchIndexDamaged, so that
// the rows are replaced rather than drawn blank.
//
// A folder is listed with a loading state: setFolder() lists at once the
// items a folder holds; a folder whose items are not read is loading
// (isLoading) while a PstFolderItemsLoader reads them off the GUI thread,
// and its rows are appended batch by batch, so the first cards show long
// before a large folder is read. When the last batch is in, the folder keeps
// the items as its own; a read dropped for another list leaves the folder
// the items read so far, and listing it again reads on from there.
//
// Lives on the GUI thread; the loader's read shares nothing with it but the
// records it hands over.

#include "sorrel/folders/PstFolderItem.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/search/PstSearch.h"
#include "sorrel/views/PstListRoles.h"

#include <QAbstractListModel>

class PstFolderItemsLoader;

class PstListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit PstListModel(QObject* parent = nullptr);

    // Resets the model to items (no folder).
    void setItems(const QList<std::shared_ptr<PstItem>>& items);
    // Resets the model to the items of folder (none for null), read in the
    // background when the folder has not read them all.
    void setFolder(const PstFolderItemPtr& folder);
    PstFolderItemPtr folder() const { return m_folder; }
    // The folder's items are still being read; rows keep coming.
    bool isLoading() const { return m_loading; }
    PstFolderItemsLoader* loader() const { return m_loader; }
    const QList<std::shared_ptr<PstItem>>& items() const { return m_items; }
    // Resets the model to search rows: search mode, also with none, until a
    // folder or items are set.
    void setSearchResults(const PstSearchRows& rows, const QStringList& terms);
    const PstSearchRows& searchRows() const { return m_rows; }
    bool isSearchMode() const { return m_searchMode; }
    // The words of the search shown; empty in folder mode.
    const QStringList& searchTerms() const { return m_terms; }
    // The row's live item (null for index rows).
    std::shared_ptr<PstItem> itemAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Sort time per row, taken from the records once per row on first use.
    quint64 sortTimeKey(int row) const;

    // The rows as they are now, for reading sort keys on another thread: the
    // lists are shared, not copied, and the records are only read.
    struct SortSnapshot {
        QList<std::shared_ptr<PstItem>> items;
        PstSearchRows rows;
        bool search = false;
        int count = 0;
    };
    SortSnapshot sortSnapshot() const { return {m_items, m_rows, m_searchMode, rowCount()}; }

    // False, with the damage reported, when reading row's card or texts
    // found its index damaged.
    bool readSound(int row) const;

signals:
    // Loading started (true) or ended (false: every item listed, or the read
    // was dropped for another list).
    void loadingChanged(bool loading);
    // Every item of folder is listed.
    void folderListed(const PstFolderItemPtr& folder);
    // Drawing a search row found its index damaged (queued; once per list
    // of rows): the rows of that index read empty.
    void searchIndexDamaged();

private:
    void setLoading(bool loading);
    // A read in progress ends here; the folder keeps what was read.
    void stopLoading();
    void onBatch(const QList<std::shared_ptr<PstItem>>& items, int damagedBefore);
    void onLoaded(int damaged);
    void buildTimeKeys() const;
    void clearRows();  // rows, search state and sort keys
    QVariant itemData(const PstItem& item, int role) const;
    QVariant recordData(int row, int role) const;
    QString snippet(int row) const;

    PstFolderItemsLoader* m_loader = nullptr;
    PstFolderItemPtr m_folder;
    bool m_loading = false;
    int m_damagedSoFar = 0;  // while loading: before the last row read
    QList<std::shared_ptr<PstItem>> m_items;
    PstSearchRows m_rows;
    bool m_searchMode = false;
    QStringList m_fieldNames;           // translated, by field value
    QStringList m_terms;
    mutable QHash<int, PstSearchCard> m_cards;  // index rows' cards, a few hundred at most
    mutable QHash<int, QString> m_snippets;
    mutable QList<quint64> m_timeKeys;
    mutable bool m_damageReported = false;
};
