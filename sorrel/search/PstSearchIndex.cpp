/*
 * Builds and reads an on-disk full-text search index of a PST file, kept as a SQLite database
 * opened through the checksumming PstSearchVfs. PstSearchIndexWriter fills a temporary database
 * inside one transaction. Each item adds its card to items and its five field texts, as one LZ4
 * blob, to texts. Folder paths go to folders, runs of consecutive rows that share a folder go to
 * runs, and each word's postings are gathered per segment of rows. Commit then writes the
 * vocabulary chunks and the meta rows, syncs the file to disk and renames it over the index path.
 * PstSearchIndexReader checks the first page and meta against the PST's key, loads folders and
 * runs, answers find from vocabulary substring matches, decoded postings bitmaps and text checks
 * for terms holding white space, and serves cards and texts; PstSearchRowCursor reads rows in
 * order through its own connection. Any damage found marks the reader and deletes the file, but
 * only while the path still names the same inode.
 */
#include "sorrel/search/PstSearchIndex.h"

#include "common/Log.h"
#include "sorrel/pstfile/PstIndexCache.h"
#include "sorrel/search/PstSearchVfs.h"

#include <sqlite3.h>
#include <lz4.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringEncoder>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace PstSearchIndexLimits;

namespace {

// ------------------------------------------------------------------ helpers

// Writes v at out (room for 10 bytes); returns the end.
char* putVarint(char* out, quint64 v)
{
    // Little-endian base-128: seven bits a byte, the high bit set on every byte but the last. For
    // example 300 becomes 0xAC 0x02, since 300 & 0x7F is 0x2C and 300 >> 7 is 2.
    while (v >= 0x80) {
        *out++ = char(v | 0x80);
        v >>= 7;
    }
    *out++ = char(v);
    return out;
}

void putVarint(QByteArray& out, quint64 v)
{
    char bytes[10];
    // Ten bytes hold any 64-bit value, since ten groups of seven bits cover 64 bits.
    out.append(bytes, putVarint(bytes, v) - bytes);
}

// False when the bytes end first or the number runs past 64 bits.
bool getVarint(const uchar*& p, const uchar* end, quint64& v)
{
    v = 0;
    // At most ten bytes are read (shifts 0, 7, …, 63); a tenth byte that still has its high bit
    // set, or input that ends mid-number, returns false.
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const uchar c = *p++;
        v |= quint64(c & 0x7F) << shift;
        if (!(c & 0x80))
            return true;
    }
    return false;
}

QByteArray keyBytes(const SearchIndexKey& key)
{
    // Six big-endian 8-byte fields, 48 bytes in all; inspect compares the meta row "key" with this
    // byte for byte, so any changed field makes the index Stale.
    QByteArray bytes(48, Qt::Uninitialized);
    const qint64 values[6] = {key.fileSize, key.modifiedSecs, key.index1, key.index2, key.index1Back, key.index2Back};
    for (int i = 0; i < 6; ++i)
        qToBigEndian<qint64>(values[i], bytes.data() + 8 * i);
    return bytes;
}

QByteArray folderPathBytes(const QList<qint64>& path)
{
    // Each folder id takes 8 big-endian bytes; PstSearchIndexReader::open decodes them back and
    // rejects a blob whose size is not a multiple of 8.
    QByteArray bytes(path.size() * 8, Qt::Uninitialized);
    for (qsizetype i = 0; i < path.size(); ++i)
        qToBigEndian<qint64>(path[i], bytes.data() + 8 * i);
    return bytes;
}

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    // Returns null on any failure, and every caller treats a null statement as failure.
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement is kept and reused.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

QByteArray blobOf(sqlite3_stmt* s, int column)
{
    // An empty or NULL column gives a null pointer with size 0, so the result is an empty array.
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(s, column)), sqlite3_column_bytes(s, column));
}

QString textOf(sqlite3_stmt* s, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
                             sqlite3_column_bytes(s, column));
}

