#pragma once
// What the item list's context menu does with the selected records: save
// mails as .eml files (one through a file dialog, several into a chosen
// folder), show a mail's Internet headers, copy subject, sender and date as
// text. Mails are written by the export's mail writer, as Convert writes
// them; nothing here keeps a body or an attachment in memory.
//
// A file is only created once all of it was written (QSaveFile), and Save
// into a folder never replaces a file that is there: a second mail of the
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

// Writes a mail to path as an .eml file; false (and nothing written) when the
// record is no mail, its file is closed, it no longer parses or the file
// cannot be written.
bool saveMailAsEml(const PstItem& item, const QString& path);

// What saving several mails into a folder did.
struct SaveReport {
    QStringList written;  // file names, in the order of the mails
    QStringList failed;   // the subjects of the mails not written
};
// Saves every mail of items into dir under "<subject>.eml"; other kinds are
// skipped (they are not counted as failures).
SaveReport saveMailsTo(const QList<std::shared_ptr<PstItem>>& items, const QString& dir);

// The mail's transport headers as stored; empty when it has none (a mail
// never sent, a draft) or it no longer parses.
QString internetHeaders(const PstItem& item);

// One line per record: subject, sender (or the title of other kinds) and
// date, separated by tabs, as a spreadsheet pastes them.
QString copyText(const QList<std::shared_ptr<PstItem>>& items);

// The context menu for items (the list's selection, in list order):
// "Save as .eml..." (mails only; several into a folder), "View Internet
// Headers" (one mail), "Copy", "Print..." (one item). Print is left to the
// caller (print(items)); the rest runs here with dialogs on parent.
QMenu* itemMenu(const QList<std::shared_ptr<PstItem>>& items, QWidget* parent,
                const std::function<void(const QList<std::shared_ptr<PstItem>>&)>& print);

} // namespace PstItemActions
