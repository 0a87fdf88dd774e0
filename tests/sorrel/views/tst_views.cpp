// The item list (roles, sorting, sort menu, row heights), the detail pages
// and the attachment file names, without a web engine.

#include "PstWriter.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/folders/PstDocument.h"
#include "sorrel/folders/PstFolderItemsLoader.h"
#include "sorrel/views/ListViewSortMenu.h"
#include "sorrel/views/PSTListView.h"
#include "common/Platform.h"
#include "sorrel/views/PstAttachmentActions.h"
#include "sorrel/views/PstAttachmentNames.h"
#include "sorrel/views/PstBodyHighlight.h"
#include "sorrel/views/PstRemoteImages.h"
#include "sorrel/views/PstInfoView.h"
#include "sorrel/views/PstItemActions.h"
#include "sorrel/views/PstListController.h"
#include "sorrel/views/PstListModel.h"
#include "sorrel/views/PstListViewDelegate.h"
#include "WrittenMail.h"
#include "tests/sorrel/export/ExportTestSupport.h"

#include <QActionGroup>
#include <QDateTime>
#include <QPixmap>
#include <QTimeZone>
#include <algorithm>
#include <QBuffer>
#include <QCryptographicHash>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QPainter>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QScopeGuard>
#include <QMessageBox>
#include <QApplication>

using namespace PstListRoles;

// Lets QFETCH carry a std::shared_ptr<PstCalendarItem> in the appointmentTexts_data column.
Q_DECLARE_METATYPE(std::shared_ptr<PstCalendarItem>)

namespace {

// A sent value of 0 leaves the date unset, which the list shows as "No sent date".
std::shared_ptr<PstMailItem> mail(const QString& sender, const QString& subject, qint64 sent)
{
    auto m = std::make_shared<PstMailItem>();
    m->setField(PstKey::Sender, sender);
    m->setField(PstKey::Subject, subject);
    if (sent)
        m->setField(PstKey::SentDate, sent);
    return m;
}

// Reads SubjectRole down column 0; given the view's model, it shows the sorted order the user
// sees.
QStringList titles(const QAbstractItemModel* m)
{
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data(SubjectRole).toString();
    return out;
}

// The folder named name below the top of folders of a parsed file.
PstFolderItemPtr folderNamed(const PstFolderItemPtr& fileNode, const QString& name)
{
    // Treats the file node's first subfolder as the top of folders and loads its subfolders before
    // scanning them. It returns null for a null file node, a missing top or no match, and it
    // searches only one level below the top.
    const PstFolderItemPtr top = fileNode ? fileNode->subfolders().value(0) : nullptr;
    if (!top)
        return {};
    top->loadSubfolders();
    for (const PstFolderItemPtr& sub : top->subfolders()) {
        if (sub->name() == name)
            return sub;
    }
    return {};
}

// Subjects of the records in list order, for comparing whole lists at once.
QStringList subjects(const QList<std::shared_ptr<PstItem>>& items)
{
    QStringList out;
    for (const auto& item : items)
        out << item->subject();
    return out;
}

// Sorts the list and waits until the order asked for is shown.
bool sortShown(PstListController& controller, int column, int order)
{
    // sortBy only starts a sort in the background; this waits until the proxy stops sorting, for
    // up to 30 seconds, and returns false on a timeout.
    controller.sortBy(column, order);
    return QTest::qWaitFor([&] { return !controller.proxy()->isSorting(); }, 30000);
}

} // namespace

// Each slot builds its own records, PST files and widgets.
class TestViews : public QObject
{
    Q_OBJECT

private slots:
    void listRoles();
    void sortAndSelect();
    void sortComputedOffTheGuiThread();
    void sortWaitsForTheFolderToLoad();
    void folderListedOffTheGuiThread_data();
    void folderListedOffTheGuiThread();
    void subjectsSortAsRead_data();
    void subjectsSortAsRead();
    void sortMenu();
    void rowHeightsAndPainting();
    void infoView();
    void appointmentTexts_data();
    void appointmentTexts();
    void distributionList();
    void attachmentFileNames_data();
    void attachmentFileNames();
    void saveAllKeepsEveryAttachment_data();
    void saveAllKeepsEveryAttachment();
    void saveAsWithoutBytesWritesNothing();
    void attachmentMenuShowsNamesAsTheyAre();
    void attachedMessagesSaveAsEml();
    void attachedMessageReadsThroughItsHolder();
    void openFailuresAreSaid_data();
    void searchWordsMarkedInBodies_data();
    void searchWordsMarkedInBodies();
    void rtfBoldAndItalicShown();
    void remoteImagesFoundInBodies_data();
    void remoteImagesFoundInBodies();
    void openFailuresAreSaid();
    void contextMenuSavesMailsAsEml();
    void contextMenuSavesContactsAndCalendarItems();
    void inlineImagesAndRealAttachments();
};

// Checks the values each role gives for mails, an appointment, a task, a journal entry and a note.
void TestViews::listRoles()
{
    const qint64 sent = 1700000000;
    auto m1 = mail(QStringLiteral("Alice"), QStringLiteral("Hello"), sent);
    // One attachment is enough for HasAttachmentsRole to be true.
    auto a = std::make_shared<Attachment>();
    a->name = QStringLiteral("a.txt");
    m1->addAttachment(a);
    auto m2 = mail(QStringLiteral("Bob"), QStringLiteral("No date"), 0);
    auto cal = std::make_shared<PstCalendarItem>();
    cal->setField(PstKey::Subject, QStringLiteral("Meeting"));
    cal->setName(QStringLiteral("Meeting"));
    cal->setField(PstKey::StartDate, sent);
    // End minus start is 5400 s, which is 90 minutes, shown as "1 h 30 m".
    cal->setField(PstKey::EndDate, sent + 5400);
    auto task = std::make_shared<PstTaskItem>();
    // The task is marked complete and has no start date, so its start date role is an empty
    // string.
    task->setComplete(true);
    auto journal = std::make_shared<PstJournalItem>();
    journal->setField(PstKey::StartTime, sent);
    auto note = std::make_shared<PstNoteItem>();
    note->setField(PstKey::CreateDate, sent);

    PstListModel model;
    // setItems keeps the given order, so rows 0 to 5 follow this list.
    model.setItems({m1, m2, cal, task, journal, note});
    QCOMPARE(model.rowCount(), 6);
    auto at = [&](int row, int role) { return model.index(row, 0).data(role); };

    QCOMPARE(at(0, Qt::DisplayRole).toString(), QStringLiteral("Alice"));
    QCOMPARE(at(0, Qt::DecorationRole).toString(), m1->iconPath());
    // KindRole is 0 for a mail and 1 for an appointment.
    QCOMPARE(at(0, KindRole).toInt(), 0);
    QCOMPARE(at(0, SubjectRole).toString(), QStringLiteral("Hello"));
    QCOMPARE(at(0, MailDateRole).toString(), dateText(sent, QStringLiteral("yyyy/MM/dd")));
    QCOMPARE(at(0, HasAttachmentsRole).toBool(), true);
    // SortTimeRole carries the raw sent seconds, not a formatted text.
    QCOMPARE(at(0, SortTimeRole).toULongLong(), quint64(sent));
    QCOMPARE(at(1, MailDateRole).toString(), QStringLiteral("No sent date"));
    QCOMPARE(at(1, HasAttachmentsRole).toBool(), false);
    QCOMPARE(at(2, KindRole).toInt(), 1);
    QCOMPARE(at(2, DurationRole).toString(), QStringLiteral("1 h 30 m"));
    QCOMPARE(at(2, StartDateRole).toString(), dateText(sent, kDetailDateFormat));
    QCOMPARE(at(3, TaskCompleteRole).toBool(), true);
    QCOMPARE(at(3, StartDateRole).toString(), QString());  // no start date: none shown
    // A journal entry's card line shows its start, a note's its creation.
    QCOMPARE(at(4, NoteDateRole).toString(), dateText(sent, kDetailDateFormat));
    QCOMPARE(at(5, NoteDateRole).toString(), dateText(sent, kDetailDateFormat));
    QVERIFY(at(0, MatchedFieldsRole).toStringList().isEmpty());

    // Unused roles and rows out of range are invalid.
    QVERIFY(!at(0, Qt::UserRole + 5).isValid());
    // Unused roles above Qt::UserRole give an invalid QVariant.
    QVERIFY(!at(0, Qt::UserRole + 9).isValid());
    // With 6 rows, row 6 is already out of range.
    QVERIFY(!model.index(6, 0).data().isValid());
    // sibling(99, 0) yields an invalid index, and data on it gives nothing.
    QVERIFY(!model.data(model.index(0, 0).sibling(99, 0), Qt::DisplayRole).isValid());
}

// Checks each sort column and direction, and that selecting a sorted row reports the record behind
// it.
void TestViews::sortAndSelect()
{
    PSTListView view;
    PstListController controller(&view, nullptr);
    QVERIFY(controller.isEmpty());
    QSignalSpy selected(&controller, &PstListController::itemSelected);

    auto b = mail(QStringLiteral("x"), QStringLiteral("b"), 300);
    auto a = mail(QStringLiteral("y"), QStringLiteral("a"), 200);
    auto c = mail(QStringLiteral("z"), QStringLiteral("c"), 100);
    const QList<std::shared_ptr<PstItem>> items{b, a, c};
    controller.setItems(items);
    QVERIFY(!controller.isEmpty());
    // setItems announces the selection once, with a null record, because no row is selected yet.
    QCOMPARE(selected.count(), 1);
    QVERIFY(!selected.takeFirst().at(0).value<std::shared_ptr<PstItem>>());

    QAbstractItemModel* shown = view.model();
    // Column 1 sorts by subject: ascending a, b, c, descending c, b, a.
    QVERIFY(sortShown(controller, 1, 0));
    QCOMPARE(titles(shown), (QStringList{"a", "b", "c"}));
    QVERIFY(sortShown(controller, 1, 1));
    QCOMPARE(titles(shown), (QStringList{"c", "b", "a"}));
    // Column 3 sorts by sent date: c (100), a (200), b (300).
    QVERIFY(sortShown(controller, 3, 0));
    QCOMPARE(titles(shown), (QStringList{"c", "a", "b"}));
    // Order -1 on column 0 drops sorting and shows the list's own order again: b, a, c.
    QVERIFY(sortShown(controller, 0, -1));
    QCOMPARE(titles(shown), (QStringList{"b", "a", "c"}));

    // Sorted view: picking a row reports the record behind it.
    QVERIFY(sortShown(controller, 3, 1));
    // By date descending, b (300) is row 0, so the record reported is b, not the first record of
    // the list.
    view.setCurrentIndex(shown->index(0, 0));
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.takeFirst().at(0).value<std::shared_ptr<PstItem>>(), std::shared_ptr<PstItem>(b));

    // The same folder again keeps the selection and the detail pane.
    controller.setItems(QList<std::shared_ptr<PstItem>>{b, a, c});
    // Setting an equal list again emits nothing and leaves the one selected row in place.
    QCOMPARE(selected.count(), 0);
    QCOMPARE(view.selectionModel()->selectedIndexes().size(), 1);
    // Sorting survives a new list.
    controller.setItems({c, b});
    // A different list resets the selection, which is announced once, and is sorted with the last
    // order, date descending: b (300), then c (100).
    QCOMPARE(selected.count(), 1);
    QTRY_VERIFY(!controller.proxy()->isSorting());
    QCOMPARE(titles(shown), (QStringList{"b", "c"}));
}

