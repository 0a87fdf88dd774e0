// The decoders of binary property values: recurrence blobs (every cut of a
// sound blob is refused or read, never read past its end), time zones with
// and without daylight saving time, and one-off and wrapped entry ids.

#include "sorrel/pstfile/PstEntryIds.h"
#include "sorrel/pstfile/PstRecurrenceBlob.h"

#include "PstWriter.h"

#include <QtTest>

using namespace pstw;

namespace {

QByteArray le(std::initializer_list<int> words16)
{
    QByteArray b;
    for (int w : words16) {
        b.append(char(w & 0xFF));
        b.append(char((w >> 8) & 0xFF));
    }
    return b;
}

// A PidLidTimeZoneStruct: bias, standard and daylight bias, then the two
// change rules (year, SYSTEMTIME).
QByteArray timeZone(int bias, int daylightBias, std::initializer_list<int> standard,
                    std::initializer_list<int> daylight)
{
    QByteArray b;
    for (int v : {bias, 0, daylightBias})
        b.append(le({v & 0xFFFF, (v >> 16) & 0xFFFF}));
    b.append(le({0}));
    b.append(le(standard));
    b.append(le({0}));
    b.append(le(daylight));
    return b;
}

int64_t localMinutes(const QDateTime& t)
{
    return (t.toSecsSinceEpoch() + 11644473600LL) / 60;
}

QByteArray blobOf(const MessageSpec& m, uint32_t lid)
{
    for (const Props::Entry& e : m.props.entries) {
        if (e.key.isNamed && e.key.lid == lid)
            return e.data;
    }
    return {};
}

} // namespace

class TestBlobDecoding : public QObject {
    Q_OBJECT
private slots:
    void everyCutOfASeries();
    void timeZones_data();
    void timeZones();
    void entryIds();
};

void TestBlobDecoding::everyCutOfASeries()
{
    AppointmentSpec a;
    a.start = QDateTime(QDate(2024, 6, 3), QTime(9, 0), Qt::UTC);
    a.end = a.start.addSecs(1800);
    Recurrence r{Recurrence::Weekly, 2, 6, "every other Monday"};
    r.deleted = {QDate(2024, 7, 1)};
    r.modified = {{QDate(2024, 6, 17), a.start.addDays(15), a.start.addDays(15).addSecs(600), "Moved", "Hall"}};
    a.recurrence = r;
    const QByteArray blob = blobOf(a.toMessage(), lid::AppointmentRecur);
    const std::optional<PstAppointmentRecurrence> whole = pstDecodeAppointmentRecurrence(blob);
    QVERIFY(whole);
    QCOMPARE(whole->pattern.frequency, PstRecurrencePattern::Frequency::Weekly);
    QCOMPARE(whole->pattern.period, 2u);
    QCOMPARE(whole->pattern.occurrences, 6u);
    QCOMPARE(whole->pattern.deletedDates.size(), 2);  // the deleted and the modified instance's day
    QCOMPARE(whole->exceptions.size(), 1);
    QCOMPARE(whole->exceptions.first().subject.value_or(QString()), QStringLiteral("Moved"));
    QCOMPARE(whole->startTimeOffset, 9u * 60);
    // Every shorter piece is refused or read without its tail; none is read
    // beyond its end (the sanitizer runs would see it).
    for (qsizetype n = 0; n < blob.size(); ++n) {
        const QByteArray cut = blob.left(n);
        const auto decoded = pstDecodeAppointmentRecurrence(cut);
        if (decoded)
            QVERIFY(decoded->exceptions.size() <= 1);
        pstDecodeRecurrencePattern(cut);
    }
    // A count of deleted dates (after 38 bytes of a weekly pattern) that
    // claims more than the blob holds is refused.
    QByteArray lying = blob;
    lying[38] = char(0xFF);
    lying[39] = char(0xFF);
    QVERIFY(!pstDecodeRecurrencePattern(lying));
}

