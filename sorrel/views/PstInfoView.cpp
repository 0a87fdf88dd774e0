/*
 * Builds a record's detail page: a scroll area whose column holds the name row, the attachments
 * row, then one PstInfoLabel box per non-empty section, with an expanding spacer kept last.
 * setItem removes everything after the first two rows except the spacer, passes the item and the
 * temporary directory to the attachment button, and inserts new boxes before the spacer.
 * sections() reads the boxes back from the same layout, starting at the same fixed index
 * kFirstSection.
 */
#include "sorrel/views/PstInfoView.h"

#include "common/ProductProfile.h"
#include "common/Theme.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/views/PstAttachmentButton.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

PstInfoLabel::PstInfoLabel(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(400, 75);
    // The frame below the title gets only a top border, a divider line, and the "@" colour names
    // are Theme's.
    Theme::setStyleSheet(this, QStringLiteral("#mainFrame { border: none; border-top: 1px solid @edge; }\n"
                                              "QWidget { background: @base; font-size: 12px; }\n"
                                              "#labelTitle { font-weight: 700; color: @titleText; }\n"));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    labelTitle = new QLabel(QStringLiteral("LabelTitle"), this);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    labelTitle->setTextFormat(Qt::PlainText);
    labelTitle->setMaximumHeight(14);
    auto* mainFrame = new QFrame(this);
    mainFrame->setObjectName(QStringLiteral("mainFrame"));
    mainFrame->setFrameShape(QFrame::NoFrame);
    mainFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Rows added by addRow go into this frame's layout, below the title.
    verticalLayout_2 = new QVBoxLayout(mainFrame);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout->addWidget(labelTitle);
    verticalLayout->addWidget(mainFrame);
}

void PstInfoLabel::setTitle(const QString& title)
{
    labelTitle->setText(title);
}

QString PstInfoLabel::title() const
{
    return labelTitle->text();
}

// Each call appends one horizontal row of label and value. An empty label is hidden, so the value
// has the row to itself.
void PstInfoLabel::addRow(const QString& label, const QString& value)
{
    auto* row = new QHBoxLayout;
    auto makeLabel = [this](const QString& text) {
        auto* l = new QLabel(this);
        // Values come from the PST file; show them as they are.
        l->setTextFormat(Qt::PlainText);
        l->setText(text);
        l->setStyleSheet(QStringLiteral("font-weight: bold ;"));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    QLabel* l = makeLabel(label);
    l->setVisible(!label.isEmpty());
    QLabel* v = makeLabel(value);
    // Only the value wraps, so a long value makes the row taller rather than the box wider.
    v->setWordWrap(true);
    row->addWidget(l);
    row->addWidget(v);
    verticalLayout_2->addLayout(row);
}

namespace {
// The name label and the attachments row come before the section boxes.
constexpr int kFirstSection = 2;
} // namespace

// m_tempDir starts as the profile's temporary directory; a later setTemporaryDirectory affects
// only the next setItem.
PstInfoView::PstInfoView(QWidget* parent) : QWidget(parent), m_tempDir(ProductProfile::tempDirectory())
{
    setWindowTitle(QStringLiteral("Form"));
    resize(487, 675);
    Theme::setStyleSheet(this, QStringLiteral("QWidget { background: @base; border: none; font-size: 12px; }\n"
                                              "#name { font-size: 14px; font-weight: bold; }\n")
                                   + PstAttachmentButton::styleRules());
    auto* gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setWidgetResizable(true);
    // Created without a parent; setWidget below makes the scroll area its owner.
    auto* contents = new QWidget;
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    verticalLayout = new QVBoxLayout(contents);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(10);
    name = new QLabel(QStringLiteral("Name"), contents);
    name->setObjectName(QStringLiteral("name"));
    name->setTextFormat(Qt::PlainText);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    auto* nameRow = new QHBoxLayout;
    icon = new QLabel(contents);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setFixedSize(32, 32);
    icon->hide();
    nameRow->addWidget(icon);
    nameRow->addWidget(name, 1);
    verticalLayout->addLayout(nameRow);
    auto* attachmentRow = new QHBoxLayout;
    attachmentRow->addStretch(1);
    attachmentBtn = new PstAttachmentButton(contents);
    attachmentBtn->hide();
    attachmentRow->addWidget(attachmentBtn);
    verticalLayout->addLayout(attachmentRow);
    // This expanding spacer stays last. setItem skips it when clearing and inserts boxes just
    // before it, which keeps the boxes packed at the top.
    verticalLayout->addSpacerItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    scrollArea->setWidget(contents);
    gridLayout->addWidget(scrollArea, 0, 0);
}

QString PstInfoView::nameText() const
{
    return name->text();
}

QString PstInfoView::iconPath() const
{
    return icon->isHidden() ? QString() : icon->property("path").toString();
}

QMenu* PstInfoView::attachmentMenu() const
{
    return attachmentBtn->attachmentMenu();
}

QList<PstInfoLabel*> PstInfoView::sections() const
{
    QList<PstInfoLabel*> out;
    // Starts past the name and attachment rows; the spacer and any entry that is not a
    // PstInfoLabel are skipped.
    for (int i = kFirstSection; i < verticalLayout->count(); ++i)
        if (auto* box = qobject_cast<PstInfoLabel*>(verticalLayout->itemAt(i)->widget()))
            out.append(box);
    return out;
}

void PstInfoView::setItem(const std::shared_ptr<PstItem>& item)
{
    // Walks backwards so that takeAt does not shift the indices still to visit; only the spacer
    // survives among the entries after the fixed rows.
    for (int i = verticalLayout->count() - 1; i >= kFirstSection; --i) {
        QLayoutItem* entry = verticalLayout->itemAt(i);
        if (entry->spacerItem())
            continue;
        entry = verticalLayout->takeAt(i);
        if (QWidget* w = entry->widget())
            w->deleteLater();
        delete entry;
    }
    // Called before the null check, so a null item also drops the menu and hides the button.
    attachmentBtn->setItem(item, m_tempDir);
    icon->hide();
    if (!item)
        return;
    name->setText(item->title());
    // Only distribution lists get an icon. Its path is also kept as a property so that iconPath()
    // can report it.
    const bool list = bool(std::dynamic_pointer_cast<PstDistListItem>(item));
    icon->setProperty("path", list ? item->iconPath() : QString());
    icon->setPixmap(list ? QPixmap(item->iconPath()).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                         : QPixmap());
    icon->setVisible(list);
    // The body is loaded on every setItem and fed to infoSections.
    const QList<InfoSection> sections = item->infoSections(item->loadBody());
    for (const InfoSection& section : sections) {
        QList<QPair<QString, QString>> rows;
        for (const auto& row : section.rows)
            if (!row.second.trimmed().isEmpty())  // an HTML body may leave only blank lines
                rows.append(row);
        if (rows.isEmpty())
            continue;
        auto* box = new PstInfoLabel;
        box->setTitle(section.title);
        for (const auto& [label, value] : rows)
            box->addRow(label, value);
        // count() - 1 is the spacer's index, so each box lands just before it, in section order.
        verticalLayout->insertWidget(verticalLayout->count() - 1, box);
    }
}
