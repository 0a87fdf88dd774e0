// Every object of the real-world mailbox turned into records: each kind that
// occurs there keeps to its keys, and loading by id gives the same record.

#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QtTest>

#include <QSet>

namespace {

// Walks every object below the top of folders in the mailbox file named by an environment
// variable, turns each into a record through the factory, and checks each record's keys against
// this table of keys allowed per kind. Qt runs the slots in declaration order, and later slots
// depend on that order. initTestCase opens the file and loads its index and name map. everyObject
// fills the counters, m_samples and m_mailWithAttachment. byId reloads each sample by its
// descriptor id, and attachmentBytes checks that attachment bytes depend on the node above the
// mail.
const QHash<PstItemKind, QSet<QString>>& keysByKind()
{
    using namespace PstKey;
    // A function-local static, built on the first call and shared by every later call.
    static const QHash<PstItemKind, QSet<QString>> keys = {
        {PstItemKind::Mail,
         {Subject, Sender, SenderAddr, Recipients, Cc, Bcc, SentDate, ArrivalDate, ReportTime}},
        {PstItemKind::Contact,
         {FullName, FirstName, Surname, CompanyName, Department, JobTitle, OtherPhone, CarPhone,
          CallbackPhone, MobilePhone, HomePhone, BusinessPhone, CompanyPhone, PrimaryFax, BusinessFax, HomeFax,
          OtherAddress, BusinessAddress, HomeAddress, PrimaryEmail, SecondaryEmail, TertiaryEmail, BusinessPage,
          PersonalPage}},
        {PstItemKind::Calendar, {Subject, Location, StartDate, EndDate, RecurrenceDescription}},
        {PstItemKind::Journal, {Subject, StartTime, EndTime, Type, Description}},
        {PstItemKind::Note, {Subject, CreateDate, ModifyDate}},
        {PstItemKind::Task, {Subject, Owner, StartDate, DueDate, CompletedDate}},
    };
    return keys;
}

} // namespace

// State shared between the slots; only walk adds to the counters, which start at zero.
class TestItemsEnron : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyObject();
    void byId();
    void attachmentBytes();

private:
    void walk(const PstNode& first);

    PstFileHandle m_handle;
    QHash<PstItemKind, int> m_counts;
    QSet<QString> m_seenKeys;
    int m_objects = 0;
    int m_declined = 0;
    int m_folders = 0;
    int m_withBody = 0;
    QList<PstItemPtr> m_samples;  // one record of each kind
    // The first mail met in the walk that has attachments; it stays null when no mail has any, and
    // attachmentBytes then skips.
    std::shared_ptr<PstMailItem> m_mailWithAttachment;
};

void TestItemsEnron::initTestCase()
{
    // An unset path or a file that does not exist fails here, before any slot uses m_handle.
    const QByteArray path = qgetenv("MARROWIN_ENRON_PST");
    QVERIFY2(!path.isEmpty() && QFile::exists(QString::fromLocal8Bit(path)), "enron.pst fixture missing");
    m_handle = makePstFileHandle();
    // The index and the named-property map are both loaded under this one lock before any parse,
    // and the map load must report Loaded.
    const PstLock lock;
    QCOMPARE(pst_open(m_handle.get(), path.constData(), nullptr), 0);
    QVERIFY(pstLoadIndex(lock, m_handle.get()));
    QCOMPARE(pstLoadExtendedAttributesChecked(lock, m_handle.get()), PstNameMapResult::Loaded);
}

void TestItemsEnron::walk(const PstNode& first)
{
    // The index table is fetched once under a short lock and reused for every sibling and child
    // lookup in this call.
    PstIndexTablePtr table;
    {
        const PstLock lock;
        table = pstFileIndex(lock, m_handle.get());
    }
    // Siblings are followed through nextSibling until an invalid node ends the chain, and each
    // node's children are walked by recursion at the end of its step, so the walk is depth first.
    for (PstNode node = first; node.valid(); node = table->nodeAt(node.nextSibling)) {
        ++m_objects;
        PstItemPtr record;
        {
            // The lock covers only the lent descriptor, the parse and the record building; the raw
            // item is freed inside this block, and the record is used after that.
            const PstLock lock;
            PstLentIndex lent(lock, m_handle.get(), node);
            pst_item* item = pst_parse_item(m_handle.get(), lent.descriptor(), nullptr);
            if (item) {
                record = createItemRecord(lock, m_handle.get(), node, item);
                // Folders are counted from the raw item, because the factory gives them no record.
                m_folders += item->folder ? 1 : 0;
                pst_freeItem(item);
            }
        }
        // Objects the factory turns down, folders among them, count as declined.
        if (!record) {
            ++m_declined;
        } else {
            const PstItemKind kind = record->kind();
            // The count is checked before it rises, so only the first record of each kind becomes
            // its sample.
            if (!m_counts.contains(kind))
                m_samples << record;
            ++m_counts[kind];
            // value() gives an empty set for a kind with no entry, so any key on such a record
            // fails the check.
            const QSet<QString> allowed = keysByKind().value(kind);
            for (const QString& key : record->fields().keys()) {
                QVERIFY2(allowed.contains(key), qPrintable(key));
                m_seenKeys << key;
            }
            // Each record stands alone holding the file, so that it can read
            // its body again.
            record->setDescriptorId(node.id);
            record->setDocument(m_handle);
            // Derived texts must hold up on real data.
            QVERIFY(!record->iconPath().isEmpty());
            // These calls only have to run without failing on real data; their results are not
            // checked.
            record->searchText();
            record->fieldText(PstSearchField::Body);
            record->durationText();
            record->infoSections(record->loadBody());
            // Counts records whose reread body is not empty; everyObject expects at least 70 of
            // them.
            m_withBody += record->loadBody().isEmpty() ? 0 : 1;
            if (auto mail = std::dynamic_pointer_cast<PstMailItem>(record)) {
                QCOMPARE(mail->id(), node.id);
                // A sender address must not keep an SMTP: prefix.
                QVERIFY2(!mail->senderAddr().startsWith(QLatin1String("SMTP:")), qPrintable(mail->senderAddr()));
                if (mail->hasAttachments() && !m_mailWithAttachment)
                    m_mailWithAttachment = mail;
            }
        }
        if (node.firstChild != PstNode::kNone)
            walk(table->nodeAt(node.firstChild));
    }
}

