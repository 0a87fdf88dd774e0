// The export dialog driven from the choice of kinds to its finished page,
// with the output folder chosen through its seam instead of a modal file
// dialog: progress rows per kind, written and failed counts, cancelling,
// nothing to convert, the proposed folder name, and the Convert button of
// the module widget opening it on the selected file.

#include "sorrel/shell/PstSession.h"
#include "sorrel/export/ExportManager.h"
#include "sorrel/shell/PstExportDialog.h"
#include "sorrel/shell/PstViewWidget.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/tree/PstBackgroundLoader.h"
#include "sorrel/tree/PstTreeController.h"
#include "sorrel/tree/PstTreeModel.h"
#include "sorrel/tree/PstTreeViewFilterModel.h"

#include "ExportTestSupport.h"
#include "PstWriter.h"
#include "common/Platform.h"
#include "common/ProductProfile.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <utility>

using namespace pstw;

namespace {

// A fixed UTC time gives every item its dates and gives suggestedFolderName its stamp, so the
// expected names and files do not depend on when the test runs.
const QDateTime kWhen(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);

// Texts of the dialog's labels with an object name (or all, for an empty one), in layout order.
QStringList labelTexts(QWidget* dialog, const QString& objectName = {})
{
    QStringList texts;
    // Only labels inside the progressBox widget are searched, so labels on the first page never
    // appear. An empty objectName selects the labels that have no object name, not every label. A
    // missing progressBox is not handled here.
    for (QLabel* label : dialog->findChild<QWidget*>(QStringLiteral("progressBox"))->findChildren<QLabel*>()) {
        if (objectName.isEmpty() ? label->objectName().isEmpty() : label->objectName() == objectName)
            texts << label->text();
    }
    return texts;
}

// Every regular file under dir, including those in subdirectories, is listed relative to dir and
// sorted, so a test can compare the whole output tree with a list such as "Inbox/Archive/Old.eml".
QStringList filesBelow(const QString& dir)
{
    QStringList files;
    for (QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Loads every folder, as the background loader's forest is.
void loadAll(const PstFolderItemPtr& folder)
{
    // Each folder's children are loaded before its subfolders are visited, so the whole tree is
    // present before a dialog copies it.
    folder->loadChildren();
    for (const auto& sub : folder->subfolders())
        loadAll(sub);
}

// Within convertBox, the boxes whose object names are listed are ticked and all others are
// unticked. An empty list unticks every kind.
void checkOnly(QWidget* dialog, const QStringList& boxes)
{
    for (QCheckBox* box : dialog->findChild<QWidget*>(QStringLiteral("convertBox"))->findChildren<QCheckBox*>())
        box->setChecked(boxes.contains(box->objectName()));
}

// The row of the folder whose label is name, among the loaded rows of model.
QModelIndex folderRow(QAbstractItemModel* model, const QString& name, const QModelIndex& parent = {})
{
    // The search is depth-first and pre-order over the rows the model already has. Text from " ("
    // onward is dropped before comparing, so a label like "Inbox (2)" matches "Inbox".
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex at = model->index(r, 0, parent);
        if (at.data().toString().section(QLatin1String(" ("), 0, 0) == name)
            return at;
        // The first match found in a subtree wins, so a duplicate name deeper or later in the tree
        // is never reached. When nothing matches, the invalid index at the end is returned.
        if (const QModelIndex below = folderRow(model, name, at); below.isValid())
            return below;
    }
    return {};
}

bool waitFinished(QWidget* dialog)
{
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("okBtn"));
    // The finished page is recognised by OK being visible again and relabelled "Show in File
    // Manager". The wait is up to 60 seconds because the export runs on another thread.
    return QTest::qWaitFor([&] { return ok->isVisible() && ok->text() == QLatin1String("Show in File Manager"); }, 60000);
}

} // namespace

// Each test drives a real PstExportDialog over small mailbox files that initTestCase writes once
// into m_dir. The dialog's folder chooser and folder opener are replaced, so no modal file dialog
// or file manager ever appears.
class TestExportDialog : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_store;      // every kind, an empty folder; a name to clean
    QString m_mailsOnly;  // two mails
    QString m_nested;     // Inbox with Archive below it, Sent: one mail each
    QString m_people;     // two contacts, two appointments, a task, a mail
    // The document stays open for the whole run so that m_root, parsed from it, stays usable by
    // every test.
    PstDocument m_document;
    // This is the fully loaded tree of m_store, which makeDialog hands to each Convert dialog.
    PstFolderItemPtr m_root;

    // A dialog on m_store whose folder choice answers target (and records the proposal).
    PstExportDialog* makeDialog(const QString& target, QString* proposed = nullptr)
    {
        // The dialog is created with no parent. Tests either delete it or rely on it going away
        // after Close or Cancel, which they check through a QPointer becoming null.
        auto* dialog = new PstExportDialog(PstExportDialog::Mode::Convert);
        dialog->prepare(m_root);
        // Both target and the proposed pointer are copied into the lambda. Every call therefore
        // answers target whatever path the dialog proposes, and proposed must outlive the dialog.
        dialog->setFolderChooser([=](QWidget*, const QString& path) {
            if (proposed)
                *proposed = path;
            return target;
        });
        // Opening the output folder is accepted without doing anything, so "Show in File Manager"
        // never starts a real file manager.
        dialog->setFolderOpener([](const QString&) { return true; });
        dialog->show();
        return dialog;
    }

