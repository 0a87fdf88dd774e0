#pragma once
// A copy of a sound PST file with one node made unreadable: the signature
// byte of the heap in the node's data block is cleared, so its property
// context no longer reads and every walk counts the node as damaged (an
// item of unknown kind; a folder for a folder node). Takes the library lock.

#include "sorrel/folders/PstDocument.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstLibrary.h"

#include <QFile>
#include <QString>

#include <optional>

namespace damagedcopy {

// Writes target from source with node nodeId damaged; false when the file
// does not open or has no such node.
inline bool writeWithDamagedNode(const QString& source, uint64_t nodeId, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = in.readAll();
    {
        PstDocument document;
        if (!document.open(source))
            return false;
        const PstLock lock;
        pst_file* pf = document.handle().get();
        const PstNode node = pstFindNode(lock, pf, nodeId);
        if (!node.valid())
            return false;
        const std::optional<PstBlockEntry> data = pstFileIndex(lock, pf)->block(node.dataBid);
        if (!data || qsizetype(data->offset) + 2 >= bytes.size())
            return false;
        bytes[qsizetype(data->offset) + 2] = 0;
    }
    QFile out(target);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

} // namespace damagedcopy
