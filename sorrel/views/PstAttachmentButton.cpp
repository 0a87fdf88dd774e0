/*
 * A push button holding the attachment menu of the item it was last given. setItem rebuilds that
 * menu through PstAttachmentActions and puts the count in the label, and a click pops the menu up
 * just below the button. When View is offered, the menu's choice leaves through
 * messageViewRequested on a later turn of the event loop.
 */
#include "sorrel/views/PstAttachmentButton.h"

#include "sorrel/items/PstItem.h"
#include "sorrel/views/PstAttachmentActions.h"

#include <QMenu>
#include <QPointer>

namespace {
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(PstMailView)
};
} // namespace

PstAttachmentButton::PstAttachmentButton(QWidget* parent) : QPushButton(Tr::tr("Attachments"), parent)
{
    setObjectName(QStringLiteral("attachmentBtn"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The menu opens at the button's bottom-left corner. With no menu, as after an item without
    // attachments, a click does nothing.
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_menu)
            m_menu->popup(mapToGlobal(QPoint(0, height())));
    });
}

void PstAttachmentButton::setItem(const std::shared_ptr<PstItem>& item, const QString& tempDir)
{
    if (!item || !item->hasAttachments()) {
        m_menu.reset();
        hide();
        return;
    }
    PstAttachmentActions::ViewMessage view;
    if (m_offersView) {
        // The QPointer lets the deferred call see that the button was destroyed before it ran, so
        // the signal is then not emitted.
        QPointer<PstAttachmentButton> self(this);
        // Queued: showing the message replaces this menu, which is still
        // delivering the action's signal.
        view = [self](const std::shared_ptr<PstItem>& message) {
            QMetaObject::invokeMethod(
                self,
                [self, message] {
                    if (self)
                        emit self->messageViewRequested(message);
                },
                Qt::QueuedConnection);
        };
    }
    m_menu = PstAttachmentActions::attachmentMenu(item, tempDir, view);
    setText(Tr::tr("Attachments (%1)").arg(item->attachments().size()));
    show();
}

QString PstAttachmentButton::styleRules()
{
    return QStringLiteral(
        "#attachmentBtn { padding: 4px 6px; background: @base; border: 1px solid @buttonEdge;"
        " border-radius: 5px; }\n"
        "#attachmentBtn::menu-indicator { image: url(:/img/icons8-down-48.png); subcontrol-position: right center;"
        " subcontrol-origin: padding; width: 20px; height: 20px; padding: 0px; margin: 0px; margin-left: -6px; }\n");
}
