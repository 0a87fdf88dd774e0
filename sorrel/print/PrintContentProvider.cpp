/*
 * Builds one printable HTML page from a list of items. pstPrintPage asks makePrintProvider for a
 * provider per item and lets each append its markup. A mail instead appends its body to a separate
 * list and leaves a data-body placeholder holding that body's index. The same PstPrintOptions is
 * handed by reference to every provider of a page, so the first answer about a large body replaces
 * onLargeBody and is reused for the rest of the page. A Cancel answer stops the page and empties
 * its bodies.
 */
#include "sorrel/print/PrintContentProvider.h"

#include "sorrel/items/PstItem.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/views/PstAttachmentNames.h"

#include <QLocale>

namespace {

// Fonts found on Linux desktops, ending in what every system has. Paper is
// white whatever the desktop's theme: the page sets its own colours.
const char kPageStyle[] =
    "body { font-family: 'Noto Sans', 'DejaVu Sans', sans-serif; font-size: 12pt; margin: 0;"
    " color: #000; background: #fff; }\n"
    ".item + .item { break-before: page; }\n"
    ".mail .line { margin: 0; }\n"
    ".mail .header { font-weight: bold; }\n"
    ".mail .label { color: #666; }\n"
    ".mail hr { margin: 6px 0; }\n"
    ".detail { margin: 20px; line-height: 1.6; }\n"
    ".section-title { font-weight: bold; font-size: 14pt; margin: 20px 0 0 0; color: #2c3e50; }\n"
    ".field-label { font-weight: bold; display: inline-block; width: 150px; color: #34495e; }\n"
    ".field-value { color: #2c3e50; white-space: pre-wrap; }\n"
    ".divider { border-top: 1px solid #bdc3c7; margin: 5px 0 10px 0; }\n"
    ".contact-header { font-size: 16pt; font-weight: bold; text-align: center; margin-bottom: 20px;"
    " color: #2c3e50; }\n";

QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

// A name from the sender, escaped, with its direction controls shown.
QString visibleName(const QString& name)
{
    return esc(PstAttachmentNames::displayName(name));
}

// The label is escaped here; valueHtml is inserted as is, so callers escape any file values in it.
QString line(const QString& label, const QString& valueHtml)
{
    return QStringLiteral("<div class=\"line\"><span class=\"label\">%1</span> %2</div>\n").arg(esc(label), valueHtml);
}

} // namespace

bool PrintContentProvider::content(QString& markup, QStringList&, PstPrintOptions&) const
{
    // With no item, nothing is appended and the page goes on.
    if (!m_item)
        return true;
    markup += QStringLiteral("<section class=\"item detail\"><div class=\"contact-header\">%1</div>\n")
                  .arg(esc(m_item->title()));
    for (const InfoSection& section : m_item->infoSections(m_item->loadBody())) {
        QString rows;
        for (const auto& [label, value] : section.rows) {
            // Rows with empty values are dropped. A row without a label prints its value alone,
            // and a section whose rows were all dropped gets no title either.
            if (value.isEmpty())
                continue;
            if (label.isEmpty())
                rows += QStringLiteral("<div><span class=\"field-value\">%1</span></div>").arg(esc(value));
            else
                rows += QStringLiteral("<div><span class=\"field-label\">%1</span><span class=\"field-value\">%2</span></div>")
                            .arg(esc(label), esc(value));
        }
        if (!rows.isEmpty())
            markup += QStringLiteral("<div class=\"section-title\">%1</div><div class=\"divider\"></div>%2\n")
                          .arg(esc(section.title), rows);
    }
    markup += QStringLiteral("</section>\n");
    return true;
}

QString MailPrintProvider::shortenedBody(const QString& html, const QString& plain, qsizetype bodySize)
{
    // The bodyBeginning result is escaped and shown pre-wrapped, so no markup from the body
    // survives. "[…]" marks where the text was cut.
    const QString text = PstMailItem::bodyBeginning({plain, html}, PstPrintOptions::kShortenedLength);
    const QString note =
        tr("This mail's body is %1, too large to print whole: only its beginning is printed, as plain text.")
            .arg(QLocale().formattedDataSize(bodySize, 1, QLocale::DataSizeTraditionalFormat));
    return QStringLiteral("<html><body><p style=\"font-style: italic; border: 1px solid #999; padding: 4px;\">%1</p>"
                          "<div style=\"white-space: pre-wrap; word-wrap: break-word;\">%2 […]</div></body></html>")
        .arg(esc(note), esc(text));
}

