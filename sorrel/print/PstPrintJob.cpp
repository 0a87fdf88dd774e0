/*
 * Runs one print request as a chain of steps kept in m_step: Writing (the page loads in the hidden
 * view), Waiting (bodies are attached and images polled), Asking (the dialog or preview),
 * Rendering (the engine makes the PDF), Painting, then Done. The engine's callbacks hold the job
 * through a QPointer and check m_step, so an answer that comes after a cancel, a failure or the
 * job's deletion does nothing. The result takes one of two paths: the engine's PDF bytes are
 * written straight to a file, or QPdfDocument rasterises them page by page onto the printer. The
 * preview path does the same work synchronously inside paintForPreview. finish() is the single way
 * out: it marks the job Done, ends any open painter, logs, emits finished and deletes the job
 * unless the engine is still making a PDF.
 */
#include "sorrel/print/PstPrintJob.h"

#include "common/Log.h"
#include "sorrel/views/WebEngineView.h"

#include <QBuffer>
#include <QEventLoop>
#include <QPaintEngine>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTimer>
#include <QWebEngineScript>

namespace {

// Highest resolution a page is rasterised at for a printer; the preview
// gets less (it keeps every page in memory).
constexpr int kPrinterDpi = 300;
// A page is rasterised at the lower of the device's logical DPI and this cap, so a preview page at
// 150 DPI holds a quarter of the pixels of one at 300.
constexpr int kPreviewDpi = 150;
// Images are waited for at most this long before the page is laid out.
constexpr int kImagePollMs = 50;
// 200 polls of 50 ms bound the wait for images to about ten seconds; after that the job goes on
// with whatever has loaded.
constexpr int kImagePolls = 200;

// Puts each body into a shadow root of its placeholder: its <style> rules
// apply inside it only, its <body> attributes stay on its own body element.
// DOMParser makes an inert document (no script, no load) of the text.
const char kAttachBodies[] =
    "(function(){const bodies=[%1];"
    "for(const host of document.querySelectorAll('div.mail-body[data-body]')){"
    "const text=bodies[Number(host.dataset.body)];if(text===undefined)continue;"
    "const doc=new DOMParser().parseFromString(text,'text/html');"
    "host.attachShadow({mode:'open'}).appendChild(document.importNode(doc.documentElement,true));}"
    "return true;})()";

// Images of the page and its bodies that are still loading.
const char kImagesPending[] =
    "(function(){let n=0;const count=r=>{for(const i of r.querySelectorAll('img'))if(!i.complete)++n;};"
    "count(document);for(const h of document.querySelectorAll('div.mail-body'))if(h.shadowRoot)count(h.shadowRoot);"
    "return n;})()";

} // namespace

// m_step starts at Writing, so only the first htmlWritten is acted on; onPageWritten moves the job
// to Waiting before anything else.
PstPrintJob::PstPrintJob(const PstPrintPage& page, bool preview, DialogHook dialog, PreviewHook previewHook,
                         QWidget* dialogParent)
    : m_preview(preview), m_title(page.title), m_bodies(page.bodies), m_dialogHook(std::move(dialog)),
      m_previewHook(std::move(previewHook)), m_dialogParent(dialogParent),
      m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution)),
      // Never shown and without parent: it is rendered, not displayed.
      m_view(new WebEngineView(nullptr, WebEngineView::Purpose::Print))
{
    // The print dialog proposes "<docName>.pdf" for a PDF file.
    m_printer->setDocName(pstPrintFileBaseName(m_title));
    m_printer->setCreator(QCoreApplication::applicationName());
    connect(m_view, &WebEngineView::htmlWritten, this, &PstPrintJob::onPageWritten);
    connect(m_view->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this] { finish(Outcome::Failed, QStringLiteral("Print failed: the page renderer ended.")); });
    emit progress(Stage::Preparing, 0, 0);
    m_view->updateHtml(page.html);
}

PstPrintJob::~PstPrintJob()
{
    if (m_painter && m_painter->isActive())
        m_painter->end();
    m_painter.reset();
    m_document.reset();
    // The view was made without a parent, so nothing else deletes it.
    delete m_view;
}

