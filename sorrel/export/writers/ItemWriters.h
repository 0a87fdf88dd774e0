#pragma once
// The texts of contacts and distribution lists (vCard 3.0), appointments
// (iCalendar VEVENT, with their series, exceptions, people and files),
// tasks (VTODO), journal entries (VJOURNAL) and sticky notes (plain text),
// each made from one parsed item (writersupport::Source). vCard and
// iCalendar texts end their lines in CRLF and fold them at 75 octets.
// Every text is decoded by the viewer's string rule. Called holding the
// library lock (the Source carries the token).
//
// Calendars can be built from several items: the *Components functions
// add an item's components to lines, calendarText wraps them.

#include "sorrel/export/writers/WriterSupport.h"

#include <libpst/libpst.h>

#include <QByteArray>

namespace itemwriters {

using writersupport::ContentLines;
using writersupport::Source;

// The contact's card, or a distribution list's (vCard 3.0 in the form of
// Evolution's contact lists: X-EVOLUTION-LIST and one EMAIL line per
// member). Empty when the item is neither.
QByteArray vcardText(const Source& s);

// The sticky note: its creation time, its modification time (local time,
// empty when absent), its subject, then its body; lines end in "\n".
QByteArray noteText(const Source& s);

// "BEGIN:VCALENDAR" ... components ... "END:VCALENDAR"; method (when not
// empty) adds a METHOD line. calendarBegin and calendarEnd are its two
// ends, for a calendar written component by component.
QByteArray calendarText(const ContentLines& components, const QByteArray& method = {});
QByteArray calendarBegin(const QByteArray& eol = QByteArrayLiteral("\r\n"), const QByteArray& method = {});
QByteArray calendarEnd(const QByteArray& eol = QByteArrayLiteral("\r\n"));

// An appointment's event, its deleted instances as EXDATEs and each
// modified instance as an event of its own (RECURRENCE-ID); an all-day
// event with DATE values. The item needs no appointment part (the event
// then has no times).
void addEventComponents(const Source& s, ContentLines& lines);
// A task as a VTODO.
void addTodoComponent(const Source& s, ContentLines& lines);
// A journal entry as a VJOURNAL.
void addJournalComponent(const Source& s, ContentLines& lines);

// Whole files of one item.
QByteArray appointmentText(const Source& s);
QByteArray taskText(const Source& s);
QByteArray journalText(const Source& s);

// The calendar carried by a meeting-request mail (METHOD:REQUEST, the
// organizer, attendees and series as in an appointment file), its lines
// ended in "\n" like the mail's. organizerName and organizerAddress stand
// in when the item names no organizer itself.
QByteArray meetingRequestCalendar(const Source& s, const QByteArray& organizerName,
                                  const QByteArray& organizerAddress);

// The file an item that is no mail converts to: a contact or list as .vcf,
// an appointment, task or journal entry as .ics, a sticky note as .txt.
struct ItemFile {
    QByteArray text;      // empty for a mail (the mail writer's) or an item without its kind's part
    QByteArray mimeType;  // "text/vcard", "text/calendar", "text/plain"
    QByteArray extension; // ".vcf", ".ics", ".txt"
};
ItemFile itemFile(const Source& s);

} // namespace itemwriters
