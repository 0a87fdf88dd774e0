#include "sorrel/views/PstMailView.h"

#include "ui_PstMailView.h"

#include "common/ProductProfile.h"
#include "common/Theme.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/views/ElidedLabel.h"
#include "sorrel/views/PstAttachmentButton.h"
#include "sorrel/views/WebEngineView.h"

#include <QWebEnginePage>

namespace {

// Colours are Theme's "@name"s.
const char kStyleSheet[] =
    "QWidget { font-size: 12px; }\n"
    "QFrame#headFrame { padding: 0px; border: none; border-bottom: 1px solid @headEdge;"
    " background: @panel; }\n"
    "#to, #toLabel { qproperty-alignment: AlignVCenter; color: @secondaryText; }\n"
    "#fromLabel, #ccLabel, #bccLabel { color: @secondaryText; }\n"
    "#contentText { border: none; background: transparent; }\n";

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
}

PstMailView::~PstMailView() = default;

QMenu* PstMailView::attachmentMenu() const
{
    return ui->attachmentBtn->attachmentMenu();
}

void PstMailView::setItem(const std::shared_ptr<PstItem>& item)
{
    auto mail = std::dynamic_pointer_cast<PstMailItem>(item);
    if (!mail)
        return;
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
    m_body->updateHtml(mail->displayHtml());
}
