/*
 * Shows one mail: display fills the header labels, and loadBody reads the body off the GUI thread.
 * Each read takes a number from the shared m_bodyRequest counter, and both the pool task and the
 * watcher's finished handler compare it with the counter, so only the latest read is prepared and
 * shown. A body over m_largeBodyLimit is cut to the plain text of its beginning, with a bar to
 * show it whole. A body referencing remote images is shown with them blocked, its HTML kept for
 * showRemoteImages. Attached messages open in the same view, with m_history as the Back stack that
 * setItem clears.
 */
#include "sorrel/views/PstMailView.h"

#include "ui_PstMailView.h"

#include "common/ProductProfile.h"
#include "common/Theme.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/views/ElidedLabel.h"
#include "sorrel/views/PstBodyHighlight.h"
#include "sorrel/views/PstAttachmentButton.h"
#include "sorrel/views/PstRemoteImages.h"
#include "sorrel/views/WebEngineView.h"

#include "sorrel/threads/PstPools.h"

#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <utility>

namespace {

// Colours are Theme's "@name"s.
const char kStyleSheet[] =
    "QWidget { font-size: 12px; }\n"
    "QFrame#headFrame { padding: 0px; border: none; border-bottom: 1px solid @headEdge;"
    " background: @panel; }\n"
    "#to, #toLabel { qproperty-alignment: AlignVCenter; color: @secondaryText; }\n"
    "#fromLabel, #ccLabel, #bccLabel { color: @secondaryText; }\n"
    "#contentText { border: none; background: transparent; }\n"
    "#backBtn { padding: 4px 6px; background: @base; border: 1px solid @buttonEdge; border-radius: 5px; }\n"
    "QFrame#largeBodyBar, QFrame#remoteImagesBar { border: none; border-bottom: 1px solid @headEdge;"
    " background: @base; }\n"
    "#largeBodyNote, #remoteImagesNote { color: @secondaryText; }\n";

// The outcome of one body read: size is of the whole body, even when html holds only its
// beginning.
struct PreparedBody {
    QString html;
    qsizetype size = 0;
    bool shortened = false;
    bool remoteImages = false;
};

// A bar under the header: a note and one button.
QFrame* makeBar(QWidget* parent, const QString& name, QLabel*& note, QPushButton*& button, const QString& buttonText)
{
    // The bar starts hidden; isBodyShortened and offersRemoteImages read its visibility.
    auto* bar = new QFrame(parent);
    bar->setObjectName(name);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(9, 4, 9, 4);
    note = new QLabel(bar);
    // The note's name follows the bar's, so "largeBodyBar" gives "largeBodyNote", which the style
    // sheet's #largeBodyNote selector matches.
    note->setObjectName(QString(name).replace(QLatin1String("Bar"), QLatin1String("Note")));
    note->setWordWrap(true);
    // Plain text, so the note's text is never read as markup.
    note->setTextFormat(Qt::PlainText);
    button = new QPushButton(buttonText, bar);
    layout->addWidget(note, 1);
    layout->addWidget(button);
    bar->hide();
    return bar;
}

// The page for mail's body: whole, or over limit (when not 0) the plain
// text of its beginning. Reads the file (the library lock is taken per call).
PreparedBody prepareBody(const PstMailItem& mail, qsizetype limit)
{
    const PstItemBody body = mail.loadBody();
    PreparedBody out;
    out.size = PstMailItem::bodySize(body);
    // A limit of 0 never shortens; otherwise a body larger than the limit is cut to
    // kShownBeginning.
    out.shortened = limit > 0 && out.size > limit;
    out.html = out.shortened
                   ? PstMailItem::plainBodyHtml(PstMailItem::bodyBeginning(body, PstMailView::kShownBeginning)
                                                + QStringLiteral(" […]"))
                   : mail.displayHtml(body);
    // Only a whole body is checked for remote images; a shortened one is plain text turned into
    // HTML.
    out.remoteImages = !out.shortened && PstRemoteImages::referenced(out.html);
    return out;
}

} // namespace

