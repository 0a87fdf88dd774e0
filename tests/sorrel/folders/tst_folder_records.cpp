// Folder records: made from libpst's folder items, linked into a tree whose
// file node holds the document handle, and loaded once through the loader.

#include "sorrel/items/PstItemKinds.h"
#include "sorrel/folders/PstFolderItem.h"

#include <QtTest>

// The tests build folder trees by hand and check how records reach their document, load their
// children once and are copied.
class TestFolderRecords : public QObject {
    Q_OBJECT
private slots:
    void fromLibpst();
    void documentLookup();
    void folderLoading();
    void copyFoldersSharesItems();
};

void TestFolderRecords::fromLibpst()
{
    // fromLibpst takes the held lock as an argument, so the lock lives for the whole test.
    const PstLock lock;
    QByteArray name("Inbox"), cls("IPF.Note");
    pst_item_folder folderPart{};
    pst_item item{};
    item.folder = &folderPart;
    item.file_as = pst_string{0, name.data()};
    // The name comes from file_as and the container class from ascii_type, both pointing into
    // QByteArrays that outlive the calls.
    item.ascii_type = cls.data();
    PstNode d;
    d.id = 0x8082;
    d.position = 7;
    d.childCount = 2;
    // Both id and descriptorId come from the node's id, and childNodes from its childCount, as the
    // comparisons below show.
    const PstFolderItemPtr folder = PstFolderItem::fromLibpst(lock, &item, d);
    QCOMPARE(folder->kind(), PstItemKind::Folder);
    QCOMPARE(folder->name(), QStringLiteral("Inbox"));
    QCOMPARE(folder->id(), uint64_t(0x8082));
    QCOMPARE(folder->containerClass(), QStringLiteral("IPF.Note"));
    QCOMPARE(folder->descriptorId(), uint64_t(0x8082));
    QCOMPARE(folder->childNodes(), 2);
    // A null ascii_type leaves the container class empty.
    item.ascii_type = nullptr;
    QVERIFY(PstFolderItem::fromLibpst(lock, &item, d)->containerClass().isEmpty());
}

void TestFolderRecords::documentLookup()
{
    auto file = std::make_shared<PstFolderItem>();
    PstFileHandle handle = makePstFileHandle();
    // Only the file node is given the handle; the note two levels down reaches it through its
    // parent chain.
    file->setDocument(handle);
    auto folder = std::make_shared<PstFolderItem>();
    folder->setDepth(1);
    file->addSubfolder(folder);
    auto note = std::make_shared<PstNoteItem>();
    note->setDepth(2);
    folder->addItem(note);
    QCOMPARE(note->document(), handle);
    QCOMPARE(file->document(), handle);

    // A clone of the folder keeps its items under it but has no file above.
    auto copy = std::static_pointer_cast<PstFolderItem>(folder->clone());
    QCOMPARE(copy->items().size(), 1);
    QCOMPARE(copy->items().first()->parent(), std::static_pointer_cast<PstItem>(copy));
    // The clone's item answers with no document because the clone has no parent leading to a file
    // node.
    QVERIFY(!copy->items().first()->document());

    std::weak_ptr<pst_file> watch = handle;
    handle.reset();
    // With handle reset, the file node held the last reference: once it goes, the note's chain no
    // longer reaches a document and the handle is freed, so parent links do not keep the file node
    // alive.
    file.reset();  // the file node goes: the chain is broken
    QVERIFY(!note->document());
    QVERIFY(watch.expired());
}

void TestFolderRecords::folderLoading()
{
    auto file = std::make_shared<PstFolderItem>();
    file->setName(QStringLiteral("a.pst"));
    int calls = 0;
    // The loader fills the folder's subfolder and item lists; the counter checks that it runs only
    // once.
    file->setChildLoader([&calls](PstFolderItem& folder, QList<PstFolderItemPtr>& subs, QList<PstItemPtr>& items) {
        ++calls;
        auto sub = std::make_shared<PstFolderItem>();
        sub->setDepth(folder.depth() + 1);
        sub->setId(42);
        sub->setContainerClass(QStringLiteral("IPF.Task"));
        subs << sub;
        items << std::make_shared<PstNoteItem>() << std::make_shared<PstNoteItem>();
    });
    // itemCount and countSuffix do not start loading: before it there are no items and no suffix.
    QCOMPARE(file->itemCount(), 0);
    QCOMPARE(file->countSuffix(), QString());
    // childCount does load, and the second call reuses the result, so calls stays at 1.
    QCOMPARE(file->childCount(), 1);
    QCOMPARE(file->childCount(), 1);
    QCOMPARE(calls, 1);
    QVERIFY(file->isLoaded());
    QCOMPARE(file->countSuffix(), QStringLiteral(" (2 items)"));
    auto sub = file->subfolders().first();
    QCOMPARE(file->childAt(0), std::static_pointer_cast<PstItem>(sub));
    // An index past the last child gives a null pointer.
    QVERIFY(!file->childAt(1));
    QCOMPARE(sub->parent(), std::static_pointer_cast<PstItem>(file));
    QCOMPARE(file->items().first()->parent(), std::static_pointer_cast<PstItem>(file));
    // The icon follows the container class: IPF.Task gives the task icon, and the file node, with
    // no class set, the folder icon.
    QCOMPARE(sub->iconPath(), QStringLiteral(":/img/task@3x.png"));
    QCOMPARE(file->iconPath(), QStringLiteral(":/img/folder@3x.png"));
    QCOMPARE(sub->fileNode(), file);
    // idPath lists the ids from below the file node down to this folder, so the file node's own
    // path is empty.
    QCOMPARE(sub->idPath(), QList<uint64_t>({42}));
    QVERIFY(file->idPath().isEmpty());
    // No loader: counts what it holds; one item reads in the singular.
    QCOMPARE(sub->itemCount(), 0);
    sub->addItem(std::make_shared<PstNoteItem>());
    QCOMPARE(sub->countSuffix(), QStringLiteral(" (1 item)"));
    // removeChild drops the subfolder from both the child list and subfolders.
    file->removeChild(0);
    QVERIFY(file->subfolders().isEmpty());
    QCOMPARE(file->childCount(), 0);
}

