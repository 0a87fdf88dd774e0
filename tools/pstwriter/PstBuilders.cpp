// Builders that turn contacts, appointments, tasks, journal entries and
// sticky notes into messages with the properties Outlook gives them.
#include "PstNdb.h"
#include "PstWriter.h"

#include <algorithm>

namespace pstw {

using detail::put16;
using detail::put32;

namespace {

// Writes the text only when it is non-empty, so an empty field leaves the property out instead of
// storing an empty string.
void textIf(Props &p, const PropKey &k, const QString &v)
{
    if (!v.isEmpty())
        p.setText(k, v);
}

// These four helpers build named property keys from a numeric id, one property set each; they
// differ only in the set they pass.
PropKey addr(uint32_t l) { return PropKey::named(pset::address(), l); }
PropKey appt(uint32_t l) { return PropKey::named(pset::appointment(), l); }
PropKey task(uint32_t l) { return PropKey::named(pset::task(), l); }
PropKey logp(uint32_t l) { return PropKey::named(pset::log(), l); }

// Divides by 600000000 (60 × 10,000,000) and truncates to 32 bits. For a count of 100-nanosecond
// ticks this gives whole minutes and drops the seconds, so 09:30:59 and 09:30:00 give the same
// value.
uint32_t minutesSince1601(const QDateTime &t)
{
    return uint32_t(toFiletime(t) / 600000000ull);
}

// The recurrence pattern both blobs open with (times in UTC, which the
// files written here use as local time).
QByteArray patternBlob(const Recurrence &r, const QDateTime &start)
{
    // Midnight of the start's UTC date. Every day value in the blob is counted from such a
    // midnight; the time of day is written separately in the appointment blob.
    const QDateTime startDay(start.toUTC().date(), QTime(0, 0), Qt::UTC);
    const uint32_t startDate = minutesSince1601(startDay);
    uint16_t freq = 0x200B, patternType = 1;
    // Intervals below 1 become 1, so period is never zero and the modulo steps below cannot divide
    // by zero.
    uint32_t period = uint32_t(std::max(1, r.interval));
    uint32_t firstDateTime = 0;
    QByteArray specific;
    switch (r.kind) {
    case Recurrence::Daily:
        freq = 0x200A;
        patternType = 0;
        // Daily periods are stored in minutes. An interval of 2 gives 2880, and firstDateTime
        // becomes startDate modulo 2880, which is the start's offset within its two-day cycle
        // counted from 1601.
        period *= 1440;
        firstDateTime = startDate % period;
        break;
    case Recurrence::Weekly: {
        const uint32_t day = startDate / 1440;
        const uint32_t dow = (day + 1) % 7;          // 1601-01-01 was a Monday; Sunday is 0
        // weekStart is the Sunday on or before the start day; for a Wednesday, dow is 3 and
        // weekStart is day - 3.
        const uint32_t weekStart = day - dow;
        // The weekly period stays in weeks. With interval 2, the Sunday's day number is taken
        // modulo 14 and then converted to minutes.
        firstDateTime = (weekStart % (period * 7)) * 1440;
        // One bit per weekday, with Sunday as the lowest bit: a Wednesday start writes 0x08. Only
        // the start's own weekday is ever set.
        put32(specific, 1u << dow);
        break;
    }
    case Recurrence::Monthly:
    case Recurrence::Yearly: {
        freq = r.kind == Recurrence::Monthly ? 0x200C : 0x200D;
        patternType = 2;
        // A yearly series is written as a month period, so interval 1 becomes 12.
        if (r.kind == Recurrence::Yearly)
            period *= 12;
        const QDate d = startDay.date();
        // Months since January 1601; March 2024 gives (2024 - 1601) * 12 + 2 = 5078.
        const int months = (d.year() - 1601) * 12 + d.month() - 1;
        // First month of the cycle, counted from 1601. Yearly with interval 1 gives 5078 % 12 = 2,
        // so March 1601, and firstDateTime is 59 days × 1440 = 84960. Monthly with interval 1
        // always gives January 1601, which is 0.
        const QDate first = QDate(1601, 1, 1).addMonths(months % int(period));
        firstDateTime = minutesSince1601(QDateTime(first, QTime(0, 0), Qt::UTC));
        // The start's day of month, for example 15, is the day the series repeats on.
        put32(specific, uint32_t(d.day()));
        break;
    }
    }
    // Zero or negative occurrence counts mean the series has no end.
    const bool endless = r.occurrences <= 0;
    // An endless series still writes a count of 10 next to its endless marker.
    const uint32_t count = endless ? 10 : uint32_t(r.occurrences);
    uint32_t endDate = 0x5AE980DF; // "no end date"
    if (!endless) {
        QDate last = startDay.date();
        // Steps count - 1 intervals from the start day to reach the last instance. Weekly,
        // interval 1, 3 occurrences from a Monday ends two Mondays later.
        for (uint32_t k = 1; k < count; ++k) {
            switch (r.kind) {
            case Recurrence::Daily: last = last.addDays(r.interval); break;
            case Recurrence::Weekly: last = last.addDays(7 * r.interval); break;
            case Recurrence::Monthly: last = last.addMonths(r.interval); break;
            case Recurrence::Yearly: last = last.addYears(r.interval); break;
            }
        }
        endDate = minutesSince1601(QDateTime(last, QTime(0, 0), Qt::UTC));
    }
    auto dayOf = [](const QDate &d) { return minutesSince1601(QDateTime(d, QTime(0, 0), Qt::UTC)); };
    // Deleted dates hold the modified instances' original days too; modified
    // dates their new days. Both sorted.
    QList<uint32_t> deleted, modified;
    for (const QDate &d : r.deleted)
        deleted.append(dayOf(d));
    // Each modified instance adds its original day to the deleted list and its new UTC day to the
    // modified list, so a moved instance appears in both.
    for (const Recurrence::Modified &m : r.modified) {
        deleted.append(dayOf(m.originalDay));
        modified.append(dayOf(m.start.toUTC().date()));
    }
    // The two lists are sorted separately, so the i-th entries of the two lists need not belong to
    // the same instance.
    std::sort(deleted.begin(), deleted.end());
    std::sort(modified.begin(), modified.end());
    QByteArray b;
    put16(b, 0x3004);
    put16(b, 0x3004);
    put16(b, freq);
    put16(b, patternType);
    put16(b, 0);                        // Gregorian
    put32(b, firstDateTime);
    put32(b, period);
    put32(b, 0);                        // sliding flag
    // Daily writes nothing here. Weekly writes the weekday mask and monthly or yearly the day of
    // month, 4 bytes each.
    b.append(specific);
    // One marker is used for endless series and another for counted ones; the count follows in
    // both cases.
    put32(b, endless ? 0x2023 : 0x2022);
    put32(b, count);
    put32(b, 0);                        // first day of week: Sunday
    put32(b, uint32_t(deleted.size()));
    for (uint32_t d : deleted)
        put32(b, d);
    put32(b, uint32_t(modified.size()));
    for (uint32_t d : modified)
        put32(b, d);
    // Start and end are day values (minutes at midnight), not instance times.
    put32(b, startDate);
    put32(b, endDate);
    return b;
}

// Writes the Latin-1 bytes after two 16-bit counts: first the byte count plus one, then the byte
// count. "Room" writes 5, 4 and then the four bytes.
void put8bitText(QByteArray &b, const QString &s)
{
    const QByteArray bytes = s.toLatin1();
    put16(b, uint16_t(bytes.size() + 1));
    put16(b, uint16_t(bytes.size()));
    b.append(bytes);
}

// Appointment recurrence blob: the recurrence pattern, the instances' times
// and the modified instances (with their Unicode subjects and locations).
QByteArray recurrenceBlob(const Recurrence &r, const QDateTime &start, const QDateTime &end)
{
    // The appointment blob extends the shared pattern; the task blob stops after the pattern.
    QByteArray b = patternBlob(r, start);
    // Minutes after UTC midnight; a 09:30 start gives 570.
    const uint32_t startOffset = uint32_t(start.toUTC().time().msecsSinceStartOfDay() / 60000);
    put32(b, 0x3006);
    put32(b, 0x3009);
    put32(b, startOffset);
    // End offset = start offset + duration in minutes. 09:30 to 10:15 gives 570 + 45 = 615, and
    // the value can pass 1440 when the appointment ends on a later day.
    put32(b, uint32_t(startOffset + start.secsTo(end) / 60));
    put16(b, uint16_t(r.modified.size()));
    // Bit 0x0001 marks a subject override and 0x0010 a location override. The same flags decide
    // which texts follow, both here and in the second loop.
    auto flagsOf = [](const Recurrence::Modified &m) {
        return uint16_t((m.subject.isEmpty() ? 0 : 0x0001) | (m.location.isEmpty() ? 0 : 0x0010));
    };
    for (const Recurrence::Modified &m : r.modified) {
        put32(b, minutesSince1601(m.start));
        put32(b, minutesSince1601(m.end));
        // The instance's original start is its original day's midnight plus the series' start
        // offset.
        put32(b, minutesSince1601(QDateTime(m.originalDay, QTime(0, 0), Qt::UTC)) + startOffset);
        put16(b, flagsOf(m));
        if (!m.subject.isEmpty())
            put8bitText(b, m.subject);
        if (!m.location.isEmpty())
            put8bitText(b, m.location);
    }
    put32(b, 0);                        // reserved block 1
    // Second pass over the same modified list in the same order, so its entries line up one to one
    // with the first pass.
    for (const Recurrence::Modified &m : r.modified) {
        put32(b, 4);                    // change highlight
        put32(b, 0);
        put32(b, 0);                    // reserved block EE1
        // Instances that override neither subject nor location get only the three leading fields
        // in this pass.
        if (flagsOf(m)) {
            put32(b, minutesSince1601(m.start));
            put32(b, minutesSince1601(m.end));
            put32(b, minutesSince1601(QDateTime(m.originalDay, QTime(0, 0), Qt::UTC)) + startOffset);
            // These copies are UTF-16, each preceded by its length in code units, in the same
            // subject-then-location order as the 8-bit copies above.
            for (const QString &text : {m.subject, m.location}) {
                if (text.isEmpty())
                    continue;
                put16(b, uint16_t(text.size()));
                for (QChar c : text)
                    put16(b, c.unicode());
            }
            put32(b, 0);                // reserved block EE2
        }
    }
    put32(b, 0);                        // reserved block 2
    return b;
}

// Writes each QChar as one 16-bit code unit, then a zero unit; an empty string yields just the two
// terminator bytes.
QByteArray utf16z(const QString &s)
{
    QByteArray b;
    for (QChar c : s)
        put16(b, c.unicode());
    put16(b, 0);
    return b;
}

} // namespace

MessageSpec ContactSpec::toMessage() const
{
    MessageSpec m;
    m.messageClass = QStringLiteral("IPM.Contact");
    // Joins given name and surname with a space and trims, so a contact with only a surname gets
    // "Lee" with no stray space.
    const QString full = (givenName + QLatin1Char(' ') + surname).trimmed();
    // File-under is the explicit value if set. Otherwise it is "Surname, Given" when there is a
    // surname (for example "Lee, Ann"), and the full name when there is none.
    const QString under = fileUnder.isEmpty() ? (surname.isEmpty() ? full : surname + QStringLiteral(", ") + givenName) : fileUnder;
    m.subject = full;
    if (!note.isEmpty())
        m.body = note;
    Props &p = m.props;
    textIf(p, tag::DisplayName, full);
    textIf(p, tag::GivenName, givenName);
    textIf(p, tag::Surname, surname);
    textIf(p, tag::CompanyName, company);
    textIf(p, tag::DepartmentName, department);
    textIf(p, tag::Title, jobTitle);
    textIf(p, tag::BusinessTelephoneNumber, businessPhone);
    textIf(p, tag::HomeTelephoneNumber, homePhone);
    textIf(p, tag::MobileTelephoneNumber, mobilePhone);
    textIf(p, tag::CarTelephoneNumber, carPhone);
    textIf(p, tag::OtherTelephoneNumber, otherPhone);
    textIf(p, tag::CallbackTelephoneNumber, callbackPhone);
    textIf(p, tag::CompanyMainTelephoneNumber, companyPhone);
    textIf(p, tag::PrimaryFaxNumber, primaryFax);
    textIf(p, tag::BusinessFaxNumber, businessFax);
    textIf(p, tag::HomeFaxNumber, homeFax);
    textIf(p, tag::BusinessHomePage, businessHomePage);
    textIf(p, tag::PersonalHomePage, personalHomePage);
    textIf(p, addr(lid::FileUnder), under);
    textIf(p, addr(lid::HomeAddress), homeAddress);
    textIf(p, addr(lid::WorkAddress), businessAddress);
    textIf(p, addr(lid::OtherAddress), otherAddress);
    // The first address, its type and its display name are written together, only when the address
    // exists. The display name is "full name (address)", or just the address when there is no
    // name.
    if (!email1.isEmpty()) {
        p.setText(addr(lid::Email1EmailAddress), email1);
        p.setText(addr(lid::Email1AddressType), QStringLiteral("SMTP"));
        p.setText(addr(lid::Email1DisplayName), full.isEmpty() ? email1 : full + QStringLiteral(" (") + email1 + QLatin1Char(')'));
    }
    // The second and third addresses get no type or display name.
    textIf(p, addr(lid::Email2EmailAddress), email2);
    textIf(p, addr(lid::Email3EmailAddress), email3);
    // Caller-supplied properties are merged after the generated ones; Props::merge decides which
    // value wins on a clash.
    p.merge(props);
    return m;
}

MessageSpec AppointmentSpec::toMessage() const
{
    MessageSpec m;
    // A meeting request only changes the message class; attendees become recipients in both cases.
    m.messageClass = meetingRequest ? QStringLiteral("IPM.Schedule.Meeting.Request") : QStringLiteral("IPM.Appointment");
    m.subject = subject;
    if (!body.isEmpty())
        m.body = body;
    m.senderName = organizerName;
    m.senderEmail = organizerEmail;
    m.recipients = attendees;
    // Sent, received and created are all set to one week before the start.
    m.sent = m.received = m.created = start.addDays(-7);
    Props &p = m.props;
    textIf(p, appt(lid::Location), location);
    // Start and end are each written to both the appointment set and the common set; an invalid
    // time writes neither.
    if (start.isValid()) {
        p.setTime(appt(lid::AppointmentStartWhole), start);
        p.setTime(PropKey::named(pset::common(), lid::CommonStart), start);
    }
    if (end.isValid()) {
        p.setTime(appt(lid::AppointmentEndWhole), end);
        p.setTime(PropKey::named(pset::common(), lid::CommonEnd), end);
    }
    if (start.isValid() && end.isValid())
        p.setInt32(appt(lid::AppointmentDuration), int32_t(start.secsTo(end) / 60));
    p.setInt32(appt(lid::BusyStatus), 2);
    p.setBool(appt(lid::AppointmentSubType), allDay);
    // The recurring flag is always written, true or false; the pattern properties below are
    // written only when a recurrence exists.
    p.setBool(appt(lid::Recurring), recurrence.has_value());
    if (recurrence) {
        // Indexed by the kind's enum value, so kind must be 0 to 3; value k is written as k + 1.
        static const int types[] = {1, 2, 3, 4};
        p.setInt32(appt(lid::RecurrenceType), types[recurrence->kind]);
        textIf(p, appt(lid::RecurrencePattern), recurrence->description);
        p.setBinary(appt(lid::AppointmentRecur), recurrenceBlob(*recurrence, start, end));
    }
    p.merge(props);
    return m;
}

MessageSpec TaskSpec::toMessage() const
{
    MessageSpec m;
    m.messageClass = QStringLiteral("IPM.Task");
    m.subject = subject;
    if (!body.isEmpty())
        m.body = body;
    Props &p = m.props;
    // Each optional field becomes a property only when set; unset fields are left out, not written
    // as zero.
    if (status)
        p.setInt32(task(lid::TaskStatus), *status);
    if (percentComplete)
        p.setDouble(task(lid::PercentComplete), *percentComplete);
    if (start)
        p.setTime(task(lid::TaskStartDate), *start);
    if (due)
        p.setTime(task(lid::TaskDueDate), *due);
    if (completed)
        p.setTime(task(lid::TaskDateCompleted), *completed);
    if (actualEffort)
        p.setInt32(task(lid::TaskActualEffort), *actualEffort);
    if (estimatedEffort)
        p.setInt32(task(lid::TaskEstimatedEffort), *estimatedEffort);
    if (complete)
        p.setBool(task(lid::TaskComplete), *complete);
    if (owner)
        p.setText(task(lid::TaskOwner), *owner);
    if (importance)
        p.setInt32(tag::Importance, *importance);
    if (recurrence) {
        p.setBool(task(lid::TaskFRecurring), true);
        // The pattern is anchored at the start date, otherwise the due date, otherwise a
        // default-constructed QDateTime.
        p.setBinary(task(lid::TaskRecurrence), patternBlob(*recurrence, start.value_or(due.value_or(QDateTime()))));
    }
    p.merge(props);
    return m;
}

// Builds four zero flag bytes, a fixed 16-byte identifier, a 16-bit version and 16-bit flags, then
// the name, the address type and the address, each as zero-terminated UTF-16.
QByteArray oneOffEntryId(const QString &name, const QString &addressType, const QString &address)
{
    QByteArray b;
    put32(b, 0);
    b.append(QByteArray::fromHex("812B1FA4BEA310199D6E00DD010F5402"));
    put16(b, 0);                        // version
    put16(b, 0x9001);                   // Unicode, no rich text
    b.append(utf16z(name));
    b.append(utf16z(addressType));
    b.append(utf16z(address));
    return b;
}

// Packs a count, then one 32-bit offset per value measured from the start of the result, then the
// values back to back. Values of 10 and 6 bytes give offsets 12 and 22 and 28 bytes in total.
QByteArray multiBinary(const QList<QByteArray> &values)
{
    QByteArray b;
    put32(b, uint32_t(values.size()));
    uint32_t at = uint32_t(4 + 4 * values.size());
    for (const QByteArray &v : values) {
        put32(b, at);
        at += uint32_t(v.size());
    }
    for (const QByteArray &v : values)
        b.append(v);
    return b;
}

MessageSpec DistListSpec::toMessage(const PstWriter &file) const
{
    MessageSpec m;
    m.messageClass = QStringLiteral("IPM.DistList");
    m.subject = name;
    QList<QByteArray> ids, oneOffs;
    // Both lists get one entry per member in member order, so entry i of each list describes
    // member i. An unlinked member gets the same one-off id in both lists.
    for (const Member &x : members) {
        const QByteArray oneOff = oneOffEntryId(x.name, QStringLiteral("SMTP"), x.email);
        oneOffs.append(oneOff);
        if (x.linked) {
            // A wrapped entry id: its provider, a message of this store (0x80)
            // that is a contact (0x03), then the contact's entry id.
            QByteArray w;
            put32(w, 0);
            w.append(QByteArray::fromHex("C091ADD3519DCF11A4A900AA0047FAA4"));
            w.append(char(0x83));
            w.append(file.entryIdOf(x.linked));
            ids.append(w);
        } else {
            ids.append(oneOff);
        }
    }
    Props &p = m.props;
    // The list name is stored both as the display name and as the distribution list name.
    p.setText(tag::DisplayName, name);
    p.setText(addr(lid::DistributionListName), name);
    p.setRaw(addr(lid::DistributionListMembers), pt::MultipleBinary, multiBinary(ids));
    p.setRaw(addr(lid::DistributionListOneOffMembers), pt::MultipleBinary, multiBinary(oneOffs));
    p.merge(props);
    return m;
}

MessageSpec JournalSpec::toMessage() const
{
    MessageSpec m;
    m.messageClass = QStringLiteral("IPM.Activity");
    m.subject = subject;
    if (!body.isEmpty())
        m.body = body;
    // The journal entry's creation time is its start time.
    m.created = start;
    Props &p = m.props;
    textIf(p, logp(lid::LogType), type);
    // The type description falls back to the type itself when it is empty.
    textIf(p, logp(lid::LogTypeDesc), typeDescription.isEmpty() ? type : typeDescription);
    if (start.isValid())
        p.setTime(logp(lid::LogStart), start);
    if (end.isValid())
        p.setTime(logp(lid::LogEnd), end);
    if (durationMinutes)
        p.setInt32(logp(lid::LogDuration), *durationMinutes);
    p.merge(props);
    return m;
}

MessageSpec NoteSpec::toMessage() const
{
    MessageSpec m;
    m.messageClass = QStringLiteral("IPM.StickyNote");
    m.subject = subject;
    if (!body.isEmpty())
        m.body = body;
    m.created = created;
    m.modified = modified;
    Props &p = m.props;
    // Color comes from the spec, while width and height are fixed at 200 and 166 for every note.
    p.setInt32(PropKey::named(pset::note(), lid::NoteColor), color);
    p.setInt32(PropKey::named(pset::note(), lid::NoteWidth), 200);
    p.setInt32(PropKey::named(pset::note(), lid::NoteHeight), 166);
    p.merge(props);
    return m;
}

} // namespace pstw
