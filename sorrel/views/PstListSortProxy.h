#pragma once
// The item list's sort proxy: shows the rows of a PstListModel in the order
// of a permutation computed off the GUI thread, so that sorting a list of
// any size never blocks the window.
//
//   sort(column, order)   column -1 unsorted (applied at once), else by
//                         sortRole(): Qt::DisplayRole (title), SubjectRole
//                         or SortTimeRole; equal keys keep the model's order
//   isSorting()           a sort is being computed; the rows show in their
//                         current order until it is applied
//   sorted()              the order asked for is shown
//
// Titles and subjects compare as people read them: by the collation of the
// default locale at construction (English rules under the C locale, which
// would compare code points), case-insensitively.
//
// A sort reads its keys on a worker thread from a snapshot of the model's
// rows (the shared records, or the index rows through a cursor of its own).
// Its result is applied on the GUI thread as a layout change that keeps
// persistent indexes (the current row, the selection); a newer request or a
// model reset drops an older result. Rows appended while a folder loads show
// after the sorted ones, in the model's order, and are sorted in once the
// folder is listed whole (one sort, not one per batch); rows appended
// outside a load are sorted in at once.
//
// Lives on the GUI thread; the worker shares only the snapshot and a stop
// flag with it, and the proxy waits for it when destroyed.

#include "sorrel/views/PstListRoles.h"

#include <QAbstractProxyModel>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <vector>

class PstListModel;

class PstListSortProxy : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit PstListSortProxy(QObject* parent = nullptr);
    ~PstListSortProxy() override;

    // Only a PstListModel is sorted; any other model shows unsorted.
    void setSourceModel(QAbstractItemModel* source) override;

    void setSortRole(int role) { m_sortRole = role; }
    int sortRole() const { return m_sortRole; }
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_column; }
    Qt::SortOrder sortOrder() const { return m_order; }
    bool isSorting() const { return m_running != nullptr; }

    QModelIndex mapToSource(const QModelIndex& proxy) const override;
    QModelIndex mapFromSource(const QModelIndex& source) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;

    // A sort's outcome, handed from its worker to the GUI thread.
    struct Result;

signals:
    void sorted();

private:
    // Starts computing the order asked for over every row (dropping one in
    // progress), or applies the model's order when unsorted.
    void startSort();
    void apply(const std::shared_ptr<Result>& result);
    // Shows order (proxy row -> source row over its first rows; empty: the
    // model's order), keeping persistent indexes.
    void setOrder(std::vector<int> order, std::vector<int> inverse);
    void dropRunning();

    QPointer<PstListModel> m_model;  // the source, when a PstListModel
    QList<QMetaObject::Connection> m_connections;
    QLocale m_locale;
    int m_sortRole = Qt::DisplayRole;
    int m_column = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    // Proxy row -> source row and back, over the rows sorted; rows after
    // them map to themselves.
    std::vector<int> m_toSource;
    std::vector<int> m_fromSource;
    quint64 m_generation = 0;
    int m_sortedRows = -1;  // the rows the last sort started covers
    std::shared_ptr<std::atomic_bool> m_running;  // the computing sort's stop flag
    QThreadPool m_pool;                           // one worker: an older sort stops first
};
