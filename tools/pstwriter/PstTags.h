// The names PstWriter's callers use for the format's numbers: property
// types, property ids and named-property long ids are the reader's own
// (sorrel/pstfile/PstFormat.h), so what the writer writes is what the reader
// looks for. The property sets of named properties are the writer's alone.
#pragma once

#include "sorrel/pstfile/PstFormat.h"

#include <QUuid>

#include <cstdint>

namespace pstw {

namespace pt = pstformat::ptype;
namespace tag = pstformat::tag;
namespace lid = pstformat::lid;

// Property sets of named properties.
namespace pset {
inline QUuid mapi() { return QUuid(0x00020328, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
inline QUuid publicStrings() { return QUuid(0x00020329, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
inline QUuid internetHeaders() { return QUuid(0x00020386, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
inline QUuid appointment() { return QUuid(0x00062002, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
inline QUuid task() { return QUuid(0x00062003, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
inline QUuid address() { return QUuid(0x00062004, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
inline QUuid common() { return QUuid(0x00062008, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
inline QUuid log() { return QUuid(0x0006200A, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
inline QUuid note() { return QUuid(0x0006200E, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
inline QUuid meeting() { return QUuid(0x6ED8DA90, 0x450B, 0x101B, 0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05); }
}

} // namespace pstw
