/*
 * Builds the About box in code. The application's icon sits at the left, and beside it is a column
 * of name, version, rights line, licence credits and a button row. The dialog deletes itself when
 * closed, and Close is its default button, so Enter dismisses it.
 */
#include "host/window/AboutDialog.h"

#include "common/ProductProfile.h"
#include "common/Theme.h"

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowCloseButtonHint)
{
    // With this set, closing the dialog deletes it, so callers create it with new and keep no
    // pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("About"));
    // The @-names in the sheet are left for Theme::setStyleSheet to fill in.
    Theme::setStyleSheet(this, QStringLiteral(
        "QLabel#lab_product{font-size:13px}"
        "QPushButton#btnMoreInfo{background:@base;border:1px solid @edge;border-radius:4px;padding:4px 14px;}"
        "QPushButton#btnMoreInfo:hover{border-color:@edgeHover;}"));

    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("iconLabel"));
    const qreal ratio = devicePixelRatioF();
    // Rendered at the screen's pixel ratio and tagged with it, so the icon stays 75x75 logical
    // pixels yet sharp on high-density screens.
    QPixmap icon = QApplication::windowIcon().pixmap(QSize(75, 75), ratio);
    icon.setDevicePixelRatio(ratio);
    iconLabel->setPixmap(icon);
    iconLabel->setFixedSize(75, 75);

    auto* product = new QLabel(QString::fromLatin1(ProductProfile::kApplicationName), this);
    product->setObjectName(QStringLiteral("lab_product"));
    product->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold;"));
    auto* version = new QLabel(tr("Version %1").arg(QLatin1String(ProductProfile::kVersion)), this);
    version->setObjectName(QStringLiteral("lab_version"));
    version->setStyleSheet(QStringLiteral("font-size: 13px;"));
    // The year is read from today's date each time the dialog opens.
    auto* rights = new QLabel(tr("Copyright © %1 %2. All rights reserved.")
                                  .arg(QDate::currentDate().year())
                                  .arg(QLatin1String(ProductProfile::kOrganizationName)),
                              this);
    rights->setObjectName(QStringLiteral("lab_copyright"));
    rights->setStyleSheet(QStringLiteral("font-size: 11px;"));

    // The program's licence and those of the libraries it is built on.
    auto* credits = new QLabel(
        tr("%1 is free software under the <a href=\"%2\">GNU General Public License</a>, version 2 or later. "
           "It is built on <a href=\"%3\">libpst</a> (GNU General Public License, version 2 or later) and "
           "<a href=\"%4\">Qt</a> (<a href=\"%5\">GNU Lesser General Public License</a>, version 3).")
            .arg(QLatin1String(ProductProfile::kApplicationName),
                 QStringLiteral("https://www.gnu.org/licenses/old-licenses/gpl-2.0.html"),
                 QStringLiteral("https://www.five-ten-sg.com/libpst/"), QStringLiteral("https://www.qt.io/"),
                 QStringLiteral("https://www.gnu.org/licenses/lgpl-3.0.html")),
        this);
    credits->setObjectName(QStringLiteral("lab_credits"));
    credits->setStyleSheet(QStringLiteral("font-size: 11px;"));
    credits->setWordWrap(true);
    // Rich text with external links, so a click on a licence or library link opens it in the
    // desktop browser rather than in the dialog.
    credits->setTextFormat(Qt::RichText);
    credits->setOpenExternalLinks(true);
    credits->setMinimumWidth(320);

    auto* moreInfo = new QPushButton(tr("More Info"), this);
    moreInfo->setObjectName(QStringLiteral("btnMoreInfo"));
    // Not auto-default, so Enter goes to Close and does not open the web page.
    moreInfo->setAutoDefault(false);
    const QUrl website(ProductProfile::websiteUrl());
    // Hidden when the product has no web page; the captured URL is then never opened.
    moreInfo->setVisible(!website.isEmpty());
    connect(moreInfo, &QPushButton::clicked, this, [website] { QDesktopServices::openUrl(website); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // HelpRole lets the button box place More Info apart from Close, as the platform's layout puts
    // help buttons.
    buttons->addButton(moreInfo, QDialogButtonBox::HelpRole);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setDefault(true);
    // Close has the reject role, so both Close and Escape end up in reject, which closes and
    // deletes the dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* texts = new QVBoxLayout;
    texts->addWidget(product);
    texts->addWidget(version);
    texts->addWidget(rights);
    texts->addSpacing(8);
    texts->addWidget(credits);
    // The stretch pushes the button row to the bottom of the text column when the icon column is
    // taller.
    texts->addStretch();
    texts->addWidget(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    // Top-aligned so the icon stays level with the product name, whatever the height of the texts.
    layout->addWidget(iconLabel, 0, Qt::AlignTop);
    layout->addLayout(texts);
}
