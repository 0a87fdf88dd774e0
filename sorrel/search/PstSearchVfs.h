#pragma once
// Per-page checksums for the search index files: a SQLite VFS that wraps the
// platform's own and keeps a 64-bit checksum of every page of a main
// database file in the page's last 8 bytes (the file's reserved bytes, which
// SQLite leaves to the VFS). A page is sealed when written and verified when
// read, before SQLite sees any byte of it; a page that fails (a flipped bit,
// a page from elsewhere, the zeros of a file cut short) makes the read fail
// with SQLITE_IOERR_DATA. The checksum is seeded with the page number.
//
// Only databases whose header declares a page size of a power of two and
// exactly 8 reserved bytes are checked; the index reader rejects any other
// (pstSearchPageSealed on page 1 before SQLite opens the file). Temporary
// files and journals pass through unchanged. Thread-safe: the VFS keeps no
// state besides each open file's own.

#include <QtGlobal>

namespace PstSearchVfs {

constexpr int kReservedBytes = 8;

// The VFS's name for sqlite3_open_v2; registered (not as the default) on
// the first call.
const char* name();

// Writes the checksum of page number pageNumber (1-based) of size bytes into
// its last 8 bytes.
void sealPage(unsigned char* page, int size, quint32 pageNumber);
// Whether the page's last 8 bytes hold its checksum.
bool pageSealed(const unsigned char* page, int size, quint32 pageNumber);

} // namespace PstSearchVfs
