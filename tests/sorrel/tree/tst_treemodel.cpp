// The folder tree on hand-built records: labels, icons, sorting, lazy rows,
// path keys in both forms, the empty-folder filter, presses and the per-file
// context menu.

#include "sorrel/items/PstMailItem.h"
#include "sorrel/tree/PSTTreeView.h"
#include "sorrel/folders/PstFolderIndex.h"
#include "sorrel/tree/PstTreeController.h"
#include "sorrel/tree/PstTreeModel.h"
#include "sorrel/tree/PstTreeViewFilterModel.h"

#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds a depth-1 folder record already marked loaded, so the model takes its current subfolders
// and items as final and never asks for a child loader; with an empty cls the icon falls back to
// the plain folder image, as the "one item in the singular" row shows.
PstFolderItemPtr makeFolder(const QString& name, uint64_t id, const QString& cls = {})
{
    auto f = std::make_shared<PstFolderItem>();
    f->setName(name);
    f->setId(id);
    f->setDepth(1);
    f->setContainerClass(cls);
    f->setLoaded(true);
    return f;
}

// Builds a depth-0 file node: its label is the bare file name from QFileInfo, while the full path
// is kept apart for FilePathRole and for path keys, so two files with one name in different
// folders still get different keys.
PstFolderItemPtr makeFile(const QString& path, uint64_t id = 1)
{
    auto f = std::make_shared<PstFolderItem>();
    f->setName(QFileInfo(path).fileName());
    f->setFilePath(path);
    f->setId(id);
    f->setDepth(0);
    f->setLoaded(true);
    return f;
}

// Appends n empty mail records; the item count in a label comes from these, e.g. n = 1 gives "(1
// item)" and n = 12 gives "(12 items)".
void addMails(const PstFolderItemPtr& folder, int n)
{
    for (int i = 0; i < n; ++i)
        folder->addItem(std::make_shared<PstMailItem>());
}

// A folder whose children appear only when loaded; counts its loads.
PstFolderItemPtr makeLazy(const QString& name, uint64_t id, QList<PstFolderItemPtr> subs, int items,
                          std::shared_ptr<int> loads)
{
    // Starts from makeFolder and then clears the loaded flag, so the model has to go through the
    // child loader before it can show rows or counts.
    auto f = makeFolder(name, id);
    f->setLoaded(false);
    // The lambda copies subs, items and the shared counter, so the loader still works after
    // makeLazy returns, and the test can read *loads to see how often it ran.
    f->setChildLoader([subs, items, loads](PstFolderItem& self, QList<PstFolderItemPtr>& outSubs,
                                           QList<std::shared_ptr<PstItem>>& outItems) {
        ++*loads;
        for (const auto& s : subs) {
            // makeFolder always sets depth 1, so each subfolder gets its depth from the loading
            // parent at load time; a child of a depth-1 folder becomes depth 2.
            s->setDepth(self.depth() + 1);
            outSubs.append(s);
        }
        for (int i = 0; i < items; ++i)
            outItems.append(std::make_shared<PstMailItem>());
    });
    return f;
}

// Reads the display texts of parent's direct children in row order; given a proxy it returns the
// sorted and filtered order, and with the default parent it lists the top-level file nodes.
QStringList labels(const QAbstractItemModel& m, const QModelIndex& parent = {})
{
    QStringList out;
    for (int r = 0; r < m.rowCount(parent); ++r)
        out << m.index(r, 0, parent).data().toString();
    return out;
}

} // namespace

// Each slot builds its own model, proxy or view, so no state carries over from one test to the
// next.
class TestTreeModel : public QObject {
    Q_OBJECT
private slots:
    void labelsAndIcons_data();
    void labelsAndIcons();
    void sortsByLabelAtEveryLevel();
    void lazyRowsAndExpanders();
    void keysInBothForms();
    void hidesEmptyFolders();
    void pressesAndContextMenu();
    void keyboardShowsFolders();
};

