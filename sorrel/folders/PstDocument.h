#pragma once
// Opens one PST file: libpst's open, the index from the cache or the file,
// the extended attributes, then the folder skeleton as a file node. A short-
// lived object; the handle lives on in the file node it parses.

#include "sorrel/folders/PstFolderItem.h"
#include "sorrel/pstfile/PstLibrary.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class PstDocument {
public:
    // The step at which the last open or parse failed. Open also covers a
    // file that cannot be read or is no Outlook data file at all.
    enum class Failure { None, Open, Index, ExtendedAttributes, NoFolders };

    PstDocument();

    // Checks without blocking that path is a readable regular file that
    // starts with the Outlook signature (a FIFO or a device is "not a
    // file"), calls fileReached once it is, then opens it.
    bool open(const QString& path, const std::function<void()>& fileReached = {});
    // The file node with its first folder level, or null.
    PstFolderItemPtr parse(const QString& path);

    QString path() const { return m_path; }
    const PstFileHandle& handle() const { return m_handle; }
    Failure failure() const { return m_failure; }
    // "pst_open", "index", "extended attributes", "no folders"; empty for None.
    static QString failureText(Failure failure);
    // Why the last open or parse failed, for the user (translated, lower
    // case, no full stop): "no such file", "permission denied", "not an
    // Outlook data file", "damaged header", "damaged index", ...; empty when
    // nothing failed.
    QString failureReason() const { return m_reason; }

private:
    // One try at open: pst_open, the index (from the cache when useCache,
    // else from the file, then cached), the name-to-id map. fromCache tells
    // whether the index came from the cache.
    bool openOnce(const QString& path, bool useCache, bool& fromCache);
    bool openFile(const QString& path);
    // False when the cache is missing, stale or fails its checks (then it is
    // deleted, and the log says so).
    bool loadIndexFromCache(const QString& cachePath);
    // The index read by our b-tree reader, and the cache written unless the
    // index was damaged; false when the file has none.
    bool loadIndexFromFile(const QString& cachePath);
    // A failure after a cache load only marks the failure (open() retries
    // without the cache); otherwise it fails the open.
    bool loadNameMap(bool fromCache);
    void fail(Failure failure, const QString& warning, const QString& reason);
    // Before libpst sees the file: a readable file that starts with the
    // Outlook signature. Otherwise records the reason and returns false.
    bool checkReadableOutlookFile(const QString& path);

    QString m_path;
    PstFileHandle m_handle;
    Failure m_failure = Failure::None;
    QString m_reason;
};

// The child loader every folder of an open file keeps: reads the folder's
// child descriptors (for a file node: its top-of-folders node alone, the IPM
// subtree Outlook shows) into subfolders and items, in descriptor order, through
// pstReadFolderChild. What is not the user's, and descriptors that do not
// parse, are skipped. Takes the library lock per descriptor.
void pstLoadFolderChildren(PstFolderItem& folder, QList<PstFolderItemPtr>& subfolders,
                           QList<std::shared_ptr<PstItem>>& items);

// The subfolder loader every folder of an open file keeps beside it: the
// subfolders alone, item descriptors stepped over without a parse (the tree
// needs no more; the item list reads the items off the GUI thread). Takes
// the library lock per descriptor.
void pstLoadFolderSubfolders(PstFolderItem& folder, QList<PstFolderItemPtr>& subfolders);

// Gives folder the two loaders above.
void pstSetFolderLoaders(PstFolderItem& folder);

// Which children a walk over a folder reads: folder descriptors alone,
// item descriptors alone (the others are stepped over without a parse), or
// both.
enum class PstChildren { All, FoldersOnly, ItemsOnly };

// The walk under every reader of a folder's children: each shown record of
// the kinds asked for goes to visit, in descriptor order (a subfolder with
// its loaders, an item with its depth and descriptor; neither linked to the
// folder; damagedBefore: the damaged children met before it); the walk
// stops when visit answers false. resumeAfter, when not 0,
// is a child descriptor of the folder: the walk starts after it (a read
// stopped there goes on). Answers the number of damaged children met (for
// pstReportDamaged), or -1 when visit stopped the walk. handle: the
// folder's file (folder.document() when empty, which climbs its parents);
// held while the walk runs. Given the handle it reads nothing of the folder
// but its descriptor id and depth, so it may run on any thread while the
// folder is shown. Takes the library lock per descriptor, through
// pstReadFolderChild.
int pstVisitFolderChildren(const PstFolderItem& folder, PstChildren which, uint64_t resumeAfter,
                           const std::function<bool(std::shared_ptr<PstItem>&& record, int damagedBefore)>& visit,
                           PstFileHandle handle = {});

// The folder with descriptor id `id` below a loaded file node, found through
// the descriptor lookup: only the folders on its way down from the file
// node are read, not their siblings. The list runs from the top of folders
// (the file node's own record of it) down to that folder, each record linked
// to the one above, each with the child loader; keep the list while the folder is used. Empty when the id names
// no folder of the file, or one that is not shown or lies below one that is
// not shown.
QList<PstFolderItemPtr> pstFolderPathById(const PstFolderItemPtr& fileNode, uint64_t id);
