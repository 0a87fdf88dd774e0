#pragma once
// What a search covers: all open files, one file, or one folder of a file
// with its subfolders. The window (the tree's selection) and marrowin-cli
// (--folder) both scope a request through pstScopeSearch, from the folder's
// id path.
// Plain data: no lock, no thread.

#include "sorrel/folders/PstFolderItem.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

struct PstSearchRequest;

enum class PstSearchScope {
    AllFiles,  // every open file
    File,      // one file
    Folder,    // one folder of one file, with its subfolders
};

// The folder at idPath (folder ids from the first level below the file
// node down) in the forest whose file node is fileNode; fileNode itself for
// an empty path; null when fileNode is null or an id names no subfolder.
PstFolderItemPtr pstForestFolder(const PstFolderItemPtr& fileNode, const QList<uint64_t>& idPath);

// Limits request to the file at filePath (empty idPath) or to the folder at
// idPath in it: requestedFiles, scope kind, scope file and folder path.
void pstScopeSearch(PstSearchRequest& request, const QString& filePath, const QList<uint64_t>& idPath);