// Finds the top of folders from the parsed item of the first index entry, then walks everything
// below it.
void TestItemsEnron::everyObject()
{
    PstNode top;
    {
        const PstLock lock;
        const PstParsedItem root =
            pstParseItemChecked(lock, m_handle.get(), pstFileIndex(lock, m_handle.get())->first().id);
        QVERIFY(root);
        top = pstTopOfFolders(lock, m_handle.get(), root.get());
    }
    QVERIFY(top.valid());
    walk(top);
    qInfo() << "objects" << m_objects << "declined" << m_declined << "mail" << m_counts[PstItemKind::Mail]
            << "folders" << m_folders << "contacts" << m_counts[PstItemKind::Contact]
            << "appointments" << m_counts[PstItemKind::Calendar] << "tasks" << m_counts[PstItemKind::Task]
            << "journal" << m_counts[PstItemKind::Journal] << "notes" << m_counts[PstItemKind::Note];
    QVERIFY(m_counts[PstItemKind::Mail] >= 70);
    QVERIFY(m_folders > 5);
    QCOMPARE(m_counts.value(PstItemKind::Folder), 0);  // folders are no items
    // What every mailbox mail carries.
    for (const QString& key : {PstKey::Subject, PstKey::Sender, PstKey::Recipients, PstKey::SentDate})
        QVERIFY2(m_seenKeys.contains(key), qPrintable(key));
    QVERIFY(m_withBody >= 70);
}

void TestItemsEnron::byId()
{
    // This list is empty when everyObject has not run first.
    QVERIFY(!m_samples.isEmpty());
    for (const PstItemPtr& sample : m_samples) {
        const uint64_t id = sample->descriptorId();
        PstItemPtr again = loadItemById(m_handle, id);
        QVERIFY(again);
        QCOMPARE(again->kind(), sample->kind());
        QCOMPARE(again->fields(), sample->fields());
        // A record loaded alone sits at depth 0, holds the same handle, and reports the path given
        // by the environment variable.
        QCOMPARE(again->depth(), 0);
        QCOMPARE(again->document(), m_handle);
        QCOMPARE(again->filePath(), QString::fromLocal8Bit(qgetenv("MARROWIN_ENRON_PST")));
    }
    // Id 0, a large id the test expects to name nothing, and a null handle must all give no
    // record.
    QVERIFY(!loadItemById(m_handle, 0));
    QVERIFY(!loadItemById(m_handle, 0xFFFFFFF0));
    QVERIFY(!loadItemById(PstFileHandle(), 33));
}

void TestItemsEnron::attachmentBytes()
{
    if (!m_mailWithAttachment)
        QSKIP("no mail with a named attachment");
    // Any record of depth 0 can stand for the file node above the mail.
    auto file = std::make_shared<PstNoteItem>();
    file->setDocument(m_handle);
    auto mail = m_mailWithAttachment;
    // The test relies on depth 1 making the mail reach the file through its parent, not through
    // the handle that walk gave it.
    mail->setDepth(1);
    file->addChild(mail);
    // The mail was chosen because hasAttachments was true, so the list is expected to have a first
    // element.
    const Attachment& a = *mail->attachments().first();
    QVERIFY(!mail->loadAttachmentData(a).isEmpty());
    // Once the file node is gone the bytes cannot load.
    file.reset();
    QVERIFY(mail->loadAttachmentData(a).isEmpty());
}

QTEST_GUILESS_MAIN(TestItemsEnron)
#include "tst_items_enron.moc"
