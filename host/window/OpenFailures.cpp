/*
 * Reports files that could not be opened in one warning box, listing each file with its reason.
 * fileProblem finds a reason the file system itself gives before any reader is tried. text and
 * details turn the failures into the box's headline and its body of one line per file. showBox
 * puts these together and reloads Recent Files. Where a failure's reason is exactly the noSuchFile
 * string and its path is on that list, it offers a button that drops those paths.
 */
#include "host/window/OpenFailures.h"

#include "host/window/RecentFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace OpenFailures {
QString noSuchFile() { return QCoreApplication::translate("OpenFailures", "no such file"); }

// The checks run from the most basic outward: a directory that exists gives "not a file" without
// its permissions ever being looked at.
QString fileProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return noSuchFile();
    if (!info.isFile())
        return QCoreApplication::translate("OpenFailures", "not a file");
    if (!info.isReadable())
        return QCoreApplication::translate("OpenFailures", "permission denied");
    return {};
}

QString text(int count)
{
    // The %n form lets the translation choose singular or plural from count, so 1 and 3 can read
    // differently.
    return QCoreApplication::translate("OpenFailures", "%n file(s) could not be opened.", nullptr, count);
}

QString details(const QList<OpenFailure>& failures)
{
    QStringList lines;
    for (const OpenFailure& failure : failures)
        lines.append(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(failure.path), failure.reason));
    return lines.join(QLatin1Char('\n'));
}

void showBox(QWidget* parent, const QList<OpenFailure>& failures)
{
    // An empty list shows nothing and leaves the Recent Files list unread.
    if (failures.isEmpty())
        return;
    QStringList missingRecent;
    const QStringList recent = loadRecentFiles();
    for (const OpenFailure& failure : failures) {
        // The reason is compared with the translated string itself, so only failures built with
        // noSuchFile() can match. The contains check keeps a path that failed twice from being
        // listed twice for removal.
        if (failure.reason == noSuchFile() && recent.contains(failure.path) && !missingRecent.contains(failure.path))
            missingRecent.append(failure.path);
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("NativeMessageBox", "Open Failed"),
                    text(int(failures.size())), QMessageBox::Ok, parent);
    box.setInformativeText(details(failures));
    // Room for a path and its reason on one line.
    box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 36em; }"));
    QPushButton* remove = nullptr;
    if (!missingRecent.isEmpty()) {
        remove = box.addButton(QCoreApplication::translate("OpenFailures", "Remove from Recent Files"),
                               QMessageBox::ActionRole);
        remove->setObjectName(QStringLiteral("removeFromRecentFiles"));
    }
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    // clickedButton is read after exec returns; closing the box with any other button leaves
    // Recent Files untouched.
    if (remove && box.clickedButton() == remove)
        removeRecentFiles(missingRecent);
}

} // namespace OpenFailures
