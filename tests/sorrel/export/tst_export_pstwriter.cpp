// The export of generated PST files: the directory tree and its names under
// hostile folder names and subjects, the .eml of a mail with every kind of
// part, the .vcf, .ics and .txt files, mbox mailboxes, and the outcome when
// an export is cancelled or its files cannot be written.

#include "ExportTestSupport.h"
#include "tests/harness/DamagedCopy.h"

#include "sorrel/export/ExportLedger.h"
#include "sorrel/export/writers/MailWriter.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstSafeParse.h"
#include "sorrel/pstfile/PstLibrary.h"

#include "PstWriter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace pstw;
using namespace exporttest;

namespace {

// Sent and received time of every mail built by mail() and the creation time of the note; the
// calendar and journal checks expect times back in UTC with a Z suffix.
const QDateTime kSent(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
const QDateTime kStart(QDate(2024, 6, 3), QTime(9, 0), Qt::UTC);
// Bytes of the inline image attachment; after the export only their SHA-256 is compared, so the
// bytes only have to come back unchanged.
const QByteArray kPng("\x89PNG\r\n\x1a\n-fake-image-bytes");
// 130 two-byte characters are more than the 255-byte file name limit. The names tests expect the
// first copy cut to 125 characters and the second to 124 plus "_1".
const QString kLongSubject = QString(130, QChar(0x00E9));  // 260 bytes in UTF-8

// Named property in the common set, picked by its numeric long id.
PropKey common(uint32_t l) { return PropKey::named(pset::common(), l); }
// Named property in the appointment set, picked by its numeric long id.
PropKey appt(uint32_t l) { return PropKey::named(pset::appointment(), l); }

// Builds a plain mail with one recipient and a fixed sender and times. The export names the file
// after the subject, which is why tests look for "<subject>.eml"; the body defaults to "body".
MessageSpec mail(const QString& subject, const QString& body = QStringLiteral("body"))
{
    MessageSpec m;
    m.subject = subject;
    m.body = body;
    m.senderName = "Ann Lee";
    m.senderEmail = "ann@example.com";
    m.recipients = {{"Bob", "bob@example.com"}};
    // Sent and received share one value, so their order in the output cannot depend on which field
    // the writer reads.
    m.sent = m.received = kSent;
    return m;
}

// Names, attachments and what the mail's .eml must keep byte for byte.
struct AttachmentCase {
    // Raw UTF-8 bytes, turned into a QString with fromUtf8 wherever they are used.
    const char* name;
    // Bytes whose SHA-256 hex the read-back must match.
    QByteArray data;
};
// The name cases checked in the .eml: a space, embedded quotes, a name beyond ASCII, and an image
// the HTML body refers to by content id.
const AttachmentCase kAttachments[] = {
    {"report one.txt", "one"},
    {"say \"hi\".txt", "hi"},
    {"\xC3\xBCn\xC3\xAF.txt", "uni"},  // ünï.txt
    {"logo.png", kPng},
};

// Puts every kind of part into one mail: plain, HTML and RTF bodies, the named attachments, one
// attachment whose name, type and content id contain CR LF, and an embedded message with its own
// attachment.
MessageSpec fullMail()
{
    // Body lines starting with "From" and ">From" let the .eml test check they stay as written and
    // the mbox test check they gain one more ">".
    MessageSpec m = mail("Full", "Hello\r\nFrom here on\r\n>From quoted\r\nBye\r\n");
    m.html = QByteArray("<html><body><p>Hi <img src=\"cid:logo@x\"></p></body></html>");
    m.rtf = QByteArray("{\\rtf1\\ansi Hello}");
    m.messageId = "<full@example.com>";
    for (const AttachmentCase& a : kAttachments) {
        const QString name = QString::fromUtf8(a.name);
        // Only the .png gets image/png and the content id that the HTML's img tag uses; every
        // other attachment is text/plain with an empty content id.
        m.attachments.push_back(AttachmentSpec::file(name, a.data, name.endsWith("png") ? "image/png" : "text/plain",
                                                     name.endsWith("png") ? "logo@x" : QString()));
    }
    // CR LF in the name, the type and the content id. The .eml test expects no "X-Injected" header
    // line: the type becomes application/octet-stream, the id loses its CR LF, and the name shows
    // up only percent-encoded.
    m.attachments.push_back(AttachmentSpec::file("evil\r\nX-Injected: name.txt", "evil", "text/plain\r\nX-Injected: type",
                                                 "cid\r\nX-Injected: id"));
    // The inner body has its own "From" line, so the mbox test can check escaping inside an
    // embedded message too.
    MessageSpec inner = mail("Inner", "inner body\r\nFrom the inside\r\n");
    inner.attachments.push_back(AttachmentSpec::file("inner.txt", "inner bytes"));
    m.attachments.push_back(AttachmentSpec::message(inner));
    return m;
}

// A mail with embedded messages nested levels deep.
MessageSpec nestedMail(int levels)
{
    MessageSpec m = mail(QStringLiteral("Level %1").arg(levels));
    // At zero the recursion stops, so the innermost mail has no attachment.
    if (levels > 0)
        m.attachments.push_back(AttachmentSpec::message(nestedMail(levels - 1)));
    return m;
}

// Builds the PST most tests read. Inbox holds four mail-type items, with the meeting request
// written as Planning.eml; Holder's child adds a fifth. There is one contact, two calendar
// appointments, one journal entry and one note. These are the 5/1/2/1/1 counts countsAndProgress
// expects. storeName differs between calls so the UID test can compare two files with the same
// content.
void writeEverything(const QString& path, const QString& storeName)
{
    // Unicode format, no encryption, and a caller-chosen store name; the UID test shows the store
    // decides the UIDs.
    PstWriter w(path, PstFormat::Unicode, PstEncryption::None, storeName);
    const FolderId inbox = w.addFolder(w.ipmSubtree(), "Inbox");
    const FolderId contacts = w.addFolder(w.ipmSubtree(), "Contacts", "IPF.Contact");
    const FolderId calendar = w.addFolder(w.ipmSubtree(), "Calendar", "IPF.Appointment");
    const FolderId journal = w.addFolder(w.ipmSubtree(), "Journal", "IPF.Journal");
    const FolderId notes = w.addFolder(w.ipmSubtree(), "Notes", "IPF.StickyNote");
    // Empty has only an empty child, so with empty folders left out neither of them may appear.
    const FolderId empty = w.addFolder(w.ipmSubtree(), "Empty");
    w.addFolder(empty, "Empty child");
    // Holder has no items of its own but a child with a mail, so it must be kept for the child's
    // sake even when empty folders are left out.
    const FolderId holder = w.addFolder(w.ipmSubtree(), "Holder");
    w.addMail(w.addFolder(holder, "Filled child"), mail("Child mail"));

    w.addMail(inbox, fullMail());
    w.addMail(inbox, nestedMail(mailwriter::kMaxEmbeddedDepth + 2));
    // The file is named after this generated subject, while its header block comes from the stored
    // transport headers.
    MessageSpec stored = mail("Generated subject");
    // The stored Content-Type line is folded over two lines; the test expects one MIME-Version,
    // one multipart/mixed and the charset on a single output line.
    stored.props.setText(tag::TransportMessageHeaders,
                         "Received: from relay\r\nSubject: Stored subject\r\nFrom: Stored <stored@example.com>\r\n"
                         "MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n charset=\"utf-8\"\r\n\r\n");
    w.addMail(inbox, stored);

    AppointmentSpec meeting;
    meeting.subject = "Planning";
    meeting.location = "Room 4";
    meeting.start = kStart;
    // 5400 seconds, so the meeting lasts 90 minutes.
    meeting.end = kStart.addSecs(5400);
    meeting.organizerName = "Ann Lee";
    meeting.organizerEmail = "ann@example.com";
    meeting.attendees = {{"Bob", "bob@example.com"}};
    // Placed in the Inbox as a meeting request, it is exported as a mail that carries its calendar
    // both inline and as an .ics attachment.
    meeting.meetingRequest = true;
    w.addAppointment(inbox, meeting);

    // Semicolons and commas in the names, title and company check vCard escaping; the long note
    // with CR LF and two-byte characters checks line folding and newline escaping.
    ContactSpec c;
    c.givenName = "Ann";
    c.surname = "Lee; Jr";
    c.company = "Acme, Inc.";
    c.department = "R&D";
    c.jobTitle = "Lead; QA";
    c.email1 = "ann@example.com";
    c.businessPhone = "+1 555 0001";
    c.note = QString::fromUtf8("Line one\r\nLine two, with a comma; and a long tail that runs past "
                               "seventy-five octets: \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    // Assistant name and number come out as one AGENT line holding a nested vCard.
    c.props.setText(0x3A30, "Bob Assistant");   // PR_ASSISTANT
    c.props.setText(0x3A2E, "+1 555 0100");     // PR_ASSISTANT_TELEPHONE_NUMBER
    c.props.setText(0x3A4F, "Annie, A.");       // PR_NICKNAME
    w.addContact(contacts, c);

    AppointmentSpec standup;
    standup.subject = "Standup";
    standup.location = "Room 1";
    standup.body = "Bring notes, please";
    standup.start = kStart;
    // 900 seconds, so each standup lasts 15 minutes.
    standup.end = kStart.addSecs(900);
    // Weekly, interval 2, ten occurrences; the expected rule is
    // FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=MO;WKST=SU.
    standup.recurrence = Recurrence{Recurrence::Weekly, 2, 10, "every other Monday"};
    // Busy status 0 is expected back as TRANSP:TRANSPARENT.
    standup.props.setInt32(appt(lid::BusyStatus), 0);  // free
    standup.props.setBool(common(lid::ReminderSet), true);
    // With ReminderSet true, a 15-minute delta is expected as TRIGGER:-PT15M.
    standup.props.setInt32(common(0x8501), 15);        // PidLidReminderDelta
    // The Keywords named property is expected to become CATEGORIES:Team.
    standup.props.setText(PropKey::named(pset::publicStrings(), "Keywords"), "Team");
    w.addAppointment(calendar, standup);
    // Copies standup, then swaps in a daily rule with a count of 0 and clears the props. The test
    // expects RRULE:FREQ=DAILY with no COUNT and no CATEGORIES line.
    AppointmentSpec endless = standup;
    endless.subject = "Forever";
    endless.recurrence = Recurrence{Recurrence::Daily, 1, 0, "every day"};
    endless.props = Props();
    w.addAppointment(calendar, endless);

    JournalSpec j;
    j.subject = "Call";
    j.body = "Talked";
    j.start = kStart;
    j.end = kStart.addSecs(600);
    w.addJournal(journal, j);

    NoteSpec n;
    n.subject = "Buy milk";
    // The body repeats the subject as its first line; the note test expects the subject line
    // followed by both body lines.
    n.body = "Buy milk\r\n2 litres";
    n.created = kSent;
    n.modified = kSent.addSecs(3600);
    w.addNote(notes, n);
    // On failure QVERIFY returns only from this helper; the caller goes on and then fails on
    // opening or reading the file.
    QVERIFY(w.finish());
}

// Folder names and subjects that must not lead out of the output directory.
const char* const kHostileFolders[] = {"..", ".", "../x", "a/b", "a_b", "", "Inbox"};
// Three equal subjects check the _1 and _2 suffixes; the empty one checks the fallback name
// "mail".
const char* const kHostileSubjects[] = {"../../escape", "a/b:c*d?e\"f<g>h|i", "line\r\nbreak", "tab\there", "",
                                        "Same", "Same", "Same"};

// All hostile folders and subjects sit under one folder, Hostile, which namesStayInside exports as
// its root.
void writeHostile(const QString& path)
{
    PstWriter w(path);
    const FolderId hostile = w.addFolder(w.ipmSubtree(), "Hostile");
    for (const char* name : kHostileFolders)
        w.addMail(w.addFolder(hostile, QString::fromUtf8(name)), mail("m"));
    for (const char* subject : kHostileSubjects)
        w.addMail(hostile, mail(QString::fromUtf8(subject)));
    // Two equal long subjects check that cutting a name to fit still leaves room for the "_1"
    // suffix.
    w.addMail(hostile, mail(kLongSubject));
    w.addMail(hostile, mail(kLongSubject));
    QVERIFY(w.finish());
}

// The unfolded content lines of a vCard or iCalendar text.
QList<QByteArray> contentLines(const QByteArray& text)
{
    // Undoes folding by removing CR LF plus one space. For example "NOTE:ab\r\n cd\r\n" becomes
    // the single line "NOTE:abcd".
    QByteArray unfolded = text;
    unfolded.replace("\r\n ", "");
    QList<QByteArray> lines = unfolded.split('\n');
    // trimmed drops the CR left over after the split on LF, along with any outer spaces.
    for (QByteArray& l : lines)
        l = l.trimmed();
    // Drops the empty lines that the final CR LF CR LF of a card leaves behind.
    lines.removeAll(QByteArray());
    return lines;
}

// Compares prefixes after unfolding, so "N:" does not match "NOTE:", while "TEL" matches every TEL
// line whatever its parameters.
QList<QByteArray> linesStartingWith(const QByteArray& text, const QByteArray& prefix)
{
    QList<QByteArray> found;
    for (const QByteArray& l : contentLines(text)) {
        if (l.startsWith(prefix))
            found << l;
    }
    return found;
}

// Lowers the effective capabilities that let root write anywhere, for this
// thread and the threads it starts, until destroyed.
class WithoutDacOverride {
public:
    // Does nothing unless the effective uid is 0, since the directory permissions already stop
    // other users. m_active is set only when capset succeeds, so the destructor restores only what
    // it lowered.
    WithoutDacOverride()
    {
        if (geteuid() != 0)
            return;
        // Version 3 uses two data words; the header's pid stays 0 from value-initialisation, which
        // means the calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // Works on a copy so m_saved keeps the original sets for the restore.
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        // All three capabilities have numbers below 32, so only the first word's effective set
        // changes; the permitted set is untouched, which lets the destructor raise them again.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_active = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutDacOverride()
    {
        if (m_active)
            syscall(SYS_capset, &m_header, m_saved);
    }

private:
    // Filled with the capability version before capget and reused unchanged by both capset calls.
    __user_cap_header_struct m_header{};
    // The effective, permitted and inheritable sets as capget returned them, written back by the
    // destructor.
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};

} // namespace

// Fields are set once in initTestCase and shared by the slots: one PST with everything in it, its
// opened tree, and one export of it that most slots read from.
class TestExportPstwriter : public QObject {
    Q_OBJECT

    QString m_pst;
    QString m_out;
    PstDocument m_document;
    PstFolderItemPtr m_file;
    // Completions, counts, progress and failures of the single export initTestCase ran.
    Run m_run;

    // Paths are relative to the exported top folder, for example "Inbox/Full.eml".
    QByteArray output(const QString& relative) { return readAll(m_out + QStringLiteral("/Top of Personal Folders/") + relative); }

private slots:
    void initTestCase()
    {
        m_pst = QDir::temp().filePath("everything.pst");
        writeEverything(m_pst, "Everything");
        m_file = openPst(m_document, m_pst);
        QVERIFY(m_file);
        m_out = QDir::temp().filePath("everything-out");
        QDir(m_out).removeRecursively();
        // Runs the first five formats allFormats lists, once; countsAndProgress reads their counts
        // from m_run, and the format tests read the files from m_out.
        m_run = runExport(m_file, m_out, ExportManager::allFormats().mid(0, 5));
        QCOMPARE(m_run.completions, 1);
    }

    // One export of hostile names; each row: where a folder or mail must land.
    void namesStayInside_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder ..") << "_/m.eml";
        // ".", ".." and an empty name all reduce to "_"; ".." takes it first, so "." gets "__1"
        // and the unnamed folder "__2".
        QTest::newRow("folder .") << "__1/m.eml";
        // Only the slash is replaced, so the name stays one component and ".." never stands alone.
        QTest::newRow("folder ../x") << ".._x/m.eml";
        QTest::newRow("folder a/b") << "a_b/m.eml";
        // A real "a_b" collides with the cleaned "a/b" and moves to "a_b_1".
        QTest::newRow("folder a_b after a/b") << "a_b_1/m.eml";
        QTest::newRow("folder without name") << "__2/m.eml";
        // The sandbox puts a symlink named Inbox in the output, so the folder has to take Inbox_1
        // and not write through the link.
        QTest::newRow("folder named like a link in the way") << "Inbox_1/m.eml";
        QTest::newRow("subject ../../escape") << ".._.._escape.eml";
        QTest::newRow("subject with reserved characters") << "a_b_c_d_e_f_g_h_i.eml";
        // The CR LF is removed, while a tab is replaced by "_".
        QTest::newRow("subject with a line break") << "linebreak.eml";
        QTest::newRow("subject with a tab") << "tab_here.eml";
        QTest::newRow("no subject") << "mail.eml";
        QTest::newRow("same subject") << "Same.eml";
        QTest::newRow("same subject, second") << "Same_1.eml";
        QTest::newRow("same subject, third") << "Same_2.eml";
        // 125 two-byte characters plus ".eml" make 250 + 4 = 254 bytes, within 255.
        QTest::newRow("long subject") << QString(125, QChar(0x00E9)) + ".eml";
        // 124 characters plus "_1.eml" make 248 + 6 = 254 bytes; the cut makes room for the
        // suffix.
        QTest::newRow("long subject, second") << QString(124, QChar(0x00E9)) + "_1.eml";
    }
    void namesStayInside()
    {
        QFETCH(QString, expected);
        // A function-local static, so the sandbox and its one export are built on the first row
        // and every later row checks the same output.
        static const QString sandbox = [] {
            const QString dir = QDir::temp().filePath("hostile");
            QDir(dir).removeRecursively();
            QDir().mkpath(dir + "/out");
            QDir().mkpath(dir + "/outside");
            // A link in the output directory that points outside it; anything appearing in
            // "outside" means the export followed the link.
            QFile::link(dir + "/outside", dir + "/out/Inbox");
            const QString pst = QDir::temp().filePath("hostile.pst");
            writeHostile(pst);
            PstDocument document;
            const PstFolderItemPtr file = openPst(document, pst);
            // Exports from the Hostile folder, so its subfolders and mails land directly under
            // out.
            const PstFolderItemPtr root = subfolder(subfolder(file, "Top of Personal Folders"), "Hostile");
            // Without the folder no export runs and each row then fails on the existence check.
            if (root)
                runExport(root, dir + "/out", {"eml"});
            return dir;
        }();
        // On failure prints the whole sandbox listing to show where the file went.
        QVERIFY2(QFileInfo::exists(sandbox + "/out/" + expected), qPrintable(filesBelow(sandbox).join('\n')));
        // Measured in encoded file-name bytes, since the limit is on bytes and not characters.
        QVERIFY(QFile::encodeName(QFileInfo(expected).fileName()).size() <= 255);
        // Nothing anywhere but below the output directory.
        QCOMPARE(filesBelow(sandbox + "/outside"), QStringList());
        // Every entry, the planted link included, must lie below out/.
        for (const QString& file : filesBelow(sandbox))
            QVERIFY2(file.startsWith("out/"), qPrintable(file));
    }

    // Item counts per format follow from writeEverything: five mails, one contact, two
    // appointments, one note and one journal entry.
    void countsAndProgress_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("items");
        QTest::newRow("eml") << "eml" << 5;
        QTest::newRow("vcf") << "vcf" << 1;
        QTest::newRow("ics") << "ics" << 2;
        QTest::newRow("txt") << "txt" << 1;
        QTest::newRow("ics2") << "ics2" << 1;
    }
    void countsAndProgress()
    {
        QFETCH(QString, format);
        QFETCH(int, items);
        const ExportManager::FormatResult r = m_run.results.value(format);
        QCOMPARE(r.total, items);
        QCOMPARE(r.written, items);
        QCOMPARE(r.failed, 0);
        // Progress is keyed by the format's display label, and its last value must reach the full
        // item count.
        QCOMPARE(m_run.lastProgress.value(ExportManager::progressLabel(format)), items);
    }

    // Every file the standard readers read without a problem; every named
    // attachment of the full mail comes back byte for byte.
    void standardReadersAcceptEveryFile()
    {
        const QJsonObject files = readBack(m_out);
        QCOMPARE(files.size(), 9);
        const QStringList problems = problemsOf(files);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));

