/*
 * Runs one conversion to files, or one export to desktop applications, over a copy of a file's
 * folder tree, in a modal dialog that deletes itself on close. prepare() loads the copy into a
 * checkable tree, and the format boxes and folder ticks enable OK, which starts ExportManager on
 * its worker. Each progressReady signal adds a progress row for one kind. exportCompleted switches
 * to the result summary, after any application files have been handed to the desktop. Destroying
 * an unfinished export to applications cancels it and removes its files.
 */
#include "sorrel/shell/PstExportDialog.h"

#include "ui_PstExportDialog.h"

#include "common/Log.h"
#include "common/Platform.h"
#include "common/ProductProfile.h"
#include "common/Theme.h"
#include "sorrel/shell/AlternateTreeView.h"
#include "sorrel/export/ExportManager.h"
#include "sorrel/export/ExportNaming.h"
#include "sorrel/tree/PstBackgroundLoader.h"
#include "sorrel/tree/PstTreeController.h"
#include "sorrel/tree/PstTreeModel.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// Colours are Theme's "@name"s.
const char kStyleSheet[] =
    "QDialog { background: @base; font-size: 12px; }\n"
    "QGroupBox { background: @groupBackground; border: none; border-radius: 8px; }\n"
    "#cancelBtn { background: @base; color: @buttonText; border: 1px solid @edge; border-radius: 4px; }\n"
    "#okBtn { color: @onAccent; background: @accent; border: none; border-radius: 4px; padding: 0 12px; }\n"
    "#okBtn:pressed { background: @accentPressed; }\n"
    "#okBtn:disabled { background: @disabledFill; }\n"
    "#treeView { border: 1px solid @treeEdge; }\n"
    "QScrollBar:vertical { width: 8px; background: transparent; margin: 0; }\n"
    "QScrollBar::handle:vertical { background: @scrollHandle; border-radius: 4px; min-height: 20px; }\n"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }\n";

// The bar is a thin line; its count stands beside it in the palette's text colour.
const char kProgressStyle[] =
    "QProgressBar { border: none; border-radius: 4px; background: @progressTrack; max-height: 8px; }\n"
    "QProgressBar::chunk { background: @progressChunk; border-radius: 4px; }\n";

// A progress row's caption by the engine's progress label: while it runs and
// once it is done, converting into files and exporting to applications.
struct Caption {
    // Matched against the progress label the manager reports; the label itself is never
    // translated.
    const char* label;
    const char* converting;
    const char* converted;
    const char* exporting;
    const char* exported;
};

