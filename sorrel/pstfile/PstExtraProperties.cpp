#include "sorrel/pstfile/PstExtraProperties.h"

#include "sorrel/pstfile/PstNodeReader.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdlib>
#include <cstring>

// An item's properties live in a property context: a heap spread over the
// blocks of the node's data tree (one block, or an XBLOCK / XXBLOCK list of
// blocks), holding a B-tree of (property id, type, value reference) records.
// A value is held inline (small fixed types), in a heap allocation, or in a
// subnode of the node's subnode tree. libpst reads and decrypts single blocks
// for us; everything above that is read here, with every offset checked.

namespace {

using pstnode::le16;
using pstnode::le32;
using pstnode::le64;

}  // namespace

uint32_t pstMappedPropertyId(const pst_file* pf, uint16_t raw)
{
    const pst_x_attrib_ll* x = pf->x_head;
    while (x && x->map < raw)
        x = x->next;
    if (x && x->map == raw) {
        if (x->mytype == PST_MAP_ATTRIB && x->data)
            return *static_cast<const uint32_t*>(x->data);
        return uint32_t(PST_ATTRIB_HEADER);
    }
    return raw;
}

namespace {

using namespace pstformat;

constexpr uint32_t kTaskStatus = lid::TaskStatus, kPercentComplete = lid::PercentComplete,
                   kTaskStartDate = lid::TaskStartDate, kTaskDueDate = lid::TaskDueDate,
                   kTaskDateCompleted = lid::TaskDateCompleted, kTaskActualEffort = lid::TaskActualEffort,
                   kTaskEstimatedEffort = lid::TaskEstimatedEffort, kTaskComplete = lid::TaskComplete,
                   kTaskOwner = lid::TaskOwner, kLogDuration = lid::LogDuration,
                   kSenderSmtpAddress = tag::SenderSmtpAddress,
                   kSentRepresentingSmtpAddress = tag::SentRepresentingSmtpAddress;

bool isWanted(uint32_t id)
{
    switch (id) {
    case kTaskStatus: case kPercentComplete: case kTaskStartDate: case kTaskDueDate:
    case kTaskDateCompleted: case kTaskActualEffort: case kTaskEstimatedEffort:
    case kTaskComplete: case kTaskOwner: case kLogDuration:
    case kSenderSmtpAddress: case kSentRepresentingSmtpAddress:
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
    if (type != ptype::Time || v.size() != 8)
        return;
    target = FILETIME{le32(v, 0), le32(v, 4)};
}

// A string value as libpst hands its own strings out: it ends at its first
// NUL (files often store the terminator) and a Unicode one becomes UTF-8.
std::optional<QByteArray> stringValue(uint16_t type, const QByteArray& v)
{
    if (type == ptype::String) {
        QList<char16_t> units(v.size() / 2);
        for (qsizetype i = 0; i < units.size(); ++i)
            units[i] = le16(v, 2 * i);
        const qsizetype end = units.indexOf(u'\0');
        return QString::fromUtf16(units.constData(), end < 0 ? units.size() : end).toUtf8();
    }
    if (type == ptype::String8) {
        const qsizetype end = v.indexOf('\0');
        return end < 0 ? v : v.left(end);
    }
    return std::nullopt;
}

void apply(PstExtraProperties& out, uint32_t id, uint16_t type, const QByteArray& v)
{
    if (id == kSentRepresentingSmtpAddress || id == kSenderSmtpAddress) {
        (id == kSenderSmtpAddress ? out.senderSmtpAddress : out.sentRepresentingSmtpAddress) = stringValue(type, v);
        return;
    }
    if (id == kLogDuration) {
        int32_t minutes = out.journalDuration.value_or(0);
        readInt32(v, minutes);
        out.journalDuration = minutes;
        return;
    }
    if (!out.task)
        out.task.emplace();
    PstTaskRecord& t = *out.task;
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
    case kTaskStartDate: readDate(type, v, t.start); break;
    case kTaskDueDate: readDate(type, v, t.due); break;
    case kTaskDateCompleted: readDate(type, v, t.completed); break;
    case kTaskComplete:
        if (v.size() >= 2)
            t.complete = le16(v, 0) != 0 ? 1 : 0;
        break;
    case kTaskOwner:
        t.owner = type == ptype::Binary ? std::optional<QByteArray>(v) : stringValue(type, v);
        break;
    default:
        break;
    }
}

}  // namespace

PstExtraProperties pstReadExtraProperties(const PstLock& lock, pst_file* pf, const PstNode& d)
{
    PstExtraProperties out;
    if (!pf || !d.valid())
        return out;
    const PstBlockSource source(lock, pf);
    PstNodeReader reader(source, d.dataBid, d.subBid);
    if (!reader.load())
        return out;
    reader.forEachRecord([&](uint16_t raw, uint16_t type, uint32_t hnid) {
        const uint32_t id = pstMappedPropertyId(pf, raw);
        if (!isWanted(id))
            return true;
        QByteArray v;
        const bool have = reader.value(type, hnid, v);
        // The record itself creates the task record, even when its value is unreadable.
        apply(out, id, type, have ? v : QByteArray());
        return true;
    });
    return out;
}

std::optional<PstRawProperty> pstReadRawProperty(const PstLock& lock, pst_file* pf, const PstNode& d, uint32_t id)
{
    if (!pf || !d.valid())
        return std::nullopt;
    const PstBlockSource source(lock, pf);
    PstNodeReader reader(source, d.dataBid, d.subBid);
    if (!reader.load())
        return std::nullopt;
    std::optional<PstRawProperty> found;
    reader.forEachRecord([&](uint16_t raw, uint16_t type, uint32_t hnid) {
        if (pstMappedPropertyId(pf, raw) != id)
            return true;
        PstRawProperty p;
        p.type = type;
        if (reader.value(type, hnid, p.value))
            found = p;
        return false;
    });
    return found;
}
