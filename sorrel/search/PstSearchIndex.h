#pragma once
// The search index file (".pstsrch") of one PST file: a SQLite database in
// the cache directory that answers a search from disk, whatever the
// mailbox's size, holding in memory only what one query needs.
//
// What it holds, one row per item (rows 1..N in walk order):
// - the card of the item (what a result row shows and where the item lives);
// - the five field texts, compressed, for snippets and highlighting;
// - an inverted index of the texts: every field text is folded (as
//   QString::toCaseFolded, the folding of QString's case-insensitive
//   comparison) and cut at white space into words; each distinct word lists,
//   per field, the rows whose text holds it, in segments of 65,536 rows (a
//   bitmap or a delta list each);
// - the vocabulary: every distinct word, in sorted chunks.
//
// A query word never holds white space (queries are split at it), so it
// occurs in a field text exactly when it is a substring of one of the
// text's words: the reader finds the vocabulary words that contain it (a
// scan of the chunks) and unites their rows. Matching is therefore exactly
// the case-insensitive substring test of the texts, with no text read.
//
// Integrity: the file's own format version (SQLite user_version, with its
// application id), the PST file's key and a "complete" mark are checked at
// open; every page carries a checksum verified when it is read, before any
// entry in it is used (PstSearchVfs.h). A file that fails any of this is
// damaged: it is deleted (the log says so) and rebuilt, never used. A
// file whose key differs from the PST file's is stale and rebuilt.
//
// Writing goes to a temporary file next to the index, which replaces the
// index only once complete and synced, so a crash or a kill never leaves a
// file that a later start trusts: the next build starts over.
//
// Threads: a writer belongs to one thread. A reader may be shared: its
// queries and its row reads take a lock each (two connections, so rows of
// an earlier answer can be drawn while a query runs).

#include "sorrel/search/PstSearchRecord.h"
#include "sorrel/threads/CancelToken.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMutex>
#include <QString>

#include <array>
#include <cstring>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace PstSearchIndexLimits {
constexpr int kFormatVersion = 5;          // 4 kept its texts deflated; the old ".pstsrch" stream was 3
constexpr quint32 kApplicationId = 0x4D575358;  // "MWSX"
constexpr int kPageSize = 32768;           // holds several texts of a mail with an HTML body
constexpr int kSegmentRows = 65536;
constexpr int kBitmapFrom = 4096;          // rows of one field in one segment from which a bitmap is kept
constexpr qint64 kMaxTextBytes = 256 * 1024 * 1024;  // one item's field texts, uncompressed
constexpr qint64 kMaxItems = 100000000;
} // namespace PstSearchIndexLimits

// The key of the file behind handle: file-system size and modification time
// of the handle's file name, then libpst's four header values. All zero
// without a handle, a file name or a file of non-zero size.
SearchIndexKey searchIndexKey(const PstFileHandle& handle);

// The index file of a PST file (the cache directory, SHA-1 of its canonical
// path); empty for an empty path.
QString searchIndexPath(const QString& pstPath);

enum class PstSearchIndexState {
    Missing,  // no file (or no known key: nothing is accepted for it)
    Usable,   // header, version, key and completeness check out
    Stale,    // a sound index of another state of the PST file
    Damaged,  // not an index of this format, cut short, incomplete, or a page fails its checksum
};

// The state of the index at indexPath for key, from the file's first page
// and its meta table (a few pages, each verified).
PstSearchIndexState searchIndexState(const QString& indexPath, const SearchIndexKey& key);
// Usable, with every page of the file read and verified (reads the whole
// file: for the index command, which must never call a damaged file ready).
bool searchIndexVerified(const QString& indexPath, const SearchIndexKey& key);
// Deletes a damaged index file and logs why.
void deleteDamagedSearchIndex(const QString& indexPath, const QString& why);

