// Nothing lost on the way out: every kind and the properties users see
// convert (tasks as VTODO, an appointment's people, files, all-day days and
// changed instances, a contact's photo and web page, distribution lists,
// RTF-only mails, Exchange senders and recipients, attached contacts and
// appointments, empty and referenced attachments, threading headers, 8-bit
// texts), no header carries a line break, and no content can forge a MIME
// part. Every file is read back by the standard readers.

#include "ExportTestSupport.h"

#include "PstWriter.h"

#include <QtTest>

using namespace pstw;
using namespace exporttest;

namespace {

const QDateTime kSent(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
const QDateTime kStart(QDate(2024, 6, 3), QTime(9, 0), Qt::UTC);  // a Monday
const QString kExchangePath = QStringLiteral("/o=ExchangeLabs/ou=Exchange/cn=Recipients/cn=");
// The photo's bytes; the card test expects their base64 form verbatim in the PHOTO line, so any
// change here changes that expectation too.
const QByteArray kJpeg("\xFF\xD8\xFF\xE0-jpeg-bytes");
// The boundary the writer used to make of a block id alone: a crafted body
// that holds it must stay one body.
const QByteArray kSmuggler = "Hello\r\n\r\n----boundary-LibPST-iamunique-%1_-_-\r\nContent-Type: text/html\r\n"
                             "Content-Disposition: attachment; filename=\"smuggled.html\"\r\n\r\n<b>gotcha</b>\r\n";

// Builds a plain mail with a fixed sender, one To recipient and fixed times, and a body of "body
// of " plus the subject. Callers overwrite or reset fields from there. The export names each file
// after the subject, so the subject also sets the expected output path.
MessageSpec mail(const QString& subject)
{
    MessageSpec m;
    m.subject = subject;
    m.body = QStringLiteral("body of ") + subject;
    m.senderName = "Ann Lee";
    m.senderEmail = "ann@example.com";
    m.recipients = {{"Bob", "bob@example.com"}};
    m.sent = m.received = kSent;
    return m;
}

// trackStatus carries the attendee's answer. The appointments test expects 2 to become
// PARTSTAT=TENTATIVE, 3 ACCEPTED and 4 DECLINED.
Recipient attendee(const QString& name, const QString& email, Recipient::Type type, int answer)
{
    Recipient r{name, email, type};
    r.trackStatus = answer;
    return r;
}

// Writes one PST holding every kind the export tests check. A QVERIFY failure here returns from
// this helper only, but it still marks the running test as failed.
void writeKinds(const QString& path)
{
    PstWriter w(path);
    // The exported folders sit under the IPM subtree and carry container classes, so the export
    // picks the calendar, contact and task converters for their items.
    const FolderId inbox = w.addFolder(w.ipmSubtree(), "Inbox");
    const FolderId calendar = w.addFolder(w.ipmSubtree(), "Calendar", "IPF.Appointment");
    const FolderId contacts = w.addFolder(w.ipmSubtree(), "Contacts", "IPF.Contact");
    const FolderId tasks = w.addFolder(w.ipmSubtree(), "Tasks", "IPF.Task");
    // This folder hangs off the root, beside the IPM subtree. standardReadersFindNoProblem checks
    // that none of its content reaches the output.
    w.addMail(w.addFolder(w.rootFolder(), "Freebusy Data"), mail("LocalFreebusy"));

    // Status 0 to 4 gives Task 0.ics to Task 4.ics. 0 and 4 are expected as NEEDS-ACTION, 1 and 3
    // as IN-PROCESS, and 2 as COMPLETED.
    for (int status = 0; status <= 4; ++status) {
        TaskSpec t;
        t.subject = QStringLiteral("Task %1").arg(status);
        t.status = status;
        // A percentComplete of 1.0 is expected as PERCENT-COMPLETE:100 and 0.5 as 50. The start
        // and due dates come out as DATE values 20240603 and 20240607, four days later.
        t.percentComplete = status == 2 ? 1.0 : status == 1 ? 0.5 : 0.0;
        t.start = kStart;
        t.due = kStart.addDays(4);
        if (status == 2)
            t.completed = kStart.addDays(2);
        // Importance 2 is expected as PRIORITY:1, 1 as 5 and 0 as 9.
        t.importance = status == 4 ? 2 : status == 0 ? 0 : 1;
        w.addTask(tasks, t);
    }
    // A monthly series of 12 from kStart, day 3 of the month, is expected as
    // FREQ=MONTHLY;COUNT=12;BYMONTHDAY=3. With the five above it makes the six VTODOs counted in
    // standardReadersFindNoProblem.
    TaskSpec rent;
    rent.subject = "Pay rent";
    rent.start = kStart;
    rent.recurrence = Recurrence{Recurrence::Monthly, 1, 12, "monthly"};
    w.addTask(tasks, rent);

    // The same meeting is stored twice: as a calendar item with two files in
    // Calendar/Planning.ics, and as a meeting request in the Inbox.
    AppointmentSpec meeting;
    meeting.subject = "Planning";
    meeting.start = kStart;
    meeting.end = kStart.addSecs(3600);
    meeting.organizerName = "Ann Lee";
    meeting.organizerEmail = "ann@example.com";
    // Cy has an Exchange address and a separate SMTP address. The ATTENDEE line is expected to use
    // the SMTP one, with Cc mapped to OPT-PARTICIPANT.
    Recipient cy = attendee("Cy", kExchangePath + "cy", Recipient::Cc, 2);
    cy.addressType = "EX";
    cy.smtpAddress = "cy@example.com";
    meeting.attendees = {attendee("Bob", "bob@example.com", Recipient::To, 3), cy,
                         attendee("Room 4", "room4@example.com", Recipient::Bcc, 4)};
    // Copied before meetingRequest is set below, so the calendar copy is not a request.
    MessageSpec withFiles = meeting.toMessage();
    withFiles.attachments.push_back(AttachmentSpec::file("agenda.txt", "1. budget", "text/plain"));
    withFiles.attachments.push_back(AttachmentSpec::file("map.png", "\x89PNG-map", "image/png"));
    w.addMessage(calendar, withFiles);
    meeting.meetingRequest = true;
    w.addAppointment(inbox, meeting);

    AppointmentSpec holiday;
    holiday.subject = "Holiday";
    // Midnight to the next midnight, flagged all day, is expected as DTSTART;VALUE=DATE:20240610
    // and DTEND;VALUE=DATE:20240611.
    holiday.start = QDateTime(QDate(2024, 6, 10), QTime(0, 0), Qt::UTC);
    holiday.end = holiday.start.addDays(1);
    holiday.allDay = true;
    w.addAppointment(calendar, holiday);

    AppointmentSpec series;
    series.subject = "Standup";
    series.start = kStart;
    series.end = kStart.addSecs(1800);
    // Ten weekly Mondays. Deleting kStart + 14 days (2024-06-17) is expected as
    // EXDATE:20240617T090000Z. Moving the 2024-06-10 instance to 06-11 is expected as
    // RECURRENCE-ID:20240610T090000Z with DTSTART:20240611T090000Z, giving a second VEVENT in the
    // same file.
    Recurrence weekly{Recurrence::Weekly, 1, 10, "every Monday"};
    weekly.deleted = {kStart.date().addDays(14)};
    weekly.modified = {{kStart.date().addDays(7), kStart.addDays(8), kStart.addDays(8).addSecs(1800), "Standup moved",
                        "Room 2"}};
    series.recurrence = weekly;
    w.addAppointment(calendar, series);

    ContactSpec dee;
    dee.givenName = "Dee";
    dee.surname = "Photo";
    dee.fileUnder = "Photo, Dee";
    dee.email1 = "dee@example.com";
    dee.businessHomePage = "https://dee.example";
    MessageSpec card = dee.toMessage();
    // The named FileUnder property is set after toMessage to "Dee Photo". The card is then
    // expected at Contacts/Dee Photo.vcf.
    card.props.setText(PropKey::named(pset::address(), lid::FileUnder), "Dee Photo");
    AttachmentSpec photo = AttachmentSpec::file("ContactPicture.jpg", kJpeg, "image/jpeg");
    // Only the flagged attachment becomes PHOTO. cv.pdf is expected to be named in the card's NOTE
    // as not carried.
    photo.props.setBool(tag::AttachmentContactPhoto, true);
    card.attachments.push_back(AttachmentSpec::file("cv.pdf", "%PDF-cv"));
    card.attachments.push_back(photo);
    // The stored contact's id lets the second list member refer to it.
    const MessageId deeId = w.addMessage(contacts, card);
    DistListSpec list;
    list.name = "test dist list";
    // Two members, so two EMAIL lines are expected. The list and Dee make the two written vcf
    // files.
    list.members = {{"Ed Out", "ed@example.org"}, {"Dee Photo", "dee@example.com", deeId}};
    w.addDistList(contacts, list);

    MessageSpec rtfText = mail("RTF text");
    // With the body removed only RTF remains. The mail is expected to carry text/plain words taken
    // from the RTF plus an rtf-body.rtf attachment.
    rtfText.body.reset();
    rtfText.rtf = QByteArray("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 Plain RTF words\\par}");
    w.addMail(inbox, rtfText);
    MessageSpec rtfHtml = mail("RTF html");
    rtfHtml.body.reset();
    // \fromhtml1 with htmltag groups marks RTF that wraps HTML. This is expected to become
    // multipart/alternative with both text and HTML parts.
    rtfHtml.rtf = QByteArray("{\\rtf1\\ansi\\fromhtml1 \\deff0{\\fonttbl{\\f0 Arial;}}"
                             "{\\*\\htmltag <html><body><p>}Wrapped words{\\*\\htmltag </p></body></html>}}");
    w.addMail(inbox, rtfHtml);

    // The sender and Fay have Exchange paths plus SMTP addresses, which From and To are expected
    // to use. Ivy has only an Exchange path and is expected as an empty group "Ivy: ;". References
    // are expected folded onto a second line, and importance 2 as "Importance: high".
    MessageSpec exchange = mail("Exchange people");
    exchange.props.setText(tag::SentRepresentingEmailAddress, kExchangePath + "ann");
    exchange.props.setText(tag::SentRepresentingSmtpAddress, "ann.lee@example.com");
    Recipient fay{"Fay, Finance", kExchangePath + "fay", Recipient::To, "EX"};
    fay.smtpAddress = "fay@example.com";
    exchange.recipients = {fay, {"Gus", "gus@example.com", Recipient::Cc}, {"Hal", "hal@example.com", Recipient::Bcc},
                           {"Ivy", kExchangePath + "ivy", Recipient::To, "EX"}};
    exchange.props.setText(tag::InReplyToId, "<parent@example.com>");
    exchange.props.setText(tag::InternetReferences, "<root@example.com> <parent@example.com>");
    exchange.props.setInt32(tag::Importance, 2);
    w.addMail(inbox, exchange);

    // CR LF inside the sender name and subject is expected to become a space in the headers. The
    // line break is dropped from the file name "Twolines.eml", so no injected Bcc header appears.
    MessageSpec broken = mail("Line break");
    broken.senderName = "Eve\r\nBcc: victim@example.com";
    broken.subject = "Two\r\nlines";
    w.addMail(inbox, broken);

    // An attached contact and an attached appointment are expected as text/vcard and text/calendar
    // parts, and an empty file as an empty part. A by-reference file is expected as
    // message/external-body, its path percent-encoded.
    MessageSpec carrier = mail("Carrier");
    carrier.attachments.push_back(AttachmentSpec::message(dee.toMessage(), "Dee Photo"));
    carrier.attachments.push_back(AttachmentSpec::message(holiday.toMessage(), "Holiday"));
    carrier.attachments.push_back(AttachmentSpec::file("empty.txt", QByteArray(), "text/plain"));
    AttachmentSpec linked = AttachmentSpec::file("budget.xlsx", QByteArray());
    linked.props.setInt32(tag::AttachMethod, PST_ATTACH_BY_REF_ONLY);
    linked.props.setText(tag::AttachLongPathname, "\\\\server\\share\\budget.xlsx");
    carrier.attachments.push_back(linked);
    w.addMail(inbox, carrier);

    MessageSpec gbk;
    // 8-bit strings stored in GBK. The export is expected to turn them into UTF-8: a base64
    // encoded-word subject and an 8bit body.
    gbk.props.setString8(tag::Subject, QString::fromUtf8("会议纪要"), "GBK");
    gbk.props.setString8(tag::SentRepresentingName, QString::fromUtf8("张伟"), "GBK");
    gbk.props.setString8(tag::Body, QString::fromUtf8("你好，世界"), "GBK");
    gbk.senderEmail = "zhang@example.cn";
    gbk.sent = kSent;
    w.addMail(inbox, gbk);

    QVERIFY2(w.finish(), qPrintable(w.errorString()));
}

} // namespace

// The PST, the export and the readback are made once in initTestCase. Every slot then only reads
// the files under m_out.
class TestExportKinds : public QObject {
    Q_OBJECT

