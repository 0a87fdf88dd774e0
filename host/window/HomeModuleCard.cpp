/*
 * A home-screen card that behaves as a button. A left release inside it, or Return, Enter or Space
 * while it has focus, calls the onClick callback if one is set. Hover and focus changes only
 * record state and schedule a repaint. paintEvent draws everything from the stored title,
 * description, badge and icon, adding an accent edge on hover, a highlight ring on focus and a
 * corner mark for either.
 */
#include "host/window/HomeModuleCard.h"

#include "common/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

HomeModuleCard::HomeModuleCard(const QString& moduleId, const QString& title, const QString& description,
                               const QColor&, const QString& badge, QWidget* parent)
    : QFrame(parent), id(moduleId), title(title), description(description), badge(badge),
      icon(QStringLiteral(":/img/%1_btn_icon.png").arg(moduleId))
{
    setObjectName(QStringLiteral("card_%1").arg(moduleId));
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(210, 190);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
    // Strong focus lets both Tab and a click give the card focus, which the keyboard activation
    // and the focus ring depend on.
    setFocusPolicy(Qt::StrongFocus);
}

void HomeModuleCard::enterEvent(QEnterEvent* event)
{
    hovered = true;
    update();
    QFrame::enterEvent(event);
}

void HomeModuleCard::leaveEvent(QEvent* event)
{
    hovered = false;
    update();
    QFrame::leaveEvent(event);
}

void HomeModuleCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Checking where the release happens means a press dragged off the card before release does
    // nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
        onClick();
    QFrame::mouseReleaseEvent(event);
}

void HomeModuleCard::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && onClick) {
        onClick();
        return;
    }
    QFrame::keyPressEvent(event);
}

void HomeModuleCard::focusInEvent(QFocusEvent* event)
{
    update();
    QFrame::focusInEvent(event);
}

void HomeModuleCard::focusOutEvent(QFocusEvent* event)
{
    update();
    QFrame::focusOutEvent(event);
}

void HomeModuleCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    // Insetting the rectangle keeps the one-pixel edge inside the widget instead of cut off at its
    // border.
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -2);
    QColor hoverEdge = Theme::color(Theme::Color::CardAccent);
    hoverEdge.setAlpha(120);
    p.setBrush(Theme::color(Theme::Color::Base));
    p.setPen(QPen(hovered ? hoverEdge : Theme::color(Theme::Color::CardEdge), 1));
    p.drawRoundedRect(card, 18, 18);

    const QRect iconBox(20, 20, 48, 48);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(Theme::Color::CardIconBox));
    p.drawRoundedRect(iconBox, 14, 14);
    if (!icon.isNull()) {
        const QRect inner = iconBox.adjusted(4, 4, -4, -4);
        // The icon is scaled into the 40x40 inner box keeping its aspect ratio, then centred. A
        // 64x32 icon becomes 40x20 and is drawn 10 pixels below the inner box's top.
        const QPixmap scaled = icon.scaled(inner.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawPixmap(inner.x() + (inner.width() - scaled.width()) / 2,
                     inner.y() + (inner.height() - scaled.height()) / 2, scaled);
    }

    QFont font = p.font();
    if (!badge.isEmpty()) {
        font.setPointSize(11);
        font.setWeight(QFont::Bold);
        p.setFont(font);
        // The badge is anchored 66 pixels from the right edge; on a 210-wide card it spans x 144
        // to 188.
        const QRect badgeBox(width() - 66, 32, 45, 22);
        p.setBrush(Theme::color(Theme::Color::BadgeFill));
        p.drawRoundedRect(badgeBox, 11, 11);
        p.setPen(Theme::color(Theme::Color::BadgeText));
        p.drawText(badgeBox, Qt::AlignCenter, badge);
    }

    // The same font object is reused, so its size and weight are set again before each text.
    font.setPointSize(16);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(Theme::color(Theme::Color::CardTitle));
    p.drawText(QRect(20, 82, width() - 40, 28), Qt::AlignLeft | Qt::AlignVCenter, title);

    font.setPointSize(12);
    font.setWeight(QFont::Normal);
    p.setFont(font);
    p.setPen(Theme::color(Theme::Color::HomeSubtitle));
    p.drawText(QRect(20, 108, width() - 52, 65), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, description);

    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // The ring is inset one more pixel with radius 17, so it follows just inside the card's
        // rounded edge.
        p.drawRoundedRect(card.adjusted(1, 1, -1, -1), 17, 17);
    }

    // The corner mark shows on hover or focus, so keyboard users get the same cue as mouse users.
    if (hovered || hasFocus()) {
        font.setPointSize(18);
        p.setFont(font);
        p.setPen(Theme::color(Theme::Color::CardAccent));
        p.drawText(QRect(width() - 36, height() - 38, 20, 22), Qt::AlignCenter, QString(QChar(0x2192)));
    }
}
