// What records carry beyond their property map, read back from generated
// files (Unicode and ANSI): a meeting's organizer and attendees with their
// roles, answers and SMTP addresses, all-day events, a series with a deleted
// and a modified instance, tasks of every state with importance and series,
// a contact's photo, a distribution list with a one-off and a linked member,
// and a mail's recipients with Exchange addresses.

#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/items/PstMailItem.h"

#include "FormatFixtures.h"
#include "PstWriter.h"

#include <QtTest>

using namespace pstw;

namespace {

// Every date in the fixture and in the checks is an offset from this instant, so the tests compare
// seconds rather than formatted text.
const QDateTime kStart(QDate(2024, 6, 3), QTime(9, 0), Qt::UTC);  // a Monday
// Prefix of the directory path given to Exchange ("EX") recipients; the recipient's own name is
// appended, and mailRecipients expects this path back when no SMTP address is set.
const QString kExchangePath = QStringLiteral("/o=ExchangeLabs/ou=Exchange/cn=Recipients/cn=");

// Reduces a QDateTime to the epoch seconds that the records return from date() and store in
// recurrence lists.
qint64 secs(const QDateTime& t)
{
    return t.toSecsSinceEpoch();
}

// Matches FormatFixtures::Writer: it builds the same folders and items for either format, records
// each message id under the key a test looks up, and returns an empty string on success or the
// writer's error text.
QString writeFixture(const QString& path, PstFormat format, QHash<QString, MessageId>* ids)
{
    PstWriter w(path, format);
    const FolderId inbox = w.addFolder(w.ipmSubtree(), "Inbox");
    const FolderId calendar = w.addFolder(w.ipmSubtree(), "Calendar", "IPF.Appointment");
    const FolderId contacts = w.addFolder(w.ipmSubtree(), "Contacts", "IPF.Contact");
    const FolderId tasks = w.addFolder(w.ipmSubtree(), "Tasks", "IPF.Task");

    AppointmentSpec meeting;
    meeting.subject = "Planning";
    meeting.start = kStart;
    meeting.end = kStart.addSecs(3600);
    meeting.organizerName = "Ann Lee";
    meeting.organizerEmail = "ann@example.com";
    // The organizer is added as an attendee with the organizer flag, but meetingPeople expects
    // only three attendees, so the reader must drop this row and report the organizer separately.
    Recipient organizer{"Ann Lee", "ann@example.com"};
    organizer.organizer = true;
    organizer.trackStatus = 1;
    Recipient bob{"Bob", "bob@example.com"};
    // The trackStatus values map to the responses checked in meetingPeople: 3 gives Accepted, 2
    // gives Tentative and 4 gives Declined.
    bob.trackStatus = 3;
    // An Exchange recipient whose address is a directory path; the SMTP address set next is what
    // meetingPeople expects as its address.
    Recipient cy{"Cy", kExchangePath + "cy", Recipient::Cc, "EX"};
    cy.smtpAddress = "cy@example.com";
    cy.trackStatus = 2;
    Recipient room{"Room 4", "room4@example.com", Recipient::Bcc};
    room.trackStatus = 4;
    meeting.attendees = {organizer, bob, cy, room};
    ids->insert("meeting", w.addAppointment(calendar, meeting));

    AppointmentSpec holiday;
    holiday.subject = "Holiday";
    // Midnight to midnight UTC with allDay set; the allDay test checks only the flag and that no
    // attendees appear.
    holiday.start = QDateTime(QDate(2024, 6, 10), QTime(0, 0), Qt::UTC);
    holiday.end = holiday.start.addDays(1);
    holiday.allDay = true;
    ids->insert("allDay", w.addAppointment(calendar, holiday));

    AppointmentSpec series;
    series.subject = "Standup";
    series.location = "Room 1";
    series.start = kStart;
    series.end = kStart.addSecs(1800);
    // Weekly, interval 1, ten occurrences, matching what seriesExceptions reads back (interval 1,
    // AfterCount, count 10).
    Recurrence weekly{Recurrence::Weekly, 1, 10, "every Monday"};
    // The third Monday, 17 June, is removed from the series.
    weekly.deleted = {kStart.date().addDays(14)};
    // The second Monday, 10 June, moves to Tuesday 11 June from 10:00 to 10:30; the subject has a
    // character outside Latin-1, so only the Unicode form can hold it.
    weekly.modified = {{kStart.date().addDays(7), kStart.addDays(8).addSecs(3600), kStart.addDays(8).addSecs(5400),
                        QString::fromUtf8("Standup (moved) \u2013 Tuesday"), "Room 2"}};
    series.recurrence = weekly;
    ids->insert("series", w.addAppointment(calendar, series));

    // Tasks of every state.
    const int states[] = {0, 1, 2, 3, 4};
    // One task per status 0 to 4; the percent, importance and completion set here must match the
    // rows of tasks_data.
    for (int status : states) {
        TaskSpec t;
        t.subject = QStringLiteral("Task %1").arg(status);
        t.status = status;
        // Fractions 1.0 and 0.25 become the 100 and 25 that tasks_data expects from
        // percentComplete().
        t.percentComplete = status == 2 ? 1.0 : status == 1 ? 0.25 : 0.0;
        t.start = kStart;
        t.due = kStart.addDays(3);
        if (status == 2)
            t.completed = kStart.addDays(2);
        // Importance cycles 0, 1, 2, 0, 1 across statuses 0 to 4, the same values as the rows of
        // tasks_data.
        t.importance = status % 3;
        ids->insert(QStringLiteral("task%1").arg(status), w.addTask(tasks, t));
    }
    TaskSpec recurring;
    recurring.subject = "Pay rent";
    recurring.start = kStart;
    // Monthly, twelve occurrences, starting on kStart; taskSeries expects the day of month (3) to
    // come from the start date.
    recurring.recurrence = Recurrence{Recurrence::Monthly, 1, 12, "monthly"};
    ids->insert("taskSeries", w.addTask(tasks, recurring));

    ContactSpec pictured;
    pictured.givenName = "Dee";
    pictured.surname = "Photo";
    pictured.email1 = "dee@example.com";
    pictured.businessHomePage = "https://dee.example";
    // The contact is turned into a plain message so that attachments can be added: an ordinary
    // text file and a picture flagged as the contact photo.
    MessageSpec card = pictured.toMessage();
    card.attachments.push_back(AttachmentSpec::file("notes.txt", "notes"));
    AttachmentSpec photo = AttachmentSpec::file("ContactPicture.jpg", "\xFF\xD8\xFF\xE0-jpeg", "image/jpeg");
    // contactPhoto expects photo() to return this attachment and not notes.txt, although the
    // contact has two attachments.
    photo.props.setBool(tag::AttachmentContactPhoto, true);
    card.attachments.push_back(photo);
    // This id is kept so the distribution list below can link a member to this contact.
    const MessageId dee = w.addMessage(contacts, card);
    ids->insert("photo", dee);

    DistListSpec list;
    list.name = "test dist list";
    // The first member is a one-off with no link; the second carries dee's id, which
    // distributionList expects as linkedId (0 for the one-off).
    list.members = {{"Ed Out", "ed@example.org"}, {"Dee Photo", "dee@example.com", dee}};
    ids->insert("list", w.addDistList(contacts, list));

    MessageSpec mail;
    mail.subject = "Recipients";
    mail.senderName = "Ann Lee";
    mail.senderEmail = "ann@example.com";
    // Recipient order matters: mailRecipients checks them by index, with Fay first as an Exchange
    // recipient that has an SMTP address and Ivy last without one.
    Recipient fay{"Fay", kExchangePath + "fay", Recipient::To, "EX"};
    fay.smtpAddress = "fay@example.com";
    mail.recipients = {fay, {"Gus", "gus@example.com", Recipient::Cc}, {"Hal", "hal@example.com", Recipient::Bcc},
                       {"Ivy", kExchangePath + "ivy", Recipient::To, "EX"}};
    ids->insert("mail", w.addMail(inbox, mail));

    // Nothing is written to disk until finish(); its error text is passed back so that
    // FormatFixtures::create can report it.
    if (!w.finish())
        return w.errorString();
    return QString();
}

} // namespace

