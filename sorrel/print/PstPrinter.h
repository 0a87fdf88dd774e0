#pragma once
// Prints items: builds their page (PrintContentProvider.h), asking the user
// first when a mail body is over the size limit, and runs a print job
// (PstPrintJob.h) for it: the print dialog or the print preview, then the
// printer or the PDF file. Several items make one page and one job, each
// item on a new sheet. While a job runs, a progress window names its step
// and page and offers Cancel; cancel() stops every job. The outcome goes
// to the log and to jobFinished.
//
// GUI thread only.

#include "sorrel/print/PrintContentProvider.h"
#include "sorrel/print/PstPrintJob.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class PstItem;
class QPrinter;
class QWidget;

class PstPrinter : public QObject {
    Q_OBJECT
public:
    using Outcome = PstPrintJob::Outcome;
    using DialogHook = PstPrintJob::DialogHook;
    using PreviewHook = PstPrintJob::PreviewHook;
    using LargeBodyHook = std::function<PstLargeBody(const PstMailItem& mail, qsizetype bodySize)>;

    // dialogParent parents the dialogs and the progress window.
    explicit PstPrinter(QWidget* dialogParent = nullptr, QObject* parent = nullptr);
    ~PstPrinter() override;

    // Builds the page of the items and starts its job; false (and a log
    // line) when none of them prints (folders) or the user declined at the
    // large-body question. Bodies are read from the file here and not kept
    // past the job.
    bool printItem(const PstItem& item) { return printItems({&item}); }
    bool printItems(const QList<const PstItem*>& items, bool preview = false);
    bool printItems(const QList<std::shared_ptr<PstItem>>& items, bool preview = false);
    bool previewItem(const PstItem& item) { return printItems({&item}, true); }

    // Replace the dialogs (tests, measurements).
    void setDialogHook(DialogHook hook) { m_dialogHook = std::move(hook); }
    void setPreviewHook(PreviewHook hook) { m_previewHook = std::move(hook); }
    void setLargeBodyHook(LargeBodyHook hook) { m_largeBodyHook = std::move(hook); }
    void setBodyLimit(qsizetype characters) { m_bodyLimit = characters; }
    // Whether jobs show the progress window (default true).
    void setShowsProgress(bool shows) { m_showsProgress = shows; }

    int jobsRunning() const { return m_jobs.size(); }

public slots:
    void cancel();

signals:
    void progress(PstPrintJob::Stage stage, int done, int total);
    // Once per job: printed, cancelled (at a dialog or while running), or
    // failed (the page did not load, the renderer died, the printer or the
    // file reported a failure).
    void jobFinished(PstPrinter::Outcome outcome);

private:
    PstLargeBody askLargeBody(const PstMailItem& mail, qsizetype bodySize);
    void showProgress(PstPrintJob* job);

    QPointer<QWidget> m_dialogParent;
    DialogHook m_dialogHook;
    PreviewHook m_previewHook;
    LargeBodyHook m_largeBodyHook;
    qsizetype m_bodyLimit = PstPrintOptions::kDefaultBodyLimit;
    bool m_showsProgress = true;
    QList<QPointer<PstPrintJob>> m_jobs;
};
