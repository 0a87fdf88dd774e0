#pragma once
// What an item says beyond its property map, read with our own reader where
// libpst's parse does not hand it out: the recipients with their Internet
// addresses (an Exchange recipient's SMTP address where the stored one is a
// directory path), an appointment's organizer, attendees, all-day flag and
// recurrence with its deleted and modified instances, a task's recurrence,
// and a distribution list's members. The record builders keep them on the
// records (PstItemKinds.h); the writers read the same through the same
// functions, so the viewer and the converted files agree.
//
// The readers are called holding the library lock (the PstLock token).

#include "sorrel/pstfile/PstExtraProperties.h"
#include "sorrel/pstfile/PstMessageReader.h"
#include "sorrel/pstfile/PstRecurrenceBlob.h"

#include <libpst/libpst.h>

#include <QCoreApplication>
#include <QDate>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct PstRecipient {
    // The recipient table's type: To, Cc, Bcc; for a meeting a required,
    // an optional attendee, a resource.
    enum class Type { To = 1, Cc = 2, Bcc = 3 };
    // PidTagRecipientTrackStatus: what an attendee answered.
    enum class Response { None = 0, Organizer = 1, Tentative = 2, Accepted = 3, Declined = 4, NotResponded = 5 };

    QString name;
    QString address;      // an Internet address when one is known, else as stored (possibly empty)
    QString addressType;  // "SMTP", "EX", ...
    Type type = Type::To;
    Response response = Response::None;
    bool organizer = false;  // the meeting's organizer (recipOrganizer)

    // Whether address is an Internet address ("a@b"), usable in a mail header.
    bool hasInternetAddress() const;
};

// A recurrence in the terms of iCalendar, its instants in UTC.
struct PstRecurrence {
    Q_DECLARE_TR_FUNCTIONS(PstRecurrence)
public:
    enum class Frequency { Daily, Weekly, Monthly, Yearly };
    enum class End { Never, AfterCount, OnDate };

    Frequency frequency = Frequency::Daily;
    int interval = 1;             // every interval days, weeks, months, years
    uint8_t dayMask = 0;          // bit 0 Sunday .. bit 6 Saturday
    int dayOfMonth = 0;           // 1..31, -1 the last day, 0 none
    int setPosition = 0;          // with dayMask: the 1st..4th, -1 the last; 0 none
    int month = 0;                // yearly: 1..12
    int firstDayOfWeek = 0;       // 0 Sunday
    End end = End::Never;
    int count = 0;                // AfterCount
    qint64 until = 0;             // OnDate: start of the last instance (UTC seconds)

    // Instances taken out of the series: their original starts (UTC).
    QList<qint64> deleted;
    // Instances moved or changed: the original start, the new start and
    // end, and what they change.
    struct Modified {
        qint64 originalStart = 0, start = 0, end = 0;
        std::optional<QString> subject, location;
        std::optional<int> busyStatus;
        std::optional<bool> allDay;
    };
    QList<Modified> modified;

    // The series and its end, translated: "Every Monday, 20 times", "Every 2
    // weeks on Monday and Wednesday, until Jun 30, 2024", "Every month on the
    // last Friday, no end date".
    QString text() const;
    // "Ends after 10 occurrences", "Ends Jun 30, 2024", "No end date".
    QString endText() const;
};

struct PstDistListMember {
    QString name;
    QString address;
    QString addressType;
    // Linked to a contact or list of the same file (the list names it by
    // its entry id); 0 for a one-off address.
    uint64_t linkedId = 0;
    bool linkedList = false;  // the linked entry is itself a list
};

// The rows of a message's recipient table, each with its Internet address:
// PR_SMTP_ADDRESS where the stored address is an Exchange path.
QList<PstRecipient> pstReadRecipients(const PstLock& lock, pst_file* pf, PstNodeRef message);

// An appointment's people, days and series.
struct PstAppointmentDetails {
    PstRecipient organizer;         // name and address, possibly empty
    QList<PstRecipient> attendees;  // the recipients without the organizer
    bool allDay = false;
    int busyStatus = -1;            // 0 free, 1 tentative, 2 busy, 3 out of office, -1 unknown
    std::shared_ptr<const PstRecurrence> recurrence;
    // The zone the appointment's local times are in (PidLidTimeZoneStruct),
    // or, without one, the offset its series shows (local = UTC + offset).
    std::optional<PstTimeZone> zone;
    std::optional<int32_t> offset;

    // The local day a UTC instant falls on (the days of an all-day event):
    // through the zone or the offset, else the day of the nearest midnight.
    QDate localDay(qint64 utc) const;
};
PstAppointmentDetails pstReadAppointmentDetails(const PstLock& lock, pst_file* pf, PstNodeRef message,
                                                pst_item* item, const PstExtraProperties& extra);

// Which of a contact's attachments, by their place in libpst's list, is
// the one Outlook flags as its photo (PR_ATTACHMENT_CONTACTPHOTO).
QList<bool> pstContactPhotoFlags(const PstLock& lock, pst_file* pf, PstNodeRef message, pst_item* item);

// A task's series (its dates are whole days): null when it has none.
std::shared_ptr<const PstRecurrence> pstTaskRecurrence(const PstExtraProperties& extra, qint64 start);

// A distribution list's members, in the list's order: each from its one-off
// form, a linked one completed from the contact it names when that form is
// missing.
QList<PstDistListMember> pstReadDistListMembers(const PstLock& lock, pst_file* pf,
                                                const PstExtraProperties& extra);
