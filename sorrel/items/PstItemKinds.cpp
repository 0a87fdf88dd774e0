/*
 * Implements the record kinds besides mail: appointments, contacts, distribution lists, journal
 * entries, tasks and sticky notes. Each kind reads its fields through the base record's text() and
 * date() keys, where dates are seconds since the epoch and 0 when missing. infoSections() turns
 * those fields into titled label/value rows for display, and each kind's last section is Notes
 * with the body text. clone() copies the base through copyBaseInto and then the kind's own fields.
 * Appointment details are one immutable object that clones share.
 */
#include "sorrel/items/PstItemKinds.h"

#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstTextDecoding.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>

#include <cstdlib>

namespace {

// Builds one label/value row. An empty label marks a value that stands alone, as the Notes rows
// use it.
QPair<QString, QString> row(const QString& label, const QString& value)
{
    return {label, value};
}

// Empty for a missing date, so its row is left out.
QString detailDate(const PstItem& item, const QString& key)
{
    return optionalDateText(item.date(key), kDetailDateFormat);
}

} // namespace

// --- Calendar ---------------------------------------------------------------

QString PstCalendarItem::iconPath() const
{
    return QStringLiteral(":/img/calendar@3x.png");
}

// All-day events count whole days with both ends included: first Mar 04 and last Mar 06 give 2 + 1
// = 3 days, and a single day gives "All day". Other events take the span between start and end in
// seconds and pass it on in minutes, so 10:00 to 11:30 is 5400 s, or 90 minutes. llabs makes an
// end stored before the start give the same span.
QString PstCalendarItem::durationText() const
{
    if (isAllDay() && allDayFirst().isValid()) {
        const qint64 days = allDayFirst().daysTo(allDayLast()) + 1;
        return days == 1 ? tr("All day") : tr("%n day(s)", nullptr, int(days));
    }
    // Without both ends there is no span to show.
    if (!date(PstKey::StartDate) || !date(PstKey::EndDate))
        return QString();
    const qint64 span = std::llabs(date(PstKey::EndDate) - date(PstKey::StartDate));
    return ::durationText(span / 60, PstDurationUnits::FromLargest);
}

qint64 PstCalendarItem::sortTime() const
{
    return date(PstKey::StartDate);
}

std::shared_ptr<PstItem> PstCalendarItem::clone() const
{
    auto copy = std::make_shared<PstCalendarItem>();
    copyBaseInto(*copy);
    copy->m_details = m_details;
    return copy;
}

// Falls back to one static default-constructed details object when none were set, so callers
// always get a reference to read.
const PstAppointmentDetails& PstCalendarItem::details() const
{
    static const PstAppointmentDetails none;
    return m_details ? *m_details : none;
}

void PstCalendarItem::setDetails(PstAppointmentDetails details)
{
    // Wrapped once in a shared pointer to const. Clones share this object, and a later setDetails
    // replaces the pointer without changing what existing clones see.
    m_details = std::make_shared<const PstAppointmentDetails>(std::move(details));
}

// An all-day event runs from midnight to midnight where it was made, stored
// in UTC: for zones up to 12 hours from UTC that is within 12 hours of the
// UTC midnight of its day, whatever zone the viewer is in.
static QDate allDayDate(qint64 utc)
{
    // Adding 12 hours before taking the UTC date lands inside the right day. Midnight of Mar 04 in
    // UTC+9 is stored as Mar 03 15:00 UTC, and adding 12 h gives Mar 04 03:00. Midnight in UTC-5
    // is Mar 04 05:00 UTC, and adding 12 h gives 17:00 the same day. A time of 0 gives an invalid
    // QDate.
    return utc ? QDateTime::fromSecsSinceEpoch(utc + 12 * 3600, QTimeZone::utc()).date() : QDate();
}

QDate PstCalendarItem::allDayFirst() const
{
    return allDayDate(date(PstKey::StartDate));
}

QDate PstCalendarItem::allDayLast() const
{
    // The end is the midnight after the last day.
    const QDate first = allDayFirst();
    const QDate end = allDayDate(date(PstKey::EndDate));
    // A start of Mar 04 with an end at midnight of Mar 05 gives Mar 04, a one-day event. If the
    // end is missing or not after the first day, the result falls back to the first day, so the
    // last day is never before the first.
    return end.isValid() && first.isValid() && end > first ? end.addDays(-1) : first;
}

