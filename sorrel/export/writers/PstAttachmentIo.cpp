#include "sorrel/export/writers/PstAttachmentIo.h"

#include "sorrel/items/PstRtf.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <cstring>

namespace pstattachments {

size_t writeBase64(const PstLock& lock, pst_file* pf, pst_item_attach* attach, FILE* out)
{
    if (!pstAttachmentHasData(lock, pf, attach) || !out)
        return 0;
    return pstAttachToFileBase64Checked(lock, pf, attach, out);
}

size_t writeBase64(const PstLock& lock, pst_file* pf, const QByteArray& bytes, FILE* out)
{
    if (bytes.isEmpty() || !out)
        return 0;
    // A record of our own that carries the bytes inline; libpst only reads it.
    pst_item_attach record;
    std::memset(&record, 0, sizeof record);
    record.data.size = size_t(bytes.size());
    record.data.data = const_cast<char*>(bytes.constData());
    return pstAttachToFileBase64Checked(lock, pf, &record, out);
}

PstParsedItem parseEmbedded(const PstLock& lock, pst_file* pf, pst_item_attach* attach)
{
    return pstParseEmbeddedChecked(lock, pf, attach);
}

QByteArray decompressRtf(const PstLock& lock, const pst_binary& compressed)
{
    // Through the header checks the viewer's bodies use: a damaged raw size
    // must not make libpst allocate gigabytes.
    return PstRtf::decompress(lock, compressed.data, compressed.size);
}

} // namespace pstattachments
