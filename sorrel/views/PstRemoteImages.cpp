#include "sorrel/views/PstRemoteImages.h"

#include <QRegularExpression>

namespace {

// The few character references a URL's scheme can be spelled with.
QString decodeEntities(QStringView value)
{
    if (!value.contains(QLatin1Char('&')))
        return value.toString();
    static const QRegularExpression ref(QStringLiteral("&(?:#[xX]([0-9a-fA-F]{1,6})|#([0-9]{1,7})|([a-zA-Z]+));?"));
    QString out;
    qsizetype done = 0;
    const QString text = value.toString();
    for (auto it = ref.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        char32_t c = 0;
        if (m.capturedLength(1))
            c = m.captured(1).toUInt(nullptr, 16);
        else if (m.capturedLength(2))
            c = m.captured(2).toUInt();
        else {
            static const QHash<QString, char32_t> named{{QStringLiteral("colon"), ':'}, {QStringLiteral("sol"), '/'},
                                                        {QStringLiteral("tab"), '\t'}, {QStringLiteral("newline"), '\n'},
                                                        {QStringLiteral("amp"), '&'}, {QStringLiteral("period"), '.'}};
            c = named.value(m.captured(3).toLower(), 0);
        }
        if (c == 0 || c > 0x10FFFF)
            continue;  // left as written
        out += QStringView(text).mid(done, m.capturedStart() - done);
        out += QString::fromUcs4(&c, 1);
        done = m.capturedEnd();
    }
    out += QStringView(text).mid(done);
    return out;
}

// Whether the image at url would come from the network: an http or https
// address, or under a base on the network anything but inline data.
bool fromNetwork(const QString& url, bool remoteBase)
{
    if (PstRemoteImages::isRemote(url))
        return true;
    return remoteBase && !url.isEmpty() && !url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)
        && !url.startsWith(QLatin1String("cid:"), Qt::CaseInsensitive);
}

bool cssHasRemoteUrl(QStringView css, bool remoteBase)
{
    static const QRegularExpression url(QStringLiteral("url\\(\\s*+(?:\"([^\"]*+)\"|'([^']*+)'|([^)]*+))"),
                                        QRegularExpression::CaseInsensitiveOption);
    for (auto it = url.globalMatch(css); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString target = (m.capturedLength(1) ? m.captured(1) : m.capturedLength(2) ? m.captured(2) : m.captured(3)).trimmed();
        if (fromNetwork(target, remoteBase))
            return true;
    }
    return false;
}

bool srcsetHasRemote(const QString& srcset, bool remoteBase)
{
    // Candidates are "url descriptor" separated by commas; a URL may hold
    // commas itself, so the first word of every piece is looked at.
    for (const QString& candidate : srcset.split(QLatin1Char(','))) {
        if (fromNetwork(candidate.simplified().section(QLatin1Char(' '), 0, 0), remoteBase))
            return true;
    }
    return false;
}

} // namespace

bool PstRemoteImages::isRemote(QStringView url)
{
    // As the URL parser reads it: leading controls and spaces go, tabs and
    // line breaks anywhere are dropped, the scheme's case is ignored.
    QString s;
    for (QChar c : url) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        if (s.isEmpty() && c.unicode() <= 0x20)
            continue;
        s += c;
        if (s.size() >= 6)
            break;
    }
    return s.startsWith(QLatin1String("http:"), Qt::CaseInsensitive)
        || s.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
}

bool PstRemoteImages::referenced(const QString& html)
{
    static const QRegularExpression tag(
        QStringLiteral("<(?:!--.*?(?:-->|$)|([a-zA-Z][a-zA-Z0-9:-]*+)((?:[^>\"']++|\"[^\"]*+\"|'[^']*+')*+)>?)"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression attribute(
        QStringLiteral("([^\\s\"'>/=]++)(?:\\s*+=\\s*+(?:\"([^\"]*+)\"|'([^']*+)'|([^\\s>]++)))?"));
    // One global match over the whole body: a match per tag from an offset
    // would check the whole text's encoding each time.
    bool remoteBase = false;
    qsizetype from = 0;  // tags before this are inside a style element
    for (auto tags = tag.globalMatch(html); tags.hasNext();) {
        const QRegularExpressionMatch m = tags.next();
        if (m.capturedStart() < from || !m.capturedLength(1))
            continue;  // in a style element's text, or a comment
        const QString name = m.captured(1).toLower();
        for (auto it = attribute.globalMatch(m.capturedView(2)); it.hasNext();) {
            const QRegularExpressionMatch a = it.next();
            const QString attr = a.captured(1).toLower();
            const QString value =
                decodeEntities(a.capturedLength(2) ? a.capturedView(2) : a.capturedLength(3) ? a.capturedView(3) : a.capturedView(4));
            const bool imageSource = (attr == QLatin1String("src") && (name == QLatin1String("img") || name == QLatin1String("input")))
                                     || (attr == QLatin1String("poster") && name == QLatin1String("video"))
                                     || attr == QLatin1String("background")
                                     || ((attr == QLatin1String("href") || attr == QLatin1String("xlink:href"))
                                         && name == QLatin1String("image"));
            if (imageSource) {
                if (fromNetwork(value.trimmed(), remoteBase))
                    return true;
            } else if (attr == QLatin1String("srcset") && (name == QLatin1String("img") || name == QLatin1String("source"))) {
                if (srcsetHasRemote(value, remoteBase))
                    return true;
            } else if (attr == QLatin1String("style")) {
                if (cssHasRemoteUrl(value, remoteBase))
                    return true;
            } else if (attr == QLatin1String("href") && name == QLatin1String("base")) {
                remoteBase = remoteBase || isRemote(value);
            }
        }
        if (name == QLatin1String("style")) {
            const qsizetype start = m.capturedEnd();
            qsizetype stop = html.indexOf(QLatin1String("</style"), start, Qt::CaseInsensitive);
            if (stop < 0)
                stop = html.size();
            if (cssHasRemoteUrl(QStringView(html).mid(start, stop - start), remoteBase))
                return true;
            from = stop;
        }
    }
    return false;
}
