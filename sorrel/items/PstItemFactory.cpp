/*
 * Turns a libpst-parsed item into a PstItem record of the right kind. pstClassifyMessageClass maps
 * the message class to a kind, and a builder per kind fills its fields from libpst's structures
 * and the extra properties. pstNeedsExtraProperties decides whether createItemRecord reads those
 * extras first, so they are read only for kinds that use them. buildRecord then adds the
 * descriptor id and the attachments. loadItemById and loadEmbeddedItem are the entry points. They
 * parse an item under one lock and set the document, depth and file path on the record they
 * return.
 */
#include "sorrel/items/PstItemFactory.h"

#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstItemKinds.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/pstfile/PstFileIndex.h"
#include "sorrel/pstfile/PstMessageReader.h"
#include "sorrel/pstfile/PstSafeParse.h"


#include <cmath>
#include <cstring>

namespace {

// This caps the subject part of an embedded message's name, so a full name is at most 124
// characters with ".eml".
constexpr int kMaxEmbeddedNameLength = 120;

// "Base" itself or "Base.anything", ignoring letter case.
bool isClassOrSubclass(const char* cls, const char* base)
{
    // The character after the prefix is read only when the case-insensitive compare matched, so
    // cls has at least n characters there. For example, "IPM.Contact.X" matches IPM.Contact, while
    // "IPM.ContactX" does not.
    const size_t n = std::strlen(base);
    return strncasecmp(cls, base, n) == 0 && (cls[n] == '\0' || cls[n] == '.');
}

bool hasText(const pst_string& s)
{
    // A null pointer and an empty string both count as no text.
    return s.str && *s.str;
}

// Whether libpst names the mail's sender only by an Exchange directory path
// ("/O=...") or not at all: its SMTP address is then read from the item.
bool lacksSenderAddress(const pst_item* item)
{
    const char* addr = item->email ? item->email->sender_address.str : nullptr;
    return !addr || !*addr || strncasecmp(addr, "/O=", 3) == 0;
}

std::shared_ptr<PstItem> buildMail(pst_item* item, const PstExtraProperties& extra)
{
    pst_item_email* e = item->email;
    if (!e)
        return {};
    auto mail = std::make_shared<PstMailItem>();
    // The mail's own subject (PR_SUBJECT, "FW: ..." included); the
    // conversation topic only when it has none.
    mail->setTextField(item, hasText(item->subject) ? item->subject : e->processed_subject, PstKey::Subject);
    mail->setTextField(item, e->outlook_sender_name, PstKey::Sender);
    // libpst keeps PR_SENT_REPRESENTING_EMAIL_ADDRESS in sender_address;
    // outlook_sender is the binary search key ("SMTP:ANN@EXAMPLE.COM").
    if (e->sender_address.str || extra.sentRepresentingSmtpAddress || extra.senderSmtpAddress) {
        const QString address = pstSenderAddress(item, extra);
        // With a libpst sender address the field is set even when pstSenderAddress returns empty
        // after dropping an Exchange path. Otherwise it is set only when an extra SMTP address
        // gives text.
        if (e->sender_address.str || !address.isEmpty())
            mail->setField(PstKey::SenderAddr, address);
    }
    mail->setTextField(item, e->sentto_address, PstKey::Recipients);
    mail->setTextField(item, e->cc_address, PstKey::Cc);
    mail->setTextField(item, e->bcc_address, PstKey::Bcc);
    // The sent, arrival and report times go straight to their date keys.
    mail->setDateField(e->sent_date, PstKey::SentDate);
    mail->setDateField(e->arrival_date, PstKey::ArrivalDate);
    mail->setDateField(e->report_time, PstKey::ReportTime);

    return mail;
}

// A message attached as such is named by its subject, made fit for a file
// name: no path separators or control characters, not overly long.
QString embeddedMessageName(const PstLock& lock, pst_file* pf, pst_item_attach* attach)
{
    QString subject;
    // An embedded message that cannot be parsed leaves the subject empty. The processed subject is
    // used only when the inner item has mail data and no subject of its own.
    if (const PstParsedItem inner = pstParseEmbeddedChecked(lock, pf, attach)) {
        const pst_string& s = hasText(inner->subject) || !inner->email ? inner->subject
                                                                       : inner->email->processed_subject;
        subject = decodeText(inner.get(), s);
    }
    // For example, "Q1/Q2\tplan" becomes "Q1_Q2 plan".
    for (QChar& c : subject) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            c = QLatin1Char('_');
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    }
    // simplified() collapses runs of spaces, including ones made from control characters, before
    // the cut to 120 characters.
    subject = subject.simplified().left(kMaxEmbeddedNameLength);
    // An empty subject gives "message.eml".
    return (subject.isEmpty() ? QStringLiteral("message") : subject) + QStringLiteral(".eml");
}

