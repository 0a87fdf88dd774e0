// The decoders of binary property values on arbitrary bytes: appointment
// and task recurrence blobs, time zones, one-off and wrapped entry ids.
#include "sorrel/pstfile/PstEntryIds.h"
#include "sorrel/pstfile/PstRecurrenceBlob.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    pstDecodeRecurrencePattern(bytes);
    pstDecodeAppointmentRecurrence(bytes);
    if (const auto zone = pstDecodeTimeZone(bytes)) {
        for (int64_t minutes : {0LL, 222000000LL, 224000000LL})
            zone->offsetAtLocal(minutes);
    }
    pstDecodeOneOffEntryId(bytes);
    pstDecodeWrappedEntryId(bytes);
    return 0;
}
