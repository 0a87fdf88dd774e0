/*
 * Searches the open PST files for items whose fields match every query term. For each file,
 * runSearch takes the file's index reader from a PstSearchRecordCache and matches there, or, when
 * no reader opens, walks every item of the file and matches its field texts directly. Matches go
 * into PstSearchRows, which keeps each file's reader, owner and path once in sources, and each row
 * as a number plus the place of its source. A damaged index is dropped from the cache and its file
 * listed in the response instead of being walked; a cancelled search returns no rows.
 */
#include "sorrel/search/PstSearch.h"

#include "sorrel/folders/PstForest.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/search/PstSearchRecords.h"


#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>

namespace {

// Used so the scope file and each document path compare equal even when one of them is given in
// relative form.
QString absolutePath(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// The item's folder id path, converted to signed ids; empty when the parent is null or is not a
// PstFolderItem.
QList<qint64> idPathOf(const PstItem& item)
{
    QList<qint64> path;
    const auto folder = std::dynamic_pointer_cast<PstFolderItem>(item.parent());
    if (folder) {
        for (uint64_t id : folder->idPath())
            path.append(qint64(id));
    }
    return path;
}

} // namespace

// ------------------------------------------------------------------ cache

std::shared_ptr<const PstSearchIndexReader> PstSearchRecordCache::reader(const PstSearchDocument& document,
                                                                         PstSearchIndexState* state)
{
    QMutexLocker lock(&m_mutex);
    // A cached reader is reused only while it does not report itself damaged; a damaged one is
    // discarded and the index opened again, so state always describes the open just made.
    if (auto it = m_readers.constFind(document.path); it != m_readers.cend() && !(*it)->damaged()) {
        if (state)
            *state = PstSearchIndexState::Usable;
        return *it;
    }
    // Removed before reopening so that a failed open leaves no stale reader behind.
    m_readers.remove(document.path);
    std::shared_ptr<const PstSearchIndexReader> reader =
        PstSearchIndexReader::open(searchIndexPath(document.path), searchIndexKey(document.handle), state);
    // Only readers that opened are cached, so a file without a usable index is tried again on
    // every call.
    if (reader)
        m_readers.insert(document.path, reader);
    return reader;
}

void PstSearchRecordCache::drop(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_readers.remove(path);
}

int PstSearchRecordCache::readerCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_readers.size());
}

// ------------------------------------------------------------- result rows

qint64 PstSearchResult::itemId() const
{
    // Item rows answer from the item; index rows go through card(), which reads the whole card
    // from the reader to get this one value.
    return item ? qint64(item->id()) : card().itemId;
}

QList<qint64> PstSearchResult::folderPath() const
{
    return item ? idPathOf(*item) : card().folderPath;
}

int PstSearchResult::kind() const
{
    return item ? int(item->kind()) : card().kind;
}

PstSearchCard PstSearchResult::card() const
{
    // An index source takes precedence; otherwise the card is built from the item, and a row with
    // neither gives a default card.
    if (source)
        return source->card(sourceRow);
    PstSearchCard card;
    if (!item)
        return card;
    card.itemId = qint64(item->id());
    card.folderPath = idPathOf(*item);
    card.kind = qint32(item->kind());
    card.title = item->title();
    card.subject = item->subject();
    card.dateText = pstSearchDateText(*item);
    card.durationText = item->durationText();
    card.iconPath = item->iconPath();
    card.hasAttachments = item->kind() == PstItemKind::Mail && item->hasAttachments();
    // The static_cast is reached only when the kind is Task, because && stops early for any other
    // kind.
    card.taskFlag = item->kind() == PstItemKind::Task && static_cast<const PstTaskItem&>(*item).complete();
    return card;
}

QString PstSearchResult::title() const { return item ? item->title() : card().title; }
QString PstSearchResult::subject() const { return item ? item->subject() : card().subject; }
QString PstSearchResult::dateText() const { return item ? pstSearchDateText(*item) : card().dateText; }
QString PstSearchResult::durationText() const { return item ? item->durationText() : card().durationText; }
QString PstSearchResult::iconPath() const { return item ? item->iconPath() : card().iconPath; }
// These two always go through card(), so for item rows the whole card is built just to read one
// flag.
bool PstSearchResult::hasAttachments() const { return card().hasAttachments; }
bool PstSearchResult::taskFlag() const { return card().taskFlag; }

