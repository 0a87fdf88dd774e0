/*
 * Builds the application's drop-down menu, a parentless QMenu owned through topMenu, and turns its
 * entries into signals or local actions. File entries capture their FileAction and emit
 * fileActionTriggered, recent-file entries carry their path as data and emit recentFileTriggered,
 * bookmark entries carry a FileAction as data, and help entries carry an entry code handled by
 * onHelpMenuTriggered. attachTo hangs the menu on a button and gives the button's window the
 * shortcut actions. All texts come from retranslate, run at construction and on each language
 * change.
 */
#include "host/window/AppMenu.h"

#include "common/MultiLanguage.h"
#include "common/Platform.h"
#include "host/window/AboutDialog.h"
#include "host/window/RecentFiles.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QUrl>

namespace {

// A file name shown as a menu text: "&" would mark a shortcut.
QString menuText(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

} // namespace

AppMenu::AppMenu(QObject* parent, const QString& editionId) : QObject(parent)
{
    // Registered so FileAction can travel through queued connections and QVariant.
    qRegisterMetaType<AppMenu::FileAction>();
    // Owned by the unique_ptr: AppMenu is a plain QObject and cannot be a QMenu's widget parent.
    topMenu = std::make_unique<QMenu>();
    topMenu->setWindowFlags(topMenu->windowFlags() | Qt::FramelessWindowHint);

    // The same keys on every desktop (a platform's standard keys may differ:
    // Ctrl+F4 closes in some).
    addFileAction = makeFileEntry(AddFile, QKeySequence(Qt::CTRL | Qt::Key_O));
    closeFileAction = makeFileEntry(CloseFile, QKeySequence(Qt::CTRL | Qt::Key_W));
    quitAction = makeFileEntry(AppClose, QKeySequence(Qt::CTRL | Qt::Key_Q));
    userGuideAction = makeEntry(UserGuideEntry);
    userGuideAction->setShortcut(QKeySequence(Qt::Key_F1));
    feedbackAction = makeEntry(FeedbackEntry);
    aboutAction = makeEntry(AboutEntry);
    showLogAction = makeEntry(ShowLogEntry);

    // The guide entry appears only when the guide file exists, and the feedback entry only when
    // the product has a web page.
    if (!userGuidePath().isEmpty())
        topMenu->addAction(userGuideAction);
    if (!ProductProfile::websiteUrl().isEmpty())
        topMenu->addAction(feedbackAction);
    topMenu->addAction(showLogAction);
    topMenu->addAction(aboutAction);
    topMenu->addSeparator();
    topMenu->addAction(quitAction);

    // First is now the first help entry; items inserted before it end up above the help part.
    QAction* first = topMenu->actions().value(0);
    // The bookmark submenu is built for every edition id except these two.
    const bool pageEditions = editionId != QLatin1String("TASSELBY") && editionId != QLatin1String("MARROWIN");
    if (pageEditions) {
        bookmarkMenu = new QMenu(topMenu.get());
        addBookmarkAction = bookmarkMenu->addAction(QString());
        addBookmarkAction->setData(int(AddBookmark));
        manageBookmarksAction = bookmarkMenu->addAction(QString());
        manageBookmarksAction->setData(int(OpenManagerBookmarks));
        topMenu->insertMenu(first, bookmarkMenu);
        topMenu->insertSeparator(first);
        connect(bookmarkMenu, &QMenu::triggered, this, &AppMenu::onBookmarkMenuTriggered);
    }

    recentMenu = new QMenu(topMenu.get());
    // Read again because the bookmark submenu may now be first. The final order is Add Files,
    // Close File, Recent Files, separator, then the bookmarks with a separator after them when
    // present, then the help entries, a separator and Quit.
    first = topMenu->actions().value(0);
    topMenu->insertAction(first, addFileAction);
    topMenu->insertAction(first, closeFileAction);
    topMenu->insertMenu(first, recentMenu);
    topMenu->insertSeparator(first);
    connect(recentMenu, &QMenu::aboutToShow, this, &AppMenu::refreshRecentFiles);
    connect(recentMenu, &QMenu::triggered, this, [this](QAction* action) {
        const QString path = action->data().toString();
        // The "No Recent Files" placeholder has no data, so an empty path is ignored and no signal
        // is sent.
        if (!path.isEmpty())
            emit recentFileTriggered(path);
    });

    connect(MultiLanguage::instance(), &MultiLanguage::languageChanged, this, &AppMenu::retranslate);
    retranslate();
}

AppMenu::~AppMenu() = default;

QAction* AppMenu::makeEntry(int data)
{
    auto* action = new QAction(this);
    // The entry code goes into the action's data, and onHelpMenuTriggered reads it back to pick
    // what to do.
    action->setData(data);
    // Straight from the action: a key triggers it without the menu.
    connect(action, &QAction::triggered, this, [this, action] { onHelpMenuTriggered(action); });
    return action;
}

QAction* AppMenu::makeFileEntry(FileAction fileAction, const QKeySequence& key)
{
    auto* action = new QAction(this);
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, [this, fileAction] { emit fileActionTriggered(fileAction); });
    return action;
}

