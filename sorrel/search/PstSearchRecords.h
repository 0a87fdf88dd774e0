#pragma once
// Index records from item records, and the index build that runs inside
// the walk of a file (the one entry the background loader and the command
// line both call): each item is parsed once, for its record and its body
// together, on the walking thread under the library lock; its texts are
// made (HTML to text, words, compression) on the field-texts pool, and a
// writer of the index-writers pool writes the entries in walk order as they
// come: the parse alone holds the walking thread. A bounded number of items
// is under way, so memory stays flat whatever the file's size.

#include "sorrel/items/PstItem.h"
#include "sorrel/search/PstSearchRecord.h"
#include "sorrel/folders/PstForest.h"
#include "sorrel/threads/CancelToken.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// The date a result card shows for item: a mail's sent date (or "No sent
// date"), the start of appointments and tasks, a note's creation time, a
// journal entry's start; empty for contacts.
QString pstSearchDateText(const PstItem& item);

// The index record of item in a folder whose path is folderPath, at row of
// its item list, with the field texts computed from body (read from the
// same parse as the item).
PstSearchRecord pstSearchRecordFor(const PstItem& item, const QList<qint64>& folderPath, int row,
                                   const PstItemBody& body);

struct PstSearchLoad {
    CancelToken cancel;
    // False: the forest keeps its folders only (the command line's index
    // build and search); items are written to the index and let go, and with
    // a usable index no item is parsed at all.
    bool keepItems = true;
    // Index build progress: folders done of the folders of the file.
    std::function<void(int done, int total)> progress;
    // Told after the index check whether the index on disk is usable
    // (true) or is rebuilt during the walk (false).
    std::function<void(bool indexUsable)> announce;
    // Read every page of an index on disk before calling it usable (the
    // index command); otherwise its header and meta table are checked and
    // its pages as they are used.
    bool verifyPages = false;
};

struct PstSearchLoadResult {
    PstDetachedForest forest;
    bool indexUsable = false;  // a valid index is on disk afterwards
};

// Walks one open file into its prebuilt forest and, when its search index
// is missing, stale or damaged (a damaged one is deleted first, and the log
// says so), builds the index on the way. Logs the index's profile lines. A
// cancelled walk writes nothing and leaves an older index as it was.
PstSearchLoadResult pstLoadForSearch(const PstSearchDocument& document, const PstSearchLoad& load);
