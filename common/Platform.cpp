#include "common/Platform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

namespace Platform {

void bringToFront(QWidget* window)
{
    if (!window)
        return;
    QWidget* top = window->window();
    if (top->isMinimized()) {
        top->showNormal();
    } else if (!top->isVisible()) {
        top->setAttribute(Qt::WA_QuitOnClose);
        top->show();
    }
    top->raise();
    top->activateWindow();
}

namespace {

// Asks the freedesktop file manager to show path (method ShowItems or
// ShowFolders); false when no file manager answered.
bool callFileManager(const QString& method, const QString& absolutePath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{QUrl::fromLocalFile(absolutePath).toString()} << QString();
    // Bounded wait: an activatable file manager may take a moment to start.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

UrlOpener& urlOpener()
{
    static UrlOpener opener;
    return opener;
}

// Whether the desktop names a default application for the MIME type (or
// one of its aliases). Unknown (true) where xdg-mime is missing or does
// not answer within 3 s: the desktop's opener then decides.
bool hasDefaultApplication(const QMimeType& type)
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty() || !type.isValid())
        return true;
    for (const QString& name : QStringList{type.name()} + type.aliases()) {
        QProcess query;
        query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), name});
        if (!query.waitForFinished(3000)) {
            query.kill();
            query.waitForFinished(1000);
            return true;
        }
        if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
            continue;
        if (!query.readAllStandardOutput().trimmed().isEmpty())
            return true;
    }
    return false;
}

} // namespace

void setUrlOpener(UrlOpener opener) { urlOpener() = std::move(opener); }

bool openWithDefaultApplication(const QString& filePath)
{
    if (filePath.isEmpty())
        return false;
    const QFileInfo info(filePath);
    const QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    if (const UrlOpener& opener = urlOpener())
        return opener(url);
    if (!hasDefaultApplication(QMimeDatabase().mimeTypeForFile(info)))
        return false;
    return QDesktopServices::openUrl(url);
}

bool revealInFileManager(const QString& filePath)
{
    if (filePath.isEmpty())
        return false;
    const QFileInfo info(filePath);
    const QString absolute = info.absoluteFilePath();
    if (callFileManager(QStringLiteral("ShowItems"), absolute))
        return true;
    const QString folder = info.isDir() ? absolute : info.absolutePath();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool openFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    if (callFileManager(QStringLiteral("ShowFolders"), absolute))
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(absolute));
}

} // namespace Platform
