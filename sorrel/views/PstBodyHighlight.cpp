#include "sorrel/views/PstBodyHighlight.h"

#include "sorrel/search/PstSearchText.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace PstBodyHighlight {

namespace {

const QLatin1String kOpen("<mark class=\"marrowin-hit\">");
const QLatin1String kClose("</mark>");

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// The character an entity at text[at] ('&') stands for and its length;
// length 0 when it is no entity. Entities we do not know stand for U+FFFC,
// which no search word holds.
QChar entityAt(QStringView text, qsizetype at, qsizetype* length)
{
    static const QHash<QString, QChar> named = {
        {QStringLiteral("amp"), QLatin1Char('&')},  {QStringLiteral("lt"), QLatin1Char('<')},
        {QStringLiteral("gt"), QLatin1Char('>')},   {QStringLiteral("quot"), QLatin1Char('"')},
        {QStringLiteral("apos"), QLatin1Char('\'')}, {QStringLiteral("nbsp"), QChar(0x00A0)},
    };
    *length = 0;
    qsizetype end = at + 1;
    while (end < text.size() && end - at <= 32 && (text[end].isLetterOrNumber() || text[end] == QLatin1Char('#')))
        ++end;
    if (end >= text.size() || text[end] != QLatin1Char(';') || end == at + 1)
        return QChar();
    *length = end - at + 1;
    const QStringView name = text.sliced(at + 1, end - at - 1);
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const bool hex = name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X'));
        const uint code = name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
        // One QChar per entity: characters beyond the BMP never match.
        return ok && code > 0 && code <= 0xFFFF ? QChar(char16_t(code)) : QChar(0xFFFC);
    }
    return named.value(name.toString(), QChar(0xFFFC));
}

// Marks the terms in one run of text (no tags in it).
void markText(QStringView raw, const QStringList& terms, QString& out)
{
    QString decoded;
    QList<qsizetype> starts;  // where each decoded character starts in raw
    decoded.reserve(raw.size());
    starts.reserve(raw.size() + 1);
    for (qsizetype i = 0; i < raw.size();) {
        qsizetype length = 0;
        const QChar c = raw[i] == QLatin1Char('&') ? entityAt(raw, i, &length) : QChar();
        starts.append(i);
        if (length > 0) {
            decoded += c;
            i += length;
        } else {
            decoded += raw[i];
            ++i;
        }
    }
    starts.append(raw.size());
    qsizetype done = 0;
    for (const auto& [start, length] : searchHighlightRanges(decoded, terms)) {
        const qsizetype from = starts[start];
        const qsizetype to = starts[start + length];
        out += raw.sliced(done, from - done);
        out += kOpen;
        out += raw.sliced(from, to - from);
        out += kClose;
        done = to;
    }
    out += raw.sliced(done);
}

// The end (one past '>') of the tag or declaration that starts at html[at];
// quoted attribute values may hold '>'. The end of html when it has none.
qsizetype tagEnd(QStringView html, qsizetype at)
{
    QChar quote;
    for (qsizetype i = at + 1; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i + 1;
        }
    }
    return html.size();
}

} // namespace

QString markTerms(const QString& html, const QStringList& terms)
{
    QStringList words;
    for (const QString& t : terms)
        if (!t.isEmpty())
            words << t;
    if (words.isEmpty() || html.isEmpty())
        return html;
    // Elements whose content is not text to mark (raw or escapable raw text,
    // or not shown).
    static const QSet<QString> rawText = {
        QStringLiteral("script"), QStringLiteral("style"),   QStringLiteral("title"),   QStringLiteral("textarea"),
        QStringLiteral("xmp"),    QStringLiteral("iframe"),  QStringLiteral("noembed"), QStringLiteral("noframes"),
        QStringLiteral("noscript"), QStringLiteral("plaintext"), QStringLiteral("template"),
    };
    const QStringView in(html);
    QSet<QString> unclosed;  // raw-text elements with no end tag further on
    QString out;
    out.reserve(html.size() + html.size() / 8);
    qsizetype textStart = 0;
    qsizetype i = 0;
    const auto flushText = [&](qsizetype end) {
        if (end > textStart)
            markText(in.sliced(textStart, end - textStart), words, out);
    };
    while (i < in.size()) {
        if (in[i] != QLatin1Char('<')) {
            const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
            i = lt < 0 ? in.size() : lt;
            continue;
        }
        const QChar next = i + 1 < in.size() ? in[i + 1] : QChar();
        qsizetype end = 0;
        QString rawName;
        if (in.sliced(i).startsWith(QLatin1String("<!--"))) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), i + 4);
            end = close < 0 ? in.size() : close + 3;
        } else if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
            end = tagEnd(in, i);
        } else if (isAsciiLetter(next) || (next == QLatin1Char('/') && i + 2 < in.size() && isAsciiLetter(in[i + 2]))) {
            end = tagEnd(in, i);
            if (next != QLatin1Char('/')) {
                qsizetype n = i + 1;
                while (n < end && (in[n].isLetterOrNumber() || in[n] == QLatin1Char('-')))
                    ++n;
                const QString name = in.sliced(i + 1, n - i - 1).toString().toLower();
                if (rawText.contains(name))
                    rawName = name;
            }
        } else {
            ++i;  // a "<" of the text itself
            continue;
        }
        flushText(i);
        if (!rawName.isEmpty()) {
            // The element's content, up to its end tag, stays as it is.
            qsizetype close = -1;
            if (!unclosed.contains(rawName)) {
                close = html.indexOf(QLatin1String("</") + rawName, end, Qt::CaseInsensitive);
                if (close < 0)
                    unclosed.insert(rawName);
            }
            end = close < 0 ? in.size() : close;
        }
        out += in.sliced(i, end - i);
        i = textStart = end;
    }
    flushText(in.size());
    return out;
}

} // namespace PstBodyHighlight
