/*
 * Drives the folder tree of the open PST files. The constructor builds a tree model and wraps it
 * in a filter proxy that the view shows. It also creates an open queue, given a predicate that is
 * true when an absolute path already belongs to an open file node. The background loader resets
 * the model through keepView, so the expanded folders and the current folder survive the reset.
 * Opened file nodes reach the tree through onFileOpened and addFileNode, and closeFile undoes
 * those steps. Presses go through onPressed, and path keys from the model let applyKeys,
 * revealItem, selectFolder and landInFile find folders again as proxy indexes.
 */
#include "sorrel/tree/PstTreeController.h"

#include "common/Log.h"
#include "common/Platform.h"
#include "sorrel/tree/PSTTreeView.h"
#include "sorrel/tree/PstBackgroundLoader.h"
#include "sorrel/tree/PstOpenQueue.h"
#include "sorrel/tree/PstTreeModel.h"
#include "sorrel/tree/PstTreeViewFilterModel.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QTreeView>

#include <algorithm>

// Kept at file scope because Q_INIT_RESOURCE cannot be used inside a namespace.
static void initTreeResources() { Q_INIT_RESOURCE(sorrel_tree); }

namespace {

// Turns paths into absolute form, so that relative and absolute spellings of one file compare
// equal wherever a file node's path is matched or reported.
QString absolutePathOf(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

} // namespace

PstTreeController::PstTreeController(QTreeView* view, QObject* parent)
    : QObject(parent), m_view(view)
{
    // Runs first, before any model or view exists that could ask for the resources.
    initTreeResources();
    // The model starts with a fresh empty root folder, and each opened file becomes a child row of
    // it.
    m_model = new PstTreeModel(std::make_shared<PstFolderItem>(), this);
    m_proxy = new PstTreeViewFilterModel(this);
    m_proxy->setSourceModel(m_model);
    // The predicate scans the model's current file nodes on every call, so a closed file stops
    // counting as open at once.
    m_queue = new PstOpenQueue(
        [this](const QString& absolutePath) {
            const QList<PstFolderItemPtr> nodes = m_model->fileNodes();
            return std::any_of(nodes.begin(), nodes.end(), [&](const PstFolderItemPtr& node) {
                return absolutePathOf(node->filePath()) == absolutePath;
            });
        },
        this);
    m_loader = new PstBackgroundLoader(m_model, this);
    // Model resets done by the loader go through keepView, which restores expansion and the
    // current folder without announcing a press.
    m_loader->setViewKeeper([this](const std::function<void()>& reset) { keepView(reset); });

    setupView();
    setupContextMenu();
    connectQueue();
    connectLoader();
}

PstTreeController::~PstTreeController()
{
    // The background run ends before the tree it was started for goes.
    delete m_loader;
    delete m_contextMenu;
}

void PstTreeController::setupView()
{
    // A controller without a view still runs the model, queue and loader; the methods that touch
    // the view check m_view the same way.
    if (!m_view)
        return;
    // The view shows the proxy, so its indexes are proxy indexes and must be mapped before they
    // reach the model.
    m_view->setModel(m_proxy);
    m_view->setHeaderHidden(true);
    // The custom policy makes the view emit customContextMenuRequested, which
    // onContextMenuRequested handles.
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Folders are announced on mouse press, not on release or click.
    connect(m_view, &QAbstractItemView::pressed, this, &PstTreeController::onPressed);
    // Moving through the tree with the keyboard shows each folder as a click does.
    if (auto* tree = qobject_cast<PSTTreeView*>(m_view)) {
        // Keyboard moves go through the same repeat check and folder loading in onPressed.
        connect(tree, &PSTTreeView::currentChosenByKey, this, &PstTreeController::onPressed);
        connect(tree, &PSTTreeView::selectionClearedByPress, this, [this] {
            forgetLastPressed();  // the same folder pressed again is chosen again
            emit selectionCleared();
        });
    }
    connect(m_view, &QWidget::customContextMenuRequested, this, &PstTreeController::onContextMenuRequested);
}

void PstTreeController::setupContextMenu()
{
    // Parentless: the view may go before the controller.
    m_contextMenu = new QMenu;
    m_actShowInExplorer = m_contextMenu->addAction(tr("Show in File Manager"));
    m_contextMenu->addSeparator();
    m_actCloseFile = m_contextMenu->addAction(tr("Close file"));
    connect(m_actShowInExplorer, &QAction::triggered, this, [this] {
        mw::logInfo(QStringLiteral("Click the menu item to open the file path."));
        // m_menuIndex was set by contextMenuAt just before the menu opened. Being persistent, it
        // becomes invalid if that row is removed, which leaves path empty and makes the action do
        // nothing.
        const QString path = m_menuIndex.data(PstTreeModel::FilePathRole).toString();
        if (!path.isEmpty())
            Platform::revealInFileManager(path);
    });
    connect(m_actCloseFile, &QAction::triggered, this, [this] {
        mw::logInfo(QStringLiteral("Click the menu item to close the document."));
        // closeFile does nothing when m_menuIndex no longer points at a top-level proxy row.
        closeFile(m_menuIndex);
    });
}

void PstTreeController::connectQueue()
{
    // Queue signals are forwarded as the controller's own, except opened, which first adds the
    // node to the tree.
    connect(m_queue, &PstOpenQueue::started, this, &PstTreeController::loadingStarted);
    connect(m_queue, &PstOpenQueue::opening, this, &PstTreeController::pstFileOpening);
    connect(m_queue, &PstOpenQueue::opened, this, &PstTreeController::onFileOpened);
    connect(m_queue, &PstOpenQueue::failed, this, &PstTreeController::openPstFailed);
    // A drained queue emits loadingFinished and then openQueueFinished.
    connect(m_queue, &PstOpenQueue::drained, this, [this] {
        emit loadingFinished();
        emit openQueueFinished();
    });
}

void PstTreeController::connectLoader()
{
    // Loader signals are forwarded unchanged, so listeners connect to the controller only.
    connect(m_loader, &PstBackgroundLoader::searchIndexPreparing, this, &PstTreeController::searchIndexPreparing);
    connect(m_loader, &PstBackgroundLoader::allItemsLoadingStarted, this,
            &PstTreeController::allItemsLoadingStarted);
    connect(m_loader, &PstBackgroundLoader::searchIndexProgressChanged, this,
            &PstTreeController::searchIndexProgressChanged);
    connect(m_loader, &PstBackgroundLoader::searchIndexBuildFinished, this,
            &PstTreeController::searchIndexBuildFinished);
    connect(m_loader, &PstBackgroundLoader::forestAdopted, this, &PstTreeController::forestAdopted);
    connect(m_loader, &PstBackgroundLoader::allItemsReady, this, &PstTreeController::allItemsReady);
}

// ---------------------------------------------------------------- open files

void PstTreeController::openFile(const QString& path) { m_queue->enqueue(path); }
// These three back the busy, currentPath and pendingPaths properties.
bool PstTreeController::isBusy() const { return m_queue->isBusy(); }
QString PstTreeController::currentPath() const { return m_queue->currentPath(); }
QStringList PstTreeController::pendingPaths() const { return m_queue->pendingPaths(); }
// Counts the source model's top-level rows, one per open file, whatever the proxy filters out.
int PstTreeController::fileCount() const { return m_model->rowCount(); }

void PstTreeController::onFileOpened(const QString& path, const PstFolderItemPtr& fileNode)
{
    // The node is in the tree before pstFileOpened is emitted, so receivers can already find it by
    // path.
    addFileNode(fileNode);
    emit pstFileOpened(path);
}

QStringList PstTreeController::sessionFiles() const
{
    QStringList files;
    for (const auto& node : m_model->fileNodes()) {
        // File nodes with no path are left out of the session.
        if (node->filePath().isEmpty())
            continue;
        // For example, a.pst opened from /data and /data/a.pst resolve to one absolute path and
        // are listed once.
        const QString path = absolutePathOf(node->filePath());
        if (!files.contains(path))
            files << path;
    }
    // The file being opened and the queued paths are taken as the queue reports them, after the
    // open files; contains() keeps each path once.
    const QString current = currentPath();
    if (!current.isEmpty() && !files.contains(current))
        files << current;
    for (const QString& path : pendingPaths()) {
        if (!files.contains(path))
            files << path;
    }
    return files;
}

void PstTreeController::addFileNode(const PstFolderItemPtr& fileNode)
{
    // A null node changes nothing and emits nothing.
    if (!fileNode)
        return;
    m_model->appendFile(fileNode);
    // The loader is told after the row exists, so the background loading it starts again includes
    // the new file.
    m_loader->filesChanged();
    const int count = fileCount();
    emit pstTreeViewRowChanged(count);
    if (m_view) {
        const QModelIndex index = m_proxy->mapFromSource(m_model->indexOf(fileNode.get()));
        // Only the first file becomes current: a count of 1 right after appending means the tree
        // was empty. Later files leave the current folder where it was.
        if (count == 1)
            m_view->setCurrentIndex(index);
        m_view->expand(index);
    }
}

PstFileHandle PstTreeController::documentForPath(const QString& path) const
{
    const QString wanted = absolutePathOf(path);
    for (const auto& node : m_model->fileNodes()) {
        // The first node with a matching absolute path wins; with no match a default-constructed
        // handle is returned.
        if (absolutePathOf(node->filePath()) == wanted)
            return node->handle();
    }
    return {};
}

// ------------------------------------------------------------ tree operations

void PstTreeController::onPressed(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // The index is kept as plain parts and compared field by field, so a repeated press on the
    // same row, column, node and model does nothing. forgetLastPressed clears it where a repeat
    // must count, as in applyKeys, landInFile, reselectCurrent and closeFile.
    const PressedIndex pressed{index.row(), index.column(), index.internalPointer(), index.model()};
    if (pressed.row == m_lastPressed.row && pressed.column == m_lastPressed.column
        && pressed.pointer == m_lastPressed.pointer && pressed.model == m_lastPressed.model)
        return;
    m_lastPressed = pressed;

    // Indexes of the proxy are mapped to the source. Any other index is used as it is, and only an
    // index of m_model yields a folder; otherwise folderSelected carries null.
    const QModelIndex source = index.model() == m_proxy ? m_proxy->mapToSource(index) : index;
    PstFolderItem* folder = source.isValid() && source.model() == m_model ? m_model->folderAt(source) : nullptr;
    if (!folder) {
        emit folderSelected({});
        return;
    }
    // Subfolders are read on the first press of a folder, and the read is timed.
    if (!folder->subfoldersLoaded()) {
        QElapsedTimer timer;
        timer.start();
        m_model->fetchMore(source);
        // The profiling log records the folder name, the item and subfolder counts, the parse time
        // in milliseconds, and whether the loader's background run was already done.
        mw::logInfo(QStringLiteral("[profile] 点开文件夹「%1」：条目 %2 + 子文件夹 %3，这一遍解析 %4 ms（后台那趟已就绪=%5）")
                        .arg(folder->name())
                        .arg(folder->itemCount())
                        .arg(folder->subfolders().size())
                        .arg(timer.elapsed())
                        .arg(m_loader->isDirty() ? QStringLiteral("否") : QStringLiteral("是")));
    }
    // The items are the item list's to read, off the GUI thread.
    emit folderSelected(std::static_pointer_cast<PstFolderItem>(folder->shared_from_this()));
}

PstFolderItemPtr PstTreeController::currentFileNode() const
{
    if (!m_view)
        return {};
    // The view's current index is a proxy index; an invalid one maps to an invalid source index
    // and yields null.
    const QModelIndex source = m_proxy->mapToSource(m_view->currentIndex());
    if (!source.isValid())
        return {};
    return m_model->folderAt(source)->fileNode();
}

QString PstTreeController::currentKey() const
{
    if (!m_view)
        return {};
    const QModelIndex source = m_proxy->mapToSource(m_view->currentIndex());
    return source.isValid() ? m_model->pathKey(m_model->folderAt(source)) : QString();
}

QStringList PstTreeController::expandedKeys() const
{
    QStringList keys;
    if (!m_view)
        return keys;
    // Walks breadth-first from the invisible root and queues only expanded rows. The keys
    // therefore come parent before child: file A expanded with its Inbox expanded gives A's key,
    // then Inbox's key.
    QList<QModelIndex> pending{QModelIndex()};
    while (!pending.isEmpty()) {
        const QModelIndex parent = pending.takeFirst();
        const int rows = m_proxy->rowCount(parent);
        for (int r = 0; r < rows; ++r) {
            const QModelIndex child = m_proxy->index(r, 0, parent);
            if (!m_view->isExpanded(child))
                continue;
            // Keys name a folder by file path and id path, so they still resolve after a model
            // reset, where proxy rows would not.
            keys.append(m_model->pathKey(m_model->folderAt(m_proxy->mapToSource(child))));
            pending.append(child);
        }
    }
    return keys;
}

void PstTreeController::applyKeys(const QStringList& expanded, const QString& current, bool announce)
{
    if (!m_view)
        return;
    // Collapsing first makes the result exactly the given set, not a union with what was already
    // open.
    m_view->collapseAll();
    // Parent keys come before child keys, and indexForKey fetches the missing subfolders along the
    // way, so each expand finds its row; unknown keys are skipped.
    for (const QString& key : expanded) {
        const QModelIndex source = m_model->indexForKey(key);
        if (source.isValid())
            m_view->expand(m_proxy->mapFromSource(source));
    }
    const QModelIndex source = current.isEmpty() ? QModelIndex() : m_model->indexForKey(current);
    if (!source.isValid())
        return;
    const QModelIndex index = m_proxy->mapFromSource(source);
    // Forgotten so that onPressed's repeat check does not swallow an announcement of the same
    // folder.
    forgetLastPressed();
    m_view->setCurrentIndex(index);
    m_view->scrollTo(index, QAbstractItemView::EnsureVisible);
    // keepView passes false, so a model reset does not emit folderSelected again.
    if (announce)
        onPressed(index);
}

QModelIndex PstTreeController::indexForKey(const QString& key) { return m_model->indexForKey(key); }

void PstTreeController::keepView(const std::function<void()>& reset)
{
    // Read before reset, because proxy indexes and expansion state do not survive a model reset.
    const QStringList expanded = expandedKeys();
    const QString current = currentKey();
    reset();
    applyKeys(expanded, current, false);
}

void PstTreeController::selectSourceIndex(const QModelIndex& source)
{
    if (!m_view || !source.isValid())
        return;
    const QModelIndex index = m_proxy->mapFromSource(source);
    // Every ancestor is expanded, so the selected row is visible before it is scrolled to the
    // centre.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        m_view->expand(up);
    m_view->setCurrentIndex(index);
    m_view->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void PstTreeController::revealItem(const std::shared_ptr<PstItem>& item)
{
    if (!item)
        return;
    // A folder item is selected itself; any other item selects its parent folder.
    std::shared_ptr<PstFolderItem> folder = std::dynamic_pointer_cast<PstFolderItem>(item);
    if (!folder)
        folder = std::dynamic_pointer_cast<PstFolderItem>(item->parent());
    if (!folder)
        return;
    // indexOf fails for a folder object that is not one of the tree's own nodes. The folder is
    // then looked up by path key, which matches on the file path and the folder ids instead.
    QModelIndex source = m_model->indexOf(folder.get());
    if (!source.isValid()) {
        const PstFolderItemPtr file = folder->fileNode();
        if (file)
            source = m_model->indexForKey(PstTreeModel::pathKey(file->filePath(), folder->idPath()));
    }
    selectSourceIndex(source);
}

void PstTreeController::selectFolder(const QString& filePath, const QList<uint64_t>& idPath)
{
    selectSourceIndex(m_model->indexForKey(PstTreeModel::pathKey(filePath, idPath)));
}

bool PstTreeController::landInFile(const QString& path)
{
    const QString wanted = absolutePathOf(path);
    PstFolderItemPtr fileNode;
    // There is no break, so the last node with a matching path wins.
    for (const auto& node : m_model->fileNodes()) {
        if (absolutePathOf(node->filePath()) == wanted)
            fileNode = node;
    }
    // The top of folders comes first among the file's folders.
    const PstFolderItemPtr top = fileNode ? fileNode->subfolders().value(0) : PstFolderItemPtr();
    if (!m_view || !top)
        return false;
    const QModelIndex topSource = m_model->indexOf(top.get());
    // The top's subfolders may not be read yet; fetching them here lets the searches below see
    // them.
    if (m_model->canFetchMore(topSource))
        m_model->fetchMore(topSource);
    PstFolderItemPtr landing;
    for (const PstFolderItemPtr& sub : top->subfolders()) {
        // The match ignores case, so INBOX or inbox lands too.
        if (sub->name().compare(QLatin1String("Inbox"), Qt::CaseInsensitive) == 0) {
            landing = sub;
            break;
        }
    }
    // The fallback order is: Inbox, else the first subfolder with content, else the top folder
    // itself when it has content.
    for (const PstFolderItemPtr& sub : top->subfolders()) {
        if (!landing && sub->contentCount() > 0)
            landing = sub;
    }
    if (!landing && top->contentCount() > 0)
        landing = top;
    const QModelIndex index = landing ? m_proxy->mapFromSource(m_model->indexOf(landing.get())) : QModelIndex();
    if (!index.isValid())
        return false;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        m_view->expand(up);
    // Forgotten so that onPressed announces the landing folder even when it was the last one
    // pressed.
    forgetLastPressed();
    m_view->setCurrentIndex(index);
    m_view->scrollTo(index, QAbstractItemView::EnsureVisible);
    onPressed(index);
    return true;
}

void PstTreeController::reselectCurrent()
{
    if (!m_view)
        return;
    // The current index is turned into a key and back, so onPressed gets the index the model now
    // gives for that folder.
    const QString key = currentKey();
    const QModelIndex source = key.isEmpty() ? QModelIndex() : m_model->indexForKey(key);
    if (!source.isValid())
        return;
    forgetLastPressed();
    onPressed(m_proxy->mapFromSource(source));
}

void PstTreeController::setHideEmptyFolders(bool hide) { m_proxy->setHideEmptyFolders(hide); }

// ---------------------------------------------------------- context menu

QMenu* PstTreeController::contextMenuAt(const QPoint& pos)
{
    if (!m_view)
        return nullptr;
    const QModelIndex index = m_view->indexAt(pos);
    // Only top-level rows, which are the file nodes, get a menu; folders and empty space return
    // null.
    if (!index.isValid() || index.parent().isValid())
        return nullptr;
    // Kept as a persistent index, so the action handlers see the row, or an invalid index if the
    // row was removed while the menu was open.
    m_menuIndex = index;
    return m_contextMenu;
}

void PstTreeController::onContextMenuRequested(const QPoint& pos)
{
    // pos is in viewport coordinates, hence the mapping to global coordinates; exec blocks until
    // the menu closes.
    if (QMenu* menu = contextMenuAt(pos))
        menu->exec(m_view->viewport()->mapToGlobal(pos));
}

void PstTreeController::closeFile(const QModelIndex& proxyIndex)
{
    // Only valid top-level proxy indexes are accepted, so a source index or a folder index does
    // nothing.
    if (!proxyIndex.isValid() || proxyIndex.model() != m_proxy || proxyIndex.parent().isValid())
        return;
    // The path is read before the row is removed, since the index is no longer valid afterwards.
    const QString path = absolutePathOf(proxyIndex.data(PstTreeModel::FilePathRole).toString());
    // The last press may point at the removed node; forgetting it lets a later press on the row
    // that takes its place count.
    forgetLastPressed();
    m_model->removeRow(m_proxy->mapToSource(proxyIndex));
    m_loader->filesChanged();
    emit pstTreeViewRowChanged(fileCount());
    emit pstFileClosed(path);
}

// ---------------------------------------------------------- search scope

void PstTreeController::rebuildSearchIndexes()
{
    // Restarts the background loading as if the set of files had changed.
    m_loader->filesChanged();
}

PstSearchRequest PstTreeController::searchRequestTemplate(PstSearchScope wanted) const
{
    PstSearchRequest request;
    // Every open file that has a path is listed in the request, whatever the scope.
    for (const PstFolderItemPtr& node : m_model->fileNodes()) {
        if (!node->filePath().isEmpty())
            request.requestedFiles.append(absolutePathOf(node->filePath()));
    }
    const QModelIndex source = m_view ? m_proxy->mapToSource(m_view->currentIndex()) : QModelIndex();
    PstFolderItem* folder = source.isValid() ? m_model->folderAt(source) : nullptr;
    const PstFolderItemPtr file = folder ? folder->fileNode() : PstFolderItemPtr();
    // No current folder, a folder without a file node, or an explicit AllFiles request all fall
    // back to searching every file.
    if (!folder || !file || wanted == PstSearchScope::AllFiles) {
        request.scopeKind = PstSearchScope::AllFiles;
        return request;
    }
    const QString filePath = absolutePathOf(file->filePath());
    // File scope names the file and passes an empty id path, which covers the whole file.
    if (wanted == PstSearchScope::File) {
        request.scopeName = file->name();
        pstScopeSearch(request, filePath, {});
        return request;
    }
    // Otherwise the scope is the current folder, given by its label and id path.
    request.scopeName = folder->label();
    pstScopeSearch(request, filePath, folder->idPath());
    return request;
}
