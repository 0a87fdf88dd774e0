/*
 * Makes and closes the shared libpst file handle, and supplies the recursive lock that libpst
 * calls are made under.
 */
#include "sorrel/pstfile/PstLibrary.h"

#include "common/Log.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstNodeReader.h"

#include <QString>

#include <cstdlib>
#include <new>

void PstFileDeleter::operator()(pst_file* pf) const
{
    if (!pf)
        return;
    {
        // The file's index and reading windows are forgotten under the lock before pst_close,
        // which runs only if a stream was opened.
        const PstLock lock;
        pstForgetFileIndex(lock, pf);
        pstForgetFileWindows(lock, pf);
        if (pf->fp)
            pst_close(pf);
    }
    std::free(pf);
    mw::logInfo(QStringLiteral("Closed Pst document completed."));
}

PstFileHandle makePstFileHandle()
{
    auto* pf = static_cast<pst_file*>(std::calloc(1, sizeof(pst_file)));
    if (!pf)
        return {};
    return PstFileHandle(pf, PstFileDeleter());
}

QRecursiveMutex& pstLibraryMutex()
{
    static QRecursiveMutex* mutex = new QRecursiveMutex;
    return *mutex;
}