// Checks that rows keep their order until the background sort ends, and that the current row and
// the selection follow their records.
void TestViews::sortComputedOffTheGuiThread()
{
    PSTListView view;
    PstListController controller(&view, nullptr);
    QAbstractItemModel* shown = view.model();
    QSignalSpy sorted(controller.proxy(), &PstListSortProxy::sorted);
    auto b = mail(QStringLiteral("x"), QStringLiteral("b"), 300);
    auto a = mail(QStringLiteral("y"), QStringLiteral("a"), 200);
    auto c = mail(QStringLiteral("z"), QStringLiteral("c"), 100);
    auto d = mail(QStringLiteral("w"), QStringLiteral("d"), 400);
    controller.setItems({b, a, c, d});
    // Row 1 is "a" and row 3 is "d" in the unsorted list b, a, c, d.
    view.setCurrentIndex(shown->index(1, 0));  // "a"
    view.selectionModel()->select(shown->index(3, 0), QItemSelectionModel::Select);  // and "d"

    // Until the order is ready the rows stay as they were.
    controller.sortBy(1, 1);
    // Right after sortBy the proxy reports that it is sorting, and the rows have not moved yet.
    QVERIFY(controller.proxy()->isSorting());
    QCOMPARE(titles(shown), (QStringList{"b", "a", "c", "d"}));
    QVERIFY(sorted.wait(30000));
    // Subject descending: d, c, b, a.
    QCOMPARE(titles(shown), (QStringList{"d", "c", "b", "a"}));
    // The current row and the selection moved with their records.
    QCOMPARE(view.currentIndex().data(SubjectRole).toString(), QStringLiteral("a"));
    QStringList picked;
    for (const QModelIndex& index : view.selectionModel()->selectedIndexes())
        picked << index.data(SubjectRole).toString();
    // selectedIndexes has no fixed order, so the names are sorted before comparing.
    picked.sort();
    QCOMPARE(picked, (QStringList{"a", "d"}));
    // selectedItems follows the shown order: d (row 0) before a (row 3).
    QCOMPARE(subjects(controller.selectedItems()), (QStringList{"d", "a"}));

    // A newer request drops the older one's order: only the last is shown.
    sorted.clear();
    controller.sortBy(1, 0);
    // Two requests in a row give one sorted signal, for the last one, by date ascending: c (100),
    // a (200), b (300), d (400).
    controller.sortBy(3, 0);
    QVERIFY(sorted.wait(30000));
    QTest::qWait(50);
    // The 50 ms wait gives any late result of the dropped request time to arrive.
    QCOMPARE(sorted.count(), 1);
    QCOMPARE(titles(shown), (QStringList{"c", "a", "b", "d"}));

    // A new list while sorting: the old list's order is dropped, the new
    // list is sorted the same way.
    controller.sortBy(1, 0);
    // The subject sort asked for just before applies to the new list: a, c, d.
    controller.setItems({d, c, a});
    QTRY_VERIFY(!controller.proxy()->isSorting());
    QCOMPARE(titles(shown), (QStringList{"a", "c", "d"}));
    // Equal keys keep the list's order, either way.
    auto a2 = mail(QStringLiteral("v"), QStringLiteral("A"), 0);
    // "A" and "a" compare equal under the subject sort, and the sort is stable, so they keep the
    // list's order, A then a. Descending, c comes first and the equal pair still keeps that order.
    controller.setItems({a2, c, a});
    QTRY_VERIFY(!controller.proxy()->isSorting());
    QCOMPARE(titles(shown), (QStringList{"A", "a", "c"}));
    QVERIFY(sortShown(controller, 1, 1));
    QCOMPARE(titles(shown), (QStringList{"c", "A", "a"}));
}

// Checks that a folder read in batches is sorted once it is whole, and not once per batch.
void TestViews::sortWaitsForTheFolderToLoad()
{
    // More mails than the first batch: several batches come in.
    const int mails = PstFolderItemsLoader::kFirstBatch * 3 + 7;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sorted.pst"));
    {
        pstw::PstWriter w(path);
        const auto inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        for (int i = 0; i < mails; ++i) {
            pstw::MessageSpec m;
            // Subjects are padded to four digits, so string order matches number order, and they
            // count down, so the file holds them in the reverse of the sorted order.
            m.subject = QStringLiteral("mail %1").arg(mails - i, 4, 10, QLatin1Char('0'));
            w.addMessage(inbox, m);
        }
        QVERIFY(w.finish());
    }
    PstDocument document;
    QVERIFY(document.open(path));
    const PstFolderItemPtr fileNode = document.parse(path);
    const PstFolderItemPtr inbox = folderNamed(fileNode, QStringLiteral("Inbox"));
    // A freshly parsed file has not read the folder's items, so showFolder has to read them in
    // batches.
    QVERIFY(inbox && !inbox->itemsLoaded());

    PSTListView view;
    PstListController controller(&view, nullptr);
    // The subject sort is chosen while the list is still empty.
    QVERIFY(sortShown(controller, 1, 0));
    QSignalSpy batches(controller.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy sorted(controller.proxy(), &PstListSortProxy::sorted);
    QSignalSpy listed(&controller, &PstListController::folderListed);
    controller.showFolder(inbox);
    QVERIFY(listed.wait(30000));
    QTRY_VERIFY(!controller.proxy()->isSorting());
    // Sorted at most twice (the empty list at the start, the whole folder
    // at the end), not once a batch.
    QVERIFY(batches.count() >= 2);
    // Several batches arrived, yet the proxy sorted at most twice.
    QVERIFY(sorted.count() >= 1 && sorted.count() <= 2);
    QStringList expected;
    // Expected order is ascending, mail 0001 up to the last one.
    for (int i = 1; i <= mails; ++i)
        expected << QStringLiteral("mail %1").arg(i, 4, 10, QLatin1Char('0'));
    QCOMPARE(titles(view.model()), expected);
}

// Each row gives a locale, subjects in folder order and the ascending order that locale's readers
// expect.
void TestViews::subjectsSortAsRead_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("subjects");  // in the folder's order
    QTest::addColumn<QStringList>("sorted");    // ascending by subject
    // Under C the list still sorts as English readers expect.
    QTest::newRow("C: case-insensitive, accents beside their letter")
        << "C"
        << QStringList{"Occurs every Monday", "all day event", "FW: Server down", "Formatted notes", "zebra",
                       "Zulu", "éclair", "Eagle", "2024 report"}
        << QStringList{"2024 report", "all day event", "Eagle", "éclair", "Formatted notes", "FW: Server down",
                       "Occurs every Monday", "zebra", "Zulu"};
    QTest::newRow("German: Ä with A") << "de_DE" << QStringList{"Zebra", "Äpfel", "Apfelsine", "Birne"}
                                      << QStringList{"Äpfel", "Apfelsine", "Birne", "Zebra"};
    QTest::newRow("Swedish: Ä after Z") << "sv_SE" << QStringList{"Zebra", "Äpple", "Apelsin", "Banan"}
                                        << QStringList{"Apelsin", "Banan", "Zebra", "Äpple"};
    QTest::newRow("Russian: lower and upper case mixed")
        << "ru_RU" << QStringList{"яблоко", "Дом", "вода", "Арбуз"}
        << QStringList{"Арбуз", "вода", "Дом", "яблоко"};
    QTest::newRow("Greek: accented and capital letters")
        << "el_GR" << QStringList{"Ωμέγα", "Βήτα", "άλφα", "γάμμα"} << QStringList{"άλφα", "Βήτα", "γάμμα", "Ωμέγα"};
    QTest::newRow("scripts mixed: Latin, Greek, Cyrillic, then Han")
        << "en_US" << QStringList{"日本", "Яблоко", "Ωμέγα", "zulu", "Alpha"}
        << QStringList{"Alpha", "zulu", "Ωμέγα", "Яблоко", "日本"};
}

// Sorts the same subjects both ways under each row's locale.
void TestViews::subjectsSortAsRead()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, subjects);
    QFETCH(QStringList, sorted);
    const QLocale before;
    // The default locale is in force only while the controller is built and is restored right
    // after, so the order checked is the one taken at construction.
    QLocale::setDefault(QLocale(locale));
    PSTListView view;
    PstListController controller(&view, nullptr);
    QLocale::setDefault(before);
    QList<std::shared_ptr<PstItem>> items;
    for (const QString& subject : subjects)
        items << mail(QStringLiteral("x"), subject, 0);
    controller.setItems(items);
    QVERIFY(sortShown(controller, 1, 0));
    QCOMPARE(titles(view.model()), sorted);
    QVERIFY(sortShown(controller, 1, 1));
    // The descending order must be the exact reverse of the ascending one.
    std::reverse(sorted.begin(), sorted.end());
    QCOMPARE(titles(view.model()), sorted);
}

// Checks the field and order groups of the sort menu and the pair of strings each choice emits.
void TestViews::sortMenu()
{
    ListViewSortMenu menu;
    QSignalSpy changed(&menu, &ListViewSortMenu::sortChanged);
    QList<QAction*> fields = menu.fieldGroup()->actions();
    QList<QAction*> orders = menu.orderGroup()->actions();
    // Three fields: Default, Subject and Date, at indexes 0, 1 and 2.
    QCOMPARE(fields.size(), 3);
    QCOMPARE(fields.at(0)->text(), QStringLiteral("Default"));
    QVERIFY(fields.at(0)->isChecked());
    // With Default there is no direction to choose, so the order group is disabled.
    QVERIFY(!menu.orderGroup()->isEnabled());
    QCOMPARE(orders.at(0)->text(), QStringLiteral("A \u2192 Z"));
    QCOMPARE(orders.at(1)->text(), QStringLiteral("Z \u2192 A"));

    fields.at(2)->trigger(); // Date
    // Each change emits the field and the direction as strings; picking Date starts with "asc",
    // and the order texts switch to oldest and newest.
    QCOMPARE(changed.takeLast(), (QVariantList{"date", "asc"}));
    QVERIFY(menu.orderGroup()->isEnabled());
    QCOMPARE(orders.at(0)->text(), QStringLiteral("Oldest first"));
    QCOMPARE(orders.at(1)->text(), QStringLiteral("Newest first"));
    orders.at(1)->trigger();
    QCOMPARE(changed.takeLast(), (QVariantList{"date", "desc"}));

    fields.at(1)->trigger(); // Subject
    // Switching field keeps the direction already chosen ("desc"); only the order texts change
    // back to alphabetical ones.
    QCOMPARE(changed.takeLast(), (QVariantList{"subject", "desc"}));
    QCOMPARE(orders.at(1)->text(), QStringLiteral("Z \u2192 A"));

    fields.at(0)->trigger(); // Default
    // Default reports "none" and still carries the last direction, while the order group is
    // disabled again.
    QCOMPARE(changed.takeLast(), (QVariantList{"none", "desc"}));
    QVERIFY(!menu.orderGroup()->isEnabled());
}