// Every slot runs once per file format, because initTestCase_data adds a global "format" column.
class TestItemDetails : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void initTestCase_data();
    void meetingPeople();
    void allDay();
    void seriesExceptions();
    void tasks_data();
    void tasks();
    void taskSeries();
    void contactPhoto();
    void distributionList();
    void mailRecipients();

private:
    // Loads the record for a key in the current format; dynamic_pointer_cast returns null when the
    // factory built another kind, so each test's QVERIFY on the result also checks the kind.
    template <class T>
    std::shared_ptr<T> record(const QString& key)
    {
        return std::dynamic_pointer_cast<T>(m_files.record(key));
    }

    // Holds both generated files and their id maps for the whole test case.
    FormatFixtures m_files;
};

// The global rows make QFETCH_GLOBAL in FormatFixtures::format() choose the Unicode or the ANSI
// file.
void TestItemDetails::initTestCase_data()
{
    FormatFixtures::addFormats();
}

// Writes and opens both files once, before any test slot runs; a failure aborts the test case.
void TestItemDetails::initTestCase()
{
    QVERIFY(m_files.create(QStringLiteral("details"), writeFixture));
}

void TestItemDetails::meetingPeople()
{
    const auto meeting = record<PstCalendarItem>("meeting");
    QVERIFY(meeting);
    const PstAppointmentDetails& d = meeting->details();
    QCOMPARE(d.organizer.name, QStringLiteral("Ann Lee"));
    QCOMPARE(d.organizer.address, QStringLiteral("ann@example.com"));
    // Three attendees, not four: the organizer's recipient row is not listed among them.
    QCOMPARE(d.attendees.size(), 3);
    struct Want {
        const char* name;
        const char* address;
        PstRecipient::Type type;
        PstRecipient::Response response;
    };
    const Want want[] = {
        {"Bob", "bob@example.com", PstRecipient::Type::To, PstRecipient::Response::Accepted},
        {"Cy", "cy@example.com", PstRecipient::Type::Cc, PstRecipient::Response::Tentative},
        {"Room 4", "room4@example.com", PstRecipient::Type::Bcc, PstRecipient::Response::Declined},
    };
    for (int i = 0; i < 3; ++i) {
        const PstRecipient& r = d.attendees.at(i);
        QCOMPARE(r.name, QString::fromLatin1(want[i].name));
        QCOMPARE(r.address, QString::fromLatin1(want[i].address));
        QCOMPARE(r.type, want[i].type);
        QCOMPARE(r.response, want[i].response);
        // Cy's recipient is an Exchange one, yet it counts as an Internet address because its SMTP
        // address replaced the directory path.
        QVERIFY(r.hasInternetAddress());
    }
    QVERIFY(!d.allDay);
    // A meeting without a recurrence has no recurrence object at all.
    QVERIFY(!meeting->recurrence());
}

