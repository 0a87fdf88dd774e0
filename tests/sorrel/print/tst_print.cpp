// Printing through the web engine to PDF files, read back with pdftotext:
// an item of each kind (header lines without gaps, attachment names,
// escaped values, detail sections, a page beyond setHtml's 2 MB, a page that
// tries to run script or navigate away), several items in one job with each
// body's style kept to itself, the PDF's proposed name and its mode, large
// bodies shortened or printed whole, the preview's pages, cancelling a long
// print; cancelling and failing are told apart.

#include "PstWriter.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/print/PrintContentProvider.h"
#include "sorrel/print/PstPrinter.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/folders/PstFolderItem.h"
#include "tests/TestLog.h"

#include <Corbelin/SupportFoundation.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace pstw;

namespace {

// Fixed sent and received time of the plain message; the expected "Sent:" line in printsEachKind
// is this value printed in UTC to the second.
const QDateTime kSent(QDate(2024, 5, 1), QTime(9, 30, 15), Qt::UTC);

// A PNG of noise: it does not compress, so the page grows by its size.
QByteArray noisePng(int side)
{
    // Every pixel gets a full random 32-bit value, so PNG finds nothing to compress; at a side of
    // 800 that is 640,000 pixels, and base64 in the page adds a third on top of the file's size.
    QImage img(side, side, QImage::Format_RGB32);
    // A fixed seed makes the image, and so the page size, the same in every run.
    QRandomGenerator rng(7);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            img.setPixel(x, y, rng.generate());
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// Runs a tool and returns its standard output; a nonzero exit, a failed start or no finish within
// 60 seconds returns a marker holding standard error instead, so a caller's contains() check fails
// and shows the reason.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromLocal8Bit(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of a PDF file (of one page when page > 0), as laid out.
QString pdfLines(const QString& pdf, int page = 0)
{
    // Layout mode keeps each printed line on a line of its own, which headerLinesWithoutGaps
    // depends on.
    QStringList args{QStringLiteral("-layout")};
    // First and last page both set to page, so only that sheet is extracted; page 0 takes the
    // whole file.
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    // An output name of "-" sends the text to standard output, which run returns.
    return run(QStringLiteral("pdftotext"), args << pdf << QStringLiteral("-"));
}

QString pdfText(const QString& pdf, int page = 0)
{
    // simplified() turns every run of whitespace, newlines included, into one space, so an
    // expected string may span a line break, as "First body line second <line> & more" does.
    return pdfLines(pdf, page).simplified();
}

int pdfPages(const QString& pdf)
{
    // If pdfinfo fails or prints no "Pages:" line, the capture is empty and toInt gives 0, which
    // fails any page-count comparison.
    static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    return pages.match(run(QStringLiteral("pdfinfo"), {pdf})).captured(1).toInt();
}

} // namespace

// initTestCase writes a PST holding one item of each kind, opens it, and keeps the loaded items by
// name; every test prints from these shared items.
class TestPrint : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Opened once in initTestCase; items are loaded through its handle.
    PstDocument m_document;
    // Keys are the names given in initTestCase, such as "plain" or "huge".
    QMap<QString, std::shared_ptr<PstItem>> m_items;  // by name

