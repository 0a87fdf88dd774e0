/*
 * Paints each row of the item list as a card: background, icon, bold title, a second line, a
 * right-hand date or duration, and for search hits a match line at the bottom. paint sets
 * m_selected, lays out one Geometry from option.rect, and dispatches on KindRole to a painter per
 * kind. Those painters choose white or gray icons by m_selected and draw text through drawText or
 * drawHighlighted, both of which elide to the rect's width. sizeHint adds 16 pixels to rows with
 * matched fields to make room for paintMatchLine.
 */
#include "sorrel/views/PstListViewDelegate.h"

#include "common/Theme.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/search/PstSearchText.h"
#include "sorrel/views/PstListRoles.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPixmapCache>

using namespace PstListRoles;

namespace {

// Kinds as PstItemKind numbers them.
enum { KindMail = 0, KindCalendar = 1, KindContact = 2, KindJournal = 3, KindTask = 4, KindNote = 5 };

// Looks the path up in QPixmapCache before loading it; false for an empty path or a pixmap that
// could not be loaded.
bool loadPixmap(const QString& path, QPixmap* out)
{
    if (path.isEmpty())
        return false;
    if (QPixmapCache::find(path, out))
        return !out->isNull();
    QPixmap pm(path);
    QPixmapCache::insert(path, pm);
    *out = pm;
    return !pm.isNull();
}

// Scales to fit the box, keeping the aspect ratio, and centres it: a 32×16 pixmap in a 20×20 box
// draws at 20×10. Returning false lets callers draw a fallback.
bool drawIcon(QPainter* p, const QRect& box, const QString& path)
{
    QPixmap pm;
    if (!loadPixmap(path, &pm))
        return false;
    QSize sz = pm.size().scaled(box.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), sz);
    target.moveCenter(box.center());
    p->drawPixmap(target, pm);
    return true;
}

// Line breaks are removed without a space in their place, so "a\nb" becomes "ab".
QString oneLine(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

} // namespace

// Rects laid out once per paint from option.rect and read by every per-kind painter.
struct PstListViewDelegate::Geometry {
    QRect content, leftColumn, icon, title, second, right;
};

PstListViewDelegate::PstListViewDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Width follows the view's viewport less 20, or 200 when the parent is not a view; a row with
// matched fields is 76 high instead of 60, room for the match line.
QSize PstListViewDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QAbstractItemView*>(parent());
    const int width = view ? view->viewport()->width() - 20 : 200;
    const bool matched = !index.data(MatchedFieldsRole).toStringList().isEmpty();
    return QSize(width, matched ? 76 : 60);
}

void PstListViewDelegate::drawText(QPainter* p, const QRect& r, const QString& text, int align) const
{
    const QString elided = p->fontMetrics().elidedText(text, Qt::ElideRight, r.width());
    p->drawText(r, align | Qt::AlignVCenter, elided);
}

void PstListViewDelegate::drawHighlighted(QPainter* p, const QRect& r, const QString& text,
                                          const QStringList& terms) const
{
    // Ranges are searched in the elided text, so hits cut off by elision get no box; each box
    // starts at the advance of the text before it.
    const QString elided = p->fontMetrics().elidedText(text, Qt::ElideRight, r.width());
    const auto ranges = searchHighlightRanges(elided, terms);
    if (!ranges.isEmpty()) {
        const QFontMetrics fm = p->fontMetrics();
        // Centres the boxes vertically, or pins them to the top when the font is taller than r.
        const int top = (r.height() - fm.height()) / 2 > 0 ? r.top() + (r.height() - fm.height()) / 2 : r.top();
        p->save();
        p->setPen(Qt::NoPen);
        // Reads m_selected, which paint sets before any painter runs.
        p->setBrush(Theme::color(m_selected ? Theme::Color::SearchHitSelected : Theme::Color::SearchHit));
        for (const auto& [start, len] : ranges) {
            const int x = r.left() + fm.horizontalAdvance(elided.left(start));
            p->drawRoundedRect(QRect(x, top, fm.horizontalAdvance(elided.mid(start, len)), fm.height()), 2, 2);
        }
        p->restore();
    }
    // The text is drawn after the boxes so it shows on top of them.
    p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, elided);
}

void PstListViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    if (!index.isValid())
        return;
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // Recorded per call; every painter reached from here reads it for its icons, pens and
    // highlight colour.
    m_selected = option.state.testFlag(QStyle::State_Selected);

    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_selected ? Theme::color(Theme::Color::ListSelection) : option.palette.color(QPalette::Base));
    painter->drawRect(option.rect);
    painter->restore();

    Geometry g;
    // Inset by kMargin on three sides and 4 at the bottom.
    g.content = option.rect.adjusted(kMargin, kMargin, -kMargin, -4);
    g.leftColumn = g.content;
    // The left column takes 70% of the content: at 300 wide it is 210, and the right column starts
    // kSpacing after it with 300 - 210 - 4 = 86 pixels.
    g.leftColumn.setWidth(int(g.content.width() * 0.7));
    g.icon = QRect(g.leftColumn.left(), g.leftColumn.top() + kIconTop, kIconSize, kIconSize);
    g.title = g.content;
    g.title.setLeft(g.icon.left() + kIconSize + kSpacing);
    g.title.setTop(g.leftColumn.top());
    g.title.setHeight(20);
    g.second = g.title;
    // The second line sits kSpacing below the 20-pixel title.
    g.second.moveTop(g.title.top() + g.title.height() + kSpacing);
    g.right = g.content;
    g.right.setLeft(g.leftColumn.left() + g.leftColumn.width() + kSpacing);
    g.right.setWidth(g.content.width() - g.leftColumn.width() - 4);
    g.right.setHeight(20);

    QFont font = option.font;
    font.setPixelSize(12);
    painter->save();
    painter->setFont(font);
    painter->setPen(m_selected ? Theme::color(Theme::Color::OnAccent) : option.palette.color(QPalette::Text));
    // Journals and notes share one painter; an unknown kind paints only the background and any
    // match line.
    switch (index.data(KindRole).toInt()) {
    case KindMail: paintMail(painter, option, index, g); break;
    case KindCalendar: paintCalendar(painter, option, index, g); break;
    case KindContact: paintContact(painter, option, index, g); break;
    case KindTask: paintTask(painter, option, index, g); break;
    case KindJournal:
    case KindNote: paintPlain(painter, option, index, g); break;
    default: break;
    }
    painter->restore();

    // Drawn after restore, so the match line sets its own font rather than the 12-pixel one.
    paintMatchLine(painter, option, index);
}

namespace {
void setBold(QPainter* p, bool bold)
{
    QFont f = p->font();
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    p->setFont(f);
}
} // namespace

void PstListViewDelegate::paintMail(QPainter* p, const QStyleOptionViewItem&, const QModelIndex& idx,
                                    const Geometry& g) const
{
    const QString icon = m_selected ? QStringLiteral(":/img/mail-white.png") : QStringLiteral(":/img/mail-gray.png");
    // When the icon resource cannot be loaded, a text glyph is drawn in its place.
    if (!drawIcon(p, g.icon, icon))
        p->drawText(g.icon, Qt::AlignCenter, QStringLiteral("\U0001F4E7"));

    const QStringList matched = idx.data(MatchedFieldsRole).toStringList();
    const QStringList terms = idx.data(SearchTermsRole).toStringList();
    // Only the From and Subject fields are highlighted in the mail card; other matches show in the
    // match line.
    const bool fromMatched = matched.contains(searchFieldName(int(PstSearchField::From)));
    const bool subjectMatched = matched.contains(searchFieldName(int(PstSearchField::Subject)));

    QRect title = g.title;
    // Ends the title 22 pixels before the left column's edge, leaving room for the 20-pixel
    // attachment icon drawn 6 pixels after it.
    title.setRight(g.leftColumn.left() + g.leftColumn.width() - 22);
    setBold(p, true);
    if (fromMatched)
        drawHighlighted(p, title, idx.data(Qt::DisplayRole).toString(), terms);
    else
        drawText(p, title, idx.data(Qt::DisplayRole).toString());
    setBold(p, false);

    if (idx.data(HasAttachmentsRole).toBool()) {
        const QRect clip(title.left() + title.width() + 6, title.top(), 20, title.height());
        drawIcon(p, clip, m_selected ? QStringLiteral(":/img/attachment-white.png")
                                     : QStringLiteral(":/img/attachment-gray.png"));
    }

    QRect second = g.second;
    // The subject runs to the content's right edge, under the date column, which is only one line
    // high.
    second.setRight(g.content.right());
    const QString subject = oneLine(idx.data(SubjectRole).toString());
    if (subjectMatched)
        drawHighlighted(p, second, subject, terms);
    else
        drawText(p, second, subject);

    p->save();
    // A selected row keeps the OnAccent pen for the date.
    if (!m_selected)
        p->setPen(Theme::color(Theme::Color::ListDate));
    drawText(p, g.right, idx.data(MailDateRole).toString(), Qt::AlignRight);
    p->restore();
}