// Checks the delegate's row sizes with and without a view, and the colour of the date on a mail
// card.
void TestViews::rowHeightsAndPainting()
{
    QStandardItemModel model;
    auto* plain = new QStandardItem(QStringLiteral("row"));
    plain->setData(0, KindRole);
    plain->setData(QStringLiteral("2024/01/02"), MailDateRole);
    auto* hit = new QStandardItem(QStringLiteral("hit"));
    hit->setData(0, KindRole);
    hit->setData(QStringList{QStringLiteral("Subject"), QStringLiteral("From")}, MatchedFieldsRole);
    model.appendRow(plain);
    model.appendRow(hit);

    PstListViewDelegate loose;
    // Without a view a row is 200 × 60. A row with matched fields is 16 pixels taller, 76.
    QCOMPARE(loose.sizeHint({}, model.index(0, 0)), QSize(200, 60));
    QCOMPARE(loose.sizeHint({}, model.index(1, 0)), QSize(200, 76));
    PSTListView view;
    view.resize(400, 300);
    PstListViewDelegate onView(&view);
    // On a view the width follows the viewport, less 20 pixels.
    QCOMPARE(onView.sizeHint({}, model.index(0, 0)).width(), view.viewport()->width() - 20);
    QCOMPARE(view.minimumSizeHint(), QSize(0, 0));

    // The mail card's date: blue when unselected, white when selected.
    auto blueDatePixels = [&](bool selected) {
        // Paints row 0 into a white image and counts pixels of exactly the date's blue in the top
        // right area, x 290 to 391 and y 8 to 27.
        QImage image(400, 60, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        QStyleOptionViewItem opt;
        opt.rect = QRect(0, 0, 400, 60);
        opt.palette.setColor(QPalette::Base, Qt::white);
        if (selected)
            opt.state |= QStyle::State_Selected;
        loose.paint(&p, opt, model.index(0, 0));
        p.end();
        int blue = 0;
        for (int y = 8; y < 28; ++y)
            for (int x = 290; x < 392; ++x)
                blue += image.pixel(x, y) == QColor(55, 124, 246).rgb();
        return blue;
    };
    QVERIFY(blueDatePixels(false) > 0);
    // A selected card draws no pixel of that blue there.
    QCOMPARE(blueDatePixels(true), 0);
}

// Checks the detail page's title, its section boxes per kind of record, its attachment button and
// a note's text.
void TestViews::infoView()
{
    PstInfoView view;
    auto contact = std::make_shared<PstContactItem>();
    contact->setField(PstKey::BusinessPhone, QStringLiteral("555-1234"));
    view.setItem(contact);
    // For a contact the page title is the contact's title.
    QCOMPARE(view.nameText(), contact->title());
    QStringList shown;
    for (PstInfoLabel* box : view.sections())
        shown << box->title();
    // Only a business phone is set, so the page has a single box.
    QCOMPARE(shown, QStringList{QStringLiteral("Phone Numbers")});

    // A new record replaces the boxes; none is left from the contact.
    auto task = std::make_shared<PstTaskItem>();
    // The name is shown as given, markup included, not rendered.
    task->setName(QStringLiteral("<b>Do</b>"));
    task->setField(PstKey::DueDate, qint64(1700000000));
    view.setItem(task);
    QCOMPARE(view.nameText(), QStringLiteral("<b>Do</b>"));
    shown.clear();
    for (PstInfoLabel* box : view.sections())
        shown << box->title();
    QVERIFY(!shown.contains(QStringLiteral("Phone Numbers")));
    QVERIFY(shown.contains(QStringLiteral("Task Schedule")));
    // A null record clears every box.
    view.setItem(nullptr);
    QVERIFY(view.sections().isEmpty());

    // An appointment's attachments open and save from its page as a mail's do.
    auto* button = view.findChild<QPushButton*>(QStringLiteral("attachmentBtn"));
    // With no record shown, the attachment button stays hidden.
    QVERIFY(button && button->isHidden());
    pstw::AppointmentSpec meeting;
    meeting.subject = QStringLiteral("Review");
    // The appointment spec is turned into a message so file attachments can be added to it.
    pstw::MessageSpec spec = meeting.toMessage();
    spec.attachments.push_back(pstw::AttachmentSpec::file(QStringLiteral("invite.ics"), "BEGIN:VCALENDAR"));
    spec.attachments.push_back(pstw::AttachmentSpec::file(QStringLiteral("agenda.pdf"), "%PDF"));
    QTemporaryDir temp;
    const PstItemPtr appointment = writtenItem(temp.filePath(QStringLiteral("calendar.pst")), spec);
    QVERIFY(appointment && appointment->kind() == PstItemKind::Calendar);
    view.setItem(appointment);
    QVERIFY(!button->isHidden());
    QCOMPARE(button->text(), QStringLiteral("Attachments (2)"));
    QStringList entries;
    for (QAction* act : view.attachmentMenu()->actions())
        entries << (act->isSeparator() ? QStringLiteral("-") : act->text());
    // One entry per attachment, then a separator, then Save All.
    QCOMPARE(entries, (QStringList{"agenda.pdf", "invite.ics", "-", "Save All"}));
    const QString out = temp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QCOMPARE(PstAttachmentActions::saveAllAttachmentsTo(*appointment, out).written.size(), 2);
    // entryList sorts by name, so the two saved files come back in this order.
    QCOMPARE(QDir(out).entryList(QDir::Files), (QStringList{"agenda.pdf", "invite.ics"}));

    // A sticky note's page shows its text; without attachments no button.
    pstw::NoteSpec guest;
    guest.subject = QStringLiteral("Wi-Fi");
    guest.body = QStringLiteral("guest: tea-time-2024");
    // The note is written to its own file and read back before it is shown.
    view.setItem(writtenItem(temp.filePath(QStringLiteral("note.pst")), guest.toMessage()));
    QVERIFY(button->isHidden());
    // The note's text makes up the page's one box.
    QCOMPARE(view.sections().size(), 1);
    QStringList texts;
    for (QLabel* label : view.sections().first()->findChildren<QLabel*>())
        texts << label->text();
    QVERIFY2(texts.contains(QStringLiteral("guest: tea-time-2024")), qPrintable(texts.join(QLatin1Char('|'))));
    // Text that is only blank lines (what an HTML body may leave) shows no box.
    guest.body = QStringLiteral("\r\n  \r\n");
    // A body made only of blank lines leaves no box at all.
    view.setItem(writtenItem(temp.filePath(QStringLiteral("blank.pst")), guest.toMessage()));
    QVERIFY(view.sections().isEmpty());
}

namespace {

// A section row as the detail page shows it: "Section / label: value".
QStringList pageRows(const PstInfoView& view)
{
    // The box's first QLabel is its title, and label and value alternate after it; the loop stops
    // before an unpaired last label. Five labels (title, L1, V1, L2, V2) give two rows, at i = 1
    // and i = 3.
    QStringList rows;
    for (PstInfoLabel* box : view.sections()) {
        const QList<QLabel*> labels = box->findChildren<QLabel*>();
        // The box's title first, then label and value per row.
        for (qsizetype i = 1; i + 1 < labels.size(); i += 2)
            rows << QStringLiteral("%1 / %2: %3").arg(box->title(), labels.at(i)->text(), labels.at(i + 1)->text());
    }
    return rows;
}

qint64 utc(int y, int m, int d, int h = 0)
{
    // Seconds since the epoch of the given day and hour in UTC, so rows can give times without a
    // local zone coming in.
    return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc()).toSecsSinceEpoch();
}

PstRecipient person(const QString& name, const QString& address, PstRecipient::Response response,
                    PstRecipient::Type type = PstRecipient::Type::To)
{
    // Fills a recipient from a name, address, response and type, To unless given.
    PstRecipient r;
    r.name = name;
    r.address = address;
    r.response = response;
    r.type = type;
    return r;
}

} // namespace

