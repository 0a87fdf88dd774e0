// The module widget wired to its controllers: a file opens (a broken one
// warns and the queue goes on), a folder lists its items, an item fills the
// detail pane, Print prints the mail the pane shows (an attached one viewed
// in its place too), and closing the last file returns to the home page. The two
// Outlook 2013 offline folder files (.ost) as a user sees them. The window
// and the export dialog in a light and a dark desktop palette.

#include "sorrel/shell/PstSession.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/shell/PstExportDialog.h"
#include "sorrel/shell/PstViewWidget.h"
#include "sorrel/tree/PstBackgroundLoader.h"
#include "sorrel/tree/PstTreeController.h"
#include "sorrel/tree/PstTreeModel.h"
#include "sorrel/tree/PstTreeViewFilterModel.h"
#include "sorrel/views/DetailViewController.h"
#include "sorrel/views/PSTListView.h"
#include "sorrel/views/PstListController.h"
#include "sorrel/views/PstInfoView.h"
#include "sorrel/views/PstListRoles.h"
#include "sorrel/views/PstMailView.h"
#include "sorrel/views/WebEngineView.h"
#include "sorrel/print/PstPrinter.h"
#include "tests/sorrel/views/WrittenMail.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

namespace {

// The first folder (depth first, in view order) that holds items.
QModelIndex firstFolderWithItems(PstTreeController* tree, const QModelIndex& parent = {})
{
    auto* proxy = tree->proxy();
    for (int r = 0; r < proxy->rowCount(parent); ++r) {
        const QModelIndex index = proxy->index(r, 0, parent);
        const QModelIndex source = proxy->mapToSource(index);
        if (proxy->canFetchMore(index))
            proxy->fetchMore(index);
        if (parent.isValid() && tree->model()->folderAt(source)->itemCount() > 0)
            return index;
        const QModelIndex below = firstFolderWithItems(tree, index);
        if (below.isValid())
            return below;
    }
    return {};
}

// The folder at a path of names below the file node at row fileRow, in view
// order; invalid when there is none.
QModelIndex folderByNames(PstTreeController* tree, int fileRow, const QStringList& names)
{
    auto* proxy = tree->proxy();
    QModelIndex at = proxy->index(fileRow, 0);
    for (const QString& name : names) {
        if (proxy->canFetchMore(at))
            proxy->fetchMore(at);
        QModelIndex next;
        for (int r = 0; r < proxy->rowCount(at) && !next.isValid(); ++r) {
            const QModelIndex child = proxy->index(r, 0, at);
            if (tree->model()->folderAt(proxy->mapToSource(child))->name() == name)
                next = child;
        }
        if (!next.isValid())
            return {};
        at = next;
    }
    return at;
}

// The list row whose subject starts with text; -1 when none.
int rowWithSubject(const QAbstractItemModel* list, const QString& text)
{
    for (int r = 0; r < list->rowCount(); ++r) {
        if (list->index(r, 0).data(PstListRoles::SubjectRole).toString().startsWith(text))
            return r;
    }
    return -1;
}

// The text of a PDF file, whitespace simplified.
QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext failed>");
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

} // namespace

class TestViewWidget : public QObject {
    Q_OBJECT
private slots:
    // Every module widget starts from no saved workspace (the test's HOME
    // outlives a run).
    void init() { QFile::remove(pstsession::sessionPathFor()); }
    void opensListsShowsAndCloses();
    void printsTheMailShown();
    void offlineFolderFiles();
    void followsTheDesktopPalette_data();
    void followsTheDesktopPalette();
};

