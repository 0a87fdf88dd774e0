/*
 * Builds a PST store from caller-supplied folders and messages, on top of the NdbFile node
 * database and the PC and table builders. Props collects typed property values under numeric or
 * named keys. Impl resolves named keys to ids on first use and encodes text in the store's format.
 * Messages are written to the file as soon as they are added, and each one also adds a row to its
 * folder's contents table, which stays in memory. Folders stay as in-memory records until finish,
 * which writes every folder with its tables, the store, and the name-to-id map, then closes the
 * file; after finish, add calls return 0 or do nothing.
 */
#include "PstWriter.h"

#include "PstLtp.h"
#include "PstNdb.h"

#include <QHash>
#include <QtEndian>

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace pstw {

using namespace detail;

// ---------------------------------------------------------------- values

PropKey PropKey::named(const QUuid &guid, uint32_t lid)
{
    PropKey k;
    k.isNamed = true;
    k.guid = guid;
    k.lid = lid;
    return k;
}

PropKey PropKey::named(const QUuid &guid, const QString &name)
{
    PropKey k;
    k.isNamed = true;
    k.isString = true;
    k.guid = guid;
    k.name = name;
    return k;
}

// A named key never equals an unnamed one, even if the ids happen to match. Named keys compare
// GUID and kind, then the string name or the numeric lid.
bool PropKey::operator==(const PropKey &o) const
{
    if (isNamed != o.isNamed)
        return false;
    if (!isNamed)
        return id == o.id;
    return guid == o.guid && isString == o.isString && (isString ? name == o.name : lid == o.lid);
}

uint64_t toFiletime(const QDateTime &t)
{
    // Milliseconds times 10000 gives 100-ns ticks, and the constant shifts the epoch: the Unix
    // epoch itself maps to 116444736000000000.
    return uint64_t(t.toMSecsSinceEpoch() * 10000 + 116444736000000000LL);
}

namespace {

QByteArray le16(uint16_t v) { QByteArray b; put16(b, v); return b; }
QByteArray le32(uint32_t v) { QByteArray b; put32(b, v); return b; }
QByteArray le64(uint64_t v) { QByteArray b; put64(b, v); return b; }

// UTF-16LE code units with no terminator; QString is already UTF-16, so surrogate pairs pass
// through as two units. "Hi" becomes 48 00 69 00.
QByteArray utf16(const QString &s)
{
    QByteArray b;
    b.reserve(s.size() * 2);
    for (QChar c : s)
        put16(b, c.unicode());
    return b;
}

// A null or empty codepage, or "UTF-8", returns the UTF-8 bytes unchanged. If iconv cannot open
// the codepage, the result falls back to Latin-1. //TRANSLIT lets iconv approximate characters the
// target cannot hold.
QByteArray encode8(const QString &s, const char *codepage)
{
    const QByteArray in = s.toUtf8();
    if (!codepage || !*codepage || qstricmp(codepage, "UTF-8") == 0)
        return in;
    QByteArray to = QByteArray(codepage) + "//TRANSLIT";
    iconv_t cd = iconv_open(to.constData(), "UTF-8");
    if (cd == iconv_t(-1))
        return s.toLatin1();
    QByteArray out(in.size() * 4 + 16, '\0');
    char *src = const_cast<char *>(in.constData());
    size_t srcLeft = size_t(in.size());
    char *dst = out.data();
    size_t dstLeft = size_t(out.size());
    while (srcLeft > 0) {
        // Errors other than EILSEQ and EINVAL end the loop, and only what was converted up to that
        // point is kept.
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) {
            if (errno == EILSEQ || errno == EINVAL) {
                // Skip one input byte; put a question mark for it.
                ++src;
                --srcLeft;
                if (dstLeft > 0) { *dst++ = '?'; --dstLeft; }
                continue;
            }
            break;
        }
    }
    iconv_close(cd);
    // dstLeft is the unused tail of the buffer, so trimming it leaves exactly the converted bytes.
    out.resize(out.size() - qsizetype(dstLeft));
    return out;
}

// 16 bytes: data1, data2 and data3 little-endian, then the eight data4 bytes in order.
QByteArray guidBytes(const QUuid &g)
{
    QByteArray b;
    put32(b, g.data1);
    put16(b, g.data2);
    put16(b, g.data3);
    for (uint8_t c : g.data4)
        put8(b, c);
    return b;
}

} // namespace

// An entry with an equal key is replaced in place, keeping its position; otherwise the entry is
// appended. Order is first insertion and the last value wins.
Props &Props::put(Entry e)
{
    for (Entry &x : entries) {
        if (x.key == e.key) {
            x = std::move(e);
            return *this;
        }
    }
    entries.push_back(std::move(e));
    return *this;
}

