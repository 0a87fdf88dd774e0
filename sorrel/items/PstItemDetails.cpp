/*
 * Reads the parts of an item that its libpst parse does not give: recipients, an appointment's
 * organizer, attendees, zone and series, a task's series, and a distribution list's members. Each
 * reader opens the message with PstMessageReader and asks only for the property ids it needs.
 * fromPattern turns a decoded recurrence pattern into a PstRecurrence but leaves until unset. Each
 * caller fills until in its own way. For appointments, the zone or the derived offset must be set
 * on the details before toUtc converts any instant, because toUtc reads them. PstRecurrence::text
 * and endText build translated sentences from the fields afterwards.
 */
#include "sorrel/items/PstItemDetails.h"

#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/pstfile/PstEntryIds.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstFormat.h"
#include "sorrel/pstfile/PstRecurrenceBlob.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QStringList>

namespace {

using namespace pstformat;

// These ids are constexpr so that they can serve as case labels in the filter lambda of
// pstReadRecipients.
constexpr uint32_t kRecipientType = tag::RecipientType, kDisplayName = tag::DisplayName,
                   kAddressType = tag::AddressType, kEmailAddress = tag::EmailAddress, kSmtpAddress = tag::SmtpAddress,
                   kRecipientFlags = tag::RecipientFlags, kRecipientTrackStatus = tag::RecipientTrackStatus,
                   kEmail1DisplayName = lid::Email1DisplayName, kEmail1EmailAddress = lid::Email1EmailAddress,
                   kAttachmentContactPhoto = tag::AttachmentContactPhoto;
constexpr int32_t kRecipientOrganizer = recipflags::Organizer;
constexpr uint32_t kNoEndDate = recur::NoEndDate;

// Returns an empty string when the property is absent or has no string value. Otherwise it returns
// the decoded text with its outer whitespace trimmed.
QString textOf(const PstProperties& props, uint32_t id)
{
    const auto it = props.constFind(id);
    if (it == props.cend())
        return {};
    const std::optional<QByteArray> bytes = pstStringValue(*it);
    if (!bytes)
        return {};
    // Unicode values arrive as UTF-8, 8-bit ones as stored: the viewer's rule.
    QByteArray copy = *bytes;
    // The copy gives a mutable, NUL-terminated buffer for the pst_string. No item is passed, so no
    // item-specific charset applies.
    return decodeText(nullptr, pst_string{0, copy.data()}).trimmed();
}

// The fallback covers both a missing property and a value that pstIntValue cannot read as an
// integer.
int intOf(const PstProperties& props, uint32_t id, int fallback)
{
    const auto it = props.constFind(id);
    return it == props.cend() ? fallback : pstIntValue(*it).value_or(fallback);
}

// The check is case-insensitive, so "/o=Org/..." counts as a path just as "/O=Org/..." does.
bool isExchangePath(const QString& address)
{
    return address.startsWith(QLatin1String("/O="), Qt::CaseInsensitive);
}

// Local times of an appointment's series to UTC: through its time zone, or
// by the offset its first instance shows.
qint64 toUtc(const PstAppointmentDetails& d, int64_t localMinutes)
{
    // Subtracting the offset maps local time to UTC. For example, with an offset of 60, local
    // 10:00 becomes 09:00 UTC. With neither a zone nor an offset, the local times are taken as
    // UTC.
    const int32_t o = d.zone ? d.zone->offsetAtLocal(localMinutes) : d.offset.value_or(0);
    return pstMinutesToUnix(localMinutes - o);
}

// Returns null for pattern types other than 0 through 4. The until field stays 0 here, and callers
// set it when end is OnDate.
std::shared_ptr<PstRecurrence> fromPattern(const PstRecurrencePattern& p)
{
    auto r = std::make_shared<PstRecurrence>();
    // The pattern's start date counts minutes from 1601-01-01, so dividing by 1440 gives whole
    // days from that date.
    const QDate first = QDate(1601, 1, 1).addDays(p.startDate / 1440);
    switch (p.patternType) {
    case 0x0:
        r->frequency = PstRecurrence::Frequency::Daily;
        // A daily period is stored in minutes, so 2880 gives an interval of 2. A period under one
        // day is clamped to an interval of 1.
        r->interval = int(qMax<uint32_t>(1, p.period / 1440));
        break;
    case 0x1:
        r->frequency = PstRecurrence::Frequency::Weekly;
        r->interval = int(qMax<uint32_t>(1, p.period));
        r->dayMask = uint8_t(p.dayMask & 0x7F);
        break;
    case 0x2: case 0x3: case 0x4: {
        const bool yearly = p.frequency == PstRecurrencePattern::Frequency::Yearly;
        r->frequency = yearly ? PstRecurrence::Frequency::Yearly : PstRecurrence::Frequency::Monthly;
        // A yearly period is counted in months, so 24 gives an interval of 2. For monthly patterns
        // the period is used as is.
        r->interval = int(qMax<uint32_t>(1, yearly ? p.period / 12 : p.period));
        if (yearly)
            r->month = first.isValid() ? first.month() : 0;
        if (p.patternType == 0x3) {
            r->dayMask = uint8_t(p.dayMask & 0x7F);
            // An nth of 5 or more stands for the last such weekday of the month.
            r->setPosition = p.nth >= 5 ? -1 : int(p.nth);
        } else {
            // Type 4 means the last day of the month (-1). Type 2 keeps the stored day, capped at
            // 31.
            r->dayOfMonth = p.patternType == 0x4 ? -1 : int(qMin<uint32_t>(31, p.dayOfMonth));
        }
        break;
    }
    default:
        return {};  // the Hijri calendar's patterns have no iCalendar form
    }
    r->firstDayOfWeek = int(p.firstDayOfWeek % 7);
    // A count end needs at least one occurrence; a stored count of 0 falls through to the date
    // check. The count is capped at 999999.
    if (p.end == PstRecurrencePattern::End::AfterCount && p.occurrences > 0) {
        r->end = PstRecurrence::End::AfterCount;
        r->count = int(qMin<uint32_t>(p.occurrences, 999999));
    } else if (p.end != PstRecurrencePattern::End::Never && p.endDate != kNoEndDate && p.endDate != 0) {
        r->end = PstRecurrence::End::OnDate;
    }
    return r;
}

// "Monday, Wednesday and Friday" in the system's language.
QString weekdayNames(uint8_t mask)
{
    // Bit 0, Sunday, maps to QLocale day 7, and bits 1 to 6 map to Monday through Saturday. The
    // names therefore list Sunday first, and an empty mask gives an empty list.
    QStringList names;
    const QLocale locale = QLocale::system();
    for (int bit = 0; bit < 7; ++bit) {
        if (mask & (1 << bit))
            names << locale.dayName(bit == 0 ? 7 : bit);
    }
    return locale.createSeparatedList(names);
}

} // namespace

