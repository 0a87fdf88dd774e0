/*
 * Computes XXH3-64 over a byte view with a caller-chosen seed.
 */
#include "common/Checksum.h"

#include <xxhash.h>

namespace mw {

quint64 checksum64(QByteArrayView bytes, quint64 seed)
{
    return XXH3_64bits_withSeed(bytes.data(), size_t(bytes.size()), seed);
}

} // namespace mw