Props &Props::setInt16(const PropKey &k, int16_t v) { return put({k, pt::Integer16, le16(uint16_t(v)), false, {}}); }
Props &Props::setInt32(const PropKey &k, int32_t v) { return put({k, pt::Integer32, le32(uint32_t(v)), false, {}}); }
Props &Props::setInt64(const PropKey &k, int64_t v) { return put({k, pt::Integer64, le64(uint64_t(v)), false, {}}); }
// Boolean values are stored as four bytes, 1 or 0.
Props &Props::setBool(const PropKey &k, bool v) { return put({k, pt::Boolean, le32(v ? 1 : 0), false, {}}); }
Props &Props::setDouble(const PropKey &k, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return put({k, pt::Floating64, le64(bits), false, {}});
}
Props &Props::setTime(const PropKey &k, const QDateTime &t) { return setFiletime(k, toFiletime(t)); }
Props &Props::setFiletime(const PropKey &k, uint64_t ft) { return put({k, pt::Time, le64(ft), false, {}}); }
// The string is kept as a QString with autoText set; resolve chooses String or String8 and the
// encoding from the store format.
Props &Props::setText(const PropKey &k, const QString &s) { return put({k, pt::String, {}, true, s}); }
Props &Props::setUnicode(const PropKey &k, const QString &s) { return put({k, pt::String, utf16(s), false, {}}); }
Props &Props::setString8(const PropKey &k, const QByteArray &b) { return put({k, pt::String8, b, false, {}}); }
Props &Props::setString8(const PropKey &k, const QString &s, const char *cp) { return put({k, pt::String8, encode8(s, cp), false, {}}); }
Props &Props::setBinary(const PropKey &k, const QByteArray &b) { return put({k, pt::Binary, b, false, {}}); }
Props &Props::setGuid(const PropKey &k, const QUuid &g) { return put({k, pt::Guid, guidBytes(g), false, {}}); }
Props &Props::setRaw(const PropKey &k, uint16_t type, const QByteArray &b) { return put({k, type, b, false, {}}); }

Props &Props::remove(const PropKey &k)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.key == k; }), entries.end());
    return *this;
}

// Goes through put, so other's values override matching keys and new keys are appended after
// existing ones.
void Props::merge(const Props &other)
{
    for (const Entry &e : other.entries)
        put(e);
}

bool Props::contains(const PropKey &k) const
{
    return std::any_of(entries.begin(), entries.end(), [&](const Entry &e) { return e.key == k; });
}

AttachmentSpec AttachmentSpec::file(const QString &name, const QByteArray &data, const QString &mime, const QString &cid)
{
    AttachmentSpec a;
    a.fileName = name;
    a.data = data;
    a.mimeType = mime;
    a.contentId = cid;
    return a;
}

// Copies the spec into a shared_ptr. The display name falls back to the subject, and noFileName
// keeps the file-name properties out of writeMessage.
AttachmentSpec AttachmentSpec::message(const MessageSpec &m, const QString &displayName)
{
    AttachmentSpec a;
    a.embedded = std::make_shared<MessageSpec>(m);
    a.fileName = displayName.isEmpty() ? m.subject : displayName;
    a.noFileName = true;
    return a;
}

// ---------------------------------------------------------------- writer

namespace {

namespace nid = pstformat::nid;
namespace nidtype = pstformat::nidtype;
constexpr uint32_t kNidMessageStore = nid::MessageStore;
constexpr uint32_t kNidNameToIdMap = nid::NameToIdMap;
constexpr uint32_t kNidRootFolder = nid::RootFolder;
constexpr uint32_t kNidRecipientTable = nid::RecipientTable;
constexpr uint32_t kNidAttachmentTable = nid::AttachmentTable;
constexpr uint8_t kNidTypeFolder = nidtype::NormalFolder, kNidTypeMessage = nidtype::NormalMessage,
                  kNidTypeAttachment = nidtype::Attachment, kNidTypeAssocMessage = nidtype::AssociatedMessage;
constexpr uint8_t kNidTypeHierarchy = nidtype::HierarchyTable, kNidTypeContents = nidtype::ContentsTable,
                  kNidTypeAssoc = nidtype::AssocContentsTable;
constexpr int kBuckets = 251;

// Index in the upper 27 bits, type in the low 5: nidOf(0x401, t) is 0x8020 | t.
uint32_t nidOf(uint32_t index, uint8_t type) { return (index << 5) | type; }
// Keeps the folder's index bits and replaces only the type, so each folder's tables share its
// index.
uint32_t tableNid(uint32_t folder, uint8_t type) { return uint32_t(folder & ~pstformat::kNidTypeMask) | type; }
uint32_t tagOf(uint16_t id, uint16_t type) { return uint32_t(id) << 16 | type; }

// Builds an 8.3 name from ASCII letters and digits only, uppercased. "my report.final.pdf" becomes
// "MYREPORT.PDF". A leading dot counts as no extension, so ".profile" becomes "PROFILE", and an
// empty base becomes "ATT".
QString shortName(const QString &longName)
{
    const int dot = longName.lastIndexOf(QLatin1Char('.'));
    QString base = dot > 0 ? longName.left(dot) : longName;
    QString ext = dot > 0 ? longName.mid(dot + 1) : QString();
    auto clean = [](const QString &s, int n) {
        QString out;
        for (QChar c : s) {
            if (c.isLetterOrNumber() && c.unicode() < 128)
                out.append(c.toUpper());
            if (out.size() == n)
                break;
        }
        return out;
    };
    base = clean(base, 8);
    ext = clean(ext, 3);
    if (base.isEmpty())
        base = QStringLiteral("ATT");
    return ext.isEmpty() ? base : base + QLatin1Char('.') + ext;
}

} // namespace

