// The application menu: its entries per edition, the recent files (the JSON
// file's reading and writing rules, order, limit, exact paths, a damaged
// file set aside, and the submenu), the About box and the installed user guide.
#include "common/JsonFile.h"
#include "common/ProductProfile.h"
#include "host/window/AboutDialog.h"
#include "host/window/AppMenu.h"
#include "host/window/RecentFiles.h"

#include <Corbelin/SupportFoundation.h>

#include "WindowTestSupport.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Writes raw bytes over the recent-files list so a test can start from any content, well-formed or
// not. The return type stays void because QVERIFY returns from the enclosing function when it
// fails.
void writeRecentFile(const QByteArray& content)
{
    QFile file(recentFilesPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Flattens a menu into the texts its actions show, with "--" for each separator, so a whole menu
// layout can be compared against one string list. An entry that opens a submenu shows its title,
// as "Recent Files" does in entriesPerEdition.
QStringList entryTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("--") : action->text());
    return texts;
}

// Returns the inode number of the file at path, or 0 when stat fails, for example when nothing
// exists there. Comparing the number before and after a save tells a file that was replaced from
// one that was rewritten in place.
ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class TestAppMenu : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void recentFilesOrderLimitAndExactPaths();
    void readingRules_data();
    void readingRules();
    void recentFilesAreReplacedWholeAndFailuresLogged();
    void damagedListIsSetAside_data();
    void damagedListIsSetAside();
    void recentFilesSubmenu();
    void entriesPerEdition_data();
    void entriesPerEdition();
    void bookmarkEntriesAskTheFrame();
    void aboutBox();
    void userGuideIsInstalledAndWhole();

private:
    // Directory handed to InitializeLogConfig. It lives as long as the test object, so the log
    // stays in place through every test that reads it.
    QTemporaryDir logs;
};

void TestAppMenu::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Marrowin"));
    QVERIFY(Corbelin::ILogConfig::InitializeLogConfig(logs.path().toStdString()));
}

void TestAppMenu::init()
{
    // Each test starts with no list and no set-aside copy. It also starts with no directory at the
    // list's path; recentFilesAreReplacedWholeAndFailuresLogged leaves one there, and only
    // removeRecursively deletes it.
    QFile::remove(recentFilesPath());
    QFile::remove(recentFilesPath() + QStringLiteral(".damaged"));
    QDir(recentFilesPath()).removeRecursively();
}

void TestAppMenu::recentFilesOrderLimitAndExactPaths()
{
    // The list must be recent_files.json, directly inside the product's config directory.
    QCOMPARE(QFileInfo(recentFilesPath()).fileName(), QStringLiteral("recent_files.json"));
    QCOMPARE(QFileInfo(recentFilesPath()).absolutePath(), ProductProfile::configDirectory());

    addRecentFile(QStringLiteral("/mail/a.pst"));
    addRecentFile(QStringLiteral("/mail/b.pst"));
    // Another letter case is another file on Linux; a path that cleans to
    // the same file is the same entry.
    addRecentFile(QStringLiteral("/mail/A.pst"));
    addRecentFile(QStringLiteral("/mail/old/../b.pst"));
    // Newest first, with duplicates moved rather than repeated. Trace: a, b, A, then old/../b,
    // which cleans to /mail/b.pst. That entry moves b to the front, giving b, A, a. "A" stays a
    // separate entry because the comparison is case-sensitive.
    QCOMPARE(loadRecentFiles(), QStringList({QStringLiteral("/mail/b.pst"), QStringLiteral("/mail/A.pst"),
                                             QStringLiteral("/mail/a.pst")}));

    addRecentFile(QString());
    // A relative path is resolved against the working directory at the moment it is added. The
    // working directory is restored at once so later steps and tests see the usual one.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QDir::tempPath());
    addRecentFile(QStringLiteral("relative.pst"));
    QDir::setCurrent(previous);
    QCOMPARE(loadRecentFiles().first(), QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("relative.pst")));

    // Twelve additions against a limit of ten keep 12 down to 3, newest first. Entries 1 and 2 and
    // every older entry fall off the end.
    for (int i = 1; i <= 12; ++i)
        addRecentFile(QStringLiteral("/mail/%1.pst").arg(i));
    QStringList newest;
    for (int i = 12; i >= 3; --i)
        newest.append(QStringLiteral("/mail/%1.pst").arg(i));
    QCOMPARE(loadRecentFiles(), newest);
}