// The item's attachments in libpst's order. One without any file name is
// skipped (the ones after it are still listed); a message attached as such
// is listed under its subject. photoFlags (when given) tells, per position,
// which attachment is a contact's photo.
void addAttachments(const PstLock& lock, PstItem& record, pst_file* pf, pst_item* item,
                    const QList<bool>& photoFlags = {})
{
    int position = 0;
    // position counts every libpst attachment, skipped ones included, so it indexes photoFlags the
    // same way pstContactPhotoFlags builds them.
    for (pst_item_attach* a = item->attach; a; a = a->next, ++position) {
        auto att = std::make_shared<Attachment>();
        if (a->method == PST_ATTACH_EMBEDDED) {
            att->name = embeddedMessageName(lock, pf, a);
            att->embeddedMessage = true;
        } else if (const pst_string* name = hasText(a->filename2)   ? &a->filename2
                                            : hasText(a->filename1) ? &a->filename1
                                                                    : nullptr) {
            att->name = decodeText(item, *name);
        } else {
            continue;
        }
        att->id = a->i_id;
        att->position = position;
        // value() returns false when no flags were given or the list is shorter.
        att->contactPhoto = photoFlags.value(position, false);
        // The content id is taken as UTF-8 without going through decodeText.
        if (a->content_id.str)
            att->contentId = QString::fromUtf8(a->content_id.str);
        record.addAttachment(std::move(att));
    }
}

std::shared_ptr<PstItem> buildContact(pst_item* item)
{
    pst_item_contact* c = item->contact;
    if (!c)
        return {};
    using namespace PstKey;
    // Each libpst contact string maps to one key, and address1 to address3 become the three email
    // keys.
    auto r = std::make_shared<PstContactItem>();
    r->setTextField(item, c->fullname, FullName);
    r->setTextField(item, c->first_name, FirstName);
    r->setTextField(item, c->surname, Surname);
    r->setTextField(item, c->company_name, CompanyName);
    r->setTextField(item, c->department, Department);
    r->setTextField(item, c->job_title, JobTitle);
    r->setTextField(item, c->other_phone, OtherPhone);
    r->setTextField(item, c->car_phone, CarPhone);
    r->setTextField(item, c->callback_phone, CallbackPhone);
    r->setTextField(item, c->mobile_phone, MobilePhone);
    r->setTextField(item, c->home_phone, HomePhone);
    r->setTextField(item, c->business_phone, BusinessPhone);
    r->setTextField(item, c->company_main_phone, CompanyPhone);
    r->setTextField(item, c->primary_fax, PrimaryFax);
    r->setTextField(item, c->business_fax, BusinessFax);
    r->setTextField(item, c->home_fax, HomeFax);
    r->setTextField(item, c->other_address, OtherAddress);
    r->setTextField(item, c->business_address, BusinessAddress);
    r->setTextField(item, c->home_address, HomeAddress);
    r->setTextField(item, c->address1, PrimaryEmail);
    r->setTextField(item, c->address2, SecondaryEmail);
    r->setTextField(item, c->address3, TertiaryEmail);
    r->setTextField(item, c->business_homepage, BusinessPage);
    r->setTextField(item, c->personal_homepage, PersonalPage);
    return r;
}