void PstPrintJob::cancel()
{
    // Asking only flags the request; the other steps end the job here, and any pending engine
    // callback then finds Done and stops.
    switch (m_step) {
    case Step::Done:
        return;
    case Step::Asking:
        // A dialog is open: the job ends when it returns.
        m_cancelRequested = true;
        return;
    case Step::Rendering:
        // The engine's late answer is dropped.
        break;
    // Aborting drops the spooled job; the queued paintNextPage sees Done and paints nothing more.
    case Step::Painting:
        m_printer->abort();
        break;
    // Writing and Waiting land here: the script callbacks check m_step and drop their results.
    default:
        break;
    }
    finish(Outcome::Cancelled, QStringLiteral("Print job has been cancelled."));
}

void PstPrintJob::onPageWritten(bool ok)
{
    if (m_step != Step::Writing)
        return;
    if (!ok) {
        finish(Outcome::Failed, QStringLiteral("Print failed: the print page could not be loaded."));
        return;
    }
    m_step = Step::Waiting;
    QStringList literals;
    // Each body becomes one backtick template literal, in order, so its index in the array matches
    // the host's data-body number; two bodies give `a`,`b`, read as bodies[0] and bodies[1].
    for (const QString& body : std::as_const(m_bodies))
        literals << QLatin1Char('`') + WebEngineView::escapeTemplateLiteral(WebEngineView::disarmHttpEquiv(body))
                        + QLatin1Char('`');
    // The bodies are needed only once; clearing them means they are not kept in memory past this
    // point.
    m_bodies.clear();
    const QString js = QString::fromLatin1(kAttachBodies).arg(literals.join(QLatin1Char(',')));
    QPointer<PstPrintJob> self(this);
    m_view->page()->runJavaScript(js, QWebEngineScript::ApplicationWorld, [self](const QVariant& result) {
        if (!self || self->m_step != Step::Waiting)
            return;
        // A script that throws yields an invalid QVariant, which reads as false just like an
        // explicit false.
        if (!result.toBool()) {
            self->finish(Outcome::Failed, QStringLiteral("Print failed: the mail bodies could not be placed."));
            return;
        }
        self->pollImages();
    });
}

void PstPrintJob::pollImages()
{
    QPointer<PstPrintJob> self(this);
    m_view->page()->runJavaScript(QString::fromLatin1(kImagesPending), QWebEngineScript::ApplicationWorld,
                                  [self](const QVariant& pending) {
                                      if (!self || self->m_step != Step::Waiting)
                                          return;
                                      // Example: three images still loading at poll 199 makes
                                      // m_polls 200, which is not below kImagePolls, so the job
                                      // asks anyway.
                                      if (pending.toInt() > 0 && ++self->m_polls < kImagePolls)
                                          QTimer::singleShot(kImagePollMs, self, &PstPrintJob::pollImages);
                                      else
                                          // Not inside the engine's callback: the dialogs run
                                          // event loops in which the engine must work.
                                          QTimer::singleShot(0, self, &PstPrintJob::ask);
                                  });
}

void PstPrintJob::ask()
{
    m_step = Step::Asking;
    emit progress(Stage::Asking, 0, 0);
    if (m_preview) {
        // The preview calls this whenever it needs pages, both for its own display and for the
        // real printer when the user prints from it.
        auto paint = [this](QPrinter* printer) { paintForPreview(printer); };
        bool printed = false;
        if (m_previewHook) {
            printed = m_previewHook(*m_printer, m_dialogParent.data(), paint);
        } else {
            QPrintPreviewDialog dialog(m_printer.get(), m_dialogParent.data());
            connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, paint);
            // The dialog accepts once the user has printed from it.
            printed = dialog.exec() == QDialog::Accepted;
        }
        // cancel() during the dialog only set the flag; it is honoured here, once exec has
        // returned.
        if (m_cancelRequested || !printed)
            return finish(Outcome::Cancelled, QStringLiteral("Print job has been cancelled."));
        // The user printed from the preview, but the last paint did not reach the printer or the
        // file.
        if (!m_previewPrinted)
            return finish(Outcome::Failed, QStringLiteral("Print failed."));
        return finish(Outcome::Printed, QStringLiteral("Print completed."));
    }
    bool accepted = false;
    if (m_dialogHook) {
        accepted = m_dialogHook(*m_printer, m_dialogParent.data());
    } else {
        QPrintDialog dialog(m_printer.get(), m_dialogParent.data());
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (m_cancelRequested || !accepted)
        return finish(Outcome::Cancelled, QStringLiteral("Print job has been cancelled."));
    render();
}

