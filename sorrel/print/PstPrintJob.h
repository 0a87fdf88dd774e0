#pragma once
// One print request, from its page to the printed sheets. The page is
// written into a hidden WebEngineView with the mail view's lock-down (no
// script of the page runs, nothing but data: and about: is fetched, no
// navigation replaces the page); each mail body goes into a shadow root of
// its own, so its style stays inside it. Once the images are decoded the
// job asks for the printer (or shows the print preview), has the web
// engine make the PDF, and then:
//  - "Print to File (PDF)": writes the engine's PDF (real text) with
//    QSaveFile, so the file gets the user's umask and a failed write leaves
//    no half file;
//  - a printer: paints the PDF's pages onto it one page per event-loop
//    turn, all in one print job, reporting each page;
//  - the preview: paints the pages into the preview, and prints or writes
//    the PDF as above when the user prints from it.
// cancel() ends it at any step: a printer's job is aborted between pages,
// no PDF file is written. The engine's PDF cannot be stopped once begun
// (its Stop action crashes the engine while it prints): a job cancelled
// then reports at once and drops the engine's late answer. Every step runs
// at most once; the job deletes itself after finished(), or once the
// engine has answered.
//
// GUI thread only.

#include "sorrel/print/PrintContentProvider.h"

#include <QByteArray>
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QPainter;
class QPdfDocument;
class QPrinter;
class QWidget;
class WebEngineView;

class PstPrintJob : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Printed, Cancelled, Failed };
    Q_ENUM(Outcome)
    enum class Stage { Preparing, Asking, LayingOut, Printing, Writing };
    Q_ENUM(Stage)

    // Asks for the printer; true to print.
    using DialogHook = std::function<bool(QPrinter& printer, QWidget* parent)>;
    // Shows the preview; paint(printer) draws the pages onto the printer the
    // preview hands over (the preview's own or, when the user prints, the
    // real one). True when the user printed from it.
    using PreviewHook = std::function<bool(QPrinter& printer, QWidget* parent,
                                           const std::function<void(QPrinter*)>& paint)>;

    PstPrintJob(const PstPrintPage& page, bool preview, DialogHook dialog, PreviewHook previewHook,
                QWidget* dialogParent);
    ~PstPrintJob() override;

    QString title() const { return m_title; }

public slots:
    void cancel();

signals:
    // Where the job is: done of total pages while printing (0 of 0 when
    // the step has no count).
    void progress(PstPrintJob::Stage stage, int done, int total);
    void finished(PstPrintJob::Outcome outcome);

private:
    enum class Step { Writing, Waiting, Asking, Rendering, Painting, Done };

    void onPageWritten(bool ok);
    void pollImages();
    void ask();
    void render();
    void onPdf(const QByteArray& pdf);
    bool writePdfFile(const QString& path);
    bool loadPdf();
    bool openPainter(QPrinter& printer);
    void paintPage(int page);
    void paintNextPage();
    void paintForPreview(QPrinter* printer);
    void finish(Outcome outcome, const QString& logLine);

    Step m_step = Step::Writing;
    bool m_preview;
    QString m_title;
    QStringList m_bodies;
    DialogHook m_dialogHook;
    PreviewHook m_previewHook;
    QPointer<QWidget> m_dialogParent;
    std::unique_ptr<QPrinter> m_printer;
    WebEngineView* m_view = nullptr;
    int m_polls = 0;
    bool m_rendering = false;        // the engine is making the PDF
    bool m_cancelRequested = false;  // while a dialog is open
    bool m_previewPrinted = false;   // the preview's last paint went to a printer or file
    QByteArray m_pdf;
    QPageLayout m_pdfLayout;  // the layout m_pdf was made for
    std::unique_ptr<QPdfDocument> m_document;
    std::unique_ptr<QPainter> m_painter;
    int m_nextPage = 0;
};