std::shared_ptr<PstItem> buildCalendar(const PstLock& lock, pst_file* pf, PstNodeRef node, pst_item* item,
                                       const PstExtraProperties& extra)
{
    pst_item_appointment* a = item->appointment;
    if (!a)
        return {};
    auto r = std::make_shared<PstCalendarItem>();
    // The details are read first, from the message node, so they include recipients, zone and
    // series.
    r->setDetails(pstReadAppointmentDetails(lock, pf, node, item, extra));
    r->setTextField(item, item->subject, PstKey::Subject);
    r->setTextField(item, a->location, PstKey::Location);
    r->setDateField(a->start, PstKey::StartDate);
    r->setDateField(a->end, PstKey::EndDate);
    r->setTextField(item, a->recurrence_description, PstKey::RecurrenceDescription);
    r->setName(r->subject());
    return r;
}

std::shared_ptr<PstItem> buildJournal(pst_item* item, const PstExtraProperties& extra)
{
    pst_item_journal* j = item->journal;
    // A journal record is made when libpst gives journal data or the extras give a duration.
    // Otherwise no record results.
    if (!j && !extra.journalDuration)
        return {};
    auto r = std::make_shared<PstJournalItem>();
    r->setTextField(item, item->subject, PstKey::Subject);
    if (j) {
        r->setDateField(j->start, PstKey::StartTime);
        r->setDateField(j->end, PstKey::EndTime);
        r->setTextField(item, j->type, PstKey::Type);
        r->setTextField(item, j->description, PstKey::Description);
    }
    r->setName(r->subject());
    // A missing duration is stored as 0.
    r->setDuration(extra.journalDuration.value_or(0));
    return r;
}

std::shared_ptr<PstItem> buildNote(pst_item* item)
{
    // A note is always built; only its subject and dates are set.
    auto r = std::make_shared<PstNoteItem>();
    r->setTextField(item, item->subject, PstKey::Subject);
    r->setDateField(item->create_date, PstKey::CreateDate);
    r->setDateField(item->modify_date, PstKey::ModifyDate);
    r->setName(r->subject());
    return r;
}

std::shared_ptr<PstItem> buildDistList(const PstLock& lock, pst_file* pf, pst_item* item,
                                       const PstExtraProperties& extra)
{
    auto r = std::make_shared<PstDistListItem>();
    // The name from the extras is preferred over the subject. The copy gives the decoder a
    // mutable, NUL-terminated buffer.
    if (extra.distListName) {
        QByteArray name = *extra.distListName;  // NUL-terminated copy for the decoder
        r->setTextField(item, pst_string{0, name.data()}, PstKey::FullName);
    } else {
        r->setTextField(item, item->subject, PstKey::FullName);
    }
    r->setMembers(pstReadDistListMembers(lock, pf, extra));
    r->setName(r->title());
    return r;
}

std::shared_ptr<PstItem> buildTask(pst_item* item, const PstExtraProperties& extra)
{
    auto r = std::make_shared<PstTaskItem>();
    // The pointer is null when the extras have no task record, and every later use is guarded by
    // it.
    const PstTaskRecord* t = extra.task ? &*extra.task : nullptr;
    r->setTextField(item, item->subject, PstKey::Subject);
    if (t && t->owner) {
        QByteArray owner = *t->owner;  // NUL-terminated copy for the decoder
        pst_string s{0, owner.data()};
        r->setTextField(item, s, PstKey::Owner);
    }
    if (t) {
        // Each optional date is passed as a pointer, or as null when it is absent.
        r->setDateField(t->start ? &*t->start : nullptr, PstKey::StartDate);
        r->setDateField(t->due ? &*t->due : nullptr, PstKey::DueDate);
        r->setDateField(t->completed ? &*t->completed : nullptr, PstKey::CompletedDate);
    }
    r->setName(r->subject());
    if (t) {
        r->setComplete(t->complete != 0);
        r->setStatus(t->status);
        r->setActualEffort(t->actualEffort);
        r->setEstimatedEffort(t->estimatedEffort);
        // The fraction becomes a whole percent by truncation, so 0.756 gives 75. A non-finite or
        // out-of-range result is stored as 0.
        const double percent = std::trunc(t->percentComplete * 100.0);
        r->setPercentComplete(std::isfinite(percent) && std::fabs(percent) < 2147483647.0 ? int32_t(percent) : 0);
    }
    // Importance is set only for values 0 to 2; anything else leaves the record's default.
    if (extra.importance && *extra.importance >= 0 && *extra.importance <= 2)
        r->setImportance(*extra.importance);
    // This runs after the dates are set, so the start date passed in is the one just stored.
    r->setRecurrence(pstTaskRecurrence(extra, r->date(PstKey::StartDate)));
    return r;
}

} // namespace