private slots:
    // Every module widget starts from no saved workspace (the test's HOME
    // outlives a run).
    void init() { QFile::remove(pstsession::sessionPathFor()); }
    void initTestCase();
    void suggestedName_data();
    void suggestedName();
    void convertsToFinishedPage();
    void kindsAndFailures_data();
    void kindsAndFailures();
    void convertsTickedFolders_data();
    void convertsTickedFolders();
    void cancellingAndNothingToConvert();
    void progressAndEmptyFolders();
    void mailboxesGoAlone();
    void exportModeHandsFilesToApplications_data();
    void exportModeHandsFilesToApplications();
    void convertButtonOpensDialogOnSelectedFile();
};

void TestExportDialog::initTestCase()
{
    // The name holds ':', '*' and '?', which suggestedFolderName replaces. It is used to check
    // both the cleaned name and that the dialog's root title keeps the raw name.
    m_store = m_dir.filePath(QStringLiteral("Box: A*B?.pst"));
    {
        PstWriter w(m_store);
        const FolderId inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        // This subfolder gets no items. It is the empty folder that must be hidden from the tree
        // and left out of the output while empty folders are ignored.
        w.addFolder(inbox, QStringLiteral("Empty"));
        for (const char* subject : {"First", "Second"}) {
            MessageSpec m;
            m.subject = QLatin1String(subject);
            m.body = QStringLiteral("body");
            m.sent = m.received = kWhen;
            w.addMessage(inbox, m);
        }
        ContactSpec c;
        c.givenName = QStringLiteral("Jane");
        c.surname = QStringLiteral("Doe");
        // With the two mails, the contact, appointment, journal entry and note below give six
        // items. That is the total the finished page reports.
        w.addContact(w.addFolder(w.ipmSubtree(), QStringLiteral("Contacts"), QStringLiteral("IPF.Contact")), c);
        AppointmentSpec a;
        a.subject = QStringLiteral("Meeting");
        a.start = kWhen;
        a.end = kWhen.addSecs(3600);
        w.addAppointment(w.addFolder(w.ipmSubtree(), QStringLiteral("Calendar"), QStringLiteral("IPF.Appointment")), a);
        JournalSpec j;
        j.subject = QStringLiteral("Call");
        j.start = kWhen;
        j.end = kWhen.addSecs(600);
        w.addJournal(w.addFolder(w.ipmSubtree(), QStringLiteral("Journal"), QStringLiteral("IPF.Journal")), j);
        NoteSpec n;
        n.subject = QStringLiteral("Sticky");
        n.body = QStringLiteral("Sticky");
        w.addNote(w.addFolder(w.ipmSubtree(), QStringLiteral("Notes"), QStringLiteral("IPF.StickyNote")), n);
        QVERIFY(w.finish());
    }
    m_mailsOnly = m_dir.filePath(QStringLiteral("mails.pst"));
    {
        PstWriter w(m_mailsOnly);
        MessageSpec m;
        m.subject = QStringLiteral("Only mail");
        // This file has mails only, so choosing only notes finds nothing to export.
        w.addMessage(w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox")), m);
        QVERIFY(w.finish());
    }
    m_nested = m_dir.filePath(QStringLiteral("nested.pst"));
    {
        PstWriter w(m_nested);
        const FolderId inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        const FolderId archive = w.addFolder(inbox, QStringLiteral("Archive"));
        const FolderId sent = w.addFolder(w.ipmSubtree(), QStringLiteral("Sent"));
        // Only the first pair names its type, so the others deduce pair<FolderId, const char*>
        // from it. Each of the three folders gets one mail.
        for (const auto& [folder, subject] : {std::pair{inbox, "New"}, {archive, "Old"}, {sent, "Reply"}}) {
            MessageSpec m;
            m.subject = QLatin1String(subject);
            m.sent = m.received = kWhen;
            w.addMessage(folder, m);
        }
        QVERIFY(w.finish());
    }
    m_people = m_dir.filePath(QStringLiteral("people.pst"));
    {
        PstWriter w(m_people);
        const FolderId contacts = w.addFolder(w.ipmSubtree(), QStringLiteral("Contacts"), QStringLiteral("IPF.Contact"));
        for (const char* name : {"Ann", "Bob"}) {
            ContactSpec c;
            c.givenName = QLatin1String(name);
            c.surname = QStringLiteral("Doe");
            // Each contact gets an address made of its lower-cased given name and a fixed domain.
            c.email1 = QString::fromLatin1(name).toLower() + QStringLiteral("@example.org");
            w.addContact(contacts, c);
        }
        const FolderId calendar =
            w.addFolder(w.ipmSubtree(), QStringLiteral("Calendar"), QStringLiteral("IPF.Appointment"));
        for (const char* subject : {"Standup", "Review"}) {
            AppointmentSpec a;
            a.subject = QLatin1String(subject);
            a.start = kWhen;
            a.end = kWhen.addSecs(1800);
            w.addAppointment(calendar, a);
        }
        TaskSpec t;
        t.subject = QStringLiteral("File the report");
        w.addTask(w.addFolder(w.ipmSubtree(), QStringLiteral("Tasks"), QStringLiteral("IPF.Task")), t);
        MessageSpec m;
        m.subject = QStringLiteral("Not for the address book");
        // This mail lies outside the address-book kinds, so Export mode must never hand it to an
        // application.
        w.addMessage(w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox")), m);
        QVERIFY(w.finish());
    }
    QVERIFY(m_document.open(m_store));
    // The parse is taken from the open m_document, and its root must be valid before anything is
    // loaded.
    m_root = m_document.parse(m_store);
    QVERIFY(m_root);
    loadAll(m_root);
}

void TestExportDialog::suggestedName_data()
{
    QTest::addColumn<QString>("rootName");
    QTest::addColumn<QString>("expected");
    // The stamp is the wall-clock fields of kWhen, so every expected name is the cleaned root name
    // followed by this 20-character suffix.
    const QString stamp = QStringLiteral(" 2024-05-01_09-30-00");
    QTest::newRow("plain") << "Personal Folders" << "Personal Folders" + stamp;
    // Each of the characters ':', '*', '?', '/', '\', '|' and '"' becomes '_', while spaces and
    // the ".pst" suffix stay.
    QTest::newRow("characters files cannot hold") << "Box: A*B?/C\\D|\"E\".pst" << "Box_ A_B__C_D__E_.pst" + stamp;
    // Line-break characters are dropped, not replaced.
    QTest::newRow("line break") << "two\r\nlines" << "twolines" + stamp;
    // A name of only dots or nothing at all becomes a single "_", so it never refers to a parent
    // or current directory.
    QTest::newRow("dot dot") << ".." << "_" + stamp;
    QTest::newRow("empty") << "" << "_" + stamp;
    // 'é' takes two bytes in UTF-8. Cutting the name to 117 of them gives 234 bytes, and with the
    // 20-byte stamp that makes 254 bytes, within the limit checked below.
    QTest::newRow("too long") << QString(300, QChar(0x00E9)) << QString(117, QChar(0x00E9)) + stamp;
}

void TestExportDialog::suggestedName()
{
    QFETCH(QString, rootName);
    QFETCH(QString, expected);
    // The date and time are rebuilt without the UTC spec, so the stamp reflects those fields as
    // given.
    const QString name = PstExportDialog::suggestedFolderName(rootName, QDateTime(kWhen.date(), kWhen.time()));
    QCOMPARE(name, expected);
    // Whatever the input, the whole name, stamp included, must fit in 255 bytes of UTF-8.
    QVERIFY(name.toUtf8().size() <= 255);
}

void TestExportDialog::convertsToFinishedPage()
{
    const QString target = m_dir.filePath(QStringLiteral("out/converted"));
    QString proposed;
    QPointer<PstExportDialog> dialog = makeDialog(target, &proposed);
    // The last location is read before converting because it is both the start of the proposed
    // path and what the finished conversion must change.
    const QString startLocation = PstExportDialog::lastLocation();
    QString opened;
    // This replaces makeDialog's opener so that the folder handed to the file manager can be
    // checked at the end.
    dialog->setFolderOpener([&](const QString& folder) {
        opened = folder;
        return true;
    });
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("okBtn"));
    auto* pages = dialog->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Conversion"));
    QVERIFY(ok->isEnabled());
    QCOMPARE(dialog->root()->title(), QStringLiteral("Box: A*B?.pst"));
    // The dialog works on its own copy of the tree, not on the root it was given.
    QVERIFY(dialog->root() != m_root);  // a copy

    // The rows as they stand when the last is added, before the conversion starts.
    QStringList captionsAtStart;
    QString pageAtStart;
    // progressReady fires once per progress row. Each call overwrites the capture, so what stays
    // is the state when the last row was added, before any item is written.
    connect(dialog->manager(), &ExportManager::progressReady, dialog, [&] {
        captionsAtStart = labelTexts(dialog, QStringLiteral("captionLabel"));
        pageAtStart = pages->currentWidget()->objectName();
    });
    ok->click();
    // The proposal is the last location plus the cleaned root name. For example, "Box: A*B?.pst"
    // becomes "Box_ A_B_.pst", followed by the stamp.
    QVERIFY2(proposed.startsWith(startLocation + QStringLiteral("/Box_ A_B_.pst 2")), qPrintable(proposed));
    // The items are counted on the export's thread: meanwhile the choices are taken.
    QVERIFY(!ok->isVisible());
    QVERIFY(!dialog->findChild<QWidget*>(QStringLiteral("exportPage"))->isEnabled());
    QVERIFY(waitFinished(dialog));
    QCOMPARE(pageAtStart, QStringLiteral("progressPage"));
    QCOMPARE(captionsAtStart,
             (QStringList{"Converting mails", "Converting contacts", "Converting appointments", "Converting notes",
                          "Converting journal entries"}));

    // On the finished page each caption changes from "Converting kind" to "Kind converted", in the
    // same row order.
    QCOMPARE(labelTexts(dialog, QStringLiteral("captionLabel")),
             (QStringList{"Mails converted", "Contacts converted", "Appointments converted", "Notes converted",
                          "Journal entries converted"}));
    // The rows show two mails and one each of the other four kinds, summing to the six items
    // written below.
    QCOMPARE(labelTexts(dialog, QStringLiteral("resultLabel")),
             (QStringList{"2 written, 0 failed", "1 written, 0 failed", "1 written, 0 failed", "1 written, 0 failed",
                          "1 written, 0 failed"}));
    // Each bar's count stands beside it, whole, in the palette's text colour.
    QCOMPARE(labelTexts(dialog, QStringLiteral("countLabel")), (QStringList{"2/2", "1/1", "1/1", "1/1", "1/1"}));
    // Bars draw no text of their own; the count sits in a separate label instead.
    for (QProgressBar* bar : dialog->findChildren<QProgressBar*>())
        QVERIFY(!bar->isTextVisible());
    for (QLabel* count : dialog->findChildren<QLabel*>(QStringLiteral("countLabel"))) {
        QVERIFY(count->isVisible());
        // Each count label must be wide enough for its whole text and use no style sheet, so it
        // takes the palette's colours.
        QVERIFY(count->width() >= count->fontMetrics().horizontalAdvance(count->text()));
        QVERIFY(count->styleSheet().isEmpty());
    }
    auto* summary = dialog->findChild<QLabel*>(QStringLiteral("summaryLabel"));
    // The summary must end inside its parent, not be cut off at the bottom.
    QVERIFY(summary->geometry().bottom() <= summary->parentWidget()->height());
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("summaryLabel"))->text(),
             QStringLiteral("Conversion finished: 6 items written."));
    // The six files are two .eml mails plus one file for each of the other four kinds.
    const QStringList files = filesBelow(target);
    QCOMPARE(files.size(), 6);
    QCOMPARE(files.filter(QStringLiteral(".eml")).size(), 2);
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/Top of Personal Folders/Inbox")));
    // The empty folder is ignored by default, so no directory is made for it.
    QVERIFY2(!QFileInfo::exists(target + QStringLiteral("/Top of Personal Folders/Inbox/Empty")),
             "an empty folder was kept");
    // The remembered location becomes the parent of the chosen folder, "out", not the folder
    // itself.
    QCOMPARE(PstExportDialog::lastLocation(), m_dir.filePath(QStringLiteral("out")));

    // On the finished page the same OK button opens the output folder through the opener. After
    // that the dialog goes away, which the QPointer shows.
    ok->click();  // Show in File Manager
    QCOMPARE(opened, target);
    QTRY_VERIFY(!dialog);
}

