/*
 * Shows the rows of a PstListModel through a permutation computed on a single worker thread.
 * startSort takes a snapshot of the model, bumps m_generation and queues computeOrder in m_pool.
 * The result comes back through a queued call to apply, which keeps it only if it ran to the end
 * and its generation is still current. setOrder then swaps m_toSource and m_fromSource inside a
 * layout change that remaps persistent indexes. Source resets, inserts and loadingChanged either
 * drop the running sort or start a new one.
 */
#include "sorrel/views/PstListSortProxy.h"

#include "sorrel/views/PstListModel.h"

#include <QCollator>

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

using namespace PstListRoles;

// Carries one sort from its worker back to the GUI thread; apply compares generation with
// m_generation, so a result overtaken by a newer request or a reset is ignored.
struct PstListSortProxy::Result {
    quint64 generation = 0;
    PstListModel::SortSnapshot snapshot;  // released on the GUI thread
    bool done = false;                    // false: stopped before the end
    std::vector<int> order;               // proxy row -> source row
    // Source row -> proxy row, so inverse[order[i]] == i.
    std::vector<int> inverse;
    int damagedRow = -1;                  // a row whose index turned out damaged
};

namespace {

// Fills result's order from its snapshot; false when stop was raised.
bool computeOrder(PstListSortProxy::Result& result, int role, bool descending, const QLocale& locale,
                  const std::atomic_bool& stop)
{
    const PstListModel::SortSnapshot& rows = result.snapshot;
    const int count = rows.count;
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // A search snapshot reads from rows, any other from items; a null item marks an index row,
    // whose card is read through a cursor below.
    const auto itemAt = [&](int row) {
        return rows.search ? rows.rows.item(row).get() : rows.items.at(row).get();
    };
    // Polls the stop flag only on rows 0, 4096, 8192 and so on, keeping the atomic load out of
    // most iterations; relaxed order is enough for a flag that only abandons work.
    const auto stopped = [&](int row) { return (row & 4095) == 0 && stop.load(std::memory_order_relaxed); };
    if (role == SortTimeRole) {
        // Index rows carry no time; they keep their order among themselves.
        std::vector<quint64> keys(static_cast<size_t>(count));
        for (int row = 0; row < count; ++row) {
            if (stopped(row))
                return false;
            const PstItem* item = itemAt(row);
            // Index rows get key 0, so they sort first ascending and last descending, and
            // stable_sort keeps them in snapshot order.
            keys[size_t(row)] = item ? quint64(item->sortTime()) : 0;
        }
        // Swapping the operands for descending, rather than reversing an ascending result, keeps
        // rows with equal keys in model order in both directions.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return descending ? keys[size_t(b)] < keys[size_t(a)] : keys[size_t(a)] < keys[size_t(b)];
        });
    } else {
        // Collation keys are built once per row, so the sort compares precomputed keys instead of
        // collating strings at every comparison.
        QCollator collator(locale);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(count));
        // Index rows' cards are read in row order, through one cursor per
        // index: a step per row rather than a lookup.
        std::unordered_map<const PstSearchIndexReader*, std::unique_ptr<PstSearchRowCursor>> cursors;
        PstSearchCard card;
        for (int row = 0; row < count; ++row) {
            if (stopped(row))
                return false;
            if (const PstItem* item = itemAt(row)) {
                keys.push_back(collator.sortKey(role == SubjectRole ? item->subject() : item->title()));
                continue;
            }
            const auto& source = rows.rows.source(row);
            // The map's default entry is null, so the first row of each index reader creates its
            // cursor and later rows reuse it.
            auto& cursor = cursors[source.get()];
            if (!cursor)
                cursor = std::make_unique<PstSearchRowCursor>(source);
            // Only the first row whose card could not be read from a damaged source is kept; apply
            // passes it to the model.
            if (!cursor->card(rows.rows.sourceRow(row), card) && result.damagedRow < 0 && source->damaged())
                result.damagedRow = row;
            keys.push_back(collator.sortKey(role == SubjectRole ? card.subject : card.title));
        }
        // The key loop polled only every 4096th row, so this last check lets a stop raised late
        // skip the sort itself.
        if (stop)
            return false;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return descending ? keys[size_t(b)].compare(keys[size_t(a)]) < 0
                              : keys[size_t(a)].compare(keys[size_t(b)]) < 0;
        });
    }
    // For example, order {2, 0, 1} gives inverse {1, 2, 0}.
    std::vector<int> inverse(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row)
        inverse[size_t(order[size_t(row)])] = row;
    result.order = std::move(order);
    result.inverse = std::move(inverse);
    return true;
}

}  // namespace