    // Prints items to pdf through the hook; the outcome, the hook calls and
    // the name the dialog was given for the document.
    PstPrinter::Outcome print(const QList<const PstItem*>& items, const QString& pdf, int* dialogs = nullptr,
                              bool accept = true, QString* docName = nullptr)
    {
        // A new printer per call keeps hooks and jobs from one test out of the next.
        PstPrinter printer;
        printer.setShowsProgress(false);
        int asked = 0;
        // Stands in for the print dialog: counts its calls, records the proposed document name,
        // then points the printer at the PDF; returning false plays a user who cancels.
        printer.setDialogHook([&](QPrinter& p, QWidget*) {
            ++asked;
            if (docName)
                *docName = p.docName();
            // The event loop runs during this wait, so a page that reloads or navigates while the
            // dialog is open gets its chance to reach the hook again.
            QTest::qWait(500);  // the user at the dialog: the page lives on meanwhile
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(pdf);
            return accept;
        });
        QSignalSpy finished(&printer, &PstPrinter::jobFinished);
        // false means no job started and no jobFinished will follow, so it is reported as Failed.
        if (!printer.printItems(items))
            return PstPrinter::Outcome::Failed;
        // -1 is no named Outcome, so a timeout fails any comparison with a real outcome.
        if (!finished.wait(60000))
            return PstPrinter::Outcome(-1);
        // A page that loads again must not reach the dialog a second time.
        QTest::qWait(300);
        // Read only after the extra wait, so a late second dialog is counted.
        if (dialogs)
            *dialogs = asked;
        // The first emission's first argument is the outcome the job ended with.
        return finished.first().first().value<PstPrinter::Outcome>();
    }
    PstPrinter::Outcome print(const PstItem& item, const QString& pdf, int* dialogs = nullptr, bool accept = true)
    {
        return print(QList<const PstItem*>{&item}, pdf, dialogs, accept);
    }
    // An unknown name gives an empty shared_ptr and so a null pointer.
    const PstItem* item(const char* name) const { return m_items.value(QLatin1String(name)).get(); }

private slots:
    void initTestCase();
    void printsEachKind_data();
    void printsEachKind();
    void headerLinesWithoutGaps();
    void severalItemsInOneJob();
    void pdfNameAndMode();
    void largeBodies();
    void previewPaintsThePages();
    void cancelsALongPrint();
    void cancelAndFailureAreLogged();
};

void TestPrint::initTestCase()
{
    // The log directory must exist before logging is configured; later tests read back the log
    // text that prints write here.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("log"))));
    QVERIFY(Corbelin::ILogConfig::InitializeLogConfig(m_dir.filePath(QStringLiteral("log/")).toStdString()));
    const QString path = m_dir.filePath(QStringLiteral("print.pst"));
    QMap<QString, MessageId> ids;
    {
        // The writer lives in this inner scope only, so the file is finished and the writer gone
        // before the document is opened below.
        PstWriter w(path);
        const FolderId inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        const FolderId contacts = w.addFolder(w.ipmSubtree(), QStringLiteral("Contacts"), QStringLiteral("IPF.Contact"));
        const FolderId notes = w.addFolder(w.ipmSubtree(), QStringLiteral("Notes"), QStringLiteral("IPF.StickyNote"));

        MessageSpec plain;
        // Markup and a %2 placeholder in the subject must be printed as typed, neither rendered as
        // HTML nor replaced as an argument.
        plain.subject = QStringLiteral("<b>x</b> and %2 stay");
        plain.senderName = QStringLiteral("Ann & Co");
        plain.senderEmail = QStringLiteral("ann@example.com");
        plain.sent = plain.received = kSent;
        // The first recipient has no type and is expected on the To line, the second on the Cc
        // line; with no Bcc recipient, printsEachKind expects no Bcc line.
        plain.recipients = {{QStringLiteral("Bob <i>B</i>"), QStringLiteral("bob@example.com")},
                            {QStringLiteral("Cy"), QStringLiteral("cy@example.com"), Recipient::Cc}};
        plain.body = QStringLiteral("First body line\nsecond <line> & more");
        ids[QStringLiteral("plain")] = w.addMessage(inbox, plain);

        MessageSpec three;
        three.subject = QStringLiteral("Three files");
        three.html = QByteArrayLiteral("<html><body><p>See the files.</p></body></html>");
        for (int i = 1; i <= 2; ++i)
            three.attachments.push_back(AttachmentSpec::file(QStringLiteral("f%1.txt").arg(i), "data"));
        // The name holds a right-to-left override character; printsEachKind expects it printed as
        // a visible "<U+202E>" marker inside the name.
        three.attachments.push_back(AttachmentSpec::file(QStringLiteral("report\u202Eexe.txt"), "data"));
        ids[QStringLiteral("three")] = w.addMessage(inbox, three);

        // Its style would hide every paragraph and header of the page, were it not kept inside its body.
        MessageSpec styled;
        styled.subject = QStringLiteral("Styled");
        styled.html = QByteArrayLiteral("<html><head><style>p, div, span { display: none; } body { white-space: pre; }"
                                        "</style></head><body><b>Styled body.</b></body></html>");
        ids[QStringLiteral("styled")] = w.addMessage(inbox, styled);

        // A plain body of about 3 MB (over the limit): 60,000 numbered lines.
        MessageSpec huge;
        huge.subject = QStringLiteral("Huge/plain: body");
        QString lines;
        // Each line is about 70 characters, over four million in all, well above the 3,000,000
        // that largeBodies' hook treats as large.
        for (int i = 0; i < 60000; ++i)
            lines += QStringLiteral("Line %1 of a very long plain-text body, long enough to fill a page.\n").arg(i);
        huge.body = lines;
        ids[QStringLiteral("huge")] = w.addMessage(inbox, huge);

        // Inline image of about 2.4 MB: the page passes setHtml's limit.
        MessageSpec large;
        large.subject = QStringLiteral("Large page");
        large.html = QByteArrayLiteral("<html><body><p>Before the image.</p><img src=\"cid:big\">"
                                       "<p>After the image.</p></body></html>");
        // The content id "big" matches the page's cid:big, so printing inlines this image into the
        // body.
        large.attachments.push_back(AttachmentSpec::file(QStringLiteral("big.png"), noisePng(800), "image/png", "big"));
        ids[QStringLiteral("large")] = w.addMessage(inbox, large);

        MessageSpec hostile;
        hostile.subject = QStringLiteral("Hostile body");
        hostile.html = QByteArrayLiteral(
            "<html><head><meta http-equiv=\"refresh\" content=\"0;url=about:blank\"></head>"
            "<body><p>Kept body.</p><script>document.write('Script ran.')</script></body></html>");
        ids[QStringLiteral("hostile")] = w.addMessage(inbox, hostile);

        ContactSpec c;
        c.givenName = QStringLiteral("Jane");
        c.surname = QStringLiteral("Doe");
        c.businessPhone = QStringLiteral("555-0100");
        c.email1 = QStringLiteral("jane@example.com");
        c.note = QStringLiteral("Met at <the> fair");
        ids[QStringLiteral("contact")] = w.addContact(contacts, c);

        NoteSpec n;
        n.subject = QStringLiteral("Sticky title");
        n.body = QStringLiteral("Sticky body");
        ids[QStringLiteral("note")] = w.addNote(notes, n);
        QVERIFY(w.finish());
    }
    QVERIFY(m_document.open(path));
    // Loads each written item by its id; QVERIFY2 names the key whose load failed.
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        auto item = loadItemById(m_document.handle(), it.value());
        QVERIFY2(item, qPrintable(it.key()));
        m_items.insert(it.key(), item);
    }
}