// Each row holds one appointment, the duration text the list card must show, the page rows it must
// hold and texts no row may hold.
void TestViews::appointmentTexts_data()
{
    QTest::addColumn<std::shared_ptr<PstCalendarItem>>("appointment");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QStringList>("expected");  // rows the page must show
    QTest::addColumn<QStringList>("absent");    // texts no row may hold

    // Builds an appointment with a fixed subject, start, end and details, the details moved in.
    auto make = [](qint64 start, qint64 end, PstAppointmentDetails d) {
        auto a = std::make_shared<PstCalendarItem>();
        a->setField(PstKey::Subject, QStringLiteral("Offsite"));
        a->setField(PstKey::StartDate, start);
        a->setField(PstKey::EndDate, end);
        a->setDetails(std::move(d));
        return a;
    };
    using R = PstRecipient::Response;
    using T = PstRecipient::Type;
    PstAppointmentDetails allDay;
    // The all-day rows share these details and differ only in their times.
    allDay.allDay = true;
    // Made at UTC-7: midnight there is 07:00 UTC; at UTC+8 it is 16:00 the day before.
    QTest::newRow("all day, one day, made west of UTC")
        << make(utc(2024, 3, 4, 7), utc(2024, 3, 5, 7), allDay) << QStringLiteral("All day")
        << QStringList{QStringLiteral("Appointment Details / Date: All day, Mar 04, 2024")}
        << QStringList{QStringLiteral("Start Date"), QStringLiteral("07:00")};
    // End minus start is 3 × 86400 s, so the card reads "3 days" and the page shows a range of
    // days, with no end date row.
    QTest::newRow("all day, three days, made east of UTC")
        << make(utc(2024, 3, 3, 16), utc(2024, 3, 6, 16), allDay) << QStringLiteral("3 days")
        << QStringList{QStringLiteral("Appointment Details / Date: All day, Mar 04, 2024 \u2013 Mar 06, 2024")}
        << QStringList{QStringLiteral("End Date"), QStringLiteral("3 d")};

    PstAppointmentDetails meeting;
    // The organizer row gives the name and address together.
    meeting.organizer = person(QStringLiteral("Ann Lee"), QStringLiteral("ann@example.com"), R::Organizer);
    // Cc shows as "(optional)" and Bcc as "(resource)"; a recipient with no address is shown by
    // name alone, and one whose name is its address is shown once.
    meeting.attendees = {person(QStringLiteral("Bo Lind"), QStringLiteral("bo@example.com"), R::Accepted),
                         person(QStringLiteral("cy@example.com"), QStringLiteral("cy@example.com"), R::Declined, T::Cc),
                         person(QStringLiteral("Dee"), QString(), R::Tentative),
                         person(QStringLiteral("Room 4"), QStringLiteral("room4@example.com"), R::None, T::Bcc)};
    QTest::newRow("organizer and attendees with their answers")
        << make(utc(2024, 3, 4, 9), utc(2024, 3, 4, 10), meeting) << QStringLiteral("1 h 0 m")
        << QStringList{QStringLiteral("Appointment Details / Organizer: Ann Lee <ann@example.com>"),
                       QStringLiteral("Attendees / Bo Lind <bo@example.com>: Accepted"),
                       QStringLiteral("Attendees / cy@example.com: Declined (optional)"),
                       QStringLiteral("Attendees / Dee: Tentative"),
                       QStringLiteral("Attendees / Room 4 <room4@example.com>: No response (resource)")}
        << QStringList{QStringLiteral("All day")};

    // Applies edit to a fresh recurrence and sets it on a one-hour appointment, so each row
    // changes only the pattern.
    auto series = [&](auto edit) {
        PstAppointmentDetails d;
        auto r = std::make_shared<PstRecurrence>();
        edit(*r);
        d.recurrence = r;
        return make(utc(2024, 3, 4, 9), utc(2024, 3, 4, 10), d);
    };
    using F = PstRecurrence::Frequency;
    using E = PstRecurrence::End;
    // The day mask has one bit per weekday: Monday is bit 1, Wednesday bit 3 and Friday bit 5,
    // combined with |.
    const auto monday = uint8_t(1 << 1), wednesday = uint8_t(1 << 3), friday = uint8_t(1 << 5);
    QTest::newRow("every Monday, 20 times")
        << series([&](PstRecurrence& r) { r.frequency = F::Weekly; r.dayMask = monday; r.end = E::AfterCount; r.count = 20; })
        << QStringLiteral("1 h 0 m")
        << QStringList{QStringLiteral("Recurrence Details / Recurrence Pattern: Every Monday, 20 times")} << QStringList{};
    QTest::newRow("every two weeks, until a date")
        << series([&](PstRecurrence& r) {
               // Two days in the mask are joined with the system locale's list separator, which
               // the expected text builds with createSeparatedList.
               r.frequency = F::Weekly; r.interval = 2; r.dayMask = monday | wednesday;
               r.end = E::OnDate; r.until = utc(2024, 6, 30, 12);
           })
        << QStringLiteral("1 h 0 m")
        << QStringList{QStringLiteral("Recurrence Details / Recurrence Pattern: Every 2 weeks on %1, until Jun 30, 2024")
                           .arg(QLocale::system().createSeparatedList({QStringLiteral("Monday"), QStringLiteral("Wednesday")}))}
        << QStringList{};
    // setPosition -1 reads as "the last" weekday of the month; with no end set the text says "no
    // end date".
    QTest::newRow("the last Friday of every month, no end")
        << series([&](PstRecurrence& r) { r.frequency = F::Monthly; r.dayMask = friday; r.setPosition = -1; })
        << QStringLiteral("1 h 0 m")
        << QStringList{QStringLiteral("Recurrence Details / Recurrence Pattern: Every month on the last Friday, no end date")}
        << QStringList{};
    // A count of 1 gives the singular "1 time".
    QTest::newRow("every year on a day, one time")
        << series([&](PstRecurrence& r) { r.frequency = F::Yearly; r.month = 3; r.dayOfMonth = 15; r.end = E::AfterCount; r.count = 1; })
        << QStringLiteral("1 h 0 m")
        << QStringList{QStringLiteral("Recurrence Details / Recurrence Pattern: Every year on March 15, 1 time")}
        << QStringList{};
    QTest::newRow("every 3 days, one cancelled, one moved")
        << series([&](PstRecurrence& r) {
               // The frequency is left unset, and the text reads "Every 3 days", so the pattern is
               // counted in days.
               r.interval = 3; r.end = E::AfterCount; r.count = 5;
               // A cancelled occurrence is given by its original start.
               r.deleted = {utc(2024, 3, 7, 9)};
               // A changed occurrence holds its original start, new start, new end and new
               // subject; the other fields stay empty.
               r.modified = {{utc(2024, 3, 10, 9), utc(2024, 3, 11, 14), utc(2024, 3, 11, 15), QStringLiteral("Moved"), {}, {}, {}}};
           })
        << QStringLiteral("1 h 0 m")
        << QStringList{QStringLiteral("Recurrence Details / Recurrence Pattern: Every 3 days, 5 times"),
                       QStringLiteral("Recurrence Details / Cancelled: %1").arg(dateText(utc(2024, 3, 7, 9), QStringLiteral("MMM dd, yyyy"))),
                       QStringLiteral("Recurrence Details / Changed: %1: %2, Moved")
                           .arg(dateText(utc(2024, 3, 10, 9), QStringLiteral("MMM dd, yyyy")),
                                dateText(utc(2024, 3, 11, 14), kDetailDateFormat))}
        << QStringList{};
}

// The detail page must hold every expected row exactly and none of the absent texts, and the list
// card must agree on the duration.
void TestViews::appointmentTexts()
{
    QFETCH(std::shared_ptr<PstCalendarItem>, appointment);
    QFETCH(QString, duration);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    PstInfoView view;
    view.setItem(appointment);
    const QStringList rows = pageRows(view);
    // Each expected row has to match a whole row, not just part of one.
    for (const QString& row : expected)
        QVERIFY2(rows.contains(row), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(row, rows.join(QLatin1Char('\n')))));
    for (const QString& text : absent)
        QVERIFY2(!rows.join(QLatin1Char('\n')).contains(text), qPrintable(rows.join(QLatin1Char('\n'))));
    // The list card says the same: the duration, and for an all-day event its first day.
    PstListModel model;
    model.setItems({appointment});
    QCOMPARE(model.index(0, 0).data(DurationRole).toString(), duration);
    // Both all-day rows start on the same local day, so the card's start date is checked against
    // one text.
    if (appointment->isAllDay())
        QCOMPARE(model.index(0, 0).data(StartDateRole).toString(), QStringLiteral("Mar 04, 2024"));
}

// Writes a contact and a distribution list into one file, then reads the list back.
void TestViews::distributionList()
{
    // A list from a file: its members (one linked to a contact of the file,
    // one-off ones), the list icon in the list and on its page.
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("lists.pst"));
    pstw::MessageId listId = 0;
    {
        pstw::PstWriter w(path);
        const auto folder = w.addFolder(w.ipmSubtree(), QStringLiteral("Contacts"));
        pstw::ContactSpec eve;
        eve.givenName = QStringLiteral("Eve");
        eve.surname = QStringLiteral("Park");
        eve.email1 = QStringLiteral("eve@example.com");
        const auto eveId = w.addMessage(folder, eve.toMessage());
        pstw::DistListSpec team;
        team.name = QStringLiteral("Team");
        // Each member has a display name, an address and a linked contact id; 0 marks a one-off
        // member.
        team.members = {{QStringLiteral("Bo Lind"), QStringLiteral("bo@example.com"), 0},
                        {QStringLiteral("cy@example.com"), QStringLiteral("cy@example.com"), 0},
                        {QStringLiteral("Eve Park"), QStringLiteral("eve@example.com"), eveId}};
        listId = w.addMessage(folder, team.toMessage(w));
        QVERIFY(w.finish());
    }
    PstDocument document;
    QVERIFY(document.open(path));
    const PstItemPtr list = loadItemById(document.handle(), listId);
    // A distribution list loads with the Contact kind.
    QVERIFY(list && list->kind() == PstItemKind::Contact);

    PstInfoView view;
    view.setItem(list);
    QCOMPARE(view.nameText(), QStringLiteral("Team"));
    QCOMPARE(view.iconPath(), PstDistListItem::kIcon);
    // The list's icon path resolves to a real image.
    QVERIFY(!QPixmap(view.iconPath()).isNull());
    const QStringList rows = pageRows(view);
    // A member whose name equals its address shows an empty label with the address as value.
    QVERIFY2(rows.mid(0, 3)
                 == (QStringList{QStringLiteral("Members / Bo Lind: bo@example.com"),
                                 QStringLiteral("Members / : cy@example.com"),
                                 QStringLiteral("Members / Eve Park: eve@example.com")}),
             qPrintable(rows.join(QLatin1Char('\n'))));
    // A contact's page has no icon; the list card draws the list's.
    view.setItem(std::make_shared<PstContactItem>());
    // A plain contact's page shows no icon.
    QVERIFY(view.iconPath().isEmpty());
    PstListModel model;
    model.setItems({list});
    QCOMPARE(model.index(0, 0).data(Qt::DecorationRole).toString(), PstDistListItem::kIcon);
    // On the list card, the subject of a list is its member count.
    QCOMPARE(model.index(0, 0).data(SubjectRole).toString(), QStringLiteral("3 members"));
}


// Rows vary the number of mails, one garbage node among them, and a switch to another folder when
// the first batch arrives.
void TestViews::folderListedOffTheGuiThread_data()
{
    QTest::addColumn<int>("mails");
    QTest::addColumn<int>("damaged");          // raw nodes of garbage among the mails
    QTest::addColumn<bool>("switchMidLoad");   // another folder chosen at the first batch
    // Five mails fit in the first batch, so a single read covers the folder.
    QTest::newRow("small folder") << 5 << 0 << false;
    QTest::newRow("a damaged item counted") << 5 << 1 << false;
    // More than the first batch: the read stops after it and goes on later.
    QTest::newRow("switched away mid-load")
        << PstFolderItemsLoader::kFirstBatch * 3 + 7 << 1 << true;
}

// Checks that a folder's items are read off the GUI thread and kept on the folder, and what
// happens when another folder is chosen mid-read.
void TestViews::folderListedOffTheGuiThread()
{
    QFETCH(int, mails);
    QFETCH(int, damaged);
    QFETCH(bool, switchMidLoad);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lazy.pst"));
    {
        pstw::PstWriter w(path);
        const auto inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        // Inbox gets one subfolder, so the test can check that reading its items adds no folders.
        w.addFolder(inbox, QStringLiteral("Sub"));
        const auto other = w.addFolder(w.ipmSubtree(), QStringLiteral("Other"));
        for (int i = 0; i < mails; ++i) {
            pstw::MessageSpec m;
            m.subject = QStringLiteral("in %1").arg(i);
            w.addMessage(inbox, m);
            // The raw node goes after the third mail, so the damaged item sits among good ones.
            if (i == 2 && damaged)
                w.addRawNode((0x8000u << 5) | 0x04, inbox, QByteArray(64, 'x'));
        }
        for (int i = 0; i < 3; ++i) {
            pstw::MessageSpec m;
            m.subject = QStringLiteral("other %1").arg(i);
            w.addMessage(other, m);
        }
        QVERIFY(w.finish());
    }
    // What the child loader reads on the calling thread.
    PstDocument reference;
    // A second document reads the same file on this thread with loadChildren, giving the subjects
    // and damaged count the model must match, from records apart from the model's.
    QVERIFY(reference.open(path));
    const PstFolderItemPtr readFile = reference.parse(path);
    const PstFolderItemPtr readInbox = folderNamed(readFile, QStringLiteral("Inbox"));
    QVERIFY(readInbox);
    readInbox->loadChildren();
    const QStringList expected = subjects(readInbox->items());
    QCOMPARE(expected.size(), mails);
    QCOMPARE(readInbox->damagedCount(), damaged);

    PstDocument document;
    QVERIFY(document.open(path));
    // This document supplies the folders the model reads.
    const PstFolderItemPtr fileNode = document.parse(path);
    const PstFolderItemPtr inbox = folderNamed(fileNode, QStringLiteral("Inbox"));
    const PstFolderItemPtr other = folderNamed(fileNode, QStringLiteral("Other"));
    QVERIFY(inbox && other);
    QVERIFY(!inbox->itemsLoaded());
    PstListModel model;
    QSignalSpy listed(&model, &PstListModel::folderListed);
    if (switchMidLoad) {
        // On the first batch of Inbox the model switches to Other; the connection fires once, so
        // later inserts don't switch again.
        connect(&model, &QAbstractItemModel::rowsInserted, &model, [&] { model.setFolder(other); },
                Qt::SingleShotConnection);
    }
    model.setFolder(inbox);
    // Nothing is read on this thread: the rows come later.
    QVERIFY(model.isLoading());
    // setFolder returns at once with no rows: the read goes on elsewhere.
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(listed.wait(30000));
    if (switchMidLoad) {
        // Only the new folder's rows, and none of the old read's late batches.
        QCOMPARE(listed.first().first().value<PstFolderItemPtr>(), other);
        // The pause gives any late batch of the dropped read time to arrive, so the check below
        // would see it.
        QTest::qWait(200);
        QCOMPARE(subjects(model.items()), (QStringList{QStringLiteral("other 0"), QStringLiteral("other 1"), QStringLiteral("other 2")}));
        // The old folder keeps its first batch and reads on from there.
        QCOMPARE(inbox->items().size(), PstFolderItemsLoader::kFirstBatch);
        // Only the first batch was kept on Inbox, which still counts as not loaded.
        QVERIFY(!inbox->itemsLoaded());
        listed.clear();
        model.setFolder(inbox);
        // Showing Inbox again gives its first batch at once, and the read resumes from there.
        QCOMPARE(model.rowCount(), PstFolderItemsLoader::kFirstBatch);
        QVERIFY(listed.wait(30000));
    }
    // After the switch case cleared the spy, the first listing left is Inbox's in every row.
    QCOMPARE(listed.first().first().value<PstFolderItemPtr>(), inbox);
    QVERIFY(!model.isLoading());
    QCOMPARE(subjects(model.items()), expected);
    // The folder keeps what was read, linked to it, and its damaged count.
    QVERIFY(inbox->itemsLoaded());
    QCOMPARE(subjects(inbox->items()), expected);
    // Each item read points back to the folder that holds it.
    QCOMPARE(inbox->items().first()->parent().get(), inbox.get());
    QCOMPARE(inbox->damagedCount(), damaged);
    // Reading items leaves the subfolder list as it was: one, Sub.
    QCOMPARE(inbox->subfolders().size(), 1);
    // Listed again: at once.
    model.setItems({});
    // A folder that is already loaded is listed at once: no loading state, and every row present.
    model.setFolder(inbox);
    QVERIFY(!model.isLoading());
    QCOMPARE(model.rowCount(), mails);
}