void bindText(sqlite3_stmt* s, int column, const QByteArray& utf8)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so add may pass a temporary from toUtf8 that
    // dies right after the bind.
    sqlite3_bind_text(s, column, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// A card from the columns item, folder, kind, position, flags, title,
// subject, date, duration, icon from column first on; false when its folder
// is none of folders. A null card only checks.
bool cardOf(sqlite3_stmt* s, int first, const QList<QList<qint64>>& folders, PstSearchCard* card)
{
    // The column order matches both the reader's card query (first 0) and the cursor's query
    // (first 1, after its row column). The folder must index the folders list loaded by the
    // reader.
    const qint64 folder = sqlite3_column_int64(s, first + 1);
    if (folder < 0 || folder >= folders.size())
        return false;
    if (!card)
        return true;
    card->itemId = sqlite3_column_int64(s, first);
    card->folderPath = folders[folder];
    card->kind = sqlite3_column_int(s, first + 2);
    card->rowInFolder = sqlite3_column_int(s, first + 3);
    const int flags = sqlite3_column_int(s, first + 4);
    // Bit 1 and bit 2 are packed in this way by PstSearchIndexWriter::add.
    card->hasAttachments = flags & 1;
    card->taskFlag = flags & 2;
    card->title = textOf(s, first + 5);
    card->subject = textOf(s, first + 6);
    card->dateText = textOf(s, first + 7);
    card->durationText = textOf(s, first + 8);
    card->iconPath = textOf(s, first + 9);
    return true;
}

quint64 inodeOf(const QString& path)
{
    struct stat st{};
    // 0 when stat fails. Callers compare this with the inode seen at open to tell whether the path
    // still names the same file.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// A read-only connection through the checksum VFS. The file never changes
// once in place (a rebuild replaces it), hence immutable: no locks, no
// journal looked for.
sqlite3* openReadOnly(const QString& path)
{
    // The immutable query parameter only takes effect because SQLITE_OPEN_URI is passed below.
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?immutable=1";
    sqlite3* db = nullptr;
    // NOMUTEX leaves the connection unserialized by SQLite; the reader guards each of its two
    // connections with its own mutex, and each cursor opens its own.
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        PstSearchVfs::name())
        != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// The file's first page: a SQLite database of ours (page size, reserved
// bytes for the checksums, application id), page 1 intact, and a file
// exactly as long as the header says; then whether it is of this format
// version. Reads one page. An index of the old stream format, or of
// another version of this one, is stale (rebuilt, not damaged).
PstSearchIndexState firstPageState(QFile& file)
{
    const QByteArray page = file.read(kPageSize);
    // The header of the older stream format counts as Stale, so it is replaced without being
    // logged as damage.
    if (page.startsWith(QByteArrayLiteral("PSTSRCH1")))
        return PstSearchIndexState::Stale;
    // A short read means the file is smaller than one page; the magic is the 16-byte SQLite header
    // string with its closing NUL.
    if (page.size() != kPageSize || !page.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return PstSearchIndexState::Damaged;
    const auto* p = reinterpret_cast<const uchar*>(page.constData());
    if (qFromBigEndian<quint16>(p + 16) != kPageSize || p[20] != PstSearchVfs::kReservedBytes
        || qFromBigEndian<quint32>(p + 68) != kApplicationId || !PstSearchVfs::pageSealed(p, kPageSize, 1))
        return PstSearchIndexState::Damaged;
    // The page count in the header is valid when the change counter matches.
    const quint32 pages = qFromBigEndian<quint32>(p + 28);
    // Offset 24 is the change counter, 92 the version-valid-for number and 28 the page count. The
    // file must be exactly pages × kPageSize bytes, so a file cut short or grown is Damaged.
    if (qFromBigEndian<quint32>(p + 24) != qFromBigEndian<quint32>(p + 92) || pages == 0
        || file.size() != qint64(pages) * kPageSize)
        return PstSearchIndexState::Damaged;
    // Offset 60 is user_version, which open sets to kFormatVersion.
    return qFromBigEndian<qint32>(p + 60) == kFormatVersion ? PstSearchIndexState::Usable : PstSearchIndexState::Stale;
}

// The defaults fail inspect's checks, so a meta row that is missing (complete, format or items)
// makes the file Damaged.
struct Meta {
    bool complete = false;
    bool formatMatches = false;
    QByteArray key;
    qint64 items = -1;
    qint64 segment = 0;
};

// False on any read error (a page that fails its checksum included).
bool readMeta(sqlite3* db, Meta& meta)
{
    sqlite3_stmt* s = nullptr;
    // A one-shot statement, so it is not prepared as persistent.
    if (sqlite3_prepare_v2(db, "SELECT name, value FROM meta", -1, &s, nullptr) != SQLITE_OK)
        return false;
    int rc = SQLITE_ROW;
    // rc ends as SQLITE_DONE only when every row was stepped through; any other code is a read
    // error.
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const QByteArray name = blobOf(s, 0);
        // Names are compared as blobs because commit binds them as blobs; unknown names are
        // ignored.
        if (name == "format")
            meta.formatMatches = sqlite3_column_int64(s, 1) == kFormatVersion;
        else if (name == "key")
            meta.key = blobOf(s, 1);
        else if (name == "items")
            meta.items = sqlite3_column_int64(s, 1);
        else if (name == "segment")
            meta.segment = sqlite3_column_int64(s, 1);
        else if (name == "complete")
            meta.complete = sqlite3_column_int64(s, 1) == 1;
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE;
}

// Checks the file without keeping it open unless db is given: then the
// connection of a usable file is handed over.
PstSearchIndexState inspect(const QString& indexPath, const SearchIndexKey& key, sqlite3** keep, qint64* items,
                            QString* why)
{
    // Without a known key there is nothing to compare against, so no file is touched.
    if (indexPath.isEmpty() || !key.isKnown())
        return PstSearchIndexState::Missing;
    QFile file(indexPath);
    if (!file.exists())
        return PstSearchIndexState::Missing;
    // A file that exists but cannot be opened counts as Damaged.
    const PstSearchIndexState first = file.open(QIODevice::ReadOnly) ? firstPageState(file) : PstSearchIndexState::Damaged;
    if (first != PstSearchIndexState::Usable) {
        *why = QStringLiteral("not an index, or cut short");
        return first;
    }
    // The QFile handle is closed before SQLite opens the same path.
    file.close();
    sqlite3* db = openReadOnly(indexPath);
    Meta meta;
    // readMeta is not called when the open failed.
    const bool read = db && readMeta(db, meta);
    PstSearchIndexState state = PstSearchIndexState::Usable;
    if (!read) {
        *why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("cannot open");
        state = PstSearchIndexState::Damaged;
    } else if (!meta.formatMatches || !meta.complete || meta.segment != kSegmentRows || meta.items < 0
               || meta.items > kMaxItems || meta.key.size() != 48) {
        *why = QStringLiteral("incomplete or of another format");
        state = PstSearchIndexState::Damaged;
    } else if (meta.key != keyBytes(key)) {
        state = PstSearchIndexState::Stale;
    }
    // Only a Usable file's connection is handed over; every other outcome closes it here (closing
    // a null connection does nothing).
    if (state == PstSearchIndexState::Usable && keep) {
        *keep = db;
        *items = meta.items;
    } else {
        sqlite3_close(db);
    }
    return state;
}

bool fileStamp(const QString& path, qint64& size, qint64& mtime)
{
    const QFileInfo info(path);
    // False for a missing path or one that is not a regular file; mtime is in whole seconds.
    if (!info.exists() || !info.isFile())
        return false;
    size = info.size();
    mtime = info.lastModified().toSecsSinceEpoch();
    return true;
}

// ------------------------------------------------------------ field texts

// The per-thread buffers of the entries' texts are kept between items up
// to this size; a larger one (a huge text's) is let go after its item.
constexpr qsizetype kKeptBuffer = 1024 * 1024;

// The texts blob: the payload's size, then the payload as one LZ4 block.
// LZ4 over libdeflate's fastest level: the texts are compressed once per
// item on the index build's hot path, where LZ4 takes about a third of the
// time (at about half deflate's ratio on mail text); reading a snippet
// decompresses a few rows only. The payload is each field's text as a
// length and its UTF-8 bytes.
QByteArray compressTexts(const QByteArray& payload)
{
    // One compression state and one output buffer per thread, made once;
    // the blob is copied out at its size, so a queued entry holds no slack.
    thread_local std::vector<char> state(static_cast<size_t>(LZ4_sizeofState()), 0);
    // thread_local so that build threads compressing at once share no state or buffer.
    thread_local QByteArray buffer;
    // LZ4 takes int sizes; the empty result makes PstSearchIndexWriter::add fail the build.
    if (payload.size() > LZ4_MAX_INPUT_SIZE)
        return {};
    // 10 bytes for the varint header plus LZ4's worst-case output size.
    const qsizetype room = 10 + qsizetype(LZ4_compressBound(int(payload.size())));
    if (buffer.size() < room)
        buffer.resize(room);
    // The declared payload size goes first; decompressTexts needs it to size its output.
    char* out = putVarint(buffer.data(), quint64(payload.size()));
    // Acceleration 1 is LZ4's default speed; the output room is what is left of the buffer after
    // the header.
    const int written = LZ4_compress_fast_extState(state.data(), payload.constData(), out, int(payload.size()),
                                                   int(buffer.data() + buffer.size() - out), 1);
    if (written <= 0)  // LZ4 writes at least one byte, for an empty payload too
        return {};
    // Header bytes plus compressed bytes, copied out so the thread's buffer is reused.
    const QByteArray blob(buffer.constData(), qsizetype(out - buffer.constData()) + qsizetype(written));
    // A buffer grown past kKeptBuffer is released instead of held for the thread's life.
    if (buffer.size() > kKeptBuffer)
        buffer = QByteArray();
    return blob;
}

// The payload of a texts blob; false when it does not decompress to exactly
// its declared size (LZ4's safe decoder never reads or writes out of bounds).
bool decompressTexts(QByteArrayView blob, QByteArray& payload)
{
    const auto* p = reinterpret_cast<const uchar*>(blob.data());
    const uchar* end = p + blob.size();
    quint64 size = 0;
    // The size cap bounds the allocation a corrupt header could ask for.
    if (!getVarint(p, end, size) || size > quint64(kMaxTextBytes))
        return false;
    payload.resize(qsizetype(size));
    // LZ4_decompress_safe returns a negative value on malformed input; anything but exactly the
    // declared size is rejected.
    const int read = LZ4_decompress_safe(reinterpret_cast<const char*>(p), payload.data(), int(end - p), int(size));
    return read >= 0 && quint64(read) == size;
}

// The UTF-8 bytes of field (1..5) in a texts payload; false when the
// payload does not hold the fields up to it. Field 0 checks all five.
bool textsField(const QByteArray& payload, int field, QByteArrayView& text)
{
    // The payload is five (varint length, bytes) pairs, in field order 1 to 5, always all five,
    // since pstSearchEntryFor writes missing fields as empty.
    const auto* p = reinterpret_cast<const uchar*>(payload.constData());
    const uchar* end = p + payload.size();
    for (int i = 1; i <= 5; ++i) {
        quint64 size = 0;
        // A length running past the payload's end fails.
        if (!getVarint(p, end, size) || size > quint64(end - p))
            return false;
        if (i == field) {
            text = QByteArrayView(p, qsizetype(size));
            return true;
        }
        p += size;
    }
    // Reached only when field is not among 1 to 5: all five were walked and checked, and text is
    // left untouched.
    return true;
}

// ---------------------------------------------------------------- postings

// One segment's postings of one word: (field index << 16 | row offset), in
// row order.
using Postings = std::vector<quint32>;

// For each field 0 to 4: a varint count, then either a bitmap of kSegmentRows/8 bytes (count ≥
// kBitmapFrom) or the offsets as varint deltas, the first one absolute. For example, offsets 3, 7
// and 20 in field 0 are written as count 3, then 3, 4, 13.
QByteArray encodePostings(const Postings& postings)
{
    QByteArray out;
    for (quint32 field = 0; field < 5; ++field) {
        int count = 0;
        for (quint32 p : postings)
            count += (p >> 16) == field;
        putVarint(out, quint64(count));
        if (count == 0)
            continue;
        if (count >= kBitmapFrom) {
            // Offset o sets bit o & 7 of byte o >> 3, so decodePostings can read the bytes as
            // little-endian 64-bit words; offset 10, for instance, is bit 2 of byte 1.
            QByteArray bits(kSegmentRows / 8, '\0');
            for (quint32 p : postings) {
                if ((p >> 16) == field)
                    bits[(p & 0xFFFF) >> 3] = char(bits[(p & 0xFFFF) >> 3] | (1 << (p & 7)));
            }
            out += bits;
            continue;
        }
        quint32 previous = 0;
        bool first = true;
        for (quint32 p : postings) {
            if ((p >> 16) != field)
                continue;
            const quint32 offset = p & 0xFFFF;
            // add appends offsets in increasing row order, and a word is listed once per field of
            // an item, so every delta after the first is at least 1, which decodePostings
            // requires.
            putVarint(out, first ? offset : offset - previous);
            previous = offset;
            first = false;
        }
    }
    return out;
}

// Rows as a bitmap over 0..N.
struct RowBits {
    // Sized for rows 0 to N: rows/64 + 1 words, so for 64 rows the 2 words cover bit 64 in word 1.
    std::vector<quint64> words;
    RowBits() = default;
    explicit RowBits(qint64 rows) : words(size_t(rows / 64 + 1), 0) {}
    bool isNull() const { return words.empty(); }
    void set(qint64 row) { words[size_t(row >> 6)] |= 1ull << (row & 63); }
    // A null bitmap tests false for every row.
    bool test(qint64 row) const { return !words.empty() && (words[size_t(row >> 6)] >> (row & 63)) & 1; }
    void unite(const RowBits& other)
    {
        // Only the words both bitmaps have are merged.
        for (size_t i = 0; i < words.size() && i < other.words.size(); ++i)
            words[i] |= other.words[i];
    }
    void intersect(const RowBits& other)
    {
        // Words beyond the other's size are cleared, so intersecting with a null bitmap clears
        // everything.
        for (size_t i = 0; i < words.size(); ++i)
            words[i] &= i < other.words.size() ? other.words[i] : 0;
    }
};

// Adds one segment's postings (rows first + offset) to bits[field] for the
// wanted fields. False when the data does not decode or names a row outside
// 1..items.
bool decodePostings(const uchar* p, const uchar* end, qint64 first, qint64 items, const bool wanted[5],
                    RowBits bits[5])
{
    // The segment's first row must be a real row before any offset is added to it.
    if (first < 1 || first > items)
        return false;
    for (int field = 0; field < 5; ++field) {
        quint64 count = 0;
        // More postings than a segment has rows cannot be valid.
        if (!getVarint(p, end, count) || count > quint64(kSegmentRows))
            return false;
        if (count == 0)
            continue;
        if (count >= quint64(kBitmapFrom)) {
            // The bitmap's bytes must be present even for an unwanted field, because they are
            // skipped to reach the next field.
            if (end - p < kSegmentRows / 8)
                return false;
            if (wanted[field]) {
                RowBits& target = bits[field];
                // Bit j of word w stands for row first + 64w + j; bits[field] must already be
                // sized for items rows, as find does for every wanted field.
                for (int w = 0; w < kSegmentRows / 64; ++w) {
                    const quint64 word = qFromLittleEndian<quint64>(p + 8 * w);
                    if (!word)
                        continue;
                    const qint64 base = first + 64 * w;
                    // 63 minus the leading zero count is the highest set bit (defined, since the
                    // word is non-zero), so the word's last row is checked before any of it is
                    // written.
                    const qint64 last = base + 63 - qint64(__builtin_clzll(word));
                    if (last > items)
                        return false;
                    // first need not be a multiple of 64. For example, first 1 gives shift 1: row
                    // 1 (bit 0) lands on bit 1 of words[0], and row 64 (bit 63) spills into bit 0
                    // of words[1].
                    const int shift = int(base & 63);
                    target.words[size_t(base >> 6)] |= word << shift;
                    // The bits that spill into the next word; none past the
                    // last row (checked above), so the next word exists
                    // whenever there are any.
                    const quint64 spill = shift ? word >> (64 - shift) : 0;
                    if (spill)
                        target.words[size_t(base >> 6) + 1] |= spill;
                }
            }
            p += kSegmentRows / 8;
            continue;
        }
        quint64 offset = 0;
        for (quint64 i = 0; i < count; ++i) {
            quint64 delta = 0;
            // A zero delta after the first would repeat a row, so offsets must strictly increase.
            if (!getVarint(p, end, delta) || (i > 0 && delta == 0))
                return false;
            offset += delta;
            // Each offset must stay inside the segment and its row inside 1..items.
            if (offset >= quint64(kSegmentRows) || first + qint64(offset) > items)
                return false;
            if (wanted[field])
                bits[field].set(first + qint64(offset));
        }
    }
    // Trailing bytes after the fifth field mean the data does not match its encoding.
    return p == end;
}

} // namespace

// --------------------------------------------------------------- key, path

SearchIndexKey searchIndexKey(const PstFileHandle& handle)
{
    SearchIndexKey key;
    // Without a file name, or with an empty or unreadable file, the key keeps its defaults.
    if (!handle || !handle->fname)
        return key;
    qint64 size = 0, mtime = 0;
    if (!fileStamp(QFile::decodeName(handle->fname), size, mtime) || size == 0)
        return key;
    key.fileSize = size;
    key.modifiedSecs = mtime;
    // The handle's index1/index2 values and their back values join size and mtime, so an index
    // built for another state of the file does not match.
    key.index1 = qint64(handle->index1);
    key.index2 = qint64(handle->index2);
    key.index1Back = qint64(handle->index1_back);
    key.index2Back = qint64(handle->index2_back);
    return key;
}

QString searchIndexPath(const QString& pstPath)
{
    // Kept beside PstIndexCache's files under its own suffix.
    return PstIndexCache::cacheFilePathFor(pstPath, QStringLiteral(".pstsrch"));
}

PstSearchIndexState searchIndexState(const QString& indexPath, const SearchIndexKey& key)
{
    QString why;
    // The reason is discarded here; only the state is reported.
    return inspect(indexPath, key, nullptr, nullptr, &why);
}

bool searchIndexVerified(const QString& indexPath, const SearchIndexKey& key)
{
    // The header and meta checks come first; then every page's checksum is verified.
    if (searchIndexState(indexPath, key) != PstSearchIndexState::Usable)
        return false;
    QFile file(indexPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray chunk;
    // Pages are numbered from 1, the number pageSealed takes.
    quint32 page = 1;
    while (!file.atEnd()) {
        // Read 256 pages at a time; a chunk that is not whole pages fails.
        chunk = file.read(256 * kPageSize);
        if (chunk.isEmpty() || chunk.size() % kPageSize != 0)
            return false;
        for (qsizetype at = 0; at < chunk.size(); at += kPageSize, ++page) {
            if (!PstSearchVfs::pageSealed(reinterpret_cast<const uchar*>(chunk.constData() + at), kPageSize, page))
                return false;
        }
    }
    return true;
}

void deleteDamagedSearchIndex(const QString& indexPath, const QString& why)
{
    // A failed removal is logged but not reported back to the caller.
    const bool removed = QFile::remove(indexPath);
    mw::logWarning(QStringLiteral("Search index damaged (%1): %2 %3; it is rebuilt.")
                       .arg(why, indexPath, removed ? QStringLiteral("deleted") : QStringLiteral("could not be deleted")));
}

// ------------------------------------------------------------------ entries

namespace {

// Writes code point c, folded as QString's case-insensitive comparison
// folds it (one code point at a time), as UTF-8 at out (room for 4 bytes);
// returns the end. A lone surrogate becomes U+FFFD.
inline char* putFolded(char* out, char32_t c)
{
    // ASCII is folded inline: only A to Z change.
    if (c < 0x80) {
        *out++ = char(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
        return out;
    }
    // A lone surrogate has no code point to fold, so it becomes U+FFFD and the output stays valid
    // UTF-8.
    c = c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : QChar::toCaseFolded(c);
    if (c < 0x80) {
        *out++ = char(c);  // the Kelvin sign folds to k
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

// White space and the folding of the ASCII code points, by table: kSpace
// for white space (QChar::isSpace), else the folded byte.
constexpr uchar kSpace = 0xFF;
// Space and \t through \r (9 to 13) map to kSpace; every other ASCII byte maps to its folding.
constexpr std::array<uchar, 128> kAsciiFold = [] {
    std::array<uchar, 128> table{};
    for (int c = 0; c < 128; ++c)
        table[size_t(c)] = c == ' ' || (c >= '\t' && c <= '\r') ? kSpace : uchar(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    return table;
}();

// The bytes [s, s + 8) with those from n on zeroed (n < 8).
inline quint64 headBytes(const char* s, qsizetype n)
{
    // All eight bytes are read even when n < 8, so the caller needs eight readable bytes at s; the
    // mask keeps the low 8n bits, and n ≥ 8 is taken apart because shifting by 64 is undefined.
    quint64 w;
    std::memcpy(&w, s, 8);
    return n >= 8 ? w : w & ((quint64(1) << (8 * n)) - 1);
}

// A word's hash, 8 bytes at a time; the last (partial) 8 bytes zero-padded.
constexpr quint64 kHashSeed = 0x9E3779B97F4A7C15ull;
inline quint64 hashStep(quint64 h, quint64 eight)
{
    // Each 8-byte block is mixed in by xor, multiply and a right-shift fold; hashEnd mixes the
    // tail with another constant.
    h = (h ^ eight) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
}
inline quint64 hashEnd(quint64 h, quint64 tail)
{
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}
inline quint64 wordHash(const char* s, qsizetype n)
{
    quint64 h = kHashSeed;
    // Full 8-byte blocks first; the remaining 0 to 7 bytes go zero-padded into hashEnd.
    for (; n >= 8; s += 8, n -= 8) {
        quint64 w;
        std::memcpy(&w, s, 8);
        h = hashStep(h, w);
    }
    return hashEnd(h, headBytes(s, n));
}

// Writes the folding of text as UTF-8 at out, each white-space code point
// as one ' ' (no other code point folds to a byte 0x20); returns the end.
// Runs of ASCII go 16 code units at a time.
char* foldSpaced(QStringView text, char* out)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Sixteen UTF-16 units are tested at once: OR-ing them and masking with 0xFF80 leaves zero
        // only when all sixteen are below 0x80.
        if (i + 16 <= n) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
            const __m128i high = _mm_and_si128(_mm_or_si128(lo, hi), _mm_set1_epi16(qint16(0xFF80)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF) {
                // With every unit below 0x80 the saturating pack is exact and each byte is
                // non-negative as a signed byte.
                const __m128i b = _mm_packus_epi16(lo, hi);  // all below 0x80: signed byte compares hold
                // Byte masks of A to Z and of \t to \r.
                const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('A' - 1)),
                                                    _mm_cmplt_epi8(b, _mm_set1_epi8('Z' + 1)));
                const __m128i control = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('\t' - 1)),
                                                      _mm_cmplt_epi8(b, _mm_set1_epi8('\r' + 1)));
                // OR 0x20 lower-cases the letters, then the control white space is replaced by '
                // '; a space itself stays ' '.
                __m128i folded = _mm_or_si128(b, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
                folded = _mm_or_si128(_mm_andnot_si128(control, folded), _mm_and_si128(control, _mm_set1_epi8(' ')));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), folded);
                out += 16;
                i += 16;
                continue;
            }
        }
#endif
        // The scalar path handles a run of fewer than 16 units and any non-ASCII unit.
        char32_t c = p[i];
        if (c < 0x80) {
            const uchar folded = kAsciiFold[c];
            *out++ = char(folded == kSpace ? ' ' : folded);
        } else {
            // A valid pair becomes one code point; a lone surrogate goes on to putFolded, which
            // writes U+FFFD.
            if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1]))
                c = QChar::surrogateToUcs4(char16_t(c), p[++i]);
            // White space outside ASCII (such as no-break space) also becomes a single ' ' byte.
            if (QChar::isSpace(c))
                *out++ = ' ';
            else
                out = putFolded(out, c);
        }
        ++i;
    }
    return out;
}

