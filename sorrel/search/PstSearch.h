#pragma once
// The search task: finds the items of the open files whose fields contain
// every word of a query. Each file with a usable index answers from it, on
// disk (PstSearchIndex.h); a file without one (none could be written, or
// its state is unknown) is read item by item, keeping only the items that
// match. Runs on a worker thread; polls the request's cancel flag between
// words, rows and items.
//
// An index found damaged during the search is deleted (and logged); the
// response names its file so that the caller has it rebuilt and says so,
// instead of answering with that file's rows missing. Damage may show only
// later, when a row's card or text is read: pstDamagedSources finds it.

#include "sorrel/items/PstItem.h"
#include "sorrel/search/PstSearchIndex.h"
#include "sorrel/search/PstSearchRecord.h"
#include "sorrel/search/PstSearchScope.h"
#include "sorrel/search/PstSearchText.h"
#include "sorrel/threads/CancelToken.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>

// The open index readers of the files searched, by file path (as in the
// request's open files). Holds connections, not texts. The owner replaces
// the whole cache when a file opens or closes; each search keeps the cache
// it started with.
class PstSearchRecordCache {
public:
    // The reader of document's index, opened on first use; null when the
    // file has no usable index (state tells why).
    std::shared_ptr<const PstSearchIndexReader> reader(const PstSearchDocument& document,
                                                       PstSearchIndexState* state = nullptr);
    // Forgets a file's reader (its index was found damaged).
    void drop(const QString& path);
    int readerCount() const;

private:
    mutable QMutex m_mutex;
    QHash<QString, std::shared_ptr<const PstSearchIndexReader>> m_readers;
};

struct PstSearchRequest {
    QStringList requestedFiles;         // paths of the files the scope covers
    QString scopeFile;                  // the one file the scope is limited to; empty: all
    QList<qint64> scopeFolderPath;      // the scope folder's path; empty: whole files
    PstSearchScope scopeKind = PstSearchScope::AllFiles;  // set by pstScopeSearch
    QString scopeName;
    QList<PstSearchDocument> openFiles; // the requested files that are open, in request order
    QString query;
    PstSearchField field = PstSearchField::Any;
    CancelToken cancel;
    std::shared_ptr<PstSearchRecordCache> cache;
};

// One result row: a row of a file's index, or an item read from a file
// without an index. Small: what it shows is read when asked for.
struct PstSearchResult {
    std::shared_ptr<PstItem> item;                       // rows read without an index
    std::shared_ptr<const PstItem> owner;                // their file node: keeps their folders reachable
    std::shared_ptr<const PstSearchIndexReader> source;  // index rows
    qint64 sourceRow = 0;
    QString filePath;                                    // the row's PST file
    PstMatchedFields matched;

    QList<int> matchedFields() const { return matched.toList(); }
    qint64 itemId() const;
    QList<qint64> folderPath() const;                    // folder ids from the top-level folder down
    int kind() const;
    // Everything a result card shows, in one read.
    PstSearchCard card() const;
    QString title() const;
    QString subject() const;
    QString dateText() const;
    QString durationText() const;
    QString iconPath() const;
    bool hasAttachments() const;
    bool taskFlag() const;
    // A field's text: from the index for index rows, from the item (which
    // reads its body again for Body) for item rows.
    QString fieldText(PstSearchField field) const;
};

struct PstSearchResponse {
    QList<PstSearchResult> rows;
    QStringList terms;
    bool cancelled = false;
    QStringList damagedIndexes;  // files whose index was found damaged (and deleted): their rows are missing
};

PstSearchResponse runSearch(const PstSearchRequest& request);

// known, and the files of rows whose index has turned out damaged since the
// search answered them (a read of a card or a text failed; their rows read
// empty from then on). What the caller shows of those rows is not to be
// shown: their indexes are rebuilt and the search runs again.
QStringList pstDamagedSources(const QList<PstSearchResult>& rows, QStringList known = {});
