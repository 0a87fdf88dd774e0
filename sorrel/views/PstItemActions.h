#pragma once
// What the item list's context menu does with the selected records: save
// mails as .eml files, contacts and distribution lists as .vcf files,
// appointments, tasks and journal entries as .ics files (one through a file
// dialog, which asks before replacing a file; several into a chosen
// folder), show a mail's Internet headers, copy subject, sender and date as
// text. Every file is written by the export's writers through the same
// single-item entries Convert uses, so both give the same bytes; nothing
// here keeps a body or an attachment in memory.
//
// A file is only created once all of it was written (QSaveFile), and Save
// into a folder never replaces a file that is there: a second item of the
// same subject gets "_2", "_3", ... Every name is one path component of the
// chosen folder (exportnaming), whatever the subject holds.
//
// The functions that read the file take the library lock themselves (through
// PstItem::parseAgain); call them from the GUI thread without holding it.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <memory>

class PstItem;
class QMenu;
class QWidget;

namespace PstItemActions {

// The file a record saves as on its own: Eml for mails, Vcf for contacts and
// distribution lists, Ics for appointments, tasks and journal entries.
enum class SaveFormat { None, Eml, Vcf, Ics };
SaveFormat saveFormatOf(const PstItem& item);
// ".eml", ".vcf", ".ics".
QString extensionOf(SaveFormat format);

// Writes the record to path in format; false (and nothing written) when the
// record does not save as format, its file is closed, it no longer parses or
// the file cannot be written.
bool saveItemAs(const PstItem& item, SaveFormat format, const QString& path);
inline bool saveMailAsEml(const PstItem& item, const QString& path)
{
    return saveItemAs(item, SaveFormat::Eml, path);
}

// What saving several records into a folder did.
struct SaveReport {
    QStringList written;  // file names, in the order of the records
    QStringList failed;   // the subjects of the records not written
};
// Saves every record of items that saves as format into dir under
// "<subject><extension>"; other kinds are skipped (they are not counted as
// failures).
SaveReport saveItemsTo(const QList<std::shared_ptr<PstItem>>& items, SaveFormat format, const QString& dir);
inline SaveReport saveMailsTo(const QList<std::shared_ptr<PstItem>>& items, const QString& dir)
{
    return saveItemsTo(items, SaveFormat::Eml, dir);
}

// The mail's transport headers as stored; empty when it has none (a mail
// never sent, a draft) or it no longer parses.
QString internetHeaders(const PstItem& item);

// One line per record: subject, sender (or the title of other kinds) and
// date, separated by tabs, as a spreadsheet pastes them.
QString copyText(const QList<std::shared_ptr<PstItem>>& items);

// The context menu for items (the list's selection, in list order):
// "Save as .eml..." (mails), "Save as .vcf..." (contacts and distribution
// lists), "Save as .ics..." (appointments, tasks, journal entries), each for
// the selected records of its kinds, several into a folder; "View Internet
// Headers" (one mail), "Copy", "Print..." (one item). Print is left to the
// caller (print(items)); the rest runs here with dialogs on parent.
QMenu* itemMenu(const QList<std::shared_ptr<PstItem>>& items, QWidget* parent,
                const std::function<void(const QList<std::shared_ptr<PstItem>>&)>& print);

} // namespace PstItemActions
