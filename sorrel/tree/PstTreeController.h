#pragma once
// The folder tree of the open PST files: the tree model, its sorting proxy
// and the view, beside the open queue (PstOpenQueue) and the background
// loader (PstBackgroundLoader) it owns. The controller adds each opened file
// node to the tree (the first becomes current, every one is expanded),
// answers presses in the tree with the folder's items, offers the per-file
// context menu, names folders by their tree path keys, and selects the
// folder of an item or a search result. The search scope of the current
// selection comes from here too.
//
// The queue's and the loader's signals are the controller's own (the
// module's widget, the host and the tests connect to the controller); the
// queue's state is readable across the plug-in boundary as the properties
// busy, currentPath and pendingPaths.
//
// Lives on the GUI thread; so do the model and the view. It never walks a
// whole file: while the loader is pending, searches wait for allItemsReady.

#include "sorrel/folders/PstFolderItem.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/search/PstSearch.h"

#include <QList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QStringList>

#include <functional>
#include <memory>

class PstBackgroundLoader;
class PstOpenQueue;
class PstTreeModel;
class PstTreeViewFilterModel;
class QAction;
class QMenu;
class QPoint;
class QTreeView;

class PstTreeController : public QObject {
    Q_OBJECT
    // The open queue's state, readable across the plug-in boundary.
    Q_PROPERTY(bool busy READ isBusy)
    Q_PROPERTY(QString currentPath READ currentPath)
    Q_PROPERTY(QStringList pendingPaths READ pendingPaths)
public:
    PstTreeController(QTreeView* view, QObject* parent = nullptr);
    ~PstTreeController() override;

    QTreeView* view() const { return m_view; }
    PstTreeModel* model() const { return m_model; }
    PstTreeViewFilterModel* proxy() const { return m_proxy; }
    PstOpenQueue* openQueue() const { return m_queue; }
    PstBackgroundLoader* loader() const { return m_loader; }

    // Open files.
    void openFile(const QString& path);
    bool isBusy() const;
    QString currentPath() const;
    QStringList pendingPaths() const;
    int fileCount() const;
    // What a saved workspace lists: the paths of the open files in tree
    // order, then the file being opened, then the queued ones, each once.
    QStringList sessionFiles() const;
    // Adds an already parsed file node as an opened file is added: appended
    // below the root, made current when it is the only file, expanded.
    // Emits pstTreeViewRowChanged, not pstFileOpened (nothing was opened).
    void addFileNode(const PstFolderItemPtr& fileNode);
    // The handle of the open file with the same absolute path, or null.
    PstFileHandle documentForPath(const QString& path) const;

    // Tree selection and keys. Indexes of the view are proxy indexes; those
    // of indexForKey are source (tree model) indexes.
    PstFolderItemPtr currentFileNode() const;
    QString currentKey() const;
    QStringList expandedKeys() const;
    void applyKeys(const QStringList& expanded, const QString& current, bool announce);
    QModelIndex indexForKey(const QString& key);
    // Selects the folder that holds item (the item itself when a folder).
    void revealItem(const std::shared_ptr<PstItem>& item);
    void selectFolder(const QString& filePath, const QList<uint64_t>& idPath);
    // For a file opened for the first time: makes its Inbox current and
    // lists it (else the first folder below the top of folders that records
    // items, else the top itself when it does), as a click would. False when
    // the file is not open or has no such folder.
    bool landInFile(const QString& path);
    // Handles the current tree index again as pressed (after the loader
    // adopted its forest: the folder's items are the forest's now).
    void reselectCurrent();
    void setHideEmptyFolders(bool hide);

    // The menu for a context request at pos in the view's viewport, aimed at
    // the file node there; null on folders and empty space.
    QMenu* contextMenuAt(const QPoint& pos);
    QAction* showInExplorerAction() const { return m_actShowInExplorer; }
    QAction* closeFileAction() const { return m_actCloseFile; }
    // Closes the file of a file node index of the view.
    void closeFile(const QModelIndex& proxyIndex);

    // A search found an index damaged (and deleted it): runs the background
    // loading again, which rebuilds it; searches wait for it meanwhile.
    void rebuildSearchIndexes();
    // A search request for the current selection within the widest scope
    // wanted: every open file when nothing is current or wanted is AllFiles;
    // else the current folder's file (File, or the file node itself is
    // current), or the current folder with its subfolders (Folder).
    PstSearchRequest searchRequestTemplate(PstSearchScope wanted = PstSearchScope::Folder) const;

public slots:
    void onPressed(const QModelIndex& index);

signals:
    // The open queue.
    void loadingStarted();
    void pstFileOpening(const QString& path);
    void pstFileOpened(const QString& path);
    // reason: why, for the user ("not an Outlook data file", ...).
    void openPstFailed(const QString& path, const QString& reason);
    void loadingFinished();
    void openQueueFinished();
    // The tree.
    void pstTreeViewRowChanged(int fileCount);
    void pstFileClosed(const QString& absolutePath);
    // The user cleared the current folder (a press on the tree's empty space).
    void selectionCleared();
    // A folder (or file node) was chosen; its items are not read here: the
    // item list reads them. Null when the press found none.
    void folderSelected(const PstFolderItemPtr& folder);
    // The background loader (PstBackgroundLoader says when).
    void searchIndexPreparing();
    void allItemsLoadingStarted();
    void searchIndexProgressChanged(int done, int total);
    void searchIndexBuildFinished();
    void forestAdopted();
    void allItemsReady();

private:
    void setupView();
    void setupContextMenu();
    void connectQueue();
    void connectLoader();
    void onFileOpened(const QString& path, const PstFolderItemPtr& fileNode);
    void onContextMenuRequested(const QPoint& pos);
    void forgetLastPressed() { m_lastPressed = {}; }
    // Runs reset (a model reset) keeping the view's expanded and current folders.
    void keepView(const std::function<void()>& reset);
    // Expands the ancestors of a source index, makes it current, centres it.
    void selectSourceIndex(const QModelIndex& source);

    struct PressedIndex {
        int row = -1;
        int column = -1;
        const void* pointer = nullptr;
        const QAbstractItemModel* model = nullptr;
    };

    QTreeView* m_view = nullptr;
    PstTreeModel* m_model = nullptr;
    PstTreeViewFilterModel* m_proxy = nullptr;
    PstOpenQueue* m_queue = nullptr;
    PstBackgroundLoader* m_loader = nullptr;
    QMenu* m_contextMenu = nullptr;
    QAction* m_actShowInExplorer = nullptr;
    QAction* m_actCloseFile = nullptr;
    QPersistentModelIndex m_menuIndex;
    PressedIndex m_lastPressed;
};
