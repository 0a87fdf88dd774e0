/*
 * Opens a PST file in a fixed order. First it checks the file through a non-blocking descriptor,
 * then calls pst_open, loads the index from the cache or through the b-tree reader, and loads the
 * name-to-id map. A failure records a Failure step and a translated reason and drops the shared
 * handle, so a later parse returns null until open creates a new handle. When the map fails after
 * a cache load, open deletes that cache and tries once more from the file. parse builds the file
 * node, which takes over the handle. The free functions walk a folder's child descriptors through
 * the index table, where a file node's only child is its top of folders.
 */
#include "sorrel/folders/PstDocument.h"

#include "common/Log.h"
#include "sorrel/folders/PstFolderChildren.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstIndexCache.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Deeper folder chains are damage (or a loop in the descriptor tree).
constexpr qsizetype kMaxFolderDepth = 1000;

// Why a file does not open, for the user.
const char* const kNoSuchFile = QT_TRANSLATE_NOOP("PstDocument", "no such file");
const char* const kNotAFile = QT_TRANSLATE_NOOP("PstDocument", "not a file");
const char* const kPermissionDenied = QT_TRANSLATE_NOOP("PstDocument", "permission denied");
const char* const kCannotBeRead = QT_TRANSLATE_NOOP("PstDocument", "cannot be read");
const char* const kNotOutlookFile = QT_TRANSLATE_NOOP("PstDocument", "not an Outlook data file");
const char* const kOutOfMemory = QT_TRANSLATE_NOOP("PstDocument", "out of memory");
const char* const kDamagedHeader = QT_TRANSLATE_NOOP("PstDocument", "damaged header");
const char* const kDamagedIndex = QT_TRANSLATE_NOOP("PstDocument", "damaged index");
const char* const kDamagedPropertyMap = QT_TRANSLATE_NOOP("PstDocument", "damaged property map");
const char* const kNoFolders = QT_TRANSLATE_NOOP("PstDocument", "no folders found");

// QT_TRANSLATE_NOOP only marks the strings above for extraction; they are translated here, so this
// context must stay "PstDocument" for the translations to be found.
QString reasonText(const char* text) { return QCoreApplication::translate("PstDocument", text); }
} // namespace

// makePstFileHandle may give a null handle; openOnce reports that case as out of memory.
PstDocument::PstDocument() : m_handle(makePstFileHandle()) {}

// Untranslated step names for logs; None breaks out of the switch and yields the empty string.
QString PstDocument::failureText(Failure failure)
{
    switch (failure) {
    case Failure::None:
        break;
    case Failure::Open:
        return QStringLiteral("pst_open");
    case Failure::Index:
        return QStringLiteral("index");
    case Failure::ExtendedAttributes:
        return QStringLiteral("extended attributes");
    case Failure::NoFolders:
        return QStringLiteral("no folders");
    }
    return {};
}

// Dropping the handle makes parse return null, and open creates a new handle before its next
// attempt.
void PstDocument::fail(Failure failure, const QString& warning, const QString& reason)
{
    mw::logWarning(warning);
    m_failure = failure;
    m_reason = reason;
    m_handle.reset();
}

bool PstDocument::checkReadableOutlookFile(const QString& path)
{
    // Opened without blocking and checked on the descriptor itself: a FIFO
    // or a device never reaches libpst, whose open would wait for a writer.
    QString reason;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK lets a FIFO open return at once instead of waiting for a writer, O_NOCTTY keeps a
    // terminal from becoming the controlling terminal, and O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ENOTDIR, where a component of the path is not a directory, is reported the same way as a
        // missing file.
        reason = errno == ENOENT || errno == ENOTDIR ? reasonText(kNoSuchFile)
            : errno == EACCES || errno == EPERM     ? reasonText(kPermissionDenied)
                                                    : reasonText(kCannotBeRead);
    } else {
        struct stat st {};
        char signature[4] = {};
        if (::fstat(fd, &st) != 0)
            reason = reasonText(kCannotBeRead);
        else if (!S_ISREG(st.st_mode))
            reason = reasonText(kNotAFile);
        else if (::pread(fd, signature, sizeof signature, 0) != ssize_t(sizeof signature)
                 || std::memcmp(signature, "!BDN", sizeof signature) != 0)
            reason = reasonText(kNotOutlookFile);
        ::close(fd);
    }
    if (reason.isEmpty())
        return true;
    fail(Failure::Open, QStringLiteral("Failed to open %1: %2.").arg(path, reason), reason);
    return false;
}

