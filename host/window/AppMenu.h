#pragma once
// The drop-down menu behind the frame's menu button: adding and closing
// documents, recent documents, the bookmarks of page-based editions, the
// user guide, the product's web links, the log folder, the About box and
// quitting. The entries with keys (Ctrl+O, Ctrl+W, F1, Ctrl+Q) work in the
// whole window the menu is attached to; no other key is taken, so the
// document modules keep theirs.

#include "common/ProductProfile.h"

#include <QObject>
#include <memory>

class QAction;
class QKeySequence;
class QMenu;
class QPushButton;

class AppMenu : public QObject {
    Q_OBJECT
public:
    enum FileAction {
        AddFile = 1,
        ClearAll = 2,
        SelectAll = 3,
        AppClose = 4,
        ClearFinishedItems = 5,
        AddBookmark = 6,
        OpenManagerBookmarks = 7,
        CloseFile = 8,
    };
    Q_ENUM(FileAction)

    // The number each help entry carries as its data.
    enum HelpEntry {
        UserGuideEntry = 100,
        FeedbackEntry = 102,
        AboutEntry = 103,
        ShowLogEntry = 105,
    };

    // The bookmarks are offered in the editions of page-based documents.
    explicit AppMenu(QObject* parent = nullptr, const QString& editionId = ProductProfile::editionId());
    ~AppMenu() override;

    // Makes the menu the button's drop-down menu; its keys work in the
    // button's window.
    void attachTo(QPushButton* button);
    // The entries that have keys, in menu order.
    QList<QAction*> shortcutActions() const;

    QMenu* menu() const { return topMenu.get(); }
    QMenu* recentFilesMenu() const { return recentMenu; }
    // Fills the Recent Files submenu from the file, as before it shows.
    void refreshRecentFiles();

    // index.html of the user guide installed with the program; empty when it
    // is not installed.
    static QString userGuidePath();
    // Runs the About box modally over the active window.
    static void showAbout();

signals:
    void fileActionTriggered(AppMenu::FileAction action);
    void recentFileTriggered(QString filePath);

private slots:
    void onHelpMenuTriggered(QAction* action);
    void onBookmarkMenuTriggered(QAction* action);

private:
    QAction* makeEntry(int data);
    QAction* makeFileEntry(FileAction fileAction, const QKeySequence& key);
    void retranslate();

    std::unique_ptr<QMenu> topMenu;
    QMenu* recentMenu = nullptr;
    QMenu* bookmarkMenu = nullptr;
    QAction* addBookmarkAction = nullptr;
    QAction* manageBookmarksAction = nullptr;
    QAction* addFileAction = nullptr;
    QAction* closeFileAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* userGuideAction = nullptr;
    QAction* feedbackAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* showLogAction = nullptr;
};
