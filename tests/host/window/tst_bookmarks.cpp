// Bookmarks: the manager's add, rename and remove on the JSON file, where the
// file lives and how it is written, damaged and older files, and the dialog: deleting, opening and
// renaming through the tree's editor while the tree rebuilds.
#include "common/JsonFile.h"
#include "common/ProductProfile.h"
#include "host/window/BookmarkListDialog.h"
#include "host/window/BookmarkManager.h"

#include <Corbelin/SupportFoundation.h>

#include "WindowTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace {

// A compact way to write a bookmark file: "file:page=title,page=title;file:...".
QJsonObject bookmarks(const QString& spec)
{
    QJsonArray files;
    // Example: "a.pdf:3=Intro,9=End;b.pdf:1=One" gives two file objects, the first holding pages 3
    // and 9. A page that is not a number becomes 0 through toInt. "b.pdf:" gives a file with an
    // empty children array.
    for (const QString& entry : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString fileName = entry.section(QLatin1Char(':'), 0, 0);
        QJsonArray children;
        for (const QString& child : entry.section(QLatin1Char(':'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            children.append(QJsonObject{{QStringLiteral("title"), child.section(QLatin1Char('='), 1)},
                                        {QStringLiteral("page"), child.section(QLatin1Char('='), 0, 0).toInt()}});
        files.append(QJsonObject{{QStringLiteral("fileName"), fileName}, {QStringLiteral("children"), children}});
    }
    return QJsonObject{{QStringLiteral("bookmarks"), files}};
}

// Returns the first push button whose text matches exactly, or nullptr if there is none.
QPushButton* button(const QDialog& dialog, const QString& text)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

class TestBookmarks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void managerOperations_data();
    void managerOperations();
    void fileLivesInTheConfigDirectoryAndIsReplacedWhole();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void dialogDeletesAndOpens();
    void renamingInTheTreeSurvivesTheRebuild();

private:
    // The shared instance is kept across tests, which is why init deletes its file before each
    // one.
    BookmarkManager* manager = BookmarkManager::instance();
    QTemporaryDir logs;
};

void TestBookmarks::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowin"));
    QVERIFY(Corbelin::ILogConfig::InitializeLogConfig(logs.path().toStdString()));
}

void TestBookmarks::init()
{
    // Also removes the directory that fileLivesInTheConfigDirectoryAndIsReplacedWhole creates at
    // the file's path. The .damaged copy is not removed here.
    QFile::remove(manager->filePath());
    QDir(manager->filePath()).removeRecursively();
}

void TestBookmarks::managerOperations_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("operation"); // "add|rename|remove file page [title]"
    QTest::addColumn<QString>("after");
    // The number of bookmarksChanged emissions expected; 0 where the operation finds nothing to
    // change.
    QTest::addColumn<int>("announced");
    QTest::newRow("add to a new file") << "" << "add a.pdf 3 Intro" << "a.pdf:3=Intro" << 1;
    QTest::newRow("add to a file") << "a.pdf:3=Intro" << "add a.pdf 9 End" << "a.pdf:3=Intro,9=End" << 1;
    QTest::newRow("add keeps other files") << "a.pdf:3=Intro" << "add b.pdf 1 One" << "a.pdf:3=Intro;b.pdf:1=One" << 1;
    QTest::newRow("rename") << "a.pdf:3=Intro,9=End" << "rename a.pdf 9 Last" << "a.pdf:3=Intro,9=Last" << 1;
    // Rename and remove act only on the first bookmark of a page that appears more than once.
    QTest::newRow("rename the first of a page") << "a.pdf:3=x,3=y" << "rename a.pdf 3 z" << "a.pdf:3=z,3=y" << 1;
    QTest::newRow("rename an unknown page") << "a.pdf:3=Intro" << "rename a.pdf 4 x" << "a.pdf:3=Intro" << 0;
    QTest::newRow("rename without a file") << "" << "rename a.pdf 4 x" << "" << 0;
    QTest::newRow("remove one") << "a.pdf:3=Intro,9=End" << "remove a.pdf 3" << "a.pdf:9=End" << 1;
    QTest::newRow("remove the first of a page") << "a.pdf:3=x,3=y" << "remove a.pdf 3" << "a.pdf:3=y" << 1;
    QTest::newRow("remove the last drops the file")
        << "a.pdf:3=Intro;b.pdf:1=One" << "remove a.pdf 3" << "b.pdf:1=One" << 1;
    // Page -1 removes every bookmark of that file together with the file's entry.
    QTest::newRow("remove a whole file") << "a.pdf:3=Intro,9=End;b.pdf:1=One" << "remove a.pdf -1" << "b.pdf:1=One" << 1;
    QTest::newRow("remove an unknown page") << "a.pdf:3=Intro" << "remove a.pdf 4" << "a.pdf:3=Intro" << 0;
    QTest::newRow("names compare exactly") << "a.pdf:3=Intro" << "remove A.pdf -1" << "a.pdf:3=Intro" << 0;
}

