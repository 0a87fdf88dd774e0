/*
 * Carries out the attachment actions. Each attachment's content is a Content callback: either its
 * bytes, read once, or the attached message streamed through the mail writer. Open, Save As and
 * Save All all turn a Content into a file. Single files go through writeFile, a QSaveFile
 * committed only when the content succeeded. Save All uses createFreeFile and fillCreatedFile,
 * which only create new names and never touch existing files. Open writes a private temporary copy
 * and hands it to the desktop, while the save actions ask with a file dialog and remember the
 * chosen folder in AppConfig.
 */
#include "sorrel/views/PstAttachmentActions.h"

#include "common/AppConfig.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "common/ProductProfile.h"
#include "sorrel/export/writers/MailWriter.h"
#include "sorrel/export/writers/PstAttachmentIo.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/views/PstAttachmentNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace {

// Gives this file's strings the PstMailView translation context, so they use that class's
// translations.
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(PstMailView)
};

using Content = std::function<bool(QIODevice&)>;

// Writes content to path through a save file: a file that was there is only
// replaced when all of it was written, and nothing is left when there was
// nothing to write. Without permissions the user's umask decides, as for any
// saved file; with them, the file gets them.
bool writeFile(const QString& path, const Content& content,
               std::optional<QFileDevice::Permissions> permissions = std::nullopt)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A content that returns false, such as empty bytes, cancels the save file, so any existing
    // file is left untouched and no new one appears.
    if (!content(file)) {
        file.cancelWriting();
        file.commit();  // drops what was written
        return false;
    }
    // Permissions are applied only after the commit, once the final file exists. If setting them
    // fails, the whole write reports failure.
    return file.commit() && (!permissions || QFile::setPermissions(path, *permissions));
}

// Creates the first free name for the attachment in dir ("name",
// "name_1", ...) exclusively and opens it: an existing file, or a link, is
// never written through or replaced (the created file is written directly,
// and removed again when its content fails). Null with reason when no name
// can be created.
std::unique_ptr<QFile> createFreeFile(const QString& dir, const Attachment& attachment, QString* reason)
{
    // Tries suffixes "", "_1", up to "_9999", which pathInDirectory places into the name. For
    // example, when the first two names exist, the third try (n = 2, suffix "_2") is created.
    constexpr int kMaxTries = 10000;
    for (int n = 0; n < kMaxTries; ++n) {
        const QString suffix = n == 0 ? QString() : QLatin1Char('_') + QString::number(n);
        auto file = std::make_unique<QFile>(PstAttachmentNames::pathInDirectory(dir, attachment.name, attachment.id, suffix));
        // NewOnly makes the open fail when anything, including a link, already exists at the path,
        // so nothing is written through it.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file;
        // lstat does not follow links. If nothing exists at the path, the open failed for another
        // reason than a taken name, so the loop stops with that error instead of trying further
        // names.
        struct stat st {};
        if (::lstat(QFile::encodeName(file->fileName()).constData(), &st) != 0) {
            *reason = file->errorString();
            return nullptr;
        }
    }
    *reason = Tr::tr("no free file name");
    return nullptr;
}

// Writes content into the created file; on failure removes it and says why.
bool fillCreatedFile(QFile& file, const Content& content, QString* reason)
{
    // Success needs the content written, the buffer flushed and a clean close; the close is
    // checked because it can still report a write error.
    if (content(file) && file.flush()) {
        file.close();
        if (file.error() == QFileDevice::NoError)
            return true;
    }
    *reason = file.error() != QFileDevice::NoError ? file.errorString() : Tr::tr("no data could be read");
    file.close();
    file.remove();
    return false;
}

Content bytesContent(const QByteArray& bytes)
{
    // The bytes are captured by value, so the content owns its data. Empty bytes and short writes
    // both count as failure.
    return [bytes](QIODevice& out) { return !bytes.isEmpty() && out.write(bytes) == bytes.size(); };
}

// A message attached as such, as Internet mail through the mail writer.
bool writeAttachedMessage(const PstItem& item, const Attachment& attachment, QIODevice& out)
{
    bool written = false;
    // written stays false when the callback is not run or the embedded message does not parse.
    item.withAttachmentAt(attachment, [&](const PstLock& lock, pst_file* pf, pst_item_attach* a, PstNodeRef at) {
        if (const PstParsedItem message = pstattachments::parseEmbedded(lock, pf, a)) {
            mailwriter::MailWriterOptions options;
            options.node = pstEmbeddedMessageNode(lock, pf, at, a);
            written = mailwriter::writeMail(&out, pf, message.get(), options);
        }
    });
    return written;
}

