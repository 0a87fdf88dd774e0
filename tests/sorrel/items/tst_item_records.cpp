// Records built from hand-made libpst items: kinds chosen by message class,
// every key of every kind, the derived texts and clones.

#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstTextDecoding.h"

#include <QtTest>

#include <list>

namespace {

// A libpst item assembled in memory; strings live in the pool.
struct FakeItem {
    // Each libpst part is embedded zeroed; a test links one by pointing the matching item field at
    // it, and a part that is not linked stays absent.
    pst_item item{};
    pst_item_email email{};
    pst_item_contact contact{};
    pst_item_appointment appt{};
    pst_item_journal journal{};
    pst_item_folder folder{};
    PstNode desc;
    // A std::list keeps the elements in place as more are added, so pointers from str() stay valid
    // as long as the FakeItem lives.
    std::list<QByteArray> pool;
    // Stable storage for the FILETIME values that at() hands out by pointer.
    std::list<FILETIME> times;
    // Stable storage for attachments, which are chained through their next pointers.
    std::list<pst_item_attach> attachments;

    // The descriptor id is the value that the tests expect back from id().
    explicit FakeItem(const char* cls = nullptr) { setClass(cls); desc.id = 0x200024; }
    // A null class leaves ascii_type null, the case in which classification gives None.
    void setClass(const char* cls) { item.ascii_type = cls ? str(cls).str : nullptr; }
    pst_string str(const char* s)
    {
        pool.emplace_back(s);
        return pst_string{0, pool.back().data()};
    }
    // Converts Unix seconds to a FILETIME, which counts 100-nanosecond ticks from 1601, and splits
    // the 64-bit count into low and high halves; a record's date() must give the original seconds
    // back.
    FILETIME* at(qint64 secs)
    {
        const uint64_t v = uint64_t(secs + 11644473600LL) * 10000000ULL;
        times.push_back(FILETIME{uint32_t(v & 0xFFFFFFFFu), uint32_t(v >> 32)});
        return &times.back();
    }
    // Appends an attachment; null names and content id stay unset, and the first attachment hangs
    // off item.attach while each later one is linked from the previous one's next.
    pst_item_attach* attach(const char* longName, const char* shortName, uint64_t id, const char* cid = nullptr)
    {
        attachments.emplace_back();
        pst_item_attach& a = attachments.back();
        a = pst_item_attach{};
        if (longName)
            a.filename2 = str(longName);
        if (shortName)
            a.filename1 = str(shortName);
        if (cid)
            a.content_id = str(cid);
        a.i_id = id;
        if (attachments.size() > 1)
            std::prev(std::prev(attachments.end()))->next = &a;
        else
            item.attach = &a;
        return &a;
    }
    // Builds the record without an open file (null handle); extra supplies properties that libpst
    // does not parse, such as task data and journal duration.
    std::shared_ptr<PstItem> build(const PstExtraProperties& extra = {})
    {
        const PstLock lock;
        return pstBuildItem(lock, nullptr, desc, &item, extra);
    }
};

// Maps a message class string to its kind without building an item.
PstMessageClassKind kindOf(const char* cls)
{
    return pstClassifyMessageClass(cls);
}

} // namespace

// Needed so that PstMessageClassKind can be a QTest data column.
Q_DECLARE_METATYPE(PstMessageClassKind)

class TestItemRecords : public QObject {
    Q_OBJECT
private slots:
    void classes_data();
    void classes();
    void partsDecide();
    void mailKeys();
    void mailAttachments();
    void contactKeys();
    void contactTitle_data();
    void contactTitle();
    void calendarKeysAndDuration_data();
    void calendarKeysAndDuration();
    void journal_data();
    void journal();
    void task_data();
    void task();
    void noteKeys();
    void effortText_data();
    void effortText();
    void infoSections();
    void searchTexts();
    void htmlToText_data();
    void htmlToText();
    void plainTextLinks_data();
    void plainTextLinks();
    void clones();
    void packedFields();
};

// The rows require case-insensitive prefix matching on whole dot-separated parts: "IPM.ContactX"
// is not a contact, and classes with no other match (reports, posts, requests, bare "IPM") become
// Mail.
void TestItemRecords::classes_data()
{
    QTest::addColumn<QByteArray>("cls");
    QTest::addColumn<PstMessageClassKind>("kind");
    using K = PstMessageClassKind;
    QTest::newRow("note") << QByteArray("IPM.Note") << K::Mail;
    QTest::newRow("note lower case") << QByteArray("ipm.note") << K::Mail;
    QTest::newRow("signed") << QByteArray("IPM.Note.SMIME.MultipartSigned") << K::Mail;
    QTest::newRow("ndr") << QByteArray("REPORT.IPM.Note.NDR") << K::Mail;
    QTest::newRow("read receipt") << QByteArray("REPORT.IPM.Note.IPNRN") << K::Mail;
    QTest::newRow("meeting request") << QByteArray("IPM.Schedule.Meeting.Request") << K::Mail;
    QTest::newRow("post") << QByteArray("IPM.Post") << K::Mail;
    QTest::newRow("bare ipm") << QByteArray("IPM") << K::Mail;
    QTest::newRow("task request") << QByteArray("IPM.TaskRequest") << K::Mail;
    QTest::newRow("contact") << QByteArray("IPM.Contact") << K::Contact;
    QTest::newRow("contact subclass") << QByteArray("ipm.contact.Custom") << K::Contact;
    QTest::newRow("contact-like prefix") << QByteArray("IPM.ContactX") << K::Mail;
    QTest::newRow("appointment") << QByteArray("IPM.Appointment") << K::Calendar;
    QTest::newRow("occurrence") << QByteArray("IPM.Appointment.Occurrence") << K::Calendar;
    QTest::newRow("journal") << QByteArray("IPM.Activity") << K::Journal;
    QTest::newRow("journal upper") << QByteArray("IPM.ACTIVITY.X") << K::Journal;
    QTest::newRow("sticky") << QByteArray("IPM.StickyNote") << K::Note;
    QTest::newRow("sticky subclass") << QByteArray("IPM.StickyNote.Yellow") << K::Note;
    QTest::newRow("task") << QByteArray("IPM.Task") << K::Task;
    QTest::newRow("task subclass") << QByteArray("IPM.Task.Custom") << K::Task;
}

