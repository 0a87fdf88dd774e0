#pragma once
// Which folders of one folder tree are chosen (the export dialog's check
// boxes; the export walks only those). Every folder is chosen until set
// otherwise. Setting a folder sets its subfolders with it, loaded or not
// (a subfolder without a state of its own takes its nearest ancestor's);
// a subfolder set afterwards keeps its own state.
//
// States are kept by record: a choice belongs to the records of one tree
// (the dialog's copy) and lives as long as they do. Not locked: used on the
// GUI thread; the export maps it there onto its own copy of the folders
// (mappedTo) and reads only that one on its thread.

#include <QHash>

class PstFolderItem;

class PstFolderChoice {
public:
    // folder and all its subfolders.
    void set(const PstFolderItem& folder, bool chosen);
    // The folder's own state, else its nearest ancestor's, else chosen.
    bool isChosen(const PstFolderItem& folder) const;
    // The folder or one of its loaded subfolders is chosen (unloaded ones
    // have their ancestor's state).
    bool anyChosen(const PstFolderItem& folder) const;
    // The same choice over copy, a copy of folder's tree (copyFolders: the
    // same subfolders in the same order): each folder of copy gets the state
    // its counterpart has, so reading it never reaches folder's tree.
    // Subfolders loaded into copy later take their parent's state.
    PstFolderChoice mappedTo(const PstFolderItem& folder, const PstFolderItem& copy) const;

private:
    QHash<const PstFolderItem*, bool> m_states;
};
