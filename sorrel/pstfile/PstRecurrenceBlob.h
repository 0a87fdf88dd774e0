#pragma once
// The recurrence blobs of appointments (PidLidAppointmentRecur) and tasks
// (PidLidTaskRecurrence), and the time zone an appointment's local times are
// in (PidLidTimeZoneStruct), decoded from their bytes. Pure functions on
// untrusted bytes: every length is checked, a damaged blob gives nullopt.
//
// Times in these blobs are minutes since 1601-01-01 in the appointment's
// local time; PstTimeZone turns them into UTC.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct PstRecurrencePattern {
    enum class Frequency { Daily, Weekly, Monthly, Yearly };
    enum class End { OnDate, AfterCount, Never };

    Frequency frequency = Frequency::Daily;
    // 0 day, 1 week, 2 month, 3 month nth, 4 month end; Hijri forms +8
    uint16_t patternType = 0;
    uint16_t calendarType = 0;
    uint32_t firstDateTime = 0;
    uint32_t period = 0;        // minutes (daily), weeks, or months
    uint32_t dayMask = 0;       // bit 0 Sunday .. bit 6 Saturday (weekly, month nth)
    uint32_t dayOfMonth = 0;    // month, month end
    uint32_t nth = 0;           // month nth: 1..4, 5 for the last
    End end = End::Never;
    uint32_t occurrences = 0;
    uint32_t firstDayOfWeek = 0;
    QList<uint32_t> deletedDates;   // midnight of each deleted or modified instance's original day
    QList<uint32_t> modifiedDates;  // midnight of each modified instance's day
    uint32_t startDate = 0;         // midnight of the first instance's day
    uint32_t endDate = 0;           // midnight of the last instance's day (0x5AE980DF: none)
};

// A modified instance of an appointment series.
struct PstRecurrenceException {
    uint32_t start = 0, end = 0, originalStart = 0;  // local minutes since 1601
    uint16_t overrideFlags = 0;
    std::optional<QString> subject;    // ARO_SUBJECT
    std::optional<QString> location;   // ARO_LOCATION
    std::optional<int32_t> busyStatus; // ARO_BUSYSTATUS
    std::optional<int32_t> reminderDelta;
    std::optional<bool> reminderSet;
    std::optional<bool> allDay;        // ARO_SUBTYPE
};

struct PstAppointmentRecurrence {
    PstRecurrencePattern pattern;
    uint32_t startTimeOffset = 0;   // minutes after midnight of each instance's day
    uint32_t endTimeOffset = 0;
    QList<PstRecurrenceException> exceptions;
};

// The recurrence pattern that opens both blobs.
std::optional<PstRecurrencePattern> pstDecodeRecurrencePattern(const QByteArray& blob);
// An appointment's blob: the pattern, the instance times and the modified
// instances (their subjects and locations in Unicode where the blob carries
// them, else from the 8-bit forms, read as Windows-1252).
std::optional<PstAppointmentRecurrence> pstDecodeAppointmentRecurrence(const QByteArray& blob);

// A time zone as PidLidTimeZoneStruct describes it: a bias and, when it has
// daylight saving time, the rules of its two changes.
struct PstTimeZone {
    int32_t bias = 0;           // minutes: UTC = local + bias
    int32_t standardBias = 0;
    int32_t daylightBias = 0;
    struct Change {             // a SYSTEMTIME rule: month, day of week, week (5 = last), time
        uint16_t month = 0, dayOfWeek = 0, week = 0, hour = 0, minute = 0;
    } standard, daylight;
    bool hasDaylight() const { return standard.month != 0 && daylight.month != 0; }

    // The offset from UTC in minutes (local = UTC + offset) of a local time
    // given as minutes since 1601.
    int32_t offsetAtLocal(int64_t localMinutes) const;
};
std::optional<PstTimeZone> pstDecodeTimeZone(const QByteArray& blob);

// Minutes since 1601-01-01 to seconds since 1970-01-01 (same clock).
inline int64_t pstMinutesToUnix(int64_t minutes1601)
{
    return minutes1601 * 60 - 11644473600LL;
}
