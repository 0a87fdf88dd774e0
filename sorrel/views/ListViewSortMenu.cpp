/*
 * Builds one exclusive group of field entries and one of order entries, whose data strings are the
 * values sent in sortChanged. Every change, whether the user picks an entry or setSort is called,
 * runs through onActionTriggered. That slot relabels the order entries, enables them only for a
 * real field, and emits the checked pair. The order group starts disabled because "Default" starts
 * checked.
 */
#include "sorrel/views/ListViewSortMenu.h"

#include <QActionGroup>

namespace {
QAction* addChoice(QMenu* menu, QActionGroup* group, const QString& text, const QString& data)
{
    QAction* act = menu->addAction(text);
    act->setCheckable(true);
    act->setData(data);
    group->addAction(act);
    return act;
}

QString checkedData(const QActionGroup* group)
{
    const QAction* act = group->checkedAction();
    // Empty when no entry of the group is checked.
    return act ? act->data().toString() : QString();
}
} // namespace

ListViewSortMenu::ListViewSortMenu(QWidget* parent) : QMenu(parent)
{
    m_fieldGroup = new QActionGroup(this);
    m_fieldGroup->setExclusive(true);
    addChoice(this, m_fieldGroup, tr("Default"), QStringLiteral("none"))->setChecked(true);
    addChoice(this, m_fieldGroup, tr("Subject"), QStringLiteral("subject"));
    addChoice(this, m_fieldGroup, tr("Date"), QStringLiteral("date"));
    addSeparator();
    m_orderGroup = new QActionGroup(this);
    m_orderGroup->setExclusive(true);
    // The order labels are left empty here and filled by updateOrderLabels, since their wording
    // depends on the checked field.
    m_asc = addChoice(this, m_orderGroup, QString(), QStringLiteral("asc"));
    m_asc->setChecked(true);
    m_desc = addChoice(this, m_orderGroup, QString(), QStringLiteral("desc"));
    m_orderGroup->setEnabled(false);
    updateOrderLabels();
    connect(this, &QMenu::triggered, this, &ListViewSortMenu::onActionTriggered);
}

QString ListViewSortMenu::currentField() const
{
    return checkedData(m_fieldGroup);
}

QString ListViewSortMenu::currentOrder() const
{
    return checkedData(m_orderGroup);
}

void ListViewSortMenu::updateOrderLabels()
{
    if (currentField() == QLatin1String("date")) {
        m_asc->setText(tr("Oldest first"));
        m_desc->setText(tr("Newest first"));
    } else {
        m_asc->setText(tr("A \u2192 Z"));
        m_desc->setText(tr("Z \u2192 A"));
    }
}

void ListViewSortMenu::setSort(const QString& field, const QString& order)
{
    // Each group is matched against its own value: field against the field group, order against
    // the order group. A value that matches no entry leaves that group's checked entry unchanged.
    for (QActionGroup* group : {m_fieldGroup, m_orderGroup}) {
        const QString& wanted = group == m_fieldGroup ? field : order;
        for (QAction* act : group->actions()) {
            if (act->data().toString() == wanted)
                act->setChecked(true);
        }
    }
    // Checking an action in code does not fire QMenu::triggered, so the slot is called directly to
    // relabel, enable and emit, just as a user's pick would.
    onActionTriggered(nullptr);
}

void ListViewSortMenu::onActionTriggered(QAction*)
{
    const QString field = currentField();
    updateOrderLabels();
    // For example, picking "Date" enables the order entries, shows "Oldest first"/"Newest first",
    // and emits ("date", "asc") unless descending was checked before.
    m_orderGroup->setEnabled(field != QLatin1String("none"));
    emit sortChanged(field, currentOrder());
}
