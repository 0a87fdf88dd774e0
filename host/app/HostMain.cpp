#include "host/app/HostMain.h"

#include "common/Log.h"
#include "common/Platform.h"
#include "host/app/CommandLine.h"
#include "host/app/SingleInstance.h"
#include "host/shell/ApplicationStartup.h"
#include "host/shell/CustomWindowFrame.h"
#include "host/window/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Set before any Qt object exists; a value the caller already set wins, so a
// headless machine can pass its own Chromium flags.
void prepareWebEngineEnvironment()
{
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                "--disable-background-networking --disable-sync --num-raster-threads=4 --enable-zero-copy");
}

void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int marrowinMain(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // --help and --version answer before any Qt object exists: they need
    // no display and leave no trace.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine::Parsed early = CommandLine::parse(rawArguments);
    if (early.request == CommandLine::Request::Help) {
        print(stdout, CommandLine::helpText());
        return 0;
    }
    if (early.request == CommandLine::Request::Version) {
        print(stdout, CommandLine::versionText());
        return 0;
    }
    prepareWebEngineEnvironment();
    // The module's web views need shared GL contexts, which must be asked
    // for before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    auto app = std::make_unique<QApplication>(argc, argv);
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    QApplication::setFont(font);

    // Qt has taken its own options (-platform ...); what is left is ours.
    const CommandLine::Parsed commandLine = CommandLine::parse(QCoreApplication::arguments());
    if (commandLine.request == CommandLine::Request::Error) {
        print(stderr, commandLine.error);
        return 2;
    }
    if (SingleInstance::handOverToRunningInstance(commandLine.files))
        return 0;

    ApplicationStartup::run();

    // The frame adopts the window; deleting the frame deletes both.
    auto* w = new MainWindow;
    const QScreen* screen = QGuiApplication::primaryScreen();
    w->resize(MainWindow::initialSize(screen ? screen->availableGeometry().size() : QSize(1920, 1040)));

    // Posted first, so the figure is not held up by the documents opened below.
    QTimer::singleShot(0, w, [sinceStart] {
        mw::logInfo(QStringLiteral("[profile] Main window shown: %1 ms after start").arg(sinceStart.elapsed()));
    });

    FrameCallbacks callbacks;
    callbacks.openFile = [w](const QString& path) { w->openFile(path); };
    callbacks.fileAction = [w](AppMenu::FileAction action) {
        if (action == AppMenu::AddFile)
            w->on_btnOpenFile_clicked();
        else if (action == AppMenu::CloseFile)
            w->closeCurrentDocument();
        else if (action == AppMenu::OpenManagerBookmarks)
            w->showBookmarkManagerDialog();
    };

    // Handed-over files arrive from the event loop, after their connection
    // has gone: opening one may run a message box.
    SingleInstance::startServer([w](const QStringList& files) {
        Platform::bringToFront(w);
        w->openFiles(files);
    });
    if (!commandLine.files.isEmpty())
        QTimer::singleShot(0, w, [w, files = commandLine.files] { w->openFiles(files); });

    auto frame = std::make_unique<CustomWindowFrame>(w, nullptr, callbacks);
    frame->restoreWindowState();
    // Every way out (the close button, Quit, the window manager) ends the loop.
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, frame.get(), &CustomWindowFrame::saveWindowState);
    frame->show();

    const int result = QApplication::exec();
    frame.reset();
    app.reset();
    return result;
}