void TestItemRecords::classes()
{
    QFETCH(QByteArray, cls);
    QFETCH(PstMessageClassKind, kind);
    QCOMPARE(kindOf(cls.constData()), kind);
    // Checked on every row: a null class is never classified.
    QCOMPARE(kindOf(nullptr), PstMessageClassKind::None);
}

void TestItemRecords::partsDecide()
{
    // The lock is passed to createItemRecord below; build() takes its own PstLock inside it while
    // this one is held.
    const PstLock lock;
    {  // signed mail, delivery report and meeting request all become mails
        for (const char* cls : {"IPM.Note.SMIME.MultipartSigned", "REPORT.IPM.Note.NDR", "IPM.Schedule.Meeting.Request"}) {
            FakeItem f(cls);
            f.item.email = &f.email;
            f.email.processed_subject = f.str("s");
            auto r = f.build();
            QVERIFY2(r && r->kind() == PstItemKind::Mail, cls);
        }
    }
    {  // a mail class without a mail part: nothing
        FakeItem f("IPM.Note");
        // Mail kinds require the email part, so without it no record is built.
        QVERIFY(!f.build());
    }
    for (const char* cls : {"IPM.Contact", "IPM.Appointment", "IPM.Activity"}) {
        FakeItem f(cls);  // the kind's own part is missing
        QVERIFY2(!f.build(), cls);
    }
    {  // no class, no folder part
        // An email part alone is not enough when the item has no class.
        FakeItem f;
        f.item.email = &f.email;
        QVERIFY(!f.build());
    }
    {  // folders are no items, whatever their class
        FakeItem f("IPM.Note");
        // A folder part rules out a record even with a mail class and email part, both from
        // build() and from createItemRecord.
        f.item.folder = &f.folder;
        f.item.email = &f.email;
        QVERIFY(!f.build());
        QVERIFY(!createItemRecord(lock, nullptr, f.desc, &f.item));
        f.setClass(nullptr);
        QVERIFY(!f.build());
    }
    {  // sticky notes and tasks need no libpst part
        // Notes and tasks are built from the class alone, so build() must return a record that can
        // be dereferenced directly.
        FakeItem n("IPM.StickyNote"), t("IPM.Task.Custom");
        QCOMPARE(n.build()->kind(), PstItemKind::Note);
        QCOMPARE(t.build()->kind(), PstItemKind::Task);
    }
}