QString PstSearchResult::fieldText(PstSearchField field) const
{
    if (item)
        return item->fieldText(field);
    return source ? source->fieldText(sourceRow, field) : QString();
}

// ------------------------------------------------------------ rows held

PstSearchRows::PstSearchRows() : d(new Data) {}

// i must lie in [0, size()); nothing here checks it. A row whose source has a reader is an index
// row, and row.index is its sourceRow; otherwise row.index is the item's place in items.
PstSearchResult PstSearchRows::at(qsizetype i) const
{
    const Row& row = d->rows[size_t(i)];
    const Source& source = d->sources[row.source];
    PstSearchResult result;
    result.source = source.reader;
    result.owner = source.owner;
    result.filePath = source.filePath;
    result.matched = row.matched;
    if (source.reader)
        result.sourceRow = row.index;
    else
        result.item = d->items[row.index];
    return result;
}

const std::shared_ptr<PstItem>& PstSearchRows::item(qsizetype i) const
{
    // A static empty pointer lets index rows return a reference like item rows do.
    static const std::shared_ptr<PstItem> none;
    const Row& row = d->rows[size_t(i)];
    return d->sources[row.source].reader ? none : d->items[row.index];
}

quint32 PstSearchRows::sourceFor(const std::shared_ptr<const PstSearchIndexReader>& reader,
                                 const std::shared_ptr<const PstItem>& owner, const QString& filePath)
{
    // Rows come file by file: the last file's entry is the one, or a new one.
    if (d->sources.empty() || d->sources.back().reader != reader || d->sources.back().owner != owner
        || d->sources.back().filePath != filePath)
        d->sources.push_back({reader, owner, filePath});
    return quint32(d->sources.size() - 1);
}

void PstSearchRows::appendIndexRows(const std::shared_ptr<const PstSearchIndexReader>& reader, const QString& filePath,
                                    const std::vector<PstSearchIndexMatch>& matches)
{
    // An empty match list adds no source entry.
    if (matches.empty())
        return;
    const quint32 source = sourceFor(reader, nullptr, filePath);
    d->rows.reserve(d->rows.size() + matches.size());
    for (const PstSearchIndexMatch& match : matches)
        d->rows.push_back({quint32(match.row), source, match.fields});
}

void PstSearchRows::append(const PstSearchResult& row)
{
    // The owner is ignored for index rows, as appendIndexRows passes none, so both paths give
    // equal sources and share one entry. For item rows the stored index is the item's new place in
    // items.
    const quint32 source = sourceFor(row.source, row.source ? nullptr : row.owner, row.filePath);
    quint32 index = quint32(row.sourceRow);
    if (!row.source) {
        index = quint32(d->items.size());
        d->items.push_back(row.item);
    }
    d->rows.push_back({index, source, row.matched});
}

QStringList PstSearchRows::damagedSources(QStringList known) const
{
    // Each reader is asked for its damaged state now, so damage found after the search (a card or
    // text read that failed) shows up here; a path already in known is not added twice.
    for (const Source& source : d->sources) {
        if (source.reader && source.reader->damaged() && !known.contains(source.filePath))
            known << source.filePath;
    }
    return known;
}

// ------------------------------------------------------------------ search