QString PstCalendarItem::allDayText() const
{
    const QLocale locale = QLocale::system();
    const QString format = QStringLiteral("MMM dd, yyyy");
    const QDate first = allDayFirst(), last = allDayLast();
    // Without a valid start there is no date to name. One day gives one date, and more days give a
    // range, each formatted in the system locale.
    if (!first.isValid())
        return tr("All day");
    if (last == first)
        return tr("All day, %1").arg(locale.toString(first, format));
    return tr("All day, %1 \u2013 %2").arg(locale.toString(first, format), locale.toString(last, format));
}

QString PstCalendarItem::personText(const PstRecipient& person)
{
    // An empty name, or one equal to the address ignoring case, gives the address alone, which may
    // itself be empty. A missing address gives the name, and when both are present the result is
    // "Name <address>".
    if (person.name.isEmpty() || person.name.compare(person.address, Qt::CaseInsensitive) == 0)
        return person.address;
    if (person.address.isEmpty())
        return person.name;
    return QStringLiteral("%1 <%2>").arg(person.name, person.address);
}

QString PstCalendarItem::responseText(const PstRecipient& attendee)
{
    QString answer;
    switch (attendee.response) {
    case PstRecipient::Response::Accepted: answer = tr("Accepted"); break;
    case PstRecipient::Response::Tentative: answer = tr("Tentative"); break;
    case PstRecipient::Response::Declined: answer = tr("Declined"); break;
    case PstRecipient::Response::Organizer: answer = tr("Organizer"); break;
    case PstRecipient::Response::NotResponded:
    case PstRecipient::Response::None: answer = tr("No response"); break;
    }
    // The recipient type carries the attendee's role: a Cc attendee is optional and a Bcc attendee
    // is a resource. So Declined from a Cc attendee reads "Declined (optional)".
    switch (attendee.type) {
    case PstRecipient::Type::Cc: return tr("%1 (optional)").arg(answer);
    case PstRecipient::Type::Bcc: return tr("%1 (resource)").arg(answer);
    case PstRecipient::Type::To: break;
    }
    return answer;
}

QList<InfoSection> PstCalendarItem::infoSections(const PstItemBody& body) const
{
    const PstAppointmentDetails& d = details();
    InfoSection appointment{tr("Appointment Details"), {row(tr("Subject"), subject())}};
    if (isAllDay())
        appointment.rows << row(tr("Date"), allDayText());
    else
        appointment.rows << row(tr("Start Date"), detailDate(*this, PstKey::StartDate))
                         << row(tr("End Date"), detailDate(*this, PstKey::EndDate));
    appointment.rows << row(tr("Location"), text(PstKey::Location)) << row(tr("Organizer"), personText(d.organizer));

    InfoSection attendees{tr("Attendees"), {}};
    // One row per attendee, with the person as the label and the answer as the value.
    for (const PstRecipient& a : d.attendees)
        attendees.rows << row(personText(a), responseText(a));

    // Our own reading of the series states its end; the stored description
    // (Outlook's words) stands in where the series could not be read.
    InfoSection series{tr("Recurrence Details"), {}};
    const PstRecurrence* r = recurrence();
    series.rows << row(tr("Recurrence Pattern"), r ? r->text() : text(PstKey::RecurrenceDescription));
    // Deleted instances are listed by their original day. Each modified instance becomes one line:
    // its original day, then its new start with time, then its own subject and location when set
    // and not empty.
    if (r) {
        const QString day = QStringLiteral("MMM dd, yyyy");
        QStringList cancelled, changed;
        for (qint64 start : r->deleted)
            cancelled << dateText(start, day);
        for (const PstRecurrence::Modified& m : r->modified) {
            QString moved = tr("%1: %2").arg(dateText(m.originalStart, day), dateText(m.start, kDetailDateFormat));
            if (m.subject && !m.subject->isEmpty())
                moved += QStringLiteral(", ") + *m.subject;
            if (m.location && !m.location->isEmpty())
                moved += QStringLiteral(", ") + *m.location;
            changed << moved;
        }
        series.rows << row(tr("Cancelled"), cancelled.join(QStringLiteral(", ")))
                    << row(tr("Changed"), changed.join(QLatin1Char('\n')));
    }
    return {appointment, attendees, series, {tr("Notes"), {row(QString(), body.text())}}};
}

