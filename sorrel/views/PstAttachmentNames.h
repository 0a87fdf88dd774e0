#pragma once
// File names for attachments written to disk. Attachment names come from the
// mail's sender, so only their file-name part is ever used: no directories,
// no "." or "..", no control characters, short enough that a save file's
// temporary name beside it fits the longest file name of 255 bytes
// (shortened at a character boundary, the extension kept);
// "attachment_<id>" when nothing is left. Direction controls are dropped
// from file names and shown as code points wherever a name is displayed:
// "\u202Eexe.txt" must not read as "txt.exe". Pure functions of their arguments: no lock, any thread.

#include <QString>

namespace PstAttachmentNames {

// The marks and embeddings, overrides and isolates that reorder the text
// after them: U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069.
bool isBidiControl(char16_t c);

// The name as shown (menus, messages, the print header): each direction
// control as "<U+202E>".
QString displayName(const QString& name);

// The file-name part of name, cut at the last "/" or "\", with suffix ("" or
// "_N" for a free name) before its extension; "attachment_<id>" when empty.
QString safeFileName(const QString& name, quint64 id, const QString& suffix = QString());

// "<id>_<safe file name>", the name of an attachment's temporary file.
QString tempFileName(const QString& name, quint64 id);

// dir + "/" + the safe file name: where Save All writes, what Save As proposes.
QString pathInDirectory(const QString& dir, const QString& name, quint64 id, const QString& suffix = QString());

} // namespace PstAttachmentNames
