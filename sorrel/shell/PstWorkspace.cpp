/*
 * Saves and restores the module's workspace: the open files, the tree's expanded and current keys,
 * the search text, the list's sort and the splitter widths. Saves are delayed 200 ms by a
 * single-shot timer and dropped while a restore runs. restore() applies sort and widths at once,
 * then reopens the files through the tree and finishes in applyRestored() once the tree reports
 * openQueueFinished. keepSort() and keepPanes() must be called before restore() for sort and
 * widths to come back.
 */
#include "sorrel/shell/PstWorkspace.h"

#include "common/Log.h"
#include "sorrel/shell/PstSession.h"
#include "sorrel/tree/PstTreeController.h"

#include "sorrel/views/ListViewSortMenu.h"

#include <QLineEdit>
#include <QSplitter>
#include <QTimer>

#include <algorithm>

namespace {
// False for an empty list and for any zero width, so {200, 0, 600} (a hidden pane) is never taken
// as the panes' widths.
bool everyPaneShown(const QList<int>& sizes)
{
    return !sizes.isEmpty() && std::all_of(sizes.begin(), sizes.end(), [](int size) { return size > 0; });
}
} // namespace

PstWorkspace::PstWorkspace(PstTreeController* tree, QLineEdit* searchBox, const QString& sessionPath,
                           QObject* parent)
    : QObject(parent), m_tree(tree), m_searchBox(searchBox), m_sessionPath(pstsession::sessionPathFor(sessionPath))
{
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(200);
    connect(m_saveTimer, &QTimer::timeout, this, &PstWorkspace::save);
    // The same signal ends a restore and, outside one, marks a changed set of open files that must
    // be saved.
    connect(m_tree, &PstTreeController::openQueueFinished, this, &PstWorkspace::onOpenQueueFinished);
}

void PstWorkspace::keepSort(ListViewSortMenu* menu)
{
    m_sortMenu = menu;
    connect(menu, &ListViewSortMenu::sortChanged, this, &PstWorkspace::requestSave);
}

void PstWorkspace::keepPanes(QSplitter* splitter)
{
    m_splitter = splitter;
    connect(splitter, &QSplitter::splitterMoved, this, &PstWorkspace::requestSave);
}

void PstWorkspace::requestSave()
{
    if (!m_restoring)
        m_saveTimer->start();
}

void PstWorkspace::save()
{
    // A restore in progress has not yet brought back what the file lists:
    // the previous file stays until it is applied.
    if (m_restoring)
        return;
    m_saveTimer->stop();
    PstSession session;
    session.openFiles = m_tree->sessionFiles();
    session.expandedTreePaths = m_tree->expandedKeys();
    session.currentTreePath = m_tree->currentKey();
    session.searchText = m_searchBox->text();
    if (m_sortMenu) {
        session.sortField = m_sortMenu->currentField();
        session.sortOrder = m_sortMenu->currentOrder();
    }
    // While a pane is hidden the last widths with every pane shown are saved instead, so the next
    // run does not start with a collapsed pane.
    if (m_splitter && everyPaneShown(m_splitter->sizes()))
        m_paneSizes = m_splitter->sizes();
    session.splitterSizes = m_paneSizes;
    if (!pstsession::writeSession(m_sessionPath, session))
        mw::logWarning(QStringLiteral("Failed to save PST workspace state."));
}

void PstWorkspace::restore()
{
    const PstSession session = pstsession::readSession(m_sessionPath);
    m_restoredFiles = session.openFiles;
    m_restoredExpanded = session.expandedTreePaths;
    m_restoredCurrent = session.currentTreePath;
    m_restoredSearchText = session.searchText;
    if (m_sortMenu && !session.sortField.isEmpty())
        m_sortMenu->setSort(session.sortField, session.sortOrder);
    // Saved widths are ignored unless they match the current pane count, e.g. two widths for a
    // three-pane splitter are skipped.
    if (m_splitter && session.splitterSizes.size() == m_splitter->count() && everyPaneShown(session.splitterSizes)) {
        m_paneSizes = session.splitterSizes;
        m_splitter->setSizes(session.splitterSizes);
    }
    // With no files to reopen no queue will run, so the remembered keys and search text are
    // applied at once.
    if (m_restoredFiles.isEmpty()) {
        applyRestored();
        return;
    }
    // Set before the first openFile so saves triggered by the opens are dropped and failures are
    // not reported with boxes.
    m_restoring = true;
    for (const QString& path : std::as_const(m_restoredFiles))
        m_tree->openFile(path);
    // Every listed file was already open or unusable as a path: the queue
    // never ran, so nothing will report its end.
    if (!m_tree->isBusy())
        applyRestored();
}

void PstWorkspace::onOpenQueueFinished()
{
    if (m_restoring)
        applyRestored();
    else
        requestSave();
}

void PstWorkspace::applyRestored()
{
    m_tree->applyKeys(m_restoredExpanded, m_restoredCurrent, true);
    // A session without search text leaves what the user typed meanwhile.
    if (!m_restoredSearchText.isEmpty())
        m_searchBox->setText(m_restoredSearchText);
    // Cleared only after setText, so the save that the text change requests is dropped; the
    // requestSave below then writes the complete state once.
    m_restoring = false;
    requestSave();
}