// Each row gives a name, what safeFileName must make of it for id 7, and the temp file name.
void TestViews::attachmentFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::addColumn<QString>("tempName");
    // Temp names default to "7_" plus the cleaned name, since the id 7 is put in front.
    const auto row = [](const char* tag, const QString& name, const QString& safe, const QString& temp = QString()) {
        QTest::newRow(tag) << name << safe << (temp.isEmpty() ? QStringLiteral("7_") + safe : temp);
    };
    row("plain", "report.pdf", "report.pdf");
    // Directory parts are dropped, with '/' or '\' alike, leaving only the last component.
    row("unix dirs", "../../etc/passwd", "passwd");
    row("windows dirs", "..\\..\\Startup\\evil.exe", "evil.exe");
    row("absolute", "/tmp/x.txt", "x.txt");
    // A name that leaves nothing usable becomes "attachment_" and the id.
    row("dot dot", "..", "attachment_7");
    row("dot", ".", "attachment_7");
    row("ends in separator", "folder/", "attachment_7");
    row("empty", "", "attachment_7");
    // Control characters are removed and the rest of the name kept.
    row("control chars", QString("a\nb\x01.txt"), "ab.txt");
    row("hidden file kept", ".profile", ".profile");
    row("right-to-left override dropped", QString::fromUtf16(u"rel-escape-\u202Eexe.txt"), "rel-escape-exe.txt");
    row("every direction control dropped",
        QString::fromUtf16(u"a\u200Eb\u200Fc\u202Ad\u202Be\u202Cf\u202Dg\u2066h\u2067i\u2068j\u2069k\u061C.txt"),
        "abcdefghijk.txt");
    // 300 letters plus ".txt" are cut to 244 plus ".txt", 248 characters; the temp name "7_" plus
    // 242 plus ".txt" is also 248, so the prefix counts toward the same limit.
    row("overlong", QString(300, QLatin1Char('y')) + ".txt", QString(244, QLatin1Char('y')) + ".txt",
        "7_" + QString(242, QLatin1Char('y')) + ".txt");
}