void TestExportDialog::kindsAndFailures_data()
{
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("blocked");  // a file stands where the output folder goes
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("leftOut");  // a line the summary has below
    // Each row ticks one set of kinds. The summary's first line is compared exactly, and each row
    // other than the blocked one checks one of the later lines naming a kind left out.
    QTest::newRow("only journal") << QStringList{"ics2CheckBox"} << false << QStringList{"Converting journal entries"}
                                  << QStringList{"1 written, 0 failed"}
                                  << "Conversion finished: 1 item written." << "2 mails not converted: not chosen.";
    QTest::newRow("mailboxes") << QStringList{"mboxCheckBox"} << false << QStringList{"Converting mails"}
                               << QStringList{"2 written, 0 failed"} << "Conversion finished: 2 items written."
                               << "1 journal entry not converted: not chosen.";
    // A plain file occupies the output path, so the folder cannot be created. Every chosen item
    // fails: two mails and one note make three failures, and nothing is written.
    QTest::newRow("output folder cannot be made")
        << QStringList{"emlCheckBox", "txtCheckBox"} << true << QStringList{"Converting mails", "Converting notes"}
        << QStringList{"0 written, 2 failed", "0 written, 1 failed"}
        << "Conversion finished with errors: 0 items written, 3 failed." << "";
}

