#pragma once
// Properties that libpst's item parse does not hand out (task and journal
// properties, recurrence blobs, distribution list members, a sender's SMTP
// address, mail threading), read from the item's own property context with
// our bounds-checked reader (PstMessageReader).

#include "sorrel/pstfile/PstMessageReader.h"

#include <libpst/libpst.h>

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

struct PstTaskRecord {
    std::optional<FILETIME> due, start, completed;
    double percentComplete = 0;
    int32_t actualEffort = 0, estimatedEffort = 0, status = 0, complete = 0;
    std::optional<QByteArray> owner;
    bool recurring = false;           // PidLidTaskFRecurring
};

struct PstExtraProperties {
    std::optional<PstTaskRecord> task;
    std::optional<int32_t> journalDuration;
    // PR_SENT_REPRESENTING_SMTP_ADDRESS and PR_SENDER_SMTP_ADDRESS (UTF-8 or
    // 8-bit as stored): a sender's Internet address where libpst only has
    // its Exchange directory path.
    std::optional<QByteArray> sentRepresentingSmtpAddress;
    std::optional<QByteArray> senderSmtpAddress;
    // PR_IMPORTANCE: 0 low, 1 normal, 2 high.
    std::optional<int32_t> importance;
    // The recurrence blob: an appointment's (PidLidAppointmentRecur) or a
    // task's (PidLidTaskRecurrence), and the appointment's time zone
    // (PidLidTimeZoneStruct) its local times are in.
    std::optional<QByteArray> recurrence;
    std::optional<QByteArray> timeZone;
    // PR_INTERNET_REFERENCES and PR_IN_REPLY_TO_ID as stored.
    std::optional<QByteArray> references;
    std::optional<QByteArray> inReplyTo;
    // A distribution list's name and members: the entry ids of its members
    // (PidLidDistributionListMembers) and their one-off forms
    // (PidLidDistributionListOneOffMembers), element for element.
    std::optional<QByteArray> distListName;
    QList<QByteArray> distListMembers;
    QList<QByteArray> distListOneOffs;
};

// Reads those properties of the object d, holding the library lock. A
// damaged or missing property context gives an empty result.
PstExtraProperties pstReadExtraProperties(const PstLock& lock, pst_file* pf, pst_desc_tree* d);
// The same for any message, an embedded one included.
PstExtraProperties pstReadExtraProperties(const PstLock& lock, pst_file* pf, PstNodeRef node);

// One raw property of the object d, looked up by its id after named-property
// mapping (the ids libpst's parser sees), holding the library lock.
std::optional<PstRawProperty> pstReadRawProperty(const PstLock& lock, pst_file* pf, pst_desc_tree* d,
                                                uint32_t mappedId);