// The distinct words of one text at a time, per thread. The text is folded
// into a buffer with its white space as single spaces; then its words are
// taken in order and each one not seen before is moved down to the front of
// the buffer with a '\n' after it, so the buffer's front ends holding each
// distinct word once. An open-addressed table of hashes and offsets finds
// the words seen; its slots are stamped with the text's number instead of
// cleared. Nothing is allocated per word.
class DistinctWords {
public:
    // Appends the distinct words of text's folding to out, each followed by '\n'.
    void collect(QStringView text, QByteArray& out)
    {
        const qsizetype n = text.size();
        // An empty text adds no words.
        if (n == 0)
            return;
        // At most 4 bytes a code unit, a closing space, and 16 bytes read past it.
        const size_t room = size_t(4 * n + 32);
        if (m_buffer.size() < room)
            m_buffer.resize(room);
        // A slot is empty when its stamp differs from m_stamp; when the counter wraps to 0 every
        // stamp is cleared, so an old stamp can never match again.
        if (++m_stamp == 0) {
            for (Slot& slot : m_table)
                slot.stamp = 0;
            m_stamp = 1;
        }
        // m_used counts only this text's slots, which drives the load check in keep.
        m_used = 0;
        char* const base = m_buffer.data();
        char* const end = foldSpaced(text, base);
        // One space closes the last word and 16 more keep the 16-byte loads below inside written
        // bytes; room reserves 32 past the folded text.
        std::memset(end, ' ', 17);  // the last word ends; reads past it see spaces
        char* kept = base;          // the distinct words so far end here
        // Each turn skips spaces, stops at end, finds the word's closing space and keeps the word.
        for (const char* at = base;;) {
            while (*at == ' ')
                ++at;
            if (at >= end)
                break;
            const char* stop = at + 1;
#if defined(__SSE2__)
            // The load starts at stop, past the word's first byte, which is not a space; the
            // padding after end guarantees a hit.
            for (;; stop += 16) {
                const int spaces = _mm_movemask_epi8(
                    _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stop)), _mm_set1_epi8(' ')));
                if (spaces) {
                    stop += __builtin_ctz(unsigned(spaces));
                    break;
                }
            }