bool PstRecipient::hasInternetAddress() const
{
    // The '@' must be neither the first nor the last character, and the address must contain no
    // space. So "a@b" passes, while "@b", "a@" and "a @b" fail.
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    return at > 0 && at < address.size() - 1 && !address.contains(QLatin1Char(' '));
}

QString PstRecurrence::endText() const
{
    switch (end) {
    case End::Never: return tr("No end date");
    case End::AfterCount: return tr("Ends after %n occurrence(s)", nullptr, count);
    case End::OnDate: return tr("Ends %1").arg(dateText(until, QStringLiteral("MMM dd, yyyy")));
    }
    // This is reached only if end holds a value outside the enum.
    return {};
}

QString PstRecurrence::text() const
{
    const QLocale locale = QLocale::system();
    const QString days = weekdayNames(dayMask);
    // Only setPosition values 1 to 4 and -1 give a word; any other value leaves position empty.
    QString position;  // "second", "last": with days, which one of the month
    switch (setPosition) {
    case 1: position = tr("first"); break;
    case 2: position = tr("second"); break;
    case 3: position = tr("third"); break;
    case 4: position = tr("fourth"); break;
    case -1: position = tr("last"); break;
    default: break;
    }
    // Which day of the month: "day 15", "the last day", "the second Tuesday".
    QString dayOf;
    // A weekday with a position wins over dayOfMonth. For example, setPosition -1 with Friday set
    // gives "the last Friday".
    if (dayMask && !position.isEmpty())
        dayOf = tr("the %1 %2").arg(position, days);
    else if (dayOfMonth < 0)
        dayOf = tr("the last day");
    else if (dayOfMonth > 0)
        dayOf = tr("day %1").arg(dayOfMonth);

    QString every;
    switch (frequency) {
    case Frequency::Daily:
        every = interval == 1 ? tr("Every day") : tr("Every %n day(s)", nullptr, interval);
        break;
    case Frequency::Weekly:
        if (!dayMask)
            every = interval == 1 ? tr("Every week") : tr("Every %n week(s)", nullptr, interval);
        else
            every = interval == 1 ? tr("Every %1").arg(days) : tr("Every %n week(s) on %1", nullptr, interval).arg(days);
        break;
    case Frequency::Monthly:
        every = interval == 1 ? tr("Every month") : tr("Every %n month(s)", nullptr, interval);
        if (!dayOf.isEmpty())
            every = tr("%1 on %2").arg(every, dayOf);
        break;
    case Frequency::Yearly: {
        every = interval == 1 ? tr("Every year") : tr("Every %n year(s)", nullptr, interval);
        const QString monthName = month > 0 ? locale.monthName(month) : QString();
        // A yearly series with month 3 and dayOfMonth 15 reads "Every year on March 15". Without a
        // month, only the "Every year" part stays.
        if (dayOfMonth > 0 && !monthName.isEmpty())
            every = tr("%1 on %2 %3").arg(every, monthName).arg(dayOfMonth);
        else if (!dayOf.isEmpty() && !monthName.isEmpty())
            every = tr("%1 on %2 of %3").arg(every, dayOf, monthName);
        break;
    }
    }
    // The end clause wraps the frequency sentence. For example, AfterCount with count 20 gives
    // "Every Monday, 20 times".
    switch (end) {
    case End::Never: return tr("%1, no end date").arg(every);
    case End::AfterCount: return tr("%1, %n time(s)", nullptr, count).arg(every);
    case End::OnDate: return tr("%1, until %2").arg(every, dateText(until, QStringLiteral("MMM dd, yyyy")));
    }
    return every;
}