// folders is an ordered map keyed by NID, so finish walks folders in NID order.
struct PstWriter::Impl {
    struct Folder {
        uint32_t nid = 0;
        uint32_t parent = 0;
        QString name;
        QString containerClass;
        Props extra;
        std::vector<uint32_t> children;
        std::unique_ptr<TableBuilder> contents;
        std::unique_ptr<TableBuilder> assoc;
        // Incremented by addToFolder and written by finish into the folder PC and the parent's
        // hierarchy row.
        uint32_t count = 0;
        uint32_t unread = 0;
        uint32_t assocCount = 0;
    };
    // idOrOffset is the lid, or the offset of the name in nameStrings. hashValue is the lid, or
    // the CRC of the UTF-16 name.
    struct NamedEntry { uint32_t idOrOffset; uint16_t guidIndex; bool isString; uint32_t hashValue; };

    NdbFile ndb;
    PstFormat format = PstFormat::Unicode;
    bool finished = false;
    QString storeName;
    QByteArray storeUid;
    QByteArray ansiCodepage = "WINDOWS-1252";
    std::map<uint32_t, Folder> folders;
    // Folder indexes start after 0x401–0x403, which the constructor assigns.
    uint32_t nextFolderIndex = 0x404;
    uint32_t nextMessageIndex = 0x10000;
    uint32_t nextAssocIndex = 0x8000;
    uint32_t ipm = 0, deleted = 0, searchRoot = 0;
    int messages = 0;

    // Holds only GUIDs other than the two with fixed indexes 1 and 2; the GUID at position i has
    // index 3 + i.
    std::vector<QUuid> nameGuids;
    std::vector<NamedEntry> names;
    QByteArray nameStrings;
    QHash<QString, uint16_t> nameIds;

    bool unicode() const { return format == PstFormat::Unicode; }
    uint16_t textType() const { return unicode() ? pt::String : pt::String8; }
    QByteArray text(const QString &s) const { return unicode() ? utf16(s) : encode8(s, ansiCodepage.constData()); }

    // Dedupe key such as "{guid}$Keywords" or "{guid}#<lid>"; the '$' and '#' markers keep string
    // and numeric names apart.
    static QString nameKey(const PropKey &k)
    {
        return k.guid.toString() + (k.isString ? QStringLiteral("$") + k.name : QStringLiteral("#%1").arg(k.lid));
    }

    // A new GUID returns 2 + size after the push, which equals 3 + its position.
    uint16_t guidIndex(const QUuid &g)
    {
        if (g == pset::mapi())
            return 1;
        if (g == pset::publicStrings())
            return 2;
        for (size_t i = 0; i < nameGuids.size(); ++i)
            if (nameGuids[i] == g)
                return uint16_t(3 + i);
        nameGuids.push_back(g);
        return uint16_t(2 + nameGuids.size());
    }

    // Unnamed keys return their own id. Named keys get ids in first-use order from kFirstNamedId
    // upward, so the constructor's two calls take the first two.
    uint16_t idFor(const PropKey &k)
    {
        if (!k.isNamed)
            return k.id;
        const QString key = nameKey(k);
        auto it = nameIds.constFind(key);
        if (it != nameIds.constEnd())
            return it.value();
        NamedEntry e;
        e.guidIndex = guidIndex(k.guid);
        e.isString = k.isString;
        if (k.isString) {
            const QByteArray u = utf16(k.name);
            e.idOrOffset = uint32_t(nameStrings.size());
            e.hashValue = pstCrc(u.constData(), size_t(u.size()));
            // Each string record is a 4-byte byte length, the UTF-16 name, then padding to a
            // multiple of 4: "Keywords" takes 4 + 16 = 20 bytes with no padding.
            put32(nameStrings, uint32_t(u.size()));
            nameStrings.append(u);
            while (nameStrings.size() % 4)
                nameStrings.append('\0');
        } else {
            e.idOrOffset = k.lid;
            e.hashValue = k.lid;
        }
        const uint16_t id = uint16_t(pstformat::kFirstNamedId + names.size());
        names.push_back(e);
        nameIds.insert(key, id);
        return id;
    }