void AppMenu::attachTo(QPushButton* button)
{
    // setMenu makes the button open the menu when clicked.
    button->setMenu(topMenu.get());
    // A menu that is not open takes no keys: its window does.
    button->window()->addActions(shortcutActions());
}

QList<QAction*> AppMenu::shortcutActions() const
{
    QList<QAction*> actions{addFileAction, closeFileAction};
    // The guide's F1 is added only when the guide entry is in the menu, so F1 does nothing without
    // a guide.
    if (topMenu->actions().contains(userGuideAction))
        actions.append(userGuideAction);
    actions.append(quitAction);
    return actions;
}

// Texts are set on every action, including ones not added to the menu, and on the bookmark actions
// only when they were built.
void AppMenu::retranslate()
{
    topMenu->setTitle(tr("Help"));
    addFileAction->setText(tr("Add Files…"));
    closeFileAction->setText(tr("Close File"));
    quitAction->setText(tr("Quit"));
    userGuideAction->setText(tr("User Guide"));
    feedbackAction->setText(tr("Feedback and Support"));
    aboutAction->setText(tr("About"));
    recentMenu->setTitle(tr("Recent Files"));
    showLogAction->setText(tr("Show Log in File Manager"));
    if (bookmarkMenu) {
        bookmarkMenu->setTitle(tr("Bookmarks"));
        addBookmarkAction->setText(tr("Add Bookmarks"));
        manageBookmarksAction->setText(tr("Manage Bookmarks"));
    }
}

void AppMenu::refreshRecentFiles()
{
    // Rebuilt each time the submenu is about to open, so it always shows the current list.
    recentMenu->clear();
    const QStringList files = loadRecentFiles();
    if (files.isEmpty()) {
        recentMenu->addAction(tr("No Recent Files"))->setEnabled(false);
        return;
    }
    for (int i = 0; i < files.size(); ++i) {
        const QString& path = files.at(i);
        QAction* action =
            recentMenu->addAction(QStringLiteral("%1. %2").arg(i + 1).arg(menuText(QFileInfo(path).fileName())));
        action->setData(path);
        action->setToolTip(QDir::toNativeSeparators(path));
    }
}

QString AppMenu::userGuidePath()
{
    // Looked for relative to the program's directory; when it is not a regular file the empty
    // result hides the guide entry.
    const QFileInfo guide(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/marrowin/guide/index.html"));
    return guide.isFile() ? QDir::cleanPath(guide.absoluteFilePath()) : QString();
}

void AppMenu::showAbout()
{
    // Modal, over the active window; the dialog deletes itself when closed, so nothing is freed
    // here.
    auto* about = new AboutDialog(QApplication::activeWindow());
    about->exec();
}

void AppMenu::onHelpMenuTriggered(QAction* action)
{
    switch (action->data().toInt()) {
    case UserGuideEntry:
        QDesktopServices::openUrl(QUrl::fromLocalFile(userGuidePath()));
        break;
    case FeedbackEntry:
        QDesktopServices::openUrl(QUrl(ProductProfile::websiteUrl()));
        break;
    case AboutEntry:
        showAbout();
        break;
    case ShowLogEntry:
        Platform::openFolder(ProductProfile::logDirectory());
        break;
    default:
        break;
    }
}

void AppMenu::onBookmarkMenuTriggered(QAction* action)
{
    const int data = action->data().toInt();
    // Only the two bookmark codes are passed on as FileAction values; any other data is ignored.
    if (data == AddBookmark || data == OpenManagerBookmarks)
        emit fileActionTriggered(FileAction(data));
}