// Checks the cleaned name, the path built in a folder, and how the temp copy is written.
void TestViews::attachmentFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QFETCH(QString, tempName);
    QCOMPARE(PstAttachmentNames::safeFileName(name, 7), safe);
    // pathInDirectory joins the given directory to the same cleaned name.
    QCOMPARE(PstAttachmentNames::pathInDirectory(QStringLiteral("/save/here/"), name, 7),
             QStringLiteral("/save/here/") + safe);

    QTemporaryDir temp;
    Attachment a;
    a.name = name;
    a.id = 7;
    // Empty bytes give an empty path and write no file.
    QVERIFY(PstAttachmentActions::writeTempFile(a, {}, temp.path()).isEmpty()); // no bytes, no file
    // The Temp directory does not exist yet; writeTempFile creates it.
    const QString path = PstAttachmentActions::writeTempFile(a, "bytes", temp.path() + QStringLiteral("/Temp"));
    QCOMPARE(path, temp.path() + QStringLiteral("/Temp/") + tempName);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArrayLiteral("bytes"));
    // Only the user can read the copy: the directory is 0700, the file 0600.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
    QCOMPARE(QFile::permissions(path), ownerOnly);
    QCOMPARE(QFile::permissions(temp.path() + QStringLiteral("/Temp")),
             ownerOnly | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    // After the copy's permissions are widened, writing it again returns the same path and sets
    // owner-only access back.
    QVERIFY(QFile::setPermissions(path, ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QCOMPARE(PstAttachmentActions::writeTempFile(a, "bytes", temp.path() + QStringLiteral("/Temp")), path); // opened again
    QCOMPARE(QFile::permissions(path), ownerOnly);
}

using Files = QList<QPair<QString, QByteArray>>;

// Each row gives attachments in the mail's order, files already in the folder, the files expected
// afterwards and the names expected to fail.
void TestViews::saveAllKeepsEveryAttachment_data()
{
    QTest::addColumn<Files>("attachments"); // name and bytes, in the mail's order
    QTest::addColumn<Files>("existing");    // files in the folder before
    QTest::addColumn<Files>("after");       // the folder's files after
    QTest::addColumn<QStringList>("failed");
    const QString longAscii = QString(300, QLatin1Char('x')) + QStringLiteral(".txt");
    const QString longUmlauts = QString(200, QChar(0x00FC)) + QStringLiteral(".pdf"); // 2 bytes each in UTF-8
    // A repeated name gets "_1" before its extension.
    QTest::newRow("same name twice")
        << Files{{"report.txt", "one"}, {"report.txt", "two"}} << Files{}
        << Files{{"report.txt", "one"}, {"report_1.txt", "two"}} << QStringList();
    QTest::newRow("dot and dot dot") // libpst ids inline bytes 0
        << Files{{".", "a"}, {"..", "b"}} << Files{}
        << Files{{"attachment_0", "a"}, {"attachment_0_1", "b"}} << QStringList();
    // The limit is 248 UTF-8 bytes, cut at a whole character: 122 ü (244 bytes) plus ".pdf" is
    // 248, and the duplicate's 121 ü (242 bytes) plus "_1.pdf" is 248 as well.
    QTest::newRow("overlong, shortened at a character")
        << Files{{longAscii, "a"}, {longUmlauts, "b"}, {longUmlauts, "c"}} << Files{}
        << Files{{QString(244, QLatin1Char('x')) + ".txt", "a"}, // 255 bytes less a save file's ".XXXXXX"
                 {QString(122, QChar(0x00FC)) + ".pdf", "b"},
                 {QString(121, QChar(0x00FC)) + "_1.pdf", "c"}}
        << QStringList();
    // Files already there keep their contents; the new ones take the next free name with "_1".
    QTest::newRow("files already there are kept")
        << Files{{"report.txt", "new"}, {"notes", "new"}} << Files{{"report.txt", "old"}, {"notes", "old"}}
        << Files{{"notes", "old"}, {"notes_1", "new"}, {"report.txt", "old"}, {"report_1.txt", "new"}}
        << QStringList();
    // The Windows path leaves "same.txt", which then collides with the plain "same.txt" that
    // follows, so that one gets "_1".
    QTest::newRow("directories never leave the folder")
        << Files{{"../escape.txt", "one"}, {"C:\\Windows\\same.txt", "two"}, {"same.txt", "three"}} << Files{}
        << Files{{"escape.txt", "one"}, {"same.txt", "two"}, {"same_1.txt", "three"}} << QStringList();
    QTest::newRow("direction controls dropped")
        << Files{{QString::fromUtf16(u"photo\u202Egnp.exe"), "x"}} << Files{} << Files{{"photognp.exe", "x"}}
        << QStringList();
    // An attachment with no bytes is reported by name as failed, and the next attachment is still
    // written.
    QTest::newRow("no bytes is a named failure")
        << Files{{"unloadable.bin", {}}, {"fine.txt", "ok"}} << Files{} << Files{{"fine.txt", "ok"}}
        << QStringList{"unloadable.bin"};
}

// Writes the mail, saves all its attachments into a folder that may already hold files, and
// compares the folder's contents with the row.
void TestViews::saveAllKeepsEveryAttachment()
{
    QFETCH(Files, attachments);
    QFETCH(Files, existing);
    QFETCH(Files, after);
    QFETCH(QStringList, failed);
    QTemporaryDir root;
    const QString dir = root.path() + QStringLiteral("/chosen");
    QVERIFY(QDir().mkpath(dir));
    // Creates the pre-existing files with their old bytes.
    for (const auto& [name, bytes] : existing) {
        QFile f(dir + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    pstw::MessageSpec spec;
    spec.subject = QStringLiteral("Attachments");
    // libpst lists attachments last first.
    for (auto it = attachments.crbegin(); it != attachments.crend(); ++it)
        spec.attachments.push_back(pstw::AttachmentSpec::file(it->first, it->second));
    QTemporaryDir store;
    const auto mail = writtenMail(store.filePath(QStringLiteral("mail.pst")), spec);
    QVERIFY(mail);
    QCOMPARE(mail->attachments().size(), attachments.size());
    // The first attachment read back is the first of the row, which shows the reversed push gives
    // the row's order.
    QCOMPARE(mail->attachments().first()->name, attachments.first().first);

    const PstAttachmentActions::SaveAllResult result = PstAttachmentActions::saveAllAttachmentsTo(*mail, dir);
    QStringList failedNames;
    // Every failure carries a non-empty reason.
    for (const auto& [name, reason] : result.failed) {
        failedNames << name;
        QVERIFY2(!reason.isEmpty(), qPrintable(name));
    }
    QCOMPARE(failedNames, failed);
    QCOMPARE(result.written.size(), attachments.size() - failed.size());
    // The parent folder gets no files, so no name wrote outside the chosen folder.
    QCOMPARE(QDir(root.path()).entryList(QDir::Files), QStringList());
    Files found;
    // Hidden is included so that saved names starting with a dot are found too.
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile f(dir + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        found.push_back({name, f.readAll()});
    }
    // Both lists are sorted by name, then bytes, so the comparison does not depend on row order.
    std::sort(found.begin(), found.end());
    std::sort(after.begin(), after.end());
    QCOMPARE(found, after);
}

void TestViews::saveAsWithoutBytesWritesNothing()
{
    pstw::MessageSpec spec;
    spec.subject = QStringLiteral("Empty attachment");
    spec.attachments.push_back(pstw::AttachmentSpec::file(QStringLiteral("unloadable.bin"), {}));
    QTemporaryDir dir;
    const auto mail = writtenMail(dir.filePath(QStringLiteral("empty.pst")), spec);
    QVERIFY(mail);
    const Attachment& a = *mail->attachments().first();
    // Save As of an attachment without bytes writes nothing, and leaves a
    // file of that name as it was.
    QVERIFY(!PstAttachmentActions::saveAttachmentTo(*mail, a, dir.filePath(QStringLiteral("x.bin"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x.bin"))));
    QFile same(dir.filePath(QStringLiteral("same.txt")));
    QVERIFY(same.open(QIODevice::WriteOnly) && same.write("three") == 5);
    same.close();
    // A file that exists under the target name keeps its old contents.
    QVERIFY(!PstAttachmentActions::saveAttachmentTo(*mail, a, same.fileName()));
    QVERIFY(same.open(QIODevice::ReadOnly));
    QCOMPARE(same.readAll(), QByteArrayLiteral("three"));
}

// Checks that attachment submenus are titled with names that show hidden characters and keep '&'
// literal.
void TestViews::attachmentMenuShowsNamesAsTheyAre()
{
    pstw::MessageSpec spec;
    spec.subject = QStringLiteral("Names");
    // libpst lists attachments last first.
    spec.attachments.push_back(pstw::AttachmentSpec::file(QStringLiteral("R&D.txt"), "b"));
    spec.attachments.push_back(pstw::AttachmentSpec::file(QString::fromUtf16(u"rel-escape-\u202Eexe.txt"), "a"));
    QTemporaryDir dir;
    const auto mail = writtenMail(dir.filePath(QStringLiteral("names.pst")), spec);
    QVERIFY(mail);
    // Each attachment is a submenu titled by its name; other actions have no submenu.
    const auto menu = PstAttachmentActions::attachmentMenu(mail, dir.filePath(QStringLiteral("Temp")));
    QStringList titles;
    for (QAction* act : menu->actions())
        if (act->menu())
            titles << act->menu()->title();
    // The direction override shows up as the visible "<U+202E>", and '&' is doubled so it is not
    // taken as a mnemonic.
    QCOMPARE(titles, (QStringList{"rel-escape-<U+202E>exe.txt", "R&&D.txt"}));
}

// Checks that an attached message is saved as an .eml named after its subject, by Save All and by
// Save As alike.
void TestViews::attachedMessagesSaveAsEml()
{
    pstw::MessageSpec original;
    original.subject = QStringLiteral("Lunch on Friday");
    original.senderName = QStringLiteral("Bo Lind");
    original.senderEmail = QStringLiteral("bo@example.com");
    original.body = QStringLiteral("Noon at the usual place.");
    pstw::MessageSpec forward;
    forward.subject = QStringLiteral("FW: Lunch on Friday");
    // The message attachment is saved as its subject plus ".eml", next to the file attachment.
    forward.attachments.push_back(pstw::AttachmentSpec::message(original));
    forward.attachments.push_back(pstw::AttachmentSpec::file(QStringLiteral("menu.txt"), "soup"));
    QTemporaryDir temp;
    const auto mail = writtenMail(temp.filePath(QStringLiteral("forward.pst")), forward);
    QVERIFY(mail);
    const QString dir = temp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dir));
    QCOMPARE(PstAttachmentActions::saveAllAttachmentsTo(*mail, dir).written.size(), 2);
    QCOMPARE(QDir(dir).entryList(QDir::Files), (QStringList{"Lunch on Friday.eml", "menu.txt"}));
    QFile eml(dir + QStringLiteral("/Lunch on Friday.eml"));
    QVERIFY(eml.open(QIODevice::ReadOnly));
    const QByteArray text = eml.readAll();
    QVERIFY2(text.contains("Subject: Lunch on Friday\n") && text.contains("Noon at the usual place."), text.constData());
    // Save As writes the same message.
    std::shared_ptr<Attachment> message;
    // The attached message is the attachment with an embedded message set.
    for (const auto& a : mail->attachments())
        if (a->embeddedMessage)
            message = a;
    QVERIFY(message);
    QVERIFY(PstAttachmentActions::saveAttachmentTo(*mail, *message, dir + QStringLiteral("/chosen.eml")));
    QFile chosen(dir + QStringLiteral("/chosen.eml"));
    QVERIFY(chosen.open(QIODevice::ReadOnly));
    // The same but for the random part of its boundaries.
    static const QRegularExpression random(QStringLiteral("(iamunique-\\d+)_[0-9a-z]+_-_-"));
    // The regex keeps the captured part of each boundary and drops its random tail, so two writes
    // of one message compare equal.
    QCOMPARE(QString::fromUtf8(chosen.readAll()).replace(random, QStringLiteral("\\1")),
             QString::fromUtf8(text).replace(random, QStringLiteral("\\1")));
}

// Checks that a message inside an attachment, and one nested inside it, read their bodies,
// attachments and recipients through the mail that holds them.
void TestViews::attachedMessageReadsThroughItsHolder()
{
    // A forward holding a mail that holds a file and another mail.
    pstw::MessageSpec innermost;
    innermost.subject = QStringLiteral("Original question");
    innermost.body = QStringLiteral("Who brings the cake?");
    pstw::MessageSpec original;
    original.subject = QStringLiteral("Lunch on Friday");
    original.senderName = QStringLiteral("Bo Lind");
    original.senderEmail = QStringLiteral("bo@example.com");
    original.body = QStringLiteral("Noon at the usual place.");
    original.recipients = {{QStringLiteral("Ann Ek"), QStringLiteral("ann@example.com")}};
    original.attachments.push_back(pstw::AttachmentSpec::file(QStringLiteral("menu.txt"), "soup"));
    original.attachments.push_back(pstw::AttachmentSpec::message(innermost));
    QTemporaryDir temp;
    // forwardOf puts the original in as a message attachment, named after its subject plus ".eml",
    // next to "map.txt".
    const auto mail = writtenMail(temp.filePath(QStringLiteral("forward.pst")), forwardOf(original));
    QVERIFY(mail);
    const auto attachmentNamed = [](const PstItem& item, const QString& name) {
        for (const auto& a : item.attachments())
            if (a->name == name)
                return a;
        return std::shared_ptr<Attachment>();
    };

    const auto inner = std::dynamic_pointer_cast<PstMailItem>(
        loadEmbeddedItem(mail, attachmentNamed(*mail, QStringLiteral("Lunch on Friday.eml"))));
    QVERIFY(inner);
    // The loaded record knows it lives inside another message.
    QVERIFY(inner->isEmbedded());
    QCOMPARE(inner->subject(), QStringLiteral("Lunch on Friday"));
    QCOMPARE(inner->senderAddr(), QStringLiteral("bo@example.com"));
    // Body, attachments and recipients are read again through the holder.
    QCOMPARE(inner->loadBody().plain, QStringLiteral("Noon at the usual place."));
    QCOMPARE(inner->loadAttachmentData(*attachmentNamed(*inner, QStringLiteral("menu.txt"))), QByteArray("soup"));
    const QList<PstRecipient> to = inner->loadRecipients();
    QCOMPARE(to.size(), 1);
    QCOMPARE(to.first().address, QStringLiteral("ann@example.com"));
    // A message in the attached message, as deep as it goes.
    const auto deepest = loadEmbeddedItem(inner, attachmentNamed(*inner, QStringLiteral("Original question.eml")));
    QVERIFY(deepest);
    QCOMPARE(deepest->loadBody().plain, QStringLiteral("Who brings the cake?"));
    // A file is no message; the holder's own reads are unchanged.
    QVERIFY(!loadEmbeddedItem(mail, attachmentNamed(*mail, QStringLiteral("map.txt"))));
    QCOMPARE(mail->loadBody().plain, QStringLiteral("See below."));
}

// PDF header bytes make a file the desktop is offered; empty bytes can't be written at all.
void TestViews::openFailuresAreSaid_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("says");
    QTest::newRow("no handler") << QByteArray("%PDF-1.4") << QStringLiteral("No application on this desktop opens \"report.pdf\"");
    QTest::newRow("no bytes") << QByteArray() << QStringLiteral("\"report.pdf\" could not be read from the file.");
}

// Checks the message box shown when opening an attachment fails, and that only a written file is
// handed to the desktop.
void TestViews::openFailuresAreSaid()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, says);
    // The desktop has no application for any file.
    QStringList offered;
    // Replaces the desktop opener: it records each file name offered and returns false, as if no
    // application handled it.
    Platform::setUrlOpener([&](const QUrl& url) {
        offered << url.fileName();
        return false;
    });
    // The scope guard restores the default opener even when a check returns early.
    const auto restore = qScopeGuard([] { Platform::setUrlOpener({}); });
    pstw::MessageSpec spec;
    spec.subject = QStringLiteral("Report");
    spec.attachments.push_back(pstw::AttachmentSpec::file(QStringLiteral("report.pdf"), data));
    QTemporaryDir dir;
    const auto mail = writtenMail(dir.filePath(QStringLiteral("open.pst")), spec);
    QVERIFY(mail);
    const auto menu = PstAttachmentActions::attachmentMenu(mail, dir.filePath(QStringLiteral("Temp")));
    // Open is the first action of the attachment's submenu.
    QAction* open = nullptr;
    for (QAction* act : menu->actions())
        if (act->menu())
            open = act->menu()->actions().first();
    QVERIFY(open);
    QCOMPARE(open->text(), QStringLiteral("Open"));
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    // The box is answered as soon as it shows.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        format = box->textFormat();
        box->accept();
    });
    open->trigger();
    // Plain text, so a file name is never read as markup.
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(title, QStringLiteral("Open attachment"));
    QVERIFY2(text.startsWith(says), qPrintable(text));
    // Only a written file is offered to the desktop.
    QCOMPARE(offered, data.isEmpty() ? QStringList() : QStringList{QStringLiteral("0_report.pdf")});
}

// Each row gives HTML, search terms and the HTML expected with each hit wrapped in m.
void TestViews::searchWordsMarkedInBodies_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("terms");
    QTest::addColumn<QString>("marked");
    const QString m = QStringLiteral("<mark class=\"marrowin-hit\">%1</mark>");
    // Matching ignores case and keeps the text's own case; "<" matches its entity "&lt;", which is
    // wrapped whole.
    QTest::newRow("plain text page, any case")
        << PstMailItem::plainBodyHtml(QStringLiteral("Noon or noon? 1 < 2"))
        << QStringList{QStringLiteral("NOON"), QStringLiteral("<")}
        << PstMailItem::plainBodyHtml(QStringLiteral("Noon or noon? 1 < 2"))
               .replace(QStringLiteral("Noon or noon? 1 &lt; 2"),
                        m.arg(QStringLiteral("Noon")) + QStringLiteral(" or ") + m.arg(QStringLiteral("noon"))
                            + QStringLiteral("? 1 ") + m.arg(QStringLiteral("&lt;")) + QStringLiteral(" 2"));
    // Only text between tags is marked; attribute values, even with a quoted '>', and tag names
    // stay as they are.
    QTest::newRow("attributes and tag names untouched")
        << QStringLiteral("<a href=\"http://noon.example/\" title='noon > mark'>noon</a><noon-tag>x</noon-tag>")
        << QStringList{QStringLiteral("noon")}
        << QStringLiteral("<a href=\"http://noon.example/\" title='noon > mark'>%1</a><noon-tag>x</noon-tag>")
               .arg(m.arg(QStringLiteral("noon")));
    // Entities are decoded for matching but kept whole in the output: "t&t" matches "T&amp;T", and
    // "amp" matches inside "camp" but never inside "&amp;".
    QTest::newRow("entities whole, never cut")
        << QStringLiteral("<p>AT&amp;T &amp; camp&nbsp;x</p>") << QStringList{QStringLiteral("t&t"), QStringLiteral("amp")}
        << QStringLiteral("<p>A%1 &amp; c%2&nbsp;x</p>").arg(m.arg(QStringLiteral("T&amp;T")), m.arg(QStringLiteral("amp")));
    // Text in title, style, script and comments is skipped; "<P>" in capitals is still body text.
    QTest::newRow("script, style, title and comments untouched")
        << QStringLiteral("<title>noon</title><style>p.noon{}</style><!-- noon --><script>noon</script><P>noon</P>")
        << QStringList{QStringLiteral("noon")}
        << QStringLiteral("<title>noon</title><style>p.noon{}</style><!-- noon --><script>noon</script><P>%1</P>")
               .arg(m.arg(QStringLiteral("noon")));
    // An unclosed script leaves the rest of the text unmarked.
    QTest::newRow("an unclosed script keeps the rest")
        << QStringLiteral("<p>noon</p><script>noon") << QStringList{QStringLiteral("noon")}
        << QStringLiteral("<p>%1</p><script>noon").arg(m.arg(QStringLiteral("noon")));
    // No terms leaves the HTML as it is.
    QTest::newRow("no words") << QStringLiteral("<p>noon</p>") << QStringList() << QStringLiteral("<p>noon</p>");
}