void TestAppMenu::readingRules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");
    QStringList fifteen;
    QByteArray fifteenJson = "[";
    for (int i = 1; i <= 15; ++i) {
        fifteen.append(QStringLiteral("/m/%1.pst").arg(i));
        fifteenJson += (i > 1 ? "," : "") + QByteArray("\"/m/") + QByteArray::number(i) + ".pst\"";
    }
    fifteenJson += "]";
    // A hand-edited list of fifteen is cut to its first ten when read. A top-level object,
    // truncated JSON and an empty file each read as no entries.
    QTest::newRow("fifteen entries by hand") << fifteenJson << fifteen.mid(0, 10);
    QTest::newRow("an object") << QByteArray("{\"files\": [\"/m/a.pst\"]}") << QStringList();
    QTest::newRow("not JSON") << QByteArray("[\"/m/a.pst\", ") << QStringList();
    QTest::newRow("empty file") << QByteArray() << QStringList();
    // Repeats keep only their first occurrence; blank strings, numbers and null are skipped.
    QTest::newRow("repeats, blanks and non-strings")
        << QByteArray("[\"/m/a.pst\", \"\", 7, null, \"/m/a.pst\", \"/m/b.pst\"]")
        << QStringList({QStringLiteral("/m/a.pst"), QStringLiteral("/m/b.pst")});
}

void TestAppMenu::readingRules()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    writeRecentFile(content);
    QCOMPARE(loadRecentFiles(), expected);
    // The next addition replaces whatever was there with a sound list.
    addRecentFile(QStringLiteral("/m/new.pst"));
    // Whatever was read, adding puts the new path first and keeps at most nine old ones, so the
    // total stays ten. For the fifteen-entry row the result is new.pst followed by /m/1 to /m/9.
    QCOMPARE(loadRecentFiles(), QStringList(QStringLiteral("/m/new.pst")) + expected.mid(0, 9));
}

void TestAppMenu::recentFilesAreReplacedWholeAndFailuresLogged()
{
    addRecentFile(QStringLiteral("/m/a.pst"));
    const ino_t before = inodeOf(recentFilesPath());
    QVERIFY(before != 0);
    addRecentFile(QStringLiteral("/m/b.pst"));
    // A new file took the old one's place: the old one was never truncated.
    QVERIFY(inodeOf(recentFilesPath()) != before);
    // No temporary or backup file may remain in the config directory beside the list after the
    // replacement.
    QCOMPARE(QDir(ProductProfile::configDirectory()).entryList(QDir::Files), QStringList(QStringLiteral("recent_files.json")));
    QCOMPARE(loadRecentFiles(), QStringList({QStringLiteral("/m/b.pst"), QStringLiteral("/m/a.pst")}));

    // Nothing can be written where a directory stands: logged, no crash.
    QFile::remove(recentFilesPath());
    // A directory standing at the list's own path makes every save fail.
    QVERIFY(QDir().mkpath(recentFilesPath()));
    addRecentFile(QStringLiteral("/m/c.pst"));
    // The log text is passed as the failure message, so a missing line shows what was logged
    // instead.
    QVERIFY2(readLog().contains(QStringLiteral("Could not save ") + recentFilesPath()), qPrintable(readLog()));
    // Loading where a directory stands reads as no entries.
    QCOMPARE(loadRecentFiles(), QStringList());
}