PstListSortProxy::PstListSortProxy(QObject* parent) : QAbstractProxyModel(parent)
{
    // Collation under the C locale would compare code points, so English rules stand in.
    if (m_locale.language() == QLocale::C)
        m_locale = QLocale(QLocale::English);
    // With one thread, a newly queued sort starts only after the stopped one returns, so two sorts
    // never run at once.
    m_pool.setMaxThreadCount(1);
}

PstListSortProxy::~PstListSortProxy()
{
    // The worker's task captures this, so the destructor stops it and waits for it before members
    // go.
    dropRunning();
    m_pool.waitForDone();
}

void PstListSortProxy::dropRunning()
{
    // The worker holds its own shared_ptr to the flag, so raising it here still reaches the worker
    // after m_running is reset.
    if (m_running)
        *m_running = true;
    m_running.reset();
}

void PstListSortProxy::setSourceModel(QAbstractItemModel* source)
{
    // Old connections are cut and the running sort dropped inside the reset; bumping m_generation
    // makes any result still queued for the old model fail apply's check.
    beginResetModel();
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    dropRunning();
    ++m_generation;
    m_toSource.clear();
    m_fromSource.clear();
    QAbstractProxyModel::setSourceModel(source);
    m_model = qobject_cast<PstListModel*>(source);
    if (source) {
        m_connections << connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            beginResetModel();
            dropRunning();
            ++m_generation;
            m_toSource.clear();
            m_fromSource.clear();
        });
        m_connections << connect(source, &QAbstractItemModel::modelReset, this, [this] {
            endResetModel();
            // A sorted view is sorted again over the reset model's rows.
            if (m_column >= 0)
                startSort();
        });
        // The list only grows at its end: new rows show after the others.
        m_connections << connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
                                 [this](const QModelIndex& parent, int first, int last) {
                                     // The list is flat; inserts under a parent are not forwarded.
                                     if (!parent.isValid())
                                         beginInsertRows({}, first, last);
                                 });
        m_connections << connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) {
            if (parent.isValid())
                return;
            endInsertRows();
            // While the model loads, the sort waits for loadingChanged so a batch load costs one
            // sort.
            if (m_column >= 0 && m_model && !m_model->isLoading())
                startSort();
        });
        m_connections << connect(source, &QAbstractItemModel::dataChanged, this,
                                 [this](const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                        const QList<int>& roles) {
                                     // One row maps to one proxy row; a wider source range can be
                                     // scattered by the permutation (source rows 3 to 5 may show
                                     // at 0, 40 and 7), so every row is reported changed.
                                     if (topLeft.row() == bottomRight.row()) {
                                         emit dataChanged(mapFromSource(topLeft), mapFromSource(bottomRight), roles);
                                         return;
                                     }
                                     emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), roles);
                                 });
    }
    if (m_model) {
        // Rows appended while loading are sorted in once, at the end.
        m_connections << connect(m_model.data(), &PstListModel::loadingChanged, this, [this](bool loading) {
            // No sort when the row count still equals the one the last sort covered.
            if (!loading && m_column >= 0 && m_sortedRows != m_model->rowCount())
                startSort();
        });
    }
    endResetModel();
    if (m_column >= 0)
        startSort();
}