void TestPrint::printsEachKind_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // Each row gives strings that must and must not appear in the whitespace-collapsed PDF text,
    // so values with <, & and %2 appear exactly as stored.
    QTest::newRow("mail, values printed literally")
        << "plain"
        << QStringList{"Subject: <b>x</b> and %2 stay", "From: Ann & Co <ann@example.com>",
                       "Sent: 2024-05-01 09:30:15", "To: Bob <i>B</i>", "Cc: Cy", "Attachments: None",
                       "First body line second <line> & more"}
        << QStringList{"Bcc"};
    QTest::newRow("mail with three attachments: their names")
        << "three" << QStringList{"Attachments: ", "f1.txt", "f2.txt", "report<U+202E>exe.txt", "See the files."}
        << QStringList{"Yes (3 files)"};
    // Nothing is expected absent; the row checks that the text on both sides of the 2 MB image
    // survives.
    QTest::newRow("page over 2 MB") << "large" << QStringList{"Before the image.", "After the image."}
                                    << QStringList{};
    QTest::newRow("no script, no navigation") << "hostile" << QStringList{"Kept body."}
                                              << QStringList{"Replaced page", "Script ran."};
    // The absent headings are sections for which the contact has no data, so empty sections are
    // expected to be left out.
    QTest::newRow("contact sections")
        << "contact"
        << QStringList{"Jane Doe", "Contact Name", "First Name Jane", "Last Name Doe", "Phone Numbers",
                       "Business 555-0100", "Email Addresses", "Email 1 jane@example.com", "Notes",
                       "Met at <the> fair"}
        << QStringList{"Professional Information", "Fax", "Home Address"};
    // The note's text is printed as its page shows it.
    QTest::newRow("sticky note: title and text") << "note" << QStringList{"Sticky title", "Sticky body"}
                                                 << QStringList{};
}

