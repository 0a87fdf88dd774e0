// Records read back from generated PST files, Unicode and ANSI: every key of
// every kind, dates, the task and journal cases, message classes, nameless
// attachments, attachments of every kind and attached messages, senders
// known only by their Exchange path, wrong-typed values and 8-bit texts.

#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstTextDecoding.h"

#include "FormatFixtures.h"
#include "PstWriter.h"

#include <QtTest>

using namespace pstw;

namespace {

// Builds one generated mailbox per file format through writeFixture, stores each message's id
// under a short string key, and checks the records that the factory makes from those messages.
// initTestCase_data adds the formats as global rows, so every test function runs once per format.
// fixture() and record() look up the handle, the ids and the records of the current format in
// m_files. Each test compares records fetched by key against the values written in writeFixture,
// so a new case needs a message there and its key here, and the counts in everyObjectBuilds must
// follow.
const QDateTime kSent(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
const QDateTime kStart(QDate(2024, 6, 3), QTime(9, 0), Qt::UTC);
const QByteArray kGbkSubject("\xD6\xD0\xCE\xC4\xD6\xF7\xCC\xE2");  // 中文主题
// PNG signature bytes followed by filler; logo attachments carry these bytes, and tests compare
// them both raw and base64-encoded inside data URLs.
const QByteArray kPng("\x89PNG\r\n\x1a\n-fake-image-bytes");

// The handle and the key-to-id map of the format now under test.
struct Fixture {
    PstFileHandle handle;
    QHash<QString, MessageId> ids;
};

// Key of a named property in the task set, with l as its id.
PropKey task(uint32_t l) { return PropKey::named(pset::task(), l); }

// Returns an empty string on success or the writer's error text; ids is filled as each message is
// added, before finish runs.
QString writeFixture(const QString& path, PstFormat format, QHash<QString, MessageId>* ids)
{
    PstWriter w(path, format);
    const FolderId inbox = w.addFolder(w.ipmSubtree(), "Inbox");
    const FolderId contacts = w.addFolder(w.ipmSubtree(), "Contacts", "IPF.Contact");
    const FolderId calendar = w.addFolder(w.ipmSubtree(), "Calendar", "IPF.Appointment");
    const FolderId tasks = w.addFolder(w.ipmSubtree(), "Tasks", "IPF.Task");
    const FolderId journal = w.addFolder(w.ipmSubtree(), "Journal", "IPF.Journal");
    const FolderId notes = w.addFolder(w.ipmSubtree(), "Notes", "IPF.StickyNote");

    MessageSpec full;
    full.subject = "Quarterly report";
    full.body = QStringLiteral("Plain body");
    full.html = QByteArray("<html><body><p>Hi <img src=\"cid:logo\"></p></body></html>");
    full.senderName = "Ann Lee";
    full.senderEmail = "ann@example.com";
    full.sent = kSent;
    full.received = kSent.addSecs(60);
    // One recipient of each kind (To, Cc and Bcc), read back through recipients, cc and bcc as
    // display names.
    full.recipients = {{"Bob", "bob@example.com"}, {"Cy", "cy@example.com", Recipient::Cc},
                       {"Di", "di@example.com", Recipient::Bcc}};
    // The report time is written 120 seconds after sending and is checked through
    // date(ReportTime).
    full.props.setTime(tag::ReportTime, kSent.addSecs(120));
    full.attachments.push_back(AttachmentSpec::file("A.txt", "alpha", "text/plain"));
    // With noFileName set, this attachment is written without a name, and the reader is expected
    // to skip it and go on to the next.
    AttachmentSpec nameless = AttachmentSpec::file("ignored.bin", "nameless");
    nameless.noFileName = true;
    full.attachments.push_back(nameless);
    // Content id logo matches the cid:logo in the HTML above, so displayHtml can inline this
    // image.
    full.attachments.push_back(AttachmentSpec::file("logo.png", kPng, "image/png", "logo"));
    ids->insert("full", w.addMail(inbox, full));

    // Adds a mail with the given message class and a body built from the subject, and files its id
    // under key.
    auto mailOf = [&](const QString& key, const QString& cls, const QString& subject) {
        MessageSpec m;
        m.messageClass = cls;
        m.subject = subject;
        m.body = QStringLiteral("body of ") + subject;
        m.senderName = "Ann Lee";
        m.senderEmail = "ann@example.com";
        m.sent = kSent;
        ids->insert(key, w.addMail(inbox, m));
        return m;
    };
    // A signed message class with one multipart/signed attachment; it must still read as mail that
    // keeps that attachment.
    MessageSpec signedMail;
    signedMail.messageClass = "IPM.Note.SMIME.MultipartSigned";
    signedMail.subject = "Signed";
    signedMail.senderName = "Ann Lee";
    signedMail.attachments.push_back(AttachmentSpec::file("smime.p7m", "signed-bytes", "multipart/signed"));
    ids->insert("signed", w.addMail(inbox, signedMail));
    mailOf("ndr", "REPORT.IPM.Note.NDR", "Undeliverable: Lunch");
    mailOf("lower", "ipm.note", "Lower case class");
    mailOf("post", "IPM.Post", "A post");

    AppointmentSpec meeting;
    meeting.subject = "Planning";
    meeting.location = "Room 4";
    meeting.start = kStart;
    meeting.end = kStart.addSecs(5400);
    meeting.organizerName = "Ann Lee";
    meeting.organizerEmail = "ann@example.com";
    meeting.attendees = {{"Bob", "bob@example.com"}};
    // A meeting request filed in the inbox; messageClasses expects it to read as mail, not as
    // calendar.
    meeting.meetingRequest = true;
    ids->insert("meeting", w.addAppointment(inbox, meeting));

    MessageSpec exchange;
    exchange.subject = "From Exchange";
    exchange.senderName = "Ann Lee";
    // The sender's address is only an Exchange path, with no SMTP value anywhere.
    exchange.props.setText(tag::SentRepresentingEmailAddress, "/o=ExchangeLabs/ou=Exchange/cn=Recipients/cn=ann");
    ids->insert("exchange", w.addMail(inbox, exchange));

    MessageSpec undated;
    undated.subject = "No date";
    ids->insert("undated", w.addMail(inbox, undated));

    MessageSpec wrongTypes;
    wrongTypes.subject = "Wrong types";
    // Properties written as 32-bit integers where a date and a text are expected.
    wrongTypes.props.setInt32(tag::ClientSubmitTime, 12345);
    wrongTypes.props.setInt32(tag::DisplayTo, 7);
    ids->insert("wrongTypes", w.addMail(inbox, wrongTypes));

    // 8-bit texts: bytes as stored, no code page on the message.
    MessageSpec gbk;
    gbk.props.setString8(tag::Subject, kGbkSubject);
    gbk.props.setString8(tag::ConversationTopic, kGbkSubject);
    gbk.props.setString8(tag::Body, QByteArray("\xC4\xE3\xBA\xC3"));
    ids->insert("gbk", w.addMail(inbox, gbk));
    MessageSpec latin;
    latin.props.setString8(tag::Subject, QByteArray("caf\xE9"));
    latin.props.setString8(tag::ConversationTopic, QByteArray("caf\xE9"));
    latin.props.setString8(tag::SentRepresentingName, QByteArray("Jos\xE9 \x93Pepe\x94"));
    ids->insert("cp1252", w.addMail(inbox, latin));
    MessageSpec gbHtml;
    gbHtml.subject = "GB html";
    // The charset is declared only in the HTML meta tag.
    gbHtml.html = QByteArray("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                             "</head><body>\xC4\xE3\xBA\xC3</body></html>");
    ids->insert("gbHtml", w.addMail(inbox, gbHtml));
    MessageSpec winHtml;
    winHtml.subject = "1252 html";
    winHtml.html = QByteArray("<html><head><meta charset=\"windows-1252\"></head><body>caf\xE9</body></html>");
    ids->insert("winHtml", w.addMail(inbox, winHtml));
    MessageSpec bareHtml;
    bareHtml.subject = "undeclared html";
    // No charset is declared anywhere, so the reader must not guess one.
    bareHtml.html = QByteArray("<p>caf\xE9</p>");
    ids->insert("bareHtml", w.addMail(inbox, bareHtml));
    MessageSpec accented;  // 8-bit in ANSI files, without a code page
    accented.subject = QString::fromUtf8("Résumé attached");
    accented.attachments.push_back(AttachmentSpec::file(QString::fromUtf8("Résumé.txt"), "cv"));
    ids->insert("accented", w.addMail(inbox, accented));
    MessageSpec declared;  // a code page on the message: libpst converts
    declared.props.setInt32(tag::MessageCodepage, 936);
    declared.props.setString8(tag::ConversationTopic, kGbkSubject);
    declared.props.setString8(tag::SentRepresentingName, QByteArray("\xB0\xA1"));
    ids->insert("declared", w.addMail(inbox, declared));

    // Subjects: the item's own, else its conversation topic.
    MessageSpec forward;  // a forward's topic is the original's subject
    forward.subject = "FW: New PNR points for Transwestern";
    // Both a subject and a topic are set, and the subject must win.
    forward.props.setText(tag::ConversationTopic, "New PNR points for Transwestern");
    ids->insert("forward", w.addMail(inbox, forward));
    MessageSpec topicOnly;
    // There is no subject at all, so the topic is the only source.
    topicOnly.props.setText(tag::ConversationTopic, "Only a topic");
    ids->insert("topicOnly", w.addMail(inbox, topicOnly));
    MessageSpec gbkSubject;  // 8-bit subject without a topic, no code page
    // The text is written as GBK bytes, and subjects expects it back unchanged.
    gbkSubject.props.setString8(tag::Subject, QString::fromUtf8("会议纪要：第二季度计划"), "GBK");
    ids->insert("gbkSubject", w.addMail(inbox, gbkSubject));
    MessageSpec cyrillicSubject;  // 8-bit subject with its code page
    cyrillicSubject.props.setString8(tag::Subject, QString::fromUtf8("Отчёт за март"), "WINDOWS-1251");
    // The code page number matches the encoding used to write the bytes.
    cyrillicSubject.props.setInt32(tag::MessageCodepage, 1251);
    ids->insert("cyrillicSubject", w.addMail(inbox, cyrillicSubject));

    // A forward carries its original (and one more message) as attached messages.
    MessageSpec original;
    original.subject = "Lunch on Friday";
    original.body = QStringLiteral("Noon at the usual place");
    MessageSpec slashed;
    slashed.subject = "Q1/Q2 plan";
    MessageSpec forwarded;
    forwarded.subject = "FW: Lunch on Friday";
    forwarded.senderName = "Ann Lee";
    // Two messages with a file between them; the embedded messages become .eml names, and the
    // slash in the second subject must not survive.
    forwarded.attachments.push_back(AttachmentSpec::message(original));
    forwarded.attachments.push_back(AttachmentSpec::file("menu.pdf", "%PDF-menu"));
    forwarded.attachments.push_back(AttachmentSpec::message(slashed));
    ids->insert("forwarded", w.addMail(inbox, forwarded));

    // Bodies kept only as compressed RTF, in both forms; a plain body wins.
    MessageSpec rtfText;
    // Only an RTF body, whose \par breaks must come back as CRLF.
    rtfText.subject = "Synchronization Log:";
    rtfText.rtf = QByteArray("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0 "
                             "13:41 Synchronizer\\par 13:42 Done\\par}");
    ids->insert("rtfText", w.addMail(inbox, rtfText));
    MessageSpec rtfHtml;
    rtfHtml.subject = "Encapsulated HTML";
    // RTF wrapping HTML: the htmltag groups carry the HTML, and the \htmlrtf span is RTF-only text
    // that must not appear in it.
    rtfHtml.rtf = QByteArray("{\\rtf1\\ansi\\fromhtml1 \\deff0{\\fonttbl{\\f0 Arial;}}"
                             "{\\*\\htmltag <html><body><p>}Hello {\\*\\htmltag <img src=\"cid:logo\">}"
                             "\\htmlrtf [image]\\htmlrtf0{\\*\\htmltag </p></body></html>}}");
    rtfHtml.attachments.push_back(AttachmentSpec::file("logo.png", kPng, "image/png", "logo"));
    ids->insert("rtfHtml", w.addMail(inbox, rtfHtml));
    MessageSpec rtfAndBody;
    rtfAndBody.subject = "Both";
    rtfAndBody.body = QStringLiteral("Plain wins");
    rtfAndBody.rtf = QByteArray("{\\rtf1 RTF loses}");
    ids->insert("rtfAndBody", w.addMail(inbox, rtfAndBody));


    // their SMTP addresses.
    const QString exchangePath = "/o=ExchangeLabs/ou=Exchange/cn=Recipients/cn=ann";
    MessageSpec smtpBoth;
    smtpBoth.subject = "Exchange sender with SMTP addresses";
    smtpBoth.senderName = "Ann Lee";
    // Both SMTP properties are set; exchangeSenders expects the value under 0x5D02.
    smtpBoth.props.setText(tag::SentRepresentingEmailAddress, exchangePath);
    smtpBoth.props.setText(PropKey(0x5D02), "ann@example.com");
    smtpBoth.props.setText(PropKey(0x5D01), "assistant@example.com");
    ids->insert("smtpBoth", w.addMail(inbox, smtpBoth));
    MessageSpec smtpSender;
    smtpSender.subject = "Exchange sender, sender SMTP only";
    smtpSender.senderName = "Ann Lee";
    smtpSender.props.setText(tag::SentRepresentingEmailAddress, exchangePath);
    // Only 0x5D01 is set, so its value is the expected address.
    smtpSender.props.setText(PropKey(0x5D01), "ann.lee@example.com");
    ids->insert("smtpSender", w.addMail(inbox, smtpSender));

    ContactSpec c;
    // fileUnder is read back as the full name, while the title joins the given name and surname.
    c.givenName = "Ann"; c.surname = "Lee"; c.fileUnder = "Lee, Ann"; c.company = "Acme";
    c.department = "Sales"; c.jobTitle = "Manager";
    c.email1 = "ann@example.com"; c.email2 = "ann@home.example"; c.email3 = "al@example.org";
    c.businessPhone = "555-0001"; c.homePhone = "555-0002"; c.mobilePhone = "555-0003";
    c.carPhone = "555-0004"; c.otherPhone = "555-0005"; c.callbackPhone = "555-0006";
    c.companyPhone = "555-0007"; c.primaryFax = "555-0008"; c.businessFax = "555-0009"; c.homeFax = "555-0010";
    c.homeAddress = "1 Home St"; c.businessAddress = "2 Work Ave"; c.otherAddress = "3 Other Rd";
    c.businessHomePage = "https://acme.example"; c.personalHomePage = "https://ann.example";
    c.note = "Met at the fair";
    ids->insert("contact", w.addContact(contacts, c));
    ContactSpec subContact;
    subContact.givenName = "Sub";
    subContact.surname = "Class";
    // A contact under a derived message class, which must still read as a contact.
    MessageSpec customContact = subContact.toMessage();
    customContact.messageClass = "IPM.Contact.Custom";
    ids->insert("contactSub", w.addMessage(contacts, customContact));

    AppointmentSpec a;
    a.subject = "Standup";
    a.location = "Room 1";
    a.body = "Bring notes";
    a.start = kStart;
    a.end = kStart.addSecs(5400);
    a.recurrence = Recurrence{Recurrence::Weekly, 1, 10, "every Monday"};
    ids->insert("appointment", w.addAppointment(calendar, a));
    // The same appointment fields under a derived class, which must still read as calendar.
    MessageSpec occurrence = a.toMessage();
    occurrence.messageClass = "IPM.Appointment.Occurrence";
    ids->insert("appointmentSub", w.addMessage(calendar, occurrence));

    // Every kind keeps its attachments.
    auto withFiles = [](MessageSpec m, const QStringList& names) {
        // Adds one file per name, whose bytes are "bytes of " plus the name; the message is taken
        // by value, so the spec passed in is not changed.
        for (const QString& name : names)
            m.attachments.push_back(AttachmentSpec::file(name, "bytes of " + name.toUtf8()));
        return m;
    };
    AppointmentSpec review;
    review.subject = "Review";
    review.start = kStart;
    review.end = kStart.addSecs(3600);
    ids->insert("appointmentFiles", w.addMessage(calendar, withFiles(review.toMessage(), {"invite.ics", "agenda.pdf"})));
    TaskSpec plan;
    plan.subject = "Plan";
    ids->insert("taskFile", w.addMessage(tasks, withFiles(plan.toMessage(), {"steps.txt"})));
    ContactSpec carded;
    carded.givenName = "Cy";
    ids->insert("contactFile", w.addMessage(contacts, withFiles(carded.toMessage(), {"photo.jpg"})));
    JournalSpec minuted;
    minuted.subject = "Minutes";
    ids->insert("journalFile", w.addMessage(journal, withFiles(minuted.toMessage(), {"minutes.docx"})));
    NoteSpec guest;
    guest.subject = "Wi-Fi";
    guest.body = "guest: tea-time-2024";
    ids->insert("noteFile", w.addMessage(notes, withFiles(guest.toMessage(), {"router.png"})));

    TaskSpec t;
    t.subject = "File taxes";
    t.body = "before April";
    t.start = kStart;
    t.due = kStart.addDays(7);
    t.completed = kStart.addDays(5);
    // Written as 0.755 and expected back as 75, not 76.
    t.percentComplete = 0.755;
    t.status = 2;
    t.actualEffort = 60;
    t.estimatedEffort = 960;
    t.complete = true;
    t.owner = "Ann Lee";
    ids->insert("task", w.addTask(tasks, t));
    TaskSpec dueOnly;
    dueOnly.subject = "Due only";
    dueOnly.due = kStart;
    ids->insert("taskDue", w.addTask(tasks, dueOnly));
    TaskSpec none;  // Outlook's "none" for both dates
    none.subject = "Someday";
    none.start = none.due = QDateTime(QDate(4501, 1, 1), QTime(0, 0), Qt::UTC);
    ids->insert("taskNone", w.addTask(tasks, none));
    TaskSpec half;
    half.subject = "Half";
    half.percentComplete = 0.5;
    half.complete = false;
    ids->insert("taskHalf", w.addTask(tasks, half));
    TaskSpec done;
    done.subject = "Done";
    done.percentComplete = 1.0;
    // Only the percentage is set, as 1.0, which reads back as 100.
    ids->insert("taskDone", w.addTask(tasks, done));
    TaskSpec oddTypes;
    oddTypes.subject = "Odd types";
    oddTypes.props.setInt32(task(lid::TaskDueDate), 5);          // not a date: ignored
    oddTypes.props.setInt32(task(lid::PercentComplete), 1);      // too short for a double
    oddTypes.props.setString8(task(lid::TaskStatus), QByteArray("\x03\0\0\0", 4));
    ids->insert("taskOdd", w.addTask(tasks, oddTypes));
    TaskSpec customTask;
    customTask.subject = "Custom task";
    // Status 1 on a derived class checks that task fields survive the change of class.
    customTask.status = 1;
    MessageSpec taskSub = customTask.toMessage();
    taskSub.messageClass = "IPM.Task.Custom";
    ids->insert("taskSub", w.addMessage(tasks, taskSub));

    JournalSpec j;
    j.subject = "Call with Bob";
    j.body = "Talked budgets";
    j.type = "Phone call";
    j.typeDescription = "Telephone";
    j.start = kStart;
    j.end = kStart.addSecs(5400);
    // 90 minutes, matching the 5400 seconds between start and end.
    j.durationMinutes = 90;
    ids->insert("journal", w.addJournal(journal, j));
    JournalSpec noDuration;
    noDuration.subject = "No duration";
    noDuration.start = kStart;
    ids->insert("journalPlain", w.addJournal(journal, noDuration));
    JournalSpec customJournal;
    customJournal.subject = "Custom journal";
    // 61 minutes on a derived class; journalSub must keep this value.
    customJournal.durationMinutes = 61;
    MessageSpec journalSub = customJournal.toMessage();
    journalSub.messageClass = "IPM.Activity.Custom";
    ids->insert("journalSub", w.addMessage(journal, journalSub));

    NoteSpec n;
    n.subject = "Milk";
    n.body = "Milk\r\nEggs";
    n.created = kSent;
    n.modified = kSent.addSecs(3600);
    ids->insert("note", w.addNote(notes, n));
    NoteSpec pinkNote;
    pinkNote.subject = "Pink";
    pinkNote.created = kSent;
    MessageSpec noteSub = pinkNote.toMessage();
    noteSub.messageClass = "IPM.StickyNote.Pink";
    ids->insert("noteSub", w.addMessage(notes, noteSub));

    // Ids were filed as messages were added, but the file exists only once finish succeeds.
    if (!w.finish())
        return w.errorString();
    return QString();
}

} // namespace

class TestItemsPstWriter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void initTestCase_data();
    void everyObjectBuilds();
    void mailKeys();
    void messageClasses();
    void attachments();
    void contactKeys();
    void appointmentKeys();
    void taskCases();
    void journalCases();
    void noteKeys();
    void wrongTypes();
    void eightBitTexts();
    void missingDates();
    void subjects_data();
    void subjects();
    void attachmentsOfEveryKind_data();
    void attachmentsOfEveryKind();
    void attachedMessages();
    void exchangeSenders_data();
    void exchangeSenders();
    void rtfBodies();

private:
    Fixture fixture();
    PstItemPtr record(const QString& key);

    FormatFixtures m_files;
};

void TestItemsPstWriter::initTestCase_data()
{
    // The rows added here are global data, so each test function runs once per row.
    FormatFixtures::addFormats();
}

void TestItemsPstWriter::initTestCase()
{
    // create builds the files through writeFixture; if it fails here, no test function runs.
    QVERIFY(m_files.create(QStringLiteral("items"), writeFixture));
}

// Pairs the handle with the id map of the format that the current global row selects.
Fixture TestItemsPstWriter::fixture()
{
    return {m_files.handle(), m_files.ids[m_files.format()]};
}

PstItemPtr TestItemsPstWriter::record(const QString& key)
{
    // A missing key only warns; the record is still looked up, and callers check the result.
    if (!m_files.id(key))
        qWarning() << "no fixture message" << key;
    return m_files.record(key);
}

void TestItemsPstWriter::everyObjectBuilds()
{
    // Walk the folders below the top of folders through the factory, as the
    // loaders do for every object that is not a folder.
    const Fixture f = fixture();
    QHash<PstItemKind, int> kinds;
    int folders = 0;
    const PstLock lock;
    // The head descriptor is parsed only to find the top of folders, and it is freed at once.
    pst_item* root = pst_parse_item(f.handle.get(), f.handle->d_head, nullptr);
    QVERIFY(root);
    pst_desc_tree* top = pst_getTopOfFolders(f.handle.get(), root);
    pst_freeItem(root);
    QVERIFY(top && top->child);
    // pending holds the first child of each sibling chain; each pass walks one chain and queues
    // the chains below it, so every level is visited without recursion.
    QList<pst_desc_tree*> pending = {top->child};
    while (!pending.isEmpty()) {
        for (pst_desc_tree* d = pending.takeFirst(); d; d = d->next) {
            if (d->child)
                pending << d->child;
            // Objects that fail to parse are skipped and not counted.
            pst_item* item = pst_parse_item(f.handle.get(), d, nullptr);
            if (!item)
                continue;
            // When the factory declines an object, it counts as a folder only if the raw item is
            // one; the raw item is freed after either branch.
            if (PstItemPtr r = createItemRecord(lock, f.handle.get(), d, item)) {
                ++kinds[r->kind()];
                // Every kind carries its descriptor id and is found by it.
                QCOMPARE(r->id(), d->d_id);
                const PstItemPtr again = loadItemById(f.handle, r->id());
                QVERIFY(again && again->kind() == r->kind());
            } else if (item->folder)
                ++folders;
            pst_freeItem(item);
        }
    }
    // The 26 mails are the 25 addMail calls plus the meeting request, and the 8 tasks are six
    // addTask calls plus taskFile and taskSub.
    QCOMPARE(kinds.value(PstItemKind::Mail), 26);
    QCOMPARE(kinds.value(PstItemKind::Contact), 3);
    QCOMPARE(kinds.value(PstItemKind::Calendar), 3);
    QCOMPARE(kinds.value(PstItemKind::Task), 8);
    QCOMPARE(kinds.value(PstItemKind::Journal), 4);
    QCOMPARE(kinds.value(PstItemKind::Note), 3);
    QCOMPARE(kinds.value(PstItemKind::Folder), 0);  // folders are no items
    QCOMPARE(folders, 7);
}

void TestItemsPstWriter::mailKeys()
{
    auto mail = std::dynamic_pointer_cast<PstMailItem>(record("full"));
    QVERIFY(mail);
    QCOMPARE(mail->id(), uint64_t(fixture().ids.value("full")));
    QCOMPARE(mail->subject(), QStringLiteral("Quarterly report"));
    QCOMPARE(mail->sender(), QStringLiteral("Ann Lee"));
    QCOMPARE(mail->senderAddr(), QStringLiteral("ann@example.com"));
    // Each recipient list holds only the display name.
    QCOMPARE(mail->recipients(), QStringLiteral("Bob"));
    QCOMPARE(mail->cc(), QStringLiteral("Cy"));
    QCOMPARE(mail->bcc(), QStringLiteral("Di"));
    QCOMPARE(mail->sentDate(), kSent.toSecsSinceEpoch());
    QCOMPARE(mail->arrivalDate(), kSent.toSecsSinceEpoch() + 60);
    QCOMPARE(mail->date(PstKey::ReportTime), kSent.toSecsSinceEpoch() + 120);
    // The body is no part of the record: it is read again from the file.
    const PstItemBody body = mail->loadBody();
    QCOMPARE(body.plain, QStringLiteral("Plain body"));
    QVERIFY(body.html.contains(QStringLiteral("cid:logo")));
    // The body search text is the plain body followed by the HTML's text, and the image adds
    // nothing, which gives "Plain body Hi".
    QCOMPARE(mail->fieldText(PstSearchField::Body).simplified(), QStringLiteral("Plain body Hi"));
    QVERIFY(mail->fieldText(PstSearchField::Any).simplified().endsWith(QStringLiteral(" Plain body Hi")));
    QCOMPARE(mail->sortTime(), kSent.toSecsSinceEpoch());
    // A mail's title is its sender's name.
    QCOMPARE(mail->title(), QStringLiteral("Ann Lee"));
    QCOMPARE(mail->filePath().isEmpty(), false);

    auto exchange = std::dynamic_pointer_cast<PstMailItem>(record("exchange"));
    // The key exists, but the Exchange path is dropped, so the address is empty and the From text
    // is the name, a space, and nothing after it.
    QVERIFY(exchange->has(PstKey::SenderAddr));
    QCOMPARE(exchange->senderAddr(), QString());
    QCOMPARE(exchange->fieldText(PstSearchField::From), QStringLiteral("Ann Lee "));

    auto undated = record("undated");
    QVERIFY(!undated->has(PstKey::SentDate));
    // A mail without a sent date sorts at time 0.
    QCOMPARE(undated->sortTime(), qint64(0));
}

void TestItemsPstWriter::messageClasses()
{
    // Every one of these classes (signed, report, meeting request, lower case and post) maps to
    // mail.
    for (const char* key : {"signed", "ndr", "meeting", "lower", "post"}) {
        PstItemPtr r = record(key);
        QVERIFY2(r, key);
        QVERIFY2(r->kind() == PstItemKind::Mail, key);
    }
    QCOMPARE(record("ndr")->subject(), QStringLiteral("Undeliverable: Lunch"));
    QCOMPARE(record("meeting")->subject(), QStringLiteral("Planning"));
    auto signedMail = std::dynamic_pointer_cast<PstMailItem>(record("signed"));
    QCOMPARE(signedMail->attachments().size(), 1);
    QCOMPARE(signedMail->attachments().first()->name, QStringLiteral("smime.p7m"));
    // Derived classes map to their base kind and keep fields of that kind, such as status 1 and
    // duration 61.
    QCOMPARE(record("contactSub")->kind(), PstItemKind::Contact);
    QCOMPARE(record("appointmentSub")->kind(), PstItemKind::Calendar);
    QCOMPARE(record("taskSub")->kind(), PstItemKind::Task);
    QCOMPARE(record("journalSub")->kind(), PstItemKind::Journal);
    QCOMPARE(record("noteSub")->kind(), PstItemKind::Note);
    QCOMPARE(std::static_pointer_cast<PstTaskItem>(record("taskSub"))->status(), 1);
    QCOMPARE(std::static_pointer_cast<PstJournalItem>(record("journalSub"))->duration(), qint64(61));
}

void TestItemsPstWriter::attachments()
{
    auto mail = std::dynamic_pointer_cast<PstMailItem>(record("full"));
    QVERIFY(mail);
    // The nameless one is skipped, the walk goes on past it.
    QCOMPARE(mail->attachments().size(), 2);
    std::shared_ptr<Attachment> text, logo;
    for (const auto& a : mail->attachments())
        (a->name == QLatin1String("A.txt") ? text : logo) = a;
    QVERIFY(text && logo);
    QCOMPARE(logo->name, QStringLiteral("logo.png"));
    QVERIFY(text->contentId.isEmpty());
    QCOMPARE(logo->contentId, QStringLiteral("logo"));
    // Both keep their bytes inline (libpst id 0): each still gets its own.
    QCOMPARE(mail->loadAttachmentData(*text), QByteArray("alpha"));
    QCOMPARE(mail->loadAttachmentData(*logo), kPng);

    // The shown HTML inlines the image named by content id.
    const QString html = mail->displayHtml();
    // The cid reference is expected to be replaced by a base64 data URL of kPng.
    QVERIFY2(html.contains(QStringLiteral("src=\"data:image/png;base64,") + QString::fromLatin1(kPng.toBase64())),
             qPrintable(html));

    // A clone shares the attachment records; without the file's handle
    // nothing loads.
    auto clone = std::static_pointer_cast<PstMailItem>(mail->clone());
    // QList equality on shared pointers compares the pointers, so the clone holds the same
    // attachment objects.
    QCOMPARE(clone->attachments(), mail->attachments());
    clone->setDocument({});
    QVERIFY(clone->loadAttachmentData(*text).isEmpty());
    QVERIFY(clone->loadBody().isEmpty());
}

void TestItemsPstWriter::contactKeys()
{
    PstItemPtr r = record("contact");
    QVERIFY(r && r->kind() == PstItemKind::Contact);
    using namespace PstKey;
    const QList<QPair<QString, QString>> expected = {
        {FullName, "Lee, Ann"}, {FirstName, "Ann"}, {Surname, "Lee"}, {CompanyName, "Acme"},
        {Department, "Sales"}, {JobTitle, "Manager"}, {OtherPhone, "555-0005"}, {CarPhone, "555-0004"},
        {CallbackPhone, "555-0006"}, {MobilePhone, "555-0003"}, {HomePhone, "555-0002"},
        {BusinessPhone, "555-0001"}, {CompanyPhone, "555-0007"}, {PrimaryFax, "555-0008"},
        {BusinessFax, "555-0009"}, {HomeFax, "555-0010"}, {OtherAddress, "3 Other Rd"},
        {BusinessAddress, "2 Work Ave"}, {HomeAddress, "1 Home St"}, {PrimaryEmail, "ann@example.com"},
        {SecondaryEmail, "ann@home.example"}, {TertiaryEmail, "al@example.org"},
        {BusinessPage, "https://acme.example"}, {PersonalPage, "https://ann.example"},
    };
    for (const auto& [key, value] : expected)
        QCOMPARE(r->text(key) + " [" + key + "]", value + " [" + key + "]");
    // The title joins the given name and surname while FullName keeps the file-under text, and the
    // subject shown for a contact is its primary email.
    QCOMPARE(r->title(), QStringLiteral("Ann Lee"));
    QCOMPARE(r->subject(), QStringLiteral("ann@example.com"));
    QCOMPARE(r->loadBody().plain, QStringLiteral("Met at the fair"));
    QVERIFY(r->fieldText(PstSearchField::Body).endsWith(QStringLiteral(" Met at the fair")));
}

void TestItemsPstWriter::appointmentKeys()
{
    PstItemPtr r = record("appointment");
    QVERIFY(r && r->kind() == PstItemKind::Calendar);
    QCOMPARE(r->title(), QStringLiteral("Standup"));
    QCOMPARE(r->text(PstKey::Location), QStringLiteral("Room 1"));
    // The body appears as the first row of the last info section.
    QCOMPARE(r->infoSections(r->loadBody()).last().rows.first().second, QStringLiteral("Bring notes"));
    QCOMPARE(r->text(PstKey::RecurrenceDescription), QStringLiteral("every Monday"));
    QCOMPARE(r->date(PstKey::StartDate), kStart.toSecsSinceEpoch());
    QCOMPARE(r->date(PstKey::EndDate), kStart.toSecsSinceEpoch() + 5400);
    // The 5400 seconds between start and end give "1 h 30 m".
    QCOMPARE(r->durationText(), QStringLiteral("1 h 30 m"));
    QCOMPARE(r->sortTime(), kStart.toSecsSinceEpoch());
}

void TestItemsPstWriter::taskCases()
{
    auto t = std::dynamic_pointer_cast<PstTaskItem>(record("task"));
    QVERIFY(t);
    QCOMPARE(t->title(), QStringLiteral("File taxes"));
    QCOMPARE(t->text(PstKey::Owner), QStringLiteral("Ann Lee"));
    QCOMPARE(t->loadBody().plain, QStringLiteral("before April"));
    QCOMPARE(t->date(PstKey::StartDate), kStart.toSecsSinceEpoch());
    QCOMPARE(t->date(PstKey::DueDate), kStart.addDays(7).toSecsSinceEpoch());
    QCOMPARE(t->date(PstKey::CompletedDate), kStart.addDays(5).toSecsSinceEpoch());
    // 0.755 is written and 75 is read back, so 75.5 percent is not rounded up.
    QCOMPARE(t->percentComplete(), 75);
    QCOMPARE(t->status(), 2);
    QCOMPARE(t->actualEffort(), 60);
    QCOMPARE(t->estimatedEffort(), 960);
    QVERIFY(t->complete());

    auto due = std::dynamic_pointer_cast<PstTaskItem>(record("taskDue"));
    // Status and percentage were never set and read as 0, and only the due date that was written
    // is present.
    QCOMPARE(due->status(), 0);
    QCOMPARE(due->percentComplete(), 0);
    QVERIFY(!due->complete());
    QVERIFY(due->has(PstKey::DueDate));
    QVERIFY(!due->has(PstKey::StartDate) && !due->has(PstKey::CompletedDate) && !due->has(PstKey::Owner));

    auto half = std::dynamic_pointer_cast<PstTaskItem>(record("taskHalf"));
    QCOMPARE(half->percentComplete(), 50);
    QVERIFY(!half->complete());
    QCOMPARE(std::dynamic_pointer_cast<PstTaskItem>(record("taskDone"))->percentComplete(), 100);
}

void TestItemsPstWriter::journalCases()
{
    auto j = std::dynamic_pointer_cast<PstJournalItem>(record("journal"));
    QVERIFY(j);
    QCOMPARE(j->title(), QStringLiteral("Call with Bob"));
    QCOMPARE(j->duration(), qint64(90));
    QCOMPARE(j->durationText(), QStringLiteral("1 h 30 m"));
    QCOMPARE(j->text(PstKey::Type), QStringLiteral("Phone call"));
    QCOMPARE(j->text(PstKey::Description), QStringLiteral("Telephone"));
    QCOMPARE(j->loadBody().plain, QStringLiteral("Talked budgets"));
    QCOMPARE(j->date(PstKey::StartTime), kStart.toSecsSinceEpoch());
    QCOMPARE(j->date(PstKey::EndTime), kStart.toSecsSinceEpoch() + 5400);
    auto plain = std::dynamic_pointer_cast<PstJournalItem>(record("journalPlain"));
    QVERIFY(plain);
    // Without a duration, the value is 0 and is shown as "0 m".
    QCOMPARE(plain->duration(), qint64(0));
    QCOMPARE(plain->durationText(), QStringLiteral("0 m"));
    // A clone keeps the duration.
    QCOMPARE(std::static_pointer_cast<PstJournalItem>(j->clone())->duration(), qint64(90));
}

void TestItemsPstWriter::noteKeys()
{
    PstItemPtr n = record("note");
    QVERIFY(n && n->kind() == PstItemKind::Note);
    QCOMPARE(n->title(), QStringLiteral("Milk"));
    QCOMPARE(n->loadBody().plain, QStringLiteral("Milk\r\nEggs"));
    QCOMPARE(n->date(PstKey::CreateDate), kSent.toSecsSinceEpoch());
    QCOMPARE(n->date(PstKey::ModifyDate), kSent.toSecsSinceEpoch() + 3600);
    // A note sorts by its creation date.
    QCOMPARE(n->sortTime(), kSent.toSecsSinceEpoch());
}

void TestItemsPstWriter::wrongTypes()
{
    PstItemPtr mail = record("wrongTypes");
    QVERIFY(mail && mail->kind() == PstItemKind::Mail);
    // The submit time typed as an integer gives no SentDate, and the mail still reads with its
    // subject.
    QVERIFY(!mail->has(PstKey::SentDate));
    QCOMPARE(mail->subject(), QStringLiteral("Wrong types"));
    auto odd = std::dynamic_pointer_cast<PstTaskItem>(record("taskOdd"));
    QVERIFY(odd);
    QVERIFY(!odd->has(PstKey::DueDate));
    QCOMPARE(odd->percentComplete(), 0);
    QCOMPARE(odd->status(), 3);  // read as an integer whatever its type
}

void TestItemsPstWriter::eightBitTexts()
{
    PstItemPtr gbk = record("gbk");
    QVERIFY(gbk);
    // Without a code page, the 8-bit subject and body are still expected to decode to these texts.
    QCOMPARE(gbk->subject(), QString::fromUtf8("中文主题"));
    QCOMPARE(gbk->loadBody().plain, QString::fromUtf8("你好"));
    auto accented = std::dynamic_pointer_cast<PstMailItem>(record("accented"));
    QCOMPARE(accented->subject(), QString::fromUtf8("Résumé attached"));
    // The accented file name survives on the one attachment.
    QCOMPARE(accented->attachments().size(), 1);
    QCOMPARE(accented->attachments().first()->name, QString::fromUtf8("Résumé.txt"));
    PstItemPtr declared = record("declared");
    // With a code page on the message, the conversation topic supplies the subject, and the 8-bit
    // sender name is converted for the title.
    QCOMPARE(declared->subject(), QString::fromUtf8("中文主题"));
    QCOMPARE(declared->title(), QString::fromUtf8("啊"));
    PstItemPtr latin = record("cp1252");
    QCOMPARE(latin->subject(), QString::fromUtf8("café"));
    QCOMPARE(latin->title(), QString::fromUtf8("José “Pepe”"));
    // HTML bodies follow the charset in their meta tag, in either of its two forms.
    QVERIFY(record("gbHtml")->loadBody().html.contains(QString::fromUtf8("<body>你好</body>")));
    QVERIFY(record("winHtml")->loadBody().html.contains(QString::fromUtf8("café")));
    const QString bare = record("bareHtml")->loadBody().html;
    // With no charset declared, the 8-bit byte must come out as U+FFFD, never as a guessed letter.
    QVERIFY2(bare.contains(QChar(0xFFFD)) && !bare.contains(QString::fromUtf8("é")), qPrintable(bare));
}

void TestItemsPstWriter::missingDates()
{
    // A date that is not set is missing: no key, no row on the page, no
    // card text (not "Jan 01, 1970").
    for (const char* key : {"taskDue", "taskNone"}) {
        PstItemPtr task = record(key);
        QVERIFY2(task && !task->has(PstKey::StartDate), key);
        // The schedule is the first section, and its first row is Start Date, left empty when that
        // date is unset.
        const InfoSection schedule = task->infoSections({}).first();
        QCOMPARE(schedule.rows.first(), qMakePair(QStringLiteral("Start Date"), QString()));
        // The second row is empty exactly when the task has no due date.
        QCOMPARE(schedule.rows.at(1).second.isEmpty(), !task->has(PstKey::DueDate));
    }
    QVERIFY(record("taskDue")->has(PstKey::DueDate));
    // The year-4501 dates of taskNone read as unset, so neither date key exists.
    QVERIFY(!record("taskNone")->has(PstKey::DueDate));
    PstItemPtr undated = record("undated");
    // A mail without a sent date shows a fixed text instead of a formatted epoch date.
    QCOMPARE(std::static_pointer_cast<PstMailItem>(undated)->sentDateText(kDetailDateFormat),
             QStringLiteral("No sent date"));
}

void TestItemsPstWriter::subjects_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("subject");
    // The forward keeps its own FW: subject, not its topic.
    QTest::newRow("forward") << "forward" << "FW: New PNR points for Transwestern";
    QTest::newRow("topic only") << "topicOnly" << "Only a topic";
    QTest::newRow("GBK subject") << "gbkSubject" << QString::fromUtf8("会议纪要：第二季度计划");
    QTest::newRow("cp1251 subject") << "cyrillicSubject" << QString::fromUtf8("Отчёт за март");
}

