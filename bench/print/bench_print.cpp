// Printing a mail with a large HTML body (default 1 MB; --mb N): the time
// from Print to the print dialog (building the page with the body read
// from the file, writing it into the hidden web view, placing the body),
// median of the warm runs; then, with --pdf, one whole print to a PDF file
// (the dialog answered by a seam): its time, pages, file size and the
// process's peak memory. Bodies over the print limit are shortened, as the
// user's default answer; --whole prints them whole (the answer "Print
// Everything", what printing did before the limit).

#include "PstWriter.h"
#include "bench/ProcessStats.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/print/PstPrinter.h"
#include "sorrel/folders/PstDocument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int pdfPages(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    p.waitForFinished(120000);
    static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    return pages.match(QString::fromUtf8(p.readAllStandardOutput())).captured(1).toInt();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const char* name, int fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at > 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int megabytes = std::max(1, option("--mb", 1));
    const int runs = std::max(1, option("--runs", 5));
    const bool whole = args.contains(QLatin1String("--whole"));
    const bool toPdf = args.contains(QLatin1String("--pdf"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("print.pst"));
    pstw::MessageId id = 0;
    {
        pstw::PstWriter w(path);
        QByteArray html = "<html><body>";
        for (int i = 0; html.size() < megabytes * 1024 * 1024; ++i)
            html += "<p>Paragraph " + QByteArray::number(i)
                + " of a long mail, with <b>some</b> markup and a <a href='https://example.org/'>link</a>.</p>\n";
        html += "</body></html>";
        pstw::MessageSpec m;
        m.subject = QStringLiteral("Large body");
        m.html = html;
        id = w.addMessage(w.addFolder(w.ipmSubtree(), QStringLiteral("Inbox")), m);
        if (!w.finish())
            return 1;
    }
    PstDocument document;
    if (!document.open(path))
        return 1;
    const auto mail = loadItemById(document.handle(), id);
    if (!mail)
        return 1;

    PstPrinter printer;
    printer.setShowsProgress(false);
    printer.setLargeBodyHook([whole](const PstMailItem&, qsizetype) {
        return whole ? PstLargeBody::Whole : PstLargeBody::Shorten;
    });
    QElapsedTimer clock;
    qint64 atDialog = -1;
    QString pdf;
    printer.setDialogHook([&](QPrinter& p, QWidget*) {
        atDialog = clock.nsecsElapsed();
        if (pdf.isEmpty())
            return false;
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(pdf);
        return true;
    });
    const char* body = whole ? "whole" : "shortened when over the limit";
    std::vector<double> warm;
    for (int run = 0; run <= runs; ++run) {
        QSignalSpy finished(&printer, &PstPrinter::jobFinished);
        atDialog = -1;
        clock.start();
        printer.printItem(*mail);
        if (!finished.wait(600000) || atDialog < 0) {
            std::fprintf(stderr, "the print job did not reach the dialog\n");
            return 1;
        }
        const double ms = atDialog / 1e6;
        if (run == 0)
            std::printf("[profile] Print to dialog, %d MB HTML mail (%s), first (web engine starting): %.1f ms\n",
                        megabytes, body, ms);
        else
            warm.push_back(ms);
    }
    std::printf("[profile] Print to dialog, %d MB HTML mail (%s), median of %d: %.1f ms\n", megabytes, body,
                int(warm.size()), bench::median(warm));

    if (toPdf) {
        pdf = dir.filePath(QStringLiteral("out.pdf"));
        QSignalSpy finished(&printer, &PstPrinter::jobFinished);
        clock.start();
        printer.printItem(*mail);
        if (!finished.wait(3600000)) {
            std::fprintf(stderr, "the print did not finish\n");
            return 1;
        }
        const double ms = clock.nsecsElapsed() / 1e6;
        std::printf("[profile] Print to PDF, %d MB HTML mail (%s): %.0f ms, %d pages, %lld bytes, peak RSS %ld kB\n",
                    megabytes, body, ms, pdfPages(pdf), QFileInfo(pdf).size(), bench::statusKb("VmHWM:"));
    }
    return 0;
}