PstMessageClassKind pstClassifyMessageClass(const char* cls)
{
    // The checks are case-insensitive and need a whole class name or a dot after it. A null class
    // gives None, and every other class, such as IPM.Note or an unknown one, counts as Mail.
    if (!cls)
        return PstMessageClassKind::None;
    if (isClassOrSubclass(cls, "IPM.Contact"))
        return PstMessageClassKind::Contact;
    if (isClassOrSubclass(cls, "IPM.DistList"))
        return PstMessageClassKind::DistList;
    if (isClassOrSubclass(cls, "IPM.Activity"))
        return PstMessageClassKind::Journal;
    if (isClassOrSubclass(cls, "IPM.Appointment"))
        return PstMessageClassKind::Calendar;
    if (isClassOrSubclass(cls, "IPM.StickyNote"))
        return PstMessageClassKind::Note;
    if (isClassOrSubclass(cls, "IPM.Task"))
        return PstMessageClassKind::Task;
    return PstMessageClassKind::Mail;
}

namespace {

// The record of a parsed item whose structures are at node (null: what
// they alone give is left out) and whose descriptor id is id.
std::shared_ptr<PstItem> buildRecord(const PstLock& lock, pst_file* pf, PstNodeRef node, uint64_t id, pst_item* item,
                                     const PstExtraProperties& extra)
{
    // Folders and null items give no record.
    if (!item || item->folder)
        return {};
    std::shared_ptr<PstItem> record;
    switch (pstClassifyMessageClass(item->ascii_type)) {
    // None leaves record null, so no id or attachments are added.
    case PstMessageClassKind::None: break;
    case PstMessageClassKind::Mail: record = buildMail(item, extra); break;
    case PstMessageClassKind::Contact: record = buildContact(item); break;
    case PstMessageClassKind::Journal: record = buildJournal(item, extra); break;
    case PstMessageClassKind::Calendar: record = buildCalendar(lock, pf, node, item, extra); break;
    case PstMessageClassKind::Note: record = buildNote(item); break;
    case PstMessageClassKind::Task: record = buildTask(item, extra); break;
    case PstMessageClassKind::DistList: record = buildDistList(lock, pf, item, extra); break;
    }
    // Every kind carries its descriptor id (the key that finds it again)
    // and its attachments.
    if (record) {
        // Embedded messages are built with an id of 0.
        record->setId(id);
        const bool contact = record->kind() == PstItemKind::Contact;
        // Photo flags are read only for contacts; other kinds pass an empty list.
        addAttachments(lock, *record, pf, item, contact ? pstContactPhotoFlags(lock, pf, node, item) : QList<bool>());
    }
    return record;
}

} // namespace

std::shared_ptr<PstItem> pstBuildItem(const PstLock& lock, pst_file* pf, const PstNode& node, pst_item* item,
                                      const PstExtraProperties& extra)
{
    // The node's own id serves as the descriptor id.
    return buildRecord(lock, pf, pstNodeRef(node), node.id, item, extra);
}

bool pstNeedsExtraProperties(const pst_item* item)
{
    // Mail needs the extras only to find an SMTP sender when libpst's address is missing or an
    // Exchange path. Notes and contacts never need them.
    if (!item || item->folder)
        return false;
    switch (pstClassifyMessageClass(item->ascii_type)) {
    case PstMessageClassKind::Task:
    case PstMessageClassKind::Journal:
    case PstMessageClassKind::Calendar:
    case PstMessageClassKind::DistList:
        return true;
    case PstMessageClassKind::Mail:
        return lacksSenderAddress(item);
    default:
        return false;
    }
}