    QString m_out;
    // Kept as a member so the opened file stays alive while the export reads it.
    PstDocument m_document;
    Run m_run;
    QJsonObject m_readBack;

    // Paths are relative to the IPM root folder, which the export writes as "Top of Personal
    // Folders".
    QByteArray output(const QString& relative)
    {
        return readAll(m_out + QStringLiteral("/Top of Personal Folders/") + relative);
    }
    // Splits on LF only; trimmed() drops the trailing CR of vCard lines.
    static QList<QByteArray> lines(const QByteArray& text, const QByteArray& prefix)
    {
        QList<QByteArray> out;
        for (const QByteArray& line : text.split('\n')) {
            if (line.startsWith(prefix))
                out << line.trimmed();
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        // Fixed names in the temp directory. Old output is removed first so files from an earlier
        // run cannot satisfy the checks.
        const QString pst = QDir::temp().filePath("kinds.pst");
        writeKinds(pst);
        const PstFolderItemPtr file = openPst(m_document, pst);
        QVERIFY(file);
        m_out = QDir::temp().filePath("kinds-out");
        QDir(m_out).removeRecursively();
        m_run = runExport(file, m_out, {"eml", "vcf", "ics", "txt", "ics2", "vtodo"});
        // Exactly one completion. runExport reports -1 if the export was still running and 0 if it
        // never finished.
        QCOMPARE(m_run.completions, 1);
        m_readBack = readBack(m_out);
    }

    void standardReadersFindNoProblem()
    {
        QVERIFY(!m_readBack.isEmpty());
        const QStringList problems = problemsOf(m_readBack);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        // Only the IPM subtree: nothing of the free/busy folder beside it.
        for (const QString& file : filesBelow(m_out))
            QVERIFY2(file.startsWith("Top of Personal Folders/"), qPrintable(file));
        // Five status tasks plus the rent series.
        QCOMPARE(m_run.results.value("vtodo").written, 6);
        QCOMPARE(m_run.results.value("vcf").written, 2);
    }

    void tasks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::newRow("not started") << "Tasks/Task 0.ics"
                                     << QByteArrayList{"STATUS:NEEDS-ACTION", "PERCENT-COMPLETE:0", "PRIORITY:9",
                                                       "DTSTART;VALUE=DATE:20240603", "DUE;VALUE=DATE:20240607"};
        QTest::newRow("in progress") << "Tasks/Task 1.ics"
                                     << QByteArrayList{"STATUS:IN-PROCESS", "PERCENT-COMPLETE:50", "PRIORITY:5"};
        QTest::newRow("complete") << "Tasks/Task 2.ics"
                                  << QByteArrayList{"STATUS:COMPLETED", "PERCENT-COMPLETE:100",
                                                    "COMPLETED:20240605T090000Z"};
        QTest::newRow("waiting") << "Tasks/Task 3.ics" << QByteArrayList{"STATUS:IN-PROCESS"};
        QTest::newRow("deferred") << "Tasks/Task 4.ics" << QByteArrayList{"STATUS:NEEDS-ACTION", "PRIORITY:1"};
        QTest::newRow("series") << "Tasks/Pay rent.ics" << QByteArrayList{"RRULE:FREQ=MONTHLY;COUNT=12;BYMONTHDAY=3"};
    }
    void tasks()
    {
        QFETCH(QString, file);
        QFETCH(QByteArrayList, expected);
        const QByteArray ics = output(file);
        // Each expected line is wrapped in CR LF, so it must match a whole iCalendar line, not a
        // fragment.
        QVERIFY2(ics.contains("\r\nBEGIN:VTODO\r\n"), qPrintable(file));
        for (const QByteArray& line : expected)
            QVERIFY2(ics.contains("\r\n" + line + "\r\n"), line.constData());
    }

