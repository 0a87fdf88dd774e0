#pragma once
// Every libpst call of the writers that reaches attachment data or embedded
// messages, in one place, so that checks in front of libpst apply to all of
// them. Each is called holding the library lock. Whether an attachment has
// data, and its bytes in memory, are the checked parse's
// (pstAttachmentHasData, pstAttachmentBytes), which the records use too.

#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/pstfile/PstMessageReader.h"

#include "sorrel/pstfile/PstSafeParse.h"

#include <libpst/libpst.h>

#include <QByteArray>

#include <cstdio>

namespace pstattachments {

// Writes the attachment's bytes in base64 (lines of 76 characters) to out,
// from its inline data or fetched from the file. Returns the bytes written.
size_t writeBase64(const PstLock& lock, pst_file* pf, pst_item_attach* attach, FILE* out);

// Writes base64 of bytes the same way (for the pseudo-attachments the writer
// makes of RTF and encrypted bodies).
size_t writeBase64(const PstLock& lock, pst_file* pf, const QByteArray& bytes, FILE* out);

// The message embedded in an attachment of method 5, parsed through the
// checked parse; empty when it has none or it does not parse. Keep the item
// the attachment came with alive while it is used.
PstParsedItem parseEmbedded(const PstLock& lock, pst_file* pf, pst_item_attach* attach);

// The decompressed RTF body of a compressed RTF property; empty on failure.
QByteArray decompressRtf(const PstLock& lock, const pst_binary& compressed);

} // namespace pstattachments