// What an attachment's file holds: its bytes, read once, or the attached message.
Content contentOf(const PstItem& item, const Attachment& attachment)
{
    // The message lambda holds item and attachment by reference, so the content must be used while
    // both live; every caller here uses it within the same call. Bytes, by contrast, are loaded
    // right here.
    if (attachment.embeddedMessage)
        return [&item, &attachment](QIODevice& out) { return writeAttachedMessage(item, attachment, out); };
    return bytesContent(item.loadAttachmentData(attachment));
}

// A warning box whose text (it names attachments, which are the sender's)
// is never read as markup.
void warn(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString unreadableText(const QString& displayName)
{
    return Tr::tr("\"%1\" could not be read from the file.").arg(displayName);
}

// Reads the attached message and hands a mail to viewMessage; anything
// else is named in a box.
void viewAttachedMessage(const std::shared_ptr<PstItem>& item, const std::shared_ptr<Attachment>& attachment,
                         const PstAttachmentActions::ViewMessage& viewMessage)
{
    // A null result means the message was unreadable, and a non-mail result gets a different box
    // text. Only a Mail is handed to viewMessage.
    const std::shared_ptr<PstItem> message = loadEmbeddedItem(item, attachment);
    if (message && message->kind() == PstItemKind::Mail) {
        viewMessage(message);
        return;
    }
    mw::logWarning(QStringLiteral("Attached message cannot be shown: %1").arg(attachment->name));
    const QString name = PstAttachmentNames::displayName(attachment->name);
    warn(Tr::tr("View attachment"), message ? Tr::tr("\"%1\" is not a mail; use Open to see it.").arg(name)
                                            : unreadableText(name));
}

QString writeTemp(const Attachment& attachment, const Content& content, const QString& tempDir)
{
    // Only the user may read the copies: the directory is 0700, the files 0600.
    const QString dir = QDir::toNativeSeparators(tempDir);
    // When the directory cannot be made private, nothing is written, and the empty path turns into
    // NotWritten in openAttachment.
    if (!ProductProfile::makePrivateDirectory(dir)) {
        mw::logWarning(QStringLiteral("Attachment temp directory is not private to the user: %1").arg(dir));
        return QString();
    }
    // The name comes from the attachment's name and id, so opening the same attachment again
    // replaces its earlier copy through the save file.
    const QString path = dir + QDir::separator() + PstAttachmentNames::tempFileName(attachment.name, attachment.id);
    if (!writeFile(path, content, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        mw::logWarning(QStringLiteral("Failed to write attachment temp file: %1").arg(path));
        return QString();
    }
    return path;
}

} // namespace

namespace PstAttachmentActions {

std::shared_ptr<QMenu> attachmentMenu(const std::shared_ptr<PstItem>& item, const QString& tempDir,
                                      const ViewMessage& viewMessage)
{
    // Every submenu belongs to the menu and each connection uses the submenu or the menu as its
    // context, so the lambdas go away together with the menu. A null item gives an empty menu.
    auto menu = std::make_shared<QMenu>();
    if (!item)
        return menu;
    for (const std::shared_ptr<Attachment>& a : item->attachments()) {
        // Direction controls shown, "&" not taken as a shortcut mark.
        QMenu* sub = menu->addMenu(PstAttachmentNames::displayName(a->name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // "View" is offered only for embedded messages, and only when a viewer callback was
        // passed.
        if (a->embeddedMessage && viewMessage)
            QObject::connect(sub->addAction(Tr::tr("View")), &QAction::triggered, sub,
                             [item, a, viewMessage] { viewAttachedMessage(item, a, viewMessage); });
        QObject::connect(sub->addAction(Tr::tr("Open")), &QAction::triggered, sub,
                         [item, a, tempDir] { openAttachmentOrSay(*item, *a, tempDir); });
        QObject::connect(sub->addAction(Tr::tr("Save As...")), &QAction::triggered, sub,
                         [item, a] { saveAttachmentAs(*item, *a); });
    }
    // "Save All" and its separator are added only when the item reports having attachments.
    if (item->hasAttachments()) {
        menu->addSeparator();
        QObject::connect(menu->addAction(Tr::tr("Save All")), &QAction::triggered, menu.get(),
                         [item] { saveAllAttachments(*item); });
    }
    return menu;
}

QString writeTempFile(const Attachment& attachment, const QByteArray& bytes, const QString& tempDir)
{
    // Empty bytes return before the temporary directory is created or checked.
    if (bytes.isEmpty())
        return QString();
    return writeTemp(attachment, bytesContent(bytes), tempDir);
}

OpenOutcome openAttachment(const PstItem& item, const Attachment& attachment, const QString& tempDir)
{
    // An unreadable attachment and an unwritable temporary file both come back as an empty path,
    // reported as NotWritten.
    const QString path = writeTemp(attachment, contentOf(item, attachment), tempDir);
    if (path.isEmpty())
        return OpenOutcome::NotWritten;
    // When no application opens the file, the temporary copy stays on disk.
    if (!Platform::openWithDefaultApplication(path)) {
        mw::logWarning(QStringLiteral("No desktop application opens the attachment: %1").arg(path));
        return OpenOutcome::NoHandler;
    }
    return OpenOutcome::Opened;
}

QString openFailureText(const Attachment& attachment, OpenOutcome outcome)
{
    const QString name = PstAttachmentNames::displayName(attachment.name);
    switch (outcome) {
    case OpenOutcome::Opened:
        return QString();
    case OpenOutcome::NotWritten:
        return unreadableText(name);
    case OpenOutcome::NoHandler: {
        // The type is guessed from the name's extension only. An unknown extension gives the
        // default type and adds nothing; otherwise the type's description is added in parentheses.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(attachment.name, QMimeDatabase::MatchExtension);
        const QString kind = type.isDefault() ? QString() : QStringLiteral(" (%1)").arg(type.comment());
        return Tr::tr("No application on this desktop opens \"%1\"%2. Use Save As... to keep it and open it "
                      "with a program of your choice.")
            .arg(name, kind);
    }
    }
    // Reached only for a value outside the listed outcomes.
    return QString();
}

void openAttachmentOrSay(const PstItem& item, const Attachment& attachment, const QString& tempDir)
{
    const OpenOutcome outcome = openAttachment(item, attachment, tempDir);
    if (outcome != OpenOutcome::Opened)
        warn(Tr::tr("Open attachment"), openFailureText(attachment, outcome));
}

bool saveAttachmentTo(const PstItem& item, const Attachment& attachment, const QString& filePath)
{
    // Nothing to write is a failure, not an empty "saved" file.
    if (!writeFile(filePath, contentOf(item, attachment))) {
        mw::logWarning(QStringLiteral("Attachment save failed."));
        return false;
    }
    mw::logInfo(QStringLiteral("Attachment saved successfully."));
    return true;
}

void saveAttachmentAs(const PstItem& item, const Attachment& attachment)
{
    AppConfig* config = AppConfig::instance();
    const QString proposed = PstAttachmentNames::pathInDirectory(config->lastSavePath(), attachment.name, attachment.id);
    const QString chosen = QFileDialog::getSaveFileName(nullptr, Tr::tr("Save attachment"), proposed, QString());
    // A cancelled dialog returns an empty name: nothing is saved and the remembered folder is
    // unchanged.
    if (chosen.isEmpty())
        return;
    // The folder is remembered before saving, so it is kept even when the save then fails.
    config->setLastSavePath(QFileInfo(chosen).absolutePath());
    if (saveAttachmentTo(item, attachment, chosen))
        Platform::revealInFileManager(chosen);
}

SaveAllResult saveAllAttachmentsTo(const PstItem& item, const QString& dir)
{
    SaveAllResult result;
    for (const std::shared_ptr<Attachment>& a : item.attachments()) {
        const Content content = contentOf(item, *a);
        QString reason;
        const std::unique_ptr<QFile> file = createFreeFile(dir, *a, &reason);
        // When createFreeFile fails, reason already holds its error and fillCreatedFile is
        // skipped. Either way the loop continues with the next attachment.
        if (file && fillCreatedFile(*file, content, &reason))
            result.written << file->fileName();
        else
            result.failed.push_back({a->name, reason});
    }
    return result;
}

void saveAllAttachments(const PstItem& item)
{
    AppConfig* config = AppConfig::instance();
    const QString dir = QFileDialog::getExistingDirectory(nullptr, Tr::tr("Select folder to save all attachments"),
                                                          config->lastSavePath(), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    config->setLastSavePath(dir);
    const SaveAllResult result = saveAllAttachmentsTo(item, dir);
    // The folder is revealed when at least one file was written, even if others failed.
    if (!result.written.isEmpty())
        Platform::revealInFileManager(dir);
    if (result.failed.isEmpty()) {
        mw::logInfo(QStringLiteral("All attachments saved."));
        return;
    }
    QStringList lines;
    // The log gets each raw name as the mail gives it, while the box lists the display name.
    for (const auto& [name, reason] : result.failed) {
        mw::logWarning(QStringLiteral("Attachment not saved: %1: %2").arg(name, reason));
        lines << QStringLiteral("%1: %2").arg(PstAttachmentNames::displayName(name), reason);
    }
    // The total counts both outcomes; for example, 2 written and 1 failed logs "Saved 2 of 3
    // attachments.", and %n in the box text then picks the singular form.
    mw::logWarning(QStringLiteral("Saved %1 of %2 attachments.")
                       .arg(result.written.size())
                       .arg(result.written.size() + result.failed.size()));
    QMessageBox::warning(nullptr, Tr::tr("Save All"),
                         Tr::tr("%n attachment(s) could not be saved:", nullptr, int(result.failed.size()))
                             + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
}

} // namespace PstAttachmentActions