void PstListViewDelegate::paintCalendar(QPainter* p, const QStyleOptionViewItem&, const QModelIndex& idx,
                                        const Geometry& g) const
{
    // The calendar icon path comes from the model's DecorationRole.
    paintDated(p, idx, g, idx.data(Qt::DecorationRole).toString());
}

// Icon, bold title, then the start date on the left and the duration on the right.
void PstListViewDelegate::paintDated(QPainter* p, const QModelIndex& idx, const Geometry& g, const QString& icon) const
{
    drawIcon(p, g.icon, icon);
    setBold(p, true);
    drawText(p, g.title, idx.data(Qt::DisplayRole).toString());
    setBold(p, false);
    QRect second = g.second;
    // Stops at the left column, since the duration is drawn on the same line in the right column.
    second.setRight(g.leftColumn.right());
    drawText(p, second, oneLine(idx.data(StartDateRole).toString()));
    QRect right = g.right;
    right.moveTop(g.second.top());
    drawText(p, right, idx.data(DurationRole).toString(), Qt::AlignRight);
}

void PstListViewDelegate::paintContact(QPainter* p, const QStyleOptionViewItem&, const QModelIndex& idx,
                                       const Geometry& g) const
{
    // Distribution lists are contact-kind records with the list icon.
    const bool list = idx.data(Qt::DecorationRole).toString() == PstDistListItem::kIcon;
    const QString icon = list ? (m_selected ? QStringLiteral(":/img/list-white.png") : QStringLiteral(":/img/list-gray.png"))
                              : (m_selected ? QStringLiteral(":/img/contact-white.png")
                                            : QStringLiteral(":/img/contact-gray.png"));
    drawIcon(p, g.icon, icon);
    setBold(p, true);
    drawText(p, g.title, idx.data(Qt::DisplayRole).toString());
    setBold(p, false);
    drawText(p, g.second, oneLine(idx.data(SubjectRole).toString()));
}

void PstListViewDelegate::paintTask(QPainter* p, const QStyleOptionViewItem&, const QModelIndex& idx,
                                    const Geometry& g) const
{
    const bool done = idx.data(TaskCompleteRole).toBool();
    QString icon;
    if (done)
        icon = m_selected ? QStringLiteral(":/img/check-white.png") : QStringLiteral(":/img/check-gray.png");
    else
        icon = m_selected ? QStringLiteral(":/img/unchecked-white.png") : QStringLiteral(":/img/unchecked-gray.png");
    // Tasks draw like calendar items, with a check or empty box by TaskCompleteRole.
    paintDated(p, idx, g, icon);
}

void PstListViewDelegate::paintPlain(QPainter* p, const QStyleOptionViewItem&, const QModelIndex& idx,
                                     const Geometry& g) const
{
    drawIcon(p, g.icon, idx.data(Qt::DecorationRole).toString());
    setBold(p, true);
    drawText(p, g.title, idx.data(Qt::DisplayRole).toString());
    setBold(p, false);
    // The second line of journals and notes shows NoteDateRole.
    drawText(p, g.second, oneLine(idx.data(NoteDateRole).toString()));
}

void PstListViewDelegate::paintMatchLine(QPainter* p, const QStyleOptionViewItem& option,
                                         const QModelIndex& idx) const
{
    const QStringList matched = idx.data(MatchedFieldsRole).toStringList();
    if (matched.isEmpty())
        return;
    p->save();
    QFont font = option.font;
    font.setPixelSize(10);
    p->setFont(font);
    p->setPen(m_selected ? option.palette.color(QPalette::HighlightedText) : Theme::color(Theme::Color::MatchText));
    // The bottom 18 pixels of the row, inset 46 on the left and 8 on the right.
    const QRect r = option.rect.adjusted(46, option.rect.height() - 18, -8, -2);
    const QString snippet = oneLine(idx.data(SnippetRole).toString());
    // A snippet is shown with its hits marked; without one, the names of the matched fields are
    // listed.
    if (!snippet.isEmpty())
        drawHighlighted(p, r, snippet, idx.data(SearchTermsRole).toStringList());
    else
        drawText(p, r, tr("Matched: %1").arg(matched.join(QStringLiteral(", "))));
    p->restore();
}