// One item prepared for the writer: its card, its compressed field texts
// and the distinct words of each field. Built on any thread.
struct PstSearchEntry {
    PstSearchRecord card;                 // fieldTexts empty
    QByteArray texts;                     // compressed field texts
    // Per field 1..5 its distinct words, folded, UTF-8, each followed by
    // '\n' (a word never holds white space): one block, not one allocation
    // a word.
    std::array<QByteArray, 5> words;

    qint64 bytes() const;                 // memory held, roughly

    // The words of one block of words, in order.
    class Words {
    public:
        explicit Words(const QByteArray& block) : m_begin(block.constData()), m_end(m_begin + block.size()) {}
        class Iterator {
        public:
            Iterator(const char* at, const char* end) : m_at(at), m_end(end) { find(); }
            QByteArrayView operator*() const { return QByteArrayView(m_at, m_next - m_at); }
            Iterator& operator++()
            {
                m_at = m_next + 1;
                find();
                return *this;
            }
            bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

        private:
            void find()
            {
                if (m_at >= m_end) {
                    m_at = m_next = m_end;
                    return;
                }
                m_next = static_cast<const char*>(std::memchr(m_at, '\n', size_t(m_end - m_at)));
                if (!m_next)
                    m_next = m_end;
            }
            const char* m_at;
            const char* m_next = nullptr;
            const char* m_end;
        };
        Iterator begin() const { return Iterator(m_begin, m_end); }
        Iterator end() const { return Iterator(m_end, m_end); }

    private:
        const char* m_begin;
        const char* m_end;
    };
    static Words wordsOf(const QByteArray& block) { return Words(block); }
};
PstSearchEntry pstSearchEntryFor(PstSearchRecord record);

// Text folded as QString's case-insensitive comparison folds it (each code
// point on its own, QChar::toCaseFolded), in UTF-8: a word occurs in a text
// ignoring case exactly when its folding occurs in the text's.
QByteArray foldForSearch(QStringView text);
// The distinct words of text's folding, cut at white space (QChar::isSpace),
// in order of first occurrence: what the index keeps of a field text.
QList<QByteArray> searchIndexWords(const QString& text);

// Writes one index file entry by entry.
class PstSearchIndexWriter {
public:
    PstSearchIndexWriter(const QString& indexPath, const SearchIndexKey& key);
    ~PstSearchIndexWriter();  // an uncommitted file is discarded
    PstSearchIndexWriter(const PstSearchIndexWriter&) = delete;
    PstSearchIndexWriter& operator=(const PstSearchIndexWriter&) = delete;

    // False for an empty path, an unknown key or a file that cannot be
    // created (a missing directory included).
    bool open();
    // False once the writer failed; later entries are ignored then.
    bool add(const PstSearchEntry& entry);
    // Completes the file and puts it in place; false when anything failed.
    bool commit();
    // Drops the file; an older index stays untouched.
    void discard();

    qint64 count() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

// Writes records as the file at indexPath; true on success.
bool saveSearchIndex(const QString& indexPath, const SearchIndexKey& key, const QList<PstSearchRecord>& records);

// What a result row shows, read from the index.
struct PstSearchCard {
    qint64 itemId = 0;
    QList<qint64> folderPath;
    qint32 kind = 0;
    qint32 rowInFolder = -1;
    QString title, subject, dateText, durationText, iconPath;
    bool hasAttachments = false;
    bool taskFlag = false;
};

// One row found by a query and the fields in which its words were found.
struct PstSearchIndexMatch {
    qint64 row = 0;
    PstMatchedFields fields;
};

class PstSearchIndexReader {
public:
    enum class Outcome { Done, Cancelled, Damaged };

    // The index at indexPath when it is usable for key (state tells what it
    // is otherwise; a damaged file is deleted). Null when not usable.
    static std::shared_ptr<PstSearchIndexReader> open(const QString& indexPath, const SearchIndexKey& key,
                                                      PstSearchIndexState* state = nullptr);
    ~PstSearchIndexReader();
    PstSearchIndexReader(const PstSearchIndexReader&) = delete;
    PstSearchIndexReader& operator=(const PstSearchIndexReader&) = delete;