void PstListSortProxy::sort(int column, Qt::SortOrder order)
{
    // Any negative column becomes -1, the unsorted state.
    m_column = column < 0 ? -1 : column;
    m_order = order;
    startSort();
}

void PstListSortProxy::startSort()
{
    dropRunning();
    const quint64 generation = ++m_generation;
    // Unsorted, or no PstListModel: the model's order is applied at once and sorted is emitted
    // without a worker.
    if (!m_model || m_column < 0) {
        m_sortedRows = -1;
        setOrder({}, {});
        emit sorted();
        return;
    }
    auto stop = std::make_shared<std::atomic_bool>(false);
    m_running = stop;
    auto result = std::make_shared<Result>();
    result->generation = generation;
    // The snapshot is taken on the GUI thread before the task is queued, and its count becomes
    // m_sortedRows for loadingChanged's comparison.
    result->snapshot = m_model->sortSnapshot();
    m_sortedRows = result->snapshot.count;
    // Role, direction and locale are copied so the worker reads no member of this.
    const int role = m_sortRole;
    const bool descending = m_order == Qt::DescendingOrder;
    const QLocale locale = m_locale;
    m_pool.start([this, result, role, descending, locale, stop] {
        result->done = computeOrder(*result, role, descending, locale, *stop);
        // Handed back also when stopped: the snapshot's records are let go
        // on the GUI thread.
        QMetaObject::invokeMethod(this, [this, result] { apply(result); }, Qt::QueuedConnection);
    });
}

void PstListSortProxy::apply(const std::shared_ptr<Result>& result)
{
    // Stopped, superseded or model gone: nothing is applied, and m_running is left alone because
    // it belongs to the newer sort.
    if (!result->done || result->generation != m_generation || !m_model)
        return;
    m_running.reset();
    if (result->damagedRow >= 0)
        m_model->readSound(result->damagedRow);
    setOrder(std::move(result->order), std::move(result->inverse));
    emit sorted();
}

void PstListSortProxy::setOrder(std::vector<int> order, std::vector<int> inverse)
{
    // From unsorted to unsorted nothing moves, so no layout change is emitted.
    if (order.empty() && m_toSource.empty()) {
        m_fromSource.clear();
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes are mapped to source indexes under the old permutation and back under the
    // new one, so the current row and selection follow their records.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList sources;
    sources.reserve(before.size());
    for (const QModelIndex& index : before)
        sources << mapToSource(index);
    m_toSource = std::move(order);
    m_fromSource = std::move(inverse);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& source : std::as_const(sources))
        after << mapFromSource(source);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QModelIndex PstListSortProxy::mapToSource(const QModelIndex& proxy) const
{
    if (!proxy.isValid() || proxy.model() != this || !sourceModel())
        return {};
    const int row = proxy.row();
    // Rows past m_toSource, appended after the last sort, map to themselves: with 100 sorted rows,
    // proxy row 105 is source row 105.
    return sourceModel()->index(row < int(m_toSource.size()) ? m_toSource[size_t(row)] : row, proxy.column());
}

QModelIndex PstListSortProxy::mapFromSource(const QModelIndex& source) const
{
    if (!source.isValid() || source.model() != sourceModel())
        return {};
    const int row = source.row();
    // The same identity mapping applies to source rows past m_fromSource.
    return index(row < int(m_fromSource.size()) ? m_fromSource[size_t(row)] : row, source.column());
}

// Asked for every row when the view lays out the list: kept to one look at
// the source.
QModelIndex PstListSortProxy::index(int row, int column, const QModelIndex& parent) const
{
    // Bounds are checked against the source's counts; the permutation is not consulted, since rows
    // and columns match one to one.
    if (parent.isValid() || row < 0 || column < 0)
        return {};
    const QAbstractItemModel* source = sourceModel();
    if (!source || row >= source->rowCount() || column >= source->columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex PstListSortProxy::parent(const QModelIndex&) const { return {}; }

int PstListSortProxy::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->rowCount();
}

int PstListSortProxy::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}
