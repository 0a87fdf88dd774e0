#include "sorrel/folders/PstDocument.h"

#include "common/Log.h"
#include "sorrel/folders/PstFolderChildren.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstIndexCache.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cstring>

namespace {
// Deeper folder chains are damage (or a loop in the descriptor tree).
constexpr qsizetype kMaxFolderDepth = 1000;
} // namespace

PstDocument::PstDocument() : m_handle(makePstFileHandle()) {}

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

void PstDocument::fail(Failure failure, const QString& warning)
{
    mw::logWarning(warning);
    m_failure = failure;
    m_handle.reset();
}

bool PstDocument::open(const QString& path)
{
    m_failure = Failure::None;
    if (!m_handle)
        m_handle = makePstFileHandle();
    bool fromCache = false;
    if (openOnce(path, true, fromCache))
        return true;
    if (!fromCache || m_failure != Failure::ExtendedAttributes)
        return false;
    // A cache that passed its checks but does not describe the file (it was
    // damaged in a way the checks cannot see) must not lock the file out:
    // drop it and read the index from the file once more.
    mw::logInfo(QStringLiteral("Pst index cache does not fit the file; reading the index again."));
    QFile::remove(PstIndexCache::cachePathFor(path));
    m_failure = Failure::None;
    m_handle = makePstFileHandle();
    return openOnce(path, false, fromCache);
}

bool PstDocument::openOnce(const QString& path, bool useCache, bool& fromCache)
{
    fromCache = false;
    if (!m_handle) {
        m_failure = Failure::Open;
        return false;
    }
    pst_file* pf = m_handle.get();
    QElapsedTimer total;
    total.start();
    {
        QMutexLocker lock(&pstLibraryMutex());
        if (pst_open(pf, QFile::encodeName(path).constData(), nullptr) != 0) {
            // A rejected file may leave its stream closed but still set; the
            // half-filled structure must not reach pst_close (a double
            // fclose). Forgetting it leaks at most the name strings.
            std::memset(pf, 0, sizeof(pst_file));
            lock.unlock();
            fail(Failure::Open, QStringLiteral("Failed to open, pst_open error."));
            return false;
        }
    }

    PstIndexCache::pruneCacheFiles();
    if (!loadIndex(path, useCache, fromCache))
        return false;

    PstNameMapResult attributes = PstNameMapResult::Failed;
    {
        QMutexLocker lock(&pstLibraryMutex());
        attributes = pstLoadExtendedAttributesChecked(pf);
    }
    if (attributes == PstNameMapResult::Damaged)
        mw::logWarning(QStringLiteral("The name-to-id map is damaged; the file opens without named properties."));
    if (attributes == PstNameMapResult::Failed) {
        if (fromCache) { // open() tries once more without the cache
            m_failure = Failure::ExtendedAttributes;
            m_handle.reset();
        } else {
            fail(Failure::ExtendedAttributes, QStringLiteral("Failed to open, pst_load_extended_attributes error."));
        }
        return false;
    }
    m_path = path;
    mw::logInfo(QStringLiteral("Open file completed"));
    mw::logInfo(QStringLiteral("[profile] pst_open+index: %1 ms").arg(total.elapsed()));
    return true;
}

bool PstDocument::loadIndex(const QString& path, bool useCache, bool& fromCache)
{
    pst_file* pf = m_handle.get();
    const QString cachePath = PstIndexCache::cachePathFor(path);
    QElapsedTimer timer;
    timer.start();
    PstIndexOpening index;
    {
        QMutexLocker lock(&pstLibraryMutex());
        index = pstOpenFileIndex(pf, cachePath, useCache && !cachePath.isEmpty());
    }
    fromCache = index.fromCache;
    if (fromCache) {
        PstIndexCache::touchCacheFile(cachePath);
        mw::logInfo(QStringLiteral("[profile] pst index from cache: %1 ms").arg(timer.elapsed()));
        return true;
    }
    const PstBTreeReport& report = index.report;
    if (index.result == PstBTreeResult::Unreadable) {
        mw::logInfo(QStringLiteral("Pst index not readable by the b-tree reader (%1).")
                        .arg(report.firstProblem.isEmpty() ? QStringLiteral("unsupported") : report.firstProblem));
        fail(Failure::Index, QStringLiteral("Failed to open, pst_load_index error."));
        return false;
    }
    if (index.result == PstBTreeResult::Damaged)
        mw::logWarning(QStringLiteral("Damaged pst index, opening what could be read: %1").arg(report.summary()));
    mw::logInfo(QStringLiteral("[profile] pst index from file: %1 ms, %2 blocks, %3 descriptors")
                    .arg(timer.elapsed())
                    .arg(report.blocks)
                    .arg(report.descriptors));
    if (!report.descriptors) {
        fail(Failure::Index, QStringLiteral("Failed to open, pst_load_index error."));
        return false;
    }
    // A damaged file is read again at every open, so that the damage is
    // reported each time rather than hidden behind a cache.
    if (index.result == PstBTreeResult::Loaded && !index.saved && !cachePath.isEmpty())
        mw::logWarning(QStringLiteral("Failed to save pst index cache (ignored)."));
    return true;
}