bool MailPrintProvider::content(QString& markup, QStringList& bodies, PstPrintOptions& options) const
{
    // A non-mail item handed to this provider adds nothing and does not stop the page.
    const auto* mail = dynamic_cast<const PstMailItem*>(item());
    if (!mail)
        return true;
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    QStringList names;
    for (const auto& a : mail->attachments())
        names << visibleName(a->name);
    // Each attachment name is already escaped by visibleName, so only the "None" fallback is
    // escaped here.
    const QString attachments = names.isEmpty() ? esc(tr("None")) : names.join(QStringLiteral(", "));
    const QString address = mail->senderAddr();
    const QString addressHtml = address.isEmpty() ? QString() : QStringLiteral(" &lt;%1&gt;").arg(esc(address));

    const PstItemBody body = mail->loadBody();
    const qsizetype size = PstMailItem::bodySize(body);
    PstLargeBody choice = PstLargeBody::Whole;
    // A bodyLimit of zero or less turns the check off. Without a callback the body is shortened;
    // after an answer, onLargeBody is replaced by one that always returns it.
    if (options.bodyLimit > 0 && size > options.bodyLimit) {
        choice = options.onLargeBody ? options.onLargeBody(*mail, size) : PstLargeBody::Shorten;
        if (choice == PstLargeBody::Cancel)
            return false;
        // One answer for the page.
        options.onLargeBody = [choice](const PstMailItem&, qsizetype) { return choice; };
    }

    markup += QStringLiteral("<section class=\"item mail\"><hr>\n");
    markup += line(tr("Subject:"), QStringLiteral("<span class=\"header\">%1</span>").arg(esc(mail->subject())));
    markup += line(tr("From:"), esc(mail->title()) + addressHtml);
    markup += line(tr("Sent:"), esc(mail->sentDateText(format)));
    markup += line(tr("Received:"), esc(mail->arrivalDateText(format)));
    for (const QString& recipients : {mail->toLine(), mail->ccLine()}) {
        if (!recipients.isEmpty())
            markup += QStringLiteral("<div class=\"line\">%1</div>\n").arg(esc(recipients));
    }
    markup += line(tr("Attachments:"), attachments);
    // The placeholder number is the body's index before it is appended: the page's first mail gets
    // 0 and bodies[0], the second gets 1, and so on.
    markup += QStringLiteral("<hr>\n<div class=\"mail-body\" data-body=\"%1\"></div></section>\n").arg(bodies.size());
    bodies << (choice == PstLargeBody::Shorten ? shortenedBody(body.html, body.plain, size)
                                                : mail->displayHtml(body));
    return true;
}

std::unique_ptr<PrintContentProvider> makePrintProvider(const PstItem& item)
{
    // Folder, and any kind not listed here, falls through to a null provider.
    switch (item.kind()) {
    case PstItemKind::Mail:
        return std::make_unique<MailPrintProvider>(&item);
    case PstItemKind::Calendar:
    case PstItemKind::Contact:
    case PstItemKind::Journal:
    case PstItemKind::Task:
    case PstItemKind::Note:
        return std::make_unique<PrintContentProvider>(&item);
    case PstItemKind::Folder:
        break;
    }
    return nullptr;
}

PstPrintPage pstPrintPage(const QList<const PstItem*>& items, PstPrintOptions options, int* printable)
{
    PstPrintPage page;
    QString markup;
    int count = 0;
    for (const PstItem* item : items) {
        // Null items and kinds that do not print are skipped and not counted.
        const std::unique_ptr<PrintContentProvider> provider = item ? makePrintProvider(*item) : nullptr;
        if (!provider)
            continue;
        // On Cancel the page comes back with cancelled set, no html and no bodies, and printable
        // is not written.
        if (!provider->content(markup, page.bodies, options)) {
            page.cancelled = true;
            page.bodies.clear();
            return page;
        }
        // The title comes from the first item that printed: a mail gives its subject, any other
        // kind its title.
        if (count++ == 0)
            page.title = item->kind() == PstItemKind::Mail ? item->subject() : item->title();
    }
    if (printable)
        *printable = count;
    page.html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title>\n<style>\n%2</style>"
                               "</head><body>\n%3</body></html>")
                    .arg(esc(page.title), QLatin1String(kPageStyle), markup);
    return page;
}

QString pstPrintFileBaseName(const QString& subject)
{
    QString name;
    // Slashes and backslashes become '_'. Characters below 0x20, DEL and bidi controls are
    // dropped.
    for (const QChar c : subject) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            name += QLatin1Char('_');
        else if (c.unicode() >= 0x20 && c.unicode() != 0x7f && !PstAttachmentNames::isBidiControl(c.unicode()))
            name += c;
    }
    name = name.simplified();
    // Leading dots are removed after simplifying, so "../etc" becomes ".._etc" and then "_etc",
    // and ".." alone ends up empty, giving "Untitled".
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // cutText may stop before a space in the second half, and trimmed removes any whitespace left
    // at the ends.
    name = cutText(name, 100).trimmed();
    return name.isEmpty() ? QCoreApplication::translate("MailPrintProvider", "Untitled") : name;
}
