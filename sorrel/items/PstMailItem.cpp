/*
 * Implements the mail record: header fields read through the base record's keys, search texts, and
 * the body as it is shown. A body is displayed as its HTML, or as plain text that is escaped,
 * linkified and wrapped in a page. cid: image references in it are then replaced by data URIs
 * whose bytes are read again from the file through parseAgain. HTML becomes plain text through a
 * converter that setHtmlToText can replace for the whole process; without one, a built-in single
 * forward scan is used. Recipients are read from libpst on demand under the library lock, through
 * the holder for an embedded message.
 */
#include "sorrel/items/PstMailItem.h"

#include <QMutexLocker>

#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

// One converter for the whole process, empty until setHtmlToText installs one. htmlToText reads it
// on each call.
PstMailItem::HtmlToText& installedHtmlToText()
{
    static PstMailItem::HtmlToText convert;
    return convert;
}

// Whether name is text, ignoring the case of ASCII letters (text is
// lower-case ASCII); as comparing name.toLower() for the names used here.
bool isNamed(QStringView name, QLatin1StringView text)
{
    // "BR" and "Br" both match "br". Any non-ASCII character fails, so no Unicode case folding can
    // make a name match.
    if (name.size() != text.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80 || char16_t(c >= 'A' && c <= 'Z' ? c | 0x20 : c) != text[i].unicode())
            return false;
    }
    return true;
}

// Decodes the entities of the text [begin, end) in place (an entity never
// decodes to more code units than it is written with); returns the new end.
char16_t* decodeEntities(char16_t* begin, char16_t* end)
{
    // Only these names are known. Any other named entity is left as written.
    static constexpr struct {
        QLatin1StringView name;
        char16_t c;
    } named[] = {
        {QLatin1StringView("amp"), u'&'},     {QLatin1StringView("lt"), u'<'},        {QLatin1StringView("gt"), u'>'},
        {QLatin1StringView("quot"), u'"'},    {QLatin1StringView("apos"), u'\''},     {QLatin1StringView("nbsp"), u' '},
        {QLatin1StringView("copy"), 0xA9},    {QLatin1StringView("reg"), 0xAE},       {QLatin1StringView("hellip"), 0x2026},
        {QLatin1StringView("mdash"), 0x2014}, {QLatin1StringView("ndash"), 0x2013},   {QLatin1StringView("rsquo"), 0x2019},
        {QLatin1StringView("lsquo"), 0x2018}, {QLatin1StringView("rdquo"), 0x201D},   {QLatin1StringView("ldquo"), 0x201C},
    };
    const qsizetype n = end - begin;
    char16_t* out = begin;
    // out never passes begin + i, because each step writes no more code units than it consumes.
    // That is what lets the text be rewritten in place; memmove is used because the copied runs
    // can overlap.
    for (qsizetype i = 0; i < n; ++i) {
        if (begin[i] != u'&') {
            // The text up to the next entity in one piece.
            qsizetype amp = QStringView(begin, n).indexOf(QLatin1Char('&'), i);
            if (amp < 0)
                amp = n;
            std::memmove(out, begin + i, size_t(amp - i) * sizeof(char16_t));
            out += amp - i;
            i = amp - 1;
            continue;
        }
        qsizetype semi = -1;
        // The ';' must come within ten units after the '&'. Without one, the '&' is kept and the
        // following text is copied as plain text on the next turn.
        for (qsizetype j = i + 1; j < n && j <= i + 10; ++j) {
            if (begin[j] == u';') {
                semi = j;
                break;
            }
        }
        if (semi < 0) {
            *out++ = begin[i];
            continue;
        }
        const QStringView ent(begin + i + 1, semi - i - 1);
        bool ok = false;
        char32_t code = 0;
        // "&#x41;" and "&#65;" both give 'A', and "&#x1F600;" takes nine units and writes two
        // surrogates. Zero, values above 0x10FFFF and numbers that do not parse fall through to
        // the name lookup. No name starting with '#' matches there, so the '&' is kept.
        if (ent.startsWith(QLatin1StringView("#x"), Qt::CaseInsensitive))
            code = ent.mid(2).toUInt(&ok, 16);
        else if (ent.startsWith(QLatin1Char('#')))
            code = ent.mid(1).toUInt(&ok, 10);
        if (ok && code > 0 && code <= 0x10FFFF) {
            if (QChar::requiresSurrogates(code)) {
                *out++ = QChar::highSurrogate(code);
                *out++ = QChar::lowSurrogate(code);
            } else {
                *out++ = char16_t(code);
            }
            i = semi;
            continue;
        }
        // A known name replaces the whole entity. An unknown one keeps the '&' and lets the rest
        // be copied as text.
        const auto* hit = std::find_if(std::begin(named), std::end(named), [&](const auto& e) { return isNamed(ent, e.name); });
        if (hit != std::end(named)) {
            *out++ = hit->c;
            i = semi;
        } else {
            *out++ = begin[i];
        }
    }
    return out;
}

