#pragma once
// The module widget's workspace between runs (the file itself: PstSession.h).
// Restoring runs once: it reads the file, reopens its files through the
// tree's open queue and, once the queue has drained, expands and selects the
// remembered folders and puts the search text back. The list's sort and the
// panes' widths come back at once (widths only when every pane had some:
// a hidden pane is the pane toggle's to bring back). Saving follows every
// change within 200 ms (requestSave), and happens at once on save().
//
// While a restore runs (isRestoring) nothing is saved, so a crash in the
// middle of a long restore leaves the previous file as it was; the widget
// shows no warning boxes for files that fail to reopen then.
//
// Lives on the GUI thread; the save is synchronous and small.

#include <QObject>
#include <QString>
#include <QStringList>

class ListViewSortMenu;
class PstTreeController;
class QLineEdit;
class QSplitter;
class QTimer;

class PstWorkspace : public QObject {
    Q_OBJECT
public:
    // sessionPath: the file; empty for the default one.
    PstWorkspace(PstTreeController* tree, QLineEdit* searchBox, const QString& sessionPath = {},
                 QObject* parent = nullptr);

    bool isRestoring() const { return m_restoring; }
    // The list's sort menu and the panes' splitter, kept with the workspace
    // (each saved when it changes).
    void keepSort(ListViewSortMenu* menu);
    void keepPanes(QSplitter* splitter);

    // Reads the file and reopens its files; the rest follows when the open
    // queue drains.
    void restore();
    // Saves 200 ms after the last request; dropped while restoring.
    void requestSave();
    // Saves now, unless restoring.
    void save();

private:
    void onOpenQueueFinished();
    void applyRestored();

    PstTreeController* m_tree = nullptr;
    QLineEdit* m_searchBox = nullptr;
    QString m_sessionPath;
    QTimer* m_saveTimer = nullptr;
    bool m_restoring = false;
    QStringList m_restoredFiles;
    QStringList m_restoredExpanded;
    QString m_restoredCurrent;
    QString m_restoredSearchText;
    ListViewSortMenu* m_sortMenu = nullptr;
    QSplitter* m_splitter = nullptr;
    // The last widths with every pane shown, saved while a pane is hidden.
    QList<int> m_paneSizes;
};