// A count suffix appears only when items > 0, and it is singular for exactly one. The icon follows
// the container class by exact, case-sensitive match, so "ipf.task" falls back to the plain folder
// image.
void TestTreeModel::labelsAndIcons_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<QString>("containerClass");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("icon");
    QTest::newRow("empty mail folder") << 0 << "IPF.Note" << "Inbox" << ":/img/folder@3x.png";
    QTest::newRow("one item in the singular") << 1 << "" << "Inbox (1 item)" << ":/img/folder@3x.png";
    QTest::newRow("calendar") << 12 << "IPF.Appointment" << "Inbox (12 items)" << ":/img/calendar@3x.png";
    QTest::newRow("contacts") << 2 << "IPF.Contact" << "Inbox (2 items)" << ":/img/contact@3x.png";
    QTest::newRow("journal") << 0 << "IPF.Journal" << "Inbox" << ":/img/diary@3x.png";
    QTest::newRow("notes") << 0 << "IPF.StickyNote" << "Inbox" << ":/img/notepaper@3x.png";
    QTest::newRow("tasks") << 0 << "IPF.Task" << "Inbox" << ":/img/task@3x.png";
    QTest::newRow("class compared exactly") << 0 << "ipf.task" << "Inbox" << ":/img/folder@3x.png";
}

// Builds one file with one folder and checks the folder's label, icon and tooltip, and which roles
// only a file node answers.
void TestTreeModel::labelsAndIcons()
{
    QFETCH(int, items);
    QFETCH(QString, containerClass);
    QFETCH(QString, label);
    QFETCH(QString, icon);

    // The model sits on an empty root record; each appended file becomes one of its top-level
    // rows.
    PstTreeModel model(std::make_shared<PstFolderItem>());
    auto file = makeFile(QStringLiteral("/tmp/a.pst"));
    auto inbox = makeFolder(QStringLiteral("Inbox"), 10, containerClass);
    addMails(inbox, items);
    file->addSubfolder(inbox);
    model.appendFile(file);

    const QModelIndex fileIndex = model.index(0, 0);
    QCOMPARE(fileIndex.data().toString(), QStringLiteral("a.pst"));
    QCOMPARE(fileIndex.data(PstTreeModel::FilePathRole).toString(), QStringLiteral("/tmp/a.pst"));
    const QModelIndex index = model.index(0, 0, fileIndex);
    QCOMPARE(index.data().toString(), label);
    // iconPath is checked on the record itself; the decoration below then shows that this path
    // resolves to a real image.
    QCOMPARE(inbox->iconPath(), icon);
    const QIcon decoration = index.data(Qt::DecorationRole).value<QIcon>();
    QVERIFY(!decoration.pixmap(16, 16).isNull());  // the image is in the resources
    // Only a file node answers FilePathRole; a folder row gives an empty string.
    QVERIFY(index.data(PstTreeModel::FilePathRole).toString().isEmpty());
    // Without damaged items there is no tooltip at all, rather than an empty one.
    QVERIFY(!index.data(Qt::ToolTipRole).isValid());
    inbox->setDamagedCount(2);  // descriptors left out when the folder loaded
    QCOMPARE(index.data(Qt::ToolTipRole).toString(), QStringLiteral("2 damaged items skipped"));
    // The parent chain runs folder to file node to the invalid root index, so a file node counts
    // as top level.
    QCOMPARE(model.parent(index), fileIndex);
    QVERIFY(!model.parent(fileIndex).isValid());
}

