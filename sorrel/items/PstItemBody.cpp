/*
 * Reads an item's body from a parsed libpst item and offers it as display text or search text.
 * pstReadItemBody fills the plain and HTML parts from libpst's strings. When both are empty, it
 * falls back to the compressed RTF body, which it decompresses and converts under the library
 * lock. text() and searchText() then turn the HTML part into text only when it is needed.
 */
#include "sorrel/items/PstItemBody.h"

#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstRtf.h"
#include "sorrel/items/PstTextDecoding.h"

QString PstItemBody::text() const
{
    // The HTML is converted only when there is no plain body, so a plain body always wins even
    // when both exist.
    return plain.isEmpty() && !html.isEmpty() ? PstMailItem::htmlToText(html) : plain;
}

QString PstItemBody::searchText() const
{
    const QString fromHtml = html.isEmpty() ? QString() : PstMailItem::htmlToText(html);
    if (fromHtml.isEmpty())
        return plain;
    if (plain.isEmpty())
        return fromHtml;
    // Both parts are kept, joined by one space, so a search finds words that appear in only one of
    // them.
    return plain + QLatin1Char(' ') + fromHtml;
}

PstItemBody pstReadItemBody(const PstLock& lock, pst_file* pf, pst_item* item)
{
    Q_UNUSED(pf);
    PstItemBody body;
    if (!item)
        return body;
    body.plain = decodeText(item, item->body);
    if (item->email)
        body.html = decodeHtml(item, item->email->htmlbody);
    // Outlook often keeps a body only as compressed RTF.
    if (body.isEmpty() && item->email && item->email->rtf_compressed.data && item->email->rtf_compressed.size) {
        const pst_binary& rtf = item->email->rtf_compressed;
        // This step runs only when neither body was found and the RTF blob has both data and a
        // non-zero size. The decompression runs under the caller's lock.
        PstRtf::Body fromRtf = PstRtf::toBody(PstRtf::decompress(lock, rtf.data, rtf.size));
        (fromRtf.html ? body.html : body.plain) = std::move(fromRtf.text);
        // Bold and italics survive as an HTML body beside the plain one.
        if (!fromRtf.styled.isEmpty())
            body.html = PstMailItem::plainPage(fromRtf.styled);
    }
    return body;
}
