/*
 * Resolves a folder id path in a file's folder forest and writes a file or folder scope into a
 * search request, reading the path from the first level below the file node down.
 */
#include "sorrel/search/PstSearchScope.h"

#include "sorrel/search/PstSearch.h"

PstFolderItemPtr pstForestFolder(const PstFolderItemPtr& fileNode, const QList<uint64_t>& idPath)
{
    PstFolderItemPtr node = fileNode;
    for (uint64_t id : idPath) {
        // A previous id that named no subfolder ends the walk, and null is returned.
        if (!node)
            break;
        node = node->subfolderById(id);
    }
    return node;
}

void pstScopeSearch(PstSearchRequest& request, const QString& filePath, const QList<uint64_t>& idPath)
{
    request.requestedFiles = {filePath};
    request.scopeKind = idPath.isEmpty() ? PstSearchScope::File : PstSearchScope::Folder;
    // Cleared first so that a folder scope left by an earlier call never survives into a file
    // scope.
    request.scopeFile.clear();
    request.scopeFolderPath.clear();
    if (!idPath.isEmpty()) {
        request.scopeFile = filePath;
        for (uint64_t id : idPath)
            request.scopeFolderPath.append(qint64(id));
    }
}