void TestItemsPstWriter::subjects()
{
    QFETCH(QString, key);
    QFETCH(QString, subject);
    PstItemPtr mail = record(key);
    QVERIFY(mail);
    QCOMPARE(mail->subject(), subject);
    // The search field for the subject holds the same text.
    QCOMPARE(mail->fieldText(PstSearchField::Subject), subject);
}

void TestItemsPstWriter::attachmentsOfEveryKind_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("appointment") << "appointmentFiles" << int(PstItemKind::Calendar)
                                 << QStringList{"agenda.pdf", "invite.ics"};
    QTest::newRow("task") << "taskFile" << int(PstItemKind::Task) << QStringList{"steps.txt"};
    QTest::newRow("contact") << "contactFile" << int(PstItemKind::Contact) << QStringList{"photo.jpg"};
    QTest::newRow("journal") << "journalFile" << int(PstItemKind::Journal) << QStringList{"minutes.docx"};
    QTest::newRow("note") << "noteFile" << int(PstItemKind::Note) << QStringList{"router.png"};
}

void TestItemsPstWriter::attachmentsOfEveryKind()
{
    QFETCH(QString, key);
    QFETCH(int, kind);
    QFETCH(QStringList, names);
    PstItemPtr r = record(key);
    QVERIFY(r);
    QCOMPARE(int(r->kind()), kind);
    QStringList got;
    for (const auto& a : r->attachments()) {
        got << a->name;
        // Each file's bytes are the prefixed name that withFiles wrote.
        QCOMPARE(r->loadAttachmentData(*a), "bytes of " + a->name.toUtf8());
    }
    // The list is sorted because the data rows give names in sorted order, which need not be the
    // order written.
    got.sort();
    QCOMPARE(got, names);
    // A clone keeps them.
    QCOMPARE(r->clone()->attachments(), r->attachments());
}

