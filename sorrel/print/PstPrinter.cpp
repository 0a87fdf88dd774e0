/*
 * Turns items into one print page and starts a PstPrintJob for it. Running jobs are held as
 * QPointers, so cancel() and the destructor reach only the jobs that still exist. Oversized bodies
 * go to a question answered by the hook or by a message box. An optional progress window follows
 * each job's progress signal and is deleted when the job finishes.
 */
#include "sorrel/print/PstPrinter.h"

#include "common/Log.h"
#include "sorrel/items/PstItem.h"
#include "sorrel/items/PstMailItem.h"

#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

PstPrinter::PstPrinter(QWidget* dialogParent, QObject* parent) : QObject(parent), m_dialogParent(dialogParent) {}

// Disconnecting first keeps the job's finished handler, which captures this, from running into a
// printer that is being destroyed.
PstPrinter::~PstPrinter()
{
    // A job outlives its printer only to end: it deletes itself.
    const QList<QPointer<PstPrintJob>> jobs = m_jobs;
    for (const QPointer<PstPrintJob>& job : jobs) {
        if (!job)
            continue;
        disconnect(job, nullptr, this, nullptr);
        job->cancel();
    }
}

// The page is built before the call returns, so the raw pointers are used only while the shared
// pointers keep the items alive.
bool PstPrinter::printItems(const QList<std::shared_ptr<PstItem>>& items, bool preview)
{
    QList<const PstItem*> raw;
    raw.reserve(items.size());
    for (const auto& item : items)
        raw << item.get();
    return printItems(raw, preview);
}

bool PstPrinter::printItems(const QList<const PstItem*>& items, bool preview)
{
    PstPrintOptions options;
    options.bodyLimit = m_bodyLimit;
    options.onLargeBody = [this](const PstMailItem& mail, qsizetype size) { return askLargeBody(mail, size); };
    int printable = 0;
    // pstPrintPage may ask onLargeBody once for each oversized body; a Cancel answer comes back as
    // page.cancelled.
    const PstPrintPage page = pstPrintPage(items, options, &printable);
    if (page.cancelled) {
        mw::logInfo(QStringLiteral("Print job has been cancelled."));
        return false;
    }
    if (printable == 0) {
        mw::logInfo(QStringLiteral("Print failed, unsupported data type for printing."));
        return false;
    }
    // The job has no parent and deletes itself; m_jobs only watches it.
    auto* job = new PstPrintJob(page, preview, m_dialogHook, m_previewHook, m_dialogParent);
    m_jobs << job;
    connect(job, &PstPrintJob::progress, this, &PstPrinter::progress);
    connect(job, &PstPrintJob::finished, this, [this, job](Outcome outcome) {
        m_jobs.removeAll(job);
        emit jobFinished(outcome);
    });
    if (m_showsProgress)
        showProgress(job);
    return true;
}

void PstPrinter::cancel()
{
    // The list is copied because a job's finished handler removes that job from m_jobs during the
    // loop.
    const QList<QPointer<PstPrintJob>> jobs = m_jobs;
    for (const QPointer<PstPrintJob>& job : jobs)
        if (job)
            job->cancel();
}

PstLargeBody PstPrinter::askLargeBody(const PstMailItem& mail, qsizetype bodySize)
{
    if (m_largeBodyHook)
        return m_largeBodyHook(mail, bodySize);
    // Shorten is the default answer; both the Cancel button and closing the box give Cancel.
    QMessageBox box(QMessageBox::Question, tr("Print"),
                    tr("The body of \"%1\" is %2, too large to print as it is: it may run to thousands of pages.")
                        .arg(mail.subject(), QLocale().formattedDataSize(bodySize, 1, QLocale::DataSizeTraditionalFormat)),
                    QMessageBox::NoButton, m_dialogParent);
    QPushButton* shorten = box.addButton(tr("Print Its Beginning as Text"), QMessageBox::AcceptRole);
    QPushButton* whole = box.addButton(tr("Print Everything"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(shorten);
    box.exec();
    if (box.clickedButton() == shorten)
        return PstLargeBody::Shorten;
    if (box.clickedButton() == whole)
        return PstLargeBody::Whole;
    return PstLargeBody::Cancel;
}

void PstPrinter::showProgress(PstPrintJob* job)
{
    auto* dialog = new QProgressDialog(m_dialogParent);
    dialog->setWindowTitle(tr("Print"));
    // Turning off auto close and auto reset keeps the window from closing itself at full value; it
    // goes only when the job finishes.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    // The window appears only if a step lasts longer than 500 ms; a range of 0 to 0 shows a busy
    // indicator.
    dialog->setMinimumDuration(500);
    dialog->setRange(0, 0);
    dialog->setLabelText(tr("Preparing the print…"));
    connect(dialog, &QProgressDialog::canceled, job, &PstPrintJob::cancel);
    connect(job, &PstPrintJob::finished, dialog, &QObject::deleteLater);
    connect(job, &PstPrintJob::progress, dialog, [dialog](PstPrintJob::Stage stage, int done, int total) {
        switch (stage) {
        case PstPrintJob::Stage::Asking:
            // The print dialog or the preview is the user's window now.
            dialog->hide();
            // Reset so that the window, hidden while the dialog is open, can show again later for
            // the layout and printing steps.
            dialog->reset();
            return;
        case PstPrintJob::Stage::Preparing:
            dialog->setLabelText(tr("Preparing the print…"));
            break;
        case PstPrintJob::Stage::LayingOut:
            dialog->setLabelText(tr("Laying out the pages…"));
            break;
        case PstPrintJob::Stage::Printing:
            dialog->setLabelText(tr("Printing page %1 of %2…").arg(done).arg(total));
            break;
        case PstPrintJob::Stage::Writing:
            dialog->setLabelText(tr("Writing the PDF file…"));
            break;
        }
        // Shown by the dialog itself once the step has taken half a second.
        dialog->setRange(0, total);
        dialog->setValue(done);
    });
}
