/*
 * Builds vCard 3.0 text for contacts, iCalendar text for single appointments and journal entries,
 * and plain text for sticky notes, reading each libpst string through utf8Of under the given lock.
 * The helpers append named lines to a ContentLines, which escapes text values or passes plain
 * ones. An appointment is assembled in a fixed order: the caller writes the calendar head and
 * BEGIN:VEVENT, and writeAppointment adds the UID, common lines and appointment lines, then closes
 * the event. meetingRequestCalendar fits METHOD and ORGANIZER between those steps. Categories come
 * from the item's "Keywords" extra fields, both for vCards and for appointments without a label.
 */
#include "sorrel/export/writers/ItemWriters.h"

#include "sorrel/items/PstTextDecoding.h"

#include <QByteArrayList>
#include <QString>

#include <cstring>

using writersupport::ContentLines;
using writersupport::escapeText;
using writersupport::plainValue;
using writersupport::utf8Of;

namespace itemwriters {

namespace {

QByteArray icalTime(const FILETIME* ft)
{
    // libpst formats the FILETIME into a zeroed 64-byte buffer, and plainValue is applied to the
    // result.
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

// Adds "NAME:value" with the escaped text when the string is present.
void textLine(const PstLock& lock, ContentLines& lines, const char* name, pst_item* item, pst_string& str)
{
    // A string that is absent and one that decodes to empty are treated alike: neither writes a
    // line.
    const QByteArray value = utf8Of(lock, item, str);
    if (!value.isEmpty())
        lines.addText(name, value);
}

// Adds "NAME:value" with control characters dropped when present.
void plainLine(const PstLock& lock, ContentLines& lines, const char* name, pst_item* item, pst_string& str)
{
    // Used for phone numbers, which are written without text escaping.
    const QByteArray value = utf8Of(lock, item, str);
    if (!value.isEmpty())
        lines.add(name, plainValue(value));
}

// Structured value: each component escaped, joined by ";".
QByteArray components(const PstLock& lock, pst_item* item, std::initializer_list<pst_string*> parts)
{
    QByteArray out;
    bool first = true;
    // A separator goes before every part except the first, so n parts always give n-1 semicolons.
    // A null part leaves its slot empty. For example, {a, nullptr, b} gives "a;;b".
    for (pst_string* part : parts) {
        if (!first)
            out += ';';
        first = false;
        if (part)
            out += escapeText(utf8Of(lock, item, *part));
    }
    return out;
}

void address(const PstLock& lock, ContentLines& lines, pst_item* item, const char* type, pst_string& label,
             pst_string& poBox, pst_string& street, pst_string& city, pst_string& state, pst_string& postalCode,
             pst_string& country)
{
    // The whole address, ADR included, is skipped when its label is empty, even if street or city
    // is set. ADR's second slot, the extended address, is always left empty.
    if (utf8Of(lock, item, label).isEmpty())
        return;
    lines.add(QByteArray("ADR;TYPE=") + type,
              components(lock, item, {&poBox, nullptr, &street, &city, &state, &postalCode, &country}));
    lines.addText(QByteArray("LABEL;TYPE=") + type, utf8Of(lock, item, label));
}

// The assistant as the contact's agent: a small card inside a text value,
// so its name and number do not read as the contact's own.
void agent(const PstLock& lock, ContentLines& lines, pst_item* item, pst_item_contact* c)
{
    const QByteArray name = utf8Of(lock, item, c->assistant_name);
    const QByteArray phone = utf8Of(lock, item, c->assistant_phone);
    if (name.isEmpty() && phone.isEmpty())
        return;
    // The inner card ends its lines in "\n". addText escapes it as one text value, so its lines do
    // not become lines of the outer card.
    QByteArray card("BEGIN:VCARD\nVERSION:3.0\n");
    // FN is written even when only the phone is known, in which case it is empty.
    card += "FN:" + escapeText(name) + '\n';
    if (!phone.isEmpty())
        card += "TEL:" + plainValue(phone) + '\n';
    card += "END:VCARD\n";
    lines.addText("AGENT", card);
}

void calendarHead(ContentLines& lines)
{
    // Writes no METHOD line; meetingRequestCalendar adds its own after this.
    lines.add("BEGIN:VCALENDAR");
    lines.add("VERSION:2.0");
    lines.add("PRODID", writersupport::productId());
}

// DTSTAMP, CREATED, LAST-MODIFIED, SUMMARY and DESCRIPTION.
void commonLines(const PstLock& lock, ContentLines& lines, pst_item* item)
{
    lines.add("DTSTAMP", item->create_date ? icalTime(item->create_date) : icalNow());
    if (item->create_date)
        lines.add("CREATED", icalTime(item->create_date));
    if (item->modify_date)
        lines.add("LAST-MODIFIED", icalTime(item->modify_date));
    textLine(lock, lines, "SUMMARY", item, item->subject);
    textLine(lock, lines, "DESCRIPTION", item, item->body);
}

void recurrenceRule(const PstLock& lock, ContentLines& lines, pst_item_appointment* a)
{
    // libpst's recurrence is freed after any non-null result. Types 4 and above write no RRULE,
    // and no UNTIL or WKST is ever written.
    pst_recurrence* r = pst_convert_recurrence(a);
    if (!r)
        return;
    static const char* const frequencies[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
    static const char* const days[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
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

void appointmentLines(const PstLock& lock, ContentLines& lines, pst_item* item, pst_item_appointment* a)
{
    if (a->start)
        lines.add("DTSTART;VALUE=DATE-TIME", icalTime(a->start));
    if (a->end)
        lines.add("DTEND;VALUE=DATE-TIME", icalTime(a->end));
    textLine(lock, lines, "LOCATION", item, a->location);
    // Free is written as TRANSPARENT and CONFIRMED, tentative as TENTATIVE, and busy or out of
    // office as CONFIRMED. Other values add nothing.
    switch (a->showas) {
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
    // An RRULE is attempted only when the appointment is flagged as recurring.
    if (a->is_recurring)
        recurrenceRule(lock, lines, a);
    static const char* const labels[] = {"IMPORTANT", "BUSINESS", "PERSONAL", "VACATION", "MUST-ATTEND",
                                         "TRAVEL-REQUIRED", "NEEDS-PREPARATION", "BIRTHDAY", "ANNIVERSARY",
                                         "PHONE-CALL"};
    // Labels 1 to 10 index the table at label minus one. With no label, the Keywords categories
    // are used instead.
    if (a->label == PST_APP_LABEL_NONE)
        writeExtraCategories(lock, lines, item);
    else if (a->label >= 1 && a->label <= 10)
        lines.add("CATEGORIES", labels[a->label - 1]);
    // The cast makes negative minute counts fail the bound, so only 0 to 1439 minutes give an
    // alarm.
    if (a->alarm && uint32_t(a->alarm_minutes) <= 1439) {
        lines.add("BEGIN:VALARM");
        lines.add("TRIGGER", "-PT" + QByteArray::number(a->alarm_minutes) + 'M');
        lines.add("ACTION:DISPLAY");
        lines.add("DESCRIPTION:Reminder");
        lines.add("END:VALARM");
    }
}

} // namespace

bool writeExtraCategories(const PstLock& lock, ContentLines& lines, pst_item* item)
{
    QByteArrayList keywords;
    // Only fields named exactly "Keywords" (a case-sensitive compare) that carry a value are used.
    // Each keyword is escaped, so a comma inside it does not split it.
    for (pst_item_extra_field* f = item ? item->extra_fields : nullptr; f; f = f->next) {
        if (f->field_name && f->value && std::strcmp(f->field_name, "Keywords") == 0)
            keywords << escapeText(f->value);
    }
    // The return value tells the caller whether a CATEGORIES line was written. Nothing is added
    // when no keyword is found.
    if (keywords.isEmpty())
        return false;
    lines.add("CATEGORIES", keywords.join(','));
    return true;
}

QByteArray vcardText(const PstLock& lock, pst_item* item)
{
    pst_item_contact* c = item ? item->contact : nullptr;
    // A null item, or one without a contact part, gives an empty text.
    if (!c)
        return {};
    ContentLines lines;
    lines.add("BEGIN:VCARD");
    lines.add("VERSION:3.0");
    // FN is always written, even when the full name is empty.
    lines.addText("FN", utf8Of(lock, item, c->fullname));
    // N's five slots, in order, are surname, given name, middle name, prefix and suffix.
    lines.add("N", components(lock, item, {&c->surname, &c->first_name, &c->middle_name, &c->display_name_prefix,
                                           &c->suffix}));
    textLine(lock, lines, "NICKNAME", item, c->nickname);
    textLine(lock, lines, "EMAIL", item, c->address1);
    textLine(lock, lines, "EMAIL", item, c->address2);
    textLine(lock, lines, "EMAIL", item, c->address3);
    if (c->birthday) {
        char buf[64] = {};
        pst_rfc2425_datetime_format(c->birthday, int(sizeof buf), buf);
        lines.add("BDAY", plainValue(buf));
    }
    address(lock, lines, item, "home", c->home_address, c->home_po_box, c->home_street, c->home_city, c->home_state,
            c->home_postal_code, c->home_country);
    address(lock, lines, item, "work", c->business_address, c->business_po_box, c->business_street, c->business_city,
            c->business_state, c->business_postal_code, c->business_country);
    address(lock, lines, item, "postal", c->other_address, c->other_po_box, c->other_street, c->other_city,
            c->other_state, c->other_postal_code, c->other_country);
    // Lines come out in this table's order. Some types repeat; for example, both business numbers
    // become "work,voice" lines. Empty numbers write nothing.
    const std::pair<const char*, pst_string*> phones[] = {
        {"TEL;TYPE=work,fax", &c->business_fax},   {"TEL;TYPE=work,voice", &c->business_phone},
        {"TEL;TYPE=work,voice", &c->business_phone2}, {"TEL;TYPE=car,voice", &c->car_phone},
        {"TEL;TYPE=home,fax", &c->home_fax},       {"TEL;TYPE=home,voice", &c->home_phone},
        {"TEL;TYPE=home,voice", &c->home_phone2},  {"TEL;TYPE=isdn", &c->isdn_phone},
        {"TEL;TYPE=cell,voice", &c->mobile_phone}, {"TEL;TYPE=msg", &c->other_phone},
        {"TEL;TYPE=pager", &c->pager_phone},       {"TEL;TYPE=fax,pref", &c->primary_fax},
        {"TEL;TYPE=phone,pref", &c->primary_phone}, {"TEL;TYPE=pcs", &c->radio_phone},
        {"TEL;TYPE=bbs", &c->telex},
    };
    for (const auto& [name, value] : phones)
        plainLine(lock, lines, name, item, *value);
    textLine(lock, lines, "TITLE", item, c->job_title);
    textLine(lock, lines, "ROLE", item, c->profession);
    agent(lock, lines, item, c);
    // ORG is written when either the company or the department is known. The missing one leaves
    // its slot empty.
    if (!utf8Of(lock, item, c->company_name).isEmpty() || !utf8Of(lock, item, c->department).isEmpty())
        lines.add("ORG", components(lock, item, {&c->company_name, &c->department}));
    textLine(lock, lines, "NOTE", item, item->comment);
    textLine(lock, lines, "NOTE", item, item->body);
    writeExtraCategories(lock, lines, item);
    lines.add("END:VCARD");
    return lines.text() + lines.eol();
}

void writeAppointment(const PstLock& lock, ContentLines& lines, pst_item* item, const QByteArray& storeKey)
{
    // Expects the caller to have written BEGIN:VEVENT already. The END:VEVENT that closes the
    // event is added here.
    lines.add("UID", plainValue(writersupport::itemUid(item, storeKey)));
    commonLines(lock, lines, item);
    if (item->appointment)
        appointmentLines(lock, lines, item, item->appointment);
    lines.add("END:VEVENT");
}

QByteArray appointmentText(const PstLock& lock, pst_item* item, const QByteArray& storeKey)
{
    if (!item)
        return {};
    ContentLines lines;
    calendarHead(lines);
    lines.add("BEGIN:VEVENT");
    writeAppointment(lock, lines, item, storeKey);
    lines.add("END:VCALENDAR");
    return lines.text();
}

QByteArray journalText(const PstLock& lock, pst_item* item, const QByteArray& storeKey)
{
    if (!item)
        return {};
    ContentLines lines;
    calendarHead(lines);
    lines.add("BEGIN:VJOURNAL");
    lines.add("UID", plainValue(writersupport::itemUid(item, storeKey)));
    commonLines(lock, lines, item);
    if (item->journal && item->journal->start)
        lines.add("DTSTART;VALUE=DATE-TIME", icalTime(item->journal->start));
    lines.add("END:VJOURNAL");
    lines.add("END:VCALENDAR");
    return lines.text();
}

QByteArray noteText(const PstLock& lock, pst_item* item)
{
    if (!item)
        return {};
    QByteArray text;
    // The creation time, modification time and subject each take one line, and that line is
    // written even when the value is empty.
    text += filetimeText(item->create_date).toUtf8() + '\n';
    text += filetimeText(item->modify_date).toUtf8() + '\n';
    text += decodeText(item, item->subject).toUtf8() + '\n';
    QString body = decodeText(item, item->body);
    if (!body.isEmpty()) {
        // CRLF pairs are replaced first, so each pair becomes one "\n" before lone CRs are
        // converted. A body that does not end in a line ending gets one.
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (!body.endsWith(QLatin1Char('\n')))
            body += QLatin1Char('\n');
        text += body.toUtf8();
    }
    return text;
}

QByteArray meetingRequestCalendar(const PstLock& lock, pst_item* item, const QByteArray& organizerName,
                                  const QByteArray& organizerAddress, const QByteArray& storeKey)
{
    // Lines end in "\n". METHOD comes after the head, and ORGANIZER is placed before
    // writeAppointment adds the UID.
    ContentLines lines("\n");
    calendarHead(lines);
    lines.add("METHOD:REQUEST");
    lines.add("BEGIN:VEVENT");
    // A parameter value cannot hold a double quote.
    QByteArray name = plainValue(organizerName);
    name.replace('"', "");
    // The ORGANIZER line is written even when the name and address are empty. The address passes
    // through plainValue unquoted.
    lines.add("ORGANIZER;CN=\"" + name + "\":MAILTO:" + plainValue(organizerAddress));
    writeAppointment(lock, lines, item, storeKey);
    lines.add("END:VCALENDAR");
    return lines.text();
}

} // namespace itemwriters