void TestBlobDecoding::timeZones_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("local");
    QTest::addColumn<int>("offset");
    // Central Europe: UTC+1, summer time from the last Sunday of March at 2:00
    // to the last Sunday of October at 3:00.
    const QByteArray cet = timeZone(-60, -60, {0, 10, 0, 5, 3, 0, 0, 0}, {0, 3, 0, 5, 2, 0, 0, 0});
    QTest::newRow("CET winter") << cet << QDateTime(QDate(2024, 1, 15), QTime(9, 0), Qt::UTC) << 60;
    QTest::newRow("CET summer") << cet << QDateTime(QDate(2024, 7, 15), QTime(9, 0), Qt::UTC) << 120;
    QTest::newRow("CET day before change") << cet << QDateTime(QDate(2024, 3, 30), QTime(9, 0), Qt::UTC) << 60;
    QTest::newRow("CET day of change") << cet << QDateTime(QDate(2024, 3, 31), QTime(9, 0), Qt::UTC) << 120;
    // Sydney: UTC+10, summer time from the first Sunday of October to the first Sunday of April.
    const QByteArray sydney = timeZone(-600, -60, {0, 4, 0, 1, 3, 0, 0, 0}, {0, 10, 0, 1, 2, 0, 0, 0});
    QTest::newRow("Sydney January") << sydney << QDateTime(QDate(2024, 1, 15), QTime(9, 0), Qt::UTC) << 660;
    QTest::newRow("Sydney July") << sydney << QDateTime(QDate(2024, 7, 15), QTime(9, 0), Qt::UTC) << 600;
    // India: no summer time.
    const QByteArray india = timeZone(-330, 0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0});
    QTest::newRow("India") << india << QDateTime(QDate(2024, 7, 15), QTime(9, 0), Qt::UTC) << 330;
}

void TestBlobDecoding::timeZones()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, local);
    QFETCH(int, offset);
    const std::optional<PstTimeZone> z = pstDecodeTimeZone(zone);
    QVERIFY(z);
    QCOMPARE(z->offsetAtLocal(localMinutes(local)), offset);
    QVERIFY(!pstDecodeTimeZone(zone.left(zone.size() - 1)));
}

void TestBlobDecoding::entryIds()
{
    const std::optional<PstOneOffEntry> wide =
        pstDecodeOneOffEntryId(oneOffEntryId(QString::fromUtf8("Zo\u00eb"), "SMTP", "zoe@example.com"));
    QVERIFY(wide);
    QCOMPARE(wide->displayName, QString::fromUtf8("Zo\u00eb"));
    QCOMPARE(wide->addressType, QStringLiteral("SMTP"));
    QCOMPARE(wide->address, QStringLiteral("zoe@example.com"));

    // An 8-bit one-off id: no Unicode flag, NUL-terminated Windows-1252 texts.
    QByteArray narrow = QByteArray(4, '\0') + QByteArray::fromHex("812B1FA4BEA310199D6E00DD010F5402")
        + QByteArray("\0\0\0\0", 4);
    for (const char* text : {"Jos\xE9", "SMTP", "jose@example.com"})
        narrow.append(text).append('\0');
    const std::optional<PstOneOffEntry> eight = pstDecodeOneOffEntryId(narrow);
    QVERIFY(eight);
    QCOMPARE(eight->displayName, QString::fromUtf8("Jos\u00e9"));
    QCOMPARE(eight->address, QStringLiteral("jose@example.com"));
    // Cut before its last NUL: refused.
    QVERIFY(!pstDecodeOneOffEntryId(narrow.left(narrow.size() - 1)));
    QVERIFY(!pstDecodeWrappedEntryId(narrow));

    QByteArray wrapped = QByteArray(4, '\0') + QByteArray::fromHex("C091ADD3519DCF11A4A900AA0047FAA4");
    wrapped.append(char(0x83));
    wrapped.append(QByteArray(20, '\x11') + QByteArray("\x24\x00\x20\x00", 4));
    const std::optional<PstWrappedEntry> w = pstDecodeWrappedEntryId(wrapped);
    QVERIFY(w);
    QCOMPARE(w->kind, PstWrappedEntry::Kind::Contact);
    QCOMPARE(w->nodeId, 0x00200024u);
    QVERIFY(!pstDecodeOneOffEntryId(wrapped));
}

QTEST_GUILESS_MAIN(TestBlobDecoding)
#include "tst_blobdecoding.moc"
