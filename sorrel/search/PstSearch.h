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
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <iterator>
#include <memory>
#include <vector>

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

// The rows of an answer, compact (a million rows are 12 MB): per row the
// index row or the item, the file and the matched fields; each file's
// reader, path and file node once. A row's PstSearchResult is made when
// asked for (at, iteration). Implicitly shared: copies share the rows until
// one of them changes, so an answer is handed over without copying them.
// Threads: built by one thread (the search task), then only read; copies
// may be read on any thread.
class PstSearchRows {
public:
    PstSearchRows();

    qsizetype size() const { return qsizetype(d->rows.size()); }
    bool isEmpty() const { return d->rows.empty(); }
    PstSearchResult at(qsizetype i) const;
    PstSearchResult operator[](qsizetype i) const { return at(i); }
    PstSearchResult first() const { return at(0); }
    // Parts of row i, without making its result.
    const std::shared_ptr<PstItem>& item(qsizetype i) const;  // null for index rows
    PstMatchedFields matched(qsizetype i) const { return d->rows[size_t(i)].matched; }
    const std::shared_ptr<const PstSearchIndexReader>& source(qsizetype i) const  // null for item rows
    {
        return d->sources[d->rows[size_t(i)].source].reader;
    }
    qint64 sourceRow(qsizetype i) const { return d->rows[size_t(i)].index; }  // index rows

    // Rows of file's index, in the order of matches.
    void appendIndexRows(const std::shared_ptr<const PstSearchIndexReader>& reader, const QString& filePath,
                         const std::vector<PstSearchIndexMatch>& matches);
    void append(const PstSearchResult& row);
    void clear() { *this = PstSearchRows(); }

    // The files of rows whose index has turned out damaged, added to known.
    QStringList damagedSources(QStringList known) const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PstSearchResult;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = PstSearchResult;
        const_iterator(const PstSearchRows* rows, qsizetype i) : m_rows(rows), m_i(i) {}
        PstSearchResult operator*() const { return m_rows->at(m_i); }
        const_iterator& operator++()
        {
            ++m_i;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_i == other.m_i; }
        bool operator!=(const const_iterator& other) const { return m_i != other.m_i; }

    private:
        const PstSearchRows* m_rows;
        qsizetype m_i;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Source {
        std::shared_ptr<const PstSearchIndexReader> reader;  // index rows
        std::shared_ptr<const PstItem> owner;                // item rows: their file node
        QString filePath;
    };
    struct Row {
        quint32 index;   // the index row, or the item's place in items
        quint32 source;  // its place in sources
        PstMatchedFields matched;
    };
    struct Data : QSharedData {
        std::vector<Source> sources;
        std::vector<Row> rows;
        std::vector<std::shared_ptr<PstItem>> items;
    };
    quint32 sourceFor(const std::shared_ptr<const PstSearchIndexReader>& reader,
                      const std::shared_ptr<const PstItem>& owner, const QString& filePath);

    QSharedDataPointer<Data> d;
};

struct PstSearchResponse {
    PstSearchRows rows;
    QStringList terms;
    bool cancelled = false;
    QStringList damagedIndexes;  // files whose index was found damaged (and deleted): their rows are missing
};

PstSearchResponse runSearch(const PstSearchRequest& request);

// known, and the files of rows whose index has turned out damaged since the
// search answered them (a read of a card or a text failed; their rows read
// empty from then on). What the caller shows of those rows is not to be
// shown: their indexes are rebuilt and the search runs again.
QStringList pstDamagedSources(const PstSearchRows& rows, QStringList known = {});