bool PstDocument::open(const QString& path, const std::function<void()>& fileReached)
{
    // Clears any earlier failure so that a successful open leaves None and an empty reason.
    m_failure = Failure::None;
    m_reason.clear();
    if (!checkReadableOutlookFile(path))
        return false;
    if (fileReached)
        fileReached();
    // The handle is null after an earlier failure has reset it.
    if (!m_handle)
        m_handle = makePstFileHandle();
    bool fromCache = false;
    if (openOnce(path, true, fromCache))
        return true;
    // Only the case where the index came from the cache and the name map then failed gets a second
    // try; every other failure is final.
    if (!fromCache || m_failure != Failure::ExtendedAttributes)
        return false;
    // A cache that passed its checks but does not describe the file (it was
    // damaged in a way the checks cannot see) must not lock the file out:
    // drop it and read the index from the file once more.
    mw::logInfo(QStringLiteral("Pst index cache does not fit the file; reading the index again."));
    QFile::remove(PstIndexCache::cachePathFor(path));
    m_failure = Failure::None;
    m_reason.clear();
    // loadNameMap dropped the handle, so the retry starts from a fresh libpst structure.
    m_handle = makePstFileHandle();
    return openOnce(path, false, fromCache);
}

bool PstDocument::openOnce(const QString& path, bool useCache, bool& fromCache)
{
    fromCache = false;
    // A null handle here means makePstFileHandle returned nothing.
    if (!m_handle) {
        m_failure = Failure::Open;
        m_reason = reasonText(kOutOfMemory);
        return false;
    }
    QElapsedTimer total;
    total.start();
    if (!openFile(path))
        return false;
    // Runs on every attempt, whether or not this attempt uses the cache.
    PstIndexCache::pruneCacheFiles();
    const QString cachePath = PstIndexCache::cachePathFor(path);
    // An empty cache path means no cache read; loadIndexFromFile then gets the empty path, and no
    // missing save is reported.
    if (useCache && !cachePath.isEmpty())
        fromCache = loadIndexFromCache(cachePath);
    if (!fromCache && !loadIndexFromFile(cachePath))
        return false;
    if (!loadNameMap(fromCache))
        return false;
    // The path is recorded only once every step has succeeded.
    m_path = path;
    mw::logInfo(QStringLiteral("Open file completed"));
    mw::logInfo(QStringLiteral("[profile] pst_open+index: %1 ms").arg(total.elapsed()));
    return true;
}

bool PstDocument::openFile(const QString& path)
{
    pst_file* pf = m_handle.get();
    bool opened = false;
    {
        const PstLock lock;
        // pst_open returns 0 on success.
        opened = pst_open(pf, QFile::encodeName(path).constData(), nullptr) == 0;
        // A rejected file may leave its stream closed but still set; the
        // half-filled structure must not reach pst_close (a double fclose).
        // Forgetting it leaks at most the name strings.
        if (!opened)
            std::memset(pf, 0, sizeof(pst_file));
    }
    if (!opened)
        fail(Failure::Open, QStringLiteral("Failed to open, pst_open error."), reasonText(kDamagedHeader));
    return opened;
}