void TestExportDialog::kindsAndFailures()
{
    QFETCH(QStringList, boxes);
    QFETCH(bool, blocked);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, results);
    QFETCH(QString, summary);
    QFETCH(QString, leftOut);
    // Every row writes under its own data tag, so the rows never see each other's files. Only the
    // parent directory is created here.
    const QString target = m_dir.filePath(QStringLiteral("kinds/%1/out").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    // An empty file opened for writing is created at target, and it stands where the dialog would
    // make its folder.
    if (blocked) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QPointer<PstExportDialog> dialog = makeDialog(target);
    checkOnly(dialog, boxes);
    QStringList captionsAtStart;  // when the last row is added, before the conversion starts
    connect(dialog->manager(), &ExportManager::progressReady, dialog,
            [&] { captionsAtStart = labelTexts(dialog, QStringLiteral("captionLabel")); });
    dialog->findChild<QPushButton*>(QStringLiteral("okBtn"))->click();
    QVERIFY(waitFinished(dialog));
    QCOMPARE(captionsAtStart, captions);
    QCOMPARE(labelTexts(dialog, QStringLiteral("resultLabel")), results);
    // The summary label's text is split into lines because its first line is the overall result
    // and the following lines list what was left out.
    const QStringList lines = dialog->findChild<QLabel*>(QStringLiteral("summaryLabel"))->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), summary);
    if (!leftOut.isEmpty())
        QVERIFY2(lines.contains(leftOut), qPrintable(lines.join(QLatin1String(" | "))));
    // Each unblocked row ticks a single kind, so the first result is the only one, and its written
    // count must match the files on disk.
    if (!blocked)
        QCOMPARE(filesBelow(target).size(), dialog->manager()->results().first().written);
    // After finishing, Cancel acts as Close, and the dialog goes away.
    dialog->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click();  // now "Close"
    QTRY_VERIFY(!dialog);
}

void TestExportDialog::convertsTickedFolders_data()
{
    QTest::addColumn<QStringList>("unticked");  // in this order, each with its subfolders
    QTest::addColumn<QStringList>("ticked");    // then these
    QTest::addColumn<QStringList>("files");     // empty: nothing to convert
    // With nothing changed, every folder is ticked, and each mail is written under its folder's
    // path.
    QTest::newRow("all, as at first") << QStringList() << QStringList()
                                      << QStringList{"Inbox/Archive/Old.eml", "Inbox/New.eml", "Sent/Reply.eml"};
    QTest::newRow("one folder with its subfolder")
        << QStringList{"nested.pst"} << QStringList{"Inbox"} << QStringList{"Inbox/Archive/Old.eml", "Inbox/New.eml"};
    // Unticking Archive removes only that subfolder, while its parent Inbox and the sibling Sent
    // stay.
    QTest::newRow("a subfolder left out")
        << QStringList{"Archive"} << QStringList() << QStringList{"Inbox/New.eml", "Sent/Reply.eml"};
    // After unticking the root and then ticking Archive, Inbox appears in the output only as the
    // directory on Archive's path. Its own mail is not written.
    QTest::newRow("a subfolder alone: its parent is only its path")
        << QStringList{"nested.pst"} << QStringList{"Archive"} << QStringList{"Inbox/Archive/Old.eml"};
    // With nothing ticked, OK is disabled and no conversion is tried.
    QTest::newRow("none ticked") << QStringList{"nested.pst"} << QStringList() << QStringList();
}