    void appointments_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::newRow("people and files")
            << "Calendar/Planning.ics"
            << QByteArrayList{"ORGANIZER;CN=\"Ann Lee\":MAILTO:ann@example.com",
                              "ATTENDEE;CN=\"Bob\";ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:MAILTO:bob@example.com",
                              "ATTENDEE;CN=\"Cy\";ROLE=OPT-PARTICIPANT;PARTSTAT=TENTATIVE:MAILTO:cy@example.com",
                              "ATTENDEE;CN=\"Room 4\";CUTYPE=RESOURCE;ROLE=NON-PARTICIPANT;PARTSTAT=DECLINED:MAILTO:"
                              "room4@example.com",
                              "ATTACH;FMTTYPE=text/plain;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"agenda.txt\":"
                                  + QByteArray("1. budget").toBase64()};
        QTest::newRow("all day") << "Calendar/Holiday.ics"
                                 << QByteArrayList{"DTSTART;VALUE=DATE:20240610", "DTEND;VALUE=DATE:20240611"};
        QTest::newRow("series with a deleted and a changed instance")
            << "Calendar/Standup.ics"
            << QByteArrayList{"RRULE:FREQ=WEEKLY;COUNT=10;BYDAY=MO", "EXDATE:20240617T090000Z",
                              "RECURRENCE-ID:20240610T090000Z", "DTSTART:20240611T090000Z", "SUMMARY:Standup moved",
                              "LOCATION:Room 2"};
    }
    void appointments()
    {
        QFETCH(QString, file);
        QFETCH(QByteArrayList, expected);
        // Folded lines unfolded, as readers see them.
        const QByteArray ics = output(file).replace("\r\n ", "");
        for (const QByteArray& line : expected)
            QVERIFY2(ics.contains("\r\n" + line + "\r\n"), line.constData());
        // Standup holds its master event plus one for the changed instance.
        QCOMPARE(ics.count("BEGIN:VEVENT"), file.contains("Standup") ? 2 : 1);
    }