#else
            // The closing space at end guarantees memchr finds one within end + 1 - stop bytes.
            stop = static_cast<const char*>(std::memchr(stop, ' ', size_t(end + 1 - stop)));
#endif
            // keep writes only below the word's own end (kept ≤ at), so the bytes still to be
            // scanned are unchanged.
            kept = keep(base, kept, at, stop - at);
            at = stop + 1;  // past its space, which keep may have made the '\n'
        }
        // out receives the kept words, each followed by '\n'.
        out.append(base, kept - base);
        // A huge text's buffer and table are not kept for the thread's life.
        if (m_buffer.size() > size_t(kKeptBuffer))
            std::vector<char>().swap(m_buffer);
        // Replaced with fresh slots of stamp 0, which never equals m_stamp (at least 1).
        if (m_table.size() > 65536)
            m_table.assign(1024, Slot{});
    }

private:
    struct Slot {
        quint64 hash = 0;
        quint64 head = 0;   // the first 8 bytes, zero-padded
        quint32 start = 0;  // of its copy among the distinct words
        quint32 size = 0;
        quint32 stamp = 0;  // the slot is used for the text of this number
    };

    // The word of size bytes at word: when new, moved to kept with a '\n'
    // after it (never past the word's own end: kept <= word). Returns where
    // the distinct words end.
    char* keep(char* base, char* kept, const char* word, qsizetype size)
    {
        // For a word of up to 8 bytes head holds all of it, so equal hash, size and head prove two
        // words equal without memcmp.
        const quint64 head = headBytes(word, qMin<qsizetype>(size, 8));
        // Short words take a shorter hash; each size always hashes the same way, so equal words
        // meet in the same slot.
        const quint64 hash = size <= 8 ? hashEnd(kHashSeed, head) : wordHash(word, size);
        // The load is kept at most one half before inserting, and the size stays a power of two,
        // so the mask and linear probing work.
        if (2 * (m_used + 1) > m_table.size())
            grow();
        const size_t mask = m_table.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_table[i];
            // Linear probing reaches an empty slot before any match only when the word is new in
            // this text.
            if (slot.stamp != m_stamp) {
                // start records where the copy lands in the kept region; later matches of longer
                // words compare against it.
                slot = {hash, head, quint32(kept - base), quint32(size), m_stamp};
                ++m_used;
                // memmove because kept may overlap the word's own bytes.
                std::memmove(kept, word, size_t(size));
                // kept + size is at most the word's closing space, so the '\n' never overwrites
                // unscanned text.
                kept[size] = '\n';
                return kept + size + 1;
            }
            // Longer words are compared in full after the cheap checks pass.
            if (slot.hash == hash && slot.size == size && slot.head == head
                && (size <= 8 || std::memcmp(base + slot.start, word, size_t(size)) == 0))
                return kept;
        }
    }

    void grow()
    {
        // Only this text's slots are rehashed; the new slots start at stamp 0, so they all count
        // as empty.
        std::vector<Slot> grown(m_table.size() * 2);
        const size_t mask = grown.size() - 1;
        for (const Slot& slot : m_table) {
            if (slot.stamp != m_stamp)
                continue;
            size_t i = slot.hash & mask;
            while (grown[i].stamp == m_stamp)
                i = (i + 1) & mask;
            grown[i] = slot;
        }
        m_table.swap(grown);
    }

    std::vector<char> m_buffer;
    std::vector<Slot> m_table = std::vector<Slot>(1024);
    size_t m_used = 0;
    quint32 m_stamp = 0;
};

DistinctWords& distinctWords()
{
    // One per thread, so its buffer and table are reused across texts without locking.
    thread_local DistinctWords words;
    return words;
}

// Appends the text as a varint length and its UTF-8 bytes (as
// QString::toUtf8 encodes it) to payload.
void appendUtf8Field(QByteArray& payload, QStringView text)
{
    thread_local QByteArray utf8;
    // Stateless: each field is encoded independently; requiredSpace gives an upper bound for the
    // buffer.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const qsizetype room = encoder.requiredSpace(text.size());
    if (utf8.size() < room)
        utf8.resize(room);
    // appendToBuffer returns the end of the bytes written, which gives the size.
    const char* end = encoder.appendToBuffer(utf8.data(), text);
    const qsizetype size = end - utf8.constData();
    putVarint(payload, quint64(size));
    payload.append(utf8.constData(), size);
    if (utf8.size() > kKeptBuffer)
        utf8 = QByteArray();
}

} // namespace

QByteArray foldForSearch(QStringView text)
{
    // Four bytes per UTF-16 unit bound the output; it is truncated to what was written.
    QByteArray out(4 * text.size(), Qt::Uninitialized);
    char* at = out.data();
    const char16_t* p = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = p[i];
        // Unlike foldSpaced, white space is folded but kept as it is; find uses this for terms,
        // and only terms without white space are matched against the vocabulary.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(p[i + 1]))
            c = QChar::surrogateToUcs4(char16_t(c), p[++i]);
        at = putFolded(at, c);
    }
    out.truncate(at - out.data());
    return out;
}

QList<QByteArray> searchIndexWords(const QString& text)
{
    QByteArray joined;
    // The same folding and splitting the entries use, so the words match those the index holds.
    distinctWords().collect(text, joined);
    QList<QByteArray> words;
    for (const QByteArrayView word : PstSearchEntry::wordsOf(joined))
        words.append(word.toByteArray());
    return words;
}

qint64 PstSearchEntry::bytes() const
{
    // An estimate of the entry's size: the texts blob plus 256, and each word list plus 32.
    qint64 total = texts.size() + 256;
    for (const QByteArray& list : words)
        total += list.size() + 32;
    return total;
}

PstSearchEntry pstSearchEntryFor(PstSearchRecord record)
{
    PstSearchEntry entry;
    thread_local QByteArray payload;
    payload.resize(0);  // keeps its room
    DistinctWords& distinct = distinctWords();
    // All five fields are appended, a missing one as empty, so textsField finds every field in
    // order.
    for (int f = 1; f <= 5; ++f) {
        const auto text = record.fieldTexts.constFind(PstSearchField(f));
        const QStringView view = text == record.fieldTexts.cend() ? QStringView() : QStringView(*text);
        appendUtf8Field(payload, view);
        // entry.words is indexed 0 to 4 for fields 1 to 5.
        distinct.collect(view, entry.words[size_t(f - 1)]);
    }
    // An empty blob from a failed compression makes add fail the build.
    entry.texts = compressTexts(payload);
    if (payload.capacity() > kKeptBuffer)
        payload = QByteArray();
    // The field texts are dropped before the record becomes the card, so the entry does not hold
    // them besides the compressed blob.
    record.fieldTexts.clear();
    entry.card = std::move(record);
    return entry;
}

// ------------------------------------------------------------------ writer

struct PstSearchIndexWriter::State {
    // The writer's connection, statements and the segment being gathered; used only between open
    // and commit or discard.
    QString path;
    QString tempPath;
    SearchIndexKey key;
    sqlite3* db = nullptr;
    sqlite3_stmt* insertItem = nullptr;
    sqlite3_stmt* insertTexts = nullptr;
    sqlite3_stmt* insertFolder = nullptr;
    sqlite3_stmt* insertRun = nullptr;
    sqlite3_stmt* insertPostings = nullptr;
    bool failed = false;
    bool done = false;
    qint64 count = 0;
    // Folder path to id; ids are given in order of first appearance from 0.
    QHash<QList<qint64>, qint64> folders;
    // -1 so that the first item always writes a run.
    qint64 runFolder = -1;
    // The segment being gathered: rows segmentFirst.. of every word.
    qint64 segmentFirst = 1;
    QHash<QByteArray, Postings> segment;
    // A rough size of segment, checked against kSegmentBudget to flush early.
    qint64 segmentBytes = 0;

