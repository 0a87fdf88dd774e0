#pragma once
// The program's one checksum: XXH3-64 (libxxhash). Fast, and any change to
// the bytes (a flipped bit, a cut, an edit) gives another value with
// near certainty; not a defence against someone forging a file on purpose.
// Pure function; any thread.

#include <QByteArrayView>
#include <QtGlobal>

namespace mw {

quint64 checksum64(QByteArrayView bytes, quint64 seed = 0);

} // namespace mw
