/*
 * Turns libpst strings into UTF-8 and shapes values and lines for the text writers. A value is
 * either escaped for TEXT or only stripped of control characters, then ContentLines folds each
 * line into physical lines that each end with its end-of-line bytes. The store key and the item
 * UID are combined so that an object written from the same item of the same file gets the same UID
 * on every export.
 */
#include "sorrel/export/writers/WriterSupport.h"

#include "common/ProductProfile.h"
#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace writersupport {

namespace {

// Octets on a first physical line; a continuation line takes one fewer, because its leading space
// counts against the same limit.
constexpr qsizetype kMaxLine = 75;

bool isContinuationByte(char c)
{
    // UTF-8 continuation bytes have their top two bits set to 10; a fold must never land just
    // before one.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

QByteArray utf8Of(const PstLock& lock, pst_item* item, pst_string& str)
{
    if (!str.str)
        return {};
    pst_convert_utf8_null(item, &str);
    return str.str ? QByteArray(str.str) : QByteArray();
}

QByteArray escapeText(const QByteArray& utf8)
{
    QByteArray out;
    out.reserve(utf8.size() + 8);
    // Bytes at or above 0x80 pass unchanged, so multi-byte UTF-8 survives; for example, a,b
    // followed by a line feed comes out as a\,b\n.
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\' || c == ',' || c == ';') {
            out += '\\';
            out += c;
        } else if (c == '\t' || (u >= 0x20 && u != 0x7F)) {
            out += c;
        }
    }
    return out;
}

QByteArray plainValue(const QByteArray& utf8)
{
    QByteArray out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\t' || (u >= 0x20 && u != 0x7F))
            out += c;
    }
    return out;
}

void ContentLines::add(const QByteArray& name, const QByteArray& value)
{
    add(name + ':' + value);
}

void ContentLines::add(const QByteArray& line)
{
    qsizetype pos = 0;
    qsizetype room = kMaxLine;
    // Worked example with 160 ASCII octets: 75 go on the first line, 74 follow the space on the
    // second line, and the last 11 go on the third.
    while (line.size() - pos > room) {
        qsizetype cut = pos + room;
        // Steps the cut back onto a lead byte so that a multi-byte character moves whole to the
        // next line. Indexing at cut stays inside the line because more than room octets remain,
        // and each pass takes at least one octet.
        while (cut > pos + 1 && isContinuationByte(line[cut]))
            --cut;
        m_text.append(line.constData() + pos, cut - pos);
        m_text += m_eol;
        m_text += ' ';
        pos = cut;
        room = kMaxLine - 1;
    }
    m_text.append(line.constData() + pos, line.size() - pos);
    m_text += m_eol;
}

QByteArray storeKey(pst_file* pf)
{
    if (!pf)
        return {};
    QByteArray key;
    {
        const PstLock lock;
        const PstIndexTablePtr table = pstFileIndex(lock, pf);
        // The lock covers only this lookup. The first index entry is parsed as the store, and a
        // record key of 1 to 64 bytes becomes 2 to 128 lower-case hex characters.
        if (const PstParsedItem store = table ? pstParseItemChecked(lock, pf, table->first().id) : PstParsedItem()) {
            if (store->record_key.data && store->record_key.size > 0 && store->record_key.size <= 64)
                key = QByteArray(store->record_key.data, qsizetype(store->record_key.size)).toHex();
        }
    }
    if (key.isEmpty()) {
        const QByteArray name = pf->fname ? QFileInfo(QString::fromLocal8Bit(pf->fname)).fileName().toUtf8() : QByteArray();
        // Fallback: the SHA-1 of the name and size, for example a file name and 4096 joined by a
        // slash, cut to 16 bytes, which gives 32 hex characters.
        key = QCryptographicHash::hash(name + '/' + QByteArray::number(quint64(pf->size)), QCryptographicHash::Sha1)
                  .left(16)
                  .toHex();
    }
    return key;
}

QByteArray itemUid(const pst_item* item, const QByteArray& storeKey)
{
    char buf[32];
    // %#llx prints a block id of 0x1a4 as 0x1a4 but prints 0 as plain 0, which is also what a null
    // item yields; 32 bytes hold the longest 64-bit form.
    std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(item ? item->block_id : 0));
    QByteArray uid(buf);
    if (!storeKey.isEmpty())
        uid += '-' + storeKey;
    return uid;
}

QByteArray productId()
{
    // Joins the organization, the application and the version from the product profile in the form
    // of a formal public identifier.
    return QByteArray("-//") + ProductProfile::kOrganizationName + "//" + ProductProfile::kApplicationName + ' '
           + ProductProfile::kVersion + "//EN";
}

} // namespace writersupport