void TestItemRecords::mailKeys()
{
    FakeItem f("IPM.Note");
    f.item.email = &f.email;
    pst_item_email& e = f.email;
    e.processed_subject = f.str("Quarterly report");
    e.outlook_sender_name = f.str("Ann Lee");
    // A directory path as the sender address; the expected map gives SenderAddr an empty value for
    // it.
    e.sender_address = f.str("/o=ExchangeLabs/ou=Exchange/cn=Recipients/cn=ann");
    e.sentto_address = f.str("Bob");
    // An empty cc still produces a Cc key, with an empty value.
    e.cc_address = f.str("");
    e.sent_date = f.at(1000000000);
    e.arrival_date = f.at(1000000060);
    e.report_time = f.at(1000000120);
    e.htmlbody = f.str("<p>Hello&nbsp;there</p>");
    f.item.body = f.str("Hello there");
    f.item.subject = f.str("FW: Quarterly report");  // the mail's own subject wins over the topic
    e.outlook_sender = f.str("SMTP:ANN@EXAMPLE.COM");  // the search key, not the address
    auto r = f.build();
    QVERIFY(r);
    auto* mail = static_cast<PstMailItem*>(r.get());
    QCOMPARE(mail->id(), uint64_t(0x200024));
    // Compared by keys first, so any extra field (a body, for example) fails the test.
    const PstItem::Fields expected = {
        {PstKey::Subject, QStringLiteral("FW: Quarterly report")},
        {PstKey::Sender, QStringLiteral("Ann Lee")},
        {PstKey::SenderAddr, QString()},  // directory paths are no address
        {PstKey::Recipients, QStringLiteral("Bob")},
        {PstKey::Cc, QString()},
        {PstKey::SentDate, qint64(1000000000)},
        {PstKey::ArrivalDate, qint64(1000000060)},
        {PstKey::ReportTime, qint64(1000000120)},
    };
    // No "bcc": libpst has none; no bodies: records never keep them.
    QCOMPARE(mail->fields().keys(), expected.keys());
    // Values are compared as strings; the type of the dates is checked separately next.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(mail->value(it.key()).toString(), it.value().toString());
    // Dates are stored as qint64 seconds, not as QDateTime.
    QCOMPARE(mail->value(PstKey::SentDate).typeId(), QMetaType::LongLong);
    QCOMPARE(mail->title(), QStringLiteral("Ann Lee"));
    QCOMPARE(mail->sortTime(), qint64(1000000000));
    // The sender name and the empty SenderAddr joined by a space, hence the trailing space.
    QCOMPARE(mail->fieldText(PstSearchField::From), QStringLiteral("Ann Lee "));
    // The recipients text followed by two empty fields, each joined with one space: "Bob" + " " +
    // "" + " " + "".
    QCOMPARE(mail->fieldText(PstSearchField::Recipient), QStringLiteral("Bob  "));
    QCOMPARE(mail->toLine(), QStringLiteral("To: Bob"));
    QVERIFY(mail->ccLine().isEmpty());
    QVERIFY(mail->senderAddrHtml().isEmpty());
    QVERIFY(mail->loadBody().isEmpty());  // not in an open file
    // 1000000060 seconds is 9 September 2001 UTC, shown in the list format with the zone as
    // "GMT+0".
    QCOMPARE(mail->arrivalDateText(kListDateFormat), QStringLiteral("2001/09/09 GMT+0"));

    // The same FakeItem is rebuilt with changed parts; each build() yields a new record.
    e.sent_date = nullptr;
    e.sender_address = f.str("ann@example.com");
    f.item.subject = f.str("");  // no subject of its own: the conversation topic
    auto undated = std::static_pointer_cast<PstMailItem>(f.build());
    QCOMPARE(undated->subject(), QStringLiteral("Quarterly report"));
    QVERIFY(!undated->has(PstKey::SentDate));
    // Without a sent date the sort time is 0, although an arrival date is still present.
    QCOMPARE(undated->sortTime(), qint64(0));
    QCOMPARE(undated->sentDateText(kListDateFormat), QStringLiteral("No sent date"));
    // A real address is shown in angle brackets, which are HTML-escaped.
    QCOMPARE(undated->senderAddrHtml(), QStringLiteral("&lt;ann@example.com&gt;"));
}

void TestItemRecords::mailAttachments()
{
    FakeItem f("IPM.Note");
    f.item.email = &f.email;
    f.attach("A.pdf", "A~1.PDF", 11, "cid-a");
    // Without a long or a short name, the attachment gets no entry; the ids 11, 13, 14 show that
    // the others keep their own ids and order.
    f.attach(nullptr, nullptr, 12);      // no file name at all: skipped
    f.attach(nullptr, "C.TXT", 13);      // only the short name
    f.attach("", "D.TXT", 14);           // an empty long name falls back too
    auto mail = std::static_pointer_cast<PstMailItem>(f.build());
    QVERIFY(mail);
    QStringList names;
    QList<uint64_t> ids;
    for (const auto& a : mail->attachments()) {
        names << a->name;
        ids << a->id;
    }
    QCOMPARE(names, QStringList({"A.pdf", "C.TXT", "D.TXT"}));
    QCOMPARE(ids, QList<uint64_t>({11, 13, 14}));
    QCOMPARE(mail->attachments().first()->contentId, QStringLiteral("cid-a"));
    // The attachment search field lists only the names joined by spaces; content ids are not part
    // of it.
    QCOMPARE(mail->fieldText(PstSearchField::Attachment), QStringLiteral("A.pdf C.TXT D.TXT"));
    // Not in an open file: the bytes cannot be loaded.
    QVERIFY(mail->loadAttachmentData(*mail->attachments().first()).isEmpty());
}

