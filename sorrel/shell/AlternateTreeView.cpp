/*
 * Paints the tree's rounded base and alternating row bands underneath the normal tree painting.
 */
#include "sorrel/shell/AlternateTreeView.h"

#include "common/Theme.h"

#include <QPainter>
#include <QPainterPath>

void AlternateTreeView::paintEvent(QPaintEvent* event)
{
    {
        // Scoped so that this painter ends before QTreeView paints the same viewport.
        QPainter painter(viewport());
        const QRect area = viewport()->rect();
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(area), 10, 10);
        painter.fillPath(rounded, Theme::color(Theme::Color::Base));
        const int band = fontMetrics().height() + 6;
        // Bands start at the first one the area touches: with 20-pixel bands and a top of 45, that
        // is index 2.
        for (int index = area.top() / band; index * band < area.bottom(); ++index)
            painter.fillRect(QRect(area.left(), index * band, area.width(), band),
                             Theme::color(index % 2 == 0 ? Theme::Color::BandEven : Theme::Color::BandOdd));
    }
    QTreeView::paintEvent(event);
}
