#pragma once
// List view the splitter may shrink to nothing. While it lists nothing it
// may show a placeholder text in its middle ("Loading…" while a folder's
// items are read).

#include <QListView>
#include <QPainter>

class PSTListView : public QListView
{
    Q_OBJECT
public:
    using QListView::QListView;
    QSize minimumSizeHint() const override { return QSize(0, 0); }

    QString placeholderText() const { return m_placeholder; }
    void setPlaceholderText(const QString& text)
    {
        if (m_placeholder == text)
            return;
        m_placeholder = text;
        viewport()->update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QListView::paintEvent(event);
        if (m_placeholder.isEmpty() || (model() && model()->rowCount(rootIndex()) > 0))
            return;
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        painter.drawText(viewport()->rect(), Qt::AlignCenter, m_placeholder);
    }

private:
    QString m_placeholder;
};