    const QString& path() const { return m_path; }
    qint64 itemCount() const { return m_items; }

    // The rows, in row order, whose fields hold every term (case-insensitive
    // substring; field Any: each term in some field), restricted to the
    // folder with that id path and its subfolders when scopeFolder is not
    // empty. Polls cancel between words.
    Outcome find(const QStringList& terms, PstSearchField field, const QList<qint64>& scopeFolder,
                 const CancelToken& cancel, std::vector<PstSearchIndexMatch>& out) const;

    // A row's card and field texts; empty once the index turned out damaged.
    PstSearchCard card(qint64 row) const;
    QString fieldText(qint64 row, PstSearchField field) const;
    // Every folder id path the index knows, by folder number.
    const QList<QList<qint64>>& folderPaths() const { return m_folders; }

    // A page failed its checksum or an entry did not decode: the file was
    // deleted and the reader answers nothing more.
    bool damaged() const;

private:
    friend class PstSearchRowCursor;
    PstSearchIndexReader() = default;
    void markDamaged(const QString& why) const;
    // Steps statement (one row's select) for row under the row lock; use
    // reads the columns. False, and the index damaged, when it does not read.
    bool readRow(sqlite3_stmt* statement, qint64 row, const std::function<bool(sqlite3_stmt*)>& use) const;
    QByteArray textsOf(qint64 row) const;

    QString m_path;
    quint64 m_inode = 0;
    qint64 m_items = 0;
    QList<QList<qint64>> m_folders;
    std::vector<qint64> m_runStarts;  // the first row of each run of one folder's rows
    std::vector<qint32> m_runFolders; // that run's folder

    mutable QMutex m_queryMutex;
    sqlite3* m_queryDb = nullptr;
    mutable QMutex m_rowMutex;
    sqlite3* m_rowDb = nullptr;
    sqlite3_stmt* m_card = nullptr;
    sqlite3_stmt* m_texts = nullptr;
    mutable std::atomic_bool m_damaged{false};
};

// Reads many rows of one index in ascending row order (a pass over the rows
// of a large answer): one cursor over the cards and one over the texts that
// step on to the next row asked for, instead of a lookup per row. A row
// before the last one read, or far after it, starts a cursor again. Should
// a rebuilt index have taken the name since the reader opened its file, the
// rows are read through the reader instead (lookups, under its lock).
//
// Its own connection: belongs to one thread and takes none of the reader's
// locks (but for those lookups). A read that fails marks the reader damaged (the file is deleted),
// as card() and fieldText() do; the cursor answers nothing more then.
class PstSearchRowCursor {
public:
    explicit PstSearchRowCursor(std::shared_ptr<const PstSearchIndexReader> reader);
    ~PstSearchRowCursor();
    PstSearchRowCursor(const PstSearchRowCursor&) = delete;
    PstSearchRowCursor& operator=(const PstSearchRowCursor&) = delete;

    // row's card; false (card left empty) when it does not read.
    bool card(qint64 row, PstSearchCard& card);
    // Whether row's card reads, without making its strings.
    bool cardReads(qint64 row);
    // row's text of field; false when the row's texts do not read. A null
    // text only checks that they read (every field decodes).
    bool fieldText(qint64 row, PstSearchField field, QString* text);

private:
    struct Step;
    bool stepTo(Step& step, qint64 row);
    bool readCard(qint64 row, PstSearchCard* card);
    bool fail(const QString& why);

    std::shared_ptr<const PstSearchIndexReader> m_reader;
    sqlite3* m_db = nullptr;
    std::unique_ptr<Step> m_cards;
    std::unique_ptr<Step> m_texts;
    QByteArray m_payload;  // the last texts decompressed, kept for its room
    bool m_lookups = false;  // the name holds a rebuilt file: rows read through the reader
};
