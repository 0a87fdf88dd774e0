/*
 * Shows the saved page bookmarks as a two-level tree: one non-editable row per document, with its
 * bookmarks beneath and each bookmark's page number kept under Qt::UserRole. The dialog never
 * treats its model as the store. Delete and a finished rename go to BookmarkManager, whose
 * bookmarksChanged rebuilds the whole tree through loadTreeData, and loadTreeData then puts the
 * user back where they were. Open and double-click emit jumpToPage, but only for documents named
 * in the openDocuments list given at construction. Button states follow the selection and the
 * current row through updateBtnStates.
 */
#include "host/window/BookmarkListDialog.h"

#include "common/Log.h"
#include "common/Theme.h"
#include "host/window/BookmarkManager.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Colours are Theme's "@name"s.
const char kButtonStyle[] =
    "QPushButton { background-color: @base; color: @text; border: 1px solid @fieldBorder; border-radius: 4px; "
    "font-size: 12px; }QPushButton:pressed { background-color: @window; }QPushButton:disabled { color: @disabledText; "
    "border-color: @disabledEdge; }";

// Documents are top-level rows and bookmarks are their children, so having a parent is the whole
// test. Null counts as no bookmark, so callers may pass currentItem() without checking it.
bool isBookmark(const QStandardItem* item) { return item && item->parent(); }

} // namespace

BookmarkListDialog::BookmarkListDialog(const QStringList& openDocuments, QWidget* parent)
    : QDialog(parent), openDocuments(openDocuments)
{
    setWindowTitle(tr("Bookmarks"));
    setFixedSize(500, 528);
    setStyleSheet(QStringLiteral("* { font-size: 12px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);

    tree = new QTreeView(this);
    tree->setAlternatingRowColors(true);
    // With no edit triggers, editing starts only when the Rename button calls edit(). A
    // double-click therefore opens the bookmark instead of editing its title.
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setIndentation(20);
    Theme::setStyleSheet(tree, QStringLiteral(
        "QTreeView { border: none; color: @text;alternate-background-color: @alternateRow; background-color: @base; }"
        "QTreeView::item { height: 20px; }QTreeView QLineEdit {  background-color: @base;  color: @text;  border: 1px "
        "solid @editorFocus;  border-radius: 2px;  padding: 0px;  margin: 2px;  font-size: 12px;}"));
    model = new QStandardItemModel(this);
    tree->setModel(model);
    layout->addWidget(tree);

    auto* buttons = new QWidget(this);
    buttons->setFixedHeight(72);
    auto* row = new QHBoxLayout(buttons);
    row->setSpacing(10);
    row->addStretch();
    auto makeButton = [&](const QString& text) {
        auto* button = new QPushButton(text, buttons);
        button->setFixedSize(68, 22);
        Theme::setStyleSheet(button, QLatin1String(kButtonStyle));
        // All three buttons start disabled; updateBtnStates, called at the end of loadTreeData,
        // enables them to match the restored current row.
        button->setEnabled(false);
        // Without auto-default no button becomes the dialog's default, so the Enter that ends a
        // rename does not also press one.
        button->setAutoDefault(false);
        row->addWidget(button);
        return button;
    };
    btnDelete = makeButton(tr("Delete"));
    btnRename = makeButton(tr("Rename"));
    btnOpen = makeButton(tr("Open"));
    layout->addWidget(buttons);

    loadTreeData();

    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, &BookmarkListDialog::updateBtnStates);
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, &BookmarkListDialog::updateBtnStates);
    // The check repeats the rule of updateBtnStates, so a document row is never put into editing.
    connect(btnRename, &QPushButton::clicked, this, [this] {
        if (isBookmark(currentItem()))
            tree->edit(tree->currentIndex());
    });
    connect(btnOpen, &QPushButton::clicked, this, &BookmarkListDialog::openCurrentBookmark);
    connect(tree, &QTreeView::doubleClicked, this, &BookmarkListDialog::openCurrentBookmark);
    connect(model, &QStandardItemModel::itemChanged, this, &BookmarkListDialog::treeViewItemChanged);
    connect(btnDelete, &QPushButton::clicked, this, &BookmarkListDialog::onDeleteButtonClicked);
    // Queued: a rename announces its change from inside the model's itemChanged,
    // while the edited item and its editor are still in use; the tree is
    // rebuilt only once that has returned.
    connect(BookmarkManager::instance(), &BookmarkManager::bookmarksChanged, this, &BookmarkListDialog::loadTreeData,
            Qt::QueuedConnection);
}

QStandardItem* BookmarkListDialog::currentItem() const { return model->itemFromIndex(tree->currentIndex()); }