bool PstDocument::loadIndexFromCache(const QString& cachePath)
{
    QElapsedTimer timer;
    timer.start();
    bool loaded = false;
    {
        const PstLock lock;
        loaded = pstUseCachedIndex(lock, m_handle.get(), cachePath);
    }
    if (loaded) {
        // Happens only after a successful load.
        PstIndexCache::touchCacheFile(cachePath);
        mw::logInfo(QStringLiteral("[profile] pst index from cache: %1 ms").arg(timer.elapsed()));
    }
    return loaded;
}

bool PstDocument::loadIndexFromFile(const QString& cachePath)
{
    QElapsedTimer timer;
    timer.start();
    PstIndexOpening index;
    {
        const PstLock lock;
        index = pstReadIndex(lock, m_handle.get(), cachePath);
    }
    const PstBTreeReport& report = index.report;
    // Unreadable fails the open. Damaged goes on with a warning, and Loaded goes on quietly.
    if (index.result == PstBTreeResult::Unreadable) {
        mw::logInfo(QStringLiteral("Pst index not readable by the b-tree reader (%1).")
                        .arg(report.firstProblem.isEmpty() ? QStringLiteral("unsupported") : report.firstProblem));
        fail(Failure::Index, QStringLiteral("Failed to open, pst_load_index error."), reasonText(kDamagedIndex));
        return false;
    }
    if (index.result == PstBTreeResult::Damaged)
        mw::logWarning(QStringLiteral("Damaged pst index, opening what could be read: %1").arg(report.summary()));
    mw::logInfo(QStringLiteral("[profile] pst index from file: %1 ms, %2 blocks, %3 descriptors")
                    .arg(timer.elapsed())
                    .arg(report.blocks)
                    .arg(report.descriptors));
    // An index with no descriptors fails even when the reader reported it as loaded.
    if (!report.descriptors) {
        fail(Failure::Index, QStringLiteral("Failed to open, pst_load_index error."), reasonText(kDamagedIndex));
        return false;
    }
    // A damaged file is read again at every open, so that the damage is
    // reported each time rather than hidden behind a cache.
    if (index.result == PstBTreeResult::Loaded && !index.saved && !cachePath.isEmpty())
        mw::logWarning(QStringLiteral("Failed to save pst index cache (ignored)."));
    return true;
}

bool PstDocument::loadNameMap(bool fromCache)
{
    PstNameMapResult attributes = PstNameMapResult::Failed;
    {
        const PstLock lock;
        attributes = pstLoadExtendedAttributesChecked(lock, m_handle.get());
    }
    if (attributes == PstNameMapResult::Damaged)
        mw::logWarning(QStringLiteral("The name-to-id map is damaged; the file opens without named properties."));
    if (attributes != PstNameMapResult::Failed)
        return true;
    // No warning is logged here and no reason is set; open looks at m_failure together with
    // fromCache to decide on its retry.
    if (fromCache) { // open() tries once more without the cache
        m_failure = Failure::ExtendedAttributes;
        m_handle.reset();
    } else {
        fail(Failure::ExtendedAttributes, QStringLiteral("Failed to open, pst_load_extended_attributes error."),
             reasonText(kDamagedPropertyMap));
    }
    return false;
}