// Files and subfolders are added out of order, so the proxy has to sort both levels.
void TestTreeModel::sortsByLabelAtEveryLevel()
{
    PstTreeModel model(std::make_shared<PstFolderItem>());
    // The proxy sorts by label without regard to case: "archive" comes before "Drafts", where a
    // case-sensitive order would put every capitalised name first.
    PstTreeViewFilterModel proxy;
    proxy.setSourceModel(&model);

    auto b = makeFile(QStringLiteral("/x/b/mail.pst"));
    auto a = makeFile(QStringLiteral("/x/a/mail.pst"));
    auto c = makeFile(QStringLiteral("/x/Archive.pst"));
    // qHash of each name gives every folder its own id without numbering them by hand.
    for (const char* name : {"sent", "Inbox", "Drafts", "archive"})
        b->addSubfolder(makeFolder(QString::fromLatin1(name), qHash(QByteArray(name))));
    model.appendFile(b);
    model.appendFile(a);
    model.appendFile(c);

    QCOMPARE(labels(proxy), (QStringList{"Archive.pst", "mail.pst", "mail.pst"}));
    // Files a and b share the label "mail.pst", so their order in the proxy can't be read from the
    // labels. b is the only file with subfolders, so the loop finds it by row count.
    QModelIndex bIndex;
    for (int r = 0; r < proxy.rowCount(); ++r) {
        if (proxy.rowCount(proxy.index(r, 0)) > 0)
            bIndex = proxy.index(r, 0);
    }
    QCOMPARE(labels(proxy, bIndex), (QStringList{"archive", "Drafts", "Inbox", "sent"}));

    // Alike names: the keys still tell the files apart.
    QVERIFY(model.pathKey(a.get()) != model.pathKey(b.get()));

    // A label that changes (its count arrived) moves to its place.
    auto drafts = b->subfolders()[2];
    // subfolders()[2] is "Drafts" by insertion order (sent, Inbox, Drafts, archive), not by proxy
    // row. Adding mails changes only the record: the new label is reported only once refreshLabels
    // runs. "Drafts (3 items)" still sorts between "archive" and "Inbox".
    addMails(drafts, 3);
    model.refreshLabels();
    QCOMPARE(labels(proxy, bIndex), (QStringList{"archive", "Drafts (3 items)", "Inbox", "sent"}));
}

// Checks expanders before loading, the folder index overriding them, and a fetch through a proxy
// that adds each row once.
void TestTreeModel::lazyRowsAndExpanders()
{
    PstTreeModel model(std::make_shared<PstFolderItem>());
    auto loads = std::make_shared<int>(0);
    auto file = makeFile(QStringLiteral("/tmp/lazy.pst"));
    auto grandChild = makeFolder(QStringLiteral("Deep"), 300);
    auto lazy = makeLazy(QStringLiteral("Inbox"), 200, {grandChild}, 2, loads);
    // The descriptor's child count is the only hint before loading: 3 gives Inbox an expander, and
    // 0 gives Leaf none.
    lazy->setChildNodes(3);
    auto leafLoads = std::make_shared<int>(0);
    auto leaf = makeLazy(QStringLiteral("Leaf"), 201, {}, 0, leafLoads);
    leaf->setChildNodes(0);
    file->addSubfolder(lazy);
    file->addSubfolder(leaf);
    model.appendFile(file);

    const QModelIndex fileIndex = model.index(0, 0);
    const QModelIndex inbox = model.index(0, 0, fileIndex);
    const QModelIndex leafIndex = model.index(1, 0, fileIndex);
    // Before loading: expanders come from the descriptor's child count.
    QVERIFY(model.hasChildren(inbox));
    // While unloaded, the folder can fetch more yet has no rows, and its label has no count
    // because its items are not known yet.
    QVERIFY(model.canFetchMore(inbox));
    QVERIFY(!model.hasChildren(leafIndex));
    QCOMPARE(model.rowCount(inbox), 0);
    QCOMPARE(inbox.data().toString(), QStringLiteral("Inbox"));

    // A folder index overrides the descriptor guess and supplies counts.
    auto stats = std::make_shared<PstFolderIndex>();
    // The folder index lists which folder ids have subfolders and holds an item count per id.
    // Inbox (200) is not in the set, so it loses its expander even though the descriptor said 3.
    // Leaf (201) is in it and shows its count of 7 without being loaded.
    stats->foldersWithSubfolders.insert(201);
    stats->itemCounts.insert(201, 7);
    file->setFolderIndex(stats);
    QVERIFY(!model.hasChildren(inbox));
    QVERIFY(model.hasChildren(leafIndex));
    QCOMPARE(leafIndex.data().toString(), QStringLiteral("Leaf (7 items)"));
    // With the index removed, the rest of the test goes back to descriptor hints and real loading.
    file->setFolderIndex(nullptr);

    // Loading through a sorting proxy that has not counted the folder's rows
    // yet adds each new row once.
    PstTreeViewFilterModel proxy;
    proxy.setSourceModel(&model);
    // The proxy index is taken before any fetch, while the proxy has not yet counted Inbox's rows.
    const QModelIndex proxyInbox = proxy.mapFromSource(inbox);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The second fetchMore, on the source model, must not load again: the counter stays at 1, with
    // one rowsInserted and one dataChanged for the label that now carries "(2 items)".
    proxy.fetchMore(proxyInbox);
    model.fetchMore(inbox);
    // One row: the grandchild folder. The two mails loaded with it are items, not rows.
    QCOMPARE(proxy.rowCount(proxyInbox), 1);
    QCOMPARE(*loads, 1);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.rowCount(inbox), 1);
    QCOMPARE(inbox.data().toString(), QStringLiteral("Inbox (2 items)"));
    QVERIFY(!model.canFetchMore(inbox));
    QCOMPARE(model.parent(model.index(0, 0, inbox)), inbox);
    // indexOf finds a record that the fetch just inserted, at the same index as row 0 under Inbox.
    QCOMPARE(model.indexOf(grandChild.get()), model.index(0, 0, inbox));
}