// --- Contact ----------------------------------------------------------------

QString PstContactItem::title() const
{
    const QString first = text(PstKey::FirstName);
    const QString last = text(PstKey::Surname);
    // Only both parts empty give the fallback. With one part empty the space still stands, so a
    // surname alone gives " Lee".
    if (first.isEmpty() && last.isEmpty())
        return tr("Empty name");
    return first + QLatin1Char(' ') + last;
}

QString PstContactItem::subject() const
{
    return text(PstKey::PrimaryEmail);
}

QString PstContactItem::iconPath() const
{
    return QStringLiteral(":/img/contact@3x.png");
}

std::shared_ptr<PstItem> PstContactItem::clone() const
{
    auto copy = std::make_shared<PstContactItem>();
    copyBaseInto(*copy);
    return copy;
}

std::shared_ptr<Attachment> PstContactItem::photo() const
{
    // The first attachment flagged as the photo wins.
    for (const auto& a : attachments()) {
        if (a->contactPhoto)
            return a;
    }
    return {};
}

// --- Distribution list ------------------------------------------------------

QString PstDistListItem::title() const
{
    const QString name = text(PstKey::FullName);
    return name.isEmpty() ? tr("Unnamed list") : name;
}

QString PstDistListItem::iconPath() const
{
    return kIcon;
}

QString PstDistListItem::subject() const
{
    // Counts every member entry, including one with neither name nor address.
    return tr("%n member(s)", nullptr, int(m_members.size()));
}

std::shared_ptr<PstItem> PstDistListItem::clone() const
{
    auto copy = std::make_shared<PstDistListItem>();
    copyBaseInto(*copy);
    copy->m_members = m_members;
    return copy;
}

QList<InfoSection> PstDistListItem::infoSections(const PstItemBody& body) const
{
    InfoSection members{tr("Members"), {}};
    // A member named without an address, or the other way round, still
    // shows: the one text becomes the value.
    for (const PstDistListMember& m : m_members) {
        if (m.address.isEmpty() || m.name.isEmpty() || m.name.compare(m.address, Qt::CaseInsensitive) == 0)
            members.rows.append(row(QString(), m.address.isEmpty() ? m.name : m.address));
        else
            members.rows.append(row(m.name, m.address));
    }
    return {members, {tr("Notes"), {row(QString(), body.text())}}};
}

QList<InfoSection> PstContactItem::infoSections(const PstItemBody& body) const
{
    using namespace PstKey;
    return {
        {tr("Contact Name"), {row(tr("First Name"), text(FirstName)), row(tr("Last Name"), text(Surname))}},
        {tr("Professional Information"),
         {row(tr("Title"), text(JobTitle)), row(tr("Company"), text(CompanyName)),
          row(tr("Department"), text(Department))}},
        {tr("Phone Numbers"),
         {row(tr("Business"), text(BusinessPhone)), row(tr("Home"), text(HomePhone)),
          row(tr("Mobile"), text(MobilePhone)), row(tr("Other"), text(OtherPhone)),
          row(tr("Callback"), text(CallbackPhone)), row(tr("Car"), text(CarPhone))}},
        {tr("Email Addresses"),
         {row(tr("Email 1"), text(PrimaryEmail)), row(tr("Email 2"), text(SecondaryEmail)),
          row(tr("Email 3"), text(TertiaryEmail))}},
        {tr("Fax"),
         {row(tr("Fax (Primary)"), text(PrimaryFax)), row(tr("Fax (Home)"), text(HomeFax)),
          row(tr("Fax (Business)"), text(BusinessFax))}},
        {tr("Addresses"),
         {row(tr("Home Address"), text(HomeAddress)), row(tr("Business Address"), text(BusinessAddress)),
          row(tr("Other Address"), text(OtherAddress))}},
        {tr("Notes"), {row(QString(), body.text())}},
    };
}

// --- Journal entry ----------------------------------------------------------

QString PstJournalItem::iconPath() const
{
    return QStringLiteral(":/img/diary@3x.png");
}

