// The workspace file and its restore: the reading and cleaning rules of
// pst_session.json, a damaged file set aside so that the widget starts as
// without one, and a restart of the module widget that brings back two
// files, an expanded folder, the selected folder, the search text, the
// list's sort and the panes' widths while a third listed file is gone;
// closing while files open keeps them listed; a file opened for the first
// time shows its Inbox (or its first folder with items) and newest item.

#include "common/JsonFile.h"
#include "sorrel/shell/PstSession.h"
#include "sorrel/shell/PstViewWidget.h"
#include "sorrel/tree/PstTreeController.h"
#include "sorrel/tree/PstTreeModel.h"
#include "sorrel/tree/PstTreeViewFilterModel.h"
#include "sorrel/views/PstListController.h"
#include "sorrel/views/ListViewSortMenu.h"
#include "sorrel/views/PstListModel.h"

#include "PstWriter.h"
#include "tests/TestLog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

using namespace pstw;

// Registering PstSession as a metatype lets it serve as a QTest data column, so each reading row
// can carry its expected session.
Q_DECLARE_METATYPE(PstSession)

namespace {

// Creates the parent directories first. Returns true only when the file opens and every byte is
// written, so a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Scans the top-level widgets for a visible QMessageBox. The tests use it to show that a damaged
// workspace or a missing file is reported without a dialog.
bool anyMessageBoxShown()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            return true;
    }
    return false;
}

} // namespace

// Most tests share the default session path from sessionPathFor(). Each one therefore writes or
// removes that file before it builds a PstViewWidget, so no test restores what an earlier one left
// behind.
class TestWorkspace : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Receives the log output set up in initTestCase, kept apart from the PST and JSON files under
    // m_dir.
    QTemporaryDir m_logs;

private slots:
    void initTestCase();
    void readingRules_data();
    void readingRules();
    void writesWhatItReads();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void restartRestoresWorkspace();
    void closingWhileOpeningKeepsQueuedFiles();
    void firstOpenShowsTheNewestMail_data();
    void firstOpenShowsTheNewestMail();
};

void TestWorkspace::initTestCase()
{
    // Logging must be configured before any widget runs, because damagedFileIsSetAside looks for
    // its "is damaged" line in the log.
    QVERIFY(Corbelin::ILogConfig::InitializeLogConfig(m_logs.path().toStdString()));
}

void TestWorkspace::readingRules_data()
{
    QTest::addColumn<QByteArray>("content");  // "<none>": no file
    QTest::addColumn<PstSession>("expected");
    // Every rejected input expects this default session, so a bad file reads as an empty workspace
    // rather than an error.
    const PstSession empty;
    QTest::newRow("no file") << QByteArray("<none>") << empty;
    // A version 2 file without the xxh3 checksum is refused, while the "cleaned" row shows that
    // version 1 is accepted without one.
    QTest::newRow("version 2") << QByteArray(R"({"version":2,"openFiles":["/a.pst"]})") << empty;
    QTest::newRow("version missing") << QByteArray(R"({"openFiles":["/a.pst"]})") << empty;
    QTest::newRow("version as text") << QByteArray(R"({"version":"1","openFiles":["/a.pst"]})") << empty;
    QTest::newRow("not an object") << QByteArray(R"([{"version":1}])") << empty;
    QTest::newRow("cut short") << QByteArray(R"({"version":1,"openFiles":["/a.pst")") << empty;
    // Undecodable bytes fall under the same rule as bad JSON.
    QTest::newRow("binary") << QByteArray("\x00\xff\x7b\x22", 4) << empty;
    // Wrong-typed, empty and duplicate entries are dropped from both lists, keeping the first
    // occurrence in order, so the expected list is just a then b. The search text keeps its
    // leading and trailing spaces: it is not trimmed.
    QTest::newRow("cleaned")
        << QByteArray(R"({"version":1,"openFiles":[3,"","/a.pst",null,"/b.pst","/a.pst"],)"
                      R"("expandedTreePaths":["k|1","k|1",{"x":1},"","k|1/2"],"currentTreePath":"k|1/2",)"
                      R"("searchText":"  two words "})")
        << PstSession{{"/a.pst", "/b.pst"}, {"k|1", "k|1/2"}, "k|1/2", "  two words "};
    // Sort and widths came later: a file without them (above) reads as before.
    PstSession sorted;
    sorted.openFiles = {"/a.pst"};
    sorted.sortField = "date";
    sorted.sortOrder = "desc";
    sorted.splitterSizes = {200, 300, 500};
    QTest::newRow("sort and widths")
        << QByteArray(R"({"version":1,"openFiles":["/a.pst"],"sortField":"date","sortOrder":"desc",)"
                      R"("splitterSizes":[200,300,500]})")
        << sorted;
    // One bad entry (a string, a negative number, a fraction) drops every width, while the open
    // files still read.
    PstSession badWidths;
    badWidths.openFiles = {"/a.pst"};
    QTest::newRow("widths of the wrong type")
        << QByteArray(R"({"version":1,"openFiles":["/a.pst"],"splitterSizes":[200,"300",-5,1.5]})") << badWidths;
    // Here openFiles is a string rather than an array, and the whole session comes back empty,
    // unlike the entry-by-entry cleaning above.
    QTest::newRow("values of the wrong type")
        << QByteArray(R"({"version":1,"openFiles":"/a.pst","currentTreePath":5,"searchText":["x"]})") << empty;
    QByteArray padded(R"({"version":1,"openFiles":["/a.pst"]})");
    // The JSON itself is valid, but kMaxFileSize bytes of padding push the file past the limit, so
    // the size check alone rejects it.
    padded.append(QByteArray(pstsession::kMaxFileSize, ' '));
    QTest::newRow("oversized") << padded << empty;
}