namespace {

// One file through its index. False when the index turned out damaged.
bool searchIndex(const PstSearchRequest& request, const PstSearchDocument& document,
                 const std::shared_ptr<const PstSearchIndexReader>& reader, const QList<qint64>& scopeFolder,
                 PstSearchResponse& response)
{
    std::vector<PstSearchIndexMatch> matches;
    // Cancellation returns true, so the caller does not take it for damage; Damaged returns false
    // before any rows are added, so the file contributes none.
    const auto outcome = reader->find(response.terms, request.field, scopeFolder, request.cancel, matches);
    if (outcome == PstSearchIndexReader::Outcome::Cancelled) {
        response.cancelled = true;
        return true;
    }
    if (outcome == PstSearchIndexReader::Outcome::Damaged)
        return false;
    response.rows.appendIndexRows(reader, document.path, matches);
    return true;
}

// One file without an index: every item is read and matched as it comes,
// and only the matching ones are kept.
void searchItems(const PstSearchRequest& request, const PstSearchDocument& document, const QList<qint64>& scopeFolder,
                 PstSearchResponse& response)
{
    const PstSearchTerms terms(response.terms);
    const bool any = request.field == PstSearchField::Any;
    // Any covers fields 1 through 5; a single field fills only its own slot, for example field 3
    // fills texts[3]. Slot 0 of texts is never used.
    const int first = any ? 1 : int(request.field);
    const int last = any ? 5 : int(request.field);
    QList<PstSearchResult> rows;
    PstForestWalk walk;
    walk.cancel = request.cancel;
    walk.keepItems = false;
    walk.readBodies = true;
    const PstFolderItem* scopeChecked = nullptr;
    bool inScope = true;
    walk.onItem = [&](const std::shared_ptr<PstItem>& item, PstFolderItem& folder, int, PstItemBody&& body) {
        // The scope test is redone only when the folder differs from the previous item's. It holds
        // when scopeFolder is a prefix of the folder's id path: scope {1,4} admits a folder at
        // {1,4,9} but not one at {1}, which is too short.
        if (!scopeFolder.isEmpty() && scopeChecked != &folder) {
            scopeChecked = &folder;
            const QList<uint64_t> ids = folder.idPath();
            inScope = ids.size() >= scopeFolder.size()
                && std::equal(scopeFolder.cbegin(), scopeFolder.cend(), ids.cbegin(),
                              [](qint64 a, uint64_t b) { return uint64_t(a) == b; });
        }
        if (!inScope)
            return;
        QString texts[6];
        for (int f = first; f <= last; ++f)
            texts[f] = item->fieldText(PstSearchField(f), body);
        // match gives the numbers of the fields that matched; an empty list means the item is not
        // kept.
        const QList<int> matched = terms.match(request.field, [&](PstSearchField f) { return QStringView(texts[int(f)]); });
        if (matched.isEmpty())
            return;
        PstSearchResult row;
        row.item = item;
        row.filePath = document.path;
        for (int f : matched)
            row.matched.add(f);
        rows.append(std::move(row));
    };
    // The walk keeps no items itself; each matching row holds its item. forest.root exists only
    // after the build, so owners are set afterwards, keeping the rows' folders reachable.
    const PstDetachedForest forest = pstBuildForest(document.path, document.handle, walk);
    // Rows gathered before a cancellation are thrown away.
    if (request.cancel.isCancelled()) {
        response.cancelled = true;
        return;
    }
    for (PstSearchResult& row : rows) {
        row.owner = forest.root;
        response.rows.append(row);
    }
}

} // namespace

PstSearchResponse runSearch(const PstSearchRequest& request)
{
    PstSearchResponse response;
    response.terms = splitSearchTerms(request.query);
    // With no terms, the response is empty and no file is touched.
    if (response.terms.isEmpty())
        return response;
    const std::shared_ptr<PstSearchRecordCache> cache =
        request.cache ? request.cache : std::make_shared<PstSearchRecordCache>();
    const QString scopeFile = request.scopeFile.isEmpty() ? QString() : absolutePath(request.scopeFile);
    for (const PstSearchDocument& document : request.openFiles) {
        // Cancellation is checked before each file; a cancel seen inside searchIndex also stops
        // the loop here at the next file.
        if (request.cancel.isCancelled())
            response.cancelled = true;
        if (response.cancelled)
            break;
        // With a scope file, every other file is skipped, and the folder scope applies only to
        // that file.
        const bool inScopeFile = !scopeFile.isEmpty() && absolutePath(document.path) == scopeFile;
        if (!scopeFile.isEmpty() && !inScopeFile)
            continue;
        const QList<qint64> scopeFolder = inScopeFile ? request.scopeFolderPath : QList<qint64>();
        PstSearchIndexState state = PstSearchIndexState::Missing;
        const auto reader = cache->reader(document, &state);
        // A Damaged state, whether reported by the open or by find, drops the cache entry and
        // lists the file; items are walked only when no reader opened and the state is not
        // Damaged.
        if (reader && !searchIndex(request, document, reader, scopeFolder, response))
            state = PstSearchIndexState::Damaged;
        if (state == PstSearchIndexState::Damaged) {
            cache->drop(document.path);
            response.damagedIndexes.append(document.path);
        } else if (!reader) {
            searchItems(request, document, scopeFolder, response);
        }
    }
    // Rows from files finished before the cancel are cleared too.
    if (response.cancelled)
        response.rows.clear();
    return response;
}

QStringList pstDamagedSources(const PstSearchRows& rows, QStringList known)
{
    // Forwards to PstSearchRows::damagedSources, passing known through.
    return rows.damagedSources(std::move(known));
}
