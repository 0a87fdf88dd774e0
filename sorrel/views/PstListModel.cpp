/*
 * Holds the list's rows in one of two modes, records (setItems, setFolder) or search rows
 * (setSearchResults), each switch being a model reset through clearRows. For a folder not read
 * whole, setFolder starts the PstFolderItemsLoader: batchReady appends rows with insert signals,
 * and finished hands the full list to the folder and emits folderListed. stopLoading runs before
 * any new list; it cancels the loader and leaves the folder the rows read so far with the point to
 * resume from. data answers from the live item when a row has one, else from the search row's
 * card. Cards, snippets and sort times are cached in mutable members that clearRows empties.
 */
#include "sorrel/views/PstListModel.h"

#include "common/Log.h"
#include "sorrel/folders/PstFolderChildren.h"
#include "sorrel/folders/PstFolderItemsLoader.h"
#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstTextDecoding.h"

#include <QLocale>

#include <memory>
#include <utility>

using namespace PstListRoles;

PstListModel::PstListModel(QObject* parent) : QAbstractListModel(parent)
{
    m_loader = new PstFolderItemsLoader(this);
    connect(m_loader, &PstFolderItemsLoader::batchReady, this, &PstListModel::onBatch);
    connect(m_loader, &PstFolderItemsLoader::finished, this, &PstListModel::onLoaded);
}

void PstListModel::setItems(const QList<std::shared_ptr<PstItem>>& items)
{
    // Must run before the reset, while m_items still holds the partial read it hands to the
    // folder.
    stopLoading();
    beginResetModel();
    clearRows();
    m_folder.reset();
    m_items = items;
    endResetModel();
    setLoading(false);
}

void PstListModel::setFolder(const PstFolderItemPtr& folder)
{
    stopLoading();
    // The tree reads a folder's subfolders before it shows it; a folder
    // handed in straight away gets them here, so taking its items later
    // loses none.
    if (folder)
        folder->loadSubfolders();
    // Taken before the reset. A null folder counts as complete, so nothing loads and folderListed
    // is not emitted for it.
    const bool complete = !folder || folder->itemsLoaded();
    beginResetModel();
    clearRows();
    m_folder = folder;
    // Complete, or read in part before: those first.
    if (folder)
        m_items = folder->items();
    endResetModel();
    if (!complete) {
        // A folder read in part before starts with its damaged count so far, matching the rows
        // already listed.
        m_damagedSoFar = folder->itemsDamagedSoFar();
        m_loader->load(folder);
    }
    setLoading(!complete);
    // A folder read whole is listed at once; otherwise onLoaded emits this when the last batch is
    // in.
    if (folder && complete)
        emit folderListed(folder);
}

void PstListModel::stopLoading()
{
    if (!m_loading)
        return;
    m_loader->cancel();
    if (m_folder) {
        // The read resumes after the last listed record's descriptor id; with no rows it is 0 and
        // the damaged count is 0 too. For example, rows with ids 100 and 132 resume after 132.
        const uint64_t resumeAfter = m_items.isEmpty() ? 0 : m_items.last()->descriptorId();
        m_folder->adoptItems(m_items, false, resumeAfter, m_items.isEmpty() ? 0 : m_damagedSoFar);
    }
}

void PstListModel::setLoading(bool loading)
{
    // Emits only on a real change, so stopLoading followed by setLoading(false) reports once.
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged(loading);
}

void PstListModel::onBatch(const QList<std::shared_ptr<PstItem>>& items, int damagedBefore)
{
    // Batches arriving after a cancel or a switch of list are dropped, since m_loading is false
    // then. An empty batch would give beginInsertRows a last row before its first.
    if (!m_loading || !m_folder || items.isEmpty())
        return;
    const int first = int(m_items.size());
    // With 40 rows listed and a batch of 10, rows 40 to 49 are inserted.
    beginInsertRows({}, first, first + int(items.size()) - 1);
    for (const auto& item : items) {
        // Linked at once: a card opened before the end finds its file.
        item->setParent(m_folder);
        m_items.append(item);
    }
    // Kept per batch so that a stopped read hands the folder the damaged count that goes with the
    // rows it got.
    m_damagedSoFar = damagedBefore;
    endInsertRows();
}