// Returns an empty list when the message cannot be loaded. Otherwise it returns one entry per
// recipient-table row, in table order.
QList<PstRecipient> pstReadRecipients(const PstLock& lock, pst_file* pf, PstNodeRef message)
{
    QList<PstRecipient> out;
    PstMessageReader reader(lock, pf, message);
    if (!reader.load())
        return out;
    // Only these properties are read from each recipient row.
    const auto wanted = [](uint32_t id) {
        switch (id) {
        case kRecipientType: case kDisplayName: case kAddressType: case kEmailAddress: case kSmtpAddress:
        case kRecipientFlags: case kRecipientTrackStatus:
            return true;
        default:
            return false;
        }
    };
    for (const PstProperties& row : reader.recipients(wanted)) {
        PstRecipient r;
        r.name = textOf(row, kDisplayName);
        r.addressType = textOf(row, kAddressType);
        r.address = textOf(row, kEmailAddress);
        const QString smtp = textOf(row, kSmtpAddress);
        // The SMTP address replaces the stored one when the stored address is empty, an Exchange
        // path, or of type "EX". Otherwise the stored address stays, even when an SMTP address
        // exists.
        if (!smtp.isEmpty() && (r.address.isEmpty() || isExchangePath(r.address)
                                || r.addressType.compare(QLatin1String("EX"), Qt::CaseInsensitive) == 0))
            r.address = smtp;
        // Only the low four bits select the type. 2 gives Cc, 3 gives Bcc, and every other value,
        // including a missing one (taken as 1), gives To.
        const int type = intOf(row, kRecipientType, 1) & 0x0F;
        r.type = type == 2 ? PstRecipient::Type::Cc : type == 3 ? PstRecipient::Type::Bcc : PstRecipient::Type::To;
        const int status = intOf(row, kRecipientTrackStatus, 0);
        // Status values 0 to 5 map straight onto Response. Out-of-range values become None.
        r.response = status >= 0 && status <= 5 ? PstRecipient::Response(status) : PstRecipient::Response::None;
        r.organizer = intOf(row, kRecipientFlags, 0) & kRecipientOrganizer;
        out.append(r);
    }
    return out;
}