void TestExportDialog::convertsTickedFolders()
{
    QFETCH(QStringList, unticked);
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, files);
    // A document separate from m_document is opened, so changing ticks here cannot affect other
    // tests.
    PstDocument nested;
    QVERIFY(nested.open(m_nested));
    const PstFolderItemPtr root = nested.parse(m_nested);
    loadAll(root);
    const QString target = m_dir.filePath(QStringLiteral("ticked/%1").arg(QTest::currentDataTag()));
    QPointer<PstExportDialog> dialog = new PstExportDialog(PstExportDialog::Mode::Convert);
    dialog->prepare(root);
    // The target is captured by reference. It is safe because the dialog is deleted before the
    // function returns.
    dialog->setFolderChooser([&](QWidget*, const QString&) { return target; });
    dialog->show();
    QAbstractItemModel* model = dialog->treeController()->model();
    // All unticks are applied before any ticks, so a tick can bring back a folder whose parent was
    // just unticked.
    for (const auto& [names, state] : {std::pair{unticked, Qt::Unchecked}, {ticked, Qt::Checked}}) {
        for (const QString& name : names) {
            const QModelIndex row = folderRow(model, name);
            QVERIFY2(row.isValid(), qPrintable(name));
            QVERIFY(model->flags(row) & Qt::ItemIsUserCheckable);
            // Check states are set through the model, as a click on the box would, and each call
            // must be accepted.
            QVERIFY(model->setData(row, state, Qt::CheckStateRole));
        }
    }
    // A folder's box says what it gets: its own state, else its parent's.
    const QModelIndex archive = folderRow(model, QStringLiteral("Archive"));
    QCOMPARE(archive.data(Qt::CheckStateRole).value<Qt::CheckState>(),
             files.contains(QLatin1String("Inbox/Archive/Old.eml")) ? Qt::Checked : Qt::Unchecked);

    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("okBtn"));
    // OK is enabled exactly when some folder would give a file.
    QCOMPARE(ok->isEnabled(), !files.isEmpty());
    if (!files.isEmpty()) {
        ok->click();
        QVERIFY(waitFinished(dialog));
        const QString top = target + QStringLiteral("/Top of Personal Folders");
        QCOMPARE(filesBelow(top), files);
        // Sent's directory may only exist when its mail is expected, so unticked folders leave no
        // empty directories.
        QVERIFY2(!QFileInfo::exists(top + QStringLiteral("/Sent")) || files.contains(QLatin1String("Sent/Reply.eml")),
                 "a folder not ticked got a directory");
    }
    // This test never closes the dialog, so it is deleted explicitly.
    delete dialog;
}