void TestAppMenu::damagedListIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("trusted");
    // Builds the checked form: an object with version and files, serialized with a checksum. The
    // version defaults to the current one, so each row can break exactly one rule.
    const auto checked = [](const QJsonValue& files, int version = kRecentFilesVersion) {
        return JsonFile::serializeChecked({{"version", version}, {"files", files}}, QJsonDocument::Indented);
    };
    const QJsonArray two{"/m/a.pst", "/m/b.pst"};
    QTest::newRow("sound") << checked(two) << true;
    QByteArray flipped = checked(two);
    // The bytes are changed after serializing, so the stored checksum no longer matches the
    // content.
    flipped.replace("/m/b.pst", "/m/c.pst");
    QTest::newRow("checksum mismatch") << flipped << false;
    QByteArray cut = checked(two);
    // Dropping the last four bytes leaves a file that is cut off mid-document.
    cut.chop(4);
    QTest::newRow("cut short") << cut << false;
    QTest::newRow("wrong version") << checked(two, 3) << false;
    // Each of these rows is well-formed and correctly checksummed but breaks one content rule: a
    // relative path, a number among the paths, files that is not an array, or eleven entries.
    // Unlike the unchecked form, which is trimmed to ten, a checked list over ten counts as
    // damaged.
    QTest::newRow("relative path") << checked(QJsonArray{"/m/a.pst", "m/b.pst"}) << false;
    QTest::newRow("path of the wrong type") << checked(QJsonArray{"/m/a.pst", 7}) << false;
    QTest::newRow("list of the wrong type") << checked("/m/a.pst") << false;
    QJsonArray eleven;
    for (int i = 0; i < 11; ++i)
        eleven.append(QStringLiteral("/m/%1.pst").arg(i));
    QTest::newRow("more than ten") << checked(eleven) << false;
    // A plain array with no checksum is the older form and is accepted. Its relative entry is
    // dropped: the menu shows only a.pst and b.pst, and the rewritten file holds only those two.
    QTest::newRow("older form without checksum") << QByteArray(R"(["/m/a.pst", "relative.pst", "/m/b.pst"])") << true;
}

// A damaged list is set aside as it was, said once, and the menu shows no
// recent files; an older list is read and rewritten at once in the checked form.
void TestAppMenu::damagedListIsSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, trusted);
    writeRecentFile(content);
    // Only log lines written after this point are counted for this row.
    const qsizetype logged = readLog().size();
    AppMenu menu;
    // Refreshing twice shows the damage is logged once and not on every refresh; by the second
    // refresh the file has already been set aside.
    menu.refreshRecentFiles();
    menu.refreshRecentFiles();
    // Entries are numbered from 1 and show only the file name.
    const QStringList shown = trusted ? QStringList({QStringLiteral("1. a.pst"), QStringLiteral("2. b.pst")})
                                      : QStringList(QStringLiteral("No Recent Files"));
    QCOMPARE(entryTexts(menu.recentFilesMenu()), shown);

    const QString line = QStringLiteral("Recent files list %1 is damaged").arg(recentFilesPath());
    QCOMPARE(readLog().mid(logged).count(line), trusted ? 0 : 1);
    QFile aside(recentFilesPath() + QStringLiteral(".damaged"));
    QCOMPARE(aside.exists(), !trusted);
    if (trusted) {
        QFile file(recentFilesPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // After a single refresh the file on disk parses as Sound. For the older-form row this
        // proves it was rewritten at once in the checked form, without its relative entry.
        const JsonFile::CheckedRead read = JsonFile::parseChecked(file.readAll());
        QVERIFY(read.status == JsonFile::Checked::Sound);
        QCOMPARE(read.document.object().value("files").toArray(), QJsonArray({"/m/a.pst", "/m/b.pst"}));
        return;
    }
    // The damaged file is moved, not copied: nothing remains at the list's path, and the .damaged
    // copy is byte-identical to what was written.
    QVERIFY(!QFileInfo::exists(recentFilesPath()));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), content);
    // The next addition starts a sound list.
    addRecentFile(QStringLiteral("/m/new.pst"));
    QCOMPARE(loadRecentFiles(), QStringList(QStringLiteral("/m/new.pst")));
}

