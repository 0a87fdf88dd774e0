// The bounds-checked property reader (task and journal properties, single
// raw properties) on arbitrary blocks.
#include "FuzzPstFile.h"

#include "sorrel/pstfile/PstExtraProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PstLock lock;
    FuzzPstFile f(data, size);
    if (const PstNode d = f.node(); d.valid()) {
        pstReadExtraProperties(lock, f.file(), d);
        for (uint32_t id : {0x001Au, 0x0037u, 0x1000u, 0x3007u, 0x8101u})
            pstReadRawProperty(lock, f.file(), d, id);
    }
    return 0;
}