void TestViewWidget::opensListsShowsAndCloses()
{
    const QString enron = qEnvironmentVariable("MARROWIN_ENRON_PST");
    QVERIFY2(QFile::exists(enron), "MARROWIN_ENRON_PST does not name the enron.pst fixture");
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("mailbox.pst"));
    const QString broken = dir.filePath(QStringLiteral("broken.pst"));
    QVERIFY(QFile::copy(enron, good));
    QFile garbage(broken);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(2048, '\0'));
    garbage.close();

    PstViewWidget widget;
    widget.resize(1024, 740);
    widget.show();
    auto* pages = widget.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    auto* detail = widget.findChild<QStackedWidget*>(QStringLiteral("stackedWidget_2"));
    auto* convert = widget.findChild<QToolButton*>(QStringLiteral("convertBtn"));
    auto* print = widget.findChild<QToolButton*>(QStringLiteral("printBtn"));
    auto* listView = widget.findChild<PSTListView*>(QStringLiteral("listView"));
    QVERIFY(pages && detail && convert && print && listView);
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("homePage"));
    QVERIFY(!convert->isEnabled() && !print->isEnabled());

    QSignalSpy access(&widget, &PstViewWidget::fileAccessRequested);
    QSignalSpy opened(&widget, &PstViewWidget::fileOpened);
    QSignalSpy failed(&widget, &PstViewWidget::fileOpenFailed);
    QSignalSpy closed(&widget, &PstViewWidget::fileClosed);
    QSignalSpy drained(widget.tree(), &PstTreeController::openQueueFinished);

    // The broken file's warning box is answered as soon as it shows.
    QString boxTitle, boxText;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxTitle = box->windowTitle();
            boxText = box->text();
            box->accept();
        }
    });
    answer.start(20);
    widget.openFile(broken);
    widget.openFile(good);
    QVERIFY(drained.wait(60000));
    answer.stop();
    // The background run adopts its forest into the tree; indexes are taken after it.
    QTRY_VERIFY_WITH_TIMEOUT(!widget.tree()->loader()->isPending(), 60000);

    QCOMPARE(access.count(), 2);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), broken);
    QCOMPARE(boxTitle, QStringLiteral("Warning"));
    QCOMPARE(boxText, QStringLiteral("Error opening file."));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), good);
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("mainPage"));
    QVERIFY(convert->isEnabled());

    // A folder selected in the tree lists its items.
    const QModelIndex folder = firstFolderWithItems(widget.tree());
    QVERIFY(folder.isValid());
    const int items = widget.tree()->model()->folderAt(widget.tree()->proxy()->mapToSource(folder))->itemCount();
    widget.tree()->onPressed(folder);
    QCOMPARE(listView->model()->rowCount(), items);

    // An item picked in the list fills the detail pane and enables Print.
    listView->setCurrentIndex(listView->model()->index(0, 0));
    QVERIFY(detail->currentWidget()->objectName() != QStringLiteral("blankPage"));
    QVERIFY(print->isEnabled());

    // Closing the last file returns to the home page with everything cleared.
    auto* tree = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
    const QModelIndex fileIndex = widget.tree()->proxy()->index(0, 0);
    QVERIFY(widget.tree()->contextMenuAt(tree->visualRect(fileIndex).center()));
    widget.tree()->closeFileAction()->trigger();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).toString(), good);
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("homePage"));
    QCOMPARE(listView->model()->rowCount(), 0);
    QCOMPARE(detail->currentWidget()->objectName(), QStringLiteral("blankPage"));
    QVERIFY(!convert->isEnabled() && !print->isEnabled());
}

