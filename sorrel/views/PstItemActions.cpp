/*
 * Saves, copies and prints PST records from a context menu. itemMenu groups the chosen items by
 * the format saveFormatOf gives them and ties each action to its group. saveAs asks for one file
 * or for a folder, then hands off to saveItemAs or saveItemsTo, which parse each record again
 * under the file lock and write it through the mail or item writers into a QSaveFile. freePath
 * picks names that are not yet taken, and AppConfig remembers the last folder used.
 */
#include "sorrel/views/PstItemActions.h"

#include "common/AppConfig.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "sorrel/export/ExportNaming.h"
#include "sorrel/export/ExportStrategy.h"
#include "sorrel/export/writers/ItemWriters.h"
#include "sorrel/export/writers/MailWriter.h"
#include "sorrel/export/writers/WriterSupport.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/pstfile/PstFileIndex.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {

struct Tr {
    Q_DECLARE_TR_FUNCTIONS(PstItemActions)
};

using Items = QList<std::shared_ptr<PstItem>>;

bool isMail(const std::shared_ptr<PstItem>& item)
{
    return item && item->kind() == PstItemKind::Mail;
}

using PstItemActions::SaveFormat;

// "<subject><ext>" as one path component of dir; "_2", "_3", ... before the
// extension while a file of that name is there.
QString freePath(const QDir& dir, const QString& subject, const QString& ext)
{
    // The subject is cleaned into one path component and fitted with the extension: for base b and
    // ".eml" the loop tries b.eml, then b_2.eml, b_3.eml and so on while each one exists.
    const QString base = exportnaming::folderName(subject.trimmed());
    QString name = exportnaming::fitName(base, QString(), ext);
    for (int n = 2; dir.exists(name); ++n)
        name = exportnaming::fitName(base, QStringLiteral("_%1").arg(n), ext);
    return dir.filePath(name);
}