    static constexpr qint64 kSegmentBudget = 48 * 1024 * 1024;

    bool step(sqlite3_stmt* s)
    {
        const int rc = sqlite3_step(s);
        // Reset after every step so the prepared statement can be bound and run again; an INSERT
        // finishes with SQLITE_DONE.
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    }

    void close()
    {
        // Finalizing a null statement does nothing, so a partly opened writer closes cleanly.
        for (sqlite3_stmt* s : {insertItem, insertTexts, insertFolder, insertRun, insertPostings})
            sqlite3_finalize(s);
        insertItem = insertTexts = insertFolder = insertRun = insertPostings = nullptr;
        sqlite3_close(db);
        db = nullptr;
    }

    bool flushSegment()
    {
        // Words are inserted in byte order.
        QList<QByteArray> words = segment.keys();
        std::sort(words.begin(), words.end());
        for (const QByteArray& word : words) {
            const QByteArray data = encodePostings(segment.value(word));
            // SQLITE_STATIC holds because word and data outlive the step in the same iteration,
            // and all three values are rebound before the next step.
            sqlite3_bind_blob(insertPostings, 1, word.constData(), int(word.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insertPostings, 2, segmentFirst);
            sqlite3_bind_blob(insertPostings, 3, data.constData(), int(data.size()), SQLITE_STATIC);
            if (!step(insertPostings))
                return false;
        }
        segment.clear();
        segmentBytes = 0;
        return true;
    }

    // The vocabulary in chunks of about 1 MiB, in the postings' word order.
    bool writeVocabulary()
    {
        // The reader's binary_search over the words it collects from these chunks relies on them
        // coming in sorted byte order.
        sqlite3_stmt* all = prepare(db, "SELECT DISTINCT word FROM postings");
        sqlite3_stmt* insert = prepare(db, "INSERT INTO words(chunk, list) VALUES(?, ?)");
        bool ok = all && insert;
        QByteArray chunk;
        qint64 chunks = 0;
        // Chunks are numbered from 1, each word is followed by '\n', and a chunk is flushed once
        // it reaches 1 MiB, so a word never spans two chunks.
        const auto put = [&] {
            sqlite3_bind_int64(insert, 1, ++chunks);
            sqlite3_bind_blob(insert, 2, chunk.constData(), int(chunk.size()), SQLITE_STATIC);
            ok = ok && step(insert);
            chunk.clear();
        };
        int rc = SQLITE_DONE;
        // Stepping stops after the first failed insert.
        while (ok && (rc = sqlite3_step(all)) == SQLITE_ROW) {
            chunk.append(static_cast<const char*>(sqlite3_column_blob(all, 0)), sqlite3_column_bytes(all, 0));
            chunk.append('\n');
            if (chunk.size() >= 1024 * 1024)
                put();
        }
        ok = ok && rc == SQLITE_DONE;
        if (ok && !chunk.isEmpty())
            put();
        sqlite3_finalize(all);
        sqlite3_finalize(insert);
        return ok;
    }
};

// Nothing touches the disk until open.
PstSearchIndexWriter::PstSearchIndexWriter(const QString& indexPath, const SearchIndexKey& key) : d(new State)
{
    d->path = indexPath;
    d->key = key;
}

PstSearchIndexWriter::~PstSearchIndexWriter()
{
    // An uncommitted build loses its temporary file; after commit, done makes this a no-op.
    discard();
}

qint64 PstSearchIndexWriter::count() const { return d->count; }

namespace {

// Temporary files of builds whose process is gone (killed mid-build).
void removeAbandonedTemporaries(const QString& indexPath)
{
    const QFileInfo info(indexPath);
    const QDir dir = info.dir();
    const QString prefix = info.fileName() + QLatin1Char('.');
    for (const QString& name : dir.entryList({prefix + QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden)) {
        // Names read "<index>.<pid>.<hex>.tmp"; the pid is the part after the prefix. kill with
        // signal 0 failing with ESRCH means no such process, so a live process's file (or an
        // unparsable pid, 0) is kept.
        const pid_t pid = pid_t(name.mid(prefix.size()).section(QLatin1Char('.'), 0, 0).toLongLong());
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            QFile::remove(dir.filePath(name));
    }
}

} // namespace

bool PstSearchIndexWriter::open()
{
    if (d->path.isEmpty() || !d->key.isKnown() || d->db)
        return false;
    if (!QFileInfo(d->path).dir().exists())
        return false;
    removeAbandonedTemporaries(d->path);
    // The pid lets removeAbandonedTemporaries find the file of a dead build, and the random part
    // keeps two builds in one process apart.
    d->tempPath = QStringLiteral("%1.%2.%3.tmp")
                      .arg(d->path)
                      .arg(QCoreApplication::applicationPid())
                      .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    // Any leftover file of the same name goes first, so SQLite creates a new database.
    QFile::remove(d->tempPath);
    if (sqlite3_open_v2(QFile::encodeName(d->tempPath).constData(), &d->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, PstSearchVfs::name())
        != SQLITE_OK) {
        // discard closes the connection and removes the temporary file.
        discard();
        return false;
    }
    // Room for each page's checksum, set before the first page exists.
    int reserved = PstSearchVfs::kReservedBytes;
    // No journal, no syncs and exclusive locking: the temporary file is private until the rename,
    // and commit syncs it before that. A negative cache_size is in KiB. application_id and
    // user_version are checked by firstPageState at offsets 68 and 60.
    const QByteArray pragmas = QStringLiteral("PRAGMA page_size=%1; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                                              "PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-16384;"
                                              "PRAGMA application_id=%2; PRAGMA user_version=%3;")
                                   .arg(kPageSize)
                                   .arg(qint32(kApplicationId))
                                   .arg(kFormatVersion)
                                   .toLatin1();
    // runs maps the first row of each run to its folder; postings holds one row per word and
    // segment first row; words holds the vocabulary chunks.
    const char* schema =
        "CREATE TABLE meta(name BLOB PRIMARY KEY, value) WITHOUT ROWID;"
        "CREATE TABLE folders(id INTEGER PRIMARY KEY, path BLOB NOT NULL);"
        "CREATE TABLE runs(first INTEGER PRIMARY KEY, folder INTEGER NOT NULL);"
        "CREATE TABLE items(row INTEGER PRIMARY KEY, item INTEGER, folder INTEGER, kind INTEGER, position INTEGER,"
        " flags INTEGER, title TEXT, subject TEXT, date TEXT, duration TEXT, icon TEXT);"
        "CREATE TABLE texts(row INTEGER PRIMARY KEY, body BLOB NOT NULL);"
        "CREATE TABLE postings(word BLOB, first INTEGER, data BLOB NOT NULL, PRIMARY KEY(word, first)) WITHOUT ROWID;"
        "CREATE TABLE words(chunk INTEGER PRIMARY KEY, list BLOB NOT NULL);";
    // The reserved bytes must be set before the first page is written, and page_size before any
    // table; BEGIN puts the whole build in one transaction.
    const bool ok = sqlite3_file_control(d->db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved) == SQLITE_OK
        && exec(d->db, pragmas.constData()) && exec(d->db, "BEGIN") && exec(d->db, schema)
        && (d->insertItem = prepare(d->db, "INSERT INTO items VALUES(?,?,?,?,?,?,?,?,?,?,?)"))
        && (d->insertTexts = prepare(d->db, "INSERT INTO texts VALUES(?,?)"))
        && (d->insertFolder = prepare(d->db, "INSERT INTO folders VALUES(?,?)"))
        && (d->insertRun = prepare(d->db, "INSERT INTO runs VALUES(?,?)"))
        && (d->insertPostings = prepare(d->db, "INSERT INTO postings VALUES(?,?,?)"));
    if (!ok) {
        discard();
        return false;
    }
    return true;
}

bool PstSearchIndexWriter::add(const PstSearchEntry& entry)
{
    // After a failure or once done, every add returns false.
    if (!d->db || d->failed || d->done)
        return false;
    const PstSearchRecord& card = entry.card;
    // Rows are numbered 1, 2, 3 and so on, without gaps.
    const qint64 row = d->count + 1;
    auto folder = d->folders.constFind(card.folderPath);
    if (folder == d->folders.cend()) {
        // The new id equals the number of folders so far, the dense order the reader requires.
        folder = d->folders.insert(card.folderPath, d->folders.size());
        const QByteArray path = folderPathBytes(card.folderPath);
        sqlite3_bind_int64(d->insertFolder, 1, *folder);
        sqlite3_bind_blob(d->insertFolder, 2, path.constData(), int(path.size()), SQLITE_STATIC);
        // Sets failed and returns false.
        if (!d->step(d->insertFolder))
            return !(d->failed = true);
    }
    // A run row is written only when the folder differs from the previous item's; folders A, A, B,
    // A give runs at rows 1 (A), 3 (B) and 4 (A).
    if (*folder != d->runFolder) {
        d->runFolder = *folder;
        sqlite3_bind_int64(d->insertRun, 1, row);
        sqlite3_bind_int64(d->insertRun, 2, *folder);
        if (!d->step(d->insertRun))
            return !(d->failed = true);
    }
    sqlite3_stmt* s = d->insertItem;
    sqlite3_bind_int64(s, 1, row);
    sqlite3_bind_int64(s, 2, card.itemId);
    sqlite3_bind_int64(s, 3, *folder);
    sqlite3_bind_int(s, 4, card.kind);
    sqlite3_bind_int(s, 5, card.rowInFolder);
    sqlite3_bind_int(s, 6, (card.hasAttachments ? 1 : 0) | (card.taskFlag ? 2 : 0));
    bindText(s, 7, card.title.toUtf8());
    bindText(s, 8, card.subject.toUtf8());
    bindText(s, 9, card.dateText.toUtf8());
    bindText(s, 10, card.durationText.toUtf8());
    bindText(s, 11, card.iconPath.toUtf8());
    sqlite3_bind_int64(d->insertTexts, 1, row);
    // SQLITE_STATIC holds because entry outlives both steps.
    sqlite3_bind_blob(d->insertTexts, 2, entry.texts.constData(), int(entry.texts.size()), SQLITE_STATIC);
    // An empty texts blob means compression failed; the item is not written.
    if (entry.texts.isEmpty() || !d->step(s) || !d->step(d->insertTexts))
        return !(d->failed = true);

    // A new segment starts at this row once the current one spans kSegmentRows rows or its
    // gathered size is over budget, so an offset is always below kSegmentRows.
    if (row - d->segmentFirst >= kSegmentRows || d->segmentBytes > State::kSegmentBudget) {
        if (!d->flushSegment())
            return !(d->failed = true);
        d->segmentFirst = row;
    }
    // The offset takes the low 16 bits of a posting and the field the bits above, as
    // encodePostings reads them.
    const quint32 offset = quint32(row - d->segmentFirst);
    for (quint32 field = 0; field < 5; ++field) {
        for (const QByteArrayView word : PstSearchEntry::wordsOf(entry.words[field])) {
            // Looked up by the block's own bytes; a new word's key is copied.
            auto it = d->segment.find(QByteArray::fromRawData(word.data(), word.size()));
            if (it == d->segment.end()) {
                it = d->segment.insert(word.toByteArray(), Postings());
                // 96 is a rough per-word overhead in the estimate.
                d->segmentBytes += word.size() + 96;
            }
            // A word appears once per field of an item, so each (word, field, row) gets one
            // posting.
            it->push_back(field << 16 | offset);
            d->segmentBytes += 4;
        }
    }
    // count advances only once the item is fully written.
    d->count = row;
    return true;
}

bool PstSearchIndexWriter::commit()
{
    if (!d->db || d->failed || d->done) {
        discard();
        return false;
    }
    // Names are bound as blobs, which readMeta compares.
    sqlite3_stmt* meta = prepare(d->db, "INSERT INTO meta VALUES(?, ?)");
    const auto put = [&](const char* name, const std::function<void()>& bindValue) {
        sqlite3_bind_blob(meta, 1, name, int(std::strlen(name)), SQLITE_STATIC);
        bindValue();
        return d->step(meta);
    };
    const QByteArray key = keyBytes(d->key);
    // The last segment is flushed before the vocabulary is read from postings; complete goes last,
    // and inspect rejects a file without it.
    bool ok = meta && d->flushSegment() && d->writeVocabulary()
        && put("format", [&] { sqlite3_bind_int(meta, 2, kFormatVersion); })
        && put("key", [&] { sqlite3_bind_blob(meta, 2, key.constData(), int(key.size()), SQLITE_STATIC); })
        && put("items", [&] { sqlite3_bind_int64(meta, 2, d->count); })
        && put("segment", [&] { sqlite3_bind_int(meta, 2, kSegmentRows); })
        // Written last, in the same transaction as everything else.
        && put("complete", [&] { sqlite3_bind_int(meta, 2, 1); });
    sqlite3_finalize(meta);
    // Committed and closed before the file is synced and renamed.
    ok = ok && exec(d->db, "COMMIT");
    d->close();
    if (ok) {
        // On disk before it takes the index's name.
        const int fd = ::open(QFile::encodeName(d->tempPath).constData(), O_RDONLY);
        ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    // rename replaces an existing index in one step; a reader holding the old file keeps its
    // inode, which is why the inode checks exist.
    ok = ok && std::rename(QFile::encodeName(d->tempPath).constData(), QFile::encodeName(d->path).constData()) == 0;
    if (!ok) {
        discard();
        return false;
    }
    // done keeps the destructor's discard from removing anything.
    d->done = true;
    return true;
}

void PstSearchIndexWriter::discard()
{
    // A second call, or one after commit, does nothing.
    if (d->done)
        return;
    d->close();
    if (!d->tempPath.isEmpty())
        QFile::remove(d->tempPath);
    d->done = true;
}

// When any step fails, the writer's destructor discards the temporary file.
bool saveSearchIndex(const QString& indexPath, const SearchIndexKey& key, const QList<PstSearchRecord>& records)
{
    PstSearchIndexWriter writer(indexPath, key);
    if (!writer.open())
        return false;
    for (const PstSearchRecord& record : records) {
        if (!writer.add(pstSearchEntryFor(record)))
            return false;
    }
    return writer.commit();
}

// ------------------------------------------------------------------ reader

std::shared_ptr<PstSearchIndexReader> PstSearchIndexReader::open(const QString& indexPath, const SearchIndexKey& key,
                                                                 PstSearchIndexState* state)
{
    sqlite3* db = nullptr;
    qint64 items = 0;
    QString why;
    // Taken before inspect, so a damaged file is deleted only if the path still names the file
    // inspected and not one renamed in since.
    const quint64 inode = inodeOf(indexPath);
    PstSearchIndexState found = inspect(indexPath, key, &db, &items, &why);
    std::shared_ptr<PstSearchIndexReader> reader;
    if (found == PstSearchIndexState::Usable) {
        reader.reset(new PstSearchIndexReader);
        reader->m_path = indexPath;
        reader->m_inode = inode;
        reader->m_items = items;
        // m_queryDb serves find; card and texts use m_rowDb, opened below, each connection under
        // its own mutex.
        reader->m_queryDb = db;
        // Folders and where each run of a folder's rows starts: small, kept.
        bool ok = true;
        if (sqlite3_stmt* s = prepare(db, "SELECT id, path FROM folders ORDER BY id")) {
            int rc = SQLITE_ROW;
            while (ok && (rc = sqlite3_step(s)) == SQLITE_ROW) {
                const QByteArray path = blobOf(s, 1);
                // Ids must run 0, 1, 2 and so on in order, and a path may hold at most 4096 ids.
                ok = sqlite3_column_int64(s, 0) == reader->m_folders.size() && path.size() % 8 == 0
                    && path.size() <= 8 * 4096;
                QList<qint64> ids;
                for (qsizetype at = 0; ok && at < path.size(); at += 8)
                    ids.append(qFromBigEndian<qint64>(path.constData() + at));
                reader->m_folders.append(ids);
            }
            ok = ok && rc == SQLITE_DONE;
            sqlite3_finalize(s);
        } else {
            ok = false;
        }
        if (sqlite3_stmt* s = ok ? prepare(db, "SELECT first, folder FROM runs ORDER BY first") : nullptr) {
            int rc = SQLITE_ROW;
            while (ok && (rc = sqlite3_step(s)) == SQLITE_ROW) {
                const qint64 first = sqlite3_column_int64(s, 0);
                const qint64 folder = sqlite3_column_int64(s, 1);
                // Runs must start at row 1, rise strictly and stay within items, with a known
                // folder each.
                ok = first >= 1 && first <= items && folder >= 0 && folder < reader->m_folders.size()
                    && (reader->m_runStarts.empty() ? first == 1 : first > reader->m_runStarts.back());
                reader->m_runStarts.push_back(first);
                reader->m_runFolders.push_back(qint32(folder));
            }
            // A non-empty index must have at least one run.
            ok = ok && rc == SQLITE_DONE && (items == 0 || !reader->m_runStarts.empty());
            sqlite3_finalize(s);
        } else {
            ok = false;
        }
        reader->m_rowDb = ok ? openReadOnly(indexPath) : nullptr;
        ok = ok && reader->m_rowDb
            && (reader->m_card = prepare(reader->m_rowDb, "SELECT item, folder, kind, position, flags, title, subject,"
                                                          " date, duration, icon FROM items WHERE row = ?"))
            && (reader->m_texts = prepare(reader->m_rowDb, "SELECT body FROM texts WHERE row = ?"));
        if (!ok) {
            // Every failure at this stage is reported with this reason.
            why = QStringLiteral("folders do not read");
            reader.reset();
            found = PstSearchIndexState::Damaged;
        }
    }
    // Only Damaged files are deleted; a Stale one is left for the rebuild to replace.
    if (found == PstSearchIndexState::Damaged && inodeOf(indexPath) == inode)
        deleteDamagedSearchIndex(indexPath, why);
    if (state)
        *state = found;
    // Null unless the file is Usable and everything above read.
    return reader;
}

PstSearchIndexReader::~PstSearchIndexReader()
{
    sqlite3_finalize(m_card);
    sqlite3_finalize(m_texts);
    sqlite3_close(m_rowDb);
    sqlite3_close(m_queryDb);
}

bool PstSearchIndexReader::damaged() const { return m_damaged.load(); }

void PstSearchIndexReader::markDamaged(const QString& why) const
{
    // Only the first caller logs and deletes; later calls return at once.
    if (m_damaged.exchange(true))
        return;
    // Only this very file: a rebuilt one may have taken its name meanwhile.
    if (inodeOf(m_path) == m_inode)
        deleteDamagedSearchIndex(m_path, why);
}

bool PstSearchIndexReader::readRow(sqlite3_stmt* statement, qint64 row,
                                   const std::function<bool(sqlite3_stmt*)>& use) const
{
    // The mutex serializes the two statements of m_rowDb.
    QMutexLocker lock(&m_rowMutex);
    if (damaged() || row < 1 || row > m_items)
        return false;
    sqlite3_bind_int64(statement, 1, row);
    const int rc = sqlite3_step(statement);
    const bool ok = rc == SQLITE_ROW && use(statement);
    // A row that steps but does not decode is reported as such; otherwise SQLite's message
    // explains the failed step (a missing row included).
    const QString error = rc == SQLITE_ROW ? QStringLiteral("row %1 does not decode").arg(row)
                                           : QString::fromUtf8(sqlite3_errmsg(m_rowDb));
    sqlite3_reset(statement);
    // Unlocked before markDamaged, which removes the file and logs.
    lock.unlock();
    if (!ok)
        markDamaged(error);
    return ok;
}

PstSearchCard PstSearchIndexReader::card(qint64 row) const
{
    PstSearchCard card;
    // A failed read leaves the card at its defaults.
    readRow(m_card, row, [&](sqlite3_stmt* s) { return cardOf(s, 0, m_folders, &card); });
    return card;
}

QByteArray PstSearchIndexReader::textsOf(qint64 row) const
{
    QByteArray blob;
    readRow(m_texts, row, [&](sqlite3_stmt* s) {
        blob = blobOf(s, 0);
        return true;
    });
    return blob;
}

QString PstSearchIndexReader::fieldText(qint64 row, PstSearchField field) const
{
    const int f = int(field);
    if (f < 1 || f > 5)
        return {};
    const QByteArray blob = textsOf(row);
    // An empty blob means the read failed; texts are never written empty.
    if (blob.isEmpty())
        return {};
    QByteArray payload;
    if (!decompressTexts(blob, payload)) {
        markDamaged(QStringLiteral("texts of row %1 do not decompress").arg(row));
        return {};
    }
    QByteArrayView text;
    if (!textsField(payload, f, text)) {
        markDamaged(QStringLiteral("texts of row %1 do not decode").arg(row));
        return {};
    }
    return QString::fromUtf8(text);
}

// ------------------------------------------------------------- row cursor

// One stepped statement over a table's rows from a row on, in row order.
struct PstSearchRowCursor::Step {
    sqlite3_stmt* statement = nullptr;
    qint64 at = 0;  // the row the statement stands on; 0: not started or run out
    ~Step() { sqlite3_finalize(statement); }
};

namespace {
// Rows skipped by stepping rather than by a new lookup.
constexpr qint64 kStepAhead = 64;
} // namespace

PstSearchRowCursor::PstSearchRowCursor(std::shared_ptr<const PstSearchIndexReader> reader)
    : m_reader(std::move(reader)), m_cards(new Step), m_texts(new Step)
{
    // A damaged reader leaves the cursor without statements, so every stepTo returns false.
    if (!m_reader || m_reader->damaged())
        return;
    // Its own connection lets the cursor step through rows without the reader's row mutex.
    m_db = openReadOnly(m_reader->path());
    // A rebuilt index may have taken the name since the reader opened it:
    // its rows are another file's. The rows are then read through the
    // reader's own connection, which still holds the reader's file.
    if (m_db && inodeOf(m_reader->path()) != m_reader->m_inode) {
        sqlite3_close(m_db);
        m_db = nullptr;
        // Every row is then read through the reader's card and fieldText.
        m_lookups = true;
        return;
    }
    const bool ok = m_db
        && (m_cards->statement = prepare(m_db, "SELECT row, item, folder, kind, position, flags, title, subject,"
                                               " date, duration, icon FROM items WHERE row >= ? ORDER BY row"))
        && (m_texts->statement = prepare(m_db, "SELECT row, body FROM texts WHERE row >= ? ORDER BY row"));
    // fail marks the reader damaged.
    if (!ok)
        fail(m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("does not open"));
}

PstSearchRowCursor::~PstSearchRowCursor()
{
    // The statements are finalized before the connection is closed, since SQLite does not close a
    // connection with live statements.
    m_cards.reset();
    m_texts.reset();
    sqlite3_close(m_db);
}

bool PstSearchRowCursor::fail(const QString& why)
{
    // Always false, so callers can return it directly.
    if (m_reader)
        m_reader->markDamaged(why);
    return false;
}

bool PstSearchRowCursor::stepTo(Step& step, qint64 row)
{
    if (!step.statement || m_reader->damaged() || row < 1 || row > m_reader->itemCount())
        return false;
    // Stepping is restarted when not started, when the row is behind, or when it is more than
    // kStepAhead rows ahead. From row 10, row 50 takes 40 steps; row 100 rebinds at 100.
    if (step.at == 0 || row < step.at || row - step.at > kStepAhead) {
        sqlite3_reset(step.statement);
        sqlite3_bind_int64(step.statement, 1, row);
        // at = row - 1 makes the loop step at least once, onto the first row at or after row.
        step.at = row - 1;
    }
    while (step.at < row) {
        const int rc = sqlite3_step(step.statement);
        if (rc != SQLITE_ROW) {
            step.at = 0;
            return fail(rc == SQLITE_DONE ? QStringLiteral("row %1 is missing").arg(row)
                                          : QString::fromUtf8(sqlite3_errmsg(m_db)));
        }
        // Column 0 is the row number.
        step.at = sqlite3_column_int64(step.statement, 0);
    }
    // Stepping past row means it is not in the table.
    if (step.at != row) {
        step.at = 0;
        return fail(QStringLiteral("row %1 is missing").arg(row));
    }
    return true;
}

bool PstSearchRowCursor::cardReads(qint64 row)
{
    // A null card only checks that the row reads and its folder is known.
    return readCard(row, nullptr);
}

bool PstSearchRowCursor::card(qint64 row, PstSearchCard& card)
{
    card = PstSearchCard();
    return readCard(row, &card);
}

bool PstSearchRowCursor::readCard(qint64 row, PstSearchCard* card)
{
    if (m_lookups) {
        if (m_reader->damaged() || row < 1 || row > m_reader->itemCount())
            return false;
        PstSearchCard read = m_reader->card(row);
        if (card)
            *card = std::move(read);
        // The reader returns a default card on failure, so success is judged by its damaged flag.
        return !m_reader->damaged();
    }
    if (!stepTo(*m_cards, row))
        return false;
    // Column 0 is the row, so the card's columns start at 1.
    if (!cardOf(m_cards->statement, 1, m_reader->m_folders, card))
        return fail(QStringLiteral("row %1 does not decode").arg(row));
    return true;
}

bool PstSearchRowCursor::fieldText(qint64 row, PstSearchField field, QString* text)
{
    if (text)
        text->clear();
    if (m_lookups) {
        if (m_reader->damaged() || row < 1 || row > m_reader->itemCount())
            return false;
        for (int f = 1; f <= 5; ++f) {
            // With no text wanted, all five fields are read to check them; otherwise only the
            // field asked for.
            if (!text || f == int(field)) {
                QString read = m_reader->fieldText(row, PstSearchField(f));
                if (text)
                    *text = std::move(read);
            }
        }
        return !m_reader->damaged();
    }
    if (!stepTo(*m_texts, row))
        return false;
    sqlite3_stmt* s = m_texts->statement;
    // The blob is valid only until the statement steps again.
    const QByteArrayView blob(static_cast<const char*>(sqlite3_column_blob(s, 1)), sqlite3_column_bytes(s, 1));
    if (blob.isEmpty() || !decompressTexts(blob, m_payload))
        return fail(QStringLiteral("texts of row %1 do not decompress").arg(row));
    QByteArrayView bytes;
    // Field 0 checks all five fields.
    if (!textsField(m_payload, text ? int(field) : 0, bytes))
        return fail(QStringLiteral("texts of row %1 do not decode").arg(row));
    if (text)
        *text = QString::fromUtf8(bytes);
    return true;
}

namespace {

constexpr qsizetype kLookupWords = 20000;  // more words of one term: one pass over all postings instead

// One search term: its folded form, the vocabulary words that contain it, and its rows per field.
struct TermPlan {
    QByteArray folded;         // UTF-8
    bool indexed = true;       // false: holds white space, matched against the texts
    QList<QByteArray> words;   // vocabulary words that contain it, in order
    RowBits bits[5];
};

bool anySpace(const QString& text)
{
    // A term holding white space can never be a single index word.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

} // namespace

PstSearchIndexReader::Outcome PstSearchIndexReader::find(const QStringList& terms, PstSearchField field,
                                                         const QList<qint64>& scopeFolder, const CancelToken& cancel,
                                                         std::vector<PstSearchIndexMatch>& out) const
{
    out.clear();
    // Held over the SQL phases on m_queryDb and released before texts are read through fieldText.
    QMutexLocker lock(&m_queryMutex);
    if (damaged())
        return Outcome::Damaged;
    // Empty terms or an empty index give no matches.
    if (terms.isEmpty() || m_items == 0)
        return Outcome::Done;
    // Any wants all five fields; otherwise only field f + 1.
    const bool any = field == PstSearchField::Any;
    bool wanted[5];
    for (int f = 0; f < 5; ++f)
        wanted[f] = any || int(field) == f + 1;

    const auto sqlError = [&] { return QString::fromUtf8(sqlite3_errmsg(m_queryDb)); };
    // The lock is let go first, since markDamaged removes the file and logs.
    const auto damagedNow = [&](const QString& why) {
        lock.unlock();
        markDamaged(why);
        return Outcome::Damaged;
    };

    std::vector<TermPlan> plans(size_t(terms.size()));
    for (qsizetype t = 0; t < terms.size(); ++t) {
        // Folded as the entries' words are; terms holding white space are left to the text check.
        plans[size_t(t)].folded = foldForSearch(terms[t]);
        plans[size_t(t)].indexed = !anySpace(terms[t]);
    }

    // The vocabulary words that contain each term.
    sqlite3_stmt* chunks = prepare(m_queryDb, "SELECT list FROM words ORDER BY chunk");
    if (!chunks)
        return damagedNow(sqlError());
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(chunks)) == SQLITE_ROW) {
        if (cancel.isCancelled()) {
            sqlite3_finalize(chunks);
            return Outcome::Cancelled;
        }
        // Each chunk is words separated by '\n'.
        const char* begin = static_cast<const char*>(sqlite3_column_blob(chunks, 0));
        const char* end = begin + sqlite3_column_bytes(chunks, 0);
        for (TermPlan& plan : plans) {
            if (!plan.indexed)
                continue;
            const QByteArray& needle = plan.folded;
            for (const char* at = begin; at < end;) {
                // A substring match: the term "port" finds both "report" and "portal". Each hit
                // widens to its whole word, and the search resumes after that word, so a word is
                // added once per term.
                const char* hit = static_cast<const char*>(memmem(at, size_t(end - at), needle.constData(), size_t(needle.size())));
                if (!hit)
                    break;
                const char* wordStart = hit;
                // Back to the previous '\n' or to the chunk's start.
                while (wordStart > begin && wordStart[-1] != '\n')
                    --wordStart;
                const char* wordEnd = static_cast<const char*>(std::memchr(hit, '\n', size_t(end - hit)));
                if (!wordEnd)
                    wordEnd = end;
                // Words are added in vocabulary order, so plan.words stays sorted for the
                // binary_search below.
                plan.words.append(QByteArray(wordStart, wordEnd - wordStart));
                at = wordEnd + 1;
            }
        }
    }
    sqlite3_finalize(chunks);
    if (rc != SQLITE_DONE)
        return damagedNow(sqlError());
    for (const TermPlan& plan : plans) {
        // All terms must match, so one indexed term with no word leaves no result.
        if (plan.indexed && plan.words.isEmpty())
            return Outcome::Done;  // a word found nowhere
    }

    // Their rows, per field.
    for (TermPlan& plan : plans) {
        if (!plan.indexed)
            continue;
        for (int f = 0; f < 5; ++f) {
            // decodePostings writes straight into the words of wanted fields, so those bitmaps
            // must be sized first.
            if (wanted[f])
                plan.bits[f] = RowBits(m_items);
        }
    }
    const auto decode = [&](sqlite3_stmt* s, int firstColumn, TermPlan& plan) {
        const auto* data = static_cast<const uchar*>(sqlite3_column_blob(s, firstColumn + 1));
        return decodePostings(data, data + sqlite3_column_bytes(s, firstColumn + 1), sqlite3_column_int64(s, firstColumn),
                              m_items, wanted, plan.bits);
    };
    // Set when any indexed term has more than kLookupWords words.
    bool scanAll = false;
    if (sqlite3_stmt* lookup = prepare(m_queryDb, "SELECT first, data FROM postings WHERE word = ?")) {
        for (TermPlan& plan : plans) {
            if (!plan.indexed || plan.words.size() > kLookupWords) {
                // Terms holding white space are skipped without asking for the full pass.
                scanAll = scanAll || plan.indexed;
                continue;
            }
            for (qsizetype w = 0; w < plan.words.size(); ++w) {
                // Cancellation is checked every 256 words.
                if ((w & 255) == 0 && cancel.isCancelled()) {
                    sqlite3_finalize(lookup);
                    return Outcome::Cancelled;
                }
                const QByteArray& word = plan.words[w];
                // A word has one postings row per segment it occurs in, so several rows may step.
                sqlite3_bind_blob(lookup, 1, word.constData(), int(word.size()), SQLITE_STATIC);
                while ((rc = sqlite3_step(lookup)) == SQLITE_ROW) {
                    if (!decode(lookup, 0, plan)) {
                        sqlite3_finalize(lookup);
                        return damagedNow(QStringLiteral("postings do not decode"));
                    }
                }
                sqlite3_reset(lookup);
                if (rc != SQLITE_DONE) {
                    const QString why = sqlError();
                    sqlite3_finalize(lookup);
                    return damagedNow(why);
                }
            }
        }
        sqlite3_finalize(lookup);
    } else {
        return damagedNow(sqlError());
    }
    if (scanAll) {
        // Terms with very many words: one ordered pass over every word's
        // postings instead of a lookup per word.
        sqlite3_stmt* all = prepare(m_queryDb, "SELECT word, first, data FROM postings");
        if (!all)
            return damagedNow(sqlError());
        qint64 seen = 0;
        while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
            // Cancellation is checked every 1024 rows.
            if ((++seen & 1023) == 0 && cancel.isCancelled()) {
                sqlite3_finalize(all);
                return Outcome::Cancelled;
            }
            const QByteArray word = blobOf(all, 0);
            for (TermPlan& plan : plans) {
                // Terms of fewer words were already looked up above; skipping them here keeps
                // their postings from being decoded twice.
                if (!plan.indexed || plan.words.size() <= kLookupWords
                    || !std::binary_search(plan.words.cbegin(), plan.words.cend(), word))
                    continue;
                if (!decode(all, 1, plan)) {
                    sqlite3_finalize(all);
                    return damagedNow(QStringLiteral("postings do not decode"));
                }
            }
        }
        sqlite3_finalize(all);
        if (rc != SQLITE_DONE)
            return damagedNow(sqlError());
    }

