/*
 * Decodes entry-id bytes into one-off or wrapped entries, checking the size and the 16-byte
 * provider id at offset 4 before reading further. One-off ids hold three NUL-terminated strings
 * from offset 24. Wrapped ids keep everything after a type byte at offset 20 as the inner id.
 */
#include "sorrel/pstfile/PstEntryIds.h"

#include <QStringDecoder>

namespace {

// Provider ids of the two entry id forms.
const QByteArray kOneOffProvider = QByteArray::fromHex("812B1FA4BEA310199D6E00DD010F5402");
const QByteArray kWrappedProvider = QByteArray::fromHex("C091ADD3519DCF11A4A900AA0047FAA4");
constexpr uint16_t kOneOffUnicode = 0x8000;
constexpr uint8_t kWrappedMessageId = 0x80;
constexpr qsizetype kStoreEntryIdSize = 24;  // flags, store provider id, node id

// Little-endian read of two bytes; callers must keep at + 1 inside b.
uint16_t le16(const QByteArray& b, qsizetype at)
{
    return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}

// A NUL-terminated string at at (UTF-16 or 8-bit); at moves past it. False
// when it does not end inside the bytes.
bool takeString(const QByteArray& b, qsizetype& at, bool wide, QString& out)
{
    if (wide) {
        QString s;
        // Stops while two bytes remain, so an odd trailing byte or a missing terminator gives
        // false.
        for (; at + 1 < b.size(); at += 2) {
            const char16_t unit = le16(b, at);
            if (unit == 0) {
                at += 2;
                out = s;
                return true;
            }
            s.append(QChar(unit));
        }
        return false;
    }
    const qsizetype end = b.indexOf('\0', at);
    if (end < 0)
        return false;
    // Falls back to Latin-1 when this Qt build has no Windows-1252 decoder.
    QStringDecoder decoder("Windows-1252");
    const QByteArray bytes = b.mid(at, end - at);
    out = decoder.isValid() ? decoder.decode(bytes) : QString::fromLatin1(bytes);
    at = end + 1;
    return true;
}

} // namespace

std::optional<PstOneOffEntry> pstDecodeOneOffEntryId(const QByteArray& id)
{
    if (id.size() < 24 || id.mid(4, 16) != kOneOffProvider)
        return std::nullopt;
    // A set flag bit in the 16-bit field at bytes 22–23 makes all three strings UTF-16.
    const bool wide = le16(id, 22) & kOneOffUnicode;
    qsizetype at = 24;
    PstOneOffEntry e;
    if (!takeString(id, at, wide, e.displayName) || !takeString(id, at, wide, e.addressType)
        || !takeString(id, at, wide, e.address))
        return std::nullopt;
    return e;
}

std::optional<PstWrappedEntry> pstDecodeWrappedEntryId(const QByteArray& id)
{
    if (id.size() < 21 || id.mid(4, 16) != kWrappedProvider)
        return std::nullopt;
    PstWrappedEntry e;
    const uint8_t type = uint8_t(id[20]);
    // Only the low nibble picks the kind; any other value leaves Kind::Other.
    switch (type & 0x0F) {
    case 0x0: e.kind = PstWrappedEntry::Kind::OneOff; break;
    case 0x3: e.kind = PstWrappedEntry::Kind::Contact; break;
    case 0x4: e.kind = PstWrappedEntry::Kind::DistList; break;
    case 0x5: e.kind = PstWrappedEntry::Kind::DirectoryUser; break;
    case 0x6: e.kind = PstWrappedEntry::Kind::DirectoryList; break;
    default: break;
    }
    e.inner = id.mid(21);
    // The node id is read only from a 24-byte inner id, as little-endian bytes 20–23.
    if ((type & kWrappedMessageId) && e.inner.size() == kStoreEntryIdSize) {
        const auto* b = reinterpret_cast<const unsigned char*>(e.inner.constData()) + 20;
        e.nodeId = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    return e;
}