// Drops tags and the contents of script, style and head blocks, turns block
// ends into line breaks and decodes entities (after the tags are gone).
// Written as one forward scan into one buffer, with nothing allocated per
// tag, so that hostile markup (thousands of unclosed tags) stays linear.
QString defaultHtmlToText(const QString& html)
{
    static constexpr QLatin1StringView hidden[] = {QLatin1StringView("script"), QLatin1StringView("style"),
                                                   QLatin1StringView("head")};
    static constexpr QLatin1StringView hiddenEnds[] = {QLatin1StringView("</script"), QLatin1StringView("</style"),
                                                       QLatin1StringView("</head")};
    static constexpr QLatin1StringView breaks[] = {
        QLatin1StringView("br"), QLatin1StringView("/p"),  QLatin1StringView("/div"), QLatin1StringView("/tr"),
        QLatin1StringView("/li"), QLatin1StringView("/h1"), QLatin1StringView("/h2"), QLatin1StringView("/h3"),
        QLatin1StringView("/h4"), QLatin1StringView("/h5"), QLatin1StringView("/h6")};
    // Set when a hidden block has no closing tag further on. Later opening tags of that kind then
    // skip the search, so a failed search to the end of the markup is not repeated, and such a
    // block's contents stay as text.
    bool unclosed[3] = {false, false, false};  // no closing tag left further on
    const qsizetype n = html.size();
    // The text is never longer than the markup.
    QString text(n, Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    char16_t* out = begin;
    const QStringView view(html);
    const char16_t* in = view.utf16();
    qsizetype i = 0;
    while (i < n) {
        if (in[i] != u'<') {
            // The text up to the next tag in one piece.
            qsizetype lt = view.indexOf(QLatin1Char('<'), i);
            if (lt < 0)
                lt = n;
            std::memcpy(out, in + i, size_t(lt - i) * sizeof(char16_t));
            out += lt - i;
            i = lt;
            continue;
        }
        const qsizetype close = view.indexOf(QLatin1Char('>'), i + 1);
        // A '<' with no '>' after it is no tag, so the rest of the markup is copied as it stands.
        if (close < 0) {
            std::memcpy(out, in + i, size_t(n - i) * sizeof(char16_t));
            out += n - i;
            break;
        }
        // The name is an optional '/' plus the letters and digits after it. "<br/>" gives "br",
        // "</P>" gives "/P" and "<p class=x>" gives "p", so only br and the listed closing tags
        // break lines.
        qsizetype e = i + 1;
        if (e < close && in[e] == u'/')
            ++e;
        while (e < close && QChar(in[e]).isLetterOrNumber())
            ++e;
        const QStringView name = view.mid(i + 1, e - i - 1);
        i = close + 1;
        const auto h = std::find_if(std::begin(hidden), std::end(hidden), [&](QLatin1StringView t) { return isNamed(name, t); })
            - std::begin(hidden);
        // An opening script, style or head tag drops everything up to and including its closing
        // tag: "</script" is matched ignoring case, then its '>'. A closing tag without a '>'
        // drops the rest. Closing tags are named "/script" and so never match here.
        if (h < 3 && !unclosed[h]) {
            const qsizetype end = view.indexOf(hiddenEnds[h], i, Qt::CaseInsensitive);
            if (end < 0) {
                unclosed[h] = true;
            } else {
                const qsizetype gt = view.indexOf(QLatin1Char('>'), end);
                i = gt < 0 ? n : gt + 1;
            }
            continue;
        }
        if (std::any_of(std::begin(breaks), std::end(breaks), [&](QLatin1StringView t) { return isNamed(name, t); }))
            *out++ = u'\n';
    }
    // Entities only from the first '&' on.
    const qsizetype amp = QStringView(begin, out - begin).indexOf(QLatin1Char('&'));
    // Decoding after the tags are gone leaves "&lt;b&gt;" as the text "<b>" rather than a tag.
    // Decoding only shortens the text, so the new end stays within the buffer.
    if (amp >= 0)
        out = decodeEntities(begin + amp, out);
    text.truncate(out - begin);
    return text;
}

QString mimeForExtension(const QString& ext)
{
    // Expects a lower-case extension, as inlineCidImages passes it. Anything other than these
    // raster types becomes application/octet-stream.
    if (ext == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (ext == QLatin1String("bmp"))
        return QStringLiteral("image/bmp");
    return QStringLiteral("application/octet-stream");
}

bool isInlineImageName(const QString& name)
{
    // The same extensions mimeForExtension knows, matched at the end of the name ignoring case, so
    // "Logo.PNG" counts.
    for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".bmp"}) {
        if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

QString PstMailItem::title() const
{
    return text(PstKey::Sender);
}

QString PstMailItem::iconPath() const
{
    return QStringLiteral(":/img/contact@3x.png");
}

qint64 PstMailItem::sortTime() const
{
    return date(PstKey::SentDate);
}

QString PstMailItem::sender() const { return text(PstKey::Sender); }
QString PstMailItem::senderAddr() const { return text(PstKey::SenderAddr); }
QString PstMailItem::recipients() const { return text(PstKey::Recipients); }
QString PstMailItem::cc() const { return text(PstKey::Cc); }
QString PstMailItem::bcc() const { return text(PstKey::Bcc); }
qint64 PstMailItem::sentDate() const { return date(PstKey::SentDate); }
qint64 PstMailItem::arrivalDate() const { return date(PstKey::ArrivalDate); }

QString PstMailItem::senderAddrHtml() const
{
    const QString addr = senderAddr();
    return addr.isEmpty() ? QString() : QStringLiteral("&lt;%1&gt;").arg(addr);
}

QString PstMailItem::toLine() const
{
    // An empty field gives an empty line, not a bare "To: " label; ccLine and bccLine keep the
    // same rule.
    const QString v = recipients();
    return v.isEmpty() ? QString() : QStringLiteral("To: %1").arg(v);
}

QString PstMailItem::ccLine() const
{
    const QString v = cc();
    return v.isEmpty() ? QString() : QStringLiteral("Cc: %1").arg(v);
}

QString PstMailItem::bccLine() const
{
    const QString v = bcc();
    return v.isEmpty() ? QString() : QStringLiteral("Bcc: %1").arg(v);
}

QString PstMailItem::sentDateText(const QString& format) const
{
    const qint64 s = sentDate();
    // A date of 0 counts as missing.
    return s ? dateTextWithZone(s, format) : tr("No sent date");
}

QString PstMailItem::arrivalDateText(const QString& format) const
{
    const qint64 s = arrivalDate();
    return s ? dateTextWithZone(s, format) : tr("Unknown");
}

void PstMailItem::setHtmlToText(HtmlToText convert)
{
    installedHtmlToText() = std::move(convert);
}

QString PstMailItem::htmlToText(const QString& html)
{
    const HtmlToText& convert = installedHtmlToText();
    // An installed converter replaces the built-in one for every caller, bodyBeginning included.
    return convert ? convert(html) : defaultHtmlToText(html);
}

QString PstMailItem::fieldText(PstSearchField field, const PstItemBody& body) const
{
    switch (field) {
    // The item's own search text comes first, then the body's when it has any, joined by one
    // space.
    case PstSearchField::Any: {
        const QString text = body.searchText();
        return text.isEmpty() ? searchText() : searchText() + QLatin1Char(' ') + text;
    }
    case PstSearchField::Subject:
        return subject();
    case PstSearchField::From:
        return sender() + QLatin1Char(' ') + senderAddr();
    case PstSearchField::Recipient:
        return recipients() + QLatin1Char(' ') + cc() + QLatin1Char(' ') + bcc();
    case PstSearchField::Body:
        return body.searchText();
    case PstSearchField::Attachment: {
        QStringList names;
        for (const auto& a : attachments())
            names << a->name;
        return names.join(QLatin1Char(' '));
    }
    }
    return QString();
}

QString PstMailItem::buildSearchText() const
{
    QStringList parts = baseSearchParts();
    // simplified() trims and collapses white space, so fields left empty add nothing to the joined
    // text.
    auto add = [&parts](const QString& s) {
        const QString t = s.simplified();
        if (!t.isEmpty())
            parts << t;
    };
    add(sender());
    add(senderAddr());
    add(recipients());
    add(cc());
    add(bcc());
    // Attachment names and content ids are searchable too.
    for (const auto& a : attachments()) {
        add(a->name);
        add(a->contentId);
    }
    return parts.join(QLatin1Char(' '));
}

std::shared_ptr<PstItem> PstMailItem::clone() const
{
    auto copy = std::make_shared<PstMailItem>();
    copyBaseInto(*copy);
    return copy;
}

QString PstMailItem::linkifiedText(const QString& text)
{
    // http(s) and mailto addresses and "www." names, up to white space or a
    // character HTML or a mail would end them with; trailing punctuation is
    // the sentence's, not the address's.
    static const QRegularExpression link(
        QStringLiteral("\\b(?:https?://|mailto:|www\\.)[^\\s<>\"']+"), QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype done = 0;
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString target = m.captured();
        while (!target.isEmpty() && QStringView(u".,;:!?)]}").contains(target.back()))
            target.chop(1);
        if (target.size() <= 4)
            continue;
        const QString href = target.startsWith(QLatin1String("www."), Qt::CaseInsensitive)
            ? QStringLiteral("http://") + target : target;
        out += QStringView(text).mid(done, m.capturedStart() - done).toString().toHtmlEscaped();
        out += QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), target.toHtmlEscaped());
        done = m.capturedStart() + target.size();
    }
    return out + QStringView(text).mid(done).toString().toHtmlEscaped();
}

