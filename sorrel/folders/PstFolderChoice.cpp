/*
 * Keeps each folder's choice in a hash keyed by record address. set clears the own states of every
 * loaded descendant before it stores the folder's state, so isChosen finds a folder's state by
 * walking up its parents to the nearest stored one. anyChosen recurses over loaded subfolders, and
 * mappedTo rebuilds the hash over a parallel copy tree, pairing folders by position.
 */
#include "sorrel/folders/PstFolderChoice.h"

#include "sorrel/folders/PstFolderItem.h"

#include <algorithm>
#include <functional>

namespace {

// Removes the own state of each loaded descendant, so after set they take the new state from the
// folder; a subfolder set later gets its own entry again.
void forgetBelow(QHash<const PstFolderItem*, bool>& states, const PstFolderItem& folder)
{
    for (const PstFolderItemPtr& sub : folder.subfolders()) {
        states.remove(sub.get());
        forgetBelow(states, *sub);
    }
}

} // namespace

void PstFolderChoice::set(const PstFolderItem& folder, bool chosen)
{
    forgetBelow(m_states, folder);
    m_states.insert(&folder, chosen);
}

bool PstFolderChoice::isChosen(const PstFolderItem& folder) const
{
    // Nothing set yet: every folder counts as chosen.
    if (m_states.isEmpty())
        return true;
    // parent() hands back a shared_ptr; holding it keeps the ancestor alive while the raw pointer
    // at points into it.
    std::shared_ptr<PstItem> holder;  // keeps the ancestor being looked at
    // The walk stops at the first ancestor that is not a folder, or at null; either way the folder
    // falls through to chosen.
    for (const PstItem* at = &folder; at && at->kind() == PstItemKind::Folder;) {
        const auto found = m_states.constFind(static_cast<const PstFolderItem*>(at));
        if (found != m_states.cend())
            return *found;
        holder = at->parent();
        at = holder.get();
    }
    return true;
}

bool PstFolderChoice::anyChosen(const PstFolderItem& folder) const
{
    if (isChosen(folder))
        return true;
    for (const PstFolderItemPtr& sub : folder.subfolders()) {
        if (anyChosen(*sub))
            return true;
    }
    return false;
}

PstFolderChoice PstFolderChoice::mappedTo(const PstFolderItem& folder, const PstFolderItem& copy) const
{
    PstFolderChoice mapped;
    if (m_states.isEmpty())
        return mapped;  // everything chosen
    // Held in a std::function so that the lambda can call itself for each pair of subfolders.
    const std::function<void(const PstFolderItem&, const PstFolderItem&)> map = [&](const PstFolderItem& from,
                                                                                     const PstFolderItem& to) {
        // isChosen resolves inheritance here, so every folder of the copy gets an explicit entry;
        // subfolders loaded into the copy later have none and take their parent's.
        mapped.m_states.insert(&to, isChosen(from));
        // Subfolders are paired by position; surplus ones on either side get no entry.
        const qsizetype both = std::min(from.subfolders().size(), to.subfolders().size());
        for (qsizetype i = 0; i < both; ++i)
            map(*from.subfolders().at(i), *to.subfolders().at(i));
    };
    map(folder, copy);
    return mapped;
}
