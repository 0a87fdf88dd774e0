#include "sorrel/views/PstAttachmentNames.h"

#include "sorrel/export/ExportNaming.h"

#include <QDir>

namespace PstAttachmentNames {

namespace {

// An extension longer than this is part of the name, so that shortening a
// long name never has to cut into what follows its last dot.
constexpr qsizetype kMaxExtension = 16;

// Room kept beside the longest name for the temporary name a save file
// writes first (the name and ".XXXXXX").
const QLatin1String kSaveFileRoom(".XXXXXX");

// The file-name part, cleaned; empty when nothing usable is left.
QString namePart(const QString& name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString part = name.mid(cut + 1);
    part.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f || isBidiControl(c.unicode()); });
    if (part.trimmed().isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
        return QString();
    return part;
}

// prefix + part fitted to the longest file name, suffix before the extension.
QString fitted(const QString& prefix, const QString& part, const QString& suffix)
{
    const qsizetype dot = part.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && part.size() - dot <= kMaxExtension;
    const QString base = hasExtension ? part.left(dot) : part;
    const QString extension = hasExtension ? part.mid(dot) : QString();
    return exportnaming::fitName(prefix + base, suffix, extension + kSaveFileRoom).chopped(kSaveFileRoom.size());
}

QString partOrDefault(const QString& name, quint64 id)
{
    const QString part = namePart(name);
    return part.isEmpty() ? QStringLiteral("attachment_%1").arg(id) : part;
}

} // namespace

bool isBidiControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString displayName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (isBidiControl(c.unicode()))
            out += QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

QString safeFileName(const QString& name, quint64 id, const QString& suffix)
{
    return fitted(QString(), partOrDefault(name, id), suffix);
}

QString tempFileName(const QString& name, quint64 id)
{
    return fitted(QString::number(id) + QLatin1Char('_'), partOrDefault(name, id), QString());
}

QString pathInDirectory(const QString& dir, const QString& name, quint64 id, const QString& suffix)
{
    QString base = QDir::cleanPath(dir);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + safeFileName(name, id, suffix);
}

} // namespace PstAttachmentNames