    // Calls idFor on every key, so resolving also registers named properties in the map that
    // finish writes.
    std::vector<PcProp> resolve(const Props &props)
    {
        std::vector<PcProp> out;
        out.reserve(props.entries.size());
        for (const Props::Entry &e : props.entries) {
            PcProp p;
            p.id = idFor(e.key);
            if (e.autoText) {
                p.type = textType();
                p.data = text(e.text);
            } else {
                p.type = e.type;
                p.data = e.data;
            }
            out.push_back(std::move(p));
        }
        return out;
    }

    // parent == nid marks the root, which is its own parent. A parent not yet recorded gets no
    // child link, and emplace leaves an existing record for the same NID unchanged.
    uint32_t addFolderRecord(uint32_t nid, uint32_t parent, const QString &name, const QString &cls, const Props &extra)
    {
        Folder f;
        f.nid = nid;
        f.parent = parent;
        f.name = name;
        f.containerClass = cls;
        f.extra = extra;
        folders.emplace(nid, std::move(f));
        if (parent != nid) {
            auto it = folders.find(parent);
            if (it != folders.end())
                it->second.children.push_back(nid);
        }
        return nid;
    }

    // addToFolder builds its cells by walking this same list, so the column order and the cell
    // order always agree.
    std::vector<uint32_t> contentsTags() const
    {
        const uint16_t s = textType();
        return {tagOf(tag::Importance, pt::Integer32), tagOf(tag::MessageClass, s), tagOf(tag::Subject, s),
                tagOf(tag::ClientSubmitTime, pt::Time), tagOf(tag::SentRepresentingName, s),
                tagOf(tag::DisplayTo, s), tagOf(tag::MessageDeliveryTime, pt::Time),
                tagOf(tag::MessageFlags, pt::Integer32), tagOf(tag::MessageSize, pt::Integer32)};
    }

    // The cell order in finish's hierarchy addRow must follow this column order.
    std::vector<uint32_t> hierarchyTags() const
    {
        const uint16_t s = textType();
        return {tagOf(tag::DisplayName, s), tagOf(tag::ContentCount, pt::Integer32),
                tagOf(tag::ContentUnreadCount, pt::Integer32), tagOf(tag::Subfolders, pt::Boolean),
                tagOf(tag::ContainerClass, s)};
    }

    static const PcProp *find(const std::vector<PcProp> &props, uint16_t id)
    {
        for (const PcProp &p : props)
            if (p.id == id)
                return &p;
        return nullptr;
    }