void TestExportDialog::cancellingAndNothingToConvert()
{
    // Before Convert: Cancel closes.
    QPointer<PstExportDialog> dialog = makeDialog(m_dir.filePath(QStringLiteral("never")));
    // Cancel before Convert closes the dialog and leaves no output folder.
    dialog->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click();
    QTRY_VERIFY(!dialog);
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("never"))));

    // While the items are counted (the count's answer is still to come):
    // the dialog stays, reaches its finished page with nothing written, and closes.
    dialog = makeDialog(m_dir.filePath(QStringLiteral("cancelled-counting")));
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancelBtn"));
    // The click starts the item count on the export thread. The manager counts as exporting
    // straight away, before the count's answer arrives.
    dialog->findChild<QPushButton*>(QStringLiteral("okBtn"))->click();
    QVERIFY(dialog->manager()->isExporting());
    // This Cancel comes while counting. The dialog must stay and still reach its finished page
    // instead of closing.
    cancel->click();
    QVERIFY(dialog);
    QVERIFY(waitFinished(dialog));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("summaryLabel"))->text(),
             QStringLiteral("Conversion cancelled: 0 items written, 0 not written."));
    // No progress rows were ever added, because the count was cancelled before any kind started.
    QCOMPARE(labelTexts(dialog, QStringLiteral("captionLabel")), QStringList());
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("cancelled-counting"))));
    // The second Cancel, now acting as Close, is what makes the dialog go away.
    cancel->click();
    QTRY_VERIFY(!dialog);

    // During the conversion (the walk held at the library from the first
    // progress row on): the dialog stays, reaches its finished page, and closes.
    dialog = makeDialog(m_dir.filePath(QStringLiteral("cancelled")));
    cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancelBtn"));
    // The locker takes the library mutex and at once gives it back. That leaves it ready to relock
    // later from the main thread.
    QMutexLocker lock(&pstLibraryMutex());
    lock.unlock();
    bool held = false;
    // On the first progress row only, the main thread takes the library mutex. The export thread
    // then blocks at its next library call, so the cancel arrives mid-conversion, not after it.
    // std::exchange makes later rows do nothing.
    connect(dialog->manager(), &ExportManager::progressReady, dialog, [&] {
        if (!std::exchange(held, true))
            lock.relock();
    });
    dialog->findChild<QPushButton*>(QStringLiteral("okBtn"))->click();
    QVERIFY(dialog->manager()->isExporting());
    // The wait lasts until the main thread has actually taken the mutex, before cancelling.
    QVERIFY(QTest::qWaitFor([&] { return held; }, 60000));
    cancel->click();
    // Releasing the mutex only after the cancel lets the export thread resume and find the cancel.
    // The locker is then unlocked, so its destructor has nothing to release.
    lock.unlock();
    QVERIFY(dialog);
    QVERIFY(waitFinished(dialog));
    QVERIFY2(dialog->findChild<QLabel*>(QStringLiteral("summaryLabel"))->text().startsWith(
                 QLatin1String("Conversion cancelled:")),
             qPrintable(dialog->findChild<QLabel*>(QStringLiteral("summaryLabel"))->text()));
    // Rows exist this time. Each one keeps its "Converting" caption with ": cancelled" added, not
    // the finished wording.
    QVERIFY(!labelTexts(dialog, QStringLiteral("captionLabel")).isEmpty());
    for (const QString& caption : labelTexts(dialog, QStringLiteral("captionLabel")))
        QVERIFY2(caption.startsWith(QLatin1String("Converting ")) && caption.endsWith(QLatin1String(": cancelled")),
                 qPrintable(caption));
    QCOMPARE(cancel->text(), QStringLiteral("Close"));
    cancel->click();
    QTRY_VERIFY(!dialog);

    // No kind chosen: nothing to start.
    dialog = makeDialog(m_dir.filePath(QStringLiteral("none")));
    // With every kind unticked, OK is disabled, so the conversion cannot start.
    checkOnly(dialog, {});
    QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("okBtn"))->isEnabled());
    delete dialog;

    // Only notes, in a file of mails: the message, and the dialog stays on its first page.
    PstDocument mails;
    QVERIFY(mails.open(m_mailsOnly));
    // This dialog is built by hand on the mails-only file, because makeDialog always uses m_store.
    dialog = new PstExportDialog(PstExportDialog::Mode::Convert);
    dialog->prepare(mails.parse(m_mailsOnly));
    dialog->setFolderChooser([&](QWidget*, const QString&) { return m_dir.filePath(QStringLiteral("notes")); });
    dialog->show();
    checkOnly(dialog, {QStringLiteral("txtCheckBox")});
    // Notes only, in a file with no notes: the click must raise the "No items to export." box.
    dialog->findChild<QPushButton*>(QStringLiteral("okBtn"))->click();
    // The message box is waited for because it may show after the click returns.
    QTRY_VERIFY(dialog->findChild<QMessageBox*>());
    auto* box = dialog->findChild<QMessageBox*>();
    QVERIFY(box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("No items to export."));
    QCOMPARE(box->windowTitle(), QStringLiteral("Export Error"));
    box->accept();
    // After the box is accepted, the dialog stays on its first page. OK stays hidden, and only
    // Cancel remains to close it.
    QCOMPARE(dialog->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentWidget()->objectName(),
             QStringLiteral("exportPage"));
    QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("okBtn"))->isVisible());
    dialog->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click();
    QTRY_VERIFY(!dialog);
}

void TestExportDialog::progressAndEmptyFolders()
{
    // The empty target is never used, because this test does not start a conversion.
    PstExportDialog* dialog = makeDialog(QString());
    // A late, smaller count does not move a bar back.
    auto reporter = std::make_shared<ProgressReporter>();
    // The signal is emitted by hand with a total of 10, so the test creates the bar without
    // running an export.
    emit dialog->manager()->progressReady(QStringLiteral("Emails"), reporter, 10);
    reporter->onProgress(5);
    // A later report of 3 after 5 leaves the bar at 5: it keeps the larger value, and the maximum
    // stays 10.
    reporter->onProgress(3);
    auto* bar = dialog->findChild<QProgressBar*>();
    QVERIFY(bar);
    QCOMPARE(bar->value(), 5);
    QCOMPARE(bar->maximum(), 10);

    // Empty folders: hidden from the tree and the output while the box is checked.
    PstTreeController* tree = dialog->treeController();
    // Rows are read through the tree's filter proxy, which is where empty folders are hidden.
    auto* proxy = tree->proxy();
    // Row 0 is the file, and its first child is the folder level that holds Inbox.
    const QModelIndex top = proxy->index(0, 0, proxy->index(0, 0));
    // A persistent index is needed because the filter changing after the click would invalidate a
    // plain index.
    QPersistentModelIndex inbox;  // survives the filter's change
    for (int r = 0; r < proxy->rowCount(top); ++r) {
        if (proxy->index(r, 0, top).data().toString().startsWith(QLatin1String("Inbox")))
            inbox = proxy->index(r, 0, top);
    }
    QVERIFY(inbox.isValid());
    // Inbox shows no subfolders while its only subfolder, Empty, is hidden.
    QCOMPARE(proxy->rowCount(inbox), 0);
    auto* ignore = dialog->findChild<QCheckBox*>(QStringLiteral("ignoreFolderCheckBox"));
    // The ignore box starts ticked, so one click unticks it.
    ignore->click();
    QVERIFY(!ignore->isChecked());
    // Empty comes back in the tree, and the manager stops ignoring empty folders.
    QCOMPARE(proxy->rowCount(inbox), 1);
    QVERIFY(!dialog->manager()->ignoreEmptyFolders());
    delete dialog;
}