PstAppointmentDetails pstReadAppointmentDetails(const PstLock& lock, pst_file* pf, PstNodeRef message,
                                                pst_item* item, const PstExtraProperties& extra)
{
    PstAppointmentDetails d;
    const pst_item_appointment* a = item ? item->appointment : nullptr;
    // A flagged recipient becomes the organizer only while the organizer still has no name and no
    // address. Flagged recipients after that go into neither the organizer nor the attendees.
    for (PstRecipient& r : pstReadRecipients(lock, pf, message)) {
        if (r.organizer && d.organizer.name.isEmpty() && d.organizer.address.isEmpty())
            d.organizer = r;
        else if (!r.organizer)
            d.attendees.append(r);
    }
    // Without a flagged recipient, the organizer comes from the mail's sender fields.
    if (item && item->email && d.organizer.name.isEmpty() && d.organizer.address.isEmpty()) {
        d.organizer.name = decodeText(item, item->email->outlook_sender_name).trimmed();
        d.organizer.address = decodeText(item, item->email->sender_address).trimmed();
        if (isExchangePath(d.organizer.address) || d.organizer.address.isEmpty()) {
            // The sent-representing SMTP address is tried before the sender's own, and the first
            // non-blank one is used.
            for (const auto& smtp : {extra.sentRepresentingSmtpAddress, extra.senderSmtpAddress}) {
                if (smtp && !smtp->trimmed().isEmpty()) {
                    d.organizer.address = QString::fromUtf8(smtp->trimmed());
                    break;
                }
            }
        }
    }
    // The organizer is marked as such even when its name and address stay empty.
    d.organizer.organizer = true;
    if (!a)
        return d;
    d.allDay = a->all_day != 0;
    d.busyStatus = a->showas;
    if (extra.timeZone)
        d.zone = pstDecodeTimeZone(*extra.timeZone);
    if (!extra.recurrence)
        return d;
    const std::optional<PstAppointmentRecurrence> blob = pstDecodeAppointmentRecurrence(*extra.recurrence);
    if (!blob)
        return d;
    std::shared_ptr<PstRecurrence> r = fromPattern(blob->pattern);
    if (!r)
        return d;
    // This is the first instance's start in local minutes: its day from the pattern plus the start
    // time within the day.
    const int64_t firstLocal = int64_t(blob->pattern.startDate) + blob->startTimeOffset;
    // Without a zone, the offset is derived by comparing that local start with the stored start,
    // converted to minutes on the same scale. For example, local 10:00 against 08:00 gives 120.
    // This must happen before toUtc is used below.
    if (!d.zone && filetimeIsSet(a->start))
        d.offset = int32_t(firstLocal - (filetimeToSeconds(a->start) + 11644473600LL) / 60);
    // until is the start of the last instance: the end date plus the same start time.
    if (r->end == PstRecurrence::End::OnDate)
        r->until = toUtc(d, int64_t(blob->pattern.endDate) + blob->startTimeOffset);
    QSet<uint32_t> modifiedDays;
    for (const PstRecurrenceException& e : blob->exceptions) {
        // Each exception's original start is rounded down to the start of its day, so a deleted
        // date on that day is recognised below.
        modifiedDays.insert(e.originalStart - e.originalStart % 1440);
        PstRecurrence::Modified m;
        m.originalStart = toUtc(d, e.originalStart);
        m.start = toUtc(d, e.start);
        m.end = toUtc(d, e.end);
        m.subject = e.subject;
        m.location = e.location;
        m.busyStatus = e.busyStatus;
        m.allDay = e.allDay;
        r->modified.append(m);
    }
    // A deleted date whose day also has an exception is left out of deleted, so that instance
    // shows only in modified. The others are converted at the series' start time.
    for (uint32_t day : blob->pattern.deletedDates) {
        if (!modifiedDays.contains(day - day % 1440))
            r->deleted.append(toUtc(d, int64_t(day - day % 1440) + blob->startTimeOffset));
    }
    d.recurrence = r;
    return d;
}

QDate PstAppointmentDetails::localDay(qint64 utc) const
{
    constexpr qint64 kHalfDay = 12 * 3600;
    // With neither a zone nor an offset, adding twelve hours picks the day of the nearest
    // midnight. For example, 23:00 UTC counts as the next day.
    qint64 local = utc + kHalfDay;  // the nearest midnight's day
    if (zone || offset) {
        // The first lookup reads the UTC minutes as if they were local to get an offset. The
        // second lookup is made at the shifted minute, so an instant near a DST change gets the
        // right offset. With only a fixed offset, that offset is used as is.
        const int64_t minutes = (utc + 11644473600LL) / 60;
        const int32_t standard = zone ? zone->offsetAtLocal(minutes) : *offset;
        const int32_t o = zone ? zone->offsetAtLocal(minutes + standard) : standard;
        local = utc + qint64(o) * 60;
    }
    return QDateTime::fromSecsSinceEpoch(local, Qt::UTC).date();
}