void TestBookmarks::managerOperations()
{
    QFETCH(QString, before);
    QFETCH(QString, operation);
    QFETCH(QString, after);
    QFETCH(int, announced);
    // An empty "before" leaves no file at all, so the operation runs on a missing file.
    if (!before.isEmpty())
        QVERIFY(manager->save(bookmarks(before)));
    QSignalSpy changed(manager, &BookmarkManager::bookmarksChanged);
    // Fields are split on spaces, so titles in this table must be single words; op[3] is read only
    // for add and rename.
    const QStringList op = operation.split(QLatin1Char(' '));
    if (op[0] == QLatin1String("add"))
        manager->addBookmark(op[1], op[2].toInt(), op[3]);
    else if (op[0] == QLatin1String("rename"))
        manager->renameBookmark(op[1], op[2].toInt(), op[3]);
    else
        manager->removeBookmark(op[1], op[2].toInt());
    QCOMPARE(changed.count(), announced);
    // When nothing was ever saved, load must give an empty object and not an empty bookmarks
    // array; "rename without a file" relies on this.
    QCOMPARE(manager->load(), after.isEmpty() && before.isEmpty() ? QJsonObject() : bookmarks(after));
}

void TestBookmarks::fileLivesInTheConfigDirectoryAndIsReplacedWhole()
{
    QCOMPARE(manager->filePath(), ProductProfile::configDirectory() + QStringLiteral("/_bookmarks.json"));
    manager->addBookmark(QStringLiteral("a.pdf"), 1, QStringLiteral("One"));
    QFile file(manager->filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const JsonFile::CheckedRead read = JsonFile::parseChecked(file.readAll());
    QVERIFY(read.status == JsonFile::Checked::Sound);
    QJsonObject expected = bookmarks(QStringLiteral("a.pdf:1=One"));
    expected.insert(QStringLiteral("version"), kBookmarksVersion);
    // The file carries a version key, which load is expected to leave out: managerOperations
    // compares its result without one.
    QCOMPARE(read.document.object(), expected);
    // No other file with "bookmarks" in its name may remain, so no temporary copy is left behind.
    QCOMPARE(QDir(ProductProfile::configDirectory()).entryList({QStringLiteral("*bookmarks*")}, QDir::Files),
             QStringList(QStringLiteral("_bookmarks.json")));

    // A save that cannot happen is logged; the change is still announced.
    QFile::remove(manager->filePath());
    QVERIFY(QDir().mkpath(manager->filePath()));
    QSignalSpy changed(manager, &BookmarkManager::bookmarksChanged);
    manager->addBookmark(QStringLiteral("a.pdf"), 2, QStringLiteral("Two"));
    // A save that cannot happen still emits bookmarksChanged once.
    QCOMPARE(changed.count(), 1);
    QVERIFY(readLog().contains(QStringLiteral("Could not save ") + manager->filePath()));
    QCOMPARE(manager->load(), QJsonObject());
}

void TestBookmarks::damagedFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("read"); // the bookmarks read; "damaged": none, the file set aside
    // The version is a QJsonValue so a row can write a string where a number belongs.
    const auto checked = [](const QString& spec, const QJsonValue& version = kBookmarksVersion) {
        QJsonObject o = bookmarks(spec);
        o.insert(QStringLiteral("version"), version);
        return JsonFile::serializeChecked(o, QJsonDocument::Indented);
    };
    // Plain JSON with no checksum and no version: the older form.
    const auto older = [](const QJsonObject& o) { return QJsonDocument(o).toJson(); };
    const QString two = QStringLiteral("a.pdf:3=Intro,9=End;b.pdf:1=One");
    QTest::newRow("sound") << checked(two) << two;
    QByteArray flipped = checked(two);
    flipped.replace("Intro", "Intra");
    QTest::newRow("checksum mismatch") << flipped << "damaged";
    QByteArray cut = checked(two);
    cut.chop(5);
    QTest::newRow("cut short") << cut << "damaged";
    QTest::newRow("wrong version") << checked(two, 3) << "damaged";
    QTest::newRow("version of the wrong type") << checked(two, QStringLiteral("2")) << "damaged";
    // Appends one extra entry to a.pdf:3=Intro's file list. With checksum set the result is the
    // checked form with a version; without it, the result is the older form.
    const auto withEntry = [&](const QJsonValue& entry, bool checksum) {
        QJsonObject o = bookmarks(QStringLiteral("a.pdf:3=Intro"));
        QJsonArray files = o.value(QStringLiteral("bookmarks")).toArray();
        files.append(entry);
        o.insert(QStringLiteral("bookmarks"), files);
        if (!checksum)
            return older(o);
        o.insert(QStringLiteral("version"), kBookmarksVersion);
        return JsonFile::serializeChecked(o, QJsonDocument::Indented);
    };
    const QJsonObject fileNameNumber{{QStringLiteral("fileName"), 7}, {QStringLiteral("children"), QJsonArray()}};
    const QJsonObject titleless{{QStringLiteral("fileName"), QStringLiteral("b.pdf")},
                                {QStringLiteral("children"), QJsonArray{QJsonObject{{QStringLiteral("page"), 1}}}}};
    const QJsonObject halfPage{{QStringLiteral("fileName"), QStringLiteral("b.pdf")},
                               {QStringLiteral("children"), QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("x")},
                                                                                   {QStringLiteral("page"), 1.5}}}}};
    const QJsonObject pageText{{QStringLiteral("fileName"), QStringLiteral("b.pdf")},
                               {QStringLiteral("children"), QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("x")},
                                                                                   {QStringLiteral("page"), QStringLiteral("1")}}}}};
    // In the checked form a single malformed entry makes the whole file damaged.
    QTest::newRow("page of the wrong type") << withEntry(pageText, true) << "damaged";
    QTest::newRow("entry that is no object") << withEntry(QStringLiteral("b.pdf"), true) << "damaged";
    QTest::newRow("file name of the wrong type") << withEntry(fileNameNumber, true) << "damaged";
    QTest::newRow("bookmark without title") << withEntry(titleless, true) << "damaged";
    QTest::newRow("page no whole number") << withEntry(halfPage, true) << "damaged";
    QJsonObject notAList = bookmarks(two);
    notAList.insert(QStringLiteral("bookmarks"), QStringLiteral("a.pdf"));
    notAList.insert(QStringLiteral("version"), kBookmarksVersion);
    QTest::newRow("list of the wrong type") << JsonFile::serializeChecked(notAList, QJsonDocument::Indented) << "damaged";
    // Before checksums: read as leniently as then, and written again checked.
    QTest::newRow("older form") << older(bookmarks(two)) << two;
    // In the older form a malformed entry is skipped instead: an entry that is not an object is
    // dropped. A bookmark without a title is also dropped, which leaves b.pdf with no children.
    QTest::newRow("older form, entries of the wrong type skipped")
        << withEntry(QStringLiteral("b.pdf"), false) << "a.pdf:3=Intro";
    QTest::newRow("older form, bookmark without title skipped") << withEntry(titleless, false) << "a.pdf:3=Intro;b.pdf:";
    QJsonObject versioned = bookmarks(two);
    versioned.insert(QStringLiteral("version"), kBookmarksVersion);
    // A version without a checksum is damaged, since only a file with neither counts as the older
    // form.
    QTest::newRow("version without checksum") << older(versioned) << "damaged";
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "damaged";
    QTest::newRow("not JSON") << QByteArray("{\"bookmarks\": [") << "damaged";
}

