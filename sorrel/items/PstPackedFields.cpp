/*
 * Keeps a record's properties as entries in one QByteArray, with any value that is neither text
 * UTF-8 returns unchanged nor a 64-bit integer set aside in m_other. Each entry is a key byte (an
 * index into knownKeys, or kInlineKey followed by a 16-bit length and the key's UTF-8), a tag
 * byte, then a 32-bit length and the bytes for Text, eight bytes for Integer, or nothing for
 * NullText. Lookups walk the block from its start with readEntry, each entry's end being where the
 * next one starts. insert first clears the key from both stores and then appends, so each key is
 * held in one place; the name sits in the block under kNameIndex, out of the map's view.
 */
#include "sorrel/items/PstPackedFields.h"

#include "sorrel/items/PstItemKeys.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

enum Tag : uint8_t { Text = 0, NullText = 1, Integer = 2 };
constexpr uint8_t kInlineKey = 0xff;
constexpr int kNameIndex = 0xfe;  // the record's name, no key of the map

// Every PstKey, by index; an entry stores the index of its key.
const std::vector<const QString*>& knownKeys()
{
    using namespace PstKey;
    // The entry stores a position in this list, so the list must stay below 0xfe entries, or an
    // index would be read as the name or as an inline key.
    static const std::vector<const QString*> keys{
        &Subject,      &Sender,         &SenderAddr,    &Recipients,     &Cc,           &Bcc,
        &SentDate,     &ArrivalDate,    &ReportTime,    &FullName,       &FirstName,    &Surname,
        &CompanyName,  &Department,     &JobTitle,      &OtherPhone,     &CarPhone,     &CallbackPhone,
        &MobilePhone,  &HomePhone,      &BusinessPhone, &CompanyPhone,   &PrimaryFax,   &BusinessFax,
        &HomeFax,      &OtherAddress,   &BusinessAddress, &HomeAddress,  &PrimaryEmail, &SecondaryEmail,
        &TertiaryEmail, &BusinessPage,  &PersonalPage,  &Location,       &StartDate,    &EndDate,
        &RecurrenceDescription, &StartTime, &EndTime,   &Type,           &Description,  &CreateDate,
        &ModifyDate,   &Owner,          &DueDate,       &CompletedDate};
    return keys;
}

// A linear scan; -1 sends the key to be stored inline under its own UTF-8 bytes.
int keyIndex(const QString& key)
{
    const auto& keys = knownKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (*keys[i] == key)
            return int(i);
    }
    return -1;
}

