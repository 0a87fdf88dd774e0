/*
 * Shows a wait image that turns 30 degrees every 50 ms while visible, a full turn in 600 ms.
 * showEvent restarts the angle and an elapsed clock, and hideAfterMinimum uses that clock to delay
 * a hide until the spinner has been visible for a minimum time.
 */
#include "sorrel/shell/SpinnerWidget.h"

#include <QPainter>
#include <QPixmap>

SpinnerWidget::SpinnerWidget(QWidget* parent, int side) : QWidget(parent)
{
    setFixedSize(side, side);
    const QPixmap image(QStringLiteral(":/img/wait.png"));
    // On a failed load m_image stays null and paintEvent draws nothing.
    if (!image.isNull())
        m_image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
    m_hideTimer.setSingleShot(true);
    // A coarse timer may fire up to 5% early: the spinner would go before
    // its minimum time.
    m_hideTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

void SpinnerWidget::showSpinning()
{
    m_hideTimer.stop();
    show();
}

void SpinnerWidget::hideAfterMinimum(int ms)
{
    // A spinner never shown counts as shown long enough and hides at once. Example: shown 120 ms
    // with ms 300 starts a 180 ms hide timer.
    const qint64 shown = m_shownClock.isValid() ? m_shownClock.elapsed() : ms;
    if (shown >= ms) {
        m_hideTimer.stop();
        hide();
    } else {
        m_hideTimer.start(int(ms - shown));
    }
}

void SpinnerWidget::showEvent(QShowEvent* event)
{
    m_hideTimer.stop();
    m_angle = 0;
    m_shownClock.start();
    // The rotation timer runs only while visible; hideEvent stops it, so a hidden spinner causes
    // no repaints.
    m_timer.start();
    QWidget::showEvent(event);
}

void SpinnerWidget::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void SpinnerWidget::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Translating to the centre before rotating turns the image about its middle, not its top-left
    // corner.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_angle);
    p.drawPixmap(-m_image.width() / 2, -m_image.height() / 2, m_image);
}