    void meetingRequestCarriesThePeople()
    {
        // The eml output uses LF line endings, so folded lines are joined on LF plus a space.
        const QByteArray eml = output("Inbox/Planning.eml").replace("\n ", "");
        QVERIFY(eml.contains("\nATTENDEE;CN=\"Bob\";ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:MAILTO:bob@example.com\n"));
    }

    void cards()
    {
        const QByteArray card = output("Contacts/Dee Photo.vcf").replace("\r\n ", "");
        // The whole base64 of kJpeg must sit on one unfolded PHOTO line.
        QVERIFY(card.contains("\r\nPHOTO;ENCODING=b;TYPE=JPEG:" + kJpeg.toBase64() + "\r\n"));
        QVERIFY(card.contains("\r\nURL;TYPE=work:https://dee.example\r\n"));
        QVERIFY(card.contains("\r\nNOTE:Attachments not carried by this card: cv.pdf\r\n"));

        const QByteArray list = output("Contacts/test dist list.vcf").replace("\r\n ", "");
        QVERIFY(list.contains("\r\nFN:test dist list\r\nN:test dist list;;;;\r\nX-EVOLUTION-LIST:TRUE\r\n"));
        // Counts lines beginning with EMAIL; exactly one per list member is expected.
        QCOMPARE(lines(list, "EMAIL").size(), 2);
        QVERIFY(list.contains("\r\nEMAIL;X-EVOLUTION-DEST-NAME=\"Ed Out\";X-EVOLUTION-DEST-EMAIL=\"ed@example.org\":"
                              "Ed Out <ed@example.org>\r\n"));
        QVERIFY(list.contains("X-EVOLUTION-DEST-EMAIL=\"dee@example.com\":Dee Photo <dee@example.com>"));
    }

