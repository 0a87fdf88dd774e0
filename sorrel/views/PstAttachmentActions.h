#pragma once
// What the user can do with an item's attachments (mails and every other
// kind): open one through a temporary file, save one, save all. A message
// attached as such is written as an .eml file through the mail writer.
// Files are only ever written under the attachment's file-name part
// (PstAttachmentNames), so no name can write outside the chosen folder, and
// a file is only created or replaced once all of it was written. UI thread;
// every library call goes through the item, which holds the library lock.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class PstItem;
class QMenu;
struct Attachment;

namespace PstAttachmentActions {

// Shows a message attached to an item inside the viewer.
using ViewMessage = std::function<void(const std::shared_ptr<PstItem>& message)>;

// A parentless menu: per attachment a submenu (its name as displayed:
// direction controls shown, PstAttachmentNames::displayName) with "Open" and
// "Save As...", then "Save All". With viewMessage, an attached mail's
// submenu starts with "View", which reads the message (loadEmbeddedItem)
// and hands it over, or says in a box that it cannot be shown. Each action
// keeps the item alive.
std::shared_ptr<QMenu> attachmentMenu(const std::shared_ptr<PstItem>& item, const QString& tempDir,
                                      const ViewMessage& viewMessage = {});

// Writes bytes to tempDir/<id>_<file name>; the path, or empty when there
// are no bytes or the file cannot be written.
QString writeTempFile(const Attachment& attachment, const QByteArray& bytes, const QString& tempDir);

enum class OpenOutcome {
    Opened,
    NotWritten,  // nothing could be read, or the temporary file not written
    NoHandler,   // the desktop has no application for the file's type
};
// Reads the attachment from the file (a message as .eml), writes the
// temporary file and opens it with the desktop's default application.
OpenOutcome openAttachment(const PstItem& item, const Attachment& attachment, const QString& tempDir);
// openAttachment, telling the user in a warning box when it failed (what
// the menu's "Open" does).
void openAttachmentOrSay(const PstItem& item, const Attachment& attachment, const QString& tempDir);
// The text of that box.
QString openFailureText(const Attachment& attachment, OpenOutcome outcome);

// Asks for a file (proposing the safe name in "LastSavePath") and saves.
void saveAttachmentAs(const PstItem& item, const Attachment& attachment);
// Writes the attachment (its bytes, or the message as .eml) to filePath;
// false when there is nothing to write or the file cannot be written.
bool saveAttachmentTo(const PstItem& item, const Attachment& attachment, const QString& filePath);

// What Save All did: the files written, and each attachment not saved with
// its name (as the mail gives it) and the reason.
struct SaveAllResult {
    QStringList written;
    QList<QPair<QString, QString>> failed;
};

// Asks for a folder and saves every attachment into it; failures are shown
// with their names and reasons, and logged.
void saveAllAttachments(const PstItem& item);
// Writes every attachment into dir under its safe file name, a free one
// ("name_1.ext", ...) when that is taken by an earlier attachment or a file
// already there: nothing in dir is replaced. Bytes are read one attachment at
// a time and let go; messages stream to their files.
SaveAllResult saveAllAttachmentsTo(const PstItem& item, const QString& dir);

} // namespace PstAttachmentActions