void TestViewWidget::printsTheMailShown()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("forward.pst"));
    {
        pstw::MessageSpec original;
        original.subject = QStringLiteral("Lunch on Friday");
        original.html = QByteArrayLiteral("<html><body><p>Noon at the usual place.</p></body></html>");
        pstw::PstWriter w(path);
        w.addMessage(w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox")), forwardOf(original));
        QVERIFY(w.finish());
    }
    PstViewWidget widget;
    widget.resize(1024, 740);
    widget.show();
    QApplication::setActiveWindow(&widget);
    QVERIFY(QTest::qWaitForWindowActive(&widget));
    QSignalSpy drained(widget.tree(), &PstTreeController::openQueueFinished);
    widget.openFile(path);
    QVERIFY(drained.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!widget.tree()->loader()->isPending(), 60000);
    const QModelIndex folder = firstFolderWithItems(widget.tree());
    QVERIFY(folder.isValid());
    widget.tree()->onPressed(folder);
    auto* listView = widget.findChild<PSTListView*>(QStringLiteral("listView"));
    QTRY_COMPARE(listView->model()->rowCount(), 1);
    listView->setCurrentIndex(listView->model()->index(0, 0));
    PstMailView* mailView = widget.detail()->mailView();
    QTRY_VERIFY_WITH_TIMEOUT(mailView->shownMail() && !mailView->isBodyPending()
                                 && !mailView->bodyView()->isOverlayVisible(), 20000);
    QSignalSpy written(mailView->bodyView(), &WebEngineView::htmlWritten);

    QString pdf;
    widget.printer()->setShowsProgress(false);
    widget.printer()->setDialogHook([&](QPrinter& p, QWidget*) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(pdf);
        return true;
    });
    auto* print = widget.findChild<QToolButton*>(QStringLiteral("printBtn"));
    const QList<QPair<QString, std::function<void()>>> routes{
        {QStringLiteral("button"), [&] { print->click(); }},
        {QStringLiteral("Ctrl+P"), [&] { QTest::keyClick(listView, Qt::Key_P, Qt::ControlModifier); }},
        {QStringLiteral("button's menu"), [&] { print->menu()->actions().first()->trigger(); }},
        {QStringLiteral("list's menu"), [&] {
             QMenu* menu = widget.list()->contextMenu(listView);
             menu->findChild<QAction*>(QStringLiteral("print"))->trigger();
             delete menu;
         }},
    };
    const auto printed = [&](const QString& route, const std::function<void()>& printIt) {
        pdf = dir.filePath(route + QStringLiteral(".pdf"));
        QSignalSpy finished(widget.printer(), &PstPrinter::jobFinished);
        printIt();
        if (!finished.wait(60000))
            return QStringLiteral("<%1: no job>").arg(route);
        return pdfText(pdf);
    };

    // The attached mail, viewed in the pane's place, is what prints.
    QAction* viewAttached = nullptr;
    for (QAction* act : mailView->attachmentMenu()->actions())
        if (act->menu() && act->menu()->title() == QStringLiteral("Lunch on Friday.eml"))
            viewAttached = act->menu()->actions().first();
    QVERIFY(viewAttached);
    viewAttached->trigger();
    QVERIFY(written.wait(20000));
    QVERIFY(mailView->canGoBack());
    for (const auto& [route, printIt] : routes) {
        const QString text = printed(route, printIt);
        QVERIFY2(text.contains(QStringLiteral("Noon at the usual place.")) && !text.contains(QStringLiteral("See below.")),
                 qPrintable(route + QStringLiteral(": ") + text));
    }

    // Back at the mail holding it, that mail prints again.
    mailView->goBack();
    QVERIFY(written.wait(20000));
    const QString text = printed(QStringLiteral("back"), routes.first().second);
    QVERIFY2(text.contains(QStringLiteral("FW: Lunch on Friday")) && text.contains(QStringLiteral("See below.")),
             qPrintable(text));
}