void TestItemDetails::allDay()
{
    const auto holiday = record<PstCalendarItem>("allDay");
    // Checks the short isAllDay() accessor, while meetingPeople checks the details() field.
    QVERIFY(holiday && holiday->isAllDay());
    QVERIFY(holiday->details().attendees.isEmpty());
}

void TestItemDetails::seriesExceptions()
{
    const auto series = record<PstCalendarItem>("series");
    QVERIFY(series);
    const PstRecurrence* r = series->recurrence();
    QVERIFY(r);
    QCOMPARE(r->frequency, PstRecurrence::Frequency::Weekly);
    QCOMPARE(r->interval, 1);
    // Only the Monday bit is set for a series given just kStart.
    QCOMPARE(r->dayMask, uint8_t(1 << 1));  // Monday
    QCOMPARE(r->end, PstRecurrence::End::AfterCount);
    QCOMPARE(r->count, 10);
    // The deleted instance at its original start; the modified one is no
    // deleted instance, though the blob lists its day among them.
    QCOMPARE(r->deleted, QList<qint64>{secs(kStart.addDays(14))});
    // The moved instance of 10 June appears only here, not in the deleted list.
    QCOMPARE(r->modified.size(), 1);
    const PstRecurrence::Modified& m = r->modified.first();
    QCOMPARE(m.originalStart, secs(kStart.addDays(7)));
    QCOMPARE(m.start, secs(kStart.addDays(8).addSecs(3600)));
    QCOMPARE(m.end, secs(kStart.addDays(8).addSecs(5400)));
    // The Unicode form of the subject wins over the 8-bit one.
    QCOMPARE(m.subject.value_or(QString()), QString::fromUtf8("Standup (moved) \u2013 Tuesday"));
    QCOMPARE(m.location.value_or(QString()), QStringLiteral("Room 2"));
    // The generated description must mention the occurrence count of 10.
    QVERIFY(r->text().contains(QStringLiteral("10")));
}

// Each row repeats what the loop in writeFixture set for that status; percent is an integer here,
// the fraction times 100.
void TestItemDetails::tasks_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("importance");
    QTest::addColumn<bool>("completed");
    QTest::newRow("not started") << 0 << 0 << 0 << false;
    QTest::newRow("in progress") << 1 << 25 << 1 << false;
    QTest::newRow("complete") << 2 << 100 << 2 << true;
    QTest::newRow("waiting") << 3 << 0 << 0 << false;
    QTest::newRow("deferred") << 4 << 0 << 1 << false;
}

