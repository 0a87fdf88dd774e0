#pragma once
// The PST module's top widget: toolbar, the home page that invites the user
// to add files, and the main page with folder tree, item list and detail
// pane. It wires the controllers together: the tree (open files, folders,
// background loader), the item list, the detail pane, the search box
// (PstSearchController) and the workspace between runs (PstWorkspace).
// Everything here runs on the GUI thread.

#include "sorrel/shell/PstExportDialog.h"

#include <QList>
#include <QWidget>

#include <memory>

class DetailViewController;
class IDocumentWidgetHost;
class ListViewSortMenu;
class PstItem;
class PstListController;
class PstPrinter;
class PstSearchController;
class PstTreeController;
class PstWorkspace;
class QLabel;
class QMenu;
class SpinnerWidget;

namespace Ui {
class PstViewWidget;
}

class PstViewWidget : public QWidget {
    Q_OBJECT
    // Files are being opened (the open queue is not empty); a host holds
    // back its box of failures until this turns false.
    Q_PROPERTY(bool opening READ isOpening NOTIFY openingChanged)
public:
    explicit PstViewWidget(QWidget* parent = nullptr, IDocumentWidgetHost* host = nullptr);
    ~PstViewWidget() override;

    // Paths that count as Outlook data files when dropped or chosen (suffix
    // .pst or .ost, any case).
    static bool isPstPath(const QString& path);

    PstTreeController* tree() const { return treeController; }
    PstListController* list() const { return listController; }
    DetailViewController* detail() const { return detailController; }
    QLabel* searchStatus() const;
    QMenu* searchFields() const;
    QWidget* busyOverlay() const { return overlay; }
    SpinnerWidget* busySpinner() const { return spinner; }
    std::shared_ptr<PstItem> shownItem() const { return currentItem; }
    // What Print prints: the mail the reading pane shows (one attached to
    // the picked mail while it is viewed in its place), else the picked item.
    std::shared_ptr<PstItem> printedItem() const;
    PstPrinter* printer() const { return printProvider; }
    bool isOpening() const;
    // The module's keyboard shortcuts, active anywhere in the widget: Ctrl+F
    // puts the focus in the search box, Esc empties it, Ctrl+P prints the
    // shown item and Ctrl+E converts the current file (each only when its
    // button is enabled). The buttons' tooltips name them.
    QList<QAction*> shortcutActions() const { return shortcuts; }

signals:
    void sizeChangeRequested(int w, int h);
    void fileAccessRequested(QString filePath);
    void fileOpened(QString filePath);
    void fileClosed(QString filePath);
    void fileOpenFailed(QString filePath);
    // Emitted with fileOpenFailed (not while the saved workspace is restored),
    // with the reason for the user ("not an Outlook data file", ...). A host
    // that connects it tells the user; without one the widget shows a box.
    void fileOpenFailedWithReason(QString filePath, QString reason);
    void openingChanged(bool opening);

public slots:
    // Hands path to the open queue.
    void openFile(QString path);
    // Closes the file of the tree's current selection; false when no file
    // is open.
    bool closeCurrentFile();
    void refreshSearch();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QList<QAction*> shortcuts;
    // The first file opened by the user in a run of the open queue shows its
    // Inbox and newest item (not while the workspace is restored, nor over a
    // standing search).
    bool landOnNextOpen = false;
    // Construction, in order.
    void createControllers();
    void disableUntilFilesOpen();
    void setupPanes();
    void connectToolbar();
    // The shortcuts, the Tab order (tree, list, reading pane, search box)
    // and a visible focus on the module's controls.
    void setupKeyboard();
    void applyTabOrder();
    void connectControllers();
    void setupSortMenu();

    void showItem(const std::shared_ptr<PstItem>& item);
    void onItemSelected(const std::shared_ptr<PstItem>& item);
    void onFileCountChanged(int fileCount);
    void onFileOpened(const QString& path);
    void onFileClosed(const QString& path);
    void onOpenFailed(const QString& path, const QString& reason);
    void onForestAdopted();
    void onSortChanged(const QString& field, const QString& order);
    void showSortMenu();
    void openFilesFromDialog();
    // Convert and Export: the export dialog on the file of the current tree
    // selection.
    void openExportDialog(PstExportDialog::Mode mode);
    void printCurrentItem();
    void previewCurrentItem();
    void toggleTreePane();
    void toggleListPane();
    // Hides or shows the splitter pane at index, giving its width to the last pane.
    void setPaneHidden(int index, bool hide, int& savedWidth);
    // The loader's texts in the host's status bar (the log without a host).
    void showLoaderStatus(const QString& text, const QString& logLine = {});
    // The busy overlay while files open.
    void setupBusyOverlay();
    void showBusy();
    void hideBusy();

    Ui::PstViewWidget* ui = nullptr;
    IDocumentWidgetHost* host = nullptr;
    ListViewSortMenu* sortMenu = nullptr;
    std::shared_ptr<PstItem> currentItem;
    PstTreeController* treeController = nullptr;
    PstListController* listController = nullptr;
    DetailViewController* detailController = nullptr;
    PstSearchController* searchController = nullptr;
    PstWorkspace* sessionWorkspace = nullptr;
    PstPrinter* printProvider = nullptr;
    bool treePaneHidden = false;
    bool listPaneHidden = false;
    int treePaneSavedWidth = 0;
    int listPaneSavedWidth = 0;

    // Busy display while files open.
    QWidget* overlay = nullptr;
    SpinnerWidget* spinner = nullptr;
    // Counts showings, so that the hide of an earlier open cannot hide the
    // overlay of a later one.
    int busyGeneration = 0;
};