void TestExportDialog::mailboxesGoAlone()
{
    PstExportDialog* dialog = makeDialog(QString());
    auto* mbox = dialog->findChild<QCheckBox*>(QStringLiteral("mboxCheckBox"));
    auto* eml = dialog->findChild<QCheckBox*>(QStringLiteral("emlCheckBox"));
    auto* ics = dialog->findChild<QCheckBox*>(QStringLiteral("icsCheckBox"));
    // At first every kind except Mailboxes is ticked, in the order shown.
    const QStringList all = dialog->chosenFormats();
    QCOMPARE(all, (QStringList{"eml", "vcf", "ics", "txt", "ics2", "vtodo"}));
    ics->setChecked(false);
    // Ticking Mailboxes unticks every other kind, but leaves all boxes enabled.
    mbox->click();  // the others are unticked, not just greyed
    QCOMPARE(dialog->chosenFormats(), QStringList{"mbox"});
    for (QCheckBox* box : dialog->findChild<QWidget*>(QStringLiteral("convertBox"))->findChildren<QCheckBox*>())
        QVERIFY(box->isEnabled() && box->isChecked() == (box == mbox));
    // Unticking Mailboxes restores the set ticked before it, which here is all kinds but the one
    // unticked by hand.
    mbox->click();  // back to what was ticked before
    QCOMPARE(dialog->chosenFormats(), (QStringList{"eml", "vcf", "txt", "ics2", "vtodo"}));
    mbox->click();
    // Ticking another kind while Mailboxes is on unticks Mailboxes and restores nothing else.
    eml->click();  // another kind unticks Mailboxes, and brings nothing else back
    QCOMPARE(dialog->chosenFormats(), QStringList{"eml"});
    QVERIFY(dialog->findChild<QPushButton*>(QStringLiteral("okBtn"))->isEnabled());
    delete dialog;
}

void TestExportDialog::exportModeHandsFilesToApplications_data()
{
    QTest::addColumn<QStringList>("boxes");      // the kinds ticked
    QTest::addColumn<bool>("taken");             // the fake desktop has an application
    QTest::addColumn<QStringList>("handedOver"); // file name suffixes, in order
    QTest::addColumn<int>("cards");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("todos");
    // Contacts and calendar items together: two cards, two events and one to-do are expected from
    // the people file.
    QTest::newRow("both") << QStringList{"exportVcfCBox", "exportIcsCBox"} << true << QStringList{".ics", ".vcf"}
                          << 2 << 2 << 1;
    QTest::newRow("contacts only") << QStringList{"exportVcfCBox"} << true << QStringList{".vcf"} << 2 << 0 << 0;
    // The fake opener refuses, so the same two files are made and handed over, but nothing is
    // taken.
    QTest::newRow("no application") << QStringList{"exportVcfCBox", "exportIcsCBox"} << false
                                    << QStringList{".ics", ".vcf"} << 2 << 2 << 1;
}

void TestExportDialog::exportModeHandsFilesToApplications()
{
    QFETCH(QStringList, boxes);
    QFETCH(bool, taken);
    QFETCH(QStringList, handedOver);
    QFETCH(int, cards);
    QFETCH(int, events);
    QFETCH(int, todos);
    QList<QUrl> opened;
    // Every URL the dialog hands to the desktop is recorded. The answer says whether an
    // application took it.
    Platform::setUrlOpener([&](const QUrl& url) {
        opened << url;
        return taken;
    });
    // The scope guard puts back the default opener even when a check fails early.
    const auto restore = qScopeGuard([] { Platform::setUrlOpener({}); });
    const QString directory = PstExportDialog::applicationFilesDirectory();
    // The shared directory is cleared first, so the file checks below see only this row's output.
    QDir(directory).removeRecursively();  // this row's files only

    PstDocument people;
    QVERIFY(people.open(m_people));
    QPointer<PstExportDialog> dialog = new PstExportDialog(PstExportDialog::Mode::Export);
    dialog->prepare(people.parse(m_people));
    // Export mode must never ask for a folder. QFAIL returns void, so it sits in an inner lambda
    // while the chooser still returns a QString.
    dialog->setFolderChooser([](QWidget*, const QString&) {
        [] { QFAIL("Export mode asks for no folder"); }();
        return QString();
    });
    dialog->show();
    // The desktop's applications are named, not another system's.
    const QString labels = dialog->findChild<QLabel*>(QStringLiteral("label_9"))->text() + QLatin1Char(' ')
        + dialog->findChild<QLabel*>(QStringLiteral("label_10"))->text();
    // The labels must name this desktop's applications and contain no ".app" bundle name.
    QVERIFY2(labels.contains(QLatin1String("Evolution")) && labels.contains(QLatin1String("KOrganizer"))
                 && !labels.contains(QLatin1String(".app")),
             qPrintable(labels));
    // Export mode has its own boxes under exportBox; convertBox is not used here.
    for (QCheckBox* box : dialog->findChild<QWidget*>(QStringLiteral("exportBox"))->findChildren<QCheckBox*>())
        box->setChecked(boxes.contains(box->objectName()));
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("okBtn"));
    QVERIFY(ok->isEnabled());
    ok->click();
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancelBtn"));
    // Export mode's end is recognised by Cancel turning into Close.
    QVERIFY(QTest::qWaitFor([&] { return cancel->text() == QLatin1String("Close"); }, 60000));
    // The first row belongs to contacts, which every row ticks.
    QCOMPARE(labelTexts(dialog, QStringLiteral("captionLabel")).first(), QStringLiteral("Contacts exported"));

    // Each kind's one file went to the (fake) desktop, and nothing else did.
    QStringList names;
    // Only local files may be handed over, and their paths are compared after sorting so that they
    // line up with handedOver.
    for (const QUrl& url : opened) {
        QVERIFY(url.isLocalFile());
        names << url.toLocalFile();
    }
    names.sort();
    QCOMPARE(names.size(), handedOver.size());
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY2(names[i].endsWith(handedOver[i]), qPrintable(names[i]));
        QCOMPARE(QFileInfo(names[i]).absolutePath(), directory);
        // Of the permission bits, each file may have only read and write for its owner and the
        // current user.
        QCOMPARE(QFileInfo(names[i]).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
    // The directory itself must grant group and others nothing.
    QCOMPARE(QFileInfo(directory).permissions() & 0x0077, QFileDevice::Permissions());  // group, others: nothing
    // The directory lies inside the product's temporary directory.
    QVERIFY(directory.startsWith(ProductProfile::tempDirectory() + QLatin1Char('/')));
    // The directory holds exactly the files that were handed over, nothing more.
    QCOMPARE(QDir(directory).entryList(QDir::Files).size(), handedOver.size());

    // The files are parsed back, and their counts are summed across files. This is because
    // calendar items from both the calendar and the task folder may share one file.
    const QJsonObject files = exporttest::readBack(directory, false, true);
    QCOMPARE(exporttest::problemsOf(files), QStringList());
    int readCards = 0;
    int readEvents = 0;
    int readTodos = 0;
    for (const QJsonValue& file : files) {
        readCards += file.toObject().value("cards").toInt();
        readEvents += file.toObject().value("components").toObject().value("VEVENT").toInt();
        readTodos += file.toObject().value("components").toObject().value("VTODO").toInt();
    }
    // The totals must match the source: two contacts, two appointments and one task. The mail is
    // never counted.
    QCOMPARE(readCards, cards);
    QCOMPARE(readEvents, events);
    QCOMPARE(readTodos, todos);

    const QString summary = dialog->findChild<QLabel*>(QStringLiteral("summaryLabel"))->text();
    // The box is looked up by name, so its absence when an application took the files is
    // meaningful.
    auto* box = dialog->findChild<QMessageBox*>(QStringLiteral("noApplicationBox"));
    // When applications took the files, the summary counts every item handed over. For example, 2
    // + 2 + 1 gives five for "both".
    if (taken) {
        QVERIFY2(summary.startsWith(QStringLiteral("Export finished: %1 items handed to the applications.")
                                        .arg(cards + events + todos)),
                 qPrintable(summary));
        QVERIFY(!box);
    } else {
        // Said in a box and on the page, with where each file is.
        QVERIFY(box && box->isVisible());
        // When no application takes the files, nothing counts as handed over. Both the box and the
        // page list each file's path, so the files can still be found.
        QVERIFY2(summary.startsWith(QLatin1String("Export finished: 0 items handed to the applications.")),
                 qPrintable(summary));
        for (const QString& name : names) {
            QVERIFY2(box->text().contains(name), qPrintable(box->text()));
            QVERIFY2(summary.contains(name), qPrintable(summary));
        }
        QVERIFY(box->text().contains(QLatin1String("No application on this desktop opens address books")));
        box->accept();
    }
    cancel->click();
    QTRY_VERIFY(!dialog);
}

