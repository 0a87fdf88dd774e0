/*
 * Decodes appointment and task recurrence blobs and time zone structs from raw bytes through
 * Cursor, a bounds-checked little-endian reader. Once any read runs past the end, the cursor stays
 * failed and every later read yields zero, so callers run a series of reads and check ok() once.
 * readPattern fills the pattern that opens both blobs. The appointment decoder then reads each
 * modified instance in its 8-bit form and overlays the Unicode subjects and locations from the
 * extended section that follows. offsetAtLocal uses changeInYear to place the two daylight saving
 * changes in the year of the given local time.
 */
#include "sorrel/pstfile/PstRecurrenceBlob.h"

#include "sorrel/pstfile/PstFormat.h"

#include <QDate>
#include <QStringDecoder>

namespace {

using namespace pstformat::recur;

// Override flags of a modified instance; readException and readExtendedException test them to
// decide which optional fields follow in the blob.
constexpr uint16_t kAroSubject = OverrideSubject, kAroMeetingType = OverrideMeetingType,
                   kAroReminderDelta = OverrideReminderDelta, kAroReminder = OverrideReminder,
                   kAroLocation = OverrideLocation, kAroBusyStatus = OverrideBusyStatus,
                   kAroAttachment = OverrideAttachment, kAroSubType = OverrideSubType,
                   kAroAppointmentColor = OverrideAppointmentColor;
constexpr uint32_t kWriterVersionWithHighlight = WriterVersionWithHighlight;

// Little-endian reads that stop at the end: a read past it fails the whole
// decode through ok().
class Cursor {
public:
    explicit Cursor(const QByteArray& bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    // A failed cursor reports nothing left, so the length checks in bytes() and dateList() also
    // fail once any earlier read has failed.
    qsizetype left() const { return m_ok ? m_bytes.size() - m_at : 0; }

    uint16_t u16() { return uint16_t(take(2)); }
    uint32_t u32() { return uint32_t(take(4)); }
    QByteArray bytes(qsizetype n)
    {
        // A negative or overlong length fails the cursor rather than clamping it, so later reads
        // cannot resume at a misaligned offset.
        if (!m_ok || n < 0 || n > left()) {
            m_ok = false;
            return {};
        }
        const QByteArray out = m_bytes.mid(m_at, n);
        m_at += n;
        return out;
    }
    void skip(qsizetype n) { bytes(n); }

private:
    // Assembles n bytes least significant first, e.g. bytes 0x34 0x12 give 0x1234.
    uint64_t take(int n)
    {
        if (!m_ok || n > left()) {
            m_ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint64_t(uint8_t(m_bytes[m_at + i])) << (8 * i);
        m_at += n;
        return v;
    }

    // Only a reference is held: the QByteArray must outlive the Cursor, which each decoder
    // guarantees by keeping both in one scope.
    const QByteArray& m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

QList<uint32_t> dateList(Cursor& c)
{
    const uint32_t count = c.u32();
    QList<uint32_t> dates;
    // Bounds the count by the bytes actually left before allocating, e.g. a count of 1000 with 40
    // bytes left fails instead of appending 1000 entries.
    if (!c.ok() || count > uint32_t(c.left() / 4)) {
        // Skipping one byte more than remains is a sure way to set the failed state.
        c.skip(c.left() + 1);  // fails the cursor
        return dates;
    }
    for (uint32_t i = 0; i < count; ++i)
        dates.append(c.u32());
    return dates;
}

bool readPattern(Cursor& c, PstRecurrencePattern& p)
{
    c.u16();  // reader version
    c.u16();  // writer version
    const uint16_t frequency = c.u16();
    p.patternType = c.u16();
    p.calendarType = c.u16();
    p.firstDateTime = c.u32();
    p.period = c.u32();
    c.u32();  // sliding flag
    // Checked before the switch so a truncated header is not mistaken for an unknown frequency.
    if (!c.ok())
        return false;
    switch (frequency) {
    case Daily: p.frequency = PstRecurrencePattern::Frequency::Daily; break;
    case Weekly: p.frequency = PstRecurrencePattern::Frequency::Weekly; break;
    case Monthly: p.frequency = PstRecurrencePattern::Frequency::Monthly; break;
    case Yearly: p.frequency = PstRecurrencePattern::Frequency::Yearly; break;
    default: return false;
    }
    switch (p.patternType) {
    case PatternDay: break;
    case PatternWeek: p.dayMask = c.u32(); break;
    // All four forms carry a single day-of-month field; only the Nth forms below carry both a day
    // mask and an index.
    case PatternMonth: case PatternMonthEnd: case PatternHjMonth: case PatternHjMonthEnd: p.dayOfMonth = c.u32(); break;
    case PatternMonthNth: case PatternHjMonthNth: p.dayMask = c.u32(); p.nth = c.u32(); break;
    default: return false;
    }
    const uint32_t end = c.u32();
    switch (end) {
    case EndAfterDate: p.end = PstRecurrencePattern::End::OnDate; break;
    case EndAfterCount: p.end = PstRecurrencePattern::End::AfterCount; break;
    // Any unrecognised end value is read as Never rather than rejected.
    default: p.end = PstRecurrencePattern::End::Never; break;  // EndNever, or 0xFFFFFFFF
    }
    p.occurrences = c.u32();
    p.firstDayOfWeek = c.u32();
    p.deletedDates = dateList(c);
    p.modifiedDates = dateList(c);
    p.startDate = c.u32();
    p.endDate = c.u32();
    return c.ok();
}

// A text of the blob's 8-bit forms: ANSI, read as Windows-1252.
QString eightBitText(const QByteArray& bytes)
{
    QStringDecoder decoder("Windows-1252");
    // Falls back to Latin-1 when the Qt build lacks the Windows-1252 codec.
    return decoder.isValid() ? decoder.decode(bytes) : QString::fromLatin1(bytes);
}

QString wideText(const QByteArray& bytes)
{
    // An odd trailing byte is dropped, e.g. 7 bytes give 3 UTF-16 units.
    QList<char16_t> units(bytes.size() / 2);
    for (qsizetype i = 0; i < units.size(); ++i)
        units[i] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    return QString::fromUtf16(units.constData(), units.size());
}

// An 8-bit text: a length, the same length again, that many bytes.
std::optional<QString> shortText(Cursor& c)
{
    // The first length is discarded; only the second decides how many bytes are read.
    c.u16();
    const uint16_t length = c.u16();
    const QByteArray bytes = c.bytes(length);
    return c.ok() ? std::optional<QString>(eightBitText(bytes)) : std::nullopt;
}

bool readException(Cursor& c, PstRecurrenceException& e)
{
    e.start = c.u32();
    e.end = c.u32();
    e.originalStart = c.u32();
    e.overrideFlags = c.u16();
    // The flagged fields are read in this fixed order, which must match the order in which they
    // appear in the blob, since each read advances the cursor.
    if (e.overrideFlags & kAroSubject)
        e.subject = shortText(c);
    if (e.overrideFlags & kAroMeetingType)
        c.u32();
    if (e.overrideFlags & kAroReminderDelta)
        e.reminderDelta = int32_t(c.u32());
    if (e.overrideFlags & kAroReminder)
        e.reminderSet = c.u32() != 0;
    if (e.overrideFlags & kAroLocation)
        e.location = shortText(c);
    if (e.overrideFlags & kAroBusyStatus)
        e.busyStatus = int32_t(c.u32());
    if (e.overrideFlags & kAroAttachment)
        c.u32();
    if (e.overrideFlags & kAroSubType)
        e.allDay = c.u32() != 0;
    if (e.overrideFlags & kAroAppointmentColor)
        c.u32();
    return c.ok();
}

void skipSizedBlock(Cursor& c)
{
    // If the size read fails it yields 0, and skip(0) on a failed cursor leaves it failed.
    c.skip(qsizetype(c.u32()));
}

// The Unicode subject and location of a modified instance, where the blob's
// writer stored them.
bool readExtendedException(Cursor& c, uint32_t writerVersion, PstRecurrenceException& e)
{
    // The highlight block exists only from this writer version on; reading it for older writers
    // would shift every later field.
    if (writerVersion >= kWriterVersionWithHighlight)
        skipSizedBlock(c);  // change highlight
    skipSizedBlock(c);      // reserved block EE1
    if (e.overrideFlags & (kAroSubject | kAroLocation)) {
        c.u32();  // start
        c.u32();  // end
        c.u32();  // original start
        if (e.overrideFlags & kAroSubject) {
            // The length counts UTF-16 units, doubled here to bytes.
            const QByteArray wide = c.bytes(qsizetype(c.u16()) * 2);
            if (c.ok())
                e.subject = wideText(wide);
        }
        if (e.overrideFlags & kAroLocation) {
            const QByteArray wide = c.bytes(qsizetype(c.u16()) * 2);
            if (c.ok())
                e.location = wideText(wide);
        }
        skipSizedBlock(c);  // reserved block EE2
    }
    return c.ok();
}

// The local minute of a time zone change in a year: the week-th day of week
// of the month (week 5 the last), at the rule's hour and minute.
int64_t changeInYear(const PstTimeZone::Change& rule, int year)
{
    QDate first(year, rule.month, 1);
    // QDate numbers Monday 1 to Sunday 7; % 7 turns Sunday into 0 to match the rule's numbering.
    // E.g. a Sunday rule in a month starting on Wednesday (3) gives shift (0 - 3 + 7) % 7 = 4, the
    // 5th.
    const int shift = (int(rule.dayOfWeek) - first.dayOfWeek() % 7 + 7) % 7;
    QDate day = first.addDays(shift + 7 * (qMax(1, int(rule.week)) - 1));
    // Week 5 can land past the month's end; stepping back a week gives the last such weekday
    // instead.
    while (day.month() != rule.month)
        day = day.addDays(-7);
    // Expressed as minutes since 1601-01-01, the same scale as localMinutes in offsetAtLocal.
    return QDate(1601, 1, 1).daysTo(day) * 1440LL + rule.hour * 60 + rule.minute;
}

} // namespace

std::optional<PstRecurrencePattern> pstDecodeRecurrencePattern(const QByteArray& blob)
{
    Cursor c(blob);
    PstRecurrencePattern p;
    if (!readPattern(c, p))
        return std::nullopt;
    return p;
}

std::optional<PstAppointmentRecurrence> pstDecodeAppointmentRecurrence(const QByteArray& blob)
{
    Cursor c(blob);
    PstAppointmentRecurrence r;
    if (!readPattern(c, r.pattern))
        return std::nullopt;
    c.u32();  // reader version 2
    const uint32_t writerVersion = c.u32();
    r.startTimeOffset = c.u32();
    r.endTimeOffset = c.u32();
    // At most 65535 modified instances, each read in full or the whole decode fails.
    const uint16_t count = c.u16();
    if (!c.ok())
        return std::nullopt;
    for (uint16_t i = 0; i < count; ++i) {
        PstRecurrenceException e;
        if (!readException(c, e))
            return std::nullopt;
        r.exceptions.append(e);
    }
    skipSizedBlock(c);  // reserved block 1
    // The extended forms are optional for our purpose: a blob that ends
    // before them keeps the 8-bit subjects and locations.
    QList<PstRecurrenceException> extended = r.exceptions;
    for (PstRecurrenceException& e : extended) {
        if (!readExtendedException(c, writerVersion, e))
            return r;
    }
    r.exceptions = extended;
    return r;
}

std::optional<PstTimeZone> pstDecodeTimeZone(const QByteArray& blob)
{
    Cursor c(blob);
    PstTimeZone z;
    z.bias = int32_t(c.u32());
    z.standardBias = int32_t(c.u32());
    z.daylightBias = int32_t(c.u32());
    auto change = [&c](PstTimeZone::Change& rule) {
        c.u16();  // year of the rule
        c.u16();  // wYear
        rule.month = c.u16();
        rule.dayOfWeek = c.u16();
        rule.week = c.u16();
        rule.hour = c.u16();
        rule.minute = c.u16();
        c.u16();  // seconds
        c.u16();  // milliseconds
    };
    change(z.standard);
    change(z.daylight);
    // Biases within a day either way (compared without negating, which
    // INT32_MIN does not survive).
    auto withinADay = [](int32_t minutes) { return minutes >= -24 * 60 && minutes <= 24 * 60; };
    if (!c.ok() || !withinADay(z.bias) || !withinADay(z.standardBias) || !withinADay(z.daylightBias))
        return std::nullopt;
    // Month 0 passes here; hasDaylight treats it as no daylight saving, so changeInYear is never
    // given month 0.
    if (z.standard.month > 12 || z.daylight.month > 12 || z.standard.dayOfWeek > 6 || z.daylight.dayOfWeek > 6
        || z.standard.hour > 23 || z.daylight.hour > 23 || z.standard.minute > 59 || z.daylight.minute > 59)
        return std::nullopt;
    return z;
}

int32_t PstTimeZone::offsetAtLocal(int64_t localMinutes) const
{
    // E.g. bias 300 and standardBias 0 give -300, five hours behind UTC.
    const int32_t standardOffset = -(bias + standardBias);
    if (!hasDaylight())
        return standardOffset;
    const QDate day = QDate(1601, 1, 1).addDays(localMinutes / 1440);
    // A day beyond QDate's range falls back to standard time.
    if (!day.isValid())
        return standardOffset;
    const int64_t toDaylight = changeInYear(daylight, day.year());
    const int64_t toStandard = changeInYear(standard, day.year());
    // When daylight time starts later in the year than it ends, as in the southern hemisphere,
    // daylight covers the wrap from the first change to year end and from year start to the second
    // change.
    const bool inDaylight = toDaylight < toStandard ? localMinutes >= toDaylight && localMinutes < toStandard
                                                    : localMinutes >= toDaylight || localMinutes < toStandard;
    // E.g. bias 300 with daylightBias -60 gives -240.
    return inDaylight ? -(bias + daylightBias) : standardOffset;
}