// Checks folder keys in the id form and the older row-number form, the keys that find nothing, and
// that looking a key up loads the folders on its way.
void TestTreeModel::keysInBothForms()
{
    PstTreeModel model(std::make_shared<PstFolderItem>());
    auto loads = std::make_shared<int>(0);
    // The path holds a space, a non-ASCII letter, '|' and '%', so the key must percent-encode it
    // to keep '|' free as the separator between path and ids.
    const QString path = QStringLiteral("/tmp/dir with space/ü|odd%.pst");
    auto other = makeFile(QStringLiteral("/tmp/other.pst"));
    auto file = makeFile(path);
    // Target is lazy and sits under Top, next to Sibling, so reaching it needs Top to be loaded
    // first.
    auto target = makeLazy(QStringLiteral("Target"), 32834, {}, 1, loads);
    auto top = makeLazy(QStringLiteral("Top"), 32802, {makeFolder(QStringLiteral("Sibling"), 32833), target}, 0, loads);
    file->addSubfolder(makeFolder(QStringLiteral("First"), 32801));
    file->addSubfolder(top);
    model.appendFile(other);
    model.appendFile(file);

    // A key is the percent-encoded file path, then '|', then the folder ids from the file node
    // down, joined by '/': here Top's 32802 and then Target's 32834.
    const QString key = QString::fromLatin1(QUrl::toPercentEncoding(path)) + QStringLiteral("|32802/32834");
    const QModelIndex found = model.indexForKey(key);
    QVERIFY(found.isValid());
    QCOMPARE(model.folderAt(found), target.get());
    QCOMPARE(*loads, 1);  // the folder on the way was loaded, the target not yet
    // pathKey builds back exactly the key that indexForKey accepted.
    QCOMPARE(model.pathKey(target.get()), key);
    QVERIFY(!model.pathKey(target.get()).contains(QLatin1Char(' ')));
    // A file node's key is its encoded path followed by a bare '|' with no ids.
    QCOMPARE(model.pathKey(file.get()), QString::fromLatin1(QUrl::toPercentEncoding(path)) + QLatin1Char('|'));
    QCOMPARE(model.folderAt(model.indexForKey(model.pathKey(file.get()))), file.get());
    // The static overload builds the same key from a path and a list of ids, with no model records
    // involved.
    QCOMPARE(PstTreeModel::pathKey(path, {32802, 32834}), key);

    // Older form: row numbers from the root.
    QCOMPARE(model.folderAt(model.indexForKey(QStringLiteral("1/1/1"))), target.get());
    // In the row form, "1/1/1" counts source rows in insertion order: file row 1 (other.pst is row
    // 0), then Top (after First), then Target (after Sibling). Empty parts are skipped, so
    // "/1//0/" reads as 1/0 and lands on First.
    QCOMPARE(model.folderAt(model.indexForKey(QStringLiteral("/1//0/"))), file->subfolders()[0].get());

    // Keys that name nothing.
    for (const QString& bad : {QStringLiteral("1/5"), QStringLiteral("x/1"), QStringLiteral("-1"),
                               QStringLiteral("%2Fnot%2Fopen.pst|"), key + QStringLiteral("/999"),
                               QString::fromLatin1(QUrl::toPercentEncoding(path)) + QStringLiteral("|1")})
        QVERIFY2(!model.indexForKey(bad).isValid(), qPrintable(bad));
    // A part that is not a number ends the walk where it is.
    QCOMPARE(model.folderAt(model.indexForKey(QString::fromLatin1(QUrl::toPercentEncoding(path)) + QStringLiteral("|32802/abc"))),
             top.get());
    // A record outside any tree has no key.
    QVERIFY(model.pathKey(model.root().get()).isEmpty());
}

