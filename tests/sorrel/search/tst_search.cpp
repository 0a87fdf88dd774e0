// The index built in the walk of a real file, and searches over it: scopes,
// a file without an index read item by item, cancellation, damage, and
// opening what an index row names.

#include "SearchFixture.h"
#include "common/ProductProfile.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/search/PstSearch.h"
#include "sorrel/search/PstSearchIndex.h"
#include "sorrel/search/PstSearchRecords.h"
#include "sorrel/folders/PstDocument.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

PstSearchDocument openDocument(const QString& path)
{
    PstDocument document;
    if (!document.open(path))
        return {};
    return {path, document.handle()};
}

// Builds the file's index; true when it is usable afterwards.
bool buildIndex(const PstSearchDocument& document, bool* rebuilt = nullptr)
{
    PstSearchLoad load;
    load.announce = [rebuilt](bool usable) {
        if (rebuilt)
            *rebuilt = !usable;
    };
    return pstLoadForSearch(document, load).indexUsable;
}

QStringList titles(const PstSearchResponse& response)
{
    QStringList list;
    for (const PstSearchResult& row : response.rows)
        list << row.title() + QLatin1Char('|') + row.subject();
    list.sort();
    return list;
}

} // namespace

class TestSearch : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    SearchFixture m_ids;
    QString m_path;
    PstSearchDocument m_document;

    PstSearchRequest request(const QString& query, PstSearchField field = PstSearchField::Any)
    {
        PstSearchRequest r;
        r.requestedFiles = {m_path};
        r.openFiles = {m_document};
        r.query = query;
        r.field = field;
        r.cache = std::make_shared<PstSearchRecordCache>();
        return r;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(ProductProfile::makeDirectories());
        m_path = m_dir.filePath(QStringLiteral("search.pst"));
        QVERIFY(writeSearchFixture(m_path, &m_ids));
        m_document = openDocument(m_path);
        QVERIFY(m_document.handle);
    }

    void buildsTheIndexInTheWalk()
    {
        bool rebuilt = false;
        QVERIFY(buildIndex(m_document, &rebuilt));
        QVERIFY(rebuilt);
        const auto reader = PstSearchIndexReader::open(searchIndexPath(m_path), searchIndexKey(m_document.handle));
        QVERIFY(reader);
        QCOMPARE(reader->itemCount(), 5);
        // Every kind carries its descriptor id; folder paths start below the file.
        QHash<qint64, qint64> rowOf;
        for (qint64 row = 1; row <= reader->itemCount(); ++row)
            rowOf.insert(reader->card(row).itemId, row);
        const PstSearchCard draft = reader->card(rowOf.value(m_ids.draft));
        QCOMPARE(draft.folderPath.size(), 3);
        QCOMPARE(draft.folderPath.mid(1), (QList<qint64>{m_ids.inbox, m_ids.projects}));
        QCOMPARE(draft.rowInFolder, 0);
        QCOMPARE(reader->fieldText(rowOf.value(m_ids.draft), PstSearchField::Body), QStringLiteral("budget draft"));
        const qint64 quarterly = rowOf.value(m_ids.quarterly);
        QCOMPARE(reader->fieldText(quarterly, PstSearchField::From), QStringLiteral("Ann Lee ann@example.com"));
        QCOMPARE(reader->fieldText(quarterly, PstSearchField::Attachment), QStringLiteral("plan.pdf"));
        QVERIFY(reader->card(quarterly).hasAttachments);
        QCOMPARE(reader->card(quarterly).dateText, QStringLiteral("2024/05/01"));
        QCOMPARE(reader->card(rowOf.value(m_ids.contact)).kind, 2);
        // An appointment's Body is what its page shows: the start as displayed.
        const qint64 appointment = rowOf.value(m_ids.appointment);
        QCOMPARE(reader->card(appointment).kind, 1);
        QVERIFY(reader->fieldText(appointment, PstSearchField::Body).contains(QStringLiteral("May 01, 2024 at 09:30 AM")));

        // A second walk finds it usable and writes nothing.
        const QDateTime written = QFileInfo(searchIndexPath(m_path)).lastModified();
        QVERIFY(buildIndex(m_document, &rebuilt));
        QVERIFY(!rebuilt);
        QCOMPARE(QFileInfo(searchIndexPath(m_path)).lastModified(), written);
    }

    void staleIndexAndCancelledBuild()
    {
        // A copy of the file, indexed, then touched: its index is stale.
        const QString copy = m_dir.filePath(QStringLiteral("touched.pst"));
        QVERIFY(QFile::copy(m_path, copy));
        PstSearchDocument document = openDocument(copy);
        QVERIFY(buildIndex(document));
        const QString indexPath = searchIndexPath(copy);
        QFile before(indexPath);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray old = before.readAll();
        QFile touch(copy);
        QVERIFY(touch.open(QIODevice::ReadWrite));
        QVERIFY(touch.setFileTime(QFileInfo(copy).lastModified().addSecs(1), QFileDevice::FileModificationTime));
        touch.close();
        document = openDocument(copy);
        QCOMPARE(searchIndexState(indexPath, searchIndexKey(document.handle)), PstSearchIndexState::Stale);

        // Cancelled during the rebuild: nothing written, the old file stays.
        PstSearchLoad load;
        load.progress = [&](int, int) { load.cancel.cancel(); };
        const PstSearchLoadResult cancelled = pstLoadForSearch(document, load);
        QVERIFY(!cancelled.indexUsable);
        QVERIFY(!cancelled.forest.root);
        QFile after(indexPath);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), old);

        // The next walk rebuilds it.
        bool rebuilt = false;
        QVERIFY(buildIndex(document, &rebuilt));
        QVERIFY(rebuilt);
        QCOMPARE(searchIndexState(indexPath, searchIndexKey(document.handle)), PstSearchIndexState::Usable);
    }

    void scopes()
    {
        QVERIFY(buildIndex(m_document));
        PstSearchRequest all = request(QStringLiteral("report BUDGET"));
        const PstSearchResponse everywhere = runSearch(all);
        QCOMPARE(everywhere.terms, (QStringList{"report", "BUDGET"}));
        QCOMPARE(titles(everywhere), (QStringList{"Ann Lee|Quarterly REPORT", "Ann Lee|report draft",
                                                  "Ann Lee|report final"}));
        for (const PstSearchResult& row : everywhere.rows) {
            QVERIFY(!row.item);
            QCOMPARE(row.filePath, m_path);
            QCOMPARE(row.matchedFields(), (QList<int>{1, 4}));
        }
        // The index was opened once and stays open in the cache.
        QCOMPARE(all.cache->readerCount(), 1);

        // Inbox and its subfolder, not its sibling.
        PstSearchRequest inbox = request(QStringLiteral("report"));
        inbox.scopeFile = m_path;
        inbox.scopeFolderPath = everywhere.rows.first().folderPath().first(1) << m_ids.inbox;
        QCOMPARE(titles(runSearch(inbox)), (QStringList{"Ann Lee|Quarterly REPORT", "Ann Lee|report draft"}));

        // An appointment has no sender: it never matches on From.
        QCOMPARE(titles(runSearch(request(QStringLiteral("review"), PstSearchField::From))), QStringList());
        QCOMPARE(titles(runSearch(request(QStringLiteral("room"), PstSearchField::Body))),
                 (QStringList{"Report review|Report review"}));
        QVERIFY(runSearch(request(QStringLiteral("   "))).rows.isEmpty());
    }

    // A file without an index is read item by item: only the items that
    // match are kept; the others' files use their indexes.
    void readsAFileWithoutAnIndexItemByItem()
    {
        QList<PstSearchDocument> documents;
        for (const char* name : {"one.pst", "two.pst", "three.pst"}) {
            const QString path = m_dir.filePath(QLatin1String(name));
            QVERIFY(QFile::copy(m_path, path));
            documents << openDocument(path);
            QVERIFY(buildIndex(documents.last()));
        }
        QVERIFY(QFile::remove(searchIndexPath(documents[1].path)));
        PstSearchRequest r = request(QStringLiteral("carter"));
        r.requestedFiles.clear();
        r.openFiles = documents;
        for (const PstSearchDocument& d : documents)
            r.requestedFiles << d.path;
        const PstSearchResponse response = runSearch(r);
        QCOMPARE(response.rows.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const PstSearchResult& row = response.rows[i];
            QCOMPARE(row.filePath, documents[i].path);
            QCOMPARE(row.title(), QStringLiteral("Beth Carter"));
            QCOMPARE(row.matchedFields(), (QList<int>{1, 4}));  // the title, and the name on its page
            QCOMPARE(bool(row.item), i == 1);
        }
        // The item read without an index: its folders stay reachable, no
        // other item is held, and its body still reads from the file.
        const PstSearchResult& read = response.rows[1];
        QCOMPARE(read.folderPath().last(), qint64(m_ids.contacts));
        QVERIFY(read.owner);
        std::function<int(const PstItem&)> items = [&](const PstItem& node) {
            const auto& folder = static_cast<const PstFolderItem&>(node);
            int count = int(folder.items().size());
            for (const PstFolderItemPtr& sub : folder.subfolders())
                count += items(*sub);
            return count;
        };
        QCOMPARE(items(*read.owner), 0);
        QVERIFY(read.fieldText(PstSearchField::Body).contains(QStringLiteral("Northwind")));

        // Scoped to a folder without the item: nothing.
        r.scopeFile = documents[1].path;
        r.scopeFolderPath = read.folderPath().first(1) << m_ids.inbox;
        QVERIFY(runSearch(r).rows.isEmpty());
    }

    void cancelledSearchesGiveNoRows()
    {
        QVERIFY(buildIndex(m_document));
        PstSearchRequest indexed = request(QStringLiteral("report"));
        indexed.cancel.cancel();
        PstSearchResponse response = runSearch(indexed);
        QVERIFY(response.cancelled);
        QVERIFY(response.rows.isEmpty());

        // Without an index.
        const QString copy = m_dir.filePath(QStringLiteral("unindexed.pst"));
        QVERIFY(QFile::copy(m_path, copy));
        PstSearchRequest items = request(QStringLiteral("report"));
        items.requestedFiles = {copy};
        items.openFiles = {openDocument(copy)};
        QVERIFY(!runSearch(items).rows.isEmpty());
        items.cancel.cancel();
        response = runSearch(items);
        QVERIFY(response.cancelled);
        QVERIFY(response.rows.isEmpty());
    }

    // An index that turns out damaged while searching is deleted and named
    // in the answer (to be rebuilt), never answered from.
    void aDamagedIndexIsNamedNotAnswered()
    {
        const QString copy = m_dir.filePath(QStringLiteral("damaged.pst"));
        QVERIFY(QFile::copy(m_path, copy));
        const PstSearchDocument document = openDocument(copy);
        QVERIFY(buildIndex(document));
        const QString indexPath = searchIndexPath(copy);
        QFile file(indexPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        for (qsizetype page = PstSearchIndexLimits::kPageSize; page < bytes.size(); page += PstSearchIndexLimits::kPageSize)
            bytes[page + 100] = char(bytes[page + 100] ^ 1);  // every page but the first
        QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
        file.close();
        PstSearchRequest r = request(QStringLiteral("report"));
        r.requestedFiles = {copy};
        r.openFiles = {document};
        const PstSearchResponse response = runSearch(r);
        QVERIFY(response.rows.isEmpty());
        QCOMPARE(response.damagedIndexes, QStringList{copy});
        QVERIFY(!QFile::exists(indexPath));
        // The next walk builds it again.
        bool rebuilt = false;
        QVERIFY(buildIndex(document, &rebuilt));
        QVERIFY(rebuilt);
        QCOMPARE(runSearch(r).rows.size(), 4);
    }

    void opensAContactFoundThroughTheIndex()
    {
        QVERIFY(buildIndex(m_document));
        const PstSearchResponse response = runSearch(request(QStringLiteral("northwind")));
        QCOMPARE(response.rows.size(), 1);
        const PstSearchResult& row = response.rows.first();
        QCOMPARE(row.kind(), int(PstItemKind::Contact));
        QCOMPARE(row.itemId(), qint64(m_ids.contact));
        const std::shared_ptr<PstItem> contact = loadItemById(m_document.handle, uint64_t(row.itemId()));
        QVERIFY(contact);
        QCOMPARE(contact->kind(), PstItemKind::Contact);
        QCOMPARE(contact->title(), QStringLiteral("Beth Carter"));
    }
};

QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