PstFolderItemPtr PstDocument::parse(const QString& path)
{
    // The handle is null when open failed or was never called.
    if (!m_handle)
        return {};
    QElapsedTimer timer;
    timer.start();
    mw::logInfo(QStringLiteral("Start parsing PST document."));

    auto fileNode = std::make_shared<PstFolderItem>();
    fileNode->setDepth(0);
    fileNode->setName(QFileInfo(path).fileName());
    fileNode->setFilePath(path);
    // The file node shares the handle, so the file stays open after this object is gone.
    fileNode->setDocument(m_handle);

    const PstStoreTop store = pstReadStoreTop(m_handle.get());
    // indexed is false when the file has no index table or the table's first entry is not valid.
    if (!store.indexed) {
        fail(Failure::NoFolders, QStringLiteral("Parsing failed, invalid PST header."), reasonText(kDamagedHeader));
        return {};
    }
    const PstNode& top = store.top;
    if (!top.id) {
        fail(Failure::NoFolders, QStringLiteral("Parsing failed, top of folders not found."),
             reasonText(kNoFolders));
        return {};
    }

    // The file node carries the top of folders' descriptor id; at depth 0, pstVisitFolderChildren
    // reads that node itself rather than its children.
    fileNode->setId(top.parentId);
    fileNode->setDescriptorId(top.id);
    fileNode->setChildNodes(top.childCount);
    // The loaders must be set before loadChildren, which calls the child loader.
    pstSetFolderLoaders(*fileNode);
    // Its one child is the top of folders: nothing but a folder to read.
    fileNode->loadChildren();
    // Needs the children loaded just above, because it labels the matching subfolder.
    pstLabelTopFolder(*fileNode, store);
    mw::logInfo(QStringLiteral("Parsed Pst document completed."));
    mw::logInfo(QStringLiteral("[profile] parse skeleton: %1 ms, top folders=%2")
                    .arg(timer.elapsed())
                    .arg(fileNode->subfolders().size()));
    return fileNode;
}

void pstSetFolderLoaders(PstFolderItem& folder)
{
    folder.setChildLoader(pstLoadFolderChildren);
    folder.setSubfolderLoader(pstLoadFolderSubfolders);
}

int pstVisitFolderChildren(const PstFolderItem& folder, PstChildren which, uint64_t resumeAfter,
                           const std::function<bool(std::shared_ptr<PstItem>&& record, int damagedBefore)>& visit,
                           PstFileHandle handle)
{
    // An empty handle falls back to the folder's document.
    if (!handle)
        handle = folder.document();
    if (!handle || !folder.descriptorId())
        return 0;
    pst_file* pf = handle.get();
    PstIndexTablePtr table;
    {
        const PstLock lock;
        // The lock covers only the table lookup; pstReadFolderChild takes it again for each
        // descriptor.
        table = pstFileIndex(lock, pf);
    }
    if (!table)
        return 0;
    // A file node keeps its top of folders' id; that node is its one child.
    PstNode node = table->node(folder.descriptorId());
    // Below depth 0 the walk starts at the first child of the folder's node.
    if (folder.depth() != 0)
        node = table->nodeAt(node.firstChild);
    // Below the file node only the top of folders: the IPM subtree is all
    // Outlook shows, not the folders it keeps beside it.
    const bool topOnly = folder.depth() == 0;
    // For a file node, resumeAfter is ignored and its one child is read again.
    if (resumeAfter && !topOnly) {
        const PstNode last = table->node(resumeAfter);
        // The resume point must be a sibling of the folder's children; an unknown id or a foreign
        // one ends the walk with 0.
        if (!last.valid() || last.parent != node.parent)
            return 0;
        node = table->nodeAt(last.nextSibling);
    }
    int damaged = 0;
    // With topOnly the loop runs at most once, because the next node is always invalid.
    for (; node.valid(); node = topOnly ? PstNode() : table->nodeAt(node.nextSibling)) {
        const bool isFolder = pstIsFolderNode(node);
        // Descriptors of the other kind are stepped over without a parse.
        if ((which == PstChildren::FoldersOnly && !isFolder) || (which == PstChildren::ItemsOnly && isFolder))
            continue;
        PstFolderChild child = pstReadFolderChild(pf, node, folder);
        switch (child.outcome) {
        case PstChildOutcome::Item:
            // A stop returns -1, and the damaged count gathered so far is lost.
            if (!visit(std::move(child.record), damaged))
                return -1;
            break;
        case PstChildOutcome::Folder:
            // A subfolder gets its loaders before visit sees it, so it can load its own children
            // later.
            pstSetFolderLoaders(static_cast<PstFolderItem&>(*child.record));
            if (!visit(std::move(child.record), damaged))
                return -1;
            break;
        case PstChildOutcome::Damaged:
            ++damaged;
            break;
        // These outcomes are neither passed on nor counted as damaged.
        case PstChildOutcome::NotShown:
        case PstChildOutcome::Unparsed:
        case PstChildOutcome::NoItem:
            break;
        }
    }
    return damaged;
}

