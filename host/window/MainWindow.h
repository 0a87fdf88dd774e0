#pragma once
// The content of the program's window: hosts the document modules' widgets,
// routes every file the user opens to its module, runs the Open Document
// dialog, accepts dropped files and offers the modules the host interface.

#include "common/DocumentPlugin.h"
#include "host/window/OpenFailures.h"
#include "host/window/StatusMessageList.h"

#include <QMainWindow>
#include <QPointer>

class BrowserTabWidget;
class DocumentPluginManager;
class QStatusBar;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow, public IDocumentWidgetHost {
    Q_OBJECT
    Q_PROPERTY(QString activeReaderModuleId READ activeReaderModuleId)

public:
    // The layout of the edition this program was built as.
    explicit MainWindow(QWidget* parent = nullptr);
    // The layout of the given edition ("MARROWIN", "LUMENFOLD", "TASSELBY").
    explicit MainWindow(const QString& editionId, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Module id of a file by its suffix ("pst", "pdf", ...); empty when none.
    static QString moduleIdForFile(const QString& path);
    // "PDF Reader", ...; the product's display name for the empty or an
    // unknown id.
    static QString moduleLabel(const QString& moduleId);
    // 1104 x 750, or the minimum 900 x 560 on screens too small for it.
    static QSize initialSize(const QSize& availableScreenSize);

    // Opens documents in order. Those that cannot be opened are named, each
    // with its reason, in one box once the modules have tried every file
    // handed to them (a module that says it is opening holds the box back).
    void openFiles(const QStringList& paths);
    void openFile(const QString& path) { openFiles({path}); }
    bool openFileIfAllowed(const QString& path);
    // Closes the document the user is on: the current tab, or on the PST
    // page the module's current file.
    void closeCurrentDocument();

    QString activeReaderModuleId() const { return activeModuleId; }
    // The filter of the Open Document dialog.
    QString openDialogFilter() const;
    DocumentPluginManager* documentPluginManager() const { return pluginManager; }
    QWidget* pstWidget() const { return pstModuleWidget; }

    // IDocumentWidgetHost
    QString temporaryDirectory() const override;
    void showStatusMessage(QObject* owner, const QString& text) override;
    void clearStatusMessage(QObject* owner) override;

signals:
    void bookmarkCommandsEnabledChanged(bool enabled);

public slots:
    void showHomePage();
    void showBookmarkManagerDialog();
    void on_btnOpenFile_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onPstFileOpened(QString path);
    void onPstFileOpenFailedWithReason(QString path, QString reason);
    void onPstOpeningChanged(bool opening);

private:
    bool isEdition(const char* editionId) const;
    bool ensurePstModuleWidget();
    // Whether a file goes to the PST page: whatever the PST module's
    // plug-in reads (.pst, .ost).
    bool isPstModuleFile(const QString& path) const;
    bool isAllowedInActiveModule(const QString& path) const;
    // The paths allowed in the active module; each other one is refused
    // with a box of its own.
    QStringList allowedInActiveModule(const QStringList& paths);
    // Opens one file; a failure found here is added to openFailures.
    void openOne(const QString& path);
    void addOpenFailure(const QString& path, const QString& reason);
    // Shows the collected failures from the event loop unless a module is
    // still opening files or the box is already up.
    void scheduleOpenFailures();
    void showOpenFailures();
    void buildHomePage();
    void onHomeCardClicked(const QString& moduleId);
    void showPstPage();
    void openInNewTab(const QString& path);
    void showModulePage(const QString& moduleId);
    void showEmptyPageAfterLastTab(bool winmail);
    void setActiveModule(const QString& moduleId);
    void updateTitle();
    void refreshStatusBar();
    void refreshBookmarkState();
    BrowserTabWidget* tabWidgetForModule(const QString& moduleId) const;

    Ui::MainWindow* ui = nullptr;
    QString edition;
    DocumentPluginManager* pluginManager = nullptr;
    bool homeMode = false;
    QWidget* homePage = nullptr;
    QWidget* readerPage = nullptr;
    QWidget* winmailPage = nullptr;
    QWidget* pstPage = nullptr;
    QPointer<QWidget> pstModuleWidget;
    QString activeModuleId;
    StatusMessageList statusMessages;
    QStatusBar* statusBarWidget = nullptr;
    QList<OpenFailure> openFailures;
    bool pstModuleOpening = false;
    bool openFailuresScheduled = false;
    bool openFailuresShowing = false;
};