PstMailView::PstMailView(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::PstMailView>()), m_tempDir(ProductProfile::tempDirectory())
{
    ui->setupUi(this);
    Theme::setStyleSheet(this, QLatin1String(kStyleSheet) + PstAttachmentButton::styleRules());
    ui->fromLabel->setElideMode(Qt::ElideRight);
    ui->subjectLabel->setElideMode(Qt::ElideRight);
    m_largeBodyBar = makeBar(this, QStringLiteral("largeBodyBar"), m_largeBodyNote, m_showWholeButton,
                             tr("Show Whole Message"));
    m_showWholeButton->setObjectName(QStringLiteral("showWholeBodyBtn"));
    ui->verticalLayout_2->addWidget(m_largeBodyBar);
    connect(m_showWholeButton, &QPushButton::clicked, this, &PstMailView::showWholeBody);
    QLabel* remoteNote = nullptr;
    QPushButton* showRemote = nullptr;
    m_remoteImagesBar = makeBar(this, QStringLiteral("remoteImagesBar"), remoteNote, showRemote,
                                tr("Show remote images for this mail"));
    remoteNote->setText(tr("Remote images in this mail were not loaded, so its sender cannot see that it was read."));
    showRemote->setObjectName(QStringLiteral("showRemoteImagesBtn"));
    ui->verticalLayout_2->addWidget(m_remoteImagesBar);
    connect(showRemote, &QPushButton::clicked, this, &PstMailView::showRemoteImages);
    m_body = new WebEngineView(this);
    m_body->setZoomFactor(1);
    ui->verticalLayout_2->addWidget(m_body, 1);
    connect(m_body->page(), &QWebEnginePage::linkHovered, this, &PstMailView::linkHovered);
    // The first marked search word in sight (from our isolated world; the
    // mail's own scripts stay off).
    connect(m_body, &WebEngineView::htmlWritten, this, [this](bool ok) {
        if (ok && !markedTerms().isEmpty())
            m_body->page()->runJavaScript(
                QStringLiteral("(function(){var m=document.querySelector('mark.marrowin-hit');"
                               "if(m)m.scrollIntoView({block:'center'});})()"),
                QWebEngineScript::ApplicationWorld);
    });

    m_backBtn = new QPushButton(tr("Back"), ui->headFrame);
    m_backBtn->setObjectName(QStringLiteral("backBtn"));
    // The Back key sequence triggers the button, which stays hidden until m_history has an entry.
    m_backBtn->setShortcut(QKeySequence::Back);
    m_backBtn->setToolTip(tr("Back to the mail this one is attached to"));
    m_backBtn->hide();
    ui->horizontalLayout->insertWidget(0, m_backBtn);
    connect(m_backBtn, &QPushButton::clicked, this, &PstMailView::goBack);
    // Lets the attachment menu offer viewing an attached message, which then opens in this view.
    ui->attachmentBtn->setOffersView(true);
    connect(ui->attachmentBtn, &PstAttachmentButton::messageViewRequested, this, &PstMailView::showAttachedMessage);
}

PstMailView::~PstMailView()
{
    // Queued reads for this view are skipped.
    ++*m_bodyRequest;
}

bool PstMailView::isBodyShortened() const
{
    // isHidden rather than isVisible, so the answer holds while the view itself is not shown.
    return !m_largeBodyBar->isHidden();
}

void PstMailView::showWholeBody()
{
    if (m_mail)
        loadBody(true);
}

bool PstMailView::offersRemoteImages() const
{
    return !m_remoteImagesBar->isHidden();
}

void PstMailView::showRemoteImages()
{
    // An empty m_blockedHtml means the page has no blocked remote images.
    if (!m_mail || m_blockedHtml.isEmpty())
        return;
    m_remoteImagesBar->hide();
    m_body->showLoading();
    m_body->setRemoteImagesAllowed(true);
    // Emptying m_blockedHtml makes a second click do nothing.
    m_body->updateHtml(std::exchange(m_blockedHtml, QString()));
}