// Each member is given "v-" plus its key, so a member mapped to the wrong key shows up as a
// mismatch.
void TestItemRecords::contactKeys()
{
    FakeItem f("IPM.Contact");
    f.item.contact = &f.contact;
    pst_item_contact& c = f.contact;
    const QList<QPair<pst_string pst_item_contact::*, QString>> table = {
        {&pst_item_contact::fullname, PstKey::FullName},
        {&pst_item_contact::first_name, PstKey::FirstName},
        {&pst_item_contact::surname, PstKey::Surname},
        {&pst_item_contact::company_name, PstKey::CompanyName},
        {&pst_item_contact::department, PstKey::Department},
        {&pst_item_contact::job_title, PstKey::JobTitle},
        {&pst_item_contact::other_phone, PstKey::OtherPhone},
        {&pst_item_contact::car_phone, PstKey::CarPhone},
        {&pst_item_contact::callback_phone, PstKey::CallbackPhone},
        {&pst_item_contact::mobile_phone, PstKey::MobilePhone},
        {&pst_item_contact::home_phone, PstKey::HomePhone},
        {&pst_item_contact::business_phone, PstKey::BusinessPhone},
        {&pst_item_contact::company_main_phone, PstKey::CompanyPhone},
        {&pst_item_contact::primary_fax, PstKey::PrimaryFax},
        {&pst_item_contact::business_fax, PstKey::BusinessFax},
        {&pst_item_contact::home_fax, PstKey::HomeFax},
        {&pst_item_contact::other_address, PstKey::OtherAddress},
        {&pst_item_contact::business_address, PstKey::BusinessAddress},
        {&pst_item_contact::home_address, PstKey::HomeAddress},
        {&pst_item_contact::address1, PstKey::PrimaryEmail},
        {&pst_item_contact::address2, PstKey::SecondaryEmail},
        {&pst_item_contact::address3, PstKey::TertiaryEmail},
        {&pst_item_contact::business_homepage, PstKey::BusinessPage},
        {&pst_item_contact::personal_homepage, PstKey::PersonalPage},
    };
    for (const auto& [member, key] : table)
        c.*member = f.str(("v-" + key).toUtf8().constData());
    f.item.body = f.str("v-note");
    auto r = f.build();
    QVERIFY(r && r->kind() == PstItemKind::Contact);
    // Equal counts show that the body and any empty member produce no field.
    QCOMPARE(r->fields().size(), table.size());  // the body is no field
    for (const auto& [member, key] : table)
        QCOMPARE(r->text(key), "v-" + key);
    // The subject of a contact is its primary email address.
    QCOMPARE(r->subject(), QStringLiteral("v-primaryEmail"));
    QCOMPARE(r->id(), uint64_t(0x200024));
}

void TestItemRecords::contactTitle_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("title");
    QTest::newRow("both") << "Ann" << "Lee" << "Ann Lee";
    QTest::newRow("first only") << "Ann" << QString() << "Ann ";
    QTest::newRow("last only") << QString() << "Lee" << " Lee";
    // With neither name part the title falls back to a fixed text; with one part the space
    // separator remains.
    QTest::newRow("none") << QString() << QString() << "Empty name";
}

void TestItemRecords::contactTitle()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, title);
    // A default-constructed record with fields set directly, so no libpst item is involved.
    PstContactItem c;
    if (!first.isNull())
        c.setField(PstKey::FirstName, first);
    if (!last.isNull())
        c.setField(PstKey::Surname, last);
    QCOMPARE(c.title(), title);
}

void TestItemRecords::calendarKeysAndDuration_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");  // -1: no end date
    QTest::addColumn<QString>("duration");
    // Midnight UTC of the day containing 1700000000, plus nine hours: 1700000000 % 86400 = 80000,
    // so nine = 1699920000 + 32400 = 1699952400.
    const qint64 nine = 1700000000 - 1700000000 % 86400 + 9 * 3600;
    QTest::newRow("45 minutes") << nine << nine + 45 * 60 << "45 m";
    QTest::newRow("09:00-10:30") << nine << nine + 90 * 60 << "1 h 30 m";
    QTest::newRow("two hours") << nine << nine + 7200 << "2 h 0 m";
    // Once days are shown, hours and minutes appear even when zero.
    QTest::newRow("two days") << nine << nine + 2 * 86400 << "2 d 0 h 0 m";
    QTest::newRow("day and half hour") << nine << nine + 86400 + 1800 << "1 d 0 h 30 m";
    QTest::newRow("no span") << nine << nine << "0 m";
    // The span is shown without a sign when the end precedes the start: one hour either way.
    QTest::newRow("end before start") << nine + 3600 << nine << "1 h 0 m";
    // Without an end date there is no duration text, and EndDate is absent.
    QTest::newRow("no end date") << qint64(3600) << qint64(-1) << QString();  // no span to show
}

void TestItemRecords::calendarKeysAndDuration()
{
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(QString, duration);
    FakeItem f("IPM.Appointment");
    f.item.appointment = &f.appt;
    f.item.subject = f.str("Standup");
    f.item.body = f.str("Bring notes");
    f.appt.location = f.str("Room 4");
    f.appt.start = f.at(start);
    f.appt.end = end < 0 ? nullptr : f.at(end);
    f.appt.recurrence_description = f.str("every weekday");
    auto r = f.build();
    QVERIFY(r && r->kind() == PstItemKind::Calendar);
    QCOMPARE(r->name(), QStringLiteral("Standup"));
    QCOMPARE(r->title(), QStringLiteral("Standup"));
    QCOMPARE(r->text(PstKey::Location), QStringLiteral("Room 4"));
    QCOMPARE(r->text(PstKey::RecurrenceDescription), QStringLiteral("every weekday"));
    QCOMPARE(r->date(PstKey::StartDate), start);
    QCOMPARE(r->has(PstKey::EndDate), end >= 0);
    QCOMPARE(r->sortTime(), start);
    QCOMPARE(r->durationText(), duration);
}

