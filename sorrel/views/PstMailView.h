#pragma once
// A mail in the detail pane: a grey header (sender, address, date,
// recipients, subject, attachments button; the form PstMailView.ui) above
// the body in a WebEngineView. Header texts come from the mail and are
// always shown as plain text.
//
// The body is read and prepared off the GUI thread (PstPools::mailBodies);
// meanwhile the view shows its loading overlay, never the previous mail's
// body, and a body that arrives after another mail was chosen is dropped.
// A body larger than the limit (2 MB of characters of HTML, else of plain
// text) is shown as the plain text of its beginning, under a note with a
// button that shows the whole body anyway.

#include <QWidget>

#include <atomic>
#include <memory>

class PstItem;
class PstMailItem;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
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

    static constexpr qsizetype kDefaultLargeBodyLimit = 2 * 1024 * 1024;
    // Characters of a large body's beginning that are shown.
    static constexpr qsizetype kShownBeginning = 100 * 1000;
    // Bodies of more characters than this are large; 0: none is.
    void setLargeBodyLimit(qsizetype characters) { m_largeBodyLimit = characters; }
    // Whether the shown body is a large body's beginning (the note is shown).
    bool isBodyShortened() const;
    // Whether the body of the shown mail is still being read or prepared.
    bool isBodyPending() const { return m_bodyPending; }
    // The note's button: shows the whole of the current large body.
    void showWholeBody();

signals:
    // The target of the link under the mouse in the body; empty when the
    // mouse leaves it.
    void linkHovered(const QString& url);

private:
    // Reads and prepares the current mail's body off the GUI thread, the
    // loading overlay shown until it is written.
    void loadBody(bool whole);

    std::unique_ptr<Ui::PstMailView> ui;
    WebEngineView* m_body = nullptr;
    QFrame* m_largeBodyBar = nullptr;
    QLabel* m_largeBodyNote = nullptr;
    QPushButton* m_showWholeButton = nullptr;
    QString m_tempDir;
    std::shared_ptr<PstMailItem> m_mail;
    qsizetype m_largeBodyLimit = kDefaultLargeBodyLimit;
    bool m_bodyPending = false;
    // Counts body requests; a task or result of an older one is dropped.
    std::shared_ptr<std::atomic<quint64>> m_bodyRequest = std::make_shared<std::atomic<quint64>>(0);
};