QString pstSenderAddress(pst_item* item, const PstExtraProperties& extra)
{
    // The decoded libpst address wins unless it is an Exchange path.
    QString address;
    if (item && item->email && item->email->sender_address.str)
        address = decodeText(item, item->email->sender_address);
    if (address.startsWith(QLatin1String("/O="), Qt::CaseInsensitive))
        address.clear();
    if (!address.isEmpty())
        return address;
    // Next comes the first non-blank SMTP address from the extras, sent-representing first. The
    // result is empty when neither gives text.
    for (const auto& smtp : {extra.sentRepresentingSmtpAddress, extra.senderSmtpAddress}) {
        if (smtp && !smtp->trimmed().isEmpty()) {
            QByteArray bytes = smtp->trimmed();  // NUL-terminated copy for the decoder
            return decodeText(item, pst_string{0, bytes.data()});
        }
    }
    return {};
}

std::shared_ptr<PstItem> createItemRecord(const PstLock& lock, pst_file* pf, const PstNode& node, pst_item* item)
{
    if (!item || item->folder)
        return {};
    PstExtraProperties extra;
    // The extras are read only with a file, a valid node, and a kind that needs them. Otherwise
    // the builders get empty extras.
    if (pf && node.valid() && pstNeedsExtraProperties(item))
        extra = pstReadExtraProperties(lock, pf, node);
    return pstBuildItem(lock, pf, node, item, extra);
}

std::shared_ptr<PstItem> loadItemById(const PstFileHandle& handle, uint64_t id)
{
    if (!handle || id == 0)
        return {};
    // One PstLock token covers the parse, the node lookup and the whole build.
    const PstLock lock;
    pst_file* pf = handle.get();
    const PstParsedItem item = pstParseItemChecked(lock, pf, id);
    if (!item)
        return {};
    // The node is looked up by the same id that the item was parsed with.
    std::shared_ptr<PstItem> record = createItemRecord(lock, pf, pstFindNode(lock, pf, id), item.get());
    if (!record)
        return {};
    record->setDescriptorId(id);
    record->setDocument(handle);
    // The record is marked with depth 0, the file it came from and its document handle.
    record->setDepth(0);
    record->setFilePath(QString::fromLocal8Bit(pf->fname));
    return record;
}

std::shared_ptr<PstItem> loadEmbeddedItem(const std::shared_ptr<const PstItem>& holder,
                                          const std::shared_ptr<const Attachment>& attachment)
{
    if (!holder || !attachment || !attachment->embeddedMessage)
        return {};
    std::shared_ptr<PstItem> record;
    // The record is built inside the callback, which receives a lock, the file and the attachment.
    // Each failure inside the callback leaves record null.
    holder->withAttachmentAt(*attachment, [&](const PstLock& lock, pst_file* pf, pst_item_attach* a, PstNodeRef at) {
        const PstParsedItem inner = pstParseEmbeddedChecked(lock, pf, a);
        if (!inner)
            return;
        // A null node means the extras are skipped, and buildRecord gets no node for the
        // node-based details.
        const PstNodeRef node = pstEmbeddedMessageNode(lock, pf, at, a);
        PstExtraProperties extra;
        if (!node.isNull() && pstNeedsExtraProperties(inner.get()))
            extra = pstReadExtraProperties(lock, pf, node);
        // Embedded records get descriptor id 0.
        record = buildRecord(lock, pf, node, 0, inner.get(), extra);
        if (record)
            record->setFilePath(QString::fromLocal8Bit(pf->fname));
    });
    if (!record)
        return {};
    // The record keeps its holder and attachment, so it can be found again through them, and it
    // shares the holder's document.
    record->setEmbedding(holder, attachment);
    record->setDocument(holder->document());
    record->setDepth(0);
    return record;
}
