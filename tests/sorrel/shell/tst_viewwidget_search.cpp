// The module widget's search box and busy display: a search waits for the
// index the background run builds instead of walking files, lists its
// results, and a chosen result shows its item and reveals its folder; an
// index found damaged is rebuilt before the search answers; a closed
// file's result shows nothing; the overlay of a later open is not hidden by
// the timer of an earlier one; the scope follows the tree's current folder
// and the menu's choice, and a press on the tree's empty space widens it to
// every open file; the module's shortcuts and its Tab order; a search that
// found nothing, once cleared, lists the folder again.

#include "sorrel/shell/PstSession.h"
#include "SearchFixture.h"
#include "common/AppConfig.h"
#include "common/ProductProfile.h"
#include "sorrel/print/PstPrinter.h"
#include "sorrel/search/PstSearchIndex.h"
#include "sorrel/shell/PstExportDialog.h"
#include "sorrel/shell/PstViewWidget.h"
#include "sorrel/shell/SpinnerWidget.h"
#include "sorrel/tree/PstBackgroundLoader.h"
#include "sorrel/tree/PstTreeController.h"
#include "sorrel/tree/PstTreeModel.h"
#include "sorrel/tree/PstTreeViewFilterModel.h"
#include "sorrel/views/DetailViewController.h"
#include "sorrel/views/PSTListView.h"
#include "sorrel/views/PstMailView.h"
#include "sorrel/views/PstListController.h"
#include "sorrel/views/PstListModel.h"

#include <QApplication>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

class TestViewWidgetSearch : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

    // Shows widget with path opened and read by the background run, the
    // whole file current (a file opened shows its Inbox).
    static bool openWholeFile(PstViewWidget& widget, const QString& path)
    {
        widget.show();
        QSignalSpy ready(widget.tree(), &PstTreeController::allItemsReady);
        widget.openFile(path);
        if (!ready.wait(60000))
            return false;
        widget.tree()->view()->setCurrentIndex(widget.tree()->proxy()->index(0, 0));
        return true;
    }

