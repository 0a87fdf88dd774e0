#include "sorrel/views/PstMailView.h"

#include "ui_PstMailView.h"

#include "common/ProductProfile.h"
#include "common/Theme.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/views/ElidedLabel.h"
#include "sorrel/views/PstBodyHighlight.h"
#include "sorrel/views/PstAttachmentButton.h"
#include "sorrel/views/WebEngineView.h"

#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace {

// Colours are Theme's "@name"s.
const char kStyleSheet[] =
    "QWidget { font-size: 12px; }\n"
    "QFrame#headFrame { padding: 0px; border: none; border-bottom: 1px solid @headEdge;"
    " background: @panel; }\n"
    "#to, #toLabel { qproperty-alignment: AlignVCenter; color: @secondaryText; }\n"
    "#fromLabel, #ccLabel, #bccLabel { color: @secondaryText; }\n"
    "#contentText { border: none; background: transparent; }\n"
    "#backBtn { padding: 4px 6px; background: @base; border: 1px solid @buttonEdge; border-radius: 5px; }\n";

} // namespace

PstMailView::PstMailView(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::PstMailView>()), m_tempDir(ProductProfile::tempDirectory())
{
    ui->setupUi(this);
    Theme::setStyleSheet(this, QLatin1String(kStyleSheet) + PstAttachmentButton::styleRules());
    ui->fromLabel->setElideMode(Qt::ElideRight);
    ui->subjectLabel->setElideMode(Qt::ElideRight);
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
    m_backBtn->setShortcut(QKeySequence::Back);
    m_backBtn->setToolTip(tr("Back to the mail this one is attached to"));
    m_backBtn->hide();
    ui->horizontalLayout->insertWidget(0, m_backBtn);
    connect(m_backBtn, &QPushButton::clicked, this, &PstMailView::goBack);
    ui->attachmentBtn->setOffersView(true);
    connect(ui->attachmentBtn, &PstAttachmentButton::messageViewRequested, this, &PstMailView::showAttachedMessage);
}

PstMailView::~PstMailView() = default;

QMenu* PstMailView::attachmentMenu() const
{
    return ui->attachmentBtn->attachmentMenu();
}

void PstMailView::setItem(const std::shared_ptr<PstItem>& item, const QStringList& terms)
{
    auto mail = std::dynamic_pointer_cast<PstMailItem>(item);
    if (!mail)
        return;
    m_history.clear();
    m_terms = terms;
    display(mail);
}

void PstMailView::showAttachedMessage(const std::shared_ptr<PstItem>& message)
{
    auto mail = std::dynamic_pointer_cast<PstMailItem>(message);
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
    m_backBtn->setVisible(!m_history.isEmpty());
    ui->from->setText(mail->title());
    // The address in angle brackets, as plain text.
    const QString addr = mail->senderAddr();
    ui->fromLabel->setFullText(addr.isEmpty() ? QString() : QStringLiteral("<%1>").arg(addr));
    ui->dateLabel->setText(mail->sentDateText(kDetailDateFormat));
    ui->toLabel->setText(mail->toLine());
    ui->ccLabel->setFullText(mail->ccLine());
    ui->bccLabel->setFullText(mail->bccLine());
    ui->subjectLabel->setFullText(mail->subject());
    ui->toLabel->show();
    ui->dateLabel->show();

    ui->attachmentBtn->setItem(mail, m_tempDir);

    m_body->setZoomFactor(1);
    m_body->showLoading();
    m_body->updateHtml(PstBodyHighlight::markTerms(mail->displayHtml(), markedTerms()));
}