// memcpy reads values at any offset, since entries are packed with no alignment.
template <typename T> T readAt(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void put(QByteArray& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// One entry of the block, read at pos (the block is ours: well formed).
struct Entry {
    int index = -1;     // known key, or -1 with name set
    QByteArrayView name;
    uint8_t tag = Text;
    const char* payload = nullptr;
    uint32_t length = 0;  // text bytes
    qsizetype end = 0;
};

// Example: Subject (index 0) holding "Hi" is the bytes 00, 00 (Text), a 4-byte length of 2, then
// 'H' 'i', so end is pos + 8; a NullText entry ends right after its tag.
Entry readEntry(const QByteArray& block, qsizetype pos)
{
    const char* p = block.constData() + pos;
    Entry e;
    const uint8_t k = uint8_t(*p++);
    if (k == kInlineKey) {
        const uint16_t n = readAt<uint16_t>(p);
        p += sizeof n;
        e.name = QByteArrayView(p, n);
        p += n;
    } else {
        e.index = k;
    }
    e.tag = uint8_t(*p++);
    if (e.tag == Text) {
        e.length = readAt<uint32_t>(p);
        p += sizeof e.length;
        e.payload = p;
        p += e.length;
    } else if (e.tag == Integer) {
        e.payload = p;
        p += sizeof(qint64);
    }
    e.end = p - block.constData();
    return e;
}

QString entryKey(const Entry& e)
{
    return e.index >= 0 ? *knownKeys()[size_t(e.index)] : QString::fromUtf8(e.name);
}

// A known key (or the name, by kNameIndex) matches on the index alone; an unknown one only an
// inline entry with the same bytes.
bool sameKey(const Entry& e, int index, const QByteArrayView name)
{
    return index >= 0 ? e.index == index : (e.index < 0 && e.name == name);
}

QVariant entryValue(const Entry& e)
{
    switch (e.tag) {
    case Text: return QString::fromUtf8(e.payload, qsizetype(e.length));
    case NullText: return QString();
    default: return QVariant::fromValue<qint64>(readAt<qint64>(e.payload));
    }
}

// A text UTF-8 gives back unchanged (lone surrogates would not survive).
bool packsAsUtf8(const QString& text)
{
    // Only text holding a surrogate pays for the round trip; text without one always survives
    // UTF-8.
    for (QChar c : text) {
        if (c.isSurrogate())
            return QString::fromUtf8(text.toUtf8()) == text;
    }
    return true;
}

} // namespace

qsizetype PstPackedFields::find(const QString& key, qsizetype* end) const
{
    const int index = keyIndex(key);
    return findIndex(index, index < 0 ? key.toUtf8() : QByteArray(), end);
}

qsizetype PstPackedFields::findIndex(int index, const QByteArray& name, qsizetype* end) const
{
    // Each lookup costs time in proportion to the bytes before the entry.
    for (qsizetype pos = 0; pos < m_packed.size();) {
        const Entry e = readEntry(m_packed, pos);
        if (sameKey(e, index, name)) {
            if (end)
                *end = e.end;
            return pos;
        }
        pos = e.end;
    }
    return -1;
}

void PstPackedFields::insert(const QString& key, const QVariant& value)
{
    if (key.isNull())
        return;
    qsizetype end = 0;
    // Replacing cuts out the old entry, so the new value ends up last in the block.
    if (const qsizetype at = find(key, &end); at >= 0)
        m_packed.remove(at, end - at);
    // Without this, a key moving from m_other into the block would be counted twice by size.
    m_other.remove(key);

    const int type = value.typeId();
    const bool text = type == QMetaType::QString && packsAsUtf8(value.toString());
    // Text that UTF-8 would change goes to m_other as it is.
    if (!text && type != QMetaType::LongLong) {
        m_other.insert(key, value);
        return;
    }
    // A null QString is written as NullText, so value gives back a null string, not an empty one.
    append(keyIndex(key), key, value, text);
}

void PstPackedFields::setName(const QString& name)
{
    qsizetype end = 0;
    if (const qsizetype at = findIndex(kNameIndex, {}, &end); at >= 0)
        m_packed.remove(at, end - at);
    // The null key of m_other holds a name that could not be packed; both places are cleared
    // first.
    m_other.remove(QString());
    if (name.isNull())
        return;
    // A name UTF-8 would change is kept aside, as it is, under the null key.
    if (!packsAsUtf8(name)) {
        m_other.insert(QString(), name);
        return;
    }
    append(kNameIndex, {}, name, true);
}

QString PstPackedFields::name() const
{
    // The set-aside name wins; setName keeps only one of the two anyway.
    if (const auto aside = m_other.constFind(QString()); aside != m_other.cend())
        return aside->toString();
    if (const qsizetype at = findIndex(kNameIndex, {}, nullptr); at >= 0)
        return entryValue(readEntry(m_packed, at)).toString();
    return {};
}

void PstPackedFields::append(int index, const QString& key, const QVariant& value, bool text)
{
    QByteArray entry;
    if (index >= 0) {
        entry.append(char(uint8_t(index)));
    } else {
        // The inline length field is 16 bits, so the key's bytes are cut to fit it.
        const QByteArray name = key.toUtf8().left(0xffff);
        entry.append(char(kInlineKey));
        put(entry, uint16_t(name.size()));
        entry.append(name);
    }
    if (text) {
        const QString s = value.toString();
        if (s.isNull()) {
            entry.append(char(NullText));
        } else {
            const QByteArray utf8 = s.toUtf8();
            entry.append(char(Text));
            put(entry, uint32_t(utf8.size()));
            entry.append(utf8);
        }
    } else {
        entry.append(char(Integer));
        put(entry, value.value<qint64>());
    }
    // Exactly the size needed: records are many, and built once.
    QByteArray packed;
    packed.reserve(m_packed.size() + entry.size());
    packed.append(m_packed);
    packed.append(entry);
    m_packed = std::move(packed);
}

bool PstPackedFields::contains(const QString& key) const
{
    return !key.isNull() && (find(key) >= 0 || m_other.contains(key));
}

QVariant PstPackedFields::value(const QString& key) const
{
    if (key.isNull())
        return {};
    if (const qsizetype at = find(key); at >= 0)
        return entryValue(readEntry(m_packed, at));
    return m_other.value(key);
}

PstPackedFields::Map PstPackedFields::toMap() const
{
    // Block entries are inserted after m_other's, so on a shared key the block's value would win.
    Map map = m_other;
    map.remove(QString());
    for (qsizetype pos = 0; pos < m_packed.size();) {
        const Entry e = readEntry(m_packed, pos);
        if (e.index != kNameIndex)
            map.insert(entryKey(e), entryValue(e));
        pos = e.end;
    }
    return map;
}

qsizetype PstPackedFields::size() const
{
    // The set-aside name is no part of the map's size.
    qsizetype n = m_other.size() - m_other.count(QString());
    for (qsizetype pos = 0; pos < m_packed.size();) {
        const Entry e = readEntry(m_packed, pos);
        n += e.index != kNameIndex;
        pos = e.end;
    }
    return n;
}