private slots:
    // Every module widget starts from no saved workspace (the test's HOME
    // outlives a run).
    void init() { QFile::remove(pstsession::sessionPathFor()); }
    void initTestCase()
    {
        QVERIFY(ProductProfile::makeDirectories());
        m_path = m_dir.filePath(QStringLiteral("mailbox.pst"));
        QVERIFY(writeSearchFixture(m_path));
    }

    void searchesAndRevealsResults()
    {
        AppConfig::instance()->setPstSearchField(9);  // out of range: searches all fields
        PstViewWidget widget;
        widget.resize(1024, 740);
        widget.show();
        auto* box = widget.findChild<QLineEdit*>(QStringLiteral("searchBox"));
        auto* listView = widget.findChild<PSTListView*>(QStringLiteral("listView"));
        auto* treeView = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(box && listView && treeView);
        auto* model = qobject_cast<PstListModel*>(widget.list()->proxy()->sourceModel());

        // Text stands while the file opens: the search waits for the index
        // the background run builds, then runs over the file, which is the
        // current tree index. (A slow open may find the index already built
        // by a run that started with the open; then it searches at once.)
        box->setText(QStringLiteral("  report   budget "));
        QString statusAtOpen;
        bool indexUsableAtOpen = false;
        connect(widget.tree(), &PstTreeController::pstFileOpened, this, [&] {
            statusAtOpen = widget.searchStatus()->text();
            indexUsableAtOpen = searchIndexState(searchIndexPath(m_path),
                                                 searchIndexKey(widget.tree()->documentForPath(m_path)))
                == PstSearchIndexState::Usable;
        });
        widget.openFile(m_path);
        QTRY_COMPARE_WITH_TIMEOUT(model->searchRows().size(), 3, 60000);
        if (!indexUsableAtOpen)
            QCOMPARE(statusAtOpen, QStringLiteral("Building the search index…"));
        QCOMPARE(widget.searchStatus()->text(), QStringLiteral("mailbox.pst · 3 results"));
        QCOMPARE(model->index(0).data(PstListRoles::MatchedFieldsRole).toStringList(),
                 (QStringList{"Subject", "Body"}));

        // Choosing an index row shows its item and selects its folder; the
        // results stay listed.
        int draft = -1;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row).data(PstListRoles::SubjectRole).toString() == QLatin1String("report draft"))
                draft = row;
        }
        QVERIFY(draft >= 0);
        listView->setCurrentIndex(widget.list()->proxy()->mapFromSource(model->index(draft)));
        QVERIFY(widget.shownItem());
        QCOMPARE(widget.shownItem()->subject(), QStringLiteral("report draft"));
        // Reached from a search: its words are marked in the body.
        QCOMPARE(widget.detail()->mailView()->markedTerms(), (QStringList{"report", "budget"}));
        QCOMPARE(treeView->currentIndex().data().toString(), QStringLiteral("Projects (1 item)"));
        QCOMPARE(model->searchRows().size(), 3);

        // A field chosen in the menu is stored, searched, and checked next time.
        QAction* subject = nullptr;
        for (QAction* action : widget.searchFields()->actions()) {
            if (action->data().toInt() == int(PstSearchField::Subject))
                subject = action;
        }
        QVERIFY(subject);
        subject->trigger();
        QCOMPARE(AppConfig::instance()->pstSearchField(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(model->searchRows().size(), 0, 10000);  // "budget" is in no subject
        QTRY_COMPARE_WITH_TIMEOUT(widget.searchStatus()->text(), QStringLiteral("mailbox.pst · 0 results"),
                                  10000);
        emit widget.searchFields()->aboutToShow();
        QVERIFY(subject->isChecked());

        // Emptying the box lists the selected folder again.
        box->clear();
        QVERIFY(!model->isSearchMode());
        QVERIFY(widget.searchStatus()->isHidden());
        AppConfig::instance()->setPstSearchField(0);
    }

    // An answer comes sorted as chosen: its index rows' subjects read off
    // the GUI thread, the order applied when ready, the picked row kept.
    void answersSortedAsChosen()
    {
        PstViewWidget widget;
        QVERIFY(openWholeFile(widget, m_path));
        auto* model = qobject_cast<PstListModel*>(widget.list()->proxy()->sourceModel());
        auto* listView = widget.findChild<PSTListView*>(QStringLiteral("listView"));
        const QAbstractItemModel* shown = listView->model();
        auto subjects = [&] {
            QStringList out;
            for (int row = 0; row < shown->rowCount(); ++row)
                out << shown->index(row, 0).data(PstListRoles::SubjectRole).toString();
            return out;
        };
        widget.list()->sortBy(1, 1);
        widget.findChild<QLineEdit*>(QStringLiteral("searchBox"))->setText(QStringLiteral("report budget"));
        QTRY_COMPARE_WITH_TIMEOUT(model->searchRows().size(), 3, 60000);
        bool indexRows = false;
        for (int row = 0; row < model->rowCount(); ++row)
            indexRows = indexRows || !model->searchRows().item(row);
        QVERIFY(indexRows);
        QTRY_VERIFY(!widget.list()->proxy()->isSorting());
        QCOMPARE(subjects(), (QStringList{"report final", "report draft", "Quarterly REPORT"}));

        listView->setCurrentIndex(shown->index(0, 0));
        widget.list()->sortBy(1, 0);
        QTRY_VERIFY(!widget.list()->proxy()->isSorting());
        QCOMPARE(subjects(), (QStringList{"Quarterly REPORT", "report draft", "report final"}));
        QCOMPARE(listView->currentIndex().data(PstListRoles::SubjectRole).toString(), QStringLiteral("report final"));
        widget.list()->sortBy(0, -1);
    }

    void aDamagedIndexIsRebuiltBeforeAnswering()
    {
        const QString path = m_dir.filePath(QStringLiteral("damaged.pst"));
        QVERIFY(QFile::copy(m_path, path));
        PstViewWidget widget;
        QVERIFY(openWholeFile(widget, path));
        // Every page but the first damaged after the index was built.
        QFile index(searchIndexPath(path));
        QVERIFY(index.open(QIODevice::ReadWrite));
        QByteArray bytes = index.readAll();
        for (qsizetype page = PstSearchIndexLimits::kPageSize; page < bytes.size(); page += PstSearchIndexLimits::kPageSize)
            bytes[page + 100] = char(bytes[page + 100] ^ 1);
        QVERIFY(index.seek(0) && index.write(bytes) == bytes.size());
        index.close();

        QString statusWhileRebuilding;
        connect(widget.tree(), &PstTreeController::searchIndexPreparing, this,
                [&] { statusWhileRebuilding = widget.searchStatus()->text(); });
        auto* model = qobject_cast<PstListModel*>(widget.list()->proxy()->sourceModel());
        widget.findChild<QLineEdit*>(QStringLiteral("searchBox"))->setText(QStringLiteral("report budget"));
        QTRY_COMPARE_WITH_TIMEOUT(model->searchRows().size(), 3, 60000);
        QCOMPARE(statusWhileRebuilding, QStringLiteral("The search index was damaged and is being rebuilt…"));
        QCOMPARE(searchIndexState(searchIndexPath(path), searchIndexKey(widget.tree()->documentForPath(path))),
                 PstSearchIndexState::Usable);
    }

    // One page of the index damaged at a time, wherever it is: damage the
    // search itself meets or damage found only when the list draws the rows
    // it answered (a card, a snippet's text). Either way the index is
    // rebuilt and the list ends with the sound rows, never blank ones.
    void aDamagedIndexNeverShowsBlankRows()
    {
        const QString path = m_dir.filePath(QStringLiteral("pages.pst"));
        QVERIFY(QFile::copy(m_path, path));
        const QString query = QStringLiteral("report budget");
        // What the list shows of its rows, as the view draws them.
        auto shown = [](const PstListModel* model) {
            QStringList rows;
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row);
                rows << index.data().toString() + u'|' + index.data(PstListRoles::SubjectRole).toString() + u'|'
                        + index.data(PstListRoles::SnippetRole).toString();
            }
            rows.sort();
            return rows;
        };
        QStringList sound;
        QByteArray good;
        QByteArray bytes;
        int rebuilt = 0;
        for (qsizetype page = -1;; ++page) {
            if (page >= 0) {
                if ((page + 1) * PstSearchIndexLimits::kPageSize >= good.size())
                    break;
                bytes = good;
                const qsizetype at = (page + 1) * PstSearchIndexLimits::kPageSize + 1666;
                bytes[at] = char(bytes[at] ^ 0x04);
                QFile index(searchIndexPath(path));
                QVERIFY(index.open(QIODevice::WriteOnly) && index.write(bytes) == bytes.size());
            }
            PstViewWidget widget;
            QVERIFY(openWholeFile(widget, path));
            auto* model = qobject_cast<PstListModel*>(widget.list()->proxy()->sourceModel());
            // Damage the open itself meets is rebuilt before any search.
            auto indexBytes = [&] {
                QFile index(searchIndexPath(path));
                return index.open(QIODevice::ReadOnly) ? index.readAll() : QByteArray();
            };
            const bool damagedAtSearch = page >= 0 && indexBytes() == bytes;
            QString statusWhileRebuilding;
            connect(widget.tree(), &PstTreeController::searchIndexPreparing, this,
                    [&] { statusWhileRebuilding = widget.searchStatus()->text(); });
            widget.findChild<QLineEdit*>(QStringLiteral("searchBox"))->setText(query);
            if (page < 0) {
                QTRY_COMPARE_WITH_TIMEOUT(model->searchRows().size(), 3, 60000);
                sound = shown(model);
                QVERIFY(!sound.first().startsWith(u'|'));
                QFile index(searchIndexPath(path));
                QVERIFY(index.open(QIODevice::ReadOnly));
                good = index.readAll();
                QVERIFY(good.size() >= 4 * PstSearchIndexLimits::kPageSize);
                continue;
            }
            const QString where = QStringLiteral("page %1").arg(page + 1);
            QTRY_VERIFY2_WITH_TIMEOUT(shown(model) == sound
                                          && widget.searchStatus()->text() == QStringLiteral("pages.pst · 3 results"),
                                      qPrintable(where + u'\n' + shown(model).join(u'\n') + u'\n'
                                                 + widget.searchStatus()->text()),
                                      60000);
            if (damagedAtSearch && indexBytes() != bytes) {
                ++rebuilt;
                QCOMPARE(statusWhileRebuilding, QStringLiteral("The search index was damaged and is being rebuilt…"));
            }
        }
        QVERIFY(rebuilt > 0);
    }

    void scopes_data()
    {
        QTest::addColumn<QString>("current");  // the tree's current row before typing
        QTest::addColumn<QString>("then");     // "", "empty space" or the scope chosen in the menu
        QTest::addColumn<QString>("status");
        QTest::newRow("folder") << "Inbox" << "" << "Inbox · 2 results";
        QTest::newRow("file") << "mailbox.pst" << "" << "mailbox.pst · 3 results";
        QTest::newRow("nothing selected") << "Inbox" << "empty space" << "All open PST files · 6 results";
        QTest::newRow("this file chosen") << "Inbox" << "This file" << "mailbox.pst · 3 results";
        QTest::newRow("all files chosen") << "Inbox" << "All open files" << "All open PST files · 6 results";
        QTest::newRow("folder chosen back") << "Inbox" << "This folder and its subfolders" << "Inbox · 2 results";
    }

    void scopes()
    {
        QFETCH(QString, current);
        QFETCH(QString, then);
        QFETCH(QString, status);
        const QString second = m_dir.filePath(QStringLiteral("second.pst"));
        QVERIFY(QFile::exists(second) || QFile::copy(m_path, second));
        PstViewWidget widget;
        widget.resize(1024, 740);
        widget.show();
        QSignalSpy ready(widget.tree(), &PstTreeController::allItemsReady);
        widget.openFile(m_path);
        widget.openFile(second);
        QVERIFY(ready.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!widget.tree()->loader()->isPending(), 60000);
        auto* treeView = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
        const QAbstractItemModel* tree = treeView->model();
        const QModelIndexList found = tree->match(tree->index(0, 0), Qt::DisplayRole, current, 1,
                                                  Qt::MatchStartsWith | Qt::MatchRecursive);
        QCOMPARE(found.size(), 1);
        treeView->setCurrentIndex(found.first());
        widget.findChild<QLineEdit*>(QStringLiteral("searchBox"))->setText(QStringLiteral("budget"));
        QTRY_VERIFY_WITH_TIMEOUT(widget.searchStatus()->text().endsWith(QLatin1String(" results")), 10000);

        if (then == QLatin1String("empty space")) {
            const QPoint below(10, treeView->viewport()->height() - 5);
            QVERIFY(!treeView->indexAt(below).isValid());
            QTest::mouseClick(treeView->viewport(), Qt::LeftButton, {}, below);
            QVERIFY(!treeView->currentIndex().isValid());
            QVERIFY(!treeView->selectionModel()->hasSelection());
        } else if (!then.isEmpty()) {
            auto choose = [&](const QString& text) {
                for (QAction* action : widget.searchFields()->actions()) {
                    if (action->text() == text) {
                        action->trigger();
                        return true;
                    }
                }
                return false;
            };
            // Back to the folder: from a wider choice first.
            if (then == QLatin1String("This folder and its subfolders")) {
                QVERIFY(choose(QStringLiteral("All open files")));
                QTRY_COMPARE_WITH_TIMEOUT(widget.searchStatus()->text(),
                                          QStringLiteral("All open PST files · 6 results"), 10000);
            }
            QVERIFY(choose(then));
        }
        QTRY_COMPARE_WITH_TIMEOUT(widget.searchStatus()->text(), status, 10000);
    }

    void keyboard()
    {
        PstViewWidget widget;
        widget.resize(1024, 740);
        widget.show();
        QApplication::setActiveWindow(&widget);
        QVERIFY(QTest::qWaitForWindowActive(&widget));
        QSignalSpy ready(widget.tree(), &PstTreeController::allItemsReady);
        widget.openFile(m_path);
        QVERIFY(ready.wait(60000));
        auto* box = widget.findChild<QLineEdit*>(QStringLiteral("searchBox"));
        auto* listView = widget.findChild<PSTListView*>(QStringLiteral("listView"));
        auto* treeView = widget.findChild<QTreeView*>(QStringLiteral("treeView"));
        auto* pane = widget.findChild<QWidget*>(QStringLiteral("stackedWidget_2"));
        const QAbstractItemModel* tree = treeView->model();
        const QModelIndex inbox =
            tree->match(tree->index(0, 0), Qt::DisplayRole, QStringLiteral("Inbox"), 1, Qt::MatchStartsWith | Qt::MatchRecursive)
                .value(0);
        QVERIFY(inbox.isValid());
        treeView->setCurrentIndex(inbox);
        widget.tree()->onPressed(inbox);
        QVERIFY(listView->model()->rowCount() > 0);
        listView->setCurrentIndex(listView->model()->index(0, 0));
        QVERIFY(widget.shownItem());

        // Tab: tree, the list's sort button and list, whatever the reading
        // pane holds, then the search box.
        treeView->setFocus();
        QTRY_VERIFY(treeView->hasFocus());
        QTest::keyClick(treeView, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("btnSortBy"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), listView);
        // After the list the chain runs through the reading pane (the web
        // page keeps Tab for its own links, so the chain is read, not typed).
        QWidget* at = listView->nextInFocusChain();
        int inPane = 0;
        for (; at && at != listView; at = at->nextInFocusChain()) {
            if (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisible() || !at->isEnabled())
                continue;
            if (!pane->isAncestorOf(at))
                break;
            ++inPane;
        }
        QVERIFY(inPane > 0);
        QCOMPARE(at, box);

        // The shortcuts, from the list.
        listView->setFocus();
        QTest::keyClick(listView, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(box->hasFocus());
        box->setText(QStringLiteral("budget"));
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(box->text().isEmpty());
        box->setText(QStringLiteral("budget"));
        listView->setFocus();
        QTest::keyClick(listView, Qt::Key_Escape);
        QVERIFY(box->text().isEmpty());
        // A search that found nothing, cleared, lists the folder again.
        const int inboxRows = listView->model()->rowCount();
        box->setText(QStringLiteral("nowhere"));
        QTRY_COMPARE_WITH_TIMEOUT(widget.searchStatus()->text(), QStringLiteral("Inbox · 0 results"), 10000);
        QCOMPARE(listView->model()->rowCount(), 0);
        QTest::keyClick(listView, Qt::Key_Escape);
        QTRY_COMPARE(listView->model()->rowCount(), inboxRows);
        listView->setCurrentIndex(listView->model()->index(0, 0));
        QVERIFY(widget.shownItem());

        int asked = 0;
        widget.printer()->setDialogHook([&](QPrinter&, QWidget*) {
            ++asked;
            return false;
        });
        QTest::keyClick(listView, Qt::Key_P, Qt::ControlModifier);
        QTRY_COMPARE(asked, 1);

        auto exportDialog = [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<PstExportDialog*>(w); d && d->isVisible())
                    return d;
            }
            return static_cast<PstExportDialog*>(nullptr);
        };
        QVERIFY(!exportDialog());
        QTest::keyClick(listView, Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(exportDialog());
        delete exportDialog();

        // Each names its shortcut.
        QVERIFY(box->toolTip().contains(QLatin1String("Ctrl+F")));
        QVERIFY(widget.findChild<QToolButton*>(QStringLiteral("printBtn"))->toolTip().contains(QLatin1String("Ctrl+P")));
        QVERIFY(widget.findChild<QToolButton*>(QStringLiteral("convertBtn"))->toolTip().contains(QLatin1String("Ctrl+E")));
    }

    void resultOfAClosedFileShowsNothing()
    {
        PstViewWidget widget;
        PstSearchResult gone;
        gone.filePath = m_dir.filePath(QStringLiteral("closed.pst"));
        emit widget.list()->searchResultSelected(gone);
        QVERIFY(!widget.shownItem());
    }

    void overlayFollowsTheLatestOpen()
    {
        PstViewWidget widget;
        widget.resize(800, 600);
        widget.show();
        PstTreeController* tree = widget.tree();
        emit tree->loadingStarted();
        QVERIFY(widget.busyOverlay()->isVisible() && widget.busySpinner()->isVisible());
        QTRY_VERIFY(widget.busySpinner()->angle() >= 30);  // it turns while shown
        emit tree->loadingFinished();
        // A second open starts before the first one's hide is due.
        QTest::qWait(100);
        emit tree->loadingStarted();
        QTest::qWait(400);
        QVERIFY(widget.busyOverlay()->isVisible());
        QVERIFY(widget.busySpinner()->isVisible());
        emit tree->loadingFinished();
        QTRY_VERIFY(!widget.busyOverlay()->isVisible() && !widget.busySpinner()->isVisible());

        // Shown at least 300 ms, even for a quick open.
        QElapsedTimer shown;
        shown.start();
        emit tree->loadingStarted();
        emit tree->loadingFinished();
        QVERIFY(widget.busySpinner()->isVisible());
        QTRY_VERIFY(!widget.busySpinner()->isVisible());
        QVERIFY(shown.elapsed() >= 300);
    }
};

QTEST_MAIN(TestViewWidgetSearch)
#include "tst_viewwidget_search.moc"