void TestAppMenu::recentFilesSubmenu()
{
    AppMenu menu;
    QMenu* recent = menu.recentFilesMenu();
    menu.refreshRecentFiles();
    // With no list the submenu holds a single placeholder, and that placeholder is disabled.
    QCOMPARE(entryTexts(recent), QStringList(QStringLiteral("No Recent Files")));
    QVERIFY(!recent->actions().first()->isEnabled());

    addRecentFile(QStringLiteral("/mail/plain.pst"));
    addRecentFile(QStringLiteral("/mail/R&D archive.pst"));
    // The entries added after the refresh appear only because opening the submenu reads the list
    // again.
    emit recent->aboutToShow(); // the submenu reads the file each time it opens
    // R&D was added last and so comes first. Its "&" is doubled so Qt does not take it as a
    // shortcut marker, while the tooltip keeps the full path unchanged.
    QCOMPARE(entryTexts(recent), QStringList({QStringLiteral("1. R&&D archive.pst"), QStringLiteral("2. plain.pst")}));
    QCOMPARE(recent->actions().first()->toolTip(), QStringLiteral("/mail/R&D archive.pst"));

    QSignalSpy chosen(&menu, &AppMenu::recentFileTriggered);
    QSignalSpy fileActions(&menu, &AppMenu::fileActionTriggered);
    // Choosing an entry emits recentFileTriggered with that entry's full path and emits no
    // fileActionTriggered.
    recent->actions().at(1)->trigger();
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.first().first().toString(), QStringLiteral("/mail/plain.pst"));
    QCOMPARE(fileActions.count(), 0);
}

void TestAppMenu::entriesPerEdition_data()
{
    QTest::addColumn<QString>("edition");
    QTest::addColumn<QStringList>("entries");
    // The web link only when the product has a web page.
    QStringList help = {QStringLiteral("User Guide"), QStringLiteral("Show Log in File Manager"),
                        QStringLiteral("About"), QStringLiteral("--"), QStringLiteral("Quit")};
    // "Feedback and Support" goes second in the help block only when a website exists. aboutBox
    // checks the same condition for the More Info button.
    if (!ProductProfile::websiteUrl().isEmpty())
        help.insert(1, QStringLiteral("Feedback and Support"));
    const QStringList recent = {QStringLiteral("Add Files…"), QStringLiteral("Close File"), QStringLiteral("Recent Files"),
                                QStringLiteral("--")};
    const QStringList bookmarks = {QStringLiteral("Bookmarks"), QStringLiteral("--")};
    QTest::newRow("this edition") << QStringLiteral("MARROWIN") << recent + help;
    QTest::newRow("attachment edition") << QStringLiteral("TASSELBY") << recent + help;
    // Only this edition gets the Bookmarks submenu and its separator, placed between the file
    // entries and the help entries.
    QTest::newRow("all-modules edition") << QStringLiteral("LUMENFOLD") << recent + bookmarks + help;
}

void TestAppMenu::entriesPerEdition()
{
    QFETCH(QString, edition);
    QFETCH(QStringList, entries);
    AppMenu menu(nullptr, edition);
    // No update check: the package manager updates the program.
    QCOMPARE(entryTexts(menu.menu()), entries);
    QCOMPARE(menu.menu()->title(), QStringLiteral("Help"));
    QPushButton button;
    menu.attachTo(&button);
    // attachTo must hand the button this same menu object, not a copy.
    QCOMPARE(button.menu(), menu.menu());
}

