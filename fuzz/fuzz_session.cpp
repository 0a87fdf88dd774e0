// The workspace file reader. Whatever the bytes, reading gives a record;
// what is saved from it reads back as a sound file holding the same record
// on every later start (after the first save, which may normalise text JSON
// cannot hold); and a sound file with any one byte after its checksum
// changed is never taken as sound.
#include "sorrel/shell/PstSession.h"

#include <cstdlib>

using pstsession::Read;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const pstsession::SessionRead read = pstsession::parseSession(bytes);
    if (read.status == Read::Missing || (read.status == Read::Damaged && read.session != PstSession()))
        std::abort();
    const pstsession::SessionRead saved = pstsession::parseSession(pstsession::serializeSession(read.session));
    if (saved.status != Read::Sound || saved.session.openFiles.size() > read.session.openFiles.size())
        std::abort();
    const pstsession::SessionRead again = pstsession::parseSession(pstsession::serializeSession(saved.session));
    if (again.status != Read::Sound || again.session != saved.session)
        std::abort();
    if (read.status == Read::Sound) {
        // Past the 27-byte checksum opening: any byte of the content.
        QByteArray changed = bytes;
        const qsizetype at = 27 + qsizetype(size % size_t(changed.size() - 27));
        changed[at] = char(changed[at] ^ 0x20);
        if (pstsession::parseSession(changed).status == Read::Sound)
            std::abort();
    }
    return 0;
}