// A damaged file is set aside as it was, logged, and reads as no bookmarks;
// the next change starts a sound file. An older one is read and rewritten
// checked.
void TestBookmarks::damagedFileIsSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, read);
    const QString path = manager->filePath();
    // init deletes only the file, so the directory is created here in case no earlier save did so.
    QVERIFY(QDir().mkpath(ProductProfile::configDirectory()));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const qsizetype logged = readLog().size();
    const bool damaged = read == QLatin1String("damaged");
    QCOMPARE(manager->load(), damaged ? QJsonObject() : bookmarks(read));
    // Loading twice shows the damage is logged and set aside once; by the second load the file is
    // already gone.
    QCOMPARE(manager->load(), damaged ? QJsonObject() : bookmarks(read));
    const QString line = QStringLiteral("Bookmarks file %1 is damaged").arg(path);
    QCOMPARE(readLog().mid(logged).count(line), damaged ? 1 : 0);
    QFile aside(path + QStringLiteral(".damaged"));
    QCOMPARE(aside.exists(), damaged);
    if (!damaged) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A file that was not damaged ends up checked after loading, which means an older one was
        // rewritten by load.
        QVERIFY(JsonFile::parseChecked(file.readAll()).status == JsonFile::Checked::Sound);
        return;
    }
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), content);
    // init does not delete the .damaged copy, so it is removed here; otherwise the next row's
    // check that no copy exists would fail.
    aside.remove();
    manager->addBookmark(QStringLiteral("n.pdf"), 1, QStringLiteral("New"));
    QCOMPARE(manager->load(), bookmarks(QStringLiteral("n.pdf:1=New")));
}