void TestViewWidget::offlineFolderFiles()
{
    const QStringList osts{qEnvironmentVariable("MARROWIN_OST_1"), qEnvironmentVariable("MARROWIN_OST_2")};
    for (const QString& ost : osts)
        QVERIFY2(QFile::exists(ost), "MARROWIN_OST_1 and _2 do not name the OST fixtures");
    PstViewWidget widget;
    widget.resize(1024, 740);
    widget.show();
    // Every list below is read off the GUI thread, none from a forest: a
    // forest adopted midway would list the view's current folder again in
    // place of the one pressed.
    widget.tree()->loader()->setEnabled(false);
    QSignalSpy opened(&widget, &PstViewWidget::fileOpened);
    QSignalSpy drained(widget.tree(), &PstTreeController::openQueueFinished);
    for (const QString& ost : osts)
        widget.openFile(ost);
    QVERIFY(drained.wait(60000));
    QCOMPARE(opened.count(), 2);
    PstTreeController* tree = widget.tree();
    auto* listView = widget.findChild<PSTListView*>(QStringLiteral("listView"));
    QAbstractItemModel* list = listView->model();
    const int first = tree->proxy()->index(0, 0).data().toString().startsWith(QLatin1String("pstextractortest@")) ? 0 : 1;

    // Each Inbox lists its own mails, every row with a sender and a subject.
    for (const auto& [fileRow, count] : {std::pair{first, 10}, std::pair{1 - first, 2}}) {
        const QModelIndex inbox = folderByNames(tree, fileRow, {"IPM_SUBTREE", "Inbox"});
        QVERIFY(inbox.isValid());
        tree->onPressed(inbox);
        // Read off the GUI thread.
        QTRY_VERIFY(!widget.list()->isLoading());
        QCOMPARE(list->rowCount(), count);
        QCOMPARE(inbox.data().toString(), QStringLiteral("Inbox (%1 items)").arg(count));
        for (int r = 0; r < count; ++r) {
            QVERIFY2(!list->index(r, 0).data().toString().isEmpty(), qPrintable(QString::number(r)));
            QVERIFY2(!list->index(r, 0).data(PstListRoles::SubjectRole).toString().trimmed().isEmpty(),
                     qPrintable(QString::number(r)));
        }
    }
    // Folders without items carry no count.
    const QModelIndex contacts = folderByNames(tree, first, {"IPM_SUBTREE", "Contacts"});
    tree->onPressed(contacts);
    QCOMPARE(contacts.data().toString(), QStringLiteral("Contacts"));

    // The mail kept only as RTF shows its text.
    tree->onPressed(folderByNames(tree, first, {"IPM_SUBTREE", "Sync Issues"}));
    QTRY_VERIFY(!widget.list()->isLoading());
    const int log = rowWithSubject(list, QStringLiteral("Synchronization Log:"));
    QVERIFY(log >= 0);
    listView->setCurrentIndex(list->index(log, 0));
    const std::shared_ptr<PstItem> logMail = widget.detail()->currentItem();
    QVERIFY(logMail);
    QVERIFY(logMail->loadBody().plain.contains(QStringLiteral("Synchronizing server changes in folder 'Calendar'")));

    // An appointment lists its attachments and offers them on its page.
    tree->onPressed(folderByNames(tree, first, {"IPM_SUBTREE", "Calendar"}));
    QTRY_VERIFY(!widget.list()->isLoading());
    QCOMPARE(list->rowCount(), 9);
    const int meeting = rowWithSubject(list, QStringLiteral("meeting with attachments (jpg, pdf, text)"));
    QVERIFY(meeting >= 0);
    listView->setCurrentIndex(list->index(meeting, 0));
    const std::shared_ptr<PstItem> appointment = widget.detail()->currentItem();
    QVERIFY(appointment && appointment->kind() == PstItemKind::Calendar);
    QStringList names;
    for (const auto& a : appointment->attachments())
        names << a->name;
    QCOMPARE(names.size(), 3);
    QVERIFY(names.contains(QStringLiteral("Clinometer Usage.pdf")) && names.contains(QStringLiteral("text.txt")));
    QVERIFY(!appointment->loadAttachmentData(*appointment->attachments().at(names.indexOf("text.txt"))).isEmpty());
    auto* button = widget.detail()->infoView()->findChild<QPushButton*>(QStringLiteral("attachmentBtn"));
    QVERIFY(button && !button->isHidden());
    QCOMPARE(button->text(), QStringLiteral("Attachments (3)"));
}

void TestViewWidget::followsTheDesktopPalette_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// A light palette shows the colours the module always had; a dark one gives
// dark pages and keeps the accent buttons.
void TestViewWidget::followsTheDesktopPalette()
{
    QFETCH(bool, dark);
    const QPalette before = QApplication::palette();
    QPalette palette = before;
    if (dark) {
        palette.setColor(QPalette::Window, QColor(53, 53, 53));
        palette.setColor(QPalette::WindowText, QColor(240, 240, 240));
        palette.setColor(QPalette::Base, QColor(35, 38, 41));
        palette.setColor(QPalette::Text, QColor(252, 252, 252));
    }
    QApplication::setPalette(palette);

    PstViewWidget widget;
    widget.resize(1024, 740);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QImage home = widget.findChild<QWidget*>(QStringLiteral("homePage"))->grab().toImage();
    const QColor homeColor = home.pixelColor(2, 2);

    PstExportDialog dialog(PstExportDialog::Mode::Convert);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage page = dialog.grab().toImage();
    const QColor dialogColor = page.pixelColor(2, page.height() - 2);
    auto* ok = dialog.findChild<QWidget*>(QStringLiteral("okBtn"));
    ok->setEnabled(true);
    const QImage button = ok->grab().toImage();
    const QColor okColor = button.pixelColor(6, button.height() / 2);
    QApplication::setPalette(before);

    QCOMPARE(okColor, QColor(63, 141, 244));
    if (dark) {
        QVERIFY2(homeColor.lightness() < 80, qPrintable(homeColor.name()));
        QVERIFY2(dialogColor.lightness() < 80, qPrintable(dialogColor.name()));
    } else {
        QCOMPARE(homeColor, QColor(240, 240, 240));
        QCOMPARE(dialogColor, QColor(Qt::white));
    }
}

QTEST_MAIN(TestViewWidget)
#include "tst_viewwidget.moc"
