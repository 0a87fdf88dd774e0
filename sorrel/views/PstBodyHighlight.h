#pragma once
// The words of the search a mail was reached from, marked in the HTML of its
// body. Only text is touched: each match in a text node is wrapped in
// <mark class="marrowin-hit">, never anything inside a tag (names,
// attributes), a comment, or the raw text of script, style, title,
// textarea and the like. Entities count as the characters they stand for
// and are never cut. Matching is as the result list's (case-insensitive,
// searchHighlightRanges). One forward pass: linear in the HTML's size. Pure,
// any thread.

#include <QString>
#include <QStringList>

namespace PstBodyHighlight {

// html with every occurrence of every term in its text marked; html itself
// when terms are empty.
QString markTerms(const QString& html, const QStringList& terms);

} // namespace PstBodyHighlight