void TestPrint::printsEachKind()
{
    QFETCH(QString, item);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const auto record = m_items.value(item);
    QVERIFY(record);
    // For the large item the built page is checked first: one body over 2 MB with the image
    // inlined as a base64 data URL, so the PDF check below covers a page past that size.
    if (item == QLatin1String("large")) {
        const PstPrintPage page = pstPrintPage({record.get()}, {});
        QCOMPARE(page.bodies.size(), 1);
        QVERIFY2(page.bodies.first().size() > 2 * 1024 * 1024, "the body does not pass 2 MB");
        QVERIFY(page.bodies.first().contains(QLatin1String("src=\"data:image/png;base64,")));
    }
    const QString pdf = m_dir.filePath(item + QStringLiteral(".pdf"));
    int dialogs = 0;
    // Exactly one dialog call also shows that the hostile page's refresh did not lead to a second
    // one.
    QCOMPARE(print(*record, pdf, &dialogs), PstPrinter::Outcome::Printed);
    QCOMPARE(dialogs, 1);
    const QString text = pdfText(pdf);
    for (const QString& s : present)
        QVERIFY2(text.contains(s), qPrintable(QStringLiteral("missing \"%1\" in: %2").arg(s, text.left(600))));
    for (const QString& s : absent)
        QVERIFY2(!text.contains(s), qPrintable(QStringLiteral("unexpected \"%1\" in: %2").arg(s, text.left(600))));
}