// The filter hides a folder that is loaded with no items and no non-empty descendants; an unloaded
// folder is not hidden.
void TestTreeModel::hidesEmptyFolders()
{
    PstTreeModel model(std::make_shared<PstFolderItem>());
    PstTreeViewFilterModel proxy;
    proxy.setSourceModel(&model);
    auto file = makeFile(QStringLiteral("/tmp/h.pst"));
    auto full = makeFolder(QStringLiteral("Full"), 1);
    addMails(full, 1);
    auto emptyLeaf = makeFolder(QStringLiteral("Empty"), 2);
    auto emptyParent = makeFolder(QStringLiteral("Holder"), 3);
    auto nested = makeFolder(QStringLiteral("Nested"), 4);
    addMails(nested, 2);
    emptyParent->addSubfolder(nested);
    auto emptyChain = makeFolder(QStringLiteral("Hollow"), 5);
    emptyChain->addSubfolder(makeFolder(QStringLiteral("Nothing"), 6));
    // Unloaded has no items and no subfolders so far, yet it stays listed because nothing about it
    // has been read.
    auto unloaded = makeLazy(QStringLiteral("Unloaded"), 7, {}, 0, std::make_shared<int>(0));
    for (const auto& f : {full, emptyLeaf, emptyParent, emptyChain, unloaded})
        file->addSubfolder(f);
    model.appendFile(file);

    // With the filter off, every folder shows. Turned on, it hides Empty, and Hollow too, whose
    // only child is itself empty. Holder stays because its child has mails.
    const QStringList all{"Empty", "Full (1 item)", "Holder", "Hollow", "Unloaded"};
    QCOMPARE(labels(proxy, proxy.index(0, 0)), all);
    proxy.setHideEmptyFolders(true);
    QCOMPARE(labels(proxy, proxy.index(0, 0)), (QStringList{"Full (1 item)", "Holder", "Unloaded"}));
    // Turning the filter off again brings back every hidden row in the same order.
    proxy.setHideEmptyFolders(false);
    QCOMPARE(labels(proxy, proxy.index(0, 0)), all);
}

