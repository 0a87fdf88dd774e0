#pragma once
// The search box of the module's widget: it turns typing into at most one
// running search task at a time, fills the status line with the scope and
// the number of results, offers the "Search in…" menu of fields and of
// scopes, and lists the folder's items again when the box is emptied.
//
// The scope chosen in the menu ("All open files", "This file", "This folder
// and its subfolders", the last one at start) is the widest a search
// covers; with no current folder in the tree it covers every open file.
//
// Typing starts no work for 250 ms; only the last text of a burst is
// searched. A text typed while a task runs waits as the one pending query
// and starts when the task answers; an answer overtaken by newer typing is
// dropped. An index found damaged, by the search or only when the list
// draws the rows it answered, is rebuilt and the search answered again
// ("The search index was damaged and is being rebuilt…"); its rows are not
// left listed blank. The scope is taken from the tree once and reused until
// the box is emptied, the scope or the tree's current folder is cleared, or
// a file opens or closes. While the background loader has no
// result for the open files the search waits for it ("Preparing…").
//
// Lives on the GUI thread. The task runs on the application-wide pool
// (PstPools::application) and
// shares with it only its copied request, the atomic cancel flag (set on new
// typing, on a closed file and at destruction) and the record cache.

#include "sorrel/folders/PstFolderItem.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/search/PstSearch.h"
#include "sorrel/threads/CancelToken.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class PstListController;
class PstTreeController;
class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
template <typename T> class QFutureWatcher;

class PstSearchController : public QObject {
    Q_OBJECT
public:
    // box: the search box, decorated here with its icon and field menu;
    // status: the status line, shown while a search stands.
    PstSearchController(QLineEdit* box, QLabel* status, PstTreeController* tree, PstListController* list,
                        QObject* parent = nullptr);
    // Cancels the running task.
    ~PstSearchController() override;

    QMenu* fieldMenu() const { return m_fieldMenu; }
    // The scope chosen in the menu.
    PstSearchScope scopeChoice() const { return m_scopeChoice; }
    void setScopeChoice(PstSearchScope scope);
    // The tree's current folder was cleared: a standing search runs again
    // over its new scope.
    void selectionCleared();
    QLabel* statusLabel() const { return m_status; }
    // The box holds more than blanks.
    bool hasQuery() const { return !trimmedText().isEmpty(); }
    // What the list shows while no search stands: the folder the tree
    // reported last (null when none).
    PstFolderItemPtr folder() const { return m_folder; }

    // The box's text again as newly typed, when it holds a query.
    void refresh();
    // A folder was selected: its items are listed, and a standing search
    // text is cleared, unless the tree is following a chosen result.
    void showFolder(const PstFolderItemPtr& folder);
    // The tree follows to the folder of the item the user chose in the list.
    void revealItem(const std::shared_ptr<PstItem>& item);
    // Parses the item of a chosen result again, reports it (null when it
    // cannot be parsed) and selects its folder.
    void openResult(const PstSearchResult& result);
    void fileOpened();
    void fileClosed();
    // The number of open files: none clears everything searched; some
    // start a standing search at once.
    void fileCountChanged(int fileCount);

signals:
    // A chosen result's item, parsed again; null when that failed.
    void resultOpened(const std::shared_ptr<PstItem>& item);

private:
    void decorateBox();
    void buildFieldMenu();
    void onTextChanged(const QString& text);
    void retype() { onTextChanged(m_text); }
    void start();
    void onFinished();
    // An index found damaged (by the search, or by drawing its rows) is
    // rebuilt; the search waits for it.
    void rebuildIndexes();
    void onRowsDamaged();
    void onFieldChosen(QAction* action);
    void rescope();
    void onAllItemsReady();
    void resetScope();
    QString trimmedText() const { return m_text.trimmed(); }

    QLineEdit* m_box = nullptr;
    QLabel* m_status = nullptr;
    PstTreeController* m_tree = nullptr;
    PstListController* m_list = nullptr;
    QTimer* m_timer = nullptr;  // 250 ms between typing and searching
    QMenu* m_fieldMenu = nullptr;
    QActionGroup* m_fieldGroup = nullptr;
    QActionGroup* m_scopeGroup = nullptr;
    PstSearchScope m_scopeChoice = PstSearchScope::Folder;
    QString m_text;  // as last received from the box
    int m_generation = 0;
    int m_generationAtStart = 0;
    QString m_lastQuery;
    QString m_scopeLabel;
    PstSearchRequest m_scope;
    bool m_scopePrepared = false;
    bool m_running = false;
    bool m_pending = false;
    // Waiting for the loader's result for the open files.
    bool m_waiting = false;
    // A search found an index damaged (deleted); it waits for its rebuild.
    bool m_rebuildingIndex = false;
    CancelToken m_cancel;  // the running search's
    QFutureWatcher<PstSearchResponse>* m_watcher = nullptr;
    std::shared_ptr<PstSearchRecordCache> m_recordCache;
    bool m_revealing = false;
    PstFolderItemPtr m_folder;
};
