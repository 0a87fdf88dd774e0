// The bounds-checked property reader (task and journal properties, single
// raw properties, recipient and attachment tables, the details records are
// made of) on arbitrary blocks.
#include "FuzzPstFile.h"

#include "sorrel/items/PstItemDetails.h"
#include "sorrel/pstfile/PstExtraProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PstLock lock;
    FuzzPstFile f(data, size);
    if (pst_desc_tree* d = f.descriptor()) {
        const PstExtraProperties extra = pstReadExtraProperties(lock, f.file(), d);
        for (uint32_t id : {0x001Au, 0x0037u, 0x1000u, 0x3007u, 0x8101u})
            pstReadRawProperty(lock, f.file(), d, id);
        pstReadRecipients(lock, f.file(), pstNodeRef(d));
        pstReadAppointmentDetails(lock, f.file(), pstNodeRef(d), nullptr, extra);
        pstReadDistListMembers(lock, f.file(), extra);
        PstMessageReader message(lock, f.file(), pstNodeRef(d));
        if (message.load()) {
            for (const PstMessageReader::Attachment& a : message.attachments([](uint32_t) { return true; })) {
                PstMessageReader inner(lock, f.file(), a.embedded);
                if (inner.load())
                    inner.recipients([](uint32_t) { return true; });
            }
        }
    }
    return 0;
}