void TestViews::searchWordsMarkedInBodies()
{
    QFETCH(QString, html);
    QFETCH(QStringList, terms);
    QFETCH(QString, marked);
    QCOMPARE(PstBodyHighlight::markTerms(html, terms), marked);
}

// Each row gives a body and whether loading it would fetch an image from the network.
void TestViews::remoteImagesFoundInBodies_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("remote");
    const auto row = [](const char* name, const char* html, bool remote) {
        QTest::newRow(name) << QString::fromUtf8(html) << remote;
    };
    row("img src", "<p>Hi</p><IMG alt=x SRC=\"https://t.example/p.gif\">", true);
    row("unquoted, spaced", "<img src = http://t.example/p.gif>", true);
    // Entities in an attribute are decoded before its scheme is checked.
    row("scheme in entities", "<img src='&#104;ttp&colon;//t.example/p.gif'>", true);
    row("tab in the scheme", "<img src=\"ht\ttp://t.example/p.gif\">", true);
    row("srcset's second candidate", "<img src='data:,x' srcset='data:,y 1x, https://t.example/2x.png 2x'>", true);
    row("picture source", "<picture><source srcset=\"http://t.example/a.webp\"><img src=\"data:,x\"></picture>", true);
    row("background attribute", "<table><td background=\"http://t.example/bg.jpg\">x</td></table>", true);
    row("style attribute", "<div style=\"background:URL( 'https://t.example/bg.png' )\">x</div>", true);
    row("style element", "<style>\nbody { background-image: url(http://t.example/bg.png) }</style><p>x</p>", true);
    // A relative image counts as remote under a remote base.
    row("relative under a remote base", "<base href='https://t.example/'><img src='p.gif'>", true);
    row("video poster", "<video poster='http://t.example/v.jpg'></video>", true);
    row("inline data only", "<img src=\"data:image/png;base64,AAAA\"><div style=\"background:url(data:,x)\"></div>", false);
    // A relative source with no base, or a cid reference, points at nothing remote.
    row("relative without a base", "<img src='p.gif'><img src='cid:part1'>", false);
    // Links, text that looks like a URL and url( in plain text don't count; only image places do.
    row("links and text", "<a href='http://t.example/'>see http://t.example/x.png</a> url(http://t.example/a.png)", false);
    // Markup inside a comment is ignored.
    row("in a comment", "<!-- <img src='http://t.example/p.gif'> --><p>x</p>", false);
    row("not an image", "<iframe src='http://t.example/f'></iframe><script src='http://t.example/s.js'></script>"
                        "<link rel=stylesheet href='http://t.example/s.css'>", false);
    row("quoted > in another attribute", "<img alt='a>b' src='http://t.example/p.gif'>", true);
    // Only http and https count; file and ftp sources don't.
    row("file and other schemes", "<img src='file:///etc/x.png'><img src='ftp://t.example/p.gif'>", false);
}

void TestViews::remoteImagesFoundInBodies()
{
    QFETCH(QString, html);
    QFETCH(bool, remote);
    QCOMPARE(PstRemoteImages::referenced(html), remote);
}

// Checks a body kept only as RTF, through its plain text and the HTML shown for it.
void TestViews::rtfBoldAndItalicShown()
{
    // A body kept only as RTF: its plain text for search and export, its
    // bold and italic runs in the HTML the pane shows.
    pstw::MessageSpec spec;
    spec.subject = QStringLiteral("Styled");
    // \b with \b0 marks a bold run; the {\i ...} group marks an italic one, with a "<" in it.
    spec.rtf = QByteArray("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 Hello \\b bold\\b0  and {\\i 1 < 2}\\par}");
    QTemporaryDir dir;
    const auto m = writtenMail(dir.filePath(QStringLiteral("rtf.pst")), spec);
    QVERIFY(m);
    const PstItemBody body = m->loadBody();
    // The \par ends the plain text with CRLF.
    QCOMPARE(body.plain, QStringLiteral("Hello bold and 1 < 2\r\n"));
    const QString html = m->displayHtml();
    // The "<" from the RTF is escaped in the HTML.
    QVERIFY2(html.contains(QStringLiteral("Hello <b>bold</b> and <i>1 &lt; 2</i>")), qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("class='plain-text'")));
}

// The records of ids in the file at path (null for each that does not load);
// document keeps the file open.
QList<PstItemPtr> openItems(PstDocument& document, const QString& path, const QList<pstw::MessageId>& ids)
{
    // An empty list if the file does not open; otherwise one entry per id, null for each id that
    // does not load.
    QList<PstItemPtr> items;
    if (!document.open(path))
        return items;
    for (pstw::MessageId id : ids)
        items << loadItemById(document.handle(), id);
    return items;
}

// Checks the list's menu on several rows, copying as text, saving mails as .eml beside an existing
// file, and reading the stored headers.
void TestViews::contextMenuSavesMailsAsEml()
{
    // Two mails of one subject, one with an attachment, and a contact, in
    // one file; a file of the mails' name is already in the chosen folder.
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("two.pst"));
    QList<pstw::MessageId> ids;
    {
        pstw::PstWriter w(path);
        const auto inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        pstw::MessageSpec first;
        first.subject = QStringLiteral("Status: week 12");
        first.senderName = QStringLiteral("Ann Lee");
        first.senderEmail = QStringLiteral("ann@example.com");
        first.body = QStringLiteral("All green.");
        // The header text is set on the first mail only; it is what internetHeaders returns for it
        // below.
        first.props.setText(0x007D, QStringLiteral("Received: from mx.example.com\r\nX-Mailer: Test"));
        pstw::MessageSpec second = first;
        second.body = QStringLiteral("One red.");
        // The second mail copies the first and then drops the header text.
        second.props = {};
        second.attachments.push_back(pstw::AttachmentSpec::file(QStringLiteral("chart.csv"), "a,b\n1,2\n"));
        pstw::ContactSpec eve;
        eve.givenName = QStringLiteral("Eve");
        ids << w.addMessage(inbox, first) << w.addMessage(inbox, second) << w.addMessage(inbox, eve.toMessage());
        QVERIFY(w.finish());
    }
    PstDocument document;
    const QList<PstItemPtr> items = openItems(document, path, ids);
    QVERIFY(items.size() == ids.size() && !items.contains(nullptr));

    // The list selects several rows; its menu acts on them in list order.
    PSTListView view;
    PstListController list(&view, nullptr);
    list.setItems(items);
    // Rows are selected in the order 2, 0, 1, yet selectedItems gives list order.
    view.selectionModel()->select(view.model()->index(2, 0), QItemSelectionModel::Select);
    view.selectionModel()->select(view.model()->index(0, 0), QItemSelectionModel::Select);
    view.selectionModel()->select(view.model()->index(1, 0), QItemSelectionModel::Select);
    QCOMPARE(list.selectedItems(), items);
    // The menu is owned here; its actions are looked up by object name.
    std::unique_ptr<QMenu> menu(list.contextMenu(nullptr));
    auto action = [&](const char* name) { return menu->findChild<QAction*>(QLatin1String(name)); };
    QVERIFY(action("saveEml")->isEnabled());
    QVERIFY(!action("viewHeaders")->isEnabled());  // one mail at a time
    QVERIFY(!action("print")->isEnabled());        // one item a job
    // One line per item, tab-separated, starting with subject and sender.
    const QStringList copied = PstItemActions::copyText(items).split(QLatin1Char('\n'));
    QCOMPARE(copied.size(), 3);
    QVERIFY2(copied.first().startsWith(QStringLiteral("Status: week 12\tAnn Lee\t")), qPrintable(copied.first()));

    const QString dir = temp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dir));
    // The ':' of the subject becomes '_' in the file name. This file takes the plain name, so the
    // two mails are written with "_2" and "_3".
    QFile existing(dir + QStringLiteral("/Status_ week 12.eml"));
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("mine") == 4);
    existing.close();
    const PstItemActions::SaveReport report = PstItemActions::saveMailsTo(items, dir);
    QCOMPARE(report.written, (QStringList{"Status_ week 12_2.eml", "Status_ week 12_3.eml"}));
    QVERIFY(report.failed.isEmpty());  // the contact is no mail: not written, not failed
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArrayLiteral("mine"));
    existing.close();
    // The placeholder is removed so that only the written files are read back.
    QVERIFY(existing.remove());

    // Python's email package reads both without a defect, the attachment whole.
    const QJsonObject files = exporttest::readBack(dir);
    // Only the two mails were written; their names key the read-back result.
    QCOMPARE(files.keys(), report.written);
    QVERIFY2(exporttest::problemsOf(files).isEmpty(), qPrintable(exporttest::problemsOf(files).join(QLatin1Char('\n'))));
    // Each attachment comes back as its name and the SHA-256 hex of its bytes.
    const QJsonArray attached = files.value(report.written.at(1)).toObject().value("attachments").toArray();
    QCOMPARE(attached.size(), 1);
    QCOMPARE(attached.at(0).toArray().at(0).toString(), QStringLiteral("chart.csv"));
    QCOMPARE(attached.at(0).toArray().at(1).toString(),
             QString::fromLatin1(QCryptographicHash::hash("a,b\n1,2\n", QCryptographicHash::Sha256).toHex()));
    const QByteArray one = exporttest::readAll(dir + QLatin1Char('/') + report.written.at(0));
    QVERIFY2(one.contains("Subject: Status: week 12\n") && one.contains("All green."), one.constData());
    QVERIFY(exporttest::readAll(dir + QLatin1Char('/') + report.written.at(1)).contains("One red."));

    // The first mail's transport headers, as stored; none for the second.
    QVERIFY(PstItemActions::internetHeaders(*items.at(0)).contains(QStringLiteral("X-Mailer: Test")));
    QVERIFY(PstItemActions::internetHeaders(*items.at(1)).isEmpty());
    // A mail whose file is gone writes nothing.
    QVERIFY(!PstItemActions::saveMailAsEml(*std::make_shared<PstMailItem>(), dir + QStringLiteral("/none.eml")));
    // Nothing is created at that path.
    QVERIFY(!QFile::exists(dir + QStringLiteral("/none.eml")));
}