void pstLoadFolderChildren(PstFolderItem& folder, QList<PstFolderItemPtr>& subfolders,
                           QList<std::shared_ptr<PstItem>>& items)
{
    // The lambda always returns true, so damaged is never -1 here.
    const int damaged = pstVisitFolderChildren(folder, PstChildren::All, 0, [&](std::shared_ptr<PstItem>&& record, int) {
        if (record->kind() == PstItemKind::Folder)
            subfolders.append(std::static_pointer_cast<PstFolderItem>(std::move(record)));
        else
            items.append(std::move(record));
        return true;
    });
    // Damaged item descriptors are counted only by this loader; the subfolder loader neither
    // counts nor reports them.
    pstReportDamaged(folder, damaged);
}

void pstLoadFolderSubfolders(PstFolderItem& folder, QList<PstFolderItemPtr>& subfolders)
{
    // Damaged item descriptors are not read here: the items' reader counts them.
    pstVisitFolderChildren(folder, PstChildren::FoldersOnly, 0, [&](std::shared_ptr<PstItem>&& record, int) {
        subfolders.append(std::static_pointer_cast<PstFolderItem>(std::move(record)));
        return true;
    });
}

QList<PstFolderItemPtr> pstFolderPathById(const PstFolderItemPtr& fileNode, uint64_t id)
{
    // Only a file node with a handle and a top of folders can be searched.
    if (!fileNode || fileNode->depth() != 0 || !fileNode->handle() || !fileNode->descriptorId())
        return {};
    // Ensures the file node's record of the top of folders exists, since the path starts from it.
    fileNode->loadChildren();
    pst_file* pf = fileNode->handle().get();
    PstIndexTablePtr table;
    {
        const PstLock lock;
        table = pstFileIndex(lock, pf);
    }
    const PstNode top = table ? table->node(fileNode->descriptorId()) : PstNode();
    if (!top.valid())
        return {};
    // The nodes from the target up to the top of folders.
    QList<PstNode> way;
    PstNode node = table->node(id);
    // Climbs from the target until it reaches a node whose parent is the top's parent. For a
    // folder B under A under the top, way becomes top, A, B.
    for (; node.valid() && node.parent != top.parent; node = table->nodeAt(node.parent)) {
        way.prepend(node);
        // A chain longer than kMaxFolderDepth is treated as damage or a loop, and the result is
        // empty.
        if (way.size() > kMaxFolderDepth)
            return {};
    }
    // The climb either ran off the table or stopped at a sibling of the top rather than the top
    // itself.
    if (!node.valid() || node.position != top.position)
        return {};
    way.prepend(node);
    QList<PstFolderItemPtr> path;
    // The top is matched among the loaded subfolders; if it was not shown, nothing matches.
    for (const PstFolderItemPtr& first : fileNode->subfolders()) {
        if (first->descriptorId() == way.first().id)
            path.append(first);
    }
    if (path.isEmpty())
        return {};
    for (qsizetype i = 1; i < way.size(); ++i) {
        const PstFolderItemPtr& above = path.last();
        // Each step reads only the next node on the way, never its siblings; a hidden, damaged or
        // non-folder node ends the search with an empty list.
        PstFolderChild child = pstReadFolderChild(pf, way.at(i), *above);
        if (child.outcome != PstChildOutcome::Folder)
            return {};
        auto folder = std::static_pointer_cast<PstFolderItem>(child.record);
        pstSetFolderLoaders(*folder);
        folder->setParent(above);
        path.append(std::move(folder));
    }
    return path;
}
