#pragma once
// The shared libpst file handle and the one lock around every libpst call
// (libpst keeps global state and is not thread-safe).
//
// The lock rule is checked by the compiler: a function that needs the lock
// held takes a const PstLock&, which only holding the lock gives. Functions
// that take the lock themselves (the child reader, a record's parseAgain,
// the mail writer) take no token.

#include <libpst/libpst.h>

#include <QRecursiveMutex>

#include <memory>

// Closes the file under the library lock when the last holder lets go.
struct PstFileDeleter {
    void operator()(pst_file* pf) const;
};

using PstFileHandle = std::shared_ptr<pst_file>;

// A fresh zero-initialised pst_file owned by a handle.
PstFileHandle makePstFileHandle();

// Process-wide, recursive, never destroyed.
QRecursiveMutex& pstLibraryMutex();

// Holds pstLibraryMutex() from construction to destruction; the proof a
// lock-needing function asks for. Not copyable or movable, so a token never
// outlives its lock section. Recursive: a holder may make another.
class PstLock {
public:
    PstLock() { pstLibraryMutex().lock(); }
    ~PstLock() { pstLibraryMutex().unlock(); }
    PstLock(const PstLock&) = delete;
    PstLock& operator=(const PstLock&) = delete;
};