void TestExportDialog::convertButtonOpensDialogOnSelectedFile()
{
    // The init slot has already removed any saved workspace, so the widget starts with no file
    // open.
    PstViewWidget widget;
    widget.show();
    auto* convert = widget.findChild<QToolButton*>(QStringLiteral("convertBtn"));
    // The spy is made before openFile, so the finished signal cannot be missed.
    QSignalSpy drained(widget.tree(), &PstTreeController::openQueueFinished);
    widget.openFile(m_mailsOnly);
    QVERIFY(drained.wait(30000));
    // Convert becomes usable only once a file is open and selected.
    QVERIFY(convert->isEnabled());
    convert->click();
    // The dialog is a child of the widget, so it can be found among the widget's children.
    QPointer<PstExportDialog> dialog = widget.findChild<PstExportDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible() && dialog->isModal());
    QCOMPARE(dialog->mode(), PstExportDialog::Mode::Convert);
    QCOMPARE(dialog->root()->title(), QStringLiteral("mails.pst"));
    // Before the background run has a forest, the dialog's root is still a copy, not the tree's
    // current file node.
    QVERIFY(dialog->root() != widget.tree()->currentFileNode());
    QCOMPARE(dialog->treeController()->fileCount(), 1);
    // The dialog holds only the one file, and its own background loader is switched off.
    QVERIFY(!dialog->treeController()->loader()->isEnabled());
    dialog->close();
    QTRY_VERIFY(!dialog);

    // Once the background run has its forest, the dialog starts from a copy
    // of its folders sharing its item records (no second copy of a mailbox).
    QTRY_VERIFY_WITH_TIMEOUT(widget.tree()->loader()->prebuiltTreeFor(m_mailsOnly), 30000);
    // This second click comes after the forest exists, so the dialog is built from it.
    convert->click();
    dialog = widget.findChild<PstExportDialog*>();
    QVERIFY(dialog);
    const PstFolderItemPtr forest = widget.tree()->loader()->prebuiltTreeFor(m_mailsOnly);
    // The root is a new folder tree, not the forest itself.
    QVERIFY(dialog->root() != forest);
    QCOMPARE(dialog->root()->title(), QStringLiteral("mails.pst"));
    // The one mail record is the same object in the dialog's copy and in the forest.
    const QList<std::shared_ptr<PstItem>> shared = pstForestItems(dialog->root());
    QCOMPARE(shared.size(), 1);
    QCOMPARE(shared, pstForestItems(forest));
    // The shared item's parent folder still belongs to the forest's file node, which shows the
    // records were not duplicated.
    QCOMPARE(std::static_pointer_cast<PstFolderItem>(shared.first()->parent())->fileNode(), forest);
    QVERIFY(!dialog->treeController()->loader()->isEnabled());
    dialog->close();
    QTRY_VERIFY(!dialog);
}

// The test class is declared in this file, so its Q_OBJECT code comes from the included moc file.
QTEST_MAIN(TestExportDialog)
#include "tst_exportdialog.moc"
