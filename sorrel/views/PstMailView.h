#pragma once
// A mail in the detail pane: a grey header (sender, address, date,
// recipients, subject, attachments button; the form PstMailView.ui) above
// the body in a WebEngineView. Header texts come from the mail and are
// always shown as plain text. A mail attached to the shown one can be
// viewed in its place (the attachment menu's "View"); "Back" returns to the
// mail it came from, down to the one the pane was given.
//
// The body is read and prepared off the GUI thread (PstPools::mailBodies);
// meanwhile the view shows its loading overlay, never the previous mail's
// body, and a body that arrives after another mail was chosen is dropped.
// A body larger than the limit (2 MB of characters of HTML, else of plain
// text) is shown as the plain text of its beginning, under a note with a
// button that shows the whole body anyway.
//
// Remote images stay blocked (WebEngineView). A body that refers to some
// (PstRemoteImages, read from the body while it is prepared) gets a bar
// whose button writes that mail's body again with its images let through;
// showing any other mail (an attached one, Back, another pick) blocks them
// again. Scripts stay off either way.

#include <QList>
#include <QStringList>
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

    // Shows a mail (forgetting the mails Back would return to); a record of
    // another kind is ignored. terms (the words of the search the mail was
    // reached from) are marked in its body (PstBodyHighlight), which
    // scrolls to the first of them.
    void setItem(const std::shared_ptr<PstItem>& item, const QStringList& terms = {});
    // The words marked in the shown body.
    QStringList markedTerms() const { return m_history.isEmpty() ? m_terms : QStringList(); }
    // Shows a message attached to the shown mail; Back returns to the shown one.
    void showAttachedMessage(const std::shared_ptr<PstItem>& message);
    // Returns to the mail the shown one is attached to.
    void goBack();
    bool canGoBack() const { return !m_history.isEmpty(); }
    // The mail shown.
    std::shared_ptr<PstMailItem> shownMail() const { return m_mail; }
    // The mail the pane was given (setItem), whatever attached one is shown.
    std::shared_ptr<PstMailItem> givenMail() const { return m_history.isEmpty() ? m_mail : m_history.first(); }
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
    // Whether the bar offering the shown body's remote images is up.
    bool offersRemoteImages() const;
    // The bar's button: the shown body written again, its remote images loaded.
    void showRemoteImages();

signals:
    // The target of the link under the mouse in the body; empty when the
    // mouse leaves it.
    void linkHovered(const QString& url);

private:
    void display(const std::shared_ptr<PstMailItem>& mail);
    // Reads and prepares the current mail's body off the GUI thread (the
    // search words marked), the loading overlay shown until it is written.
    void loadBody(bool whole);

    std::unique_ptr<Ui::PstMailView> ui;
    WebEngineView* m_body = nullptr;
    QPushButton* m_backBtn = nullptr;
    QFrame* m_largeBodyBar = nullptr;
    QLabel* m_largeBodyNote = nullptr;
    QPushButton* m_showWholeButton = nullptr;
    QFrame* m_remoteImagesBar = nullptr;
    QString m_blockedHtml;  // the shown body while its remote images are blocked
    QString m_tempDir;
    QStringList m_terms;  // of the mail the pane was given
    std::shared_ptr<PstMailItem> m_mail;
    // The mails Back returns to, the one the pane was given first.
    QList<std::shared_ptr<PstMailItem>> m_history;
    qsizetype m_largeBodyLimit = kDefaultLargeBodyLimit;
    bool m_bodyPending = false;
    // Counts body requests; a task or result of an older one is dropped.
    std::shared_ptr<std::atomic<quint64>> m_bodyRequest = std::make_shared<std::atomic<quint64>>(0);
};
