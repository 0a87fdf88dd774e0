#pragma once
// The few desktop operations that differ between platforms, shared by the
// host and the module.

#include <functional>

class QString;
class QUrl;
class QWidget;

namespace Platform {

// Brings window's top-level window to the front: restores it when minimised,
// shows it when hidden, then raises and activates it.
void bringToFront(QWidget* window);

// Shows filePath selected in the desktop's file manager; where no file
// manager answers, opens the containing folder instead. Returns false only
// when neither worked.
bool revealInFileManager(const QString& filePath);

// Opens folder itself in the desktop's file manager; where none answers,
// with the desktop's default handler for directories. False when neither
// worked.
bool openFolder(const QString& folder);

// Hands a local file to the desktop's default application for its type
// (QDesktopServices::openUrl). False when the desktop names no application
// for that type (asked through xdg-mime where it is installed) or none
// could be started.
bool openWithDefaultApplication(const QString& filePath);

// Replaces how openWithDefaultApplication reaches the desktop: opener gets
// the file's URL and says whether an application took it. For tests, which
// must never start a real application; an empty function restores the
// desktop's own. GUI thread.
using UrlOpener = std::function<bool(const QUrl& url)>;
void setUrlOpener(UrlOpener opener);

} // namespace Platform