    // Writes one message (PC, recipient and attachment tables, attachments)
    // and returns its node; used for top-level and embedded messages.
    BuiltNode writeMessage(const MessageSpec &m, std::vector<PcProp> *resolvedOut, uint32_t *sizeOut)
    {
        Props p;
        p.setText(tag::MessageClass, m.messageClass);
        p.setText(tag::Subject, m.subject);
        p.setText(tag::ConversationTopic, m.subject);
        p.setInt32(tag::Importance, 1);
        p.setInt32(tag::Priority, 0);
        p.setInt32(tag::Sensitivity, 0);
        // m.read and a non-empty attachment list each set one flag bit.
        uint32_t flags = m.read ? 0x01 : 0x00;
        if (!m.attachments.empty())
            flags |= 0x10;
        p.setInt32(tag::MessageFlags, int32_t(flags));
        // Creation time falls back to the sent time, and modification time falls back to creation;
        // if all three are invalid, neither time is written.
        const QDateTime created = m.created.isValid() ? m.created : m.sent;
        const QDateTime modified = m.modified.isValid() ? m.modified : created;
        if (m.sent.isValid())
            p.setTime(tag::ClientSubmitTime, m.sent);
        if (m.received.isValid())
            p.setTime(tag::MessageDeliveryTime, m.received);
        if (created.isValid())
            p.setTime(tag::CreationTime, created);
        if (modified.isValid())
            p.setTime(tag::LastModificationTime, modified);
        if (!m.senderName.isEmpty() || !m.senderEmail.isEmpty()) {
            p.setText(tag::SentRepresentingName, m.senderName);
            p.setText(tag::SenderName, m.senderName);
            p.setText(tag::SentRepresentingAddrType, QStringLiteral("SMTP"));
            p.setText(tag::SenderAddrType, QStringLiteral("SMTP"));
            p.setText(tag::SentRepresentingEmailAddress, m.senderEmail);
            p.setText(tag::SenderEmailAddress, m.senderEmail);
            // Search keys as Outlook writes them: "SMTP:ADDRESS" in capitals, zero-terminated.
            const QByteArray key = "SMTP:" + m.senderEmail.toUpper().toUtf8() + '\0';
            p.setBinary(tag::SentRepresentingSearchKey, key);
            p.setBinary(tag::SenderSearchKey, key);
        }
        QStringList to, cc, bcc;
        for (const Recipient &r : m.recipients) {
            // A recipient is shown by name, or by address when the name is empty. Any type other
            // than Cc or Bcc is listed under To.
            const QString n = r.name.isEmpty() ? r.email : r.name;
            (r.type == Recipient::Cc ? cc : r.type == Recipient::Bcc ? bcc : to).append(n);
        }
        // DisplayTo is always written, as an empty string when there are no To recipients; Cc and
        // Bcc are written only when non-empty.
        p.setText(tag::DisplayTo, to.join(QStringLiteral("; ")));
        if (!cc.isEmpty())
            p.setText(tag::DisplayCc, cc.join(QStringLiteral("; ")));
        if (!bcc.isEmpty())
            p.setText(tag::DisplayBcc, bcc.join(QStringLiteral("; ")));
        if (m.body)
            p.setText(tag::Body, *m.body);
        if (m.html)
            p.setBinary(tag::Html, *m.html);
        if (m.rtf) {
            p.setBinary(tag::RtfCompressed, compressRtf(*m.rtf));
            // RtfInSync is true only when no plain-text body was supplied.
            p.setBool(tag::RtfInSync, !m.body.has_value());
        }
        if (!m.messageId.isEmpty())
            p.setText(tag::InternetMessageId, m.messageId);
        // Merged last, so the caller's own properties override every default set above.
        p.merge(m.props);

        SubnodeList subs;
        uint32_t size = 0;

        // Recipients.
        const uint16_t s = textType();
        // Each addRow below passes cells in this column order as {present, data}; a cell that is
        // not present leaves that column empty for the row.
        TableBuilder recips(ndb.layout(), {tagOf(tag::RecipientType, pt::Integer32), tagOf(tag::ObjectType, pt::Integer32),
                                           tagOf(tag::DisplayName, s), tagOf(tag::AddressType, s),
                                           tagOf(tag::EmailAddress, s), tagOf(tag::DisplayType, pt::Integer32),
                                           tagOf(tag::Responsibility, pt::Boolean), tagOf(tag::SmtpAddress, s),
                                           tagOf(tag::RecipientFlags, pt::Integer32),
                                           tagOf(tag::RecipientTrackStatus, pt::Integer32)});
        uint32_t row = 0;
        for (const Recipient &r : m.recipients) {
            // Recipient rows take ids 0, 1, 2 and so on, in the order of m.recipients.
            recips.addRow(row++, {{true, le32(uint32_t(r.type))}, {true, le32(6)},
                                  {true, text(r.name.isEmpty() ? r.email : r.name)},
                                  {true, text(r.addressType)}, {true, text(r.email)}, {true, le32(0)},
                                  {true, QByteArray(1, '\1')}, {!r.smtpAddress.isEmpty(), text(r.smtpAddress)},
                                  {true, le32(r.organizer ? 0x3 : 0x1)},
                                  {r.trackStatus >= 0, le32(uint32_t(qMax(0, r.trackStatus)))}});
        }
        {
            SubnodeList none;
            BuiltNode rt = recips.write(ndb, none);
            // The recipient table is added even when there are no recipients; the attachment table
            // is added only when there are attachments.
            subs.add(kNidRecipientTable, rt.bidData, rt.bidSub);
        }

        // Attachments.
        if (!m.attachments.empty()) {
            TableBuilder atts(ndb.layout(), {tagOf(tag::AttachSize, pt::Integer32), tagOf(tag::AttachFilename, s),
                                             tagOf(tag::AttachMethod, pt::Integer32), tagOf(tag::RenderingPosition, pt::Integer32)});
            for (const AttachmentSpec &a : m.attachments) {
                // Each attachment is its own subnode of the message, with its own subnode list
                // asubs.
                const uint32_t anid = subs.newNid(kNidTypeAttachment);
                SubnodeList asubs;
                Props ap;
                const int method = a.embedded ? 5 : 1;
                uint32_t asize = uint32_t(a.data.size());
                const QString shortN = a.shortName.isEmpty() ? shortName(a.fileName) : a.shortName;
                ap.setInt32(tag::AttachMethod, method);
                ap.setInt32(tag::RenderingPosition, -1);
                if (!a.noFileName) {
                    ap.setText(tag::AttachFilename, shortN);
                    ap.setText(tag::AttachLongFilename, a.fileName);
                    const int dot = a.fileName.lastIndexOf(QLatin1Char('.'));
                    if (dot >= 0)
                        ap.setText(tag::AttachExtension, a.fileName.mid(dot));
                }
                if (!a.fileName.isEmpty())
                    ap.setText(tag::DisplayName, a.fileName);
                if (!a.mimeType.isEmpty())
                    ap.setText(tag::AttachMimeTag, a.mimeType);
                if (!a.contentId.isEmpty()) {
                    ap.setText(tag::AttachContentId, a.contentId);
                    ap.setInt32(tag::AttachFlags, 4);
                }
                std::vector<PcProp> aprops;
                if (a.embedded) {
                    const uint32_t enid = asubs.newNid(kNidTypeMessage);
                    uint32_t esize = 0;
                    // The embedded message is written recursively into asubs. Its computed size
                    // replaces the data size, and AttachDataObject holds its subnode NID and that
                    // size in 8 bytes.
                    BuiltNode en = writeMessage(*a.embedded, nullptr, &esize);
                    asubs.add(enid, en.bidData, en.bidSub);
                    asize = esize;
                    QByteArray obj = le32(enid);
                    obj.append(le32(esize));
                    ap.setRaw(tag::AttachDataObject, pt::Object, obj);
                } else {
                    ap.setBinary(tag::AttachDataBinary, a.data);
                }
                ap.setInt32(tag::AttachSize, int32_t(asize));
                ap.merge(a.props);
                BuiltNode an = writePc(ndb, resolve(ap), asubs);
                subs.add(anid, an.bidData, an.bidSub);
                // Attachment sizes add to the message size, along with the property sizes below.
                size += asize;
                atts.addRow(anid, {{true, le32(asize)}, {!a.noFileName, text(shortN)}, {true, le32(uint32_t(method))},
                                   {true, le32(0xFFFFFFFF)}});
            }
            SubnodeList none;
            BuiltNode at = atts.write(ndb, none);
            subs.add(kNidAttachmentTable, at.bidData, at.bidSub);
        }

        std::vector<PcProp> props = resolve(p);
        // Each property counts as its data plus 8 bytes: three 4-byte properties add 36.
        for (const PcProp &x : props)
            size += uint32_t(x.data.size()) + 8;
        // The size property describes the whole message.
        for (PcProp &x : props)
            if (x.id == tag::MessageSize && x.type == pt::Integer32 && !m.props.contains(tag::MessageSize))
                x.data = le32(size);
        if (!find(props, tag::MessageSize))
            props.push_back({tag::MessageSize, pt::Integer32, le32(size)});
        BuiltNode n = writePc(ndb, props, subs);
        if (sizeOut)
            *sizeOut = size;
        if (resolvedOut)
            *resolvedOut = std::move(props);
        return n;
    }