// Checks that presses announce each new folder once, that keys save and restore state, and the
// file node's context menu and Close action.
void TestTreeModel::pressesAndContextMenu()
{
    PSTTreeView view;
    // The view asks for no minimum size of its own.
    QCOMPARE(view.minimumSizeHint(), QSize(0, 0));
    PstTreeController controller(&view);
    // The view is sized and shown so that visualRect gives real geometry for contextMenuAt below.
    view.resize(300, 300);
    view.show();

    auto file = makeFile(QStringLiteral("/tmp/menu.pst"));
    auto inbox = makeFolder(QStringLiteral("Inbox"), 50);
    addMails(inbox, 3);
    file->addSubfolder(inbox);
    controller.model()->appendFile(file);
    const QModelIndex fileIndex = controller.proxy()->index(0, 0);
    // The file node is expanded so Inbox has a visible row to press and to point at.
    view.expand(fileIndex);
    const QModelIndex inboxIndex = controller.proxy()->index(0, 0, fileIndex);

    QSignalSpy selected(&controller, &PstTreeController::folderSelected);
    // A second press on the folder already shown announces nothing, so one signal for two presses.
    controller.onPressed(inboxIndex);
    controller.onPressed(inboxIndex);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).value<PstFolderItemPtr>()->items().size(), 3);
    // Pressing the file node announces the file record itself, which holds no items of its own.
    controller.onPressed(fileIndex);
    QCOMPARE(selected.count(), 2);
    QVERIFY(selected.at(1).at(0).value<PstFolderItemPtr>()->items().isEmpty());

    // With Inbox current, currentFileNode is the file that holds it, and expandedKeys lists only
    // the file, the one node expanded.
    view.setCurrentIndex(inboxIndex);
    QCOMPARE(controller.currentFileNode(), file);
    QCOMPARE(controller.currentKey(), controller.model()->pathKey(inbox.get()));
    QCOMPARE(controller.expandedKeys(), QStringList{controller.model()->pathKey(file.get())});
    // Collapsing and moving the current index away leaves applyKeys something to restore.
    view.collapseAll();
    view.setCurrentIndex(fileIndex);
    // applyKeys expands the listed keys and makes the given key current; with true, the new
    // current folder is announced the way a press is.
    controller.applyKeys({controller.model()->pathKey(file.get())}, controller.model()->pathKey(inbox.get()), true);
    QVERIFY(view.isExpanded(fileIndex));
    QCOMPARE(view.currentIndex(), inboxIndex);
    QCOMPARE(selected.count(), 3);  // announced as a press

    // The menu only on file nodes.
    QVERIFY(!controller.contextMenuAt(view.visualRect(inboxIndex).center()));
    // The point near the bottom of the 300-pixel view lies below every row, so there is no menu.
    QVERIFY(!controller.contextMenuAt(QPoint(5, 290)));
    QMenu* menu = controller.contextMenuAt(view.visualRect(fileIndex).center());
    QVERIFY(menu);
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Separators are recorded as "-" so the layout of the menu can be compared as one list.
    QCOMPARE(texts, (QStringList{"Show in File Manager", "-", "Close file"}));

    QSignalSpy rows(&controller, &PstTreeController::pstTreeViewRowChanged);
    QSignalSpy closed(&controller, &PstTreeController::pstFileClosed);
    // The Close action acts on the file the menu was opened on. It reports the row count left (0)
    // and the closed file's path.
    controller.closeFileAction()->trigger();
    QCOMPARE(controller.fileCount(), 0);
    QCOMPARE(rows.count(), 1);
    QCOMPARE(rows.at(0).at(0).toInt(), 0);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).toString(), QStringLiteral("/tmp/menu.pst"));
}

// Checks that arrow keys announce each folder they reach, while moving the current index in code
// does not.
void TestTreeModel::keyboardShowsFolders()
{
    PSTTreeView view;
    PstTreeController controller(&view);
    view.resize(300, 300);
    view.show();
    // Key events reach the view only after its window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto file = makeFile(QStringLiteral("/tmp/keys.pst"));
    auto inbox = makeFolder(QStringLiteral("Inbox"), 50);
    addMails(inbox, 3);
    auto archive = makeFolder(QStringLiteral("Archive"), 51);
    addMails(archive, 1);
    file->addSubfolder(inbox);
    file->addSubfolder(archive);
    controller.model()->appendFile(file);
    const QModelIndex fileIndex = controller.proxy()->index(0, 0);
    view.expand(fileIndex);
    // Archive was added after Inbox, but the proxy sorts it first, so it is row 0 under the file.
    const QModelIndex archiveIndex = controller.proxy()->index(0, 0, fileIndex);

    QSignalSpy selected(&controller, &PstTreeController::folderSelected);
    // shown(at) gives the item count of the record in the at-th signal: 1 means Archive and 3
    // means Inbox.
    auto shown = [&selected](int at) { return selected.at(at).at(0).value<PstFolderItemPtr>()->items().size(); };
    // Moving the current index in code shows nothing.
    view.setCurrentIndex(fileIndex);
    QCOMPARE(selected.count(), 0);
    // Arrow keys show each folder reached; Enter on the shown one does nothing more.
    view.setFocus();
    // Down from the expanded file node goes to its first child, Archive.
    QTest::keyClick(&view, Qt::Key_Down);
    QCOMPARE(view.currentIndex(), archiveIndex);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(shown(0), 1);
    QTest::keyClick(&view, Qt::Key_Down);
    QCOMPARE(selected.count(), 2);
    QCOMPARE(shown(1), 3);
    // Return on the folder already shown adds no signal.
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(selected.count(), 2);
    // Enter shows a folder made current in code.
    view.setCurrentIndex(archiveIndex);
    // setCurrentIndex announced nothing, so Return shows the folder that became current in code.
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(selected.count(), 3);
    QCOMPARE(shown(2), 1);
}

QTEST_MAIN(TestTreeModel)
#include "tst_treemodel.moc"