void PstPrintJob::render()
{
    m_step = Step::Rendering;
    // While this is true, finish() does not delete the job: the engine still holds the callback,
    // and the callback deletes the job itself.
    m_rendering = true;
    emit progress(Stage::LayingOut, 0, 0);
    // Kept so paintForPreview can tell whether m_pdf was made for the layout it is being asked
    // for.
    m_pdfLayout = m_printer->pageLayout();
    QPointer<PstPrintJob> self(this);
    m_view->page()->printToPdf(
        [self](const QByteArray& pdf) {
            if (!self)
                return;
            self->m_rendering = false;
            // Done here means the job was cancelled or failed while the engine worked; this late
            // answer only frees the job.
            if (self->m_step == Step::Rendering)
                self->onPdf(pdf);
            else if (self->m_step == Step::Done)
                self->deleteLater();  // cancelled while the engine worked
        },
        m_pdfLayout, m_printer->pageRanges());
}

void PstPrintJob::onPdf(const QByteArray& pdf)
{
    if (pdf.isEmpty())
        return finish(Outcome::Failed, QStringLiteral("Print failed: no pages were made."));
    m_pdf = pdf;
    // For PDF output to a file, the engine's own PDF is written with real text, and nothing is
    // rasterised.
    if (m_printer->outputFormat() == QPrinter::PdfFormat && !m_printer->outputFileName().isEmpty()) {
        m_step = Step::Painting;
        emit progress(Stage::Writing, 0, 0);
        if (writePdfFile(m_printer->outputFileName()))
            finish(Outcome::Printed, QStringLiteral("Print completed."));
        else
            finish(Outcome::Failed, QStringLiteral("Print failed."));
        return;
    }
    if (!loadPdf() || !openPainter(*m_printer))
        return finish(Outcome::Failed, QStringLiteral("Print failed."));
    m_step = Step::Painting;
    m_nextPage = 0;
    paintNextPage();
}