    void mails_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::newRow("RTF text") << "Inbox/RTF text.eml"
                                  << QByteArrayList{"Content-Type: text/plain; charset=\"utf-8\"", "Plain RTF words",
                                                    "filename=\"rtf-body.rtf\""};
        QTest::newRow("RTF wrapping HTML")
            << "Inbox/RTF html.eml"
            << QByteArrayList{"Content-Type: multipart/alternative;", "Content-Type: text/plain; charset=\"utf-8\"",
                              "Content-Type: text/html; charset=\"utf-8\"", "<p>Wrapped words</p>"};
        QTest::newRow("Exchange people")
            << "Inbox/Exchange people.eml"
            << QByteArrayList{"From: \"Ann Lee\" <ann.lee@example.com>",
                              "To: \"Fay, Finance\" <fay@example.com>, Ivy: ;", "Cc: Gus <gus@example.com>",
                              "Bcc: Hal <hal@example.com>", "In-Reply-To: <parent@example.com>",
                              "References: <root@example.com>\n <parent@example.com>", "Importance: high"};
        QTest::newRow("line breaks") << "Inbox/Twolines.eml"
                                     << QByteArrayList{"From: \"Eve Bcc: victim@example.com\" <ann@example.com>",
                                                       "Subject: Two lines"};
        QTest::newRow("attached items, empty and referenced files")
            << "Inbox/Carrier.eml"
            << QByteArrayList{"Content-Type: text/vcard; charset=\"utf-8\"", "filename=\"Dee Photo.vcf\"",
                              "Content-Type: text/calendar; charset=\"utf-8\"", "filename=\"Holiday.ics\"",
                              "filename=\"empty.txt\"\n\n\n\n",
                              "Content-Type: message/external-body; access-type=local-file;\n\tname*=utf-8''"
                              "%5c%5cserver%5cshare%5cbudget.xlsx"};
    }
    void mails()
    {
        QFETCH(QString, file);
        QFETCH(QByteArrayList, expected);
        const QByteArray eml = output(file);
        QVERIFY2(!eml.isEmpty(), qPrintable(filesBelow(m_out).join('\n')));
        for (const QByteArray& text : expected)
            QVERIFY2(eml.contains(text), text.constData());
        // Mail files are written with LF only, so a CR anywhere would mean a header kept a raw
        // line break.
        QVERIFY(!eml.contains('\r'));
    }

    void eightBitTextsAsTheViewerReadsThem()
    {
        QString name;
        // The file name is found by its subject prefix because the rest of the name is not fixed
        // here.
        for (const QString& file : filesBelow(m_out + "/Top of Personal Folders/Inbox")) {
            if (file.startsWith(QString::fromUtf8("会议纪要")))
                name = file;
        }
        QVERIFY2(!name.isEmpty(), qPrintable(filesBelow(m_out).join('\n')));
        const QByteArray eml = output("Inbox/" + name);
        // The subject must come out as one base64 encoded-word of its UTF-8 bytes.
        QVERIFY(eml.contains("Subject: =?utf-8?B?" + QString::fromUtf8("会议纪要").toUtf8().toBase64() + "?=\n"));
        QVERIFY(eml.contains("Content-Type: text/plain; charset=\"utf-8\"\nContent-Transfer-Encoding: 8bit\n\n"
                             + QString::fromUtf8("你好，世界").toUtf8()));
    }

    // A body holding the boundary the block id gave: Python's email package
    // finds exactly the mail's own parts.
    void contentCannotForgeAPart()
    {
        const QString pst = QDir::temp().filePath("smuggler.pst");
        const QString out = QDir::temp().filePath("smuggler-out");
        const QString written = out + "/Top of Personal Folders/Inbox/Smuggler.eml";
        // The block id is the writer's: learn it from a first round, then
        // craft the body with it.
        QString blockId = QStringLiteral("0");
        // The first round uses id 0 only to learn the id the writer really uses. The second round
        // writes that id into the body, so the crafted boundary matches the real one.
        for (int round = 0; round < 2; ++round) {
            {
                PstWriter w(pst);
                MessageSpec m = mail("Smuggler");
                // %1 in kSmuggler is replaced by the id learned so far.
                m.body = QString::fromLatin1(QByteArray(kSmuggler).replace("%1", blockId.toLatin1()));
                w.addMail(w.addFolder(w.ipmSubtree(), "Inbox"), m);
                QVERIFY(w.finish());
            }
            PstDocument document;
            const PstFolderItemPtr file = openPst(document, pst);
            QVERIFY(file);
            QDir(out).removeRecursively();
            QCOMPARE(runExport(file, out, {"eml"}).completions, 1);
            static const QRegularExpression id(QStringLiteral("iamunique-(\\d+)_"));
            // Takes the digits of the first boundary in the written mail, which is the message's
            // own boundary.
            blockId = id.match(QString::fromLatin1(readAll(written))).captured(1);
            QVERIFY(!blockId.isEmpty());
        }
        // Confirms the crafted boundary text was written into the mail unchanged. Python then
        // finds one part and no attachment, so the crafted line did not split the body.
        QVERIFY(readAll(written).contains("\n----boundary-LibPST-iamunique-" + blockId.toLatin1() + "_-_-\n"));
        const QJsonObject files = readBack(out);
        const QJsonObject smuggler = files.value("Top of Personal Folders/Inbox/Smuggler.eml").toObject();
        QVERIFY(!smuggler.isEmpty());
        QCOMPARE(smuggler.value("attachments").toArray().size(), 0);
        QCOMPARE(smuggler.value("parts").toInt(), 1);
        QVERIFY(problemsOf(files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestExportKinds)
#include "tst_export_kinds.moc"