void TestPrint::headerLinesWithoutGaps()
{
    // A plain body's page sets white-space: pre-wrap on its body; the
    // header lines above it must not inherit it as blank lines.
    const QString pdf = m_dir.filePath(QStringLiteral("gaps.pdf"));
    QCOMPARE(print(*item("plain"), pdf), PstPrinter::Outcome::Printed);
    // Only page 1, split into lines before simplifying each one, so layout padding goes but line
    // breaks remain.
    QStringList lines = pdfLines(pdf, 1).split(QLatin1Char('\n'));
    for (QString& l : lines)
        l = l.simplified();
    const qsizetype subject = lines.indexOf(QRegularExpression(QStringLiteral("^Subject:.*")));
    QVERIFY2(subject >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    // The seven lines from Subject on must be the seven header fields in order; a blank line
    // between two of them shifts the rest and fails startsWith.
    const QStringList header = lines.mid(subject, 7);
    const QStringList starts{"Subject:", "From:", "Sent:", "Received:", "To:", "Cc:", "Attachments:"};
    for (int i = 0; i < starts.size(); ++i)
        QVERIFY2(header.value(i).startsWith(starts.at(i)), qPrintable(lines.join(QLatin1Char('\n'))));
    // The body's first line must come within three lines after the header block.
    QVERIFY2(lines.mid(subject + 7, 3).contains(QStringLiteral("First body line")),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

void TestPrint::severalItemsInOneJob()
{
    const QString pdf = m_dir.filePath(QStringLiteral("several.pdf"));
    int dialogs = 0;
    // The styled item goes first, so its style would hide the header and paragraphs of every later
    // item if it were not kept to its own body.
    QCOMPARE(print({item("styled"), item("plain"), item("contact"), item("note")}, pdf, &dialogs),
             PstPrinter::Outcome::Printed);
    QCOMPARE(dialogs, 1);
    // Four pages for four short items: each begins a new sheet.
    QCOMPARE(pdfPages(pdf), 4);
    // Each item on a sheet of its own, in order; the first body's style
    // hides nothing of the others, nor its own header.
    const QList<QStringList> pages{{"Subject: Styled", "Attachments: None", "Styled body."},
                                   {"Subject: <b>x</b> and %2 stay", "From: Ann & Co", "First body line"},
                                   {"Jane Doe", "Email 1 jane@example.com"},
                                   {"Sticky title", "Sticky body"}};
    for (int i = 0; i < pages.size(); ++i) {
        const QString text = pdfText(pdf, i + 1);
        for (const QString& s : pages.at(i))
            QVERIFY2(text.contains(s), qPrintable(QStringLiteral("page %1 lacks \"%2\": %3").arg(i + 1).arg(s, text)));
    }
}

void TestPrint::pdfNameAndMode()
{
    // The dialog proposes "<docName>.pdf".
    const QList<QPair<QString, QString>> names{
        {QStringLiteral("Re: Q3 plan/budget"), QStringLiteral("Re: Q3 plan_budget")},
        {QStringLiteral("..\\hidden\tname"), QStringLiteral("_hiddenname")},
        {QStringLiteral("\u202Etxt.exe"), QStringLiteral("txt.exe")},
        {QStringLiteral("  "), QStringLiteral("Untitled")},
        {QString(150, QLatin1Char('x')), QString(100, QLatin1Char('x'))}};
    // Per the cases: slash and backslash become an underscore, leading dots, tabs and the
    // direction override are dropped, a blank subject becomes "Untitled", and 150 characters are
    // cut to 100.
    for (const auto& [subject, name] : names)
        QCOMPARE(pstPrintFileBaseName(subject), name);

    const QString pdf = m_dir.filePath(QStringLiteral("Three files.pdf"));
    // The PDF's mode must follow the umask: 0666 & ~022 gives 0644, 0666 & ~077 gives 0600.
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        // Removed so each pass creates the file anew under its own umask.
        QFile::remove(pdf);
        const mode_t before = umask(mask);
        QString docName;
        const auto outcome = print({item("three")}, pdf, nullptr, true, &docName);
        // The old umask is restored before any assertion, so a failing check leaves the process
        // mask as it was.
        umask(before);
        QCOMPARE(outcome, PstPrinter::Outcome::Printed);
        // The proposed name is the subject alone; the dialog adds ".pdf".
        QCOMPARE(docName, QStringLiteral("Three files"));
        struct stat st {};
        QCOMPARE(stat(QFile::encodeName(pdf).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0666 & ~mask);
        QVERIFY(pdfText(pdf).contains(QLatin1String("See the files.")));
    }
}

void TestPrint::largeBodies()
{
    const PstItem& huge = *item("huge");
    // Shortened (the default answer): the note, the beginning, a few dozen pages.
    PstPrinter printer;
    printer.setShowsProgress(false);
    int asked = 0;
    // Consumed in order: the first question is answered Shorten, the one from printItem further
    // down Cancel.
    QList<PstLargeBody> answers{PstLargeBody::Shorten, PstLargeBody::Cancel};
    printer.setLargeBodyHook([&](const PstMailItem& mail, qsizetype size) {
        ++asked;
        // Only the huge mail above 3,000,000 takes an answer off the list; every other body prints
        // whole without consuming one.
        return mail.subject() == huge.subject() && size > 3000000 ? answers.takeFirst() : PstLargeBody::Whole;
    });
    const QString pdf = m_dir.filePath(QStringLiteral("short.pdf"));
    printer.setDialogHook([&](QPrinter& p, QWidget*) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(pdf);
        return true;
    });
    QSignalSpy finished(&printer, &PstPrinter::jobFinished);
    // Two large bodies on one page: one question.
    QVERIFY(printer.printItems(QList<const PstItem*>{&huge, item("plain"), &huge}));
    QVERIFY(finished.wait(120000));
    QCOMPARE(asked, 1);
    QCOMPARE(finished.takeFirst().first().value<PstPrinter::Outcome>(), PstPrinter::Outcome::Printed);
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains(QLatin1String("too large to print whole")), qPrintable(text.left(400)));
    QVERIFY(text.contains(QLatin1String("Line 0 of a very long")));
    // The last numbered line is missing, so the body was cut.
    QVERIFY(!text.contains(QLatin1String("Line 59999 ")));
    // Well under 150 pages, while the whole body runs to thousands.
    QVERIFY2(pdfPages(pdf) < 150, qPrintable(QString::number(pdfPages(pdf))));

    // Cancel at the question: no job, no dialog.
    QFile::remove(pdf);
    // The Cancel answer makes printItem return false, with no job running and no file written.
    QVERIFY(!printer.printItem(huge));
    QCOMPARE(printer.jobsRunning(), 0);
    QVERIFY(!QFile::exists(pdf));
}

void TestPrint::previewPaintsThePages()
{
    PstPrinter printer;
    printer.setShowsProgress(false);
    int previewPages = 0;
    // The hook gets a paint function; wiring it to paintRequested and calling updatePreview
    // renders every page, so pageCount can be read at once.
    printer.setPreviewHook([&](QPrinter& p, QWidget*, const std::function<void(QPrinter*)>& paint) {
        QPrintPreviewWidget preview(&p);
        QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, &preview, paint);
        preview.updatePreview();
        previewPages = preview.pageCount();
        // Closing the preview without printing is expected to end the job as Cancelled.
        return false;  // closed without printing
    });
    QSignalSpy finished(&printer, &PstPrinter::jobFinished);
    // The true argument asks for a preview; the test expects the preview hook to be called, not
    // the dialog.
    QVERIFY(printer.printItems(QList<const PstItem*>{item("plain"), item("contact")}, true));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().value<PstPrinter::Outcome>(), PstPrinter::Outcome::Cancelled);
    QCOMPARE(previewPages, 2);
}