// The export dialog's second tree: new folder records down to the last
// level, the same item records (their parent unchanged), and a copy whose
// loaded state is its own.
void TestFolderRecords::copyFoldersSharesItems()
{
    auto file = std::make_shared<PstFolderItem>();
    const PstFileHandle handle = makePstFileHandle();
    file->setDocument(handle);
    file->setName(QStringLiteral("a.pst"));
    auto inbox = std::make_shared<PstFolderItem>();
    inbox->setDepth(1);
    inbox->setId(0x8022);
    inbox->setLabel(QStringLiteral("Mailbox"));
    inbox->setContainerClass(QStringLiteral("IPF.Note"));
    inbox->setLoaded(true);
    inbox->setDamagedCount(2);
    file->addSubfolder(inbox);
    auto archive = std::make_shared<PstFolderItem>();
    archive->setDepth(2);
    archive->setId(0x8042);
    archive->setLoaded(true);
    inbox->addSubfolder(archive);
    for (int i = 0; i < 3; ++i)
        inbox->addItem(std::make_shared<PstNoteItem>());
    archive->addItem(std::make_shared<PstNoteItem>());

    // copyFolders walks the whole tree: each folder gets a new record with the same fields, while
    // the item lists are shared.
    const PstFolderItemPtr copy = file->copyFolders();
    QVERIFY(copy != file);
    QCOMPARE(copy->document(), handle);
    QCOMPARE(copy->title(), QStringLiteral("a.pst"));
    QCOMPARE(copy->subfolders().size(), 1);
    const PstFolderItemPtr inboxCopy = copy->subfolders().first();
    QVERIFY(inboxCopy != inbox);
    QCOMPARE(inboxCopy->parent(), std::static_pointer_cast<PstItem>(copy));
    QCOMPARE(inboxCopy->children().size(), 1);
    QCOMPARE(inboxCopy->id(), uint64_t(0x8022));
    QCOMPARE(inboxCopy->label(), QStringLiteral("Mailbox"));
    QCOMPARE(inboxCopy->containerClass(), QStringLiteral("IPF.Note"));
    QCOMPARE(inboxCopy->damagedCount(), 2);
    QCOMPARE(inboxCopy->itemCount(), 3);
    const PstFolderItemPtr archiveCopy = inboxCopy->subfolders().value(0);
    QVERIFY(archiveCopy && archiveCopy != archive);
    // A copied folder two levels down reaches the copy's file node, not the original's.
    QCOMPARE(archiveCopy->fileNode(), copy);
    QCOMPARE(archiveCopy->idPath(), (QList<uint64_t>{0x8022, 0x8042}));
    QCOMPARE(archiveCopy->items(), archive->items());
    // The shared items keep the original folder as their parent.
    QCOMPARE(inboxCopy->items(), inbox->items());
    QCOMPARE(inbox->items().first()->parent(), std::static_pointer_cast<PstItem>(inbox));

    // The copy's items go without touching the original's.
    inboxCopy->setChildLoader([](PstFolderItem&, QList<PstFolderItemPtr>&, QList<std::shared_ptr<PstItem>>&) {});
    // releaseItems empties only the copy's list; the original's items and its loaded flag are
    // untouched.
    inboxCopy->releaseItems();
    QCOMPARE(inboxCopy->items().size(), 0);
    QCOMPARE(inbox->items().size(), 3);
    QVERIFY(inbox->isLoaded());
}

QTEST_GUILESS_MAIN(TestFolderRecords)
#include "tst_folder_records.moc"