        QMap<QString, QByteArray> got;
        // Each read-back attachment is a pair of name and hex SHA-256; they are collected by name
        // for the checks below.
        for (const QJsonValue& a : files.value("Top of Personal Folders/Inbox/Full.eml").toObject()["attachments"].toArray())
            got.insert(a.toArray().at(0).toString(), a.toArray().at(1).toString().toLatin1());
        for (const AttachmentCase& a : kAttachments) {
            const QString name = QString::fromUtf8(a.name);
            QCOMPARE(got.value(name), QCryptographicHash::hash(a.data, QCryptographicHash::Sha256).toHex());
        }
        // The RTF body comes back as an attachment with this name.
        QVERIFY(got.contains("rtf-body.rtf"));
        // The CR LF name survives whole through the encoded filename parameter.
        QVERIFY(got.contains("evil\r\nX-Injected: name.txt"));
    }

    void mailIsOneMessageWithSafeHeaders()
    {
        const QByteArray eml = output("Inbox/Full.eml");
        // The output uses LF line ends and begins with a Status line and then the From header.
        QVERIFY2(eml.startsWith("Status: RO\nFrom: \"Ann Lee\" <ann@example.com>\n"), eml.left(200).constData());
        // Body lines stay as the mail has them.
        QVERIFY(eml.contains("\nFrom here on\n>From quoted\n"));
        // The .eml does no From escaping; that happens only in mbox.
        QVERIFY(!eml.contains(">From here"));
        // Nothing of the PST reaches a header line of its own.
        QVERIFY(!eml.contains("\nX-Injected"));
        // A type containing CR LF falls back to application/octet-stream, and the content id keeps
        // its text with the CR LF removed.
        QVERIFY(eml.contains("Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                             "Content-ID: <cidX-Injected: id>\n"));
        // RFC 2231 names with two hex digits; quoted names escaped; a name
        // beyond ASCII only in the encoded form.
        QVERIFY(eml.contains("filename*=utf-8''report%20one.txt;\n        filename=\"report one.txt\"\n"));
        QVERIFY(eml.contains("filename*=utf-8''say%20%22hi%22.txt;\n        filename=\"say \\\"hi\\\".txt\"\n"));
        // The name beyond ASCII has no quoted filename; the blank line that follows ends the
        // part's headers.
        QVERIFY(eml.contains("filename*=utf-8''%c3%bcn%c3%af.txt\n\n"));
        QVERIFY(eml.contains("filename*=utf-8''evil%0d%0aX-Injected%3a%20name.txt\n\n"));
        // An HTML body without a declared charset is UTF-8.
        QVERIFY(eml.contains("Content-Type: text/html; charset=\"utf-8\"\n"));
        // The embedded message starts with its own headers.
        const qsizetype rfc822 = eml.indexOf("Content-Type: message/rfc822\n\n");
        QVERIFY(rfc822 > 0);
        // 30 is the length of "Content-Type: message/rfc822\n\n", so this looks at the first bytes
        // of the embedded message.
        QVERIFY(eml.mid(rfc822 + 30).startsWith("Status: RO\nFrom: \"Ann Lee\" <ann@example.com>\nSubject: Inner\n"));
        QVERIFY(eml.contains("\nFrom the inside\n"));
    }

    void storedHeadersReplaceGeneratedOnes()
    {
        const QByteArray eml = output("Inbox/Generated subject.eml");
        QVERIFY(eml.startsWith("Received: from relay\nSubject: Stored subject\nFrom: Stored <stored@example.com>\n"));
        // Stored headers must not add a second MIME-Version or Content-Type block next to the
        // generated ones.
        QCOMPARE(eml.count("\nMIME-Version:"), 1);
        QCOMPARE(eml.count("\nContent-Type: multipart/mixed"), 1);
        QVERIFY(!eml.contains("Subject: Generated subject"));
        QVERIFY(eml.contains("Content-Type: text/plain; charset=\"utf-8\""));
    }

    void embeddedMessagesNestToAFixedDepth()
    {
        // The file is named after the outermost subject, Level D+2.
        const QByteArray eml = output(QStringLiteral("Inbox/Level %1.eml").arg(mailwriter::kMaxEmbeddedDepth + 2));
        QCOMPARE(eml.count("Content-Type: message/rfc822"), mailwriter::kMaxEmbeddedDepth);
        QVERIFY(eml.contains("Subject: Level 2\n"));
        QVERIFY(!eml.contains("Subject: Level 1\n"));
        // Ends with a closing boundary and a blank line even though deeper levels were dropped.
        QVERIFY(eml.endsWith("--\n\n"));
    }

    void meetingRequestCarriesItsCalendarTwice()
    {
        const QByteArray eml = output("Inbox/Planning.eml");
        // Group 1 captures the inline REQUEST calendar and group 2 the attachment's i<digits>.ics
        // name. The backreferences require the disposition to repeat that name and the attachment
        // to hold the same calendar text.
        const QRegularExpression part(QStringLiteral(
            "Content-Type: text/calendar; method=\"REQUEST\"; charset=\"utf-8\"\n\n(BEGIN:VCALENDAR\n.*?END:VCALENDAR\n)"
            "\n\n--[^\n]+\nContent-Type: text/calendar; charset=\"utf-8\"; name=\"(i\\d+\\.ics)\"\n"
            "Content-Disposition: attachment; filename=\"\\2\"\n\n\\1"),
            QRegularExpression::DotMatchesEverythingOption);
        // Matches on the decoded text, since QRegularExpression works on QString.
        const QRegularExpressionMatch m = part.match(QString::fromUtf8(eml));
        QVERIFY2(m.hasMatch(), eml.constData());
        const QByteArray calendar = m.captured(1).toUtf8();
        QVERIFY(calendar.contains("\nMETHOD:REQUEST\n"));
        QVERIFY(calendar.contains("\nORGANIZER;CN=\"Ann Lee\":MAILTO:ann@example.com\n"));
        QVERIFY(calendar.contains("\nSUMMARY:Planning\n"));
        QVERIFY(calendar.contains("\nDTSTART;VALUE=DATE-TIME:20240603T090000Z\n"));
    }

    void contactCard()
    {
        // The file name comes from the given name and surname, with the semicolon kept.
        const QByteArray card = output("Contacts/Ann Lee; Jr.vcf");
        QVERIFY2(card.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"), card.constData());
        // Split on LF, so each piece keeps its CR: at most 75 octets of content plus the CR.
        for (const QByteArray& physical : card.split('\n'))
            QVERIFY2(physical.size() <= 76, physical.constData());  // 75 octets and the CR
        // FN puts the surname first with a comma, and escapes the surname's semicolon and that
        // comma.
        QCOMPARE(linesStartingWith(card, "FN:"), QList<QByteArray>{"FN:Lee\\; Jr\\, Ann"});
        // N keeps its unescaped semicolon separators between the fields, with empty trailing
        // fields.
        QCOMPARE(linesStartingWith(card, "N:"), QList<QByteArray>{"N:Lee\\; Jr;Ann;;;"});
        QCOMPARE(linesStartingWith(card, "NICKNAME:"), QList<QByteArray>{"NICKNAME:Annie\\, A."});
        QCOMPARE(linesStartingWith(card, "TITLE:"), QList<QByteArray>{"TITLE:Lead\\; QA"});
        QCOMPARE(linesStartingWith(card, "ORG:"), QList<QByteArray>{"ORG:Acme\\, Inc.;R&D"});
        QCOMPARE(linesStartingWith(card, "TEL"), QList<QByteArray>{"TEL;TYPE=work,voice:+1 555 0001"});
        // The nested card has its line breaks escaped as \n, so the whole of it fits on one
        // content line.
        QCOMPARE(linesStartingWith(card, "AGENT:"),
                 QList<QByteArray>{"AGENT:BEGIN:VCARD\\nVERSION:3.0\\nFN:Bob Assistant\\nTEL:+1 555 0100\\nEND:VCARD\\n"});
        const QList<QByteArray> notes = linesStartingWith(card, "NOTE:");
        QCOMPARE(notes.size(), 1);
        // CR LF in the note becomes an escaped \n; commas and semicolons are escaped as in the
        // other fields.
        QVERIFY(notes.first().startsWith("NOTE:Line one\\nLine two\\, with a comma\\; and a long tail"));
        QVERIFY(card.endsWith("END:VCARD\r\n\r\n"));
    }

    void calendarFiles()
    {
        const QByteArray standup = output("Calendar/Standup.ics");
        QVERIFY(standup.startsWith("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tarnwick//Marrowin "));
        // Every other week counts weeks from Outlook's first day of the week.
        QCOMPARE(linesStartingWith(standup, "RRULE:"),
                 QList<QByteArray>{"RRULE:FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=MO;WKST=SU"});
        // Busy status 0 on the standup gives TRANSPARENT.
        QCOMPARE(linesStartingWith(standup, "TRANSP:"), QList<QByteArray>{"TRANSP:TRANSPARENT"});
        QCOMPARE(linesStartingWith(standup, "CATEGORIES:"), QList<QByteArray>{"CATEGORIES:Team"});
        QCOMPARE(linesStartingWith(standup, "TRIGGER:"), QList<QByteArray>{"TRIGGER:-PT15M"});
        QCOMPARE(linesStartingWith(standup, "DESCRIPTION:Bring"), QList<QByteArray>{"DESCRIPTION:Bring notes\\, please"});
        QCOMPARE(linesStartingWith(standup, "LAST-MODIFIED:").size(), 1);
        // Only the full property name may appear.
        QVERIFY(!standup.contains("LAST-MOD:"));

        // A recurrence without end has no count; no label and no keywords: no categories.
        const QByteArray endless = output("Calendar/Forever.ics");
        QCOMPARE(linesStartingWith(endless, "RRULE:"), QList<QByteArray>{"RRULE:FREQ=DAILY"});
        QVERIFY(!endless.contains("CATEGORIES"));

        const QByteArray journal = output("Journal/Call.ics");
        // A journal entry is written as a VJOURNAL inside the calendar.
        QVERIFY(journal.contains("\r\nBEGIN:VJOURNAL\r\nUID:0x"));
        QVERIFY(journal.contains("\r\nDTSTART;VALUE=DATE-TIME:20240603T090000Z\r\n"));
    }

    // A UID names its object: the same on every export of a file, different
    // in another file.
    void uidsAreStableAndDifferBetweenFiles()
    {
        const QByteArray first = linesStartingWith(output("Calendar/Standup.ics"), "UID:").value(0);
        QVERIFY(first.startsWith("UID:0x"));

        const QString again = QDir::temp().filePath("everything-again");
        QDir(again).removeRecursively();
        // A second export of the same opened file must give the same UID.
        QCOMPARE(runExport(m_file, again, {"ics"}).completions, 1);
        QCOMPARE(linesStartingWith(readAll(again + "/Top of Personal Folders/Calendar/Standup.ics"), "UID:").value(0), first);

        const QString otherPst = QDir::temp().filePath("other.pst");
        // Same content under another store name must give a different UID.
        writeEverything(otherPst, "Other store");
        PstDocument otherDocument;
        const PstFolderItemPtr other = openPst(otherDocument, otherPst);
        const QString otherOut = QDir::temp().filePath("other-out");
        QDir(otherOut).removeRecursively();
        QCOMPARE(runExport(other, otherOut, {"ics"}).completions, 1);
        const QByteArray second = linesStartingWith(readAll(otherOut + "/Top of Personal Folders/Calendar/Standup.ics"), "UID:").value(0);
        QVERIFY(second.startsWith("UID:0x"));
        QVERIFY(second != first);
    }

    void noteTextKeepsItsBody()
    {
        const QByteArray note = output("Notes/Buy milk.txt");
        const QList<QByteArray> lines = note.split('\n');
        // Split on LF: two time lines, the subject, two body lines, and an empty piece after the
        // final newline.
        QCOMPARE(lines.size(), 6);  // two times, subject, two body lines, end
        QVERIFY(!lines.at(0).isEmpty());
        // The body's CR LF comes out as LF, so "Buy milk" and "2 litres" are separate lines.
        QCOMPARE(lines.mid(2), (QList<QByteArray>{"Buy milk", "Buy milk", "2 litres", ""}));
    }

    void emptyFolders_data()
    {
        QTest::addColumn<bool>("ignoreEmpty");
        QTest::addColumn<bool>("emptyKept");
        QTest::newRow("left out") << true << false;
        QTest::newRow("kept") << false << true;
    }
    void emptyFolders()
    {
        QFETCH(bool, ignoreEmpty);
        QFETCH(bool, emptyKept);
        const QString out = QDir::temp().filePath(QStringLiteral("empty-%1").arg(ignoreEmpty));
        QDir(out).removeRecursively();
        // Exports only eml with ignoreEmpty from the row.
        QCOMPARE(runExport(m_file, out, {"eml"}, ignoreEmpty).completions, 1);
        const QString top = out + "/Top of Personal Folders/";
        QCOMPARE(QFileInfo::exists(top + "Empty/Empty child"), emptyKept);
        // Contacts holds only a contact, which the eml format does not write, so it counts as
        // empty here.
        QCOMPARE(QFileInfo::exists(top + "Contacts"), emptyKept);  // nothing of a chosen format
        // Holder has no mail of its own but is kept in both rows for its filled child.
        QVERIFY(QFileInfo::exists(top + "Holder/Filled child/Child mail.eml"));
    }

    // Only journal entries chosen: their files only, with .ics like appointments.
    void journalEntriesAlone()
    {
        const QString out = QDir::temp().filePath("journal-only");
        QDir(out).removeRecursively();
        const Run run = runExport(m_file, out, {"ics2"});
        // Only the chosen format gets a result entry.
        QCOMPARE(run.results.keys(), QStringList{"ics2"});
        QCOMPARE(filesBelow(out), QStringList{"Top of Personal Folders/Journal/Call.ics"});
    }

    void mailboxes()
    {
        const QString out = QDir::temp().filePath("mbox-out");
        QDir(out).removeRecursively();
        const Run run = runExport(m_file, out, {"mbox"});
        QCOMPARE(run.results.value("mbox").written, 5);
        // Each folder with mail becomes a mailbox file, and its subfolders go into a sibling
        // ".sbd" directory.
        QCOMPARE(filesBelow(out), (QStringList{"Top of Personal Folders", "Top of Personal Folders.sbd/Holder",
                                               "Top of Personal Folders.sbd/Holder.sbd/Filled child",
                                               "Top of Personal Folders.sbd/Inbox"}));
        const QByteArray inbox = readAll(out + "/Top of Personal Folders.sbd/Inbox");
        QVERIFY(inbox.startsWith("From \"ann@example.com\" "));
        // Three separators after the first message give the four Inbox messages.
        QCOMPARE(inbox.count("\n\nFrom \""), 3);
        // A "From" line gains one ">" and an existing ">From" becomes ">>From", so the escaping
        // can be undone.
        QVERIFY(inbox.contains("\n>From here on\n>>From quoted\n"));
        QVERIFY(inbox.contains("\n>From the inside\n"));  // inside an embedded message too
        const QJsonObject boxes = readBack(out, true);
        QVERIFY2(problemsOf(boxes).isEmpty(), qPrintable(problemsOf(boxes).join('\n')));
        // Four in the Inbox; the fifth message written is the child mail in Holder's mailbox.
        QCOMPARE(boxes.value("Top of Personal Folders.sbd/Inbox").toObject().value("messages").toInt(), 4);
    }

    // Cancelling while an item waits for the library: that item fails, no
    // other starts, and completion still comes once.
    void cancellation()
    {
        const QString out = QDir::temp().filePath("cancelled");
        QDir(out).removeRecursively();
        // Constructed locked and then released at once, so the locker exists unlocked and can be
        // relocked later from the slot.
        QMutexLocker lock(&pstLibraryMutex());
        lock.unlock();
        bool held = false;
        const Run run = runExport(m_file, out, {"eml", "vcf"}, true, [&](ExportManager& manager) {
            // Taken once the items are counted, before the walk starts.
            QObject::connect(&manager, &ExportManager::progressReady, &manager, [&] {
                // std::exchange makes only the first progressReady take the lock; a second relock
                // on the same locker would not be allowed.
                if (!std::exchange(held, true))
                    lock.relock();
            });
            // The callback cannot go on until the slot has taken the lock.
            QVERIFY(QTest::qWaitFor([&] { return held; }, 60000));
            QTest::qWait(100);  // the worker is now waiting for the lock
            manager.cancelExport();
            // cancelExport is expected to end the exporting state at once, even while the worker
            // is still blocked on the lock.
            QVERIFY(!manager.isExporting());
            // Releasing the lock lets the blocked item finish as failed; the rest of the run sees
            // the cancel.
            lock.unlock();
        });
        QCOMPARE(run.completions, 1);
        const auto r = run.results.value("eml");
        QCOMPARE(r.written, 0);
        // The single failure is the item that was waiting for the library.
        QCOMPARE(r.failed, 1);
        // The vcf format, which comes after eml, starts nothing at all.
        QCOMPARE(run.results.value("vcf").written + run.results.value("vcf").failed, 0);
        QCOMPARE(filesBelow(out), QStringList());
    }

    // The items are counted on the export's thread, on the run's own copy
    // of the folders: the caller's tree is read during the start alone and
    // stays unread. Cancelling while counting (here while the count waits
    // for the library) ends the run once, with nothing written.
    void countingLeavesCallersTree()
    {
        // A fresh document, so its folders are still unloaded and the check on the caller's tree
        // means something.
        PstDocument document;
        const PstFolderItemPtr file = openPst(document, m_pst);
        QVERIFY(file);
        const PstFolderItemPtr top = file->subfolders().value(0);
        QVERIFY(top && !top->subfoldersLoaded());
        const QString out = QDir::temp().filePath("counted");
        QDir(out).removeRecursively();
        const Run done = runExport(file, out, {"eml", "vcf"});
        QCOMPARE(done.completions, 1);
        for (const char* format : {"eml", "vcf"}) {
            QCOMPARE(done.results.value(format).total, m_run.results.value(format).total);
            QCOMPARE(done.results.value(format).written, m_run.results.value(format).written);
        }
        // After the export the caller's top folder is still unloaded and holds no items.
        QVERIFY(!top->subfoldersLoaded() && top->items().isEmpty());

        const QString cancelled = QDir::temp().filePath("cancelled-counting");
        QDir(cancelled).removeRecursively();
        // Held from construction, so the count blocks on the library from its very start.
        QMutexLocker lock(&pstLibraryMutex());
        const Run run = runExport(file, cancelled, {"eml"}, true, [&lock](ExportManager& manager) {
            QVERIFY(manager.isExporting());
            QTest::qWait(100);  // the count now waits for the lock
            manager.cancelExport();
            lock.unlock();
        });
        QCOMPARE(run.completions, 1);
        QCOMPARE(run.notFound, 0);
        const ExportManager::FormatResult r = run.results.value("eml");
        // A run cancelled while counting reports zero for total, written and failed.
        QCOMPARE(QList<int>({r.total, r.written, r.failed}), QList<int>({0, 0, 0}));
        QVERIFY(run.damaged.isEmpty() && run.notConverted.isEmpty());
        // The output directory is never created.
        QVERIFY(!QFileInfo::exists(cancelled));
        QVERIFY(!top->subfoldersLoaded());
    }

    void unwritableOutputFails()
    {
        const QString out = QDir::temp().filePath("read-only");
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out));
        // Owner read and search only, so making the top folder inside it fails.
        QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner));
        Run run;
        {
            // Lowered only while the export runs, so a run as root fails the same way.
            WithoutDacOverride lowered;
            run = runExport(m_file, out, {"eml", "vcf"});
        }
        // Gives back write permission so a later removeRecursively can delete the directory.
        QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(run.completions, 1);
        QCOMPARE(run.results.value("eml").written, 0);
        // All five mails fail, since none of the folders can be made.
        QCOMPARE(run.results.value("eml").failed, 5);
        QCOMPARE(run.results.value("vcf").failed, 1);
        QCOMPARE(filesBelow(out), QStringList());
        // The first failure names the directory that could not be made, and why.
        QCOMPARE(run.firstFailure.path, out + QStringLiteral("/Top of Personal Folders"));
        QCOMPARE(run.firstFailure.reason, QString::fromLocal8Bit(std::strerror(EACCES)));
    }

    // A rerun into the same folder replaces the files of the first run
    // (mailboxes rewritten, not appended to), whatever a killed run left
    // behind, and leaves the user's own files alone, a file named like one
    // of ours included.
    void rerunReplacesItsOwnFiles_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("eml") << "eml";
        QTest::newRow("mbox") << "mbox";
    }
    void rerunReplacesItsOwnFiles()
    {
        QFETCH(QString, format);
        const QString pst = QDir::temp().filePath("rerun.pst");
        {
            PstWriter w(pst);
            const FolderId inbox = w.addFolder(w.ipmSubtree(), "Inbox");
            // Two equal subjects, so the rerun must reuse Same and Same_1 and not go on to Same_2.
            w.addMail(inbox, mail("Same"));
            w.addMail(inbox, mail("Same"));
            w.addMail(inbox, mail("Other"));
            QVERIFY(w.finish());
        }
        PstDocument document;
        const PstFolderItemPtr file = openPst(document, pst);
        QVERIFY(file);
        const QString out = QDir::temp().filePath("rerun-" + format);
        QDir(out).removeRecursively();
        QCOMPARE(runExport(file, out, {format}).results.value(format).written, 3);
        const QStringList first = filesBelow(out);
        const QString top = out + QStringLiteral("/Top of Personal Folders");
        const QString ours = format == "eml" ? top + QStringLiteral("/Inbox/Other.eml")
                                             : top + QStringLiteral(".sbd/Inbox");
        const QByteArray complete = readAll(ours);
        // What kill -9 leaves: a part, and (were renames not atomic) a cut-off file.
        QFile cut(ours);
        // Cuts our file to 10 bytes, as a killed run writing in place would have left it.
        QVERIFY(cut.resize(10));
        // The folder already exists from the first run, so this only makes sure the part can be
        // created.
        QDir().mkpath(QFileInfo(ours).path());
        // A leftover part in our folder; the rerun must remove it, since the expected listing has
        // no such file.
        QFile part(QFileInfo(ours).path() + QStringLiteral("/.marrowin-part-left"));
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.close();
        // The user's own files: one beside ours, one where a new folder's output would go.
        const QString mine = QFileInfo(ours).path() + QStringLiteral("/mine.txt");
        QFile own(mine);
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("keep me");
        own.close();

        QCOMPARE(runExport(file, out, {format}).results.value(format).written, 3);
        // The expected listing is the first run's files plus the user's file, relative and sorted
        // to match filesBelow.
        QStringList expected = first + QStringList{QDir(out).relativeFilePath(mine)};
        expected.sort();
        QCOMPARE(filesBelow(out), expected);
        QCOMPARE(sameBoundaries(readAll(ours)), sameBoundaries(complete));
        QCOMPARE(readAll(mine), QByteArray("keep me"));
        if (format == "mbox")
            QCOMPARE(readBack(out, true).value("Top of Personal Folders.sbd/Inbox").toObject().value("messages").toInt(), 3);
    }

    // A file named like our output that an earlier run did not write is the
    // user's: the run writes beside it.
    void foreignFileOfOurNameStays()
    {
        const QString out = QDir::temp().filePath("foreign-name");
        QDir(out).removeRecursively();
        const QString inbox = out + QStringLiteral("/Top of Personal Folders/Inbox");
        QVERIFY(QDir().mkpath(inbox));
        auto mails = [](const QString& dir) { return QDir(dir).entryList({QStringLiteral("*.eml")}, QDir::Files); };
        const QStringList ours = mails(m_out + QStringLiteral("/Top of Personal Folders/Inbox"));
        QVERIFY(!ours.isEmpty());
        const QByteArray theirs("not from this conversion");
        // Takes the name of the first .eml the initTestCase export wrote.
        const QString taken = inbox + QLatin1Char('/') + ours.first();
        QFile f(taken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(theirs);
        f.close();
        // Run twice: the first run writes beside the foreign file, and the second must replace its
        // own earlier copy.
        runExport(m_file, out, {"eml"});
        runExport(m_file, out, {"eml"});
        QCOMPARE(readAll(taken), theirs);
        // Exactly one extra .eml: the one written beside the foreign file, with no copy added by
        // the second run.
        QCOMPARE(mails(inbox).size(), ours.size() + 1);
    }

    // Damaged items are counted by kind, and a file whose top folder is
    // damaged is not "nothing to export"; kinds no chosen format writes are
    // counted too.
    void damagedAndLeftOutItemsAreCounted_data()
    {
        QTest::addColumn<bool>("damageTop");
        QTest::addColumn<int>("damagedKind");
        QTest::addColumn<int>("written");
        // A damaged mail has an unknown kind; only the sound mail is written, and the task counts
        // as not converted.
        QTest::newRow("a mail") << false << ExportManager::kUnknownKind << 1;
        // With the top folder damaged the walk reaches nothing, so nothing is written and nothing
        // is counted as not converted.
        QTest::newRow("the top folder") << true << int(PstItemKind::Folder) << 0;
    }
    void damagedAndLeftOutItemsAreCounted()
    {
        QFETCH(bool, damageTop);
        QFETCH(int, damagedKind);
        QFETCH(int, written);
        const QString sound = QDir::temp().filePath("damage-sound.pst");
        MessageId broken = 0;
        FolderId top = 0;
        {
            PstWriter w(sound);
            top = w.ipmSubtree();
            const FolderId inbox = w.addFolder(top, "Inbox");
            broken = w.addMail(inbox, mail("Broken"));
            w.addMail(inbox, mail("Sound"));
            TaskSpec task;
            task.subject = "A task";
            w.addTask(inbox, task);
            QVERIFY(w.finish());
        }
        const QString damaged = QDir::temp().filePath("damaged-item.pst");
        // Copies the sound file with the node of the top folder or the broken mail damaged.
        QVERIFY(damagedcopy::writeWithDamagedNode(sound, damageTop ? uint64_t(top) : uint64_t(broken), damaged));
        PstDocument document;
        const PstFolderItemPtr file = openPst(document, damaged);
        QVERIFY(file);
        const QString out = QDir::temp().filePath("damaged-out");
        QDir(out).removeRecursively();
        const Run run = runExport(file, out, {"eml"});
        // A damaged top folder must not be reported as nothing to export.
        QCOMPARE(run.notFound, 0);
        QCOMPARE(run.completions, 1);
        QCOMPARE(run.damaged, (QMap<int, int>{{damagedKind, 1}}));
        // Named by the folder it is in (none for the file's own child) and its id.
        QCOMPARE(run.damagedItems.size(), 1);
        QCOMPARE(run.damagedItems.first().folder, damageTop ? QString() : QStringLiteral("Top of Personal Folders/Inbox"));
        QCOMPARE(run.damagedItems.first().id, damageTop ? uint64_t(top) : uint64_t(broken));
        QCOMPARE(run.damagedItems.first().kind, damagedKind);
        QCOMPARE(run.results.value("eml").written, written);
        const QMap<int, int> tasks{{int(PstItemKind::Task), 1}};
        QCOMPARE(run.notConverted, (damageTop ? QMap<int, int>() : tasks));
        // The count is formatted with its kind in the plural.
        QCOMPARE(ExportManager::kindCount(int(PstItemKind::Task), 12), QStringLiteral("12 tasks"));
    }

    // What a run killed while giving a file its name leaves: the part with
    // a second link under the name, the ledger not naming it yet. The next
    // run knows the name as its own (and replaces it instead of writing
    // "_1"), removes the part, and leaves a file that is not ours alone.
    void nameLinkedButNotInTheLedgerIsOurs()
    {
        const QString dir = QDir::temp().filePath("ledger-witness");
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        QFile ledgerFile(dir + "/.marrowin-key");
        // A ledger holding only its header line, so it claims no names.
        QVERIFY(ledgerFile.open(QIODevice::WriteOnly) && ledgerFile.write("marrowin conversion 1\n") > 0);
        ledgerFile.close();
        const QString part = dir + "/.marrowin-part-killed";
        QFile partFile(part);
        QVERIFY(partFile.open(QIODevice::WriteOnly) && partFile.write("whole") == 5);
        partFile.close();
        // A second hard link under the final name, as a run killed between linking and removing
        // its part leaves.
        QCOMPARE(::link(QFile::encodeName(part).constData(), QFile::encodeName(dir + "/Mail.eml").constData()), 0);
        QFile theirs(dir + "/Theirs.eml");
        QVERIFY(theirs.open(QIODevice::WriteOnly) && theirs.write("theirs") == 6);
        theirs.close();

        ExportLedger ledger(dir, "key");
        // Opening the ledger removes the leftover part.
        QVERIFY(!QFile::exists(part));
        QVERIFY(ledger.isEarlier("Mail.eml"));
        // Mail.eml counts as earlier output and free, so it is overwritten in place and no "_1" is
        // made.
        QVERIFY(ledger.isFree("Mail.eml"));
        // A file the ledger does not know is not free.
        QVERIFY(!ledger.isFree("Theirs.eml"));
        QString next;
        FILE* out = ledger.createPart(&next);
        QVERIFY(out);
        std::fputs("again", out);
        std::fclose(out);
        // Commits the new part under the earlier name, replacing its contents.
        QVERIFY(ledger.commit(next, "Mail.eml"));
        // After finish only the ledger and the two mails remain.
        ledger.finish(true);
        QCOMPARE(readAll(dir + "/Mail.eml"), QByteArray("again"));
        QCOMPARE(readAll(dir + "/Theirs.eml"), QByteArray("theirs"));
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{".marrowin-key", "Mail.eml", "Theirs.eml"}));
    }

    // What a run killed around the link of a new file leaves: its ledger
    // line claiming the name for one file (inode and birth time). The next
    // run takes the name as its own only while that very file has it: not
    // when another file has the name (the claim lost to it, or the user
    // replaced ours), nor from a line torn by the kill.
    void claimedNameIsOursOnlyForItsFile()
    {
        const QString dir = QDir::temp().filePath("ledger-claims");
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        auto make = [&](const QString& name, const QByteArray& text) {
            QFile f(dir + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
        };
        // Builds one ledger line: name, inode and birth time in nanoseconds, separated by tabs. A
        // nonzero otherInode records an inode the file does not have; birth is 0 where statx gives
        // no birth time.
        auto claim = [&](const QString& name, quint64 otherInode = 0) {
            struct statx stx {};
            if (::statx(AT_FDCWD, QFile::encodeName(dir + QLatin1Char('/') + name).constData(), 0,
                        STATX_INO | STATX_BTIME, &stx) != 0)
                return QByteArray();
            // Seconds times 10^9 plus nanoseconds; for example 3 s and 5 ns give 3000000005.
            const quint64 born = (stx.stx_mask & STATX_BTIME)
                ? quint64(stx.stx_btime.tv_sec) * 1000000000u + stx.stx_btime.tv_nsec : 0;
            return name.toUtf8() + '\t' + QByteArray::number(otherInode ? otherInode : quint64(stx.stx_ino)) + '\t'
                   + QByteArray::number(born) + '\n';
        };
        make("Ours.eml", "ours");
        make("Replaced.eml", "was ours");
        make("Lost.eml", "theirs");
        make("Torn.eml", "theirs too");
        // The Ours claim matches its file. The Replaced claim matches a file that is moved away
        // below, so a new file then holds the name.
        QByteArray ledger = "marrowin conversion 1\n" + claim("Ours.eml") + claim("Replaced.eml");
        // Inode 1 is not Lost.eml's inode, so the claim does not match the file now holding the
        // name.
        ledger += claim("Lost.eml", 1);  // another file's: the link found the name taken
        QVERIFY(QFile::rename(dir + "/Replaced.eml", dir + "/Moved.eml"));
        make("Replaced.eml", "the user's now");
        // With its newline chopped, this last line is incomplete and claims nothing.
        ledger += claim("Torn.eml").chopped(1);
        QFile ledgerFile(dir + "/.marrowin-key");
        QVERIFY(ledgerFile.open(QIODevice::WriteOnly) && ledgerFile.write(ledger) == ledger.size());
        ledgerFile.close();

        // Only Ours.eml passes, since inode and birth time must both still match the file under
        // that name.
        ExportLedger earlier(dir, "key");
        QVERIFY(earlier.isEarlier("Ours.eml"));
        for (const char* name : {"Replaced.eml", "Lost.eml", "Torn.eml"}) {
            QVERIFY2(!earlier.isEarlier(name), name);
            QVERIFY2(!earlier.isFree(name), name);
        }
        // With nothing written again, finish removes Ours.eml, and the listing shows the ledger
        // file gone too.
        earlier.finish(true);  // removes the earlier files not written again: ours only
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"Lost.eml", "Moved.eml", "Replaced.eml", "Torn.eml"}));

        // A new file given a taken name: refused, and the next name takes it whole.
        ExportLedger again(dir, "key");
        FILE* out = again.createFile();
        QVERIFY(out);
        std::fputs("new", out);
        // The commit does not replace an existing file it does not own; it fails with EEXIST.
        QVERIFY(!again.commitFile(out, "Lost.eml"));
        QCOMPARE(errno, EEXIST);
        // Once refused, the name is no longer treated as possibly free.
        QVERIFY(!again.mayBeFree("Lost.eml"));
        // The same open file can still be committed under the next name.
        QVERIFY(again.commitFile(out, "Lost_1.eml"));
        again.finish(true);
        QCOMPARE(readAll(dir + "/Lost.eml"), QByteArray("theirs"));
        QCOMPARE(readAll(dir + "/Lost_1.eml"), QByteArray("new"));
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{".marrowin-key", "Lost.eml", "Lost_1.eml", "Moved.eml", "Replaced.eml", "Torn.eml"}));
        ExportLedger third(dir, "key");
        // A later ledger knows Lost_1.eml as its own but not Lost.eml.
        QVERIFY(third.isEarlier("Lost_1.eml") && !third.isEarlier("Lost.eml"));
    }

    // A file cut short by a write error is removed, a mailbox entry cut off.
    void writeErrorsLeaveNoPartialOutput_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("eml") << "eml";
        QTest::newRow("mbox") << "mbox";
    }
    void writeErrorsLeaveNoPartialOutput()
    {
        QFETCH(QString, format);
        const QString pst = QDir::temp().filePath("big.pst");
        {
            PstWriter w(pst);
            const FolderId inbox = w.addFolder(w.ipmSubtree(), "Inbox");
            w.addMail(inbox, mail("Small one"));
            MessageSpec big = mail("Big");
            // 300 KiB of attachment exceeds the 64 KiB size limit set below, while the small mails
            // fit.
            big.attachments.push_back(AttachmentSpec::file("big.bin", QByteArray(300 * 1024, 'x')));
            w.addMail(inbox, big);
            w.addMail(inbox, mail("Small two"));
            QVERIFY(w.finish());
        }
        PstDocument document;
        const PstFolderItemPtr file = openPst(document, pst);
        QVERIFY(file);
        const QString out = QDir::temp().filePath("fsize-" + format);
        QDir(out).removeRecursively();

        Run run;
        {
            // Only the export runs under the limit; it is lifted when the scope ends.
            const FileSizeLimit limit(64 * 1024);
            QVERIFY(limit.isActive());
            run = runExport(file, out, {format});
        }

        QCOMPARE(run.completions, 1);
        QCOMPARE(run.results.value(format).written, 2);
        QCOMPARE(run.results.value(format).failed, 1);
        if (format == "eml") {
            // The big mail's cut-short file is removed, and the mails before and after it are
            // written.
            QCOMPARE(filesBelow(out), (QStringList{"Top of Personal Folders/Inbox/Small one.eml",
                                                   "Top of Personal Folders/Inbox/Small two.eml"}));
        } else {
            const QJsonObject boxes = readBack(out, true);
            // The mailbox reads cleanly with two messages, so the cut entry was removed.
            QCOMPARE(boxes.value("Top of Personal Folders.sbd/Inbox").toObject().value("messages").toInt(), 2);
            QVERIFY(problemsOf(boxes).isEmpty());
        }
    }

    // Folders the export had to load itself keep no item records afterwards
    // (it works from descriptors), so memory does not grow with the file; a
    // later use reads the items again.
    void exportLetsItemRecordsGo()
    {
        // m_file was exported in initTestCase, so these folders show what the export left behind.
        const PstFolderItemPtr top = subfolder(m_file, "Top of Personal Folders");
        const PstFolderItemPtr inbox = subfolder(top, "Inbox");
        // The export loaded Inbox itself and let it go, so it is unloaded again with no items.
        QVERIFY(inbox && !inbox->isLoaded());
        QVERIFY(inbox->items().isEmpty());
        const int subfolders = top->subfolders().size();
        // Loading reads the items again from the file.
        inbox->loadChildren();
        QVERIFY(!inbox->items().isEmpty());
        top->loadChildren();
        QCOMPARE(top->subfolders().size(), subfolders);
        // Reloading the top folder keeps the same subfolder objects.
        QCOMPARE(subfolder(top, "Inbox"), inbox);
    }

    // The writer called alone, as saving one message does.
    void mailWriterOnADevice()
    {
        PstDocument document;
        const PstFolderItemPtr file = openPst(document, m_pst);
        const PstFolderItemPtr inbox = subfolder(subfolder(file, "Top of Personal Folders"), "Inbox");
        QVERIFY(inbox);
        inbox->loadChildren();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        // The lock is held across both the parse and the node lookup.
        const PstLock lock;
        const PstParsedItem item =
            pstParseItemChecked(lock, document.handle().get(), inbox->items().first()->descriptorId());
        QVERIFY(item);
        mailwriter::MailWriterOptions options;
        // The node of the same item, given to the writer through its options.
        options.node = pstNodeRef(pstFindNode(lock, document.handle().get(), inbox->items().first()->descriptorId()));
        QVERIFY(mailwriter::writeMail(&buffer, document.handle().get(), item.get(), options));
        // Writing one mail straight to a buffer must give the same message as the exported
        // Full.eml, compared through sameBoundaries.
        QCOMPARE(sameBoundaries(bytes), sameBoundaries(output("Inbox/Full.eml")));
    }
};

QTEST_GUILESS_MAIN(TestExportPstwriter)
#include "tst_export_pstwriter.moc"