void TestItemRecords::journal_data()
{
    // Durations are in minutes; journal text drops zero units, unlike calendar durations.
    QTest::addColumn<int>("minutes");  // -1: no duration property
    QTest::addColumn<QString>("text");
    QTest::newRow("absent") << -1 << "0 m";
    QTest::newRow("zero") << 0 << "0 m";
    QTest::newRow("61") << 61 << "1 h 1 m";
    QTest::newRow("90") << 90 << "1 h 30 m";
    // 1500 minutes is 1 d 1 h 0 m, and the zero minutes are dropped.
    QTest::newRow("1500") << 1500 << "1 d 1 h";
    // 1441 minutes is 1 d 0 h 1 m, and the zero hours are dropped.
    QTest::newRow("1441") << 1441 << "1 d 1 m";
}

void TestItemRecords::journal()
{
    QFETCH(int, minutes);
    QFETCH(QString, text);
    FakeItem f("IPM.Activity");
    f.item.journal = &f.journal;
    f.item.subject = f.str("Call");
    f.journal.start = f.at(100);
    f.journal.end = f.at(200);
    f.journal.type = f.str("Phone call");
    f.journal.description = f.str("Telephone");
    PstExtraProperties extra;
    if (minutes >= 0)
        extra.journalDuration = minutes;
    auto r = std::static_pointer_cast<PstJournalItem>(f.build(extra));
    QVERIFY(r);
    // A missing duration reads as 0.
    QCOMPARE(r->duration(), qint64(qMax(minutes, 0)));
    QCOMPARE(r->durationText(), text);
    QCOMPARE(r->name(), QStringLiteral("Call"));
    QCOMPARE(r->date(PstKey::StartTime), qint64(100));
    QCOMPARE(r->date(PstKey::EndTime), qint64(200));
    QCOMPARE(r->text(PstKey::Type), QStringLiteral("Phone call"));
    QCOMPARE(r->text(PstKey::Description), QStringLiteral("Telephone"));

    // Only the duration: still a journal entry.
    f.item.journal = nullptr;
    // Without the journal part, the extra duration alone still produces a journal record; with
    // neither, none is built.
    if (minutes >= 0)
        QCOMPARE(std::static_pointer_cast<PstJournalItem>(f.build(extra))->duration(), qint64(minutes));
    else
        QVERIFY(!f.build(extra));
}

void TestItemRecords::task_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("percent");
    // The fraction becomes a whole percent, and 0.755 must give 75.
    QTest::newRow("0.755") << 0.755 << 75;
    QTest::newRow("0.5") << 0.5 << 50;
    QTest::newRow("1.0") << 1.0 << 100;
    QTest::newRow("0") << 0.0 << 0;
    // NaN must not leak out as a percent; it reads as 0.
    QTest::newRow("nan") << qQNaN() << 0;
}

void TestItemRecords::task()
{
    QFETCH(double, fraction);
    QFETCH(int, percent);
    FakeItem f("IPM.Task");
    // The item's type marks it a task, and the task data comes from extra rather than from a
    // libpst part.
    f.item.type = PST_TYPE_TASK;
    f.item.subject = f.str("File taxes");
    f.item.body = f.str("before April");
    PstTaskRecord t;
    t.percentComplete = fraction;
    t.status = 1;
    t.complete = 1;
    t.actualEffort = 60;
    t.estimatedEffort = 960;
    t.owner = QByteArray("Ann Lee");
    // The FILETIME is copied out of the pool, so later at() calls do not affect it.
    t.start = *f.at(1000);
    t.due = *f.at(2000);
    t.completed = *f.at(3000);
    PstExtraProperties extra;
    extra.task = t;
    auto r = std::static_pointer_cast<PstTaskItem>(f.build(extra));
    QVERIFY(r);
    QCOMPARE(r->percentComplete(), percent);
    QCOMPARE(r->status(), 1);
    QVERIFY(r->complete());
    QCOMPARE(r->actualEffort(), 60);
    QCOMPARE(r->estimatedEffort(), 960);
    QCOMPARE(r->name(), QStringLiteral("File taxes"));
    QCOMPARE(r->text(PstKey::Owner), QStringLiteral("Ann Lee"));
    QCOMPARE(r->date(PstKey::StartDate), qint64(1000));
    QCOMPARE(r->date(PstKey::DueDate), qint64(2000));
    QCOMPARE(r->date(PstKey::CompletedDate), qint64(3000));

    // Only a due date: not started, nothing else.
    PstTaskRecord dueOnly;
    dueOnly.due = *f.at(5000);
    extra.task = dueOnly;
    r = std::static_pointer_cast<PstTaskItem>(f.build(extra));
    QCOMPARE(r->status(), 0);
    QCOMPARE(r->percentComplete(), 0);
    QVERIFY(!r->complete());
    // With only a due date, status and percent read 0 with no fields of their own; the body adds
    // no field either.
    QCOMPARE(r->fields().keys(), QStringList({"dueDate", "subject"}));

    // No task properties at all.
    r = std::static_pointer_cast<PstTaskItem>(f.build());
    // With no task record in extra, only the subject remains.
    QCOMPARE(r->fields().keys(), QStringList({"subject"}));
}