void BookmarkListDialog::loadTreeData()
{
    // Where the user was, so that the rebuilt tree keeps the place.
    QString currentFile;
    int currentPage = -1;
    int currentRow = -1;
    // The place must be read before model->clear(), which drops every item and the current index
    // with them.
    if (QStandardItem* current = currentItem()) {
        currentFile = isBookmark(current) ? current->parent()->text() : current->text();
        if (isBookmark(current)) {
            currentPage = current->data(Qt::UserRole).toInt();
            currentRow = current->row();
        }
    }

    // clear() also removes the header item, so the label is set again.
    model->clear();
    model->setHorizontalHeaderLabels({tr("Bookmarks")});
    const QJsonArray files = BookmarkManager::instance()->load().value(QStringLiteral("bookmarks")).toArray();
    for (const QJsonValue& fileValue : files) {
        const QJsonObject entry = fileValue.toObject();
        auto* fileItem = new QStandardItem(entry.value(QStringLiteral("fileName")).toString());
        fileItem->setEditable(false);
        const QJsonArray children = entry.value(QStringLiteral("children")).toArray();
        for (const QJsonValue& childValue : children) {
            const QJsonObject bookmark = childValue.toObject();
            auto* item = new QStandardItem(bookmark.value(QStringLiteral("title")).toString());
            // The page is set while the item is in no model yet, so building the tree emits no
            // itemChanged and sends no rename.
            item->setData(bookmark.value(QStringLiteral("page")).toInt(), Qt::UserRole);
            fileItem->appendRow(item);
        }
        model->appendRow(fileItem);
    }
    tree->expandAll();

    // findItems matches the exact text of top-level rows in column 0; if two entries share a file
    // name, the first one is used.
    const QList<QStandardItem*> sameFile = currentFile.isEmpty() ? QList<QStandardItem*>()
                                                                  : model->findItems(currentFile);
    if (!sameFile.isEmpty()) {
        QStandardItem* restore = sameFile.first();
        // The bookmark is looked for first at its old row and then by page. After a rename, row
        // and page are unchanged, so the same row returns. After deleting row 1 (page 7) of pages
        // 3, 7, 9, row 1 holds page 9 and no child has page 7, so the document row becomes
        // current. If the document's last bookmark went, its row is gone and nothing is restored.
        if (currentPage >= 0) {
            QStandardItem* atRow = restore->child(currentRow);
            if (atRow && atRow->data(Qt::UserRole).toInt() == currentPage) {
                restore = atRow;
            } else {
                for (int r = 0; r < restore->rowCount(); ++r) {
                    if (restore->child(r)->data(Qt::UserRole).toInt() == currentPage) {
                        restore = restore->child(r);
                        break;
                    }
                }
            }
        }
        tree->setCurrentIndex(restore->index());
    }
    updateBtnStates();
}

void BookmarkListDialog::updateBtnStates()
{
    // A current index can remain while nothing is selected; hasSelection keeps all buttons
    // disabled in that case.
    QStandardItem* item = tree->selectionModel()->hasSelection() ? currentItem() : nullptr;
    btnDelete->setEnabled(item != nullptr);
    btnRename->setEnabled(isBookmark(item));
    // Open needs the bookmark's document to be in openDocuments, compared as the stored fileName
    // text.
    btnOpen->setEnabled(isBookmark(item) && openDocuments.contains(item->parent()->text()));
}

void BookmarkListDialog::openCurrentBookmark()
{
    QStandardItem* item = currentItem();
    // The same test as the Open button's state is needed here, because a double-click arrives
    // whatever state the button is in.
    if (!isBookmark(item) || !openDocuments.contains(item->parent()->text()))
        return;
    emit jumpToPage(item->parent()->text(), item->data(Qt::UserRole).toInt());
}

void BookmarkListDialog::onDeleteButtonClicked()
{
    QStandardItem* item = currentItem();
    if (!item)
        return;
    // A document row is removed whole with page -1, and a bookmark row removes the first bookmark
    // of that page in that document. The tree is not touched here; the rebuild follows
    // bookmarksChanged.
    if (isBookmark(item))
        BookmarkManager::instance()->removeBookmark(item->parent()->text(), item->data(Qt::UserRole).toInt());
    else
        BookmarkManager::instance()->removeBookmark(item->text(), -1);
}

void BookmarkListDialog::treeViewItemChanged(QStandardItem* item)
{
    // Document rows cannot be edited, so only bookmark rows carry a new title worth storing.
    if (!isBookmark(item))
        return;
    const QString fileName = item->parent()->text();
    const int page = item->data(Qt::UserRole).toInt();
    const QString title = item->text();
    mw::logInfo(QStringLiteral("Rename bookmark of %1, page %2 -> %3").arg(fileName).arg(page).arg(title));
    BookmarkManager::instance()->renameBookmark(fileName, page, title);
}