// A contact as .vcf, an appointment and a task as .ics: the same text
// Convert writes (it goes through the same writer entry), read back without
// a problem by vobject and icalendar; several into a folder under free names
// beside a file that is already there.
void TestViews::contextMenuSavesContactsAndCalendarItems()
{
    // Writes a contact, an appointment and a task into folders of their container classes.
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("kinds.pst"));
    QList<pstw::MessageId> ids;
    {
        pstw::PstWriter w(path);
        const auto contacts = w.addFolder(w.ipmSubtree(), QStringLiteral("Contacts"), QStringLiteral("IPF.Contact"));
        const auto calendar = w.addFolder(w.ipmSubtree(), QStringLiteral("Calendar"), QStringLiteral("IPF.Appointment"));
        pstw::ContactSpec cy;
        cy.givenName = QStringLiteral("Cy");
        // The comma in the surname shows up escaped in the card as "Ng\, Jr.".
        cy.surname = QStringLiteral("Ng, Jr.");
        cy.email1 = QStringLiteral("cy@example.com");
        pstw::AppointmentSpec standup;
        // The semicolon in the subject shows up escaped as "\;" in SUMMARY.
        standup.subject = QStringLiteral("Standup; daily");
        standup.location = QStringLiteral("Room 1");
        standup.start = QDateTime(QDate(2024, 3, 4), QTime(9, 0), Qt::UTC);
        standup.end = standup.start.addSecs(900);
        standup.attendees = {{QStringLiteral("Bob"), QStringLiteral("bob@example.com")}};
        pstw::TaskSpec report;
        report.subject = QStringLiteral("Report");
        report.due = QDateTime(QDate(2024, 3, 8), QTime(17, 0), Qt::UTC);
        ids << w.addContact(contacts, cy) << w.addAppointment(calendar, standup) << w.addTask(calendar, report);
        QVERIFY(w.finish());
    }
    PstDocument document;
    const QList<PstItemPtr> items = openItems(document, path, ids);
    QVERIFY(items.size() == ids.size() && !items.contains(nullptr));

    PSTListView view;
    PstListController list(&view, nullptr);
    list.setItems(items);
    // With every row selected there is no mail among them, so .eml is off while .vcf and .ics are
    // on.
    view.selectAll();
    std::unique_ptr<QMenu> menu(list.contextMenu(nullptr));
    auto action = [&](const char* name) { return menu->findChild<QAction*>(QLatin1String(name)); };
    QVERIFY(!action("saveEml")->isEnabled());
    QVERIFY(action("saveVcf")->isEnabled());
    QVERIFY(action("saveIcs")->isEnabled());

    // What Convert writes of the same items.
    const QString converted = temp.filePath(QStringLiteral("converted"));
    PstDocument convertDocument;
    const PstFolderItemPtr fileNode = exporttest::openPst(convertDocument, path);
    QVERIFY(fileNode);
    // Convert writes the same file's items once, in the three formats, for comparison.
    QCOMPARE(exporttest::runExport(fileNode, converted, {"vcf", "ics", "vtodo"}).completions, 1);
    // Finds the first file of that name anywhere below the Convert output; an empty array if there
    // is none.
    auto convertedFile = [&](const QString& name) {
        QDirIterator it(converted, {name}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? exporttest::readAll(it.next()) : QByteArray();
    };

    const QString dir = temp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dir));
    QFile existing(dir + QStringLiteral("/Report.ics"));
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("mine") == 4);
    existing.close();
    const PstItemActions::SaveReport cards = PstItemActions::saveItemsTo(items, PstItemActions::SaveFormat::Vcf, dir);
    // The contact's title ends in a dot, so the name carries two dots before "vcf".
    QCOMPARE(cards.written, QStringList{"Cy Ng, Jr..vcf"});  // named as Convert names it
    const PstItemActions::SaveReport events = PstItemActions::saveItemsTo(items, PstItemActions::SaveFormat::Ics, dir);
    // The .vcf save writes only the contact, the .ics save the appointment and the task;
    // "Report.ics" is taken, so the task gets "Report_2.ics".
    QCOMPARE(events.written, (QStringList{"Standup; daily.ics", "Report_2.ics"}));
    QVERIFY(cards.failed.isEmpty() && events.failed.isEmpty());
    QCOMPARE(exporttest::readAll(existing.fileName()), QByteArrayLiteral("mine"));
    QVERIFY(existing.remove());

    const QJsonObject files = exporttest::readBack(dir);
    QCOMPARE(files.size(), 3);
    QVERIFY2(exporttest::problemsOf(files).isEmpty(), qPrintable(exporttest::problemsOf(files).join(QLatin1Char('\n'))));
    // The time stamp of an item without a creation time is the moment of writing.
    static const QRegularExpression stamp(QStringLiteral("DTSTAMP:[0-9TZ]+"));
    // DTSTAMP values are replaced before comparing, since they hold the moment of writing.
    auto same = [](QByteArray bytes) { return QString::fromUtf8(bytes).replace(stamp, QStringLiteral("DTSTAMP")); };
    const QByteArray card = exporttest::readAll(dir + QLatin1Char('/') + cards.written.first());
    QVERIFY2(card.contains("EMAIL") && card.contains("cy@example.com") && card.contains("Ng\\, Jr."), card.constData());
    QCOMPARE(card, convertedFile(cards.written.first()));
    const QByteArray event = exporttest::readAll(dir + QStringLiteral("/Standup; daily.ics"));
    QVERIFY2(event.contains("SUMMARY:Standup\\; daily") && event.contains("ATTENDEE;CN=\"Bob\""), event.constData());
    QCOMPARE(same(event), same(convertedFile(QStringLiteral("Standup; daily.ics"))));
    QVERIFY(exporttest::readAll(dir + QStringLiteral("/Report_2.ics")).contains("BEGIN:VTODO"));
    // Convert had no clash, so its task file is still named "Report.ics".
    QCOMPARE(same(exporttest::readAll(dir + QStringLiteral("/Report_2.ics"))), same(convertedFile(QStringLiteral("Report.ics"))));

    // A record of another kind, or a closed file, writes nothing.
    QVERIFY(!PstItemActions::saveItemAs(*items.at(0), PstItemActions::SaveFormat::Ics, dir + QStringLiteral("/no.ics")));
    // A contact asked for as .ics writes nothing.
    QVERIFY(!QFile::exists(dir + QStringLiteral("/no.ics")));
}

namespace {
// A 4 × 3 image of one colour, encoded as PNG in memory, so its base64 can be searched for in the
// HTML.
QByteArray png(QColor color)
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

// Checks that cid images become inline data in the HTML while every attachment is still saved as a
// file.
void TestViews::inlineImagesAndRealAttachments()
{
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("inline.pst"));
    const QByteArray red = png(Qt::red), blue = png(Qt::blue);
    pstw::MessageId id = 0;
    {
        pstw::PstWriter w(path);
        const pstw::FolderId inbox = w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox"));
        pstw::MessageSpec m;
        m.subject = QStringLiteral("Inline");
        m.senderName = QStringLiteral("Ann");
        // Three cid references; the third matches no attachment.
        m.html = QByteArrayLiteral("<html><body><img src=\"cid:red@x\"> <img src=\"cid:blue@x\">"
                                   "<img src=\"cid:missing@x\"></body></html>");
        // Each image gets a content id, which the cid references in the HTML use.
        m.attachments.push_back(pstw::AttachmentSpec::file(QStringLiteral("red.png"), red, QStringLiteral("image/png"),
                                                           QStringLiteral("red@x")));
        m.attachments.push_back(pstw::AttachmentSpec::file(QStringLiteral("blue.PNG"), blue, QStringLiteral("image/png"),
                                                           QStringLiteral("blue@x")));
        // Only "notes.txt" of this Windows path is kept on save.
        m.attachments.push_back(pstw::AttachmentSpec::file(QStringLiteral("..\\..\\notes.txt"), "text"));
        id = w.addMessage(inbox, m);
        QVERIFY(w.finish());
    }
    PstDocument doc;
    QVERIFY(doc.open(path));
    auto mail = std::dynamic_pointer_cast<PstMailItem>(loadItemById(doc.handle(), id));
    QVERIFY(mail);
    QCOMPARE(mail->attachments().size(), 3);

    const QString html = mail->displayHtml();
    // The two known cids become data URLs, and the missing one stays a cid reference.
    QCOMPARE(html.count(QStringLiteral("src=\"data:image/png;base64,")), 2);
    QVERIFY(html.contains(QString::fromLatin1(red.toBase64())));
    QVERIFY(html.contains(QString::fromLatin1(blue.toBase64())));
    QVERIFY(html.contains(QStringLiteral("src=\"cid:missing@x\"")));

    // Attachment bytes load from the file when opened or saved.
    std::shared_ptr<Attachment> redAttachment;
    for (const auto& a : mail->attachments())
        if (a->name == QLatin1String("red.png"))
            redAttachment = a;
    QVERIFY(redAttachment);
    // The bytes are read from the file on demand; the temp name is the id, '_' and the attachment
    // name.
    const QString tempPath = PstAttachmentActions::writeTempFile(*redAttachment, mail->loadAttachmentData(*redAttachment),
                                                                 temp.filePath("Temp"));
    QCOMPARE(QFileInfo(tempPath).fileName(), QString::number(redAttachment->id) + QStringLiteral("_red.png"));
    const QString out = temp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // Inline images are saved too, so all three attachments are written.
    QCOMPARE(PstAttachmentActions::saveAllAttachmentsTo(*mail, out).written.size(), 3);
    QCOMPARE(QDir(out).entryList(QDir::Files), (QStringList{"blue.PNG", "notes.txt", "red.png"}));
    QFile notes(out + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::ReadOnly));
    QCOMPARE(notes.readAll(), QByteArrayLiteral("text"));
}

QTEST_MAIN(TestViews)
#include "tst_views.moc"