void TestPrint::cancelsALongPrint()
{
    // The whole 3 MB body: thousands of pages' layout, stopped at once.
    PstPrinter printer;
    printer.setShowsProgress(false);
    // Every body prints whole, so layout runs long enough for the cancel to land in the middle of
    // it.
    printer.setLargeBodyHook([](const PstMailItem&, qsizetype) { return PstLargeBody::Whole; });
    const QString pdf = m_dir.filePath(QStringLiteral("long.pdf"));
    printer.setDialogHook([&](QPrinter& p, QWidget*) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(pdf);
        return true;
    });
    QList<PstPrintJob::Stage> stages;
    // Cancel is scheduled 500 ms after layout starts, on a timer tied to the printer so it goes
    // with the printer if that is destroyed.
    connect(&printer, &PstPrinter::progress, this, [&](PstPrintJob::Stage stage, int, int) {
        stages << stage;
        if (stage == PstPrintJob::Stage::LayingOut)
            QTimer::singleShot(500, &printer, &PstPrinter::cancel);
    });
    QSignalSpy finished(&printer, &PstPrinter::jobFinished);
    // The log's current length, so only lines written by this job are checked.
    const qsizetype logged = readLog().size();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(printer.printItem(*item("huge")));
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.first().first().value<PstPrinter::Outcome>(), PstPrinter::Outcome::Cancelled);
    QVERIFY(stages.contains(PstPrintJob::Stage::LayingOut));
    QCOMPARE(printer.jobsRunning(), 0);
    // Nothing is written afterwards either.
    QTest::qWait(3000);
    QVERIFY(!QFile::exists(pdf));
    const QString log = readLog().mid(logged);
    QVERIFY2(log.contains(QLatin1String("Print job has been cancelled.")), qPrintable(log));
    QVERIFY(!log.contains(QLatin1String("Print completed.")));
}

void TestPrint::cancelAndFailureAreLogged()
{
    const PstItem& mail = *m_items.value(QStringLiteral("plain"));
    const QString cancelledPdf = m_dir.filePath(QStringLiteral("cancelled.pdf"));
    qsizetype logged = readLog().size();
    // The dialog hook declines, which must end as Cancelled with no file.
    QCOMPARE(print(mail, cancelledPdf, nullptr, false), PstPrinter::Outcome::Cancelled);
    QVERIFY(!QFile::exists(cancelledPdf));
    QString log = readLog().mid(logged);
    QVERIFY2(log.contains(QLatin1String("Print job has been cancelled.")), qPrintable(log));
    QVERIFY(!log.contains(QLatin1String("Print completed.")));

    // A PDF file that cannot be written: a failure, never "Print completed.".
    logged = readLog().size();
    // The directory does not exist, so the PDF cannot be written and the job must report Failed.
    QCOMPARE(print(mail, m_dir.filePath(QStringLiteral("missing/dir/out.pdf"))), PstPrinter::Outcome::Failed);
    log = readLog().mid(logged);
    QVERIFY2(log.contains(QLatin1String("Print failed.")), qPrintable(log));
    QVERIFY(!log.contains(QLatin1String("Print completed.")));

    // Folders do not print.
    PstPrinter printer;
    // A folder item is refused at once: printItem returns false and no job starts.
    QVERIFY(!printer.printItem(PstFolderItem()));
    QCOMPARE(printer.jobsRunning(), 0);
}

QTEST_MAIN(TestPrint)
#include "tst_print.moc"