    // 24 bytes: four zero bytes, the 16-byte store UID, then the NID.
    QByteArray entryId(uint32_t nid) const
    {
        QByteArray e = le32(0);
        e.append(storeUid);
        e.append(le32(nid));
        return e;
    }

    // Table nodes are added with parent 0.
    void writeEmptyTable(uint32_t nid, const std::vector<uint32_t> &tags)
    {
        TableBuilder t(ndb.layout(), tags);
        SubnodeList subs;
        BuiltNode n = t.write(ndb, subs);
        ndb.addNode(nid, n.bidData, n.bidSub, 0);
    }

    // Writes a message under folder and lists it in the folder's contents
    // table, or in its associated contents table.
    uint32_t addToFolder(uint32_t folder, const MessageSpec &m, bool associated)
    {
        auto it = folders.find(folder);
        // Returns 0 once finished, for an unknown folder, or when the file has failed.
        if (finished || it == folders.end() || !ndb.ok())
            return 0;
        // Normal and associated messages draw indexes from separate counters.
        const uint32_t nid = associated ? nidOf(nextAssocIndex++, kNidTypeAssocMessage)
                                        : nidOf(nextMessageIndex++, kNidTypeMessage);
        std::vector<PcProp> props;
        uint32_t size = 0;
        BuiltNode n = writeMessage(m, &props, &size);
        ndb.addNode(nid, n.bidData, n.bidSub, folder);

        Folder &f = it->second;
        std::unique_ptr<TableBuilder> &table = associated ? f.assoc : f.contents;
        if (!table)
            table = std::make_unique<TableBuilder>(ndb.layout(), contentsTags());
        // One row per message; a property of another type than its column is left out.
        const std::vector<uint32_t> tags = contentsTags();
        std::vector<TableBuilder::Cell> cells;
        cells.reserve(tags.size());
        for (uint32_t t : tags) {
            const PcProp *p = find(props, uint16_t(t >> 16));
            // A property that is missing, or whose type differs from its column's, gives an empty
            // cell.
            cells.push_back(p && p->type == uint16_t(t & 0xFFFF) ? TableBuilder::Cell{true, p->data} : TableBuilder::Cell{});
        }
        table->addRow(nid, cells);
        // Associated messages are not counted in messages, count or unread.
        if (associated) {
            ++f.assocCount;
            return nid;
        }
        ++f.count;
        ++messages;
        if (!m.read)
            ++f.unread;
        return nid;
    }