void TestItemDetails::tasks()
{
    QFETCH(int, status);
    QFETCH(int, percent);
    QFETCH(int, importance);
    QFETCH(bool, completed);
    // The key must match the "task%1" keys inserted by writeFixture.
    const auto task = record<PstTaskItem>(QStringLiteral("task%1").arg(status));
    QVERIFY(task);
    QCOMPARE(task->status(), status);
    QCOMPARE(task->percentComplete(), percent);
    QCOMPARE(task->importance(), importance);
    QCOMPARE(task->date(PstKey::StartDate), secs(kStart));
    QCOMPARE(task->date(PstKey::DueDate), secs(kStart.addDays(3)));
    // Only status 2 was given a completed date, so only that row expects the key.
    QCOMPARE(task->has(PstKey::CompletedDate), completed);
    QVERIFY(!task->recurrence());
}

void TestItemDetails::taskSeries()
{
    const auto task = record<PstTaskItem>("taskSeries");
    QVERIFY(task && task->recurrence());
    QCOMPARE(task->recurrence()->frequency, PstRecurrence::Frequency::Monthly);
    // kStart falls on the 3rd, so dayOfMonth must be 3.
    QCOMPARE(task->recurrence()->dayOfMonth, kStart.date().day());
    QCOMPARE(task->recurrence()->count, 12);
}

void TestItemDetails::contactPhoto()
{
    const auto contact = record<PstContactItem>("photo");
    // The contact must not be built as a distribution list, which can also be reached as a
    // PstContactItem.
    QVERIFY(contact && !std::dynamic_pointer_cast<PstDistListItem>(contact));
    QCOMPARE(contact->attachments().size(), 2);
    const std::shared_ptr<Attachment> photo = contact->photo();
    QVERIFY(photo);
    QCOMPARE(photo->name, QStringLiteral("ContactPicture.jpg"));
    // Reads the bytes from the open file; they must equal what the writer stored.
    QCOMPARE(contact->loadAttachmentData(*photo), QByteArray("\xFF\xD8\xFF\xE0-jpeg"));
    QCOMPARE(contact->text(PstKey::BusinessPage), QStringLiteral("https://dee.example"));
}

void TestItemDetails::distributionList()
{
    const auto list = record<PstDistListItem>("list");
    QVERIFY(list);
    // A distribution list reports the Contact kind, while its concrete type is PstDistListItem.
    QCOMPARE(list->kind(), PstItemKind::Contact);
    QCOMPARE(list->title(), QStringLiteral("test dist list"));
    QCOMPARE(list->members().size(), 2);
    const PstDistListMember& oneOff = list->members().at(0);
    QCOMPARE(oneOff.name, QStringLiteral("Ed Out"));
    QCOMPARE(oneOff.address, QStringLiteral("ed@example.org"));
    QCOMPARE(oneOff.linkedId, uint64_t(0));
    const PstDistListMember& linked = list->members().at(1);
    QCOMPARE(linked.name, QStringLiteral("Dee Photo"));
    QCOMPARE(linked.address, QStringLiteral("dee@example.com"));
    // The link is the message id of the contact written earlier, in the same format.
    QCOMPARE(linked.linkedId, uint64_t(m_files.id("photo")));
}

void TestItemDetails::mailRecipients()
{
    const auto mail = record<PstMailItem>("mail");
    QVERIFY(mail);
    const QList<PstRecipient> r = mail->loadRecipients();
    QCOMPARE(r.size(), 4);
    // For an Exchange recipient that has an SMTP address, the SMTP address replaces the path while
    // the address type stays "EX".
    QCOMPARE(r.at(0).address, QStringLiteral("fay@example.com"));  // the SMTP address of an Exchange one
    QCOMPARE(r.at(0).addressType, QStringLiteral("EX"));
    QCOMPARE(r.at(1).type, PstRecipient::Type::Cc);
    QCOMPARE(r.at(2).type, PstRecipient::Type::Bcc);
    QCOMPARE(r.at(2).address, QStringLiteral("hal@example.com"));
    // An Exchange recipient without an SMTP address keeps its path; it is no
    // Internet address.
    QCOMPARE(r.at(3).address, kExchangePath + "ivy");
    QVERIFY(!r.at(3).hasInternetAddress());
}

QTEST_GUILESS_MAIN(TestItemDetails)
#include "tst_item_details.moc"