void TestItemRecords::noteKeys()
{
    FakeItem f("IPM.StickyNote");
    f.item.type = PST_TYPE_STICKYNOTE;
    f.item.subject = f.str("Milk");
    f.item.body = f.str("Milk\nEggs");
    f.item.create_date = f.at(500);
    f.item.modify_date = f.at(600);
    auto r = f.build();
    QVERIFY(r && r->kind() == PstItemKind::Note);
    QCOMPARE(r->title(), QStringLiteral("Milk"));
    QCOMPARE(r->date(PstKey::CreateDate), qint64(500));
    QCOMPARE(r->date(PstKey::ModifyDate), qint64(600));
    // A note sorts by its creation date.
    QCOMPARE(r->sortTime(), qint64(500));
    QCOMPARE(r->iconPath(), QStringLiteral(":/img/notepaper@3x.png"));
    // The page shows the note's text.
    PstItemBody body;
    body.plain = QStringLiteral("Milk\nEggs");
    const QList<InfoSection> sections = r->infoSections(body);
    QCOMPARE(sections.size(), 1);
    // One untitled row holding the plain body.
    QCOMPARE(sections.first().rows, (QList<QPair<QString, QString>>{{QString(), body.plain}}));
}

void TestItemRecords::effortText_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("text");
    // The rows require 60 minutes per hour, 480 per day and 2400 per week, with the largest unit
    // that divides evenly; 90 minutes divides into none of them and gives an empty text.
    QTest::newRow("0") << 0 << "0 hours";
    QTest::newRow("60") << 60 << "1 hour";
    QTest::newRow("90") << 90 << QString();
    QTest::newRow("180") << 180 << "3 hours";
    QTest::newRow("480") << 480 << "1 day";
    QTest::newRow("960") << 960 << "2 days";
    QTest::newRow("2400") << 2400 << "1 week";
    QTest::newRow("4800") << 4800 << "2 weeks";
}

void TestItemRecords::effortText()
{
    QFETCH(int, minutes);
    QFETCH(QString, text);
    QCOMPARE(PstTaskItem::effortText(minutes), text);
}

void TestItemRecords::infoSections()
{
    PstTaskItem task;
    // Status 7 is outside the known states, so its Status row has an empty value.
    task.setStatus(7);
    task.setPercentComplete(100);
    const auto sections = task.infoSections({});
    QCOMPARE(sections.size(), 3);
    QCOMPARE(sections[1].title, QStringLiteral("Task Status"));
    QCOMPARE(sections[1].rows[1], qMakePair(QStringLiteral("Status"), QString()));
    // Row 4 of the status section shows the percent as "100 % completed".
    QCOMPARE(sections[1].rows[4].second, QStringLiteral("100 % completed"));
    QCOMPARE(PstTaskItem::statusText(3), QStringLiteral("waiting on someone else"));

    PstJournalItem journal;
    journal.setField(PstKey::Description, QStringLiteral("Phone call"));
    journal.setField(PstKey::Type, QStringLiteral("IPM.Activity.Phone"));
    // The journal's Type row shows the Description field, not the Type field.
    QCOMPARE(journal.infoSections({})[0].rows[1], qMakePair(QStringLiteral("Type"), QStringLiteral("Phone call")));

    PstCalendarItem appt;
    const auto calendar = appt.infoSections({});
    QCOMPARE(calendar[0].title, QStringLiteral("Appointment Details"));
    // The End Date row is present with an empty value when the record has no end date.
    QCOMPARE(calendar[0].rows[2], qMakePair(QStringLiteral("End Date"), QString()));  // absent: no row

    PstContactItem contact;
    contact.setField(PstKey::BusinessPhone, QStringLiteral("555"));
    // The third section lists phone numbers, with the business phone labelled "Business".
    QCOMPARE(contact.infoSections({})[2].rows[0], qMakePair(QStringLiteral("Business"), QStringLiteral("555")));

    // The notes come from the body read for the page: its plain text, else
    // its HTML as text.
    QCOMPARE(appt.infoSections({QStringLiteral("Bring notes"), QString()}).last().rows,
             (QList<QPair<QString, QString>>{{QString(), QStringLiteral("Bring notes")}}));
    // With only HTML, the notes are converted text: the entity is decoded and the closing
    // paragraph adds a newline.
    QCOMPARE(contact.infoSections({QString(), QStringLiteral("<p>Call &amp; ask</p>")}).last().rows.first().second,
             QStringLiteral("Call & ask\n"));
}

