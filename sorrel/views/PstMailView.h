#pragma once
// A mail in the detail pane: a grey header (sender, address, date,
// recipients, subject, attachments button; the form PstMailView.ui) above
// the body in a WebEngineView. Header texts come from the mail and are
// always shown as plain text.

#include <QWidget>

#include <memory>

class PstItem;
class QMenu;
class WebEngineView;

namespace Ui {
class PstMailView;
}

class PstMailView : public QWidget
{
    Q_OBJECT
public:
    explicit PstMailView(QWidget* parent = nullptr);
    ~PstMailView() override;

    // Shows a mail; a record of another kind is ignored.
    void setItem(const std::shared_ptr<PstItem>& item);
    // Where opened attachments are written first.
    void setTemporaryDirectory(const QString& dir) { m_tempDir = dir; }

    WebEngineView* bodyView() const { return m_body; }
    QMenu* attachmentMenu() const;

signals:
    // The target of the link under the mouse in the body; empty when the
    // mouse leaves it.
    void linkHovered(const QString& url);

private:
    std::unique_ptr<Ui::PstMailView> ui;
    WebEngineView* m_body = nullptr;
    QString m_tempDir;
};
