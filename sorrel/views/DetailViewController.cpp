/*
 * Creates the mail view and the info view once and appends them to the stacked pane after the
 * pages it already has. Each showItem call keeps the item and switches the pane to the view that
 * matches its kind, or to page 0 when there is no item.
 */
#include "sorrel/views/DetailViewController.h"

#include "sorrel/items/PstItem.h"
#include "sorrel/views/PSTStackedWidget.h"
#include "sorrel/views/PstInfoView.h"
#include "sorrel/views/PstMailView.h"

DetailViewController::DetailViewController(PSTStackedWidget* pane, const QString& tempDir, QObject* parent)
    : QObject(parent), m_pane(pane)
{
    m_mailView = new PstMailView(pane);
    m_infoView = new PstInfoView(pane);
    if (!tempDir.isEmpty()) {
        m_mailView->setTemporaryDirectory(tempDir);
        m_infoView->setTemporaryDirectory(tempDir);
    }
    pane->addWidget(m_mailView);
    pane->addWidget(m_infoView);
}

void DetailViewController::showItem(const std::shared_ptr<PstItem>& item, const QStringList& terms)
{
    if (!item) {
        m_item.reset();
        m_pane->setCurrentIndex(0);
        return;
    }
    m_item = item;
    switch (item->kind()) {
    case PstItemKind::Mail:
        m_mailView->setItem(item, terms);
        m_pane->setCurrentWidget(m_mailView);
        break;
    // The five non-mail kinds share the info page, which takes no search terms, so the terms only
    // reach mails.
    case PstItemKind::Calendar:
    case PstItemKind::Contact:
    case PstItemKind::Journal:
    case PstItemKind::Task:
    case PstItemKind::Note:
        m_pane->setCurrentWidget(m_infoView);
        m_infoView->setItem(item);
        break;
    // Any other kind, such as a folder, also clears the kept item, so currentItem() is empty
    // whenever page 0 is shown.
    default:
        m_item.reset();
        m_pane->setCurrentIndex(0);
        break;
    }
}