    // Rows holding every indexed term in a wanted field, inside the scope.
    RowBits rows(m_items);
    // Starts with every row set, then clears row 0 and the bits past m_items. With 100 items, (100
    // + 1) & 63 is 37, so word 1 keeps bits 0 to 36, rows 64 to 100.
    std::fill(rows.words.begin(), rows.words.end(), ~0ull);
    rows.words[0] &= ~1ull;  // no row 0
    if (const qint64 tail = (m_items + 1) & 63)
        rows.words.back() &= (1ull << tail) - 1;
    for (const TermPlan& plan : plans) {
        if (!plan.indexed)
            continue;
        // A term matches a row when it is in any wanted field.
        RowBits either(m_items);
        for (int f = 0; f < 5; ++f) {
            if (wanted[f])
                either.unite(plan.bits[f]);
        }
        // Rows must hold every indexed term.
        rows.intersect(either);
    }
    if (!scopeFolder.isEmpty()) {
        RowBits scope(m_items);
        for (size_t r = 0; r < m_runStarts.size(); ++r) {
            const QList<qint64>& path = m_folders[m_runFolders[r]];
            // A path prefix match: the scope folder and all folders below it.
            if (path.size() < scopeFolder.size() || !std::equal(scopeFolder.cbegin(), scopeFolder.cend(), path.cbegin()))
                continue;
            // A run ends before the next run's start, and the last run at m_items.
            const qint64 last = r + 1 < m_runStarts.size() ? m_runStarts[r + 1] - 1 : m_items;
            for (qint64 row = m_runStarts[r]; row <= last; ++row)
                scope.set(row);
        }
        rows.intersect(scope);
    }