QString PstMailItem::plainBodyHtml(const QString& text)
{
    return plainPage(linkifiedText(text));
}

QString PstMailItem::plainPage(const QString& bodyHtml)
{
    // pre-wrap keeps the plain text's line breaks and runs of spaces, while long lines still wrap.
    return QStringLiteral(
               "<html><head><meta charset='utf-8'></head><body class='plain-text' style='font-family:\"Microsoft YaHei\",sans-serif;"
               "white-space:pre-wrap;word-wrap:break-word;'><div>%1</div></body></html>")
        .arg(bodyHtml);
}

qsizetype PstMailItem::bodySize(const PstItemBody& body)
{
    // The HTML length counts when there is HTML, otherwise the plain text's length.
    return body.html.isEmpty() ? body.plain.size() : body.html.size();
}

QString PstMailItem::bodyBeginning(const PstItemBody& body, qsizetype length)
{
    // Eight characters of HTML give at least one of text.
    return cutText(body.html.isEmpty() ? body.plain.left(length + 1) : htmlToText(body.html.left(length * 8)), length);
}

QString PstMailItem::displayHtml() const
{
    return displayHtml(loadBody());
}

QString PstMailItem::displayHtml(const PstItemBody& body) const
{
    // Plain text becomes an escaped, linkified page. The cid pass runs only when "cid:" occurs
    // somewhere in the HTML.
    const QString html = body.html.isEmpty() ? plainBodyHtml(body.plain) : body.html;
    return html.contains(QLatin1String("cid:")) ? inlineCidImages(html) : html;
}