    bool finish()
    {
        // A second call only reports the error state and writes nothing.
        if (finished)
            return ndb.error().isEmpty();
        finished = true;
        if (!ndb.ok())
            return false;

        for (auto &[nid, f] : folders) {
            Props p;
            p.setText(tag::DisplayName, f.name);
            p.setInt32(tag::ContentCount, int32_t(f.count));
            p.setInt32(tag::ContentUnreadCount, int32_t(f.unread));
            p.setBool(tag::Subfolders, !f.children.empty());
            if (f.assocCount)
                p.setInt32(tag::AssocContentCount, int32_t(f.assocCount));
            if (!f.containerClass.isEmpty())
                p.setText(tag::ContainerClass, f.containerClass);
            p.merge(f.extra);
            SubnodeList subs;
            BuiltNode n = writePc(ndb, resolve(p), subs);
            ndb.addNode(nid, n.bidData, n.bidSub, f.parent);

            TableBuilder h(ndb.layout(), hierarchyTags());
            for (uint32_t c : f.children) {
                const Folder &cf = folders.at(c);
                // Subfolders is a single byte here, while setBool writes four bytes in the PC.
                h.addRow(c, {{true, text(cf.name)}, {true, le32(cf.count)}, {true, le32(cf.unread)},
                             {true, QByteArray(1, cf.children.empty() ? '\0' : '\1')},
                             {!cf.containerClass.isEmpty(), text(cf.containerClass)}});
            }
            SubnodeList hs;
            BuiltNode hn = h.write(ndb, hs);
            ndb.addNode(tableNid(nid, kNidTypeHierarchy), hn.bidData, hn.bidSub, 0);

            SubnodeList cs;
            if (!f.contents)
                f.contents = std::make_unique<TableBuilder>(ndb.layout(), contentsTags());
            BuiltNode cn = f.contents->write(ndb, cs);
            // Releases the collected rows once they are written.
            f.contents.reset();
            ndb.addNode(tableNid(nid, kNidTypeContents), cn.bidData, cn.bidSub, 0);
            if (f.assoc) {
                SubnodeList as;
                BuiltNode an = f.assoc->write(ndb, as);
                f.assoc.reset();
                ndb.addNode(tableNid(nid, kNidTypeAssoc), an.bidData, an.bidSub, 0);
            } else {
                writeEmptyTable(tableNid(nid, kNidTypeAssoc), contentsTags());
            }
        }
        // Templates of new folders' tables.
        writeEmptyTable(0x60D, hierarchyTags());
        writeEmptyTable(0x60E, contentsTags());
        writeEmptyTable(0x60F, contentsTags());
        writeEmptyTable(0x610, contentsTags());

        // Message store.
        {
            Props p;
            p.setBinary(tag::RecordKey, storeUid);
            p.setText(tag::DisplayName, storeName);
            p.setInt32(tag::ValidFolderMask, 0x89);   // IPM subtree, wastebasket, finder
            p.setBinary(tag::IpmSubtreeEntryId, entryId(ipm));
            p.setBinary(tag::IpmWastebasketEntryId, entryId(deleted));
            p.setBinary(tag::FinderEntryId, entryId(searchRoot));
            p.setInt32(tag::PstPassword, 0);          // no password
            SubnodeList subs;
            BuiltNode n = writePc(ndb, resolve(p), subs);
            ndb.addNode(kNidMessageStore, n.bidData, n.bidSub, 0);
        }

        // Name-to-id map.
        {
            std::vector<PcProp> props;
            // Bucket count, the GUID stream, the entry stream, the string stream, and one property
            // with id 0x1000 + i for each non-empty bucket i.
            props.push_back({tag::NameidBucketCount, pt::Integer32, le32(kBuckets)});
            QByteArray guids;
            for (const QUuid &g : nameGuids)
                guids.append(guidBytes(g));
            props.push_back({tag::NameidStreamGuid, pt::Binary, guids});
            QByteArray entries;
            std::vector<QByteArray> buckets(kBuckets);
            for (size_t i = 0; i < names.size(); ++i) {
                const NamedEntry &e = names[i];
                // The GUID index shifted left one bit, with bit 0 set for string names: index 2
                // with a string name gives 5.
                const uint16_t g = uint16_t((e.guidIndex << 1) | (e.isString ? 1 : 0));
                put32(entries, e.idOrOffset);
                put16(entries, g);
                put16(entries, uint16_t(i));
                // Example: hashValue 300 with g = 2 gives 302 % 251 = 51, which lands in property
                // 0x1033.
                QByteArray &b = buckets[(e.hashValue ^ g) % kBuckets];
                put32(b, e.hashValue);
                put16(b, g);
                put16(b, uint16_t(i));
            }
            props.push_back({tag::NameidStreamEntry, pt::Binary, entries});
            props.push_back({tag::NameidStreamString, pt::Binary, nameStrings});
            for (int i = 0; i < kBuckets; ++i)
                if (!buckets[size_t(i)].isEmpty())
                    props.push_back({uint16_t(0x1000 + i), pt::Binary, buckets[size_t(i)]});
            SubnodeList subs;
            BuiltNode n = writePc(ndb, props, subs);
            ndb.addNode(kNidNameToIdMap, n.bidData, n.bidSub, 0);
        }

        // The next NID index for each of the 32 NID types. Types without a counter get 0x400, and
        // folders and both kinds of messages continue from their counters.
        uint32_t next[32];
        for (uint32_t &v : next)
            v = 0x400;
        next[kNidTypeFolder] = nextFolderIndex;
        next[kNidTypeMessage] = nextMessageIndex;
        next[kNidTypeAssocMessage] = nextAssocIndex;
        next[nidtype::SearchFolder] = 0x4000;
        return ndb.finish(next);
    }
};