void TestItemRecords::searchTexts()
{
    FakeItem f("IPM.Note");
    f.item.email = &f.email;
    f.email.processed_subject = f.str("Lunch  plans");
    f.email.outlook_sender_name = f.str("Ann");
    f.email.htmlbody = f.str("<b>Pizza</b>&nbsp;at noon <3");
    f.attach("menu.pdf", nullptr, 1, "cid-menu");
    auto mail = f.build();
    const QString text = mail->searchText();
    // Runs of spaces collapse, so "Lunch  plans" appears with one space after the sender name.
    QVERIFY2(text.startsWith(QStringLiteral("Ann Lunch plans")), qPrintable(text));
    // The kept text holds no body.
    QVERIFY2(text.endsWith(QStringLiteral("Ann menu.pdf cid-menu")), qPrintable(text));
    // The Any field is the same cached search text.
    QCOMPARE(mail->fieldText(PstSearchField::Any), text);

    // Changing a record rebuilds the cached text.
    mail->setField(PstKey::Bcc, QStringLiteral("Zed"));
    // setField must invalidate the cached text, or the new Bcc would not be found.
    QVERIFY(mail->searchText().contains(QStringLiteral("Zed")));

    PstNoteItem note;
    note.setField(PstKey::Subject, QStringLiteral("  a \n b "));
    note.setField(PstKey::Description, QString());
    note.setName(note.subject());
    // Whitespace is collapsed and trimmed in every copy of the text that goes into the search
    // string.
    QCOMPARE(note.searchText(), QStringLiteral("a b a b a b"));
    // The Subject field text is the raw subject and the name joined by one space, uncollapsed: " b
    // " + " " + "  a" gives four spaces between b and a.
    QCOMPARE(note.fieldText(PstSearchField::Subject), QStringLiteral("  a \n b    a \n b "));
    QVERIFY(note.fieldText(PstSearchField::From).isEmpty());

    // The Body of the other kinds is what their detail page shows: dates
    // as displayed, never the seconds behind them.
    PstCalendarItem appointment;
    appointment.setField(PstKey::Subject, QStringLiteral("Dentist"));
    appointment.setField(PstKey::Location, QStringLiteral("Elm Street 4"));
    appointment.setField(PstKey::StartDate, qint64(1712763000));
    appointment.setName(appointment.subject());
    // Subject, start date as displayed, location, then the page body; the expected date text
    // matches 1712763000 read in UTC.
    QCOMPARE(appointment.fieldText(PstSearchField::Body, PstItemBody{QStringLiteral("Bring the card"), {}}),
             QStringLiteral("Dentist Apr 10, 2024 at 03:30 PM Elm Street 4 Bring the card"));
    PstTaskItem task;
    task.setField(PstKey::DueDate, qint64(1711962000));
    // The raw seconds must not be searchable; only the displayed date is, and 1711962000 is 1
    // April 2024 09:00 UTC.
    QVERIFY(!task.fieldText(PstSearchField::Body, {}).contains(QStringLiteral("1711962000")));
    QVERIFY(task.fieldText(PstSearchField::Body, {}).contains(QStringLiteral("Apr 01, 2024 at 09:00 AM")));
}

void TestItemRecords::htmlToText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("entities") << "<style>p{}</style><p>a&amp;b&#233;&#x41;</p>" << "a&b\u00e9A\n";
    QTest::newRow("head dropped") << "<HEAD><title>T</title></HEAD><body>x<br/>y</body>" << "x\ny";
    // Unknown entities and a bare ampersand are kept as written.
    QTest::newRow("unknown entity") << "a &lt; b &bogus; &" << "a < b &bogus; &";
    // Decoded in place: a code point past U+FFFF takes two code units.
    QTest::newRow("entities past U+FFFF, any case") << "&#x1F600;&#128512;&AMP;&Hellip;&#0;"
                                                    << QStringLiteral("\U0001F600\U0001F600&\u2026&#0;");
    // Removing <b> joins "&am" and "p;" into "&amp;", which is decoded; <br> becomes a newline, so
    // "&lt" stays undecoded.
    QTest::newRow("entity around a tag") << "&am<b>p;&lt<br>;" << "&&lt\n;";
    // An unclosed script keeps its content as text, and the tags inside it are still removed.
    QTest::newRow("unclosed script") << "<script>never closed <b>x</b>" << "never closed x";
    QTest::newRow("lone angle") << "x < y" << "x < y";
    // Hostile markup must stay a single pass.
    QTest::newRow("many scripts") << QString("<script>").repeated(50000) + "end" << "end";
    QTest::newRow("many ampersands") << QString("&").repeated(200000) << QString("&").repeated(200000);
    // Unterminated "<a" sequences are kept literally after the converted paragraph.
    QTest::newRow("many open tags") << "<p>a</p>" + QString("<a").repeated(100000) << "a\n" + QString("<a").repeated(100000);
}

void TestItemRecords::htmlToText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(PstMailItem::htmlToText(html), text);
}

void TestItemRecords::plainTextLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    // The trailing full stop stays outside the link, and "&" is escaped in both the href and the
    // link text.
    QTest::newRow("web address, the sentence's full stop outside")
        << QStringLiteral("See https://a.example/x?y=1&z=2.")
        << QStringLiteral("See <a href=\"https://a.example/x?y=1&amp;z=2\">https://a.example/x?y=1&amp;z=2</a>.");
    QTest::newRow("www name and mailto, in brackets")
        << QStringLiteral("(www.example.com) or mailto:ann@example.com")
        << QStringLiteral("(<a href=\"http://www.example.com\">www.example.com</a>) or "
                          "<a href=\"mailto:ann@example.com\">mailto:ann@example.com</a>");
    // Markup in plain text is escaped rather than rendered, and a double quote ends the address,
    // so it cannot break out of the href.
    QTest::newRow("markup stays text, a quote ends the address")
        << QStringLiteral("<b>http://x.example/\"onmouseover=alert(1)</b>")
        << QStringLiteral("&lt;b&gt;<a href=\"http://x.example/\">http://x.example/</a>&quot;onmouseover=alert(1)&lt;/b&gt;");
    QTest::newRow("other schemes and bare words are not links")
        << QStringLiteral("javascript:alert(1) file:///etc/passwd http:// www.")
        << QStringLiteral("javascript:alert(1) file:///etc/passwd http:// www.");
}