void showHeaders(const PstItem& item, QWidget* parent)
{
    const QString headers = PstItemActions::internetHeaders(item);
    // Empty also covers items whose parse has no email part, so every non-mail ends here.
    if (headers.isEmpty()) {
        QMessageBox::information(parent, Tr::tr("Internet Headers"), Tr::tr("This message has no Internet headers."));
        return;
    }
    auto* dialog = new QDialog(parent);
    // The dialog is modeless and deletes itself when closed, so nothing has to own it after
    // show().
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(Tr::tr("Internet Headers"));
    dialog->resize(640, 420);
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QPlainTextEdit(headers, dialog);
    text->setObjectName(QStringLiteral("headersText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The Close button emits rejected, and closing deletes the dialog because of WA_DeleteOnClose.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->show();
}

// The dialog texts of one format.
struct FormatTexts {
    QString title;        // "Save as .eml"
    QString filter;       // "Mail files (*.eml)"
    QString folderTitle;  // "Select a folder for the mails"
    QString oneFailed;    // "The mail could not be saved to %1."
    QString someFailed(int n) const;
    SaveFormat format;
};

// Plural forms come through %n. Eml and any other format share the mail text.
QString FormatTexts::someFailed(int n) const
{
    switch (format) {
    case SaveFormat::Vcf: return Tr::tr("%n contact(s) could not be saved.", nullptr, n);
    case SaveFormat::Ics: return Tr::tr("%n calendar item(s) could not be saved.", nullptr, n);
    default: return Tr::tr("%n mail(s) could not be saved.", nullptr, n);
    }
}

// None gets the mail texts, and its format is recorded as Eml.
FormatTexts textsOf(SaveFormat format)
{
    switch (format) {
    case SaveFormat::Vcf:
        return {Tr::tr("Save as .vcf"), Tr::tr("Contact files (*.vcf)"), Tr::tr("Select a folder for the contacts"),
                Tr::tr("The contact could not be saved to %1."), format};
    case SaveFormat::Ics:
        return {Tr::tr("Save as .ics"), Tr::tr("Calendar files (*.ics)"),
                Tr::tr("Select a folder for the calendar items"), Tr::tr("The item could not be saved to %1."), format};
    default:
        return {Tr::tr("Save as .eml"), Tr::tr("Mail files (*.eml)"), Tr::tr("Select a folder for the mails"),
                Tr::tr("The mail could not be saved to %1."), SaveFormat::Eml};
    }
}

// What the record's file is named after, as Convert names it: the subject
// of the parsed item, else the kind's default name ("contact", "calendar"...).
QString fileBaseName(const PstItem& item)
{
    static const QMap<PstItemKind, QString> defaults{
        {PstItemKind::Mail, QStringLiteral("mail")},         {PstItemKind::Contact, QStringLiteral("contact")},
        {PstItemKind::Calendar, QStringLiteral("calendar")}, {PstItemKind::Task, QStringLiteral("task")},
        {PstItemKind::Journal, QStringLiteral("journal")}};
    QString base = item.subject();
    // If the callback runs, the name built from the parsed record replaces the stored subject. The
    // kind picks the fallback name, and kinds missing from the map get "item".
    item.parseAgain([&](const PstLock&, pst_file*, pst_item* parsed) {
        base = ExportStrategy::itemBaseName(parsed, defaults.value(item.kind(), QStringLiteral("item")));
    });
    return base;
}

// One record through a file dialog (which asks before replacing a file),
// several into a chosen folder under free names.
void saveAs(SaveFormat format, const Items& items, QWidget* parent)
{
    AppConfig* config = AppConfig::instance();
    const FormatTexts texts = textsOf(format);
    // With one item, the proposed path is a free name in the last save folder, and the file dialog
    // itself asks before replacing a file.
    if (items.size() == 1) {
        const QString proposed = freePath(QDir(config->lastSavePath()), fileBaseName(*items.first()),
                                          PstItemActions::extensionOf(format));
        const QString chosen = QFileDialog::getSaveFileName(parent, texts.title, proposed, texts.filter);
        if (chosen.isEmpty())
            return;
        // The folder is remembered before saving, so it sticks even when the save fails.
        config->setLastSavePath(QFileInfo(chosen).absolutePath());
        if (PstItemActions::saveItemAs(*items.first(), format, chosen))
            Platform::revealInFileManager(chosen);
        else
            QMessageBox::warning(parent, texts.title, texts.oneFailed.arg(chosen));
        return;
    }
    const QString dir = QFileDialog::getExistingDirectory(parent, texts.folderTitle, config->lastSavePath(),
                                                          QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    config->setLastSavePath(dir);
    // With several items, each gets a free name in the folder. Failures are listed by subject in
    // the warning's details.
    const PstItemActions::SaveReport report = PstItemActions::saveItemsTo(items, format, dir);
    if (!report.failed.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, texts.title, texts.someFailed(int(report.failed.size())),
                        QMessageBox::Ok, parent);
        box.setDetailedText(report.failed.join(QLatin1Char('\n')));
        box.exec();
    }
    // The folder is revealed only when at least one file was written.
    if (!report.written.isEmpty())
        Platform::revealInFileManager(dir);
}

} // namespace

namespace PstItemActions {

// Appointments, tasks and journal entries all share .ics; any other kind has no save format.
SaveFormat saveFormatOf(const PstItem& item)
{
    switch (item.kind()) {
    case PstItemKind::Mail: return SaveFormat::Eml;
    case PstItemKind::Contact: return SaveFormat::Vcf;
    case PstItemKind::Calendar:
    case PstItemKind::Task:
    case PstItemKind::Journal: return SaveFormat::Ics;
    default: return SaveFormat::None;
    }
}

QString extensionOf(SaveFormat format)
{
    switch (format) {
    case SaveFormat::Eml: return QStringLiteral(".eml");
    case SaveFormat::Vcf: return QStringLiteral(".vcf");
    case SaveFormat::Ics: return QStringLiteral(".ics");
    case SaveFormat::None: break;
    }
    return {};
}

bool saveItemAs(const PstItem& item, SaveFormat format, const QString& path)
{
    // A format that does not match the item's kind is refused before any file is created.
    if (format == SaveFormat::None || saveFormatOf(item) != format)
        return false;
    // QSaveFile writes to a temporary file and renames it over path on commit, so a failed save
    // leaves an existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool written = false;
    // written stays false if the callback does not run, and that leads to the failure branch.
    item.parseAgain([&](const PstLock& lock, pst_file* pf, pst_item* parsed) {
        // Where the item's structures are: recipients, attendees and members
        // are read from there, as Convert reads them.
        const PstNodeRef node = pstNodeRef(pstFindNode(lock, pf, item.descriptorId()));
        const QByteArray storeKey = writersupport::storeKey(pf);
        // Mails go through the mail writer straight into the file; other kinds are rendered to
        // text first.
        if (format == SaveFormat::Eml) {
            mailwriter::MailWriterOptions options;
            options.storeKey = storeKey;
            options.node = node;
            written = mailwriter::writeMail(&file, pf, parsed, options);
            return;
        }
        const itemwriters::ItemFile text = itemwriters::itemFile({lock, pf, parsed, node, storeKey});
        // The text counts only if it is non-empty, its extension matches the one asked for, and
        // every byte was written.
        written = !text.text.isEmpty() && QString::fromLatin1(text.extension) == extensionOf(format)
                  && file.write(text.text) == text.text.size();
    });
    if (!written) {
        // After cancelWriting, commit does not replace path, so a file already there survives.
        file.cancelWriting();
        file.commit();  // drops what was written
        mw::logWarning(QStringLiteral("Saving an item as %1 failed: %2").arg(extensionOf(format), path));
        return false;
    }
    return file.commit();
}

SaveReport saveItemsTo(const Items& items, SaveFormat format, const QString& dir)
{
    SaveReport report;
    const QDir target(dir);
    // Null items and items of another kind are skipped without a word, counted neither as written
    // nor as failed.
    for (const std::shared_ptr<PstItem>& item : items) {
        if (!item || format == SaveFormat::None || saveFormatOf(*item) != format)
            continue;
        // Each name is picked just before its write, so names used earlier in this loop already
        // count as taken.
        const QString path = freePath(target, fileBaseName(*item), extensionOf(format));
        if (saveItemAs(*item, format, path))
            report.written << QFileInfo(path).fileName();
        else
            report.failed << item->subject();
    }
    mw::logInfo(QStringLiteral("Saved %1 items as %2, %3 failed.")
                    .arg(report.written.size())
                    .arg(extensionOf(format))
                    .arg(report.failed.size()));
    return report;
}

QString internetHeaders(const PstItem& item)
{
    QString headers;
    item.parseAgain([&](const PstLock&, pst_file*, pst_item* parsed) {
        if (parsed->email)
            headers = decodeText(parsed, parsed->email->header).trimmed();
    });
    return headers;
}

QString copyText(const Items& items)
{
    QStringList lines;
    for (const std::shared_ptr<PstItem>& item : items) {
        if (!item)
            continue;
        // Mails are dated by their sent date, other records by their sort time.
        const qint64 when = isMail(item) ? item->date(PstKey::SentDate) : item->sortTime();
        QString line = QStringList{item->subject(), item->title(), optionalDateText(when, kDetailDateFormat)}.join(
            QLatin1Char('\t'));
        // Line breaks inside a field become spaces and carriage returns are dropped, so each item
        // stays one tab-separated line.
        line.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QMenu* itemMenu(const Items& items, QWidget* parent, const std::function<void(const Items&)>& print)
{
    auto* menu = new QMenu(parent);
    // The groups are keyed by format, and null items are left out of every group.
    QMap<SaveFormat, Items> byFormat;
    for (const auto& item : items) {
        if (item)
            byFormat[saveFormatOf(*item)] << item;
    }
    const Items mails = byFormat.value(SaveFormat::Eml);
    // The texts are only marked for translation here and are translated when each action is made.
    const struct {
        SaveFormat format;
        const char* text;
        const char* name;
    } saves[] = {{SaveFormat::Eml, QT_TRANSLATE_NOOP("PstItemActions", "Save as .eml..."), "saveEml"},
                 {SaveFormat::Vcf, QT_TRANSLATE_NOOP("PstItemActions", "Save as .vcf..."), "saveVcf"},
                 {SaveFormat::Ics, QT_TRANSLATE_NOOP("PstItemActions", "Save as .ics..."), "saveIcs"}};
    for (const auto& s : saves) {
        const Items chosen = byFormat.value(s.format);
        QAction* save = menu->addAction(Tr::tr(s.text));
        save->setObjectName(QLatin1String(s.name));
        // All three save entries are present; each is disabled when no chosen item has its format.
        save->setEnabled(!chosen.isEmpty());
        const SaveFormat format = s.format;
        // Each action captures its own group and the parent by value.
        QObject::connect(save, &QAction::triggered, menu, [format, chosen, parent] { saveAs(format, chosen, parent); });
    }
    QAction* headers = menu->addAction(Tr::tr("View Internet Headers"));
    headers->setObjectName(QStringLiteral("viewHeaders"));
    // Enabled only when the single chosen item is a mail, which is also what makes mails.first()
    // valid in the slot.
    headers->setEnabled(items.size() == 1 && mails.size() == 1);
    QObject::connect(headers, &QAction::triggered, menu, [mails, parent] { showHeaders(*mails.first(), parent); });
    menu->addSeparator();
    QAction* copy = menu->addAction(Tr::tr("Copy"));
    copy->setObjectName(QStringLiteral("copy"));
    QObject::connect(copy, &QAction::triggered, menu,
                     [items] { QApplication::clipboard()->setText(copyText(items)); });
    QAction* printAct = menu->addAction(Tr::tr("Print..."));
    printAct->setObjectName(QStringLiteral("print"));
    // One item a job for now: several in one job come with the printer's
    // own support for it.
    printAct->setEnabled(bool(print) && items.size() == 1);
    QObject::connect(printAct, &QAction::triggered, menu, [items, print] { print(items); });
    // The menu is parented to parent when one is given; showing it and freeing it are left to the
    // caller.
    return menu;
}

} // namespace PstItemActions