void TestWorkspace::readingRules()
{
    QFETCH(QByteArray, content);
    QFETCH(PstSession, expected);
    // Each row gets its own file, named after the data tag, so rows cannot see each other's
    // content.
    const QString path = m_dir.filePath(QStringLiteral("read/%1.json").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (content != "<none>")
        QVERIFY(writeFile(path, content));
    QCOMPARE(pstsession::readSession(path), expected);
}

void TestWorkspace::writesWhatItReads()
{
    const QString path = m_dir.filePath(QStringLiteral("write/new/dir/pst_session.json"));
    // The input holds an empty path, a duplicate, a name with a space and a non-ASCII name, and
    // search text with quotes and a literal %1. Writing cleans the lists just as reading does, and
    // the text must come back unsubstituted.
    const PstSession session{{"/x/a b.pst", "", "/x/a b.pst", "/x/ü.pst"}, {"k|1", "k|1"}, "k|1", "\"quoted\" %1",
                             "subject", "asc", {0, 10, 20}};
    QVERIFY(pstsession::writeSession(path, session));
    const PstSession cleaned{{"/x/a b.pst", "/x/ü.pst"}, {"k|1"}, "k|1", "\"quoted\" %1", "subject", "asc", {0, 10, 20}};
    QCOMPARE(pstsession::readSession(path), cleaned);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The writer emits compact JSON, always stamps version 2, and puts the xxh3 checksum key
    // first, as the next two checks require.
    QVERIFY2(!text.contains('\n'), "not compact");
    QVERIFY(text.contains("\"version\":2"));
    QVERIFY(text.startsWith("{\"xxh3\":\""));

    // A directory in the file's place: the save fails and says so.
    QVERIFY(!pstsession::writeSession(m_dir.filePath(QStringLiteral("write")), session));
    // The default file lives beside the settings.
    QVERIFY(pstsession::sessionPathFor().endsWith(QLatin1String("/.config/Tarnwick/Marrowin/pst_session.json")));
    // Given an explicit path, sessionPathFor returns it unchanged; only the no-argument call
    // yields the default location.
    QCOMPARE(pstsession::sessionPathFor(path), path);
}

// Every file lists a sound PST file the widget could open.
void TestWorkspace::damagedFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("trusted");
    // The PST is written here in the data function, so it exists before any row runs, and every
    // row can name it.
    const QString pstPath = m_dir.filePath(QStringLiteral("aside/one.pst"));
    QVERIFY(QDir().mkpath(QFileInfo(pstPath).absolutePath()));
    {
        PstWriter w(pstPath);
        w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        QVERIFY(w.finish());
    }
    // Fills in defaults for any field a row leaves out, then serializes with a checksum. A row
    // therefore breaks exactly one rule while staying otherwise valid, and a checked file is held
    // to stricter typing than the reading rows above.
    const auto checked = [](QJsonObject o) {
        if (!o.contains("version"))
            o.insert("version", pstsession::kVersion);
        for (const char* key : {"openFiles", "expandedTreePaths"}) {
            if (!o.contains(QLatin1String(key)))
                o.insert(QLatin1String(key), QJsonArray());
        }
        for (const char* key : {"currentTreePath", "searchText"}) {
            if (!o.contains(QLatin1String(key)))
                o.insert(QLatin1String(key), QString());
        }
        return JsonFile::serializeChecked(o, QJsonDocument::Compact);
    };
    const QJsonArray pst{pstPath};
    QTest::newRow("sound") << checked({{"openFiles", pst}}) << true;
    QByteArray flipped = checked({{"openFiles", pst}, {"searchText", "needle"}});
    // Both words are six bytes long, so only the checksum stops matching; the JSON stays valid.
    flipped.replace("needle", "noodle");
    QTest::newRow("checksum mismatch") << flipped << false;
    QTest::newRow("wrong version") << checked({{"version", 3}, {"openFiles", pst}}) << false;
    QTest::newRow("relative path") << checked({{"openFiles", QJsonArray{pstPath, "mail/a.pst"}}}) << false;
    QTest::newRow("path of the wrong type") << checked({{"openFiles", QJsonArray{pstPath, 7}}}) << false;
    QTest::newRow("text of the wrong type") << checked({{"openFiles", pst}, {"searchText", 5}}) << false;
    QTest::newRow("unknown sort") << checked({{"openFiles", pst}, {"sortField", "size"}}) << false;
    QTest::newRow("width out of range") << checked({{"openFiles", pst}, {"splitterSizes", QJsonArray{100, -1}}}) << false;
    // Built by hand because serializeChecked would add a checksum. The first row built from it
    // relabels it version 2 and must be refused; the second keeps version 1 and is accepted.
    const QByteArray unchecked = QByteArray(R"({"version":1,"openFiles":[")") + pstPath.toUtf8() + R"("]})";
    QTest::newRow("version 2 without checksum") << QByteArray(unchecked).replace("\"version\":1", "\"version\":2") << false;
    QTest::newRow("version 1 without checksum") << unchecked << true;
}

void TestWorkspace::damagedFileIsSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, trusted);
    const QString pst = m_dir.filePath(QStringLiteral("aside/one.pst"));
    const QString path = pstsession::sessionPathFor();
    // A .damaged file left by an earlier row would make the existence check below meaningless.
    QFile::remove(path + QStringLiteral(".damaged"));
    QVERIFY(writeFile(path, content));
    // Only log lines written after this point belong to this row.
    const qsizetype logged = readLog().size();

    {
        PstViewWidget widget;
        QSignalSpy drained(widget.tree(), &PstTreeController::openQueueFinished);
        // A trusted file queues the PST for opening, so the test waits for the queue to drain. An
        // untrusted file opens nothing, and one event-loop pass is enough for the restore to run.
        if (trusted)
            QVERIFY(drained.wait(30000));
        else
            QTest::qWait(0);  // the restore has run
        QCOMPARE(widget.tree()->fileCount(), trusted ? 1 : 0);
        // Rejection must leave no open file, no busy state and no dialog; the damage is reported
        // only in the log.
        QVERIFY(!widget.tree()->isBusy());
        QVERIFY(!anyMessageBoxShown());
    }  // closing saves

    const QString log = readLog().mid(logged);
    const QString line = QStringLiteral("PST workspace %1 is damaged").arg(path);
    // Exactly one log line per damaged file, and it names the .damaged path.
    QCOMPARE(log.count(line), trusted ? 0 : 1);
    QCOMPARE(QFileInfo::exists(path + QStringLiteral(".damaged")), !trusted);
    if (!trusted) {
        // Set aside as it was.
        QVERIFY(log.contains(path + QStringLiteral(".damaged")));
        QFile aside(path + QStringLiteral(".damaged"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        // The set-aside copy is byte-for-byte the content written above.
        QCOMPARE(aside.readAll(), content);
    }
    // What stands there now is sound (an older file was rewritten at once).
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pstsession::SessionRead read = pstsession::parseSession(file.readAll());
    QVERIFY(read.status == pstsession::Read::Sound);
    // After closing, the file parses as Sound. It lists the canonical PST path if trusted,
    // otherwise nothing, because a rejected workspace restores as empty.
    QCOMPARE(read.session.openFiles, trusted ? QStringList(QFileInfo(pst).canonicalFilePath()) : QStringList());
}

void TestWorkspace::restartRestoresWorkspace()
{
    // Three files with Inbox/Sub; the mails sit in Sub.
    QMap<QString, QString> paths;
    // Only the ids from the last writer survive the loop, yet the keys below are built for file a.
    // This holds only if each writer hands out the same ids for the same sequence of calls.
    FolderId topId = 0, inboxId = 0, subId = 0;
    for (const char* name : {"a", "b", "gone"}) {
        const QString path = m_dir.filePath(QStringLiteral("restart/%1.pst").arg(QLatin1String(name)));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        PstWriter w(path);
        topId = w.ipmSubtree();
        inboxId = w.addFolder(topId, QStringLiteral("Inbox"));
        subId = w.addFolder(inboxId, QStringLiteral("Sub"));
        for (int i = 0; i < 3; ++i) {
            MessageSpec m;
            m.subject = QStringLiteral("%1 mail %2").arg(QLatin1String(name)).arg(i);
            w.addMessage(subId, m);
        }
        QVERIFY(w.finish());
        // Canonical paths are stored because the session lists files that way, and the comparisons
        // below depend on it.
        paths.insert(QLatin1String(name), QFileInfo(path).canonicalFilePath());
    }
    const QString a = paths.value("a"), b = paths.value("b"), gone = paths.value("gone");
    const QString topKey = PstTreeModel::pathKey(a, {topId});
    const QString inboxKey = PstTreeModel::pathKey(a, {topId, inboxId});
    const QString subKey = PstTreeModel::pathKey(a, {topId, inboxId, subId});
    const QString sessionFile = pstsession::sessionPathFor();
    // Removing the session makes the first widget start empty, so only the three files opened here
    // are listed.
    QFile::remove(sessionFile);

    {
        PstViewWidget widget;
        widget.show();
        QSignalSpy drained(widget.tree(), &PstTreeController::openQueueFinished);
        for (const QString& path : {a, b, gone})
            widget.openFile(path);
        QVERIFY(drained.wait(30000));
        PstTreeController* tree = widget.tree();
        // All three open, including "gone", which is deleted only after this first widget closes.
        QCOMPARE(tree->fileCount(), 3);
        // As if the user opened the folders down to Inbox and chose Sub.
        tree->applyKeys({PstTreeModel::pathKey(a, {}), topKey, inboxKey}, subKey, true);
        QVERIFY(tree->view()->isExpanded(tree->proxy()->mapFromSource(tree->indexForKey(inboxKey))));
        // The spaces around the word check later that the restored search text is not trimmed.
        widget.findChild<QLineEdit*>(QStringLiteral("searchBox"))->setText(QStringLiteral(" needle "));
        widget.findChild<ListViewSortMenu*>()->setSort(QStringLiteral("date"), QStringLiteral("desc"));
        widget.findChild<QSplitter*>(QStringLiteral("splitter"))->setSizes({150, 350, 500});
    }  // closing saves
    // Closing the first widget saved all three files in the order they were opened.
    QCOMPARE(pstsession::readSession(sessionFile).openFiles, (QStringList{a, b, gone}));
    QVERIFY(QFile::remove(gone));

    PstViewWidget widget;
    widget.show();
    QSignalSpy failed(&widget, &PstViewWidget::fileOpenFailed);
    QSignalSpy drained(widget.tree(), &PstTreeController::openQueueFinished);
    auto* search = widget.findChild<QLineEdit*>(QStringLiteral("searchBox"));
    PstTreeController* tree = widget.tree();
    // Typed while the files reopen: not saved, then replaced by the restored text.
    connect(tree, &PstTreeController::loadingStarted, search, [search] { search->setText(QStringLiteral("typed")); },
            Qt::SingleShotConnection);
    QVERIFY(drained.wait(30000));
    // All restored files drain as one queue, so the signal fires once.
    QCOMPARE(drained.size(), 1);
    QCOMPARE(tree->fileCount(), 2);
    // The missing file raises fileOpenFailed carrying its path, and no message box.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), gone);
    QVERIFY(!anyMessageBoxShown());
    QCOMPARE(tree->currentKey(), subKey);
    QVERIFY(tree->expandedKeys().contains(inboxKey));
    QCOMPARE(search->text(), QStringLiteral(" needle "));
    // Listed off the GUI thread when the folder is read for the first time;
    // on a loaded machine (a parallel suite) that once took over 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(widget.list()->model()->rowCount(), 3, 30000);

    // The next save lists what was restored, without the missing file.
    QTRY_COMPARE(pstsession::readSession(sessionFile).openFiles, (QStringList{a, b}));
    const PstSession saved = pstsession::readSession(sessionFile);
    QCOMPARE(saved.currentTreePath, subKey);
    QVERIFY(saved.expandedTreePaths.contains(inboxKey));
    QCOMPARE(saved.searchText, QStringLiteral(" needle "));

    // The sort and the widths came back, and the list is sorted so.
    auto* sortMenu = widget.findChild<ListViewSortMenu*>();
    QCOMPARE(sortMenu->currentField(), QStringLiteral("date"));
    QCOMPARE(sortMenu->currentOrder(), QStringLiteral("desc"));
    // The "date" field corresponds to proxy column 0 here, and "desc" to Qt::DescendingOrder.
    QCOMPARE(widget.list()->proxy()->sortColumn(), 0);
    QCOMPARE(widget.list()->proxy()->sortOrder(), Qt::DescendingOrder);
    // The splitter shares out the widths again for its own width.
    QVERIFY(qAbs(widget.findChild<QSplitter*>(QStringLiteral("splitter"))->sizes().value(0) - 150) <= 10);
    QCOMPARE(saved.sortField, QStringLiteral("date"));
    QVERIFY(qAbs(saved.splitterSizes.value(0) - 150) <= 10);
}

void TestWorkspace::closingWhileOpeningKeepsQueuedFiles()
{
    QStringList paths;
    for (const char* name : {"first", "second"}) {
        const QString path = m_dir.filePath(QStringLiteral("closing/%1.pst").arg(QLatin1String(name)));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        PstWriter w(path);
        w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        QVERIFY(w.finish());
        paths << QFileInfo(path).canonicalFilePath();
    }
    const QString sessionFile = pstsession::sessionPathFor();
    // Writing an empty session guarantees the restore opens nothing, whatever an earlier test
    // left.
    QVERIFY(pstsession::writeSession(sessionFile, {}));
    {
        PstViewWidget widget;
        QTest::qWait(0);  // the (empty) restore has run
        for (const QString& path : paths)
            widget.openFile(path);
        // Busy right after the calls: the first file is still opening when the widget is
        // destroyed.
        QVERIFY(widget.tree()->isBusy());
    }  // destroyed while the first file is being opened and the second waits
    // Both files are saved in order, including the one still waiting in the queue.
    QCOMPARE(pstsession::readSession(sessionFile).openFiles, paths);
}

void TestWorkspace::firstOpenShowsTheNewestMail_data()
{
    QTest::addColumn<QString>("firstFolder");  // the folder written first; "Inbox" comes second
    QTest::addColumn<bool>("withInbox");
    QTest::addColumn<QString>("landing");
    // Archive is written first and holds a message, yet the landing is the Inbox: a named Inbox
    // wins over an earlier folder with items.
    QTest::newRow("the Inbox, after a folder with items") << "Archive" << true << "Inbox";
    // The folder named "Empty" gets no message, so without an Inbox the landing is the next
    // folder, the first one with items.
    QTest::newRow("no Inbox: the first folder with items") << "Empty" << false << "Sent Items";
}

void TestWorkspace::firstOpenShowsTheNewestMail()
{
    QFETCH(QString, firstFolder);
    QFETCH(bool, withInbox);
    QFETCH(QString, landing);
    const QString path = m_dir.filePath(QStringLiteral("first/%1.pst").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        PstWriter w(path);
        const FolderId first = w.addFolder(w.ipmSubtree(), firstFolder);
        if (firstFolder != QLatin1String("Empty"))
            w.addMessage(first, MessageSpec());
        const FolderId mails = w.addFolder(w.ipmSubtree(), withInbox ? QStringLiteral("Inbox") : QStringLiteral("Sent Items"));
        // The newest is neither first nor last.
        for (int day : {3, 9, 5}) {
            MessageSpec m;
            m.subject = QStringLiteral("day %1").arg(day);
            m.sent = m.received = QDateTime(QDate(2024, 5, day), QTime(9, 0), Qt::UTC);
            w.addMessage(mails, m);
        }
        QVERIFY(w.finish());
    }
    // An empty session keeps files from earlier tests from being restored, so this file counts as
    // opened for the first time.
    QVERIFY(pstsession::writeSession(pstsession::sessionPathFor(), {}));
    PstViewWidget widget;
    widget.show();
    QTest::qWait(0);  // the (empty) restore has run
    QSignalSpy drained(widget.tree(), &PstTreeController::openQueueFinished);
    widget.openFile(path);
    QVERIFY(drained.wait(30000));
    // Only the start of the shown text is compared against the folder name.
    QVERIFY(widget.tree()->view()->currentIndex().data().toString().startsWith(landing));
    // The newest once the Inbox is listed whole (read off the GUI thread).
    QTRY_VERIFY(widget.shownItem());
    QCOMPARE(widget.shownItem()->subject(), QStringLiteral("day 9"));
}

QTEST_MAIN(TestWorkspace)
#include "tst_workspace.moc"