PstFolderItemPtr PstDocument::parse(const QString& path)
{
    if (!m_handle)
        return {};
    QElapsedTimer timer;
    timer.start();
    mw::logInfo(QStringLiteral("Start parsing PST document."));

    auto fileNode = std::make_shared<PstFolderItem>();
    fileNode->setDepth(0);
    fileNode->setName(QFileInfo(path).fileName());
    fileNode->setFilePath(path);
    fileNode->setDocument(m_handle);

    pst_file* pf = m_handle.get();
    PstNode top;
    {
        QMutexLocker lock(&pstLibraryMutex());
        const PstIndexTablePtr table = pstFileIndex(pf);
        if (!table || !table->first().valid()) {
            lock.unlock();
            fail(Failure::NoFolders, QStringLiteral("Parsing failed, invalid PST header."));
            return {};
        }
        const PstParsedItem root = pstParseItemChecked(pf, table->first().id);
        top = pstTopOfFolders(pf, root.get());
    }
    if (!top.id) {
        fail(Failure::NoFolders, QStringLiteral("Parsing failed, top of folders not found."));
        return {};
    }

    fileNode->setId(top.parentId);
    fileNode->setDescriptorId(top.id);
    fileNode->setChildNodes(top.childCount);
    fileNode->setChildLoader(pstLoadFolderChildren);
    fileNode->loadChildren();
    mw::logInfo(QStringLiteral("Parsed Pst document completed."));
    mw::logInfo(QStringLiteral("[profile] parse skeleton: %1 ms, top folders=%2")
                    .arg(timer.elapsed())
                    .arg(fileNode->subfolders().size()));
    return fileNode;
}

void pstLoadFolderChildren(PstFolderItem& folder, QList<PstFolderItemPtr>& subfolders,
                           QList<std::shared_ptr<PstItem>>& items)
{
    const PstFileHandle handle = folder.document();
    if (!handle || !folder.descriptorId())
        return;
    pst_file* pf = handle.get();
    PstIndexTablePtr table;
    {
        QMutexLocker lock(&pstLibraryMutex());
        table = pstFileIndex(pf);
    }
    if (!table)
        return;
    // A file node's children are its top of folders and the nodes after it.
    PstNode node = table->node(folder.descriptorId());
    if (folder.depth() != 0)
        node = table->nodeAt(node.firstChild);
    int damaged = 0;
    for (; node.valid(); node = table->nodeAt(node.nextSibling)) {
        PstFolderChild child = pstReadFolderChild(pf, node, folder);
        switch (child.outcome) {
        case PstChildOutcome::Item:
            items.append(std::move(child.record));
            break;
        case PstChildOutcome::Folder: {
            auto sub = std::static_pointer_cast<PstFolderItem>(child.record);
            sub->setChildLoader(pstLoadFolderChildren);
            subfolders.append(std::move(sub));
            break;
        }
        case PstChildOutcome::Damaged:
            ++damaged;
            break;
        case PstChildOutcome::NotShown:
        case PstChildOutcome::Unparsed:
        case PstChildOutcome::NoItem:
            break;
        }
    }
    pstReportDamaged(folder, damaged);
}

QList<PstFolderItemPtr> pstFolderPathById(const PstFolderItemPtr& fileNode, uint64_t id)
{
    if (!fileNode || fileNode->depth() != 0 || !fileNode->handle() || !fileNode->descriptorId())
        return {};
    fileNode->loadChildren();
    pst_file* pf = fileNode->handle().get();
    PstIndexTablePtr table;
    {
        QMutexLocker lock(&pstLibraryMutex());
        table = pstFileIndex(pf);
    }
    const PstNode top = table ? table->node(fileNode->descriptorId()) : PstNode();
    if (!top.valid())
        return {};
    // The nodes from the target up to a first-level one (the top of folders
    // or a node after it in its sibling chain).
    QList<PstNode> way;
    PstNode node = table->node(id);
    for (; node.valid() && node.parent != top.parent; node = table->nodeAt(node.parent)) {
        way.prepend(node);
        if (way.size() > kMaxFolderDepth)
            return {};
    }
    if (!node.valid())
        return {};
    PstNode beside = top;
    while (beside.valid() && beside.position != node.position)
        beside = table->nodeAt(beside.nextSibling);
    if (!beside.valid())
        return {};
    way.prepend(node);
    QList<PstFolderItemPtr> path;
    for (const PstFolderItemPtr& first : fileNode->subfolders()) {
        if (first->descriptorId() == way.first().id)
            path.append(first);
    }
    if (path.isEmpty())
        return {};
    for (qsizetype i = 1; i < way.size(); ++i) {
        const PstFolderItemPtr& above = path.last();
        PstFolderChild child = pstReadFolderChild(pf, way.at(i), *above);
        if (child.outcome != PstChildOutcome::Folder)
            return {};
        auto folder = std::static_pointer_cast<PstFolderItem>(child.record);
        folder->setChildLoader(pstLoadFolderChildren);
        folder->setParent(above);
        path.append(std::move(folder));
    }
    return path;
}
