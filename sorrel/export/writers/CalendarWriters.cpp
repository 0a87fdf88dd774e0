// The iCalendar texts of appointments, meeting requests, tasks and journal
// entries (ItemWriters.h).

#include "sorrel/export/writers/ItemWriters.h"

#include "sorrel/items/PstItemDetails.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/pstfile/PstExtraProperties.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QByteArrayList>
#include <QDateTime>

#include <cmath>

using writersupport::addCategories;
using writersupport::escapeText;
using writersupport::oneLine;
using writersupport::plainValue;
using writersupport::textLine;
using writersupport::textOf;

namespace itemwriters {

namespace {

QByteArray icalTime(const FILETIME* ft)
{
    char buf[64] = {};
    pst_rfc2445_datetime_format(ft, int(sizeof buf), buf);
    return plainValue(buf);
}

QByteArray icalNow()
{
    char buf[64] = {};
    pst_rfc2445_datetime_format_now(int(sizeof buf), buf);
    return plainValue(buf);
}

// Formats seconds since the Unix epoch as a UTC date-time with a trailing Z. For example, 0 gives
// 19700101T000000Z.
QByteArray icalUtc(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

// Gives the bare DATE form: a zero-padded year, month and day with no separators. Callers use it
// with VALUE=DATE and in RRULE UNTIL.
QByteArray icalDate(const QDate& day)
{
    return day.toString(QStringLiteral("yyyyMMdd")).toLatin1();
}

// A task's dates are whole days, stored as that day's midnight.
QByteArray taskDate(const FILETIME& ft)
{
    // Converts the FILETIME to epoch seconds and takes the UTC calendar day. A midnight stored at
    // 00:00 UTC therefore keeps its own day.
    return icalDate(QDateTime::fromSecsSinceEpoch(filetimeToSeconds(&ft), Qt::UTC).date());
}

// A parameter value: double quotes (which it cannot hold) dropped, and
// quoted, so that commas, colons and semicolons stay inside.
QByteArray quotedParameter(const QString& value)
{
    // Flattens the value to one line and encodes it as UTF-8. plainValue is applied before the
    // quotes are removed. For example, a "b" c becomes the quoted text a b c. The surrounding
    // quotes are what let commas, colons and semicolons stay inside.
    QByteArray v = plainValue(oneLine(value).toUtf8());
    v.replace('"', QByteArray());
    return '"' + v + '"';
}

// DTSTAMP, CREATED, LAST-MODIFIED, SUMMARY and DESCRIPTION.
void commonLines(ContentLines& lines, pst_item* item)
{
    // Every component gets a DTSTAMP. When the item has no creation date, the current time is
    // used. CREATED is written only when the creation date is known.
    lines.add("DTSTAMP", item->create_date ? icalTime(item->create_date) : icalNow());
    if (item->create_date)
        lines.add("CREATED", icalTime(item->create_date));
    if (item->modify_date)
        lines.add("LAST-MODIFIED", icalTime(item->modify_date));
    textLine(lines, "SUMMARY", item, item->subject);
    textLine(lines, "DESCRIPTION", item, item->body);
}

// An RRULE value, its parts in the order of the rules libpst writes; until
// is written as a date for all-day series.
QByteArray ruleText(const PstRecurrence& r, const PstAppointmentDetails* allDay)
{
    // Both tables are indexed by integer values. frequencies is indexed by r.frequency, so its
    // order must follow the Frequency values. days runs from Sunday at index 0 to Saturday at 6.
    static const char* const frequencies[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
    static const char* const days[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    QByteArray rule = QByteArray("FREQ=") + frequencies[int(r.frequency)];
    // COUNT and UNTIL exclude each other. A series with neither runs without end.
    if (r.end == PstRecurrence::End::AfterCount)
        rule += ";COUNT=" + QByteArray::number(r.count);
    else if (r.end == PstRecurrence::End::OnDate)
        rule += ";UNTIL=" + (allDay ? icalDate(allDay->localDay(r.until)) : icalUtc(r.until));
    if (r.interval > 1)
        rule += ";INTERVAL=" + QByteArray::number(r.interval);
    if (r.dayOfMonth != 0)
        rule += ";BYMONTHDAY=" + QByteArray::number(r.dayOfMonth);
    if (r.month > 0)
        rule += ";BYMONTH=" + QByteArray::number(r.month);
    // BYSETPOS is written only alongside BYDAY. For example, "second Tuesday" has setPosition 2
    // and bit 2 set, which yields BYSETPOS=2;BYDAY=TU.
    if (r.dayMask && r.setPosition)
        rule += ";BYSETPOS=" + QByteArray::number(r.setPosition);
    if (r.dayMask) {
        QByteArrayList set;
        // Bit n of the mask selects days[n]. For example, a mask of 0x22 (bits 1 and 5) gives
        // BYDAY=MO,FR.
        for (int bit = 0; bit < 7; ++bit) {
            if (r.dayMask & (1u << bit))
                set << days[bit];
        }
        rule += ";BYDAY=" + set.join(',');
    }
    // The week's first day decides which weeks "every other week" takes;
    // iCalendar's default is Monday, Outlook's often Sunday.
    if (r.frequency == PstRecurrence::Frequency::Weekly && r.interval > 1 && r.firstDayOfWeek != 1)
        rule += QByteArray(";WKST=") + days[r.firstDayOfWeek % 7];
    return rule;
}

// The rule libpst makes of the blob, for an appointment whose blob our
// reader could not reach.
void libpstRule(ContentLines& lines, pst_item_appointment* a)
{
    // libpst builds its own recurrence from the appointment. A null result writes nothing. Any
    // non-null result is released by pst_free_recurrence at the end, whether or not a rule is
    // written.
    pst_recurrence* r = pst_convert_recurrence(a);
    if (!r)
        return;
    static const char* const frequencies[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
    static const char* const days[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    // Types 4 and above have no frequency name, so no RRULE is written. Unlike ruleText, this rule
    // never carries UNTIL or WKST.
    if (r->type < 4) {
        QByteArray rule = QByteArray("FREQ=") + frequencies[r->type];
        // A recurrence that never ends still carries a nominal count.
        if (r->count && r->termination != 2)
            rule += ";COUNT=" + QByteArray::number(r->count);
        if (r->interval > 1)
            rule += ";INTERVAL=" + QByteArray::number(r->interval);
        if (r->dayofmonth)
            rule += ";BYMONTHDAY=" + QByteArray::number(r->dayofmonth);
        if (r->monthofyear)
            rule += ";BYMONTH=" + QByteArray::number(r->monthofyear);
        if (r->position)
            rule += ";BYSETPOS=" + QByteArray::number(r->position);
        if (r->bydaymask) {
            QByteArrayList set;
            for (int bit = 0; bit < 7; ++bit) {
                if (r->bydaymask & (1u << bit))
                    set << days[bit];
            }
            rule += ";BYDAY=" + set.join(',');
        }
        lines.add("RRULE", rule);
    }
    pst_free_recurrence(r);
}

// Free is written as TRANSPARENT and CONFIRMED, tentative as TENTATIVE, and busy or out of office
// as CONFIRMED. Any other value writes no lines, so the calendar's defaults apply.
void busyLines(ContentLines& lines, int showAs)
{
    switch (showAs) {
    case PST_FREEBUSY_FREE:
        lines.add("TRANSP:TRANSPARENT");
        lines.add("STATUS:CONFIRMED");
        break;
    case PST_FREEBUSY_TENTATIVE:
        lines.add("STATUS:TENTATIVE");
        break;
    case PST_FREEBUSY_BUSY:
    case PST_FREEBUSY_OUT_OF_OFFICE:
        lines.add("STATUS:CONFIRMED");
        break;
    default:
        break;
    }
}

// Labels 1 to 10 index the table at label minus one; for example, 3 gives PERSONAL. With no label
// the item's own categories are used. A value outside these cases writes no CATEGORIES line.
void labelLines(ContentLines& lines, pst_item* item, const pst_item_appointment* a)
{
    static const char* const labels[] = {"IMPORTANT", "BUSINESS", "PERSONAL", "VACATION", "MUST-ATTEND",
                                         "TRAVEL-REQUIRED", "NEEDS-PREPARATION", "BIRTHDAY", "ANNIVERSARY",
                                         "PHONE-CALL"};
    if (a->label == PST_APP_LABEL_NONE)
        addCategories(lines, item);
    else if (a->label >= 1 && a->label <= 10)
        lines.add("CATEGORIES", labels[a->label - 1]);
}

void alarmLines(ContentLines& lines, const pst_item_appointment* a)
{
    // The cast to uint32_t turns a negative minute count into a huge value, so one comparison
    // accepts only 0 to 1439 minutes. For example, 15 gives TRIGGER:-PT15M.
    if (!a->alarm || uint32_t(a->alarm_minutes) > 1439)
        return;
    lines.add("BEGIN:VALARM");
    lines.add("TRIGGER", "-PT" + QByteArray::number(a->alarm_minutes) + 'M');
    lines.add("ACTION:DISPLAY");
    lines.add("DESCRIPTION:Reminder");
    lines.add("END:VALARM");
}

QByteArray calendarAddress(const PstRecipient& r)
{
    // Without an internet address the value is "MAILTO:" with nothing after it. The line is still
    // written.
    return "MAILTO:" + (r.hasInternetAddress() ? plainValue(oneLine(r.address).toUtf8()) : QByteArray());
}

// ORGANIZER and one ATTENDEE per attendee with its role and answer.
void peopleLines(ContentLines& lines, const PstAppointmentDetails& d)
{
    // An organizer with neither a name nor an address writes no ORGANIZER line. Attendees are
    // written regardless.
    if (!d.organizer.name.isEmpty() || !d.organizer.address.isEmpty())
        lines.add("ORGANIZER;CN=" + quotedParameter(d.organizer.name), calendarAddress(d.organizer));
    for (const PstRecipient& r : d.attendees) {
        QByteArray params = ";CN=" + quotedParameter(r.name);
        switch (r.type) {
        case PstRecipient::Type::To: params += ";ROLE=REQ-PARTICIPANT"; break;
        case PstRecipient::Type::Cc: params += ";ROLE=OPT-PARTICIPANT"; break;
        // Bcc recipients are written as resources that do not take part.
        case PstRecipient::Type::Bcc: params += ";CUTYPE=RESOURCE;ROLE=NON-PARTICIPANT"; break;
        }
        switch (r.response) {
        case PstRecipient::Response::Accepted: params += ";PARTSTAT=ACCEPTED"; break;
        case PstRecipient::Response::Tentative: params += ";PARTSTAT=TENTATIVE"; break;
        case PstRecipient::Response::Declined: params += ";PARTSTAT=DECLINED"; break;
        // Any response other than accepted, tentative or declined is written as NEEDS-ACTION.
        default: params += ";PARTSTAT=NEEDS-ACTION"; break;
        }
        lines.add("ATTENDEE" + params, calendarAddress(r));
    }
}

// Each attachment with bytes as an inline ATTACH. Attached messages (an
// appointment keeps its changed instances as such) are no files of it.
void attachLines(const Source& s, ContentLines& lines)
{
    // Walks the item's attachment list. Embedded messages and attachments whose data cannot be
    // read are skipped. Both the check and the read use the source's lock and file.
    for (pst_item_attach* a = s.item->attach; a; a = a->next) {
        if (a->method == PST_ATTACH_EMBEDDED || !pstAttachmentHasData(s.lock, s.pf, a))
            continue;
        const QByteArray bytes = pstAttachmentBytes(s.lock, s.pf, a);
        QByteArray params;
        const QByteArray type = plainValue(oneLine(decodeText(s.item, a->mimetype)).toUtf8());
        // FMTTYPE is written only for a value shaped like type/subtype. A quote, semicolon or
        // colon in the value would break the parameter, so such values are left out.
        if (type.contains('/') && !type.contains('"') && !type.contains(';') && !type.contains(':'))
            params += ";FMTTYPE=" + type;
        params += ";ENCODING=BASE64;VALUE=BINARY";
        // filename2 is used when its string is set; otherwise filename1. A name that is empty once
        // flattened adds no X-FILENAME.
        const QString name = decodeText(s.item, a->filename2.str ? a->filename2 : a->filename1);
        if (!oneLine(name).isEmpty())
            params += ";X-FILENAME=" + quotedParameter(name);
        // The whole file goes into one base64 value. ContentLines folds it into 75-octet lines.
        lines.add("ATTACH" + params, bytes.toBase64());
    }
}

void timeLines(ContentLines& lines, const pst_item_appointment* a, const PstAppointmentDetails& d)
{
    // All-day events use local DATE values, and DTEND is exclusive. A missing end, or one not
    // after the start, becomes the next day. For example, a start and end on the same day give an
    // end one day later.
    if (d.allDay && filetimeIsSet(a->start)) {
        const QDate start = d.localDay(filetimeToSeconds(a->start));
        QDate end = filetimeIsSet(a->end) ? d.localDay(filetimeToSeconds(a->end)) : start;
        if (end <= start)
            end = start.addDays(1);
        lines.add("DTSTART;VALUE=DATE", icalDate(start));
        lines.add("DTEND;VALUE=DATE", icalDate(end));
        return;
    }
    // A timed event writes each bound only when it is present. A missing end leaves out DTEND.
    if (a->start)
        lines.add("DTSTART;VALUE=DATE-TIME", icalTime(a->start));
    if (a->end)
        lines.add("DTEND;VALUE=DATE-TIME", icalTime(a->end));
}

void seriesLines(ContentLines& lines, const pst_item_appointment* a, const PstAppointmentDetails& d)
{
    // When our reader found no recurrence, libpst's rule is used, but only for appointments
    // flagged as recurring. const_cast is needed because libpst takes a non-const pointer.
    const PstRecurrence* r = d.recurrence.get();
    if (!r) {
        if (a->is_recurring)
            libpstRule(lines, const_cast<pst_item_appointment*>(a));
        return;
    }
    lines.add("RRULE", ruleText(*r, d.allDay ? &d : nullptr));
    // Each deleted instance becomes an EXDATE of the same value type as DTSTART: a local DATE for
    // all-day series and a UTC date-time otherwise.
    for (qint64 deleted : r->deleted) {
        if (d.allDay)
            lines.add("EXDATE;VALUE=DATE", icalDate(d.localDay(deleted)));
        else
            lines.add("EXDATE", icalUtc(deleted));
    }
}

// Each modified instance: the series' UID, the instance it replaces, its
// times and what it changes (the rest as the series has it).
void modifiedInstances(ContentLines& lines, pst_item* item, const QByteArray& uid, const PstAppointmentDetails& d)
{
    // Runs after the master's END:VEVENT. Each modified instance becomes its own VEVENT with the
    // same UID.
    if (!d.recurrence)
        return;
    for (const PstRecurrence::Modified& m : d.recurrence->modified) {
        lines.add("BEGIN:VEVENT");
        lines.add("UID", uid);
        lines.add("DTSTAMP", item->create_date ? icalTime(item->create_date) : icalNow());
        // The instance may change its own all-day flag. RECURRENCE-ID still follows the series'
        // flag, because it has to name the original instance in the series' value type.
        const bool allDay = m.allDay.value_or(d.allDay);
        if (d.allDay)
            lines.add("RECURRENCE-ID;VALUE=DATE", icalDate(d.localDay(m.originalStart)));
        else
            lines.add("RECURRENCE-ID", icalUtc(m.originalStart));
        if (allDay) {
            const QDate start = d.localDay(m.start);
            lines.add("DTSTART;VALUE=DATE", icalDate(start));
            // The end is clamped so a DATE range covers at least one day and a timed range never
            // ends before it starts.
            lines.add("DTEND;VALUE=DATE", icalDate(qMax(d.localDay(m.end), start.addDays(1))));
        } else {
            lines.add("DTSTART", icalUtc(m.start));
            lines.add("DTEND", icalUtc(qMax(m.end, m.start)));
        }
        // Subject and location take the instance's override when one exists, otherwise the series'
        // text. The description always comes from the series.
        if (m.subject)
            lines.addText("SUMMARY", oneLine(*m.subject).toUtf8());
        else
            textLine(lines, "SUMMARY", item, item->subject);
        textLine(lines, "DESCRIPTION", item, item->body);
        if (m.location)
            lines.addText("LOCATION", oneLine(*m.location).toUtf8());
        else if (item->appointment)
            textLine(lines, "LOCATION", item, item->appointment->location);
        // The instance's busy status is used when it has one; otherwise the series' status
        // applies.
        busyLines(lines, m.busyStatus.value_or(d.busyStatus));
        lines.add("END:VEVENT");
    }
}

void addEvent(const Source& s, ContentLines& lines, const PstAppointmentDetails& d)
{
    pst_item* item = s.item;
    // The UID is computed once so the master event and every modified instance share it.
    const QByteArray uid = plainValue(writersupport::itemUid(item, s.storeKey));
    lines.add("BEGIN:VEVENT");
    lines.add("UID", uid);
    commonLines(lines, item);
    // Without an appointment part, the event has only its UID, the common lines, people and
    // attachments. It has no times, series, categories or alarm.
    if (const pst_item_appointment* a = item->appointment) {
        timeLines(lines, a, d);
        textLine(lines, "LOCATION", item, a->location);
        busyLines(lines, a->showas);
        seriesLines(lines, a, d);
        labelLines(lines, item, a);
    }
    peopleLines(lines, d);
    attachLines(s, lines);
    if (item->appointment)
        alarmLines(lines, item->appointment);
    lines.add("END:VEVENT");
    modifiedInstances(lines, item, uid, d);
}

PstAppointmentDetails detailsOf(const Source& s)
{
    // The extra properties are read first because the appointment reader takes them as input.
    const PstExtraProperties extra = pstReadExtraProperties(s.lock, s.pf, s.node);
    return pstReadAppointmentDetails(s.lock, s.pf, s.node, s.item, extra);
}

const char* taskStatus(int status, bool complete)
{
    // The complete flag or status 2 gives COMPLETED. Statuses 1 and 3 give IN-PROCESS, and any
    // other value gives NEEDS-ACTION.
    if (complete || status == 2)
        return "COMPLETED";
    switch (status) {
    case 1: return "IN-PROCESS";
    case 3: return "IN-PROCESS";  // waiting on someone else: under way
    default: return "NEEDS-ACTION";
    }
}

} // namespace

QByteArray calendarBegin(const QByteArray& eol, const QByteArray& method)
{
    // Uses its own ContentLines with the caller's line ending, so the header matches the
    // components. An empty method writes no METHOD line.
    ContentLines lines(eol);
    lines.add("BEGIN:VCALENDAR");
    lines.add("VERSION:2.0");
    lines.add("PRODID", writersupport::productId());
    if (!method.isEmpty())
        lines.add("METHOD", method);
    return lines.text();
}

QByteArray calendarEnd(const QByteArray& eol)
{
    return "END:VCALENDAR" + eol;
}

QByteArray calendarText(const ContentLines& components, const QByteArray& method)
{
    // Both ends take the components' line ending, so the whole calendar uses one.
    return calendarBegin(components.eol(), method) + components.text() + calendarEnd(components.eol());
}

void addEventComponents(const Source& s, ContentLines& lines)
{
    // A source without an item adds nothing. detailsOf runs only when an item exists.
    if (s.item)
        addEvent(s, lines, detailsOf(s));
}

void addTodoComponent(const Source& s, ContentLines& lines)
{
    pst_item* item = s.item;
    if (!item)
        return;
    const PstExtraProperties extra = pstReadExtraProperties(s.lock, s.pf, s.node);
    // Without a task record, a default record is used, so the dates below are absent and the
    // numbers take their default values.
    const PstTaskRecord task = extra.task.value_or(PstTaskRecord());
    lines.add("BEGIN:VTODO");
    lines.add("UID", plainValue(writersupport::itemUid(item, s.storeKey)));
    commonLines(lines, item);
    if (task.start && filetimeIsSet(&*task.start))
        lines.add("DTSTART;VALUE=DATE", taskDate(*task.start));
    if (task.due && filetimeIsSet(&*task.due))
        lines.add("DUE;VALUE=DATE", taskDate(*task.due));
    if (task.completed && filetimeIsSet(&*task.completed))
        lines.add("COMPLETED", icalUtc(filetimeToSeconds(&*task.completed)));
    // percentComplete is a fraction. For example, 0.755 gives 75.5, truncated to 75. NaN or
    // infinity gives 0, and anything else is clamped to 0 to 100.
    const double percent = std::trunc(task.percentComplete * 100.0);
    lines.add("PERCENT-COMPLETE", QByteArray::number(std::isfinite(percent) ? qBound(0, int(percent), 100) : 0));
    lines.add("STATUS", taskStatus(task.status, task.complete != 0));
    const int importance = extra.importance.value_or(1);
    // Importance 2 or more maps to PRIORITY 1, 1 (also the default) to 5, and 0 or less to 9.
    lines.add("PRIORITY", importance >= 2 ? "1" : importance <= 0 ? "9" : "5");
    addCategories(lines, item);
    // The task's start in epoch seconds is given to pstTaskRecurrence, or 0 when the task has
    // none.
    const qint64 start = task.start ? filetimeToSeconds(&*task.start) : 0;
    if (const std::shared_ptr<const PstRecurrence> r = pstTaskRecurrence(extra, start)) {
        // A task's days are UTC midnights: its until is a date as it stands.
        PstAppointmentDetails wholeDays;
        // An offset of 0 makes localDay return the UTC day, which matches the UTC midnights that
        // taskDate writes.
        wholeDays.offset = 0;
        lines.add("RRULE", ruleText(*r, &wholeDays));
    }
    attachLines(s, lines);
    lines.add("END:VTODO");
}

void addJournalComponent(const Source& s, ContentLines& lines)
{
    pst_item* item = s.item;
    if (!item)
        return;
    lines.add("BEGIN:VJOURNAL");
    lines.add("UID", plainValue(writersupport::itemUid(item, s.storeKey)));
    commonLines(lines, item);
    // The journal entry's start is written only when the item has a journal part that carries one.
    if (item->journal && item->journal->start)
        lines.add("DTSTART;VALUE=DATE-TIME", icalTime(item->journal->start));
    lines.add("END:VJOURNAL");
}

namespace {

QByteArray oneItemCalendar(const Source& s, void (*add)(const Source&, ContentLines&))
{
    // An item-less source gives an empty text rather than an empty calendar.
    if (!s.item)
        return {};
    ContentLines lines;
    add(s, lines);
    return calendarText(lines);
}

} // namespace

QByteArray appointmentText(const Source& s)
{
    return oneItemCalendar(s, addEventComponents);
}

QByteArray taskText(const Source& s)
{
    return oneItemCalendar(s, addTodoComponent);
}

QByteArray journalText(const Source& s)
{
    return oneItemCalendar(s, addJournalComponent);
}

QByteArray meetingRequestCalendar(const Source& s, const QByteArray& organizerName,
                                  const QByteArray& organizerAddress)
{
    // The given organizer is used only when the item names no organizer at all, meaning both name
    // and address are empty.
    PstAppointmentDetails d = detailsOf(s);
    if (d.organizer.name.isEmpty() && d.organizer.address.isEmpty()) {
        d.organizer.name = QString::fromUtf8(organizerName);
        d.organizer.address = QString::fromUtf8(organizerAddress);
    }
    // Lines end in "\n" to match the mail. calendarText then wraps them with METHOD:REQUEST.
    ContentLines lines("\n");
    addEvent(s, lines, d);
    return calendarText(lines, "REQUEST");
}

} // namespace itemwriters
