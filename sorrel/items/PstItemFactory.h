#pragma once
// Turning libpst's parsed items into records. The builders read the libpst
// item and may call libpst's charset conversion: they are called holding
// the library lock.

#include "sorrel/items/PstItem.h"
#include "sorrel/pstfile/PstExtraProperties.h"

#include <QString>

#include <memory>

// What a message class makes of an object that has no folder record.
enum class PstMessageClassKind {
    None,      // no record
    Mail,
    Contact,
    Journal,
    Calendar,
    Note,
    Task,
    DistList,  // a contact-kind record (PstDistListItem)
};

// Classifies a message class (pure, no lock needed): "IPM.Contact", "IPM.DistList",
// "IPM.Activity", "IPM.Appointment", "IPM.StickyNote", "IPM.Task" and their subclasses
// ("IPM.Task.X") give their kinds; every other class becomes a mail (the
// builder still needs a mail part). Letter case is ignored. Null: None.
PstMessageClassKind pstClassifyMessageClass(const char* messageClass);

// The record for a parsed item, or null when it becomes none (no item, no
// class, a kind whose libpst part is missing). Folders are no items: a parsed
// folder gives null too; the folder layer makes their records. Reads what
// libpst does not hand out itself when the item needs it (task and journal
// properties, an appointment's attendees and series, a list's members, a
// contact's photo flag, a sender's SMTP address where libpst has only an
// Exchange path: PstItemDetails.h, PstExtraProperties.h). The caller frees the
// libpst item afterwards, sets depth and descriptor id and links the record
// into its tree.
std::shared_ptr<PstItem> createItemRecord(const PstLock& lock, pst_file* pf, const PstNode& node, pst_item* item);

// The same with those properties already read.
std::shared_ptr<PstItem> pstBuildItem(const PstLock& lock, pst_file* pf, const PstNode& node, pst_item* item,
                                      const PstExtraProperties& extra);

// Whether the item's kind needs pstReadExtraProperties for its record.
bool pstNeedsExtraProperties(const pst_item* item);

// The sender's address as the viewer shows it: PR_SENT_REPRESENTING_EMAIL_ADDRESS,
// or, when that is an Exchange path or missing, the SMTP address the item
// also stores; empty when there is none. Decoded by the string rule.
QString pstSenderAddress(pst_item* item, const PstExtraProperties& extra);

// A single record outside any tree (a search hit): looks the descriptor up,
// parses it and builds the record, which then holds the handle itself
// (depth 0, file path from the libpst file). Takes the lock itself.
std::shared_ptr<PstItem> loadItemById(const PstFileHandle& handle, uint64_t id);

// The record of the message attached to holder in attachment (method 5),
// parsed through the checked parse of embedded messages; it reads its body
// and attachments again through holder (PstItem::setEmbedding). Null when
// the attachment is no message, does not parse or becomes no record. Takes
// the lock itself.
std::shared_ptr<PstItem> loadEmbeddedItem(const std::shared_ptr<const PstItem>& holder,
                                          const std::shared_ptr<const Attachment>& attachment);