void PstMailView::loadBody(bool whole)
{
    // Whatever was let through for the page before, this one starts blocked.
    m_body->setRemoteImagesAllowed(false);
    m_blockedHtml.clear();
    m_remoteImagesBar->hide();
    m_largeBodyBar->hide();
    m_body->setZoomFactor(1);
    m_body->showLoading();
    m_bodyPending = true;
    // This read's number; any later loadBody, or the destructor, makes it stale.
    const quint64 request = ++*m_bodyRequest;
    auto* watcher = new QFutureWatcher<PreparedBody>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, request] {
        // Every watcher is deleted, stale ones too; only the current read updates the page.
        watcher->deleteLater();
        if (*m_bodyRequest != request)
            return;
        const PreparedBody body = watcher->result();
        m_bodyPending = false;
        if (body.shortened) {
            m_largeBodyNote->setText(
                tr("This message's body is %1, too large to show at once: only its beginning is shown, as plain text.")
                    .arg(QLocale().formattedDataSize(body.size, 1, QLocale::DataSizeTraditionalFormat)));
            m_largeBodyBar->show();
        }
        if (body.remoteImages) {
            // The page is written with remote images disallowed; its HTML is kept to reload with
            // them allowed.
            m_blockedHtml = body.html;
            m_remoteImagesBar->show();
        }
        m_body->updateHtml(body.html);
    });
    // Show Whole Message passes 0, so no limit applies.
    const qsizetype limit = whole ? 0 : m_largeBodyLimit;
    // The task holds the mail's shared pointer and copies the marked terms, so a later display
    // changes neither.
    watcher->setFuture(QtConcurrent::run(PstPools::mailBodies(),
                                         [mail = m_mail, limit, counter = m_bodyRequest, request,
                                          terms = markedTerms()] {
                                             // Overtaken before it began: not read at all.
                                             if (*counter != request)
                                                 return PreparedBody();
                                             PreparedBody body = prepareBody(*mail, limit);
                                             // Search words are marked on the worker, after the
                                             // body is prepared.
                                             body.html = PstBodyHighlight::markTerms(body.html, terms);
                                             return body;
                                         }));
}

QMenu* PstMailView::attachmentMenu() const
{
    return ui->attachmentBtn->attachmentMenu();
}

void PstMailView::setItem(const std::shared_ptr<PstItem>& item, const QStringList& terms)
{
    auto mail = std::dynamic_pointer_cast<PstMailItem>(item);
    // A non-mail item leaves the shown mail as it is.
    if (!mail)
        return;
    // A new item from the list starts a fresh Back history.
    m_history.clear();
    m_terms = terms;
    display(mail);
}

void PstMailView::showAttachedMessage(const std::shared_ptr<PstItem>& message)
{
    auto mail = std::dynamic_pointer_cast<PstMailItem>(message);
    // An attached message opens only from a shown mail, which goes on the Back stack.
    if (!mail || !m_mail)
        return;
    m_history.append(m_mail);
    display(mail);
}

void PstMailView::goBack()
{
    if (m_history.isEmpty())
        return;
    display(m_history.takeLast());
}

void PstMailView::display(const std::shared_ptr<PstMailItem>& mail)
{
    m_mail = mail;
    // Back shows only when there is a mail to return to.
    m_backBtn->setVisible(!m_history.isEmpty());
    ui->from->setText(mail->title());
    // The address in angle brackets, as plain text.
    const QString addr = mail->senderAddr();
    // An empty address gives empty text rather than "<>".
    ui->fromLabel->setFullText(addr.isEmpty() ? QString() : QStringLiteral("<%1>").arg(addr));
    ui->dateLabel->setText(mail->sentDateText(kDetailDateFormat));
    ui->toLabel->setText(mail->toLine());
    ui->ccLabel->setFullText(mail->ccLine());
    ui->bccLabel->setFullText(mail->bccLine());
    ui->subjectLabel->setFullText(mail->subject());
    ui->toLabel->show();
    ui->dateLabel->show();

    ui->attachmentBtn->setItem(mail, m_tempDir);

    // Every mail shown, including one reached by Back, starts with the size limit and remote
    // images blocked.
    loadBody(false);
}
