#pragma once
// The dialog that converts the folder tree of one PST file into files: it
// shows the tree with a check box per folder (a folder with its subfolders;
// only ticked folders are converted), lets the user choose the kinds (mails,
// contacts, calendar, notes, journal, tasks, or mailboxes) and whether
// empty folders are left out, asks for the output folder, shows one progress bar per kind,
// and ends on a page that says per kind how many items were written and how
// many failed, offering to open the output folder. In Export mode it
// collects the ticked folders' contacts into one .vcf and their
// appointments and tasks into one .ics (private files, mode 0600) and hands
// them to the desktop's default applications for those types, saying where
// a file is when none takes it. It drives one ExportManager. Deleted when
// closed.

#include "sorrel/export/ProgressReporter.h"
#include "sorrel/folders/PstFolderChoice.h"
#include "sorrel/folders/PstFolderItem.h"

#include <QDialog>
#include <QMap>

#include <functional>
#include <memory>

class ExportManager;
class PstTreeController;
class QCheckBox;
class QLabel;
class QProgressBar;

namespace Ui {
class PstExportDialog;
}

class PstExportDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode {
        Export = 0,   // to the desktop's address book and calendar: one .vcf and one .ics handed to their applications
        Convert = 1,  // into files
    };
    Q_ENUM(Mode)

    explicit PstExportDialog(Mode mode, QWidget* parent = nullptr);
    ~PstExportDialog() override;

    // Takes a copy of fileNode's folders (a file node, from the prebuilt
    // forest when there is one; the item records are shared, not copied) as
    // the tree to convert and shows it. Null: nothing.
    void prepare(const PstFolderItemPtr& fileNode);

    // Asks for the output folder, starting at proposedPath; empty when the
    // user cancels. The default is the save-file dialog (the name the user
    // confirms becomes a folder).
    using FolderChooser = std::function<QString(QWidget* parent, const QString& proposedPath)>;
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    // Opens the output folder on the finished page ("Show in File Manager");
    // the default is Platform::openFolder.
    using FolderOpener = std::function<bool(const QString& folder)>;
    void setFolderOpener(FolderOpener opener) { m_openFolder = std::move(opener); }

    // "<root name> <yyyy-MM-dd_hh-mm-ss>", the root name cleaned as a file
    // name and shortened to fit one.
    static QString suggestedFolderName(const QString& rootName, const QDateTime& time);
    // Export mode's private folder for the files it hands to applications:
    // below the program's temporary directory (the user's runtime directory,
    // else the cache).
    static QString applicationFilesDirectory();
    // Where the folder dialog starts: the parent of the last chosen folder
    // in this run, else the user's Documents folder, else the home directory.
    static QString lastLocation();

    Mode mode() const { return m_mode; }
    PstFolderItemPtr root() const { return m_root; }
    QString outputFolder() const { return m_outputFolder; }
    ExportManager* manager() const { return m_manager; }
    PstTreeController* treeController() const { return m_treeController.get(); }
    // The chosen format keys, in table order.
    QStringList chosenFormats() const;
    // The folders ticked in the tree (all at first); Convert needs one.
    const PstFolderChoice& folderChoice() const;

private:
    // The title, the kinds' box and the OK button's text of the mode.
    void applyMode();
    void connectForm();
    void onOkClicked();
    void onCancelClicked();
    void startConversion();
    // While the manager counts: the first page taken, a busy cursor.
    void showCounting();
    void startExportToApplications();
    // Hands each collected file to the desktop's application for its type;
    // says in a box which no application took and where they are.
    void handOverApplicationFiles();
    void onProgressReady(const QString& label, std::shared_ptr<ProgressReporter> reporter, int total);
    void onItemNotFound();
    void onCompleted();
    void updateOkEnabled();
    void showResults();
    // The dialog's height for the progress page's rows and summary.
    void fitProgressPage();

    std::unique_ptr<Ui::PstExportDialog> ui;
    Mode m_mode;
    PstFolderItemPtr m_root;
    QString m_outputFolder;
    ExportManager* m_manager = nullptr;
    std::unique_ptr<PstTreeController> m_treeController;
    QMap<QString, QProgressBar*> m_bars;    // by progress label
    QMap<QString, QLabel*> m_captions;      // by progress label
    QMap<QString, QLabel*> m_resultLabels;  // by progress label
    QList<QCheckBox*> m_kindsBeforeMailboxes;  // ticked when Mailboxes was
    QStringList m_unopened;  // files no application took, for the finished page
    int m_handedOver = 0;    // items in the files an application took
    bool m_started = false;
    bool m_cancelled = false;
    bool m_finished = false;
    FolderChooser m_chooseFolder;
    FolderOpener m_openFolder;
};