QString PstJournalItem::durationText() const
{
    return ::durationText(m_duration, PstDurationUnits::NonZero);
}

std::shared_ptr<PstItem> PstJournalItem::clone() const
{
    auto copy = std::make_shared<PstJournalItem>();
    copyBaseInto(*copy);
    copy->m_duration = m_duration;
    return copy;
}

QList<InfoSection> PstJournalItem::infoSections(const PstItemBody& body) const
{
    return {
        {tr("Journal Entry"),
         {row(tr("Subject"), subject()), row(tr("Type"), text(PstKey::Description)),
          row(tr("Start Date"), detailDate(*this, PstKey::StartTime)),
          row(tr("End Date"), detailDate(*this, PstKey::EndTime)), row(tr("Duration"), durationText())}},
        {tr("Notes"), {row(QString(), body.text())}},
    };
}

// --- Task -------------------------------------------------------------------

QString PstTaskItem::iconPath() const
{
    return QStringLiteral(":/img/task@3x.png");
}

std::shared_ptr<PstItem> PstTaskItem::clone() const
{
    auto copy = std::make_shared<PstTaskItem>();
    copyBaseInto(*copy);
    // Each task field is copied one by one. The copy then shares the series object.
    copy->m_complete = m_complete;
    copy->m_status = m_status;
    copy->m_actualEffort = m_actualEffort;
    copy->m_estimatedEffort = m_estimatedEffort;
    copy->m_percentComplete = m_percentComplete;
    copy->m_importance = m_importance;
    copy->m_recurrence = m_recurrence;
    return copy;
}

QString PstTaskItem::statusText(int32_t status)
{
    // These are the stored task status numbers. Any other value, negative included, gives an empty
    // text and so an empty Status value.
    switch (status) {
    case 0: return tr("not started");
    case 1: return tr("in progress");
    case 2: return tr("complete");
    case 3: return tr("waiting on someone else");
    case 4: return tr("deferred");
    default: return QString();
    }
}

QString PstTaskItem::effortText(int32_t m)
{
    auto unit = [](int32_t n, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
    };
    // Weeks of 2400 minutes and days of 480 minutes are tried first, the larger unit first. 4800
    // gives "2 weeks", 960 gives "2 days", 180 gives "3 hours" and 90 gives empty. The m >= 1
    // tests keep 0 out of the week and day cases, so 0 reads "0 hours".
    if (m >= 1 && m % 2400 == 0)
        return unit(m / 2400, "week", "weeks");
    if (m >= 1 && m % 480 == 0)
        return unit(m / 480, "day", "days");
    if (m % 60 != 0)
        return QString();
    return unit(m / 60, "hour", "hours");
}

QList<InfoSection> PstTaskItem::infoSections(const PstItemBody& body) const
{
    // An unknown status, or an effort that is not whole hours, leaves its value empty. The
    // progress is shown as the stored number.
    return {
        {tr("Task Schedule"),
         {row(tr("Start Date"), detailDate(*this, PstKey::StartDate)),
          row(tr("Due Date"), detailDate(*this, PstKey::DueDate))}},
        {tr("Task Status"),
         {row(tr("Owner"), text(PstKey::Owner)), row(tr("Status"), statusText(m_status)),
          row(tr("Estimated work"), effortText(m_estimatedEffort)),
          row(tr("Actual work"), effortText(m_actualEffort)),
          row(tr("Progress"), QStringLiteral("%1 % completed").arg(m_percentComplete))}},
        {tr("Notes"), {row(QString(), body.text())}},
    };
}

// --- Sticky note ------------------------------------------------------------

QString PstNoteItem::iconPath() const
{
    return QStringLiteral(":/img/notepaper@3x.png");
}

qint64 PstNoteItem::sortTime() const
{
    // Notes sort by their creation date.
    return date(PstKey::CreateDate);
}

std::shared_ptr<PstItem> PstNoteItem::clone() const
{
    auto copy = std::make_shared<PstNoteItem>();
    copyBaseInto(*copy);
    return copy;
}

QList<InfoSection> PstNoteItem::infoSections(const PstItemBody& body) const
{
    return {{tr("Notes"), {row(QString(), body.text())}}};
}
