/*
 * Reads a fixed set of properties from one message's property context and decodes them into a
 * PstExtraProperties. pstReadExtraProperties loads a PstMessageReader, asks it only for the ids
 * isWanted accepts, and passes each property to apply in ascending id order. apply first tries
 * applyOther for the ids outside the task record, and otherwise creates the task record and
 * decodes the value into it. A value of the wrong size or type leaves the field at its default.
 * pstReadRawProperty returns one property by id with no filter.
 */
#include "sorrel/pstfile/PstExtraProperties.h"

#include <algorithm>
#include <cstring>

namespace {

using pstnode::le16;
using pstnode::le32;
using pstnode::le64;

using namespace pstformat;

// Property tags (below 0x8000) and named-property long ids (from 0x8000 up) share one uint32_t id
// space here, so every case in the switches below must stay distinct.
constexpr uint32_t kImportance = tag::Importance, kInternetReferences = tag::InternetReferences,
                   kInReplyTo = tag::InReplyToId, kSenderSmtpAddress = tag::SenderSmtpAddress,
                   kSentRepresentingSmtpAddress = tag::SentRepresentingSmtpAddress,
                   kDistListName = lid::DistributionListName,
                   kDistListOneOffMembers = lid::DistributionListOneOffMembers,
                   kDistListMembers = lid::DistributionListMembers, kTaskStatus = lid::TaskStatus,
                   kPercentComplete = lid::PercentComplete, kTaskStartDate = lid::TaskStartDate,
                   kTaskDueDate = lid::TaskDueDate, kTaskDateCompleted = lid::TaskDateCompleted,
                   kTaskActualEffort = lid::TaskActualEffort, kTaskEstimatedEffort = lid::TaskEstimatedEffort,
                   kTaskRecurrence = lid::TaskRecurrence, kTaskComplete = lid::TaskComplete,
                   kTaskOwner = lid::TaskOwner, kTaskFRecurring = lid::TaskFRecurring,
                   kAppointmentRecur = lid::AppointmentRecur, kTimeZoneStruct = lid::TimeZoneStruct,
                   kLogDuration = lid::LogDuration;

// The filter the reader applies. Every id accepted here has a case in applyOther or in apply's
// task switch. An id added here with neither would still create an empty task record through
// apply's default branch.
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

// Leaves target unchanged when the value is shorter than 4 bytes. Extra bytes and the property
// type are ignored.
void readInt32(const QByteArray& v, int32_t& target)
{
    if (v.size() >= 4)
        target = int32_t(le32(v, 0));
}

// Accepts only a Time value of exactly 8 bytes, low 32 bits first. Any other value leaves target
// untouched, so a task date stays absent.
void readDate(uint16_t type, const QByteArray& v, std::optional<FILETIME>& target)
{
    if (type != ptype::Time || v.size() != 8)
        return;
    target = FILETIME{le32(v, 0), le32(v, 4)};
}

// A non-Binary value yields nullopt, which replaces any value already stored in that field.
std::optional<QByteArray> binaryValue(const PstRawProperty& p)
{
    return p.type == ptype::Binary ? std::optional<QByteArray>(p.value) : std::nullopt;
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
    // Starts from the current duration or 0, so a value shorter than 4 bytes still sets
    // journalDuration. For example, a 3-byte value with no earlier duration gives 0.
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

// Every id not handled by applyOther is treated as a task property. The task record is created
// before the value is decoded.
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
    // Copies the 8 little-endian bytes as the double's bit pattern. For example,
    // 0x3FE0000000000000 gives 0.5. A shorter value leaves 0, and the property type is not
    // checked.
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
        // Any nonzero 16-bit value becomes 1.
        if (v.size() >= 2)
            t.complete = le16(v, 0) != 0 ? 1 : 0;
        break;
    // An empty value sets false, replacing an earlier true.
    case kTaskFRecurring: t.recurring = !v.isEmpty() && v.at(0) != 0; break;
    // Shares the recurrence field with AppointmentRecur. Because ids are applied in ascending
    // order, TaskRecurrence (0x8116) comes before AppointmentRecur (0x8216), so the appointment's
    // blob wins when both exist. The task record is created even so.
    case kTaskRecurrence: out.recurrence = binaryValue(p); break;
    case kTaskOwner:
        // A Binary owner is kept as raw bytes. Any other type goes through the string conversion.
        t.owner = p.type == ptype::Binary ? std::optional<QByteArray>(v) : pstStringValue(p);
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
    // A property context that fails to load gives a result with no task and every optional absent.
    if (!reader.load())
        return out;
    const PstProperties props = reader.properties(isWanted);
    // In id order, as the records come: a later record of an id wins.
    QList<uint32_t> ids = props.keys();
    // Sorting fixes the order of apply calls, which decides the winner when two ids write the same
    // field.
    std::sort(ids.begin(), ids.end());
    for (uint32_t id : ids)
        apply(out, id, props.value(id));
    return out;
}

PstExtraProperties pstReadExtraProperties(const PstLock& lock, pst_file* pf, pst_desc_tree* d)
{
    // A null file or descriptor gives the default result without touching the reader.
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
    // Unlike pstReadExtraProperties, any id can be fetched here; isWanted is not applied.
    return reader.property(id);
}
