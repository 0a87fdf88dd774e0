/*
 * Implements the checksum VFS as a thin shim over the default SQLite VFS, forwarding every call
 * and touching only main-database reads and writes. Each open file learns the page size and
 * reserved-byte count from page 1's header as it passes through. From then on, whole page-aligned
 * writes get a checksum stamped into the page's last 8 bytes, and whole page-aligned reads are
 * verified against it. PstSearchVfs::name() registers the VFS once, and each File is followed in
 * the same allocation by the wrapped file.
 */
#include "sorrel/search/PstSearchVfs.h"

#include <sqlite3.h>

#include <QtEndian>

#include <cstring>
#include <mutex>

namespace {

constexpr int kHeaderSize = 100;

// Fletcher-style sums over 64-bit words, seeded with the page number: fast
// (a few GB/s), order-sensitive, and never zero for a page of zeros.
quint64 checksum(const unsigned char* data, int size, quint32 pageNumber)
{
    quint64 a = 0x9E3779B97F4A7C15ull ^ pageNumber;
    quint64 b = 0xC2B2AE3D27D4EB4Full + pageNumber;
    // The last 8 bytes hold the sum itself and are left out, so a 4096-byte page gives 511 words.
    const int words = (size - PstSearchVfs::kReservedBytes) / 8;
    for (int i = 0; i < words; ++i) {
        a += qFromLittleEndian<quint64>(data + 8 * i);
        b += a;
    }
    return a ^ (b * 0x100000001B3ull) ^ (b >> 29);
}

struct File {
    // Must come first so that SQLite's sqlite3_file pointer can be cast to File.
    sqlite3_file base;
    sqlite3_file* real;  // the wrapped file, allocated right after this struct
    bool mainDb;
    bool checked;        // page 1 declared 8 reserved bytes
    int pageSize;
};

sqlite3_vfs* realVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
File* fileOf(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

bool isPageSize(int n) { return n >= 512 && n <= 65536 && (n & (n - 1)) == 0; }

// Page 1's header says whether the database keeps checksums.
void learnHeader(File* f, const unsigned char* header)
{
    const int size = qFromBigEndian<quint16>(header + 16);
    // A stored size of 1 stands for 65536, which does not fit in 16 bits.
    f->pageSize = size == 1 ? 65536 : size;
    // Byte 20 of the header is the reserved-byte count per page.
    f->checked = isPageSize(f->pageSize) && header[20] == PstSearchVfs::kReservedBytes;
}

bool wholePage(const File* f, int amount, sqlite3_int64 offset)
{
    // Partial reads or writes, such as a 100-byte header read, pass unchecked.
    return f->checked && amount == f->pageSize && offset % f->pageSize == 0;
}

// Pages are numbered from 1: with 4096-byte pages, offset 8192 is page 3.
quint32 pageAt(const File* f, sqlite3_int64 offset) { return quint32(offset / f->pageSize + 1); }

int xClose(sqlite3_file* file)
{
    File* f = fileOf(file);
    // The wrapped file has no methods when its open failed, so there is nothing to close.
    return f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
}

int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    File* f = fileOf(file);
    int rc = f->real->pMethods->xRead(f->real, buffer, amount, offset);
    // Other files and real errors go back untouched. A short read is still checked, because its
    // zero-filled tail would otherwise reach SQLite.
    if (!f->mainDb || (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ))
        return rc;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // The header is learned before the check below, so the very read that reveals the page size is
    // already verified when it covers all of page 1.
    if (offset == 0 && amount >= kHeaderSize && rc == SQLITE_OK)
        learnHeader(f, bytes);
    // A page cut short reads as zeros (SQLite would take them): it fails too.
    if (wholePage(f, amount, offset) && !PstSearchVfs::pageSealed(bytes, amount, pageAt(f, offset)))
        return SQLITE_IOERR_DATA;
    return rc;
}

int xWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    File* f = fileOf(file);
    if (f->mainDb) {
        // Learning from the header being written lets a new database be checked from its first
        // write of page 1.
        if (offset == 0 && amount >= kHeaderSize)
            learnHeader(f, static_cast<const unsigned char*>(buffer));
        // The reserved bytes are the VFS's to write.
        if (wholePage(f, amount, offset))
            PstSearchVfs::sealPage(static_cast<unsigned char*>(const_cast<void*>(buffer)), amount, pageAt(f, offset));
    }
    return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size) { return fileOf(f)->real->pMethods->xTruncate(fileOf(f)->real, size); }
int xSync(sqlite3_file* f, int flags) { return fileOf(f)->real->pMethods->xSync(fileOf(f)->real, flags); }
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return fileOf(f)->real->pMethods->xFileSize(fileOf(f)->real, size); }
int xLock(sqlite3_file* f, int lock) { return fileOf(f)->real->pMethods->xLock(fileOf(f)->real, lock); }
int xUnlock(sqlite3_file* f, int lock) { return fileOf(f)->real->pMethods->xUnlock(fileOf(f)->real, lock); }
int xCheckReservedLock(sqlite3_file* f, int* out)
{
    return fileOf(f)->real->pMethods->xCheckReservedLock(fileOf(f)->real, out);
}
int xFileControl(sqlite3_file* f, int op, void* arg)
{
    return fileOf(f)->real->pMethods->xFileControl(fileOf(f)->real, op, arg);
}
int xSectorSize(sqlite3_file* f) { return fileOf(f)->real->pMethods->xSectorSize(fileOf(f)->real); }
int xDeviceCharacteristics(sqlite3_file* f)
{
    return fileOf(f)->real->pMethods->xDeviceCharacteristics(fileOf(f)->real);
}