// QSaveFile writes to a temporary file and renames it on commit; where no temporary file can be
// made, the fallback writes the target directly. A short write counts as failure.
bool PstPrintJob::writePdfFile(const QString& path)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_pdf) != m_pdf.size() || !file.commit()) {
        mw::logWarning(QStringLiteral("Print failed: %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

// A document already made is reused, since the preview can paint several times from the same PDF.
bool PstPrintJob::loadPdf()
{
    if (m_document)
        return m_document->status() == QPdfDocument::Status::Ready;
    m_document = std::make_unique<QPdfDocument>();
    // The buffer reads m_pdf in place, so m_pdf must not change while the document exists;
    // paintForPreview resets the document before clearing the bytes.
    auto* buffer = new QBuffer(&m_pdf, m_document.get());
    buffer->open(QIODevice::ReadOnly);
    m_document->load(buffer);
    // Loading can finish asynchronously; the local loop runs until the status leaves Loading.
    if (m_document->status() == QPdfDocument::Status::Loading) {
        QEventLoop loop;
        connect(m_document.get(), &QPdfDocument::statusChanged, &loop, [&loop](QPdfDocument::Status s) {
            if (s != QPdfDocument::Status::Loading)
                loop.quit();
        });
        loop.exec();
    }
    // A PDF that loads but has no pages is treated as a failure.
    if (m_document->status() != QPdfDocument::Status::Ready || m_document->pageCount() <= 0) {
        mw::logWarning(QStringLiteral("Print failed: the engine's PDF could not be read."));
        return false;
    }
    return true;
}

bool PstPrintJob::openPainter(QPrinter& printer)
{
    // The engine's pages are whole sheets, margins included.
    printer.setFullPage(true);
    m_painter = std::make_unique<QPainter>();
    if (!m_painter->begin(&printer)) {
        mw::logWarning(QStringLiteral("Print failed: the printer could not be opened."));
        m_painter.reset();
        return false;
    }
    return true;
}

// Example: an A4 page of 595 × 842 points at 300 DPI is rendered at 2479 × 3508 pixels, then drawn
// from the top-left corner scaled to fit the sheet without changing its proportions.
void PstPrintJob::paintPage(int page)
{
    QPaintDevice* device = m_painter->device();
    // A Picture paint engine is taken to be the preview, which gets the lower DPI cap.
    const bool preview = m_painter->paintEngine() && m_painter->paintEngine()->type() == QPaintEngine::Picture;
    const int dpi = std::min(device->logicalDpiX(), preview ? kPreviewDpi : kPrinterDpi);
    const QSizeF points = m_document->pagePointSize(page);
    const QImage image = m_document->render(page, (points * dpi / 72.0).toSize());
    const QRectF sheet(0, 0, device->width(), device->height());
    // Fitted to the sheet, keeping the page's proportions.
    QSizeF size = points.scaled(sheet.size(), Qt::KeepAspectRatio);
    m_painter->drawImage(QRectF(QPointF(0, 0), size), image);
}

void PstPrintJob::paintNextPage()
{
    if (m_step != Step::Painting)
        return;
    const int total = m_document->pageCount();
    // A new sheet comes before every page except the first; if the printer refuses it, the whole
    // job fails.
    if (m_nextPage > 0 && !m_printer->newPage())
        return finish(Outcome::Failed, QStringLiteral("Print failed."));
    paintPage(m_nextPage);
    ++m_nextPage;
    emit progress(Stage::Printing, m_nextPage, total);
    // Each page is re-entered through a zero-delay timer; the m_step check at the top stops the
    // chain after a cancel.
    if (m_nextPage < total) {
        // One page per turn: the progress shows and Cancel is heard.
        QTimer::singleShot(0, this, &PstPrintJob::paintNextPage);
        return;
    }
    // end() closes the print job, and its result decides the outcome.
    const bool ok = m_painter->end();
    finish(ok ? Outcome::Printed : Outcome::Failed,
           ok ? QStringLiteral("Print completed.") : QStringLiteral("Print failed."));
}

void PstPrintJob::paintForPreview(QPrinter* printer)
{
    // Reset on every call, so only the preview's last paint decides the outcome.
    m_previewPrinted = false;
    if (!printer || m_cancelRequested)
        return;
    // The PDF is made again when none exists yet or when the preview's paper or orientation has
    // changed since it was made.
    if (m_pdf.isEmpty() || printer->pageLayout() != m_pdfLayout) {
        // The preview asks for its pages now: the engine's PDF is awaited here.
        m_document.reset();
        m_pdf.clear();
        m_pdfLayout = printer->pageLayout();
        emit progress(Stage::LayingOut, 0, 0);
        // The nested loop quits when the PDF arrives or the renderer ends; the QPointer keeps a
        // late answer from touching a loop that is gone.
        QEventLoop loop;
        QPointer<QEventLoop> wait(&loop);
        connect(m_view->page(), &QWebEnginePage::renderProcessTerminated, &loop, &QEventLoop::quit);
        m_view->page()->printToPdf(
            [this, wait](const QByteArray& pdf) {
                if (!wait)
                    return;
                m_pdf = pdf;
                wait->quit();
            },
            m_pdfLayout, printer->pageRanges());
        loop.exec();
        // An empty PDF means the renderer ended or the engine failed; m_previewPrinted stays
        // false.
        if (m_pdf.isEmpty())
            return;
    }
    if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
        emit progress(Stage::Writing, 0, 0);
        m_previewPrinted = writePdfFile(printer->outputFileName());
        return;
    }
    if (!loadPdf() || !openPainter(*printer))
        return;
    const int total = m_document->pageCount();
    // All pages are painted in one call, because the preview needs them before this returns.
    for (int page = 0; page < total; ++page) {
        if (page > 0)
            printer->newPage();
        paintPage(page);
        emit progress(Stage::Printing, page + 1, total);
    }
    m_previewPrinted = m_painter->end();
    // The printer belongs to the preview, so the painter is not kept past this paint.
    m_painter.reset();
}

void PstPrintJob::finish(Outcome outcome, const QString& logLine)
{
    // Later calls are ignored, so every job reports exactly one outcome.
    if (m_step == Step::Done)
        return;
    m_step = Step::Done;
    // The painter is ended here so the print job is closed before finished is emitted.
    if (m_painter && m_painter->isActive())
        m_painter->end();
    if (outcome == Outcome::Printed || outcome == Outcome::Cancelled)
        mw::logInfo(logLine);
    else
        mw::logWarning(logLine);
    emit finished(outcome);
    // The engine must not lose its page while it makes a PDF: a job
    // cancelled then goes when the engine answers.
    if (!m_rendering)
        deleteLater();
}