void PstListModel::onLoaded(int damaged)
{
    // A finished signal from a cancelled read is ignored.
    if (!m_loading || !m_folder)
        return;
    // The folder keeps what was read: listing it again reads nothing.
    m_folder->adoptItems(m_items);
    pstReportDamaged(*m_folder, damaged);
    mw::logInfo(QStringLiteral("[profile] folder \"%1\": %2 items read in the background, first batch %3 ms, all %4 ms")
                    .arg(m_folder->name())
                    .arg(m_items.size())
                    .arg(m_loader->firstBatchMs())
                    .arg(m_loader->totalMs()));
    // Loading ends before folderListed, so a waiting selection run on that signal sees isLoading
    // false.
    setLoading(false);
    emit folderListed(m_folder);
}

void PstListModel::setSearchResults(const PstSearchRows& rows, const QStringList& terms)
{
    // The folder's read ends here; the folder is listed again, and read on,
    // when the search goes.
    stopLoading();
    // stopLoading cancels but leaves m_loading set, so the state is ended here.
    setLoading(false);
    beginResetModel();
    clearRows();
    m_searchMode = true;
    m_rows = rows;
    m_terms = terms;
    // Six names, indexed by field value. value() at the MatchedFieldsRole lookup gives an empty
    // name for a field outside them.
    for (int field = 0; field <= 5; ++field)
        m_fieldNames << searchFieldName(field);
    endResetModel();
}

void PstListModel::clearRows()
{
    // Set false first; setSearchResults sets it again after the clear.
    m_searchMode = false;
    // The lists are given up, not cleared: QList::clear keeps its room,
    // which after a large search is a million rows' worth.
    m_items = {};
    m_rows = {};
    m_fieldNames.clear();
    m_cards.clear();
    m_terms.clear();
    m_snippets.clear();
    m_timeKeys = {};
    // Lets the next list report its own damaged index once.
    m_damageReported = false;
}

std::shared_ptr<PstItem> PstListModel::itemAt(int row) const
{
    // Out-of-range rows give null rather than failing.
    if (isSearchMode())
        return row >= 0 && row < m_rows.size() ? m_rows.item(row) : nullptr;
    return row >= 0 && row < m_items.size() ? m_items.at(row) : nullptr;
}

int PstListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: no row has children.
    if (parent.isValid())
        return 0;
    return int(isSearchMode() ? m_rows.size() : m_items.size());
}

QVariant PstListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return QVariant();
    const int row = index.row();
    if (isSearchMode()) {
        switch (role) {
        case MatchedFieldsRole: {
            QStringList names;
            const PstMatchedFields matched = m_rows.matched(row);
            for (int i = 0; i < matched.count(); ++i)
                names << m_fieldNames.value(matched.at(i));
            return names;
        }
        case SearchTermsRole: return m_terms;
        case SnippetRole: return snippet(row);
        default: break;
        }
        const std::shared_ptr<PstItem>& item = m_rows.item(row);
        // A search row with a live item answers like a folder row; only index rows read their
        // card.
        return item ? itemData(*item, role) : recordData(row, role);
    }
    switch (role) {
    case MatchedFieldsRole: return QStringList();
    case SearchTermsRole: return QStringList();
    case SnippetRole: return QString();
    default: return itemData(*m_items.at(row), role);
    }
}