QString PstMailItem::inlineCidImages(const QString& html) const
{
    static const QRegularExpression cidSrc(QStringLiteral("src=\"cid:([^\"]+)\""));
    QString result = html;
    QSet<QString> ids;
    // Collects each distinct content id referenced in a double-quoted src="cid:..." attribute.
    for (auto it = cidSrc.globalMatch(html); it.hasNext();)
        ids.insert(it.next().captured(1));
    if (ids.isEmpty())
        return result;
    // The referenced raster images, read once for this call only.
    QHash<const Attachment*, QByteArray> images;
    // One reparse under the library lock reads every attachment that is referenced and has a
    // raster image name. The libpst attachment is found by its content id, and one whose bytes
    // come back empty is left out.
    parseAgain([&](const PstLock& lock, pst_file* pf, pst_item* item) {
        for (const auto& a : attachments()) {
            if (!ids.contains(a->contentId) || !isInlineImageName(a->name))
                continue;
            for (pst_item_attach* pa = item->attach; pa; pa = pa->next) {
                if (pa->content_id.str && QString::fromUtf8(pa->content_id.str) == a->contentId) {
                    const QByteArray bytes = pstAttachmentBytes(lock, pf, pa);
                    if (!bytes.isEmpty())
                        images.insert(a.get(), bytes);
                    break;
                }
            }
        }
    });
    // Each reference is replaced by a data URI of its image, with the MIME type taken from the
    // name's lower-cased extension. A reference whose image was not read stays a cid: link.
    // replace() changes every occurrence of the same attribute text at once.
    for (auto it = cidSrc.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        for (const auto& a : attachments()) {
            const QByteArray bytes = images.value(a.get());
            if (a->contentId != m.captured(1) || bytes.isEmpty())
                continue;
            const qsizetype dot = a->name.lastIndexOf(QLatin1Char('.'));
            const QString ext = dot >= 0 ? a->name.mid(dot + 1).toLower() : QString();
            result.replace(m.captured(0), QStringLiteral("src=\"data:%1;base64,%2\"")
                                              .arg(mimeForExtension(ext), QString::fromLatin1(bytes.toBase64())));
        }
    }
    return result;
}

QList<PstRecipient> PstMailItem::loadRecipients() const
{
    // An embedded message has no node of its own. parseAgainAt reaches it through the holder and
    // reads under the lock it hands in.
    if (isEmbedded()) {
        QList<PstRecipient> recipients;
        parseAgainAt([&](const PstLock& lock, pst_file* pf, pst_item*, PstNodeRef node) {
            recipients = pstReadRecipients(lock, pf, node);
        });
        return recipients;
    }
    const PstFileHandle handle = document();
    // Without a file handle or a descriptor id there is nothing to look up, so the list is empty.
    if (!handle || !descriptorId())
        return {};
    // The lock is taken before any libpst call and held until the recipients are read.
    const PstLock lock;
    return pstReadRecipients(lock, handle.get(), pstNodeRef(pstFindNode(lock, handle.get(), descriptorId())));
}