void TestAppMenu::bookmarkEntriesAskTheFrame()
{
    AppMenu menu(nullptr, QStringLiteral("LUMENFOLD"));
    // Index 4 is Bookmarks in this edition's layout: Add Files, Close File, Recent Files,
    // separator, Bookmarks.
    QMenu* bookmarks = menu.menu()->actions().at(4)->menu();
    QVERIFY(bookmarks);
    QCOMPARE(entryTexts(bookmarks), QStringList({QStringLiteral("Add Bookmarks"), QStringLiteral("Manage Bookmarks")}));
    QSignalSpy fileActions(&menu, &AppMenu::fileActionTriggered);
    for (QAction* action : bookmarks->actions())
        action->trigger();
    QCOMPARE(fileActions.count(), 2);
    // The bookmark entries do nothing themselves. Each one only emits fileActionTriggered with its
    // FileAction value, in menu order.
    QCOMPARE(fileActions.at(0).first().value<AppMenu::FileAction>(), AppMenu::AddBookmark);
    QCOMPARE(fileActions.at(1).first().value<AppMenu::FileAction>(), AppMenu::OpenManagerBookmarks);
}

void TestAppMenu::aboutBox()
{
    // Without a window icon the dialog's iconLabel pixmap would be null and the check below would
    // fail.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/img/icons/pst_icon.ico")));
    AboutDialog about;
    // The dialog lives on the stack, so closing it must not delete it.
    about.setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("lab_product"))->text(), QStringLiteral("Marrowin"));
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("lab_version"))->text(), QStringLiteral("Version 2.3.0"));
    const QString rights = about.findChild<QLabel*>(QStringLiteral("lab_copyright"))->text();
    QVERIFY(rights.contains(QString::number(QDate::currentDate().year())) && rights.contains(QStringLiteral("Tarnwick")));
    QVERIFY(!about.findChild<QLabel*>(QStringLiteral("iconLabel"))->pixmap().isNull());
    // The licences of the program and of the libraries it is built on.
    const QString credits = about.findChild<QLabel*>(QStringLiteral("lab_credits"))->text();
    for (const char* part : {"libpst</a> (GNU General Public License, version 2 or later)",
                             "Qt</a> (<a href=\"https://www.gnu.org/licenses/lgpl-3.0.html\">GNU Lesser General Public "
                             "License</a>, version 3)"})
        QVERIFY2(credits.contains(QLatin1String(part)), part);
    QCOMPARE(about.findChild<QPushButton*>(QStringLiteral("btnMoreInfo"))->isHidden(),
             ProductProfile::websiteUrl().isEmpty());

    // Closed by its button.
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(about.findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    QVERIFY(!about.isVisible());
    // The Close button hides the dialog with a Rejected result.
    QCOMPARE(about.result(), int(QDialog::Rejected));
}

void TestAppMenu::userGuideIsInstalledAndWhole()
{
    const QString guide = AppMenu::userGuidePath();
    QVERIFY2(QFile::exists(guide), qPrintable(guide));
    const QDir dir = QFileInfo(guide).dir();
    // The guide's folder must hold a page for each of the five tasks listed below.
    const QStringList pages = dir.entryList({QStringLiteral("*.html")});
    for (const char* task : {"open", "read", "search", "convert", "print"})
        QVERIFY2(pages.contains(QLatin1String(task) + QStringLiteral(".html")), task);
    // Every page's local links lead somewhere.
    static const QRegularExpression link(QStringLiteral("(?:href|src)=\"([^\"#:]+)\""));
    for (const QString& page : pages) {
        QFile file(dir.filePath(page));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        for (auto m = link.globalMatch(html); m.hasNext();) {
            const QString target = m.next().captured(1);
            QVERIFY2(dir.exists(target), qPrintable(page + QStringLiteral(" -> ") + target));
        }
    }
}

QTEST_MAIN(TestAppMenu)
#include "tst_appmenu.moc"
