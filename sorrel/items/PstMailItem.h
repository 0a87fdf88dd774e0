#pragma once
// Mail records.

#include "sorrel/items/PstItem.h"
#include "sorrel/items/PstItemDetails.h"

#include <QByteArray>

#include <functional>

class PstMailItem : public PstItem {
    Q_DECLARE_TR_FUNCTIONS(PstMailItem)
public:
    PstItemKind kind() const override { return PstItemKind::Mail; }
    QString title() const override;  // "sender"
    QString iconPath() const override;
    qint64 sortTime() const override;  // "sentDate"
    using PstItem::fieldText;
    QString fieldText(PstSearchField field, const PstItemBody& body) const override;
    std::shared_ptr<PstItem> clone() const override;
    QString buildSearchText() const override;

    QString sender() const;
    QString senderAddr() const;
    QString recipients() const;
    QString cc() const;
    QString bcc() const;
    qint64 sentDate() const;
    qint64 arrivalDate() const;
    QString senderAddrHtml() const;  // "&lt;addr&gt;" or empty
    QString toLine() const;          // "To: ..." or empty
    QString ccLine() const;
    QString bccLine() const;
    // The recipient table: every recipient with its type and Internet
    // address (an Exchange recipient's SMTP address). Read from the file each
    // time, as the body is: a mailbox's recipients are not kept in memory.
    // Empty when the file is closed or the table is missing or damaged.
    // Takes the library lock.
    QList<PstRecipient> loadRecipients() const;
    QString sentDateText(const QString& format) const;     // or tr("No sent date")
    QString arrivalDateText(const QString& format) const;  // or tr("Unknown")

    // The body as HTML to show: the HTML body with cid: images inlined as
    // data URIs, or the plain body in a small page (its body of class
    // "plain-text", which the mail view colours). Reads the body (and the
    // inline images) from the file; nothing is kept.
    QString displayHtml() const;
    QString displayHtml(const PstItemBody& body) const;
    // A plain-text body as a page, its web and mail addresses as links (the
    // mail view opens them in the desktop's browser or mail program).
    static QString plainBodyHtml(const QString& text);
    // The page of plainBodyHtml around text already made HTML (escaped).
    static QString plainPage(const QString& bodyHtml);
    // text escaped for HTML with http(s), mailto and "www." addresses as links.
    static QString linkifiedText(const QString& text);
    QString inlineCidImages(const QString& html) const;

    // The size a body is judged large by: its HTML's length in characters,
    // else its plain text's.
    static qsizetype bodySize(const PstItemBody& body);
    // The beginning of a (large) body as plain text, cut as cutText does
    // (PstTextDecoding.h). Only a prefix of the HTML is converted, so the
    // cost does not grow with the body.
    static QString bodyBeginning(const PstItemBody& body, qsizetype length);

    // Converts HTML to plain text for the body search text. The default drops
    // tags, scripts and styles and decodes entities; a better converter may
    // be installed once at start-up.
    using HtmlToText = std::function<QString(const QString&)>;
    static void setHtmlToText(HtmlToText convert);
    static QString htmlToText(const QString& html);
};