QList<bool> pstContactPhotoFlags(const PstLock& lock, pst_file* pf, PstNodeRef message, pst_item* item)
{
    QList<bool> flags;
    // An empty list makes every photo flag default to false in addAttachments.
    if (!pf || message.isNull() || !item || !item->attach)
        return flags;
    PstMessageReader reader(lock, pf, message);
    if (!reader.load())
        return flags;
    const QList<PstMessageReader::Attachment> objects =
        reader.attachments([](uint32_t id) { return id == kAttachmentContactPhoto; });
    // One flag is added for each attachment in libpst's list, including ones addAttachments later
    // skips, so flag indexes match that function's position counter.
    for (pst_item_attach* a = item->attach; a; a = a->next) {
        const PstMessageReader::Attachment* object = PstMessageReader::find(objects, a);
        const auto it = object ? object->props.constFind(kAttachmentContactPhoto) : PstProperties::const_iterator();
        flags.append(object && it != object->props.cend() && pstIntValue(*it).value_or(0) != 0);
    }
    return flags;
}

// A series is read only when the extras have a recurrence blob and a task record that is marked
// recurring.
std::shared_ptr<const PstRecurrence> pstTaskRecurrence(const PstExtraProperties& extra, qint64)
{
    if (!extra.recurrence || !extra.task || !extra.task->recurring)
        return {};
    const std::optional<PstRecurrencePattern> p = pstDecodeRecurrencePattern(*extra.recurrence);
    if (!p)
        return {};
    std::shared_ptr<PstRecurrence> r = fromPattern(*p);
    // A task's dates are whole days: its last day at midnight.
    if (r && r->end == PstRecurrence::End::OnDate)
        r->until = pstMinutesToUnix(p->endDate - p->endDate % 1440);
    return r;
}

QList<PstDistListMember> pstReadDistListMembers(const PstLock& lock, pst_file* pf,
                                                const PstExtraProperties& extra)
{
    QList<PstDistListMember> out;
    // The two lists are walked in parallel up to the longer one. value(i) gives an empty array
    // past the end of the shorter list.
    const qsizetype n = qMax(extra.distListMembers.size(), extra.distListOneOffs.size());
    for (qsizetype i = 0; i < n; ++i) {
        PstDistListMember m;
        const QByteArray id = extra.distListMembers.value(i);
        std::optional<PstOneOffEntry> oneOff = pstDecodeOneOffEntryId(extra.distListOneOffs.value(i));
        // A wrapped entry id gives the link. Its inner one-off form is used only when the parallel
        // one-off list had nothing at this index. An id that is not wrapped is tried as a one-off
        // entry itself.
        if (const std::optional<PstWrappedEntry> wrapped = pstDecodeWrappedEntryId(id)) {
            m.linkedId = wrapped->nodeId;
            m.linkedList = wrapped->kind == PstWrappedEntry::Kind::DistList;
            if (!oneOff && wrapped->kind == PstWrappedEntry::Kind::OneOff)
                oneOff = pstDecodeOneOffEntryId(wrapped->inner);
        } else if (!oneOff) {
            oneOff = pstDecodeOneOffEntryId(id);
        }
        if (oneOff) {
            m.name = oneOff->displayName.trimmed();
            m.addressType = oneOff->addressType;
            m.address = oneOff->address.trimmed();
        } else if (m.linkedId) {
            // Only the link: the member's name and address from what it names.
            const PstNode d = pf ? pstFindNode(lock, pf, m.linkedId) : PstNode();
            PstMessageReader contact(lock, pf, pstNodeRef(d));
            if (d.valid() && contact.load()) {
                const PstProperties props = contact.properties([](uint32_t x) {
                    return x == kDisplayName || x == kEmail1DisplayName || x == kEmail1EmailAddress;
                });
                m.name = textOf(props, kDisplayName);
                m.address = textOf(props, kEmail1EmailAddress);
                // The address type is set to SMTP even when the linked entry has no email address.
                m.addressType = QStringLiteral("SMTP");
            }
        }
        // An entry with no name, no address and no link is dropped, so the output can be shorter
        // than n.
        if (m.name.isEmpty() && m.address.isEmpty() && !m.linkedId)
            continue;
        out.append(m);
    }
    return out;
}
