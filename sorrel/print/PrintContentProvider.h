#pragma once
// The page items print as. One page holds one or several items, each
// beginning on a new sheet: a mail as its header lines (attachment names
// included) above its body, every other kind as its detail sections in
// titled label/value blocks. Every value from the file is HTML-escaped.
// A mail body is foreign HTML with its own style: it is not part of the
// page's markup but goes beside it (PstPrintPage::bodies), and the print
// job shows each in an isolated part of the page, so no body's style
// reaches the header lines or another item.
//
// A mail body over a size limit is not printed as it is (a 20 MB body runs
// to thousands of pages): the caller chooses, per job, between its beginning
// as plain text with a note saying so, the whole body, or not printing.
//
// Reads bodies from the file (each item's own lock rule); GUI thread or any
// one thread, nothing shared.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class PstItem;
class PstMailItem;

// What to do with a mail body over the limit.
enum class PstLargeBody { Shorten, Whole, Cancel };

struct PstPrintOptions {
    // Bodies (HTML, else plain text) of more characters than this are large.
    static constexpr qsizetype kDefaultBodyLimit = 2 * 1024 * 1024;
    // How many characters of a shortened body's text are printed.
    static constexpr qsizetype kShortenedLength = 100 * 1000;

    qsizetype bodyLimit = kDefaultBodyLimit;
    // Asked at the first large body of a page; the answer holds for the rest
    // of the page. Unset: Shorten.
    std::function<PstLargeBody(const PstMailItem& mail, qsizetype bodySize)> onLargeBody;
};

struct PstPrintPage {
    QString title;       // the page's (and the PDF's) title: the first item's subject
    QString html;        // our markup and style; one placeholder per body
    QStringList bodies;  // the mail bodies, in placeholder order
    bool cancelled = false;  // a large body was answered with Cancel: nothing to print
};

class PrintContentProvider {
public:
    // item is not owned; it must outlive the provider.
    explicit PrintContentProvider(const PstItem* item) : m_item(item) {}
    virtual ~PrintContentProvider() = default;

    // The item's part of the page: its markup; a mail appends its body to
    // bodies and leaves a placeholder for it. False when the page is to be
    // cancelled (a large body answered with Cancel).
    virtual bool content(QString& markup, QStringList& bodies, PstPrintOptions& options) const;

protected:
    const PstItem* item() const { return m_item; }

private:
    const PstItem* m_item;
};

class MailPrintProvider : public PrintContentProvider {
    Q_DECLARE_TR_FUNCTIONS(MailPrintProvider)
public:
    using PrintContentProvider::PrintContentProvider;
    bool content(QString& markup, QStringList& bodies, PstPrintOptions& options) const override;

    // The beginning of a large body as a plain-text page with the note on top.
    static QString shortenedBody(const QString& html, const QString& plain, qsizetype bodySize);
};

// The provider for item's kind; null for kinds that do not print (folders).
std::unique_ptr<PrintContentProvider> makePrintProvider(const PstItem& item);

// The page of items, in their order; items that do not print are left out
// (printable counts the others).
PstPrintPage pstPrintPage(const QList<const PstItem*>& items, PstPrintOptions options, int* printable = nullptr);

// A file name (without directory or suffix) made from a subject: no path
// separators, control or bidi characters, no leading dots, at most 100
// characters; tr("Untitled") when nothing is left.
QString pstPrintFileBaseName(const QString& subject);