    // The query connection's work is done; the text checks below use the row connection.
    lock.unlock();
    // Terms that hold white space (the index's words never do) are looked
    // for in the texts of the rows left.
    const bool verify = std::any_of(plans.cbegin(), plans.cend(), [](const TermPlan& p) { return !p.indexed; });
    for (size_t w = 0; w < rows.words.size(); ++w) {
        if ((w & 1023) == 0 && cancel.isCancelled())
            return Outcome::Cancelled;
        quint64 word = rows.words[w];
        while (word) {
            // The lowest set bit first, so matches come out in rising row order.
            const qint64 row = qint64(w) * 64 + __builtin_ctzll(word);
            // Clears the bit just taken.
            word &= word - 1;
            QString texts[5];
            if (verify) {
                for (int f = 0; f < 5; ++f) {
                    if (wanted[f])
                        texts[f] = fieldText(row, PstSearchField(f + 1));
                }
                // fieldText marks the reader damaged on a failed read.
                if (damaged())
                    return Outcome::Damaged;
            }
            PstSearchIndexMatch match;
            match.row = row;
            bool all = true;
            for (qsizetype t = 0; t < terms.size() && all; ++t) {
                const TermPlan& plan = plans[size_t(t)];
                bool found = false;
                for (int f = 0; f < 5; ++f) {
                    if (!wanted[f])
                        continue;
                    // Indexed terms are tested in their bitmaps and terms holding white space in
                    // the raw text, ignoring case; every wanted field where a term is found is
                    // added to match.fields.
                    const bool here = plan.indexed ? plan.bits[f].test(row)
                                                   : texts[f].contains(terms[t], Qt::CaseInsensitive);
                    if (here) {
                        found = true;
                        match.fields.add(f + 1);
                    }
                }
                // A row is kept only when every term was found in some wanted field.
                all = found;
            }
            if (all)
                out.push_back(match);
        }
    }
    return Outcome::Done;
}