void TestBookmarks::dialogDeletesAndOpens()
{
    QVERIFY(manager->save(bookmarks(QStringLiteral("open.pdf:3=Intro,9=End;closed.pdf:1=One,2=Two"))));
    // Only open.pdf is passed as open, so bookmarks of closed.pdf cannot be opened from the
    // dialog.
    BookmarkListDialog dialog({QStringLiteral("open.pdf")});
    QTreeView* tree = dialog.treeView();
    QStandardItemModel* model = dialog.treeModel();
    QCOMPARE(model->rowCount(), 2);
    // Top-level rows are files and their children are bookmarks, both in file order; child 1 of
    // open.pdf is End.
    QCOMPARE(model->item(0)->child(1)->text(), QStringLiteral("End"));
    // With nothing selected, Delete is disabled.
    QVERIFY(!button(dialog, QStringLiteral("Delete"))->isEnabled());

    // Open only for documents that are open.
    QSignalSpy jumps(&dialog, &BookmarkListDialog::jumpToPage);
    // A bookmark of a closed document can be renamed but not opened.
    tree->setCurrentIndex(model->item(1)->child(0)->index());
    QVERIFY(button(dialog, QStringLiteral("Rename"))->isEnabled());
    QVERIFY(!button(dialog, QStringLiteral("Open"))->isEnabled());
    tree->setCurrentIndex(model->item(0)->child(1)->index());
    QVERIFY(button(dialog, QStringLiteral("Open"))->isEnabled());
    QTest::mouseClick(button(dialog, QStringLiteral("Open")), Qt::LeftButton);
    QCOMPARE(jumps.count(), 1);
    // jumpToPage carries the file name and page 9 of the selected End bookmark.
    QCOMPARE(jumps.first(), QVariantList({QStringLiteral("open.pdf"), 9}));

    QTest::mouseClick(button(dialog, QStringLiteral("Delete")), Qt::LeftButton);
    QCOMPARE(manager->load(), bookmarks(QStringLiteral("open.pdf:3=Intro;closed.pdf:1=One,2=Two")));
    // The file changes at once, but the tree may be rebuilt later, so the row count is polled.
    QTRY_COMPARE(model->item(0)->rowCount(), 1);

    // A document's row deletes all its bookmarks.
    tree->setCurrentIndex(model->item(1)->index());
    // A document's row can be deleted but not renamed.
    QVERIFY(!button(dialog, QStringLiteral("Rename"))->isEnabled());
    QTest::mouseClick(button(dialog, QStringLiteral("Delete")), Qt::LeftButton);
    QTRY_COMPARE(model->rowCount(), 1);
    QCOMPARE(manager->load(), bookmarks(QStringLiteral("open.pdf:3=Intro")));
}

void TestBookmarks::renamingInTheTreeSurvivesTheRebuild()
{
    QVERIFY(manager->save(bookmarks(QStringLiteral("a.pdf:3=Intro,9=End"))));
    BookmarkListDialog dialog({});
    dialog.show();
    // The dialog must be shown, because the check below depends on the editor being visible.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QStandardItemModel* model = dialog.treeModel();
    QTreeView* tree = dialog.treeView();
    // The model must not be torn down while the edit is being committed: the
    // edited item and the view's editor are still in use then.
    bool rebuiltWhileEditing = false;
    QPointer<QLineEdit> editor;
    // Records whether the model is reset, or rows are removed, while the editor is still visible;
    // that would mean the tree was rebuilt during the commit.
    auto check = [&] { rebuiltWhileEditing |= editor && editor->isVisible(); };
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, check);
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, check);
    QSignalSpy rebuilt(model, &QAbstractItemModel::modelReset);

    tree->setCurrentIndex(model->item(0)->child(1)->index());
    QTest::mouseClick(button(dialog, QStringLiteral("Rename")), Qt::LeftButton);
    // The editor opened by Rename is the tree's only QLineEdit child.
    editor = tree->findChild<QLineEdit*>();
    QVERIFY(editor && editor->isVisible());
    // Selecting all before typing replaces the old title instead of adding to it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Closing words"));
    QTest::keyClick(editor, Qt::Key_Return);

    // The save may come after the key event returns, so the file is polled.
    QTRY_COMPARE(manager->load(), bookmarks(QStringLiteral("a.pdf:3=Intro,9=Closing words")));
    // Rebuilt afterwards from the file, on the renamed bookmark.
    QTRY_COMPARE(rebuilt.count(), 1);
    QVERIFY(!rebuiltWhileEditing);
    QCOMPARE(model->item(0)->child(1)->text(), QStringLiteral("Closing words"));
    // After the rebuild, the selection is back on the renamed bookmark.
    QCOMPARE(tree->currentIndex(), model->item(0)->child(1)->index());
}

QTEST_MAIN(TestBookmarks)
#include "tst_bookmarks.moc"