// Version 1: no shared memory (no WAL) and no memory-mapped reads, so every
// page comes through xRead.
const sqlite3_io_methods kMethods = {
    1,     xClose, xRead,        xWrite,      xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock,
    xFileControl, xSectorSize, xDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int xOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    File* f = fileOf(file);
    // szOsFile reserves room for the wrapped file right after this struct.
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    f->checked = false;
    f->pageSize = 0;
    std::memset(f->real, 0, size_t(realVfs(vfs)->szOsFile));
    const int rc = realVfs(vfs)->xOpen(realVfs(vfs), name, f->real, flags, outFlags);
    // SQLite calls xClose only when pMethods is set after xOpen, so this mirrors whether the
    // wrapped open left anything to close.
    file->pMethods = f->real->pMethods ? &kMethods : nullptr;
    return rc;
}

int xDelete(sqlite3_vfs* v, const char* name, int syncDir) { return realVfs(v)->xDelete(realVfs(v), name, syncDir); }
int xAccess(sqlite3_vfs* v, const char* name, int flags, int* out)
{
    return realVfs(v)->xAccess(realVfs(v), name, flags, out);
}
int xFullPathname(sqlite3_vfs* v, const char* name, int n, char* out)
{
    return realVfs(v)->xFullPathname(realVfs(v), name, n, out);
}
void* xDlOpen(sqlite3_vfs* v, const char* name) { return realVfs(v)->xDlOpen(realVfs(v), name); }
void xDlError(sqlite3_vfs* v, int n, char* out) { realVfs(v)->xDlError(realVfs(v), n, out); }
void (*xDlSym(sqlite3_vfs* v, void* h, const char* sym))(void) { return realVfs(v)->xDlSym(realVfs(v), h, sym); }
void xDlClose(sqlite3_vfs* v, void* h) { realVfs(v)->xDlClose(realVfs(v), h); }
int xRandomness(sqlite3_vfs* v, int n, char* out) { return realVfs(v)->xRandomness(realVfs(v), n, out); }
int xSleep(sqlite3_vfs* v, int us) { return realVfs(v)->xSleep(realVfs(v), us); }
int xCurrentTime(sqlite3_vfs* v, double* out) { return realVfs(v)->xCurrentTime(realVfs(v), out); }
int xGetLastError(sqlite3_vfs* v, int n, char* out) { return realVfs(v)->xGetLastError(realVfs(v), n, out); }
int xCurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* out)
{
    return realVfs(v)->xCurrentTimeInt64(realVfs(v), out);
}

constexpr const char* kName = "marrowin-checksum";

} // namespace

namespace PstSearchVfs {

const char* name()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The VFS that is the default at the first call is the one wrapped.
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        // Static because SQLite keeps the pointer for as long as the VFS stays registered.
        static sqlite3_vfs vfs{};
        // Version 2 adds only xCurrentTimeInt64, which is forwarded when the wrapped VFS has it
        // and left null otherwise.
        vfs.iVersion = 2;
        // Each open file gets this struct plus the wrapped VFS's own file.
        vfs.szOsFile = int(sizeof(File)) + real->szOsFile;
        vfs.mxPathname = real->mxPathname;
        vfs.zName = kName;
        vfs.pAppData = real;
        vfs.xOpen = xOpen;
        vfs.xDelete = xDelete;
        vfs.xAccess = xAccess;
        vfs.xFullPathname = xFullPathname;
        vfs.xDlOpen = xDlOpen;
        vfs.xDlError = xDlError;
        vfs.xDlSym = xDlSym;
        vfs.xDlClose = xDlClose;
        vfs.xRandomness = xRandomness;
        vfs.xSleep = xSleep;
        vfs.xCurrentTime = xCurrentTime;
        vfs.xGetLastError = xGetLastError;
        vfs.xCurrentTimeInt64 = real->iVersion >= 2 && real->xCurrentTimeInt64 ? xCurrentTimeInt64 : nullptr;
        // The 0 registers the VFS without making it the default, so other databases keep the
        // platform VFS.
        sqlite3_vfs_register(&vfs, 0);
    });
    return kName;
}

void sealPage(unsigned char* page, int size, quint32 pageNumber)
{
    // Stored little-endian, as pageSealed reads it back.
    qToLittleEndian<quint64>(checksum(page, size, pageNumber), page + size - kReservedBytes);
}

bool pageSealed(const unsigned char* page, int size, quint32 pageNumber)
{
    return qFromLittleEndian<quint64>(page + size - kReservedBytes) == checksum(page, size, pageNumber);
}

} // namespace PstSearchVfs
