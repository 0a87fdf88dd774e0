#include "sorrel/pstfile/PstExtraProperties.h"

#include <algorithm>
#include <cstring>

namespace {

using pstnode::le16;
using pstnode::le32;
using pstnode::le64;

enum : uint32_t {
    kImportance = 0x0017,
    kInternetReferences = 0x1039,
    kInReplyTo = 0x1042,
    kSenderSmtpAddress = 0x5D01,
    kSentRepresentingSmtpAddress = 0x5D02,
    // PSETID_Address
    kDistListName = 0x8053,
    kDistListOneOffMembers = 0x8054,
    kDistListMembers = 0x8055,
    // PSETID_Task
    kTaskStatus = 0x8101,
    kPercentComplete = 0x8102,
    kTaskStartDate = 0x8104,
    kTaskDueDate = 0x8105,
    kTaskDateCompleted = 0x810F,
    kTaskActualEffort = 0x8110,
    kTaskEstimatedEffort = 0x8111,
    kTaskRecurrence = 0x8116,
    kTaskComplete = 0x811C,
    kTaskOwner = 0x811F,
    kTaskFRecurring = 0x8126,
    // PSETID_Appointment
    kAppointmentRecur = 0x8216,
    kTimeZoneStruct = 0x8233,
    // PSETID_Log
    kLogDuration = 0x8707,
};

bool isWanted(uint32_t id)
{
    switch (id) {
    case kImportance: case kInternetReferences: case kInReplyTo:
    case kSenderSmtpAddress: case kSentRepresentingSmtpAddress:
    case kDistListName: case kDistListOneOffMembers: case kDistListMembers:
    case kTaskStatus: case kPercentComplete: case kTaskStartDate: case kTaskDueDate:
    case kTaskDateCompleted: case kTaskActualEffort: case kTaskEstimatedEffort:
    case kTaskComplete: case kTaskOwner: case kTaskFRecurring: case kTaskRecurrence:
    case kAppointmentRecur: case kTimeZoneStruct: case kLogDuration:
        return true;
    default:
        return false;
    }
}

void readInt32(const QByteArray& v, int32_t& target)
{
    if (v.size() >= 4)
        target = int32_t(le32(v, 0));
}

void readDate(uint16_t type, const QByteArray& v, std::optional<FILETIME>& target)
{
    if (type != 0x0040 || v.size() != 8)
        return;
    target = FILETIME{le32(v, 0), le32(v, 4)};
}

std::optional<QByteArray> binaryValue(const PstRawProperty& p)
{
    return p.type == 0x0102 ? std::optional<QByteArray>(p.value) : std::nullopt;
}

// Properties that are no task's: true when applied.
bool applyOther(PstExtraProperties& out, uint32_t id, const PstRawProperty& p)
{
    switch (id) {
    case kSentRepresentingSmtpAddress: out.sentRepresentingSmtpAddress = pstStringValue(p); return true;
    case kSenderSmtpAddress: out.senderSmtpAddress = pstStringValue(p); return true;
    case kInternetReferences: out.references = pstStringValue(p); return true;
    case kInReplyTo: out.inReplyTo = pstStringValue(p); return true;
    case kImportance: out.importance = pstIntValue(p); return true;
    case kAppointmentRecur: out.recurrence = binaryValue(p); return true;
    case kTimeZoneStruct: out.timeZone = binaryValue(p); return true;
    case kDistListName: out.distListName = pstStringValue(p); return true;
    case kDistListMembers: out.distListMembers = pstMultiValues(p); return true;
    case kDistListOneOffMembers: out.distListOneOffs = pstMultiValues(p); return true;
    case kLogDuration: {
        int32_t minutes = out.journalDuration.value_or(0);
        readInt32(p.value, minutes);
        out.journalDuration = minutes;
        return true;
    }
    default:
        return false;
    }
}

void apply(PstExtraProperties& out, uint32_t id, const PstRawProperty& p)
{
    if (applyOther(out, id, p))
        return;
    // The record itself creates the task record, even when its value is unreadable.
    if (!out.task)
        out.task.emplace();
    PstTaskRecord& t = *out.task;
    const QByteArray& v = p.value;
    switch (id) {
    case kTaskStatus: readInt32(v, t.status); break;
    case kTaskActualEffort: readInt32(v, t.actualEffort); break;
    case kTaskEstimatedEffort: readInt32(v, t.estimatedEffort); break;
    case kPercentComplete:
        if (v.size() >= 8) {
            const uint64_t bits = le64(v, 0);
            std::memcpy(&t.percentComplete, &bits, sizeof bits);
        }
        break;
    case kTaskStartDate: readDate(p.type, v, t.start); break;
    case kTaskDueDate: readDate(p.type, v, t.due); break;
    case kTaskDateCompleted: readDate(p.type, v, t.completed); break;
    case kTaskComplete:
        if (v.size() >= 2)
            t.complete = le16(v, 0) != 0 ? 1 : 0;
        break;
    case kTaskFRecurring: t.recurring = !v.isEmpty() && v.at(0) != 0; break;
    case kTaskRecurrence: out.recurrence = binaryValue(p); break;
    case kTaskOwner:
        t.owner = p.type == 0x0102 ? std::optional<QByteArray>(v) : pstStringValue(p);
        break;
    default:
        break;
    }
}

}  // namespace

PstExtraProperties pstReadExtraProperties(const PstLock& lock, pst_file* pf, PstNodeRef node)
{
    PstExtraProperties out;
    PstMessageReader reader(lock, pf, node);
    if (!reader.load())
        return out;
    const PstProperties props = reader.properties(isWanted);
    // In id order, as the records come: a later record of an id wins.
    QList<uint32_t> ids = props.keys();
    std::sort(ids.begin(), ids.end());
    for (uint32_t id : ids)
        apply(out, id, props.value(id));
    return out;
}

PstExtraProperties pstReadExtraProperties(const PstLock& lock, pst_file* pf, pst_desc_tree* d)
{
    if (!pf || !d)
        return {};
    return pstReadExtraProperties(lock, pf, pstNodeRef(d));
}

std::optional<PstRawProperty> pstReadRawProperty(const PstLock& lock, pst_file* pf, pst_desc_tree* d, uint32_t id)
{
    if (!pf || !d)
        return std::nullopt;
    PstMessageReader reader(lock, pf, pstNodeRef(d));
    if (!reader.load())
        return std::nullopt;
    return reader.property(id);
}