void TestItemsPstWriter::attachedMessages()
{
    auto mail = std::dynamic_pointer_cast<PstMailItem>(record("forwarded"));
    QVERIFY(mail);
    QStringList names;
    for (const auto& a : mail->attachments()) {
        names << a->name;
        // Embedded messages are named by their subject plus .eml, and only those names end in
        // .eml.
        QCOMPARE(a->embeddedMessage, a->name.endsWith(QLatin1String(".eml")));
        // A message has no bytes of its own; it is written as .eml.
        if (a->embeddedMessage)
            QVERIFY(mail->loadAttachmentData(*a).isEmpty());
    }
    names.sort();
    // The slash in "Q1/Q2 plan" becomes an underscore in the attachment name.
    QCOMPARE(names, (QStringList{"Lunch on Friday.eml", "Q1_Q2 plan.eml", "menu.pdf"}));
    // The attachment search field includes the generated .eml name.
    QVERIFY(mail->fieldText(PstSearchField::Attachment).contains(QStringLiteral("Lunch on Friday.eml")));
    // The note's text is on its page.
    const PstItemPtr note = record("noteFile");
    QCOMPARE(note->infoSections(note->loadBody()).first().rows.first().second, QStringLiteral("guest: tea-time-2024"));
}

void TestItemsPstWriter::exchangeSenders_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("address");
    // When both SMTP properties are present, the value under 0x5D02 wins.
    QTest::newRow("representing SMTP first") << "smtpBoth" << "ann@example.com";
    QTest::newRow("sender SMTP") << "smtpSender" << "ann.lee@example.com";
    QTest::newRow("Exchange path only") << "exchange" << "";
    // A plain SMTP sender is left as written.
    QTest::newRow("SMTP sender untouched") << "full" << "ann@example.com";
}