// The store UID is a name-based UUID v5 of storeName, so the same name always gives the same UID.
// An open failure surfaces through isOk. The root is its own parent; the IPM subtree and search
// root sit under it, and Deleted Items sits under the IPM subtree.
PstWriter::PstWriter(const QString &path, PstFormat format, PstEncryption encryption, const QString &storeName)
    : d(std::make_unique<Impl>())
{
    d->format = format;
    d->storeName = storeName;
    d->storeUid = guidBytes(QUuid::createUuidV5(QUuid(0x6b1f8a52, 0x41d3, 0x4c57, 0x9a, 0x0e, 0x3b, 0x5a, 0x61, 0x7e, 0x2d, 0x90), storeName));
    d->ndb.open(path, format == PstFormat::Unicode, encryption == PstEncryption::Compressible);
    d->addFolderRecord(kNidRootFolder, kNidRootFolder, QString(), QString(), {});
    d->ipm = d->addFolderRecord(nidOf(0x401, kNidTypeFolder), kNidRootFolder, QStringLiteral("Top of Personal Folders"), QString(), {});
    d->searchRoot = d->addFolderRecord(nidOf(0x402, kNidTypeFolder), kNidRootFolder, QStringLiteral("Search Root"), QString(), {});
    d->deleted = d->addFolderRecord(nidOf(0x403, kNidTypeFolder), d->ipm, QStringLiteral("Deleted Items"), QStringLiteral("IPF.Note"), {});
    // Every store maps a few common names; readers expect non-empty streams.
    d->idFor(PropKey::named(pset::common(), lid::ReminderSet));
    d->idFor(PropKey::named(pset::publicStrings(), QStringLiteral("Keywords")));
}

PstWriter::~PstWriter()
{
    // Finishes implicitly, so a writer that is never finished still gets its folders, store and
    // maps written.
    if (d && !d->finished)
        d->finish();
}

// Before finish, the file must also be open; after finish, only a recorded error counts.
bool PstWriter::isOk() const { return d->ndb.error().isEmpty() && (d->finished || d->ndb.ok()); }
QString PstWriter::errorString() const { return d->ndb.error(); }
PstFormat PstWriter::format() const { return d->format; }
void PstWriter::setAnsiCodepage(const char *iconvName) { d->ansiCodepage = iconvName; }
FolderId PstWriter::rootFolder() const { return kNidRootFolder; }
FolderId PstWriter::ipmSubtree() const { return d->ipm; }
FolderId PstWriter::deletedItems() const { return d->deleted; }

FolderId PstWriter::addFolder(FolderId parent, const QString &name, const QString &containerClass, const Props &extra)
{
    // Returns 0 once finished or when the parent is unknown; nothing is written until finish.
    if (d->finished || !d->folders.count(parent))
        return 0;
    return d->addFolderRecord(nidOf(d->nextFolderIndex++, kNidTypeFolder), parent, name, containerClass, extra);
}

MessageId PstWriter::addMessage(FolderId folder, const MessageSpec &m)
{
    return d->addToFolder(folder, m, false);
}

MessageId PstWriter::addAssociatedMessage(FolderId folder, const MessageSpec &m)
{
    return d->addToFolder(folder, m, true);
}

void PstWriter::addRawNode(uint32_t nid, uint32_t parentNid, const QByteArray &data)
{
    if (d->finished || !d->ndb.ok())
        return;
    // Non-empty data is written as one external block with no subnodes; empty data gives a node
    // with bidData 0.
    d->ndb.addNode(nid, data.isEmpty() ? 0 : d->ndb.writeBlock(data, false), 0, parentNid);
}

bool PstWriter::finish() { return d->finish(); }

int PstWriter::messageCount() const { return d->messages; }

uint16_t PstWriter::namedPropertyId(const PropKey &key) const
{
    // Looks up without allocating, so a name never used returns 0.
    return d->nameIds.value(Impl::nameKey(key), 0);
}

// Does not check that id names an existing message.
QByteArray PstWriter::entryIdOf(MessageId id) const { return d->entryId(id); }

} // namespace pstw