// Labels not listed here show as themselves in captionFor.
const Caption kCaptions[] = {
    {"Emails", QT_TRANSLATE_NOOP("PstExportDialog", "Converting mails"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Mails converted"), QT_TRANSLATE_NOOP("PstExportDialog", "Exporting mails"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Mails exported")},
    {"Contacts", QT_TRANSLATE_NOOP("PstExportDialog", "Converting contacts"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Contacts converted"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Exporting contacts"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Contacts exported")},
    {"Appointment", QT_TRANSLATE_NOOP("PstExportDialog", "Converting appointments"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Appointments converted"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Exporting appointments"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Appointments exported")},
    {"Note", QT_TRANSLATE_NOOP("PstExportDialog", "Converting notes"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Notes converted"), QT_TRANSLATE_NOOP("PstExportDialog", "Exporting notes"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Notes exported")},
    {"Journal", QT_TRANSLATE_NOOP("PstExportDialog", "Converting journal entries"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Journal entries converted"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Exporting journal entries"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Journal entries exported")},
    {"Tasks", QT_TRANSLATE_NOOP("PstExportDialog", "Converting tasks"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Tasks converted"), QT_TRANSLATE_NOOP("PstExportDialog", "Exporting tasks"),
     QT_TRANSLATE_NOOP("PstExportDialog", "Tasks exported")},
};

// The run's last output location; empty until the first choice.
QString g_lastLocation;

// Translates in the PstExportDialog context, the one the QT_TRANSLATE_NOOP strings above are
// marked with.
QString tr(const char* text)
{
    return QCoreApplication::translate("PstExportDialog", text);
}

enum class RowState { Running, Done, Cancelled };

// Example: the label Emails while converting gives "Converting mails", then "Mails converted", or
// "Converting mails: cancelled".
QString captionFor(const QString& label, bool converting, RowState state)
{
    for (const Caption& c : kCaptions) {
        if (label != QLatin1String(c.label))
            continue;
        const QString running = tr(converting ? c.converting : c.exporting);
        switch (state) {
        case RowState::Running: return running;
        case RowState::Done: return tr(converting ? c.converted : c.exported);
        case RowState::Cancelled: return tr("%1: cancelled").arg(running);
        }
    }
    // An unknown label is shown, untranslated, as the caption in every state.
    return label;
}

// A save dialog accepts a name that does not exist yet, and DontConfirmOverwrite takes an existing
// one without asking. Returns empty when cancelled.
QString chooseWithDialog(QWidget* parent, const QString& proposedPath)
{
    return QFileDialog::getSaveFileName(parent, tr("Select export folder"), proposedPath, QString(), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

} // namespace

// The fixed 560 by 620 size holds until fitProgressPage changes the height.
PstExportDialog::PstExportDialog(Mode mode, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::PstExportDialog>()), m_mode(mode)
{
    ui->setupUi(this);
    Theme::setStyleSheet(this, QLatin1String(kStyleSheet));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    applyMode();
    setFixedSize(560, 620);

    // The manager and the controller must exist before connectForm, which connects to both.
    m_manager = new ExportManager(this);
    m_treeController = std::make_unique<PstTreeController>(ui->treeView, nullptr);
    m_treeController->loader()->setEnabled(false);  // its own copy: nothing to index or search
    m_treeController->setHideEmptyFolders(true);
    m_treeController->model()->setCheckable(true);  // the folders to convert, all at first
    ui->stackedWidget->setCurrentWidget(ui->exportPage);
    connectForm();
    // OK starts disabled, because no tree is loaded until prepare.
    updateOkEnabled();
}

PstExportDialog::~PstExportDialog()
{
    // Closed before an export for applications was handed over: its files
    // go, once the worker has stopped writing them.
    if (m_mode == Mode::Export && m_started && !m_finished) {
        // Read while the manager still exists.
        const QMap<QString, QString> files = m_manager->appFiles();
        delete m_manager;  // cancels and waits
        m_manager = nullptr;
        for (const QString& file : files) {
            if (!file.isEmpty())
                QFile::remove(file);
        }
    }
    // The controller goes before the view it works on.
    m_treeController.reset();
}

// Each mode hides the other mode's option box.
void PstExportDialog::applyMode()
{
    if (m_mode == Mode::Convert) {
        ui->exportBox->hide();
        setWindowTitle(tr("Conversion"));
    } else {
        ui->convertBox->hide();
        setWindowTitle(tr("Export"));
        ui->okBtn->setText(tr("Export"));
    }
}

void PstExportDialog::connectForm()
{
    connect(ui->okBtn, &QPushButton::clicked, this, &PstExportDialog::onOkClicked);
    connect(ui->cancelBtn, &QPushButton::clicked, this, &PstExportDialog::onCancelClicked);
    // Fires only on user clicks, not on setChecked. Hiding empty folders in the tree and skipping
    // them in the export stay in step.
    connect(ui->ignoreFolderCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
        m_treeController->setHideEmptyFolders(checked);
        m_manager->setIgnoreEmptyFolders(checked);
    });
    const QList<QCheckBox*> kinds{ui->emlCheckBox, ui->vcfCheckBox, ui->icsCheckBox, ui->txtCheckBox,
                                  ui->ics2CheckBox, ui->vtodoCheckBox};
    // Mailboxes mirror the tree in a layout of their own: they go alone.
    // Ticking them unticks the other kinds (and unticking them brings those
    // back); ticking another kind unticks them.
    for (QCheckBox* box : kinds) {
        connect(box, &QCheckBox::toggled, this, [this](bool on) {
            // The saved list is cleared before mailboxes are unticked, so the mailbox handler
            // restores nothing and the kind just ticked stays alone.
            if (on && ui->mboxCheckBox->isChecked()) {
                m_kindsBeforeMailboxes.clear();
                ui->mboxCheckBox->setChecked(false);
            }
            updateOkEnabled();
        });
    }
    for (QCheckBox* box : {ui->exportVcfCBox, ui->exportIcsCBox})
        connect(box, &QCheckBox::toggled, this, &PstExportDialog::updateOkEnabled);
    // Example: with eml and ics ticked, ticking mailboxes saves both and unticks them, and
    // unticking mailboxes ticks both again.
    connect(ui->mboxCheckBox, &QCheckBox::toggled, this, [this, kinds](bool on) {
        if (on) {
            m_kindsBeforeMailboxes.clear();
            // The ticks are saved before they are cleared; otherwise none would be left to save.
            for (QCheckBox* box : kinds) {
                if (box->isChecked())
                    m_kindsBeforeMailboxes << box;
            }
            for (QCheckBox* box : kinds)
                box->setChecked(false);
        } else {
            for (QCheckBox* box : std::as_const(m_kindsBeforeMailboxes))
                box->setChecked(true);
            m_kindsBeforeMailboxes.clear();
        }
        updateOkEnabled();
    });
    // Ticking folders in the tree re-evaluates OK.
    connect(m_treeController->model(), &PstTreeModel::folderChoiceChanged, this, &PstExportDialog::updateOkEnabled);
    connect(m_manager, &ExportManager::progressReady, this, &PstExportDialog::onProgressReady);
    connect(m_manager, &ExportManager::exportItemNotFound, this, &PstExportDialog::onItemNotFound);
    connect(m_manager, &ExportManager::exportCompleted, this, &PstExportDialog::onCompleted);
}

void PstExportDialog::prepare(const PstFolderItemPtr& fileNode)
{
    // A null node leaves the dialog unchanged, with OK disabled.
    if (!fileNode)
        return;
    QElapsedTimer timer;
    timer.start();
    // The copy taken here is what the tree shows and what the run works on; the time it takes goes
    // to the log.
    m_root = fileNode->copyFolders();
    mw::logInfo(QStringLiteral("[profile] export dialog prepare: %1 ms").arg(timer.elapsed()));
    m_treeController->addFileNode(m_root);
    // m_root is set now, so OK may enable.
    updateOkEnabled();
}

QString PstExportDialog::suggestedFolderName(const QString& rootName, const QDateTime& time)
{
    // A space and the time as yyyy-MM-dd_hh-mm-ss, passed to fitName together with the name made
    // from the root's title.
    const QString stamp = QLatin1Char(' ') + time.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
    return exportnaming::fitName(exportnaming::folderName(rootName), stamp, QString());
}

QString PstExportDialog::lastLocation()
{
    // Fallbacks: the folder chosen last in this process, then Documents if it exists as a folder,
    // then home.
    if (!g_lastLocation.isEmpty())
        return g_lastLocation;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

const PstFolderChoice& PstExportDialog::folderChoice() const
{
    return m_treeController->model()->folderChoice();
}

QStringList PstExportDialog::chosenFormats() const
{
    // In Export mode, the calendar box asks for both appointments (ics) and tasks (vtodo);
    // handOverApplicationFiles counts the two together.
    if (m_mode == Mode::Export) {
        QStringList formats;
        if (ui->exportVcfCBox->isChecked())
            formats << QStringLiteral("vcf");
        if (ui->exportIcsCBox->isChecked())
            formats << QStringLiteral("ics") << QStringLiteral("vtodo");
        return formats;
    }
    // Mailboxes stand alone, as the checkbox handlers keep them, and the other kinds follow in a
    // fixed order.
    if (ui->mboxCheckBox->isChecked())
        return {QStringLiteral("mbox")};
    QStringList formats;
    const std::pair<QCheckBox*, const char*> kinds[] = {{ui->emlCheckBox, "eml"},
                                                         {ui->vcfCheckBox, "vcf"},
                                                         {ui->icsCheckBox, "ics"},
                                                         {ui->txtCheckBox, "txt"},
                                                         {ui->ics2CheckBox, "ics2"},
                                                         {ui->vtodoCheckBox, "vtodo"}};
    for (const auto& [box, key] : kinds) {
        if (box->isChecked())
            formats << QLatin1String(key);
    }
    return formats;
}

// After the run, OK stays enabled for its Show in File Manager role. Before it, OK needs a tree,
// no run started, at least one format and a folder choice under the root.
void PstExportDialog::updateOkEnabled()
{
    if (m_finished)
        ui->okBtn->setEnabled(true);
    else
        ui->okBtn->setEnabled(m_root && !m_started && !chosenFormats().isEmpty() && folderChoice().anyChosen(*m_root));
}

void PstExportDialog::onOkClicked()
{
    // Once the run has finished, OK opens the output folder, through m_openFolder when set. If the
    // manager is still exporting, the export is cancelled instead of the dialog being closed.
    if (m_finished) {
        (m_openFolder ? m_openFolder : Platform::openFolder)(m_outputFolder);
        if (m_manager->isExporting())
            m_manager->cancelExport();
        else
            close();
        return;
    }
    // A second click after the start does nothing.
    if (m_started)
        return;
    if (m_mode == Mode::Convert)
        startConversion();
    else
        startExportToApplications();
}

// A fixed location under the product's temp directory, the same path on every run.
QString PstExportDialog::applicationFilesDirectory()
{
    return ProductProfile::tempDirectory() + QStringLiteral("/export");
}

void PstExportDialog::startExportToApplications()
{
    if (!m_root)
        return;
    // The files hold the mailbox's people and dates: only this user may read them.
    const QString directory = applicationFilesDirectory();
    // On failure nothing starts, the message opens without blocking, and OK stays enabled for
    // another try.
    if (!ProductProfile::makePrivateDirectory(directory)) {
        mw::logWarning(QStringLiteral("Export: unable to make the private directory %1.").arg(directory));
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Export"),
                                    tr("The export needs a folder only you can read, and %1 could not be made "
                                       "one.").arg(QDir::toNativeSeparators(directory)),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    // m_started is set before updateOkEnabled so that OK is disabled as well as hidden.
    m_started = true;
    ui->okBtn->hide();
    updateOkEnabled();
    m_manager->startExportToApp(m_root, directory, chosenFormats(), folderChoice());
    showCounting();
}

void PstExportDialog::handOverApplicationFiles()
{
    const QMap<QString, ExportManager::FormatResult> results = m_manager->results();
    const QMap<QString, QString> files = m_manager->appFiles();
    QStringList unopened;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const bool contacts = it.key() == QLatin1String("vcf");
        // Contacts count their own format, while the calendar file counts appointments and tasks
        // together: 3 ics and 2 vtodo written hand over 5.
        const int written = contacts ? results.value(it.key()).written
                                     : results.value(QStringLiteral("ics")).written
                                           + results.value(QStringLiteral("vtodo")).written;
        if (it.value().isEmpty())
            continue;
        // A cancelled run or an empty file is deleted instead of opened.
        if (m_cancelled || written == 0) {
            QFile::remove(it.value());  // nothing to hand over
            continue;
        }
        if (Platform::openWithDefaultApplication(it.value())) {
            m_handedOver += written;
            mw::logInfo(QStringLiteral("Export: handed %1 to the desktop's application.").arg(it.value()));
            continue;
        }
        mw::logWarning(QStringLiteral("Export: no application opens %1.").arg(it.value()));
        const QString path = QDir::toNativeSeparators(it.value());
        // Each file that no application opens adds one message naming where it was saved, and all
        // of them are shown in a single box.
        unopened << (contacts ? tr("No application on this desktop opens address books (.vcf files). The contacts "
                                   "are saved in %1.")
                              : tr("No application on this desktop opens calendars (.ics files). The appointments "
                                   "and tasks are saved in %1."))
                        .arg(path);
    }
    // Kept so that showResults lists the same messages under the summary.
    m_unopened = unopened;
    if (unopened.isEmpty())
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Export"), unopened.join(QStringLiteral("\n\n")),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("noApplicationBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void PstExportDialog::startConversion()
{
    if (!m_root)
        return;
    const QString proposed = lastLocation() + QLatin1Char('/')
        + suggestedFolderName(m_root->title(), QDateTime::currentDateTime());
    // m_chooseFolder replaces the save dialog when set.
    const QString chosen = (m_chooseFolder ? m_chooseFolder : chooseWithDialog)(this, proposed);
    // Cancelling the dialog leaves nothing started, so OK can be pressed again.
    if (chosen.isEmpty()) {
        mw::logInfo(QStringLiteral("Export folder deselected."));
        return;
    }
    const QFileInfo info(chosen);
    // The chosen folder's parent becomes the next proposal's starting point, for every dialog in
    // this process.
    g_lastLocation = info.absolutePath();
    m_outputFolder = info.absoluteFilePath();
    m_started = true;
    ui->okBtn->hide();
    updateOkEnabled();
    m_manager->startExportToFiles(m_root, m_outputFolder, chosenFormats(), folderChoice());
    showCounting();
}

void PstExportDialog::showCounting()
{
    // The manager counts the items on its thread (a file not read yet takes
    // a while): the choices made are taken, and the page says it is busy
    // until the first progress row, the "nothing found" box or the end.
    ui->exportPage->setEnabled(false);
    setCursor(Qt::BusyCursor);
}

void PstExportDialog::onProgressReady(const QString& label, std::shared_ptr<ProgressReporter> reporter, int total)
{
    // The first signal ends the busy cursor that showCounting set, even for a kind with nothing to
    // do.
    unsetCursor();
    // A kind with no items gets no row, and showResults then skips its caption and result.
    if (total <= 0)
        return;
    auto* row = new QVBoxLayout;
    auto* caption = new QLabel(captionFor(label, m_mode == Mode::Convert, RowState::Running), ui->progressBox);
    caption->setObjectName(QStringLiteral("captionLabel"));
    auto* bar = new QProgressBar(ui->progressBox);
    bar->setRange(0, total);
    bar->setValue(0);
    // The bar's own text is hidden, and the count label mirrors it as done/total, for example
    // 0/250.
    bar->setFormat(QStringLiteral("%v/%m"));
    bar->setTextVisible(false);
    Theme::setStyleSheet(bar, QLatin1String(kProgressStyle));
    auto* count = new QLabel(ui->progressBox);
    count->setObjectName(QStringLiteral("countLabel"));
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const auto showCount = [bar, count] { count->setText(bar->text()); };
    showCount();
    // Room for the largest count, so the text never shifts or is cut.
    count->setMinimumWidth(count->fontMetrics().horizontalAdvance(QStringLiteral("%1/%1").arg(total)) + 4);
    auto* line = new QHBoxLayout;
    line->addWidget(bar, 1);
    line->addWidget(count);
    auto* result = new QLabel(ui->progressBox);
    result->setObjectName(QStringLiteral("resultLabel"));
    result->hide();
    row->addWidget(caption);
    row->addLayout(line);
    row->addWidget(result);
    ui->progressLayout->addLayout(row);
    // The maps are keyed by the manager's progress label, which showResults derives again from
    // each format.
    m_bars.insert(label, bar);
    m_captions.insert(label, caption);
    m_resultLabels.insert(label, result);
    connect(bar, &QProgressBar::valueChanged, count, showCount);
    // The count of the format so far; a late, smaller count never moves the bar back.
    connect(reporter.get(), &ProgressReporter::progressUpdated, bar, [bar](int done) {
        // The bar is the connection's context, so a report that arrives after the bar is gone
        // reaches nothing.
        if (bar->value() < done)
            bar->setValue(done);
    });
    ui->stackedWidget->setCurrentWidget(ui->progressPage);
    // Each new row makes the page taller, so the dialog is refitted.
    fitProgressPage();
}

void PstExportDialog::fitProgressPage()
{
    // Activating the layout first makes newly added rows count in its size.
    QLayout* page = ui->progressPage->layout();
    page->activate();
    const int pageHeight = page->hasHeightForWidth() ? page->totalHeightForWidth(width())
                                                     : page->totalSizeHint().height();
    const QMargins margins = layout()->contentsMargins();
    // Only the height is fixed, and the width stays the 560 set in the constructor. The height is
    // the page, plus the layout's spacing, the horizontalLayout row's hint and the margins.
    setFixedHeight(pageHeight + layout()->spacing() + ui->horizontalLayout->sizeHint().height() + margins.top()
                   + margins.bottom());
}

void PstExportDialog::onItemNotFound()
{
    // Ends the busy cursor, as a progress row would.
    unsetCursor();
    auto* box = new QMessageBox(QMessageBox::Information, tr("Export Error"), tr("No items to export."),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void PstExportDialog::onCompleted()
{
    mw::logInfo(QStringLiteral("All export tasks have completed."));
    unsetCursor();
    // m_finished switches OK to its after-run role in updateOkEnabled and onOkClicked.
    m_finished = true;
    ui->cancelBtn->setText(tr("Close"));
    if (m_mode == Mode::Convert) {
        ui->okBtn->show();
        ui->okBtn->setText(tr("Show in File Manager"));
        updateOkEnabled();
    } else {
        // Application files are handed over before showResults, because it reports m_handedOver
        // and m_unopened.
        handOverApplicationFiles();
    }
    showResults();
}

void PstExportDialog::showResults()
{
    int written = 0;
    int failed = 0;
    const QMap<QString, ExportManager::FormatResult> results = m_manager->results();
    // The totals cover every format the manager ran, including formats with no progress row.
    for (const QString& format : m_manager->formats()) {
        const ExportManager::FormatResult r = results.value(format);
        written += r.written;
        failed += r.failed;
        const QString progressLabel = ExportManager::progressLabel(format);
        QLabel* label = m_resultLabels.value(progressLabel);
        // A format whose kind had no items got no row.
        if (!label)
            continue;
        // Captions switch to their finished or cancelled wording.
        m_captions.value(progressLabel)
            ->setText(captionFor(progressLabel, m_mode == Mode::Convert,
                                 m_cancelled ? RowState::Cancelled : RowState::Done));
        label->setText(tr("%1 written, %2 failed").arg(r.written).arg(r.failed));
        // Failures colour the result with the theme's error text, and an empty sheet resets it.
        Theme::setStyleSheet(label, r.failed > 0 ? QStringLiteral("color: @errorText;") : QString());
        label->show();
    }
    // Damaged items count as errors even when every write succeeded.
    const bool withErrors = failed > 0 || m_manager->damagedCount() > 0;
    if (m_mode == Mode::Export) {
        // Export mode reports the items handed to applications, not the items written.
        if (m_cancelled)
            ui->summaryLabel->setText(tr("Export cancelled: nothing was handed to the applications."));
        else if (withErrors)
            ui->summaryLabel->setText(tr("Export finished with errors: %n item(s) handed to the applications, %1 "
                                         "failed.", nullptr, m_handedOver)
                                          .arg(failed));
        else
            ui->summaryLabel->setText(
                tr("Export finished: %n item(s) handed to the applications.", nullptr, m_handedOver));
    } else if (m_cancelled) {
        ui->summaryLabel->setText(
            tr("Conversion cancelled: %n item(s) written, %1 not written.", nullptr, written).arg(failed));
    } else if (withErrors) {
        ui->summaryLabel->setText(
            tr("Conversion finished with errors: %n item(s) written, %1 failed.", nullptr, written).arg(failed));
    } else {
        ui->summaryLabel->setText(tr("Conversion finished: %n item(s) written.", nullptr, written));
    }
    // What the run left out: damaged items by kind, kinds not chosen.
    QStringList leftOut;
    // One entry per kind, in the map's key order, all joined on a single line.
    const QMap<int, int> damaged = m_manager->damagedByKind();
    if (!damaged.isEmpty()) {
        QStringList kinds;
        for (auto it = damaged.cbegin(); it != damaged.cend(); ++it)
            kinds << ExportManager::kindCount(it.key(), it.value());
        leftOut << tr("Damaged, skipped: %1.").arg(kinds.join(QStringLiteral(", ")));
    }
    // (The applications take contacts, appointments and tasks only: the
    // other kinds are not a choice there.)
    const QMap<int, int> notChosen = m_mode == Mode::Convert ? m_manager->notConvertedByKind() : QMap<int, int>();
    for (auto it = notChosen.cbegin(); it != notChosen.cend(); ++it)
        leftOut << tr("%1 not converted: not chosen.").arg(ExportManager::kindCount(it.key(), it.value()));
    // Messages about files that no application opened close the list.
    leftOut << m_unopened;
    if (!leftOut.isEmpty())
        ui->summaryLabel->setText(ui->summaryLabel->text() + QLatin1Char('\n') + leftOut.join(QLatin1Char('\n')));
    ui->summaryLabel->show();
    ui->stackedWidget->setCurrentWidget(ui->progressPage);
    // The summary changes the page height, so the dialog is refitted.
    fitProgressPage();
}

void PstExportDialog::onCancelClicked()
{
    mw::logInfo(QStringLiteral("Cancelled export."));
    // While a run is going, Cancel stops it but keeps the dialog open, relabelled Close.
    if (m_manager->isExporting()) {
        m_cancelled = true;
        m_manager->cancelExport();
        ui->cancelBtn->setText(tr("Close"));
    } else {
        // Otherwise close() deletes the dialog (WA_DeleteOnClose), and the destructor removes the
        // files of an unfinished export to applications.
        close();
    }
}
