/*
 * Writes one libpst mail item as an RFC 5322 message with a multipart MIME body, either as a bare
 * .eml message or as an mbox entry, to a FILE or through a QIODevice. writeMail builds a Writer,
 * which first prepares a Message that settles the header block, bodies, calendar and boundary, and
 * only then writes anything. message() writes the kept stored fields, then generated headers only
 * for fields that block lacks, then the MIME headers, then the parts in a fixed order. Embedded
 * mail recurses through prepare and message as message/rfc822 parts. Nested levels share the
 * Writer's part counter, ancestor ids, embedded count and the headers text that trails the
 * top-level transport header. Embedded non-mail items become the files itemwriters converts them
 * to.
 */
#include "sorrel/export/writers/MailWriter.h"

#include "common/Log.h"
#include "sorrel/export/writers/ItemWriters.h"
#include "sorrel/export/writers/MailHeaders.h"
#include "sorrel/export/writers/OutputStreams.h"
#include "sorrel/export/writers/PstAttachmentIo.h"
#include "sorrel/export/writers/WriterSupport.h"
#include "sorrel/items/PstItemBody.h"
#include "sorrel/items/PstItemDetails.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/pstfile/PstExtraProperties.h"
#include "sorrel/pstfile/PstFormat.h"
#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QByteArrayList>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace mailheaders;
using writersupport::oneLine;
using writersupport::textOf;