void TestItemRecords::plainTextLinks()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(PstMailItem::linkifiedText(text), html);
    // The full HTML page of a plain body must contain the linkified text.
    QVERIFY(PstMailItem::plainBodyHtml(text).contains(html));
}

void TestItemRecords::clones()
{
    auto journal = std::make_shared<PstJournalItem>();
    journal->setDuration(61);
    journal->setField(PstKey::Subject, QStringLiteral("s"));
    journal->setDepth(2);
    auto jc = std::static_pointer_cast<PstJournalItem>(journal->clone());
    QCOMPARE(jc->duration(), qint64(61));
    QCOMPARE(jc->depth(), 2);
    jc->setField(PstKey::Subject, QStringLiteral("changed"));
    // Changing the clone's field must leave the original's subject unchanged.
    QCOMPARE(journal->subject(), QStringLiteral("s"));  // the map detached

    FakeItem f("IPM.Note");
    f.item.email = &f.email;
    f.attach("a.txt", nullptr, 5);
    auto mail = std::static_pointer_cast<PstMailItem>(f.build());
    auto mc = std::static_pointer_cast<PstMailItem>(mail->clone());
    QCOMPARE(mc->id(), mail->id());
    // Comparing shared_ptrs compares pointers, so the clone shares the same attachment objects.
    QCOMPARE(mc->attachments().first(), mail->attachments().first());

    auto task = std::make_shared<PstTaskItem>();
    task->setStatus(4);
    task->setPercentComplete(30);
    task->setEstimatedEffort(120);
    auto tc = std::static_pointer_cast<PstTaskItem>(task->clone());
    QCOMPARE(tc->status(), 4);
    QCOMPARE(tc->percentComplete(), 30);
    QCOMPARE(tc->estimatedEffort(), 120);
    // A clone is not attached to any parent.
    QVERIFY(!tc->parent());
}

// The packed map answers as a plain map given the same values would: texts
// of any script, empty and null ones, dates, replaced values, keys it does
// not know, other types and texts UTF-8 cannot carry; the name is kept
// beside it, and a name that is the subject survives a new subject.
void TestItemRecords::packedFields()
{
    // A lone high surrogate followed by "x", which UTF-8 cannot encode; the packed map must still
    // return it unchanged.
    const QString lone = QString(QChar(0xd800)) + QStringLiteral("x");
    // Order matters: Recipients is set twice, so "second" must replace "first", as it does in a
    // plain map.
    const QList<QPair<QString, QVariant>> sets{
        {PstKey::Subject, QStringLiteral("Grüße ✓ 日本")},
        {PstKey::Sender, QString(QLatin1String(""))},
        {PstKey::SenderAddr, QString()},
        {PstKey::SentDate, QVariant::fromValue<qint64>(-12345678901LL)},
        {PstKey::Recipients, QStringLiteral("first")},
        {QStringLiteral("custom.key"), QStringLiteral("custom")},
        {PstKey::Cc, 7},
        {PstKey::Recipients, QStringLiteral("second")},
        {PstKey::Bcc, lone},
    };
    auto mail = std::make_shared<PstMailItem>();
    PstItem::Fields expected;
    for (const auto& [key, value] : sets) {
        mail->setField(key, value);
        expected.insert(key, value);
    }
    // The whole map, its key order, and each value's type must equal a plain map filled the same
    // way.
    QCOMPARE(mail->fields(), expected);
    QCOMPARE(mail->fields().keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(mail->has(it.key()), qPrintable(it.key()));
        QCOMPARE(mail->value(it.key()), it.value());
        QCOMPARE(mail->value(it.key()).typeId(), it.value().typeId());
    }
    // A null string stays null, distinct from the empty string stored for Sender.
    QVERIFY(mail->value(PstKey::SenderAddr).toString().isNull());
    QCOMPARE(mail->text(PstKey::Bcc), lone);
    QVERIFY(!mail->has(PstKey::ArrivalDate));
    // A key that was never set reads as an invalid QVariant.
    QVERIFY(!mail->value(PstKey::ArrivalDate).isValid());

    mail->setName(QStringLiteral("the name"));
    QCOMPARE(mail->name(), QStringLiteral("the name"));
    QCOMPARE(mail->fields(), expected);  // the name is no field
    auto note = std::make_shared<PstNoteItem>();
    note->setField(PstKey::Subject, QStringLiteral("old"));
    note->setName(note->subject());
    note->setField(PstKey::Subject, QStringLiteral("new"));
    // The name is a copy taken when set, so it keeps the old subject, and clones keep it too.
    QCOMPARE(note->name(), QStringLiteral("old"));
    QCOMPARE(note->clone()->name(), QStringLiteral("old"));
    QCOMPARE(note->clone()->subject(), QStringLiteral("new"));
}

QTEST_GUILESS_MAIN(TestItemRecords)
#include "tst_item_records.moc"
