/*
 * Turns query text into terms, matches them against an item's field texts, and derives the result
 * list's snippets, highlight ranges and field names. matchSearchFields wraps the caller's text
 * callback in a per-call cache and hands it to PstSearchTerms::match, so each field's text is
 * fetched at most once however many terms are tested.
 */
#include "sorrel/search/PstSearchText.h"

#include "sorrel/items/PstMailItem.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>

namespace {

QString collapseWhitespace(const QString& text)
{
    return text.simplified();
}

} // namespace

QStringList splitSearchTerms(const QString& query)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    return query.trimmed().split(whitespace, Qt::SkipEmptyParts);
}

QList<int> matchSearchFields(const QStringList& terms, PstSearchField field,
                             const std::function<QString(PstSearchField)>& text)
{
    // Indexed by field value. Slot 0 stays unused because match never looks up Any, and a value
    // outside 1 to 5 yields an empty view that matches nothing.
    QString texts[6];
    bool fetched[6] = {};
    const PstSearchTerms prepared(terms);
    return prepared.match(field, [&](PstSearchField f) -> QStringView {
        const int i = int(f);
        if (i < 1 || i > 5)
            return {};
        if (!fetched[i]) {
            // A null callback counts as empty text for every field.
            texts[i] = text ? text(f) : QString();
            fetched[i] = true;
        }
        return texts[i];
    });
}

QString htmlToSearchText(const QString& html)
{
    // The converter drops script, style and head blocks in the same pass
    // that drops tags and decodes entities, in linear time.
    return collapseWhitespace(PstMailItem::htmlToText(html));
}

QString searchSnippet(const QString& text, const QStringList& terms, int radius)
{
    qsizetype best = -1;
    qsizetype bestLength = 0;
    for (const QString& term : terms) {
        if (term.isEmpty())
            continue;
        // Only a hit before the best so far counts: the text after it is
        // not searched.
        const QStringView within = best < 0 ? QStringView(text) : QStringView(text).left(best + term.size() - 1);
        const qsizetype at = within.indexOf(term, 0, Qt::CaseInsensitive);
        if (at >= 0 && (best < 0 || at < best)) {
            best = at;
            bestLength = term.size();
        }
    }
    if (best < 0)
        return {};
    // Example: best 50, length 5 and radius 20 give characters 30 to 74, with an ellipsis on each
    // side where the text runs on.
    const qsizetype from = qMax<qsizetype>(0, best - radius);
    const qsizetype to = qMin(text.size(), best + bestLength + radius);
    QString snippet = collapseWhitespace(text.mid(from, to - from));
    if (from > 0)
        snippet.prepend(QChar(0x2026));
    if (to < text.size())
        snippet.append(QChar(0x2026));
    return snippet;
}

QList<QPair<int, int>> searchHighlightRanges(const QString& text, const QStringList& terms)
{
    QList<QPair<int, int>> hits;
    for (const QString& term : terms) {
        if (term.isEmpty())
            continue;
        for (qsizetype at = text.indexOf(term, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(term, at + term.size(), Qt::CaseInsensitive))
            hits.append({int(at), int(term.size())});
    }
    std::sort(hits.begin(), hits.end());
    QList<QPair<int, int>> merged;
    for (const auto& [start, length] : hits) {
        // Ranges that overlap or just touch merge: (2,3) and (5,2) become (2,5).
        if (!merged.isEmpty() && start <= merged.last().first + merged.last().second) {
            auto& last = merged.last();
            last.second = qMax(last.first + last.second, start + length) - last.first;
        } else {
            merged.append({start, length});
        }
    }
    return merged;
}

QString searchFieldName(int field)
{
    static const char* const names[] = {
        QT_TRANSLATE_NOOP("PstSearchField", "Any"),       QT_TRANSLATE_NOOP("PstSearchField", "Subject"),
        QT_TRANSLATE_NOOP("PstSearchField", "From"),      QT_TRANSLATE_NOOP("PstSearchField", "Recipient"),
        QT_TRANSLATE_NOOP("PstSearchField", "Body"),      QT_TRANSLATE_NOOP("PstSearchField", "Attachment"),
    };
    if (field < 0 || field > 5)
        return {};
    return QCoreApplication::translate("PstSearchField", names[field]);
}