namespace mailwriter {

namespace {

// Tags of an attachment object's path names; objectOf keeps only these two properties, and
// referencePart tries the long one first.
constexpr uint32_t kAttachPathname = pstformat::tag::AttachPathname;
constexpr uint32_t kAttachLongPathname = pstformat::tag::AttachLongPathname;

// The stored MIME headers of embedded messages, as a top-level message's
// transport header may carry them after its own block.
struct ExtraHeaders {
    // The first header block read that has a blank line sets this; later blocks leave it alone,
    // whether they are top-level or nested.
    bool set = false;
    // What follows that blank line; advanceExtraHeaders moves its start past each message/rfc822
    // block, so readHead of an embedded message can take its headers from here when its own are
    // not valid.
    QByteArray text;
};

// What the header block of a message decides before anything is written.
struct Head {
    // Cut at the first blank line, carriage returns removed, MIME fields stripped; storedHeaders
    // writes it as it is, before every generated header.
    QByteArray block;  // stored header fields to keep
    // Kept unless the stored Content-Type carries a report-type parameter; used only for report
    // items in mimeHeaders.
    QByteArray reportType = "delivery-status";
    // Cut to 254 bytes; it goes into the generated From, the mbox separator line and the
    // meeting-request calendar.
    QByteArray sender;  // an address, or MAILER-DAEMON
    // Fields the stored block already holds; the matching generated header is left out so that no
    // field appears twice.
    bool hasFrom = false, hasTo = false, hasSubject = false, hasDate = false, hasCc = false, hasMessageId = false;
    bool hasInReplyTo = false, hasReferences = false, hasImportance = false;
};

// The texts of a message's body parts, UTF-8, carriage returns removed.
struct Bodies {
    // An empty optional means the item has no such body, and no part is written for it.
    std::optional<QByteArray> report, plain, html;
};

// One message being written: a top-level one or one embedded in it.
struct Message {
    // Owned by the caller, or by embedded() for a nested message; it must outlive the Message.
    pst_item* item = nullptr;
    PstNodeRef node;           // where our reader finds it; null: only what libpst gives
    PstExtraProperties extra;  // what libpst leaves out
    // 0 for the top-level message, one more per level of nesting; embedded() refuses anything past
    // kMaxEmbeddedDepth.
    int depth = 0;
    Head head;
    Bodies bodies;
    // Empty unless the item is a schedule item with appointment data.
    QByteArray calendar;       // of a meeting request
    // Checked against the header block, every body and the calendar by uniqueBoundary.
    QByteArray boundary;
    // Holds the whole boundary, so a text that does not contain the boundary cannot contain this
    // one either.
    QByteArray altBoundary;
    // Its attachment objects as our reader sees them, read when first needed.
    std::optional<QList<PstMessageReader::Attachment>> objects;
};

// Drops every '\r', not only those before '\n': "a\r\nb" becomes "a\nb" and "a\rb" becomes "ab".
void removeCarriageReturns(QByteArray& text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
}

// A MIME type as a header can carry it: "type/subtype", parameters allowed.
bool isMimeType(const QByteArray& type)
{
    // Compiled once. "text/plain; charset=x" matches, while "text" (no slash) and "text/ plain"
    // (space after the slash) do not.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+\\s*(;.*)?$"));
    return form.match(QString::fromLatin1(type)).hasMatch();
}

// Every byte must lie in 0x20..0x7E. A byte of 0x80 or more reads negative through a signed char
// and also fails. An empty array is printable.
bool isPrintableAscii(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// A text value for a generated header: one line, as an RFC 2047 word
// where it is not plain ASCII.
QByteArray headerText(const QString& text, bool quote)
{
    // Callers pass quote=true for display names inside address lists and false for Subject and
    // plain recipient strings.
    return rfc2047Encode(oneLine(text).toUtf8(), quote);
}

// A boundary in our usual form (from the block id), made unique by a random part no content
// can know in advance, and checked against the texts it will separate.
QByteArray uniqueBoundary(uint64_t blockId, std::initializer_list<const QByteArray*> texts)
{
    // Seeded once per thread from the system generator; the random part is what the block id alone
    // cannot make unique.
    thread_local QRandomGenerator64 random(QRandomGenerator::system()->generate64());
    // Retries with a fresh random part until no text holds the candidate; null entries in texts
    // are skipped. Block id 42 gives "--boundary-LibPST-iamunique-42_<base36>_-_-", so a delimiter
    // line reads "----boundary…".
    for (;;) {
        const QByteArray candidate = "--boundary-LibPST-iamunique-" + QByteArray::number(quint64(blockId)) + '_'
            + QByteArray::number(quint64(random.generate64()), 36) + "_-_-";
        bool clash = false;
        for (const QByteArray* text : texts)
            clash = clash || (text && text->contains(candidate));
        if (!clash)
            return candidate;
    }
}

// Addresses of one kind joined into an RFC 5322 address list, folded after
// a comma where a line would grow long. A recipient without an Internet
// address keeps its name as an empty group ("Name: ;").
QByteArray addressList(const QByteArray& field, const QList<PstRecipient>& recipients)
{
    // lineStart marks where the current output line begins, so out.size() - lineStart is that
    // line's length so far.
    QByteArray out = field + ": ";
    qsizetype lineStart = 0;
    bool first = true;
    for (const PstRecipient& r : recipients) {
        const QString name = oneLine(r.name);
        QByteArray one;
        if (r.hasInternetAddress()) {
            const QByteArray address = headerSafe(oneLine(r.address).toUtf8());
            // The bare address when there is no name or the name merely repeats the address;
            // otherwise "name <address>".
            one = name.isEmpty() || name == oneLine(r.address) ? address
                                                               : headerText(name, true) + " <" + address + '>';
        } else if (!name.isEmpty()) {
            one = headerText(name, true) + ": ;";
        } else {
            continue;
        }
        if (!first) {
            out += ',';
            // Folds when the line with its comma plus the next entry would pass 76. A 70-byte line
            // and a 10-byte entry give 80, so "\n " is added and the entry starts a new line.
            if (out.size() - lineStart + one.size() > 76) {
                out += "\n ";
                // Points at the continuation space, so the new line's length counts it.
                lineStart = out.size() - 1;
            } else {
                out += ' ';
            }
        }
        out += one;
        first = false;
    }
    // With no usable recipient nothing is returned, and put() then writes nothing, so no empty
    // field appears.
    return first ? QByteArray() : out + '\n';
}

// A file name for an item attached as such: its subject, fit for a name.
QByteArray attachedItemName(pst_item* inner, const QByteArray& extension)
{
    QString subject = oneLine(decodeText(inner, inner->subject));
    // Slashes of either kind become '_' so the name holds no path separator.
    subject.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    // Cut to 120 characters before the UTF-8 conversion, so the byte length can be larger.
    subject = subject.left(120);
    return (subject.isEmpty() ? QByteArray("item") : subject.toUtf8()) + extension;
}

// Writer: one per writeMail call. It keeps references to the lock and the options, which must
// outlive it. Nested messages share its counters, ancestor ids and extra headers.
class Writer {
public:
    Writer(const PstLock& lock, FILE* out, pst_file* pf, const MailWriterOptions& options, QByteArray storeKey)
        : m_lock(lock), m_out(out), m_pf(pf), m_options(options), m_storeKey(std::move(storeKey))
    {
    }

    // Lets writeMail switch to the mbox quoting stream after the top message has been prepared;
    // prepare writes nothing.
    void setOut(FILE* out) { m_out = out; }
    // The top-level message; its stored header block may carry the headers
    // of the messages embedded in it.
    Message prepareTop(pst_item* item, PstNodeRef node) { return prepare(item, node, 0, m_extra); }
    void message(Message& m);

private:
    // Empty data is skipped. Write results are not checked here: failed() reads the stream's error
    // flag, and attachmentParts and writeMail look at it.
    void put(const QByteArray& bytes)
    {
        if (!bytes.isEmpty())
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    }
    bool failed() const { return std::ferror(m_out) != 0; }
    // Starts a part of a multipart body.
    void openPart(const QByteArray& boundary)
    {
        // Counting opened parts lets message() tell whether a message got any part at all.
        put("\n--" + boundary + "\n");
        ++m_partsOpened;
    }

    Message prepare(pst_item* item, PstNodeRef node, int depth, ExtraHeaders& extra);
    Head readHead(Message& m, ExtraHeaders& extra);
    Bodies readBodies(Message& m);
    void storedHeaders(const Message& m);
    void originHeaders(const Message& m);
    void recipientHeaders(const Message& m);
    void threadHeaders(const Message& m);
    void mimeHeaders(const Message& m);
    void bodyParts(const Message& m);
    void textPart(const QByteArray& text, const char* type, const QByteArray& boundary);
    void calendarParts(const Message& m);
    void pseudoAttachments(const Message& m);
    void attachmentParts(Message& m);
    void dataPart(const Message& m, pst_item_attach* attach);
    void referencePart(Message& m, pst_item_attach* attach);
    void bytesPart(const QByteArray& data, const QByteArray& longName, const QByteArray& mimeType,
                   const QByteArray& boundary);
    void partHeaders(const QByteArray& shortName, const QByteArray& longName, const QByteArray& mimeType,
                     const QByteArray& contentId, const QByteArray& boundary);
    void embedded(Message& outer, pst_item_attach* attach);
    void attachedItemPart(const Message& outer, pst_item* inner, PstNodeRef node);
    const PstMessageReader::Attachment* objectOf(Message& m, const pst_item_attach* attach);
    void advanceExtraHeaders();

    const PstLock& m_lock;
    FILE* m_out;
    pst_file* m_pf;
    const MailWriterOptions& m_options;
    QByteArray m_storeKey;
    ExtraHeaders m_extra;
    // Pushed and popped around each nested message() so that an attachment repeating an ancestor
    // is refused.
    QList<uint64_t> m_ancestors;  // index ids of the embedded messages being written
    // Counts across the whole tree of one top-level message and is never reset.
    int m_embeddedCount = 0;
    // Cumulative across nesting; message() compares it with its own snapshot.
    int m_partsOpened = 0;
};

Message Writer::prepare(pst_item* item, PstNodeRef node, int depth, ExtraHeaders& extra)
{
    Message m;
    m.item = item;
    m.node = node;
    m.depth = depth;
    // A null node leaves extra at its defaults, so only libpst's fields count for this message.
    if (!node.isNull())
        m.extra = pstReadExtraProperties(m_lock, m_pf, node);
    // Runs after the extra properties are read, because the sender address comes from them.
    m.head = readHead(m, extra);
    m.bodies = readBodies(m);
    // item->email is non-null here: writeMail and embedded() both check it before a Message is
    // prepared.
    if (item->type == PST_TYPE_SCHEDULE && item->appointment) {
        const QByteArray name = oneLine(decodeText(item, item->email->outlook_sender_name)).toUtf8();
        m.calendar = itemwriters::meetingRequestCalendar({m_lock, m_pf, item, node, m_storeKey}, name,
                                                         headerSafe(m.head.sender));
    }
    // Built last, since it must be checked against every text it will separate.
    m.boundary = uniqueBoundary(item->block_id, {&m.head.block, m.bodies.report ? &*m.bodies.report : nullptr,
                                                 m.bodies.plain ? &*m.bodies.plain : nullptr,
                                                 m.bodies.html ? &*m.bodies.html : nullptr, &m.calendar});
    m.altBoundary = "alt-" + m.boundary;
    return m;
}

Head Writer::readHead(Message& m, ExtraHeaders& extra)
{
    pst_item* item = m.item;
    pst_item_email* e = item->email;
    Head head;
    QByteArray stored = textOf(item, e->header);
    // A stored header that fails validHeaders gives way to the extra headers text when that is set
    // and valid; otherwise every header is generated.
    if (!validHeaders(stored))
        stored = extra.set && validHeaders(extra.text) ? extra.text : QByteArray();

    // The sender's address as the viewer shows it.
    const QByteArray address = pstSenderAddress(item, m.extra).toUtf8();
    // Only an address with '@' counts; otherwise MAILER-DAEMON stands until the stored From below
    // may replace it.
    head.sender = address.contains('@') ? headerSafe(address).left(254) : QByteArray("MAILER-DAEMON");

    // With no stored block every has-flag stays false, so every header is generated.
    if (stored.isEmpty())
        return head;
    QByteArray& block = head.block;
    block = stored;
    removeCarriageReturns(block);
    // Splits the message's own fields from what follows. "A: 1\n\nB: 2\n" leaves the block as "A:
    // 1\n", and the extra text becomes "B: 2\n" when it was not already set.
    const qsizetype blank = block.indexOf("\n\n");
    if (blank >= 0) {
        if (!extra.set) {
            extra.set = true;
            extra.text = block.mid(blank + 2);
        }
        block.truncate(blank + 1);
    }
    // The flags are read before the stripping below, which removes none of the fields flagged
    // here.
    head.hasFrom = headerHasField(block, "From:");
    head.hasTo = headerHasField(block, "To:");
    head.hasSubject = headerHasField(block, "Subject:");
    head.hasDate = headerHasField(block, "Date:");
    head.hasCc = headerHasField(block, "CC:");
    head.hasMessageId = headerHasField(block, "Message-Id:");
    head.hasInReplyTo = headerHasField(block, "In-Reply-To:");
    head.hasReferences = headerHasField(block, "References:");
    head.hasImportance = headerHasField(block, "Importance:");
    const qsizetype type = headerFieldPos(block, "Content-Type:");
    if (type >= 0) {
        const QByteArray rt = headerGetSubfield(block, type, "report-type", 59);
        if (!rt.isEmpty())
            head.reportType = headerSafe(rt);
    }
    if (!head.sender.contains('@')) {
        const qsizetype from = headerFieldPos(block, "From:");
        if (from >= 0) {
            qsizetype eol = block.indexOf('\n', from);
            if (eol < 0)
                eol = block.size();
            const qsizetype lt = block.indexOf('<', from);
            const qsizetype gt = lt >= 0 ? block.indexOf('>', lt) : -1;
            if (lt >= 0 && gt >= 0 && gt < eol)
                head.sender = headerSafe(block.mid(lt + 1, gt - lt - 1)).left(254);
        }
    }
    // mimeHeaders writes its own MIME-Version and Content-Type for the re-encoded body, so the
    // stored MIME fields would duplicate or contradict them.
    for (const char* name : {"Microsoft Mail Internet Headers", "MIME-Version:", "Content-Type:",
                             "Content-Transfer-Encoding:", "Content-class:", "X-MimeOLE:", "X-From_:"})
        headerStripField(block, name);
    return head;
}

// The bodies by the viewer's rules: texts decoded as the viewer decodes
// them, and, for a message that keeps its body only as RTF, the text (and
// the HTML an RTF body wraps) the viewer shows.
Bodies Writer::readBodies(Message& m)
{
    pst_item* item = m.item;
    pst_item_email* e = item->email;
    Bodies b;
    auto clean = [](QByteArray text) {
        removeCarriageReturns(text);
        return text;
    };
    // A report text counts only for report items.
    if (item->type == PST_TYPE_REPORT && e->report_text.str)
        b.report = clean(textOf(item, e->report_text));
    if (item->body.str)
        b.plain = clean(textOf(item, item->body));
    // HTML goes through decodeHtml rather than textOf.
    if (e->htmlbody.str)
        b.html = clean(decodeHtml(item, e->htmlbody).toUtf8());
    // RTF is the last resort, used only when neither plain nor HTML text exists; it may yield both
    // an HTML and a plain body.
    if (!b.plain && !b.html && e->rtf_compressed.data) {
        const PstItemBody derived = pstReadItemBody(m_lock, m_pf, item);
        if (!derived.html.isEmpty())
            b.html = clean(derived.html.toUtf8());
        if (!derived.text().isEmpty())
            b.plain = clean(derived.text().toUtf8());
    }
    return b;
}

void Writer::message(Message& m)
{
    // The counter is shared with nested messages, so this snapshot shows whether this call opened
    // any part.
    const int partsBefore = m_partsOpened;
    storedHeaders(m);
    originHeaders(m);
    recipientHeaders(m);
    threadHeaders(m);
    // All header fields must come before this call, which ends the header block with a blank line.
    mimeHeaders(m);
    bodyParts(m);
    calendarParts(m);
    pseudoAttachments(m);
    attachmentParts(m);
    // A multipart body needs a part; a message with nothing at all gets an
    // empty text.
    if (m_partsOpened == partsBefore) {
        // Also for a nested message, whose multipart body needs a part of its own even when the
        // message holds nothing.
        openPart(m.boundary);
        put("Content-Type: text/plain; charset=\"utf-8\"\n\n");
    }
    put("\n--" + m.boundary + "--\n\n");
}

void Writer::storedHeaders(const Message& m)
{
    if (m.head.block.isEmpty())
        return;
    put(m.head.block);
    // Without a blank line in the stored header, the block may lack a final newline, and the next
    // field would join its last line.
    if (!m.head.block.endsWith('\n'))
        put("\n");
}

// Status, From and Subject.
void Writer::originHeaders(const Message& m)
{
    pst_item* item = m.item;
    // Read items are marked "Status: RO".
    if (item->flags & PST_FLAG_READ)
        put("Status: RO\n");
    if (!m.head.hasFrom) {
        const QString name = oneLine(decodeText(item, item->email->outlook_sender_name));
        if (!name.isEmpty())
            put("From: " + headerText(name, true) + " <" + m.head.sender + ">\n");
        else
            put("From: <" + m.head.sender + ">\n");
    }
    if (!m.head.hasSubject) {
        const QString subject = oneLine(decodeText(item, item->subject));
        // Written even when the subject is empty, as a bare "Subject:" field.
        put("Subject: " + (subject.isEmpty() ? QByteArray() : headerText(subject, false)) + '\n');
    }
}

// To, Cc and Bcc from the recipient table with the recipients' addresses;
// the display strings where the table cannot be read.
void Writer::recipientHeaders(const Message& m)
{
    pst_item_email* e = m.item->email;
    // A null node means there is no recipient table to read, so the display strings below are
    // used.
    const QList<PstRecipient> all = m.node.isNull() ? QList<PstRecipient>()
                                                    : pstReadRecipients(m_lock, m_pf, m.node);
    if (all.isEmpty()) {
        auto display = [&](const char* field, const pst_string& str) {
            const QString text = oneLine(decodeText(m.item, str));
            if (!text.isEmpty())
                put(QByteArray(field) + ": " + headerText(text, false) + '\n');
        };
        if (!m.head.hasTo)
            display("To", e->sentto_address);
        if (!m.head.hasCc)
            display("Cc", e->cc_address);
        const QByteArray bcc = headerSafe(oneLine(decodeText(m.item, e->bcc_address)).toUtf8());
        // Libpst's Bcc string goes into an X- field whenever it is present, even when it cleans
        // down to nothing.
        if (e->bcc_address.str)
            put("X-libpst-forensic-bcc: " + bcc + '\n');
        return;
    }
    QList<PstRecipient> to, cc, bcc;
    for (const PstRecipient& r : all)
        (r.type == PstRecipient::Type::Cc ? cc : r.type == PstRecipient::Type::Bcc ? bcc : to).append(r);
    if (!m.head.hasTo)
        put(addressList("To", to));
    if (!m.head.hasCc)
        put(addressList("Cc", cc));
    // Head has no Bcc flag, so the stored block is searched here.
    if (!headerHasField(m.head.block, "Bcc:"))
        put(addressList("Bcc", bcc));
}

// Date, Message-Id, In-Reply-To, References, Importance and the sender's
// Exchange address.
void Writer::threadHeaders(const Message& m)
{
    pst_item* item = m.item;
    pst_item_email* e = item->email;
    // Date is written only when there is a sent date and rfc2822Date makes text of it.
    if (!m.head.hasDate && e->sent_date) {
        const QByteArray date = rfc2822Date(filetimeToSeconds(e->sent_date));
        if (!date.isEmpty())
            put("Date: " + date + '\n');
    }
    // Each value is cut to one line and made header-safe; it is written only when the stored block
    // lacks the field and the value is not empty.
    const auto idHeader = [&](bool has, const char* field, const QByteArray& value) {
        const QByteArray clean = headerSafe(oneLine(QString::fromUtf8(value)).toUtf8());
        if (!has && !clean.isEmpty())
            put(QByteArray(field) + ": " + clean + '\n');
    };
    idHeader(m.head.hasMessageId, "Message-Id", textOf(item, e->messageid));
    idHeader(m.head.hasInReplyTo, "In-Reply-To",
             e->in_reply_to.str ? textOf(item, e->in_reply_to) : m.extra.inReplyTo.value_or(QByteArray()));
    if (!m.head.hasReferences && m.extra.references) {
        // Message ids, one per line: the list grows long in a long thread.
        const QByteArrayList ids = headerSafe(*m.extra.references).simplified().split(' ');
        // An all-blank value splits into one empty id, and then nothing is written.
        if (!ids.isEmpty() && !ids.first().isEmpty())
            put("References: " + ids.join("\n ") + '\n');
    }
    // Importance 1 is left out; 0 is written as low, and any other value as high.
    if (!m.head.hasImportance && m.extra.importance && *m.extra.importance != 1)
        put(*m.extra.importance == 0 ? "Importance: low\n" : "Importance: high\n");
    const QByteArray address = headerSafe(textOf(item, e->sender_address));
    // Only a sender address without '@' and other than "." is kept, as an X- field.
    if (!address.isEmpty() && !address.contains('@') && address != ".")
        put("X-libpst-forensic-sender: " + address + '\n');
}

void Writer::mimeHeaders(const Message& m)
{
    put("MIME-Version: 1.0\n");
    // Report items become multipart/report with the report type; everything else becomes
    // multipart/mixed.
    if (m.item->type == PST_TYPE_REPORT)
        put("Content-Type: multipart/report; report-type=" + m.head.reportType + ";\n\tboundary=\"" + m.boundary
            + "\"\n");
    else
        put("Content-Type: multipart/mixed;\n\tboundary=\"" + m.boundary + "\"\n");
    put("\n");
}

void Writer::bodyParts(const Message& m)
{
    const Bodies& b = m.bodies;
    // The report text comes first, as the first part of a multipart/report.
    if (b.report) {
        textPart(*b.report, "text/plain", m.boundary);
        put("\n");
    }
    const bool both = b.plain && b.html;
    QByteArray bodyBoundary = m.boundary;
    // With both texts, the two go into a nested multipart/alternative, plain first and HTML last.
    if (both) {
        openPart(m.boundary);
        put("Content-Type: multipart/alternative;\n\tboundary=\"" + m.altBoundary + "\"\n");
        bodyBoundary = m.altBoundary;
    }
    if (b.plain)
        textPart(*b.plain, "text/plain", bodyBoundary);
    if (b.html)
        textPart(*b.html, "text/html", bodyBoundary);
    if (both)
        put("\n--" + m.altBoundary + "--\n");
}

// A UTF-8 text part: as it is, or in base64 when it holds control
// characters a mail cannot carry.
void Writer::textPart(const QByteArray& text, const char* type, const QByteArray& boundary)
{
    bool base64 = false;
    bool eightBit = false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Any control byte other than tab and newline forces base64; "a\x01b" is written in
        // base64, while "é" only gets 8bit.
        base64 = base64 || (u < 0x20 && c != '\t' && c != '\n');
        eightBit = eightBit || u >= 0x80;
    }
    openPart(boundary);
    put(QByteArray("Content-Type: ") + type + "; charset=\"utf-8\"\n");
    if (base64) {
        put("Content-Transfer-Encoding: base64\n\n");
        pstattachments::writeBase64(m_lock, m_pf, text, m_out);
        put("\n");
        return;
    }
    if (eightBit)
        put("Content-Transfer-Encoding: 8bit\n");
    put("\n");
    put(text);
}

void Writer::calendarParts(const Message& m)
{
    if (m.calendar.isEmpty())
        return;
    // The calendar is written twice: once inline with method REQUEST, and once as an attachment.
    // Block id 7 names the attachment "i7.ics".
    openPart(m.boundary);
    put("Content-Type: text/calendar; method=\"REQUEST\"; charset=\"utf-8\"\n\n");
    put(m.calendar);
    put("\n");
    const QByteArray fileName = "i" + QByteArray::number(quint64(m.item->block_id)) + ".ics";
    openPart(m.boundary);
    put("Content-Type: text/calendar; charset=\"utf-8\"; name=\"" + fileName + "\"\n");
    put("Content-Disposition: attachment; filename=\"" + fileName + "\"\n\n");
    put(m.calendar);
    put("\n");
}

// The encrypted bodies and the RTF body as attachments.
void Writer::pseudoAttachments(const Message& m)
{
    pst_item_email* e = m.item->email;
    // Without a name or a MIME type, partHeaders marks these parts inline and as
    // application/octet-stream.
    if (e->encrypted_htmlbody.data)
        bytesPart(QByteArray(e->encrypted_htmlbody.data, qsizetype(e->encrypted_htmlbody.size)), {}, {}, m.boundary);
    if (e->encrypted_body.data)
        bytesPart(QByteArray(e->encrypted_body.data, qsizetype(e->encrypted_body.size)), {}, {}, m.boundary);
    // The RTF part is written only when keepRtf is on and decompression yields bytes.
    if (m_options.keepRtf && e->rtf_compressed.data) {
        const QByteArray rtf = pstattachments::decompressRtf(m_lock, e->rtf_compressed);
        if (!rtf.isEmpty())
            bytesPart(rtf, "rtf-body.rtf", "application/rtf", m.boundary);
    }
}

void Writer::attachmentParts(Message& m)
{
    // Stops at the first stream error, so nothing more is written after a failed write.
    for (pst_item_attach* a = m.item->attach; a && !failed(); a = a->next) {
        switch (a->method) {
        case PST_ATTACH_EMBEDDED:
            embedded(m, a);
            break;
        case PST_ATTACH_BY_REF:
        case PST_ATTACH_BY_REF_RESOLV:
        case PST_ATTACH_BY_REF_ONLY:
            referencePart(m, a);
            break;
        default:
            dataPart(m, a);
            break;
        }
    }
}

// An attachment's bytes in base64; one without bytes (an empty file) is
// kept as an empty part. libpst hands out a record without a method, name or
// bytes for a message without attachments: no attachment at all.
void Writer::dataPart(const Message& m, pst_item_attach* a)
{
    const bool hasData = pstAttachmentHasData(m_lock, m_pf, a);
    // Skips the empty record libpst gives: no data, method NONE and no name.
    if (!hasData && a->method == PST_ATTACH_NONE && !a->filename1.str && !a->filename2.str)
        return;
    partHeaders(textOf(m.item, a->filename1), textOf(m.item, a->filename2), textOf(m.item, a->mimetype),
                textOf(m.item, a->content_id), m.boundary);
    if (hasData)
        pstattachments::writeBase64(m_lock, m_pf, a, m_out);
    // Ends the base64 lines and leaves a blank line before the next delimiter.
    put("\n\n");
}

// An attachment that names a file outside the message: the reference as a
// message/external-body part (RFC 2046), so that nothing pretends to be its
// content.
void Writer::referencePart(Message& m, pst_item_attach* a)
{
    QByteArray path;
    if (const PstMessageReader::Attachment* object = objectOf(m, a)) {
        // The path stays with the first tag that gives a string, so the long path name wins.
        for (uint32_t id : {kAttachLongPathname, kAttachPathname}) {
            const auto it = object->props.constFind(id);
            if (path.isEmpty() && it != object->props.cend())
                path = pstStringValue(*it).value_or(QByteArray());
        }
    }
    QByteArray copy = path;  // NUL-terminated for the decoder
    // The raw path is decoded the way the item's other strings are, then cut to one line.
    path = copy.isEmpty() ? QByteArray() : oneLine(decodeText(m.item, pst_string{0, copy.data()})).toUtf8();
    const QByteArray longName = textOf(m.item, a->filename2);
    // The long file name is preferred; the short one fills in when the long one is empty.
    const QByteArray name = oneLine(QString::fromUtf8(longName.isEmpty() ? textOf(m.item, a->filename1) : longName))
                                .toUtf8();
    openPart(m.boundary);
    put("Content-Type: message/external-body; access-type=local-file;\n\tname*=" + rfc2231Encode(path) + "\n");
    if (!name.isEmpty())
        put("Content-Disposition: attachment;\n\tfilename*=" + rfc2231Encode(name) + "\n");
    const QByteArray type = headerSafe(textOf(m.item, a->mimetype));
    // After the blank line come the headers of the external content itself; an unusable type
    // becomes application/octet-stream.
    put("\nContent-Type: " + (isMimeType(type) ? type : QByteArray("application/octet-stream")) + "\n\n");
}

void Writer::partHeaders(const QByteArray& shortName, const QByteArray& longName, const QByteArray& mimeType,
                         const QByteArray& contentId, const QByteArray& boundary)
{
    const QByteArray type = headerSafe(mimeType);
    openPart(boundary);
    // An empty or malformed type, for example "pdf", becomes application/octet-stream.
    put("Content-Type: " + (isMimeType(type) ? type : QByteArray("application/octet-stream")) + '\n');
    put("Content-Transfer-Encoding: base64\n");
    const QByteArray cid = headerSafe(contentId);
    if (!cid.isEmpty())
        put("Content-ID: <" + cid + ">\n");
    // A printable ASCII long name gets both the RFC 2231 form and a plain quoted form.
    if (!longName.isEmpty() && isPrintableAscii(longName)) {
        put("Content-Disposition: attachment; \n        filename*=" + rfc2231Encode(longName) + ";\n");
        put("        filename=\"" + quotedStringBody(longName) + "\"\n\n");
    } else if (!longName.isEmpty()) {
        // A name beyond ASCII goes only in the RFC 2231 form: a second, plain
        // form would put 8-bit bytes into the header or stand in for the
        // name with readers that take the last one.
        put("Content-Disposition: attachment; \n        filename*=" + rfc2231Encode(longName) + "\n\n");
    } else if (!shortName.isEmpty()) {
        // The short name is used only when there is no long name.
        if (isPrintableAscii(shortName))
            put("Content-Disposition: attachment; filename=\"" + quotedStringBody(shortName) + "\"\n\n");
        else
            put("Content-Disposition: attachment; filename*=" + rfc2231Encode(shortName) + "\n\n");
    } else {
        // A part with no name at all is marked inline.
        put("Content-Disposition: inline\n\n");
    }
}

void Writer::bytesPart(const QByteArray& data, const QByteArray& longName, const QByteArray& mimeType,
                       const QByteArray& boundary)
{
    // These parts never carry a short name or a Content-ID.
    partHeaders({}, longName, mimeType, {}, boundary);
    pstattachments::writeBase64(m_lock, m_pf, data, m_out);
    put("\n\n");
}

const PstMessageReader::Attachment* Writer::objectOf(Message& m, const pst_item_attach* attach)
{
    // Read at most once per message and cached even when empty (null node or failed load); only
    // the two path tags are kept.
    if (!m.objects) {
        m.objects.emplace();
        PstMessageReader reader(m_lock, m_pf, m.node);
        if (!m.node.isNull() && reader.load())
            *m.objects = reader.attachments([](uint32_t id) { return id == kAttachPathname || id == kAttachLongPathname; });
    }
    // Null when the attachment has no matching object.
    return PstMessageReader::find(*m.objects, attach);
}

void Writer::advanceExtraHeaders()
{
    // Nothing to do when no header block left extra text.
    if (!m_extra.set)
        return;
    QByteArray text = m_extra.text;
    // Drops the blank-line-separated blocks one at a time and stops right after the first one
    // whose Content-Type is message/rfc822 (compared without case). The text then starts at the
    // headers of the embedded message that follows.
    for (qsizetype blank = text.indexOf("\n\n"); blank >= 0; blank = text.indexOf("\n\n")) {
        const QByteArray block = text.left(blank + 1);
        text = text.mid(blank + 2);
        const qsizetype type = headerFieldPos(block, "Content-Type:");
        if (type < 0)
            continue;
        qsizetype start = type + qsizetype(std::strlen("Content-Type:"));
        while (start < block.size() && block[start] == ' ')
            ++start;
        qsizetype stop = start;
        while (stop < block.size() && block[stop] != ';' && block[stop] != '\n')
            ++stop;
        const QByteArray value = block.mid(start, stop - start);
        if (!value.isEmpty() && qstrnicmp(value.constData(), "message/rfc822", value.size()) == 0)
            break;
    }
    m_extra.text = text;
}

// A message attached as such: a mail as a message/rfc822 part with its own
// parts; a contact, list, appointment, task, journal entry or note as the
// file it converts to.
void Writer::embedded(Message& outer, pst_item_attach* attach)
{
    // Runs for every embedded attachment before any check, including ones that are left out or
    // written as item files.
    advanceExtraHeaders();
    const uint64_t attachmentId = attach->i_id;  // packed struct: copy, don't bind
    // Three limits: at depth 10, a child would be 11 > kMaxEmbeddedDepth; the attachment id is
    // already among the ancestors being written; or the tree already holds kMaxEmbeddedMessages
    // embedded messages.
    if (outer.depth + 1 > kMaxEmbeddedDepth || m_ancestors.contains(attachmentId)
        || m_embeddedCount >= kMaxEmbeddedMessages) {
        mw::logWarning(QStringLiteral("Embedded message left out: nested too deeply or repeating itself."));
        return;
    }
    const PstParsedItem inner = pstattachments::parseEmbedded(m_lock, m_pf, attach);
    // An attachment that cannot be parsed writes nothing.
    if (!inner)
        return;
    const PstMessageReader::Attachment* object = objectOf(outer, attach);
    // Without an attachment object, the nested message has only what libpst gives.
    const PstNodeRef node = object ? object->embedded : PstNodeRef();
    const PstMessageClassKind kind = pstClassifyMessageClass(inner->ascii_type);
    // A non-mail class becomes a file part. Mail, or no class, becomes message/rfc822 only when
    // there is an email part; otherwise nothing is written.
    if (kind != PstMessageClassKind::Mail && kind != PstMessageClassKind::None) {
        ++m_embeddedCount;
        attachedItemPart(outer, inner.get(), node);
    } else if (inner->email) {
        ++m_embeddedCount;
        openPart(outer.boundary);
        put("Content-Type: message/rfc822\n\n");
        // Pushed before recursing and popped after, so the list holds exactly the chain being
        // written.
        m_ancestors.append(attachmentId);
        Message m = prepare(inner.get(), node, outer.depth + 1, m_extra);
        message(m);
        m_ancestors.removeLast();
    }
}

void Writer::attachedItemPart(const Message& outer, pst_item* inner, PstNodeRef node)
{
    const itemwriters::ItemFile file = itemwriters::itemFile({m_lock, m_pf, inner, node, m_storeKey});
    // An item that converts to no text writes no part.
    if (!file.text.isEmpty())
        bytesPart(file.text, attachedItemName(inner, file.extension), file.mimeType + "; charset=\"utf-8\"",
                  outer.boundary);
}

} // namespace

bool writeMail(FILE* out, pst_file* pf, pst_item* item, const MailWriterOptions& options)
{
    // Returns false without writing when there is no stream, no item or no mail part.
    if (!out || !item || !item->email)
        return false;
    const PstLock lock;
    const QByteArray storeKey = options.storeKey.isEmpty() ? writersupport::storeKey(pf) : options.storeKey;
    Writer writer(lock, out, pf, options, storeKey);
    // Prepared before the mode split, because the mbox separator needs the sender.
    Message top = writer.prepareTop(item, options.node);
    if (options.mode == MailMode::Eml) {
        writer.message(top);
        return std::fflush(out) == 0 && !std::ferror(out);
    }
    // -1 stands for no sent date.
    const qint64 sent = item->email->sent_date ? filetimeToSeconds(item->email->sent_date) : -1;
    const QByteArray separator = "From \"" + top.head.sender + "\" " + mboxSeparatorDate(sent) + '\n';
    // Written straight to out, so that the separator's own "From " is not quoted.
    std::fwrite(separator.constData(), 1, size_t(separator.size()), out);
    // Everything after the separator goes through the quoting stream on top of out.
    FILE* quoted = outputstreams::openMboxQuoting(out);
    if (!quoted)
        return false;
    writer.setOut(quoted);
    writer.message(top);
    // Both the quoting stream's close and out must succeed for a true result.
    const bool ok = outputstreams::closeChecked(quoted);
    return ok && std::fflush(out) == 0 && !std::ferror(out);
}

bool writeMail(QIODevice* out, pst_file* pf, pst_item* item, const MailWriterOptions& options)
{
    FILE* stream = outputstreams::openOnDevice(out);
    if (!stream)
        return false;
    const bool written = writeMail(stream, pf, item, options);
    // The close is attempted even when writing failed; both must succeed.
    return outputstreams::closeChecked(stream) && written;
}

} // namespace mailwriter