QVariant PstListModel::itemData(const PstItem& item, int role) const
{
    switch (role) {
    case Qt::DisplayRole: return item.title();
    case Qt::DecorationRole: return item.iconPath();
    case KindRole: return int(item.kind());
    case SubjectRole: return item.subject();
    case MailDateRole: {
        const qint64 sent = item.date(PstKey::SentDate);
        // A sent date of 0 means none, shown as "No sent date".
        return sent ? dateText(sent, kListDateFormat) : PstMailItem::tr("No sent date");
    }
    case HasAttachmentsRole: {
        // Cast only after checking the kind; other kinds never have attachments here.
        const auto* mail = item.kind() == PstItemKind::Mail ? static_cast<const PstMailItem*>(&item) : nullptr;
        return mail && mail->hasAttachments();
    }
    case DurationRole: return item.durationText();
    case StartDateRole:
        // An all-day event has no time of day to show: its first day.
        if (item.kind() == PstItemKind::Calendar && static_cast<const PstCalendarItem&>(item).isAllDay())
            return QLocale::system().toString(static_cast<const PstCalendarItem&>(item).allDayFirst(),
                                              QStringLiteral("MMM dd, yyyy"));
        return optionalDateText(item.date(PstKey::StartDate), kDetailDateFormat);
    case NoteDateRole:
        // Journal entries have no creation date; their card shows the start.
        return optionalDateText(
            item.date(item.kind() == PstItemKind::Journal ? PstKey::StartTime : PstKey::CreateDate),
            kDetailDateFormat);
    case TaskCompleteRole:
        return item.kind() == PstItemKind::Task && static_cast<const PstTaskItem&>(item).complete();
    case SortTimeRole: return quint64(item.sortTime());
    default: return QVariant();
    }
}

// An index row draws from its card in the index: the texts the card shows
// were stored with it, so no item is parsed to draw it.
QVariant PstListModel::recordData(int row, int role) const
{
    auto card = m_cards.constFind(row);
    if (card == m_cards.cend()) {
        // At 512 cards the whole cache is dropped rather than one card evicted, which keeps it
        // bounded at little cost.
        if (m_cards.size() >= 512)
            m_cards.clear();
        const PstSearchCard read = m_rows.at(row).card();
        // The card is read first, because that read is what can reveal the damage; a damaged read
        // returns empty and is not cached.
        if (!readSound(row))
            return QVariant();
        card = m_cards.insert(row, read);
    }
    switch (role) {
    case Qt::DisplayRole: return card->title;
    case Qt::DecorationRole: return card->iconPath;
    case KindRole: return int(card->kind);
    case SubjectRole: return card->subject;
    case MailDateRole:
    case StartDateRole:
    case NoteDateRole: return card->dateText;
    case HasAttachmentsRole: return card->hasAttachments;
    case DurationRole: return card->durationText;
    case TaskCompleteRole: return card->taskFlag;
    default: return QVariant();
    }
}

QString PstListModel::snippet(int row) const
{
    // Snippets are cached per row, including the empty one of a row whose body did not match.
    if (auto it = m_snippets.constFind(row); it != m_snippets.cend())
        return *it;
    QString text;
    if (m_rows.matched(row).contains(int(PstSearchField::Body)))
        text = searchSnippet(m_rows.at(row).fieldText(PstSearchField::Body), m_terms, 40);
    // A snippet read from a damaged index is returned but not kept, so it is not drawn from the
    // cache later.
    if (readSound(row))
        m_snippets.insert(row, text);
    return text;
}

bool PstListModel::readSound(int row) const
{
    const auto& source = m_rows.source(row);
    if (!source || !source->damaged())
        return true;
    // Reported once per list, queued so that the receiver replaces the rows after the current draw
    // rather than inside data(). The const_cast is needed because readSound is const.
    if (!std::exchange(m_damageReported, true))
        QMetaObject::invokeMethod(const_cast<PstListModel*>(this), &PstListModel::searchIndexDamaged,
                                  Qt::QueuedConnection);
    return false;
}

void PstListModel::buildTimeKeys() const
{
    const int rows = rowCount();
    m_timeKeys.reserve(rows);
    // Index rows carry no time; they keep their order among themselves.
    for (int row = int(m_timeKeys.size()); row < rows; ++row) {
        const PstItem* item = itemAt(row).get();
        m_timeKeys.append(item ? quint64(item->sortTime()) : 0);
    }
}

quint64 PstListModel::sortTimeKey(int row) const
{
    buildTimeKeys();
    // The row must lie below rowCount; at() does no range check beyond that.
    return m_timeKeys.at(row);
}