void TestItemsPstWriter::exchangeSenders()
{
    QFETCH(QString, key);
    QFETCH(QString, address);
    auto mail = std::dynamic_pointer_cast<PstMailItem>(record(key));
    QVERIFY(mail);
    QCOMPARE(mail->senderAddr(), address);
}

void TestItemsPstWriter::rtfBodies()
{
    // Plain RTF: plain text, shown, searched.
    auto text = std::dynamic_pointer_cast<PstMailItem>(record("rtfText"));
    QVERIFY(text);
    // Each \par becomes CRLF, the last one included.
    QCOMPARE(text->loadBody().plain, QStringLiteral("13:41 Synchronizer\r\n13:42 Done\r\n"));
    // Plain RTF yields no HTML, yet displayHtml still shows the text.
    QVERIFY(text->loadBody().html.isEmpty());
    QVERIFY(text->displayHtml().contains(QStringLiteral("13:41 Synchronizer")));
    QVERIFY(text->fieldText(PstSearchField::Body).contains(QStringLiteral("Synchronizer")));
    // Encapsulated HTML: HTML, with its inline image.
    auto html = std::dynamic_pointer_cast<PstMailItem>(record("rtfHtml"));
    QVERIFY(html);
    // Only the htmltag parts and the plain text between them remain; the \htmlrtf span is gone.
    QCOMPARE(html->loadBody().html, QStringLiteral("<html><body><p>Hello <img src=\"cid:logo\"></p></body></html>"));
    QVERIFY(html->displayHtml().contains(QStringLiteral("src=\"data:image/png;base64,")));
    // The image reference adds no search text, so only "Hello" is left.
    QCOMPARE(html->fieldText(PstSearchField::Body).simplified(), QStringLiteral("Hello"));
    QCOMPARE(record("rtfAndBody")->loadBody().plain, QStringLiteral("Plain wins"));
}

QTEST_GUILESS_MAIN(TestItemsPstWriter)
#include "tst_items_pstwriter.moc"
