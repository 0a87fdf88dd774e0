#include "sorrel/export/writers/ItemWriters.h"

#include "sorrel/items/PstItemDetails.h"
#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/pstfile/PstExtraProperties.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QByteArrayList>
#include <QFileInfo>
#include <QString>

using writersupport::escapeText;
using writersupport::oneLine;
using writersupport::plainValue;
using writersupport::addCategories;
using writersupport::textLine;
using writersupport::textOf;

namespace itemwriters {

namespace {

// Adds "NAME:value" with control characters dropped when present.
void plainLine(ContentLines& lines, const char* name, pst_item* item, const pst_string& str)
{
    const QByteArray value = textOf(item, str);
    if (!value.isEmpty())
        lines.add(name, plainValue(value));
}

// Structured value: each component escaped, joined by ";".
QByteArray components(pst_item* item, std::initializer_list<const pst_string*> parts)
{
    QByteArray out;
    bool first = true;
    for (const pst_string* part : parts) {
        if (!first)
            out += ';';
        first = false;
        if (part)
            out += escapeText(textOf(item, *part));
    }
    return out;
}

void address(ContentLines& lines, pst_item* item, const char* type, const pst_string& label,
             std::initializer_list<const pst_string*> parts)
{
    if (textOf(item, label).isEmpty())
        return;
    lines.add(QByteArray("ADR;TYPE=") + type, components(item, parts));
    lines.addText(QByteArray("LABEL;TYPE=") + type, textOf(item, label));
}

// The assistant as the contact's agent: a small card inside a text value,
// so its name and number do not read as the contact's own.
void agent(ContentLines& lines, pst_item* item, const pst_item_contact* c)
{
    const QByteArray name = textOf(item, c->assistant_name);
    const QByteArray phone = textOf(item, c->assistant_phone);
    if (name.isEmpty() && phone.isEmpty())
        return;
    QByteArray card("BEGIN:VCARD\nVERSION:3.0\n");
    card += "FN:" + escapeText(name) + '\n';
    if (!phone.isEmpty())
        card += "TEL:" + plainValue(phone) + '\n';
    card += "END:VCARD\n";
    lines.addText("AGENT", card);
}

void names(ContentLines& lines, pst_item* item, const pst_item_contact* c)
{
    lines.addText("FN", textOf(item, c->fullname));
    lines.add("N", components(item, {&c->surname, &c->first_name, &c->middle_name, &c->display_name_prefix,
                                     &c->suffix}));
    textLine(lines, "NICKNAME", item, c->nickname);
}

void addresses(ContentLines& lines, pst_item* item, const pst_item_contact* c)
{
    address(lines, item, "home", c->home_address,
            {&c->home_po_box, nullptr, &c->home_street, &c->home_city, &c->home_state, &c->home_postal_code,
             &c->home_country});
    address(lines, item, "work", c->business_address,
            {&c->business_po_box, nullptr, &c->business_street, &c->business_city, &c->business_state,
             &c->business_postal_code, &c->business_country});
    address(lines, item, "postal", c->other_address,
            {&c->other_po_box, nullptr, &c->other_street, &c->other_city, &c->other_state, &c->other_postal_code,
             &c->other_country});
}

void phones(ContentLines& lines, pst_item* item, const pst_item_contact* c)
{
    const std::pair<const char*, const pst_string*> numbers[] = {
        {"TEL;TYPE=work,fax", &c->business_fax},   {"TEL;TYPE=work,voice", &c->business_phone},
        {"TEL;TYPE=work,voice", &c->business_phone2}, {"TEL;TYPE=car,voice", &c->car_phone},
        {"TEL;TYPE=home,fax", &c->home_fax},       {"TEL;TYPE=home,voice", &c->home_phone},
        {"TEL;TYPE=home,voice", &c->home_phone2},  {"TEL;TYPE=isdn", &c->isdn_phone},
        {"TEL;TYPE=cell,voice", &c->mobile_phone}, {"TEL;TYPE=msg", &c->other_phone},
        {"TEL;TYPE=pager", &c->pager_phone},       {"TEL;TYPE=fax,pref", &c->primary_fax},
        {"TEL;TYPE=phone,pref", &c->primary_phone}, {"TEL;TYPE=pcs", &c->radio_phone},
        {"TEL;TYPE=bbs", &c->telex},
    };
    for (const auto& [name, value] : numbers)
        plainLine(lines, name, item, *value);
}

// The picture's type for PHOTO ("JPEG", "PNG", ...): from its MIME type,
// else from its file name; JPEG (Outlook's own) when neither tells.
QByteArray photoType(pst_item* item, const pst_item_attach* a)
{
    QString type = decodeText(item, a->mimetype);
    if (type.startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
        type = type.mid(6);
    else
        type = QFileInfo(decodeText(item, a->filename2.str ? a->filename2 : a->filename1)).suffix();
    type = type.toUpper();
    if (type == QLatin1String("JPG") || type == QLatin1String("PJPEG"))
        type = QStringLiteral("JPEG");
    QByteArray clean;
    for (QChar ch : type) {
        if (ch.isLetterOrNumber() && ch.unicode() < 0x80)
            clean += char(ch.unicode());
    }
    return clean.isEmpty() ? QByteArray("JPEG") : clean.left(16);
}

// The photo as PHOTO (inline, base64) and the names of the other
// attachments, which a card cannot carry, as a note.
void photoAndAttachments(const Source& s, ContentLines& lines)
{
    const QList<bool> photo = pstContactPhotoFlags(s.lock, s.pf, s.node, s.item);
    QStringList others;
    int position = 0;
    for (pst_item_attach* a = s.item->attach; a; a = a->next, ++position) {
        if (photo.value(position)) {
            const QByteArray bytes = pstAttachmentBytes(s.lock, s.pf, a);
            if (!bytes.isEmpty()) {
                lines.add("PHOTO;ENCODING=b;TYPE=" + photoType(s.item, a), bytes.toBase64());
                continue;
            }
        }
        const QString name = oneLine(decodeText(s.item, a->filename2.str ? a->filename2 : a->filename1));
        others << (name.isEmpty() ? QStringLiteral("(unnamed)") : name);
    }
    if (!others.isEmpty())
        lines.addText("NOTE", "Attachments not carried by this card: " + others.join(QStringLiteral(", ")).toUtf8());
}

QByteArray contactCard(const Source& s)
{
    pst_item* item = s.item;
    const pst_item_contact* c = item->contact;
    ContentLines lines;
    lines.add("BEGIN:VCARD");
    lines.add("VERSION:3.0");
    names(lines, item, c);
    textLine(lines, "EMAIL", item, c->address1);
    textLine(lines, "EMAIL", item, c->address2);
    textLine(lines, "EMAIL", item, c->address3);
    if (c->birthday) {
        char buf[64] = {};
        pst_rfc2425_datetime_format(c->birthday, int(sizeof buf), buf);
        lines.add("BDAY", plainValue(buf));
    }
    addresses(lines, item, c);
    phones(lines, item, c);
    textLine(lines, "TITLE", item, c->job_title);
    textLine(lines, "ROLE", item, c->profession);
    agent(lines, item, c);
    if (!textOf(item, c->company_name).isEmpty() || !textOf(item, c->department).isEmpty())
        lines.add("ORG", components(item, {&c->company_name, &c->department}));
    plainLine(lines, "URL;TYPE=work", item, c->business_homepage);
    plainLine(lines, "URL;TYPE=home", item, c->personal_homepage);
    photoAndAttachments(s, lines);
    textLine(lines, "NOTE", item, item->comment);
    textLine(lines, "NOTE", item, item->body);
    addCategories(lines, item);
    lines.add("END:VCARD");
    return lines.text() + lines.eol();
}

// A parameter value: double quotes (which it cannot hold) dropped, and
// quoted, so that commas, colons and semicolons stay inside.
QByteArray quotedParameter(const QString& value)
{
    QByteArray v = plainValue(oneLine(value).toUtf8());
    v.replace('"', QByteArray());
    return '"' + v + '"';
}

// A distribution list in the form of Evolution's contact lists (which
// Thunderbird reads as a card with the members' addresses): a card with
// X-EVOLUTION-LIST, one EMAIL line per member naming it as "Name
// <address>". A member without an address keeps its name.
QByteArray listCard(const Source& s, const PstExtraProperties& extra)
{
    pst_item* item = s.item;
    QString name = extra.distListName ? QString::fromUtf8(*extra.distListName) : decodeText(item, item->subject);
    name = oneLine(name);
    ContentLines lines;
    lines.add("BEGIN:VCARD");
    lines.add("VERSION:3.0");
    lines.addText("FN", name.toUtf8());
    lines.add("N", escapeText(name.toUtf8()) + ";;;;");
    lines.add("X-EVOLUTION-LIST:TRUE");
    lines.add("X-EVOLUTION-LIST-SHOW-ADDRESSES:TRUE");
    for (const PstDistListMember& m : pstReadDistListMembers(s.lock, s.pf, extra)) {
        const QString member = oneLine(m.name);
        const QString address = oneLine(m.address);
        const QString shown = address.isEmpty() ? member
            : member.isEmpty()                  ? address
                                                : member + QStringLiteral(" <") + address + QLatin1Char('>');
        lines.add("EMAIL;X-EVOLUTION-DEST-NAME=" + quotedParameter(member) + ";X-EVOLUTION-DEST-EMAIL="
                      + quotedParameter(address),
                  escapeText(shown.toUtf8()));
    }
    textLine(lines, "NOTE", item, item->body);
    addCategories(lines, item);
    lines.add("END:VCARD");
    return lines.text() + lines.eol();
}

} // namespace

QByteArray vcardText(const Source& s)
{
    if (!s.item)
        return {};
    if (pstClassifyMessageClass(s.item->ascii_type) == PstMessageClassKind::DistList)
        return listCard(s, pstReadExtraProperties(s.lock, s.pf, s.node));
    if (!s.item->contact)
        return {};
    return contactCard(s);
}

QByteArray noteText(const Source& s)
{
    pst_item* item = s.item;
    if (!item)
        return {};
    QByteArray text;
    text += filetimeText(item->create_date).toUtf8() + '\n';
    text += filetimeText(item->modify_date).toUtf8() + '\n';
    text += oneLine(decodeText(item, item->subject)).toUtf8() + '\n';
    QString body = decodeText(item, item->body);
    if (!body.isEmpty()) {
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (!body.endsWith(QLatin1Char('\n')))
            body += QLatin1Char('\n');
        text += body.toUtf8();
    }
    return text;
}

ItemFile itemFile(const Source& s)
{
    if (!s.item)
        return {};
    switch (pstClassifyMessageClass(s.item->ascii_type)) {
    case PstMessageClassKind::Contact:
    case PstMessageClassKind::DistList:
        return {vcardText(s), "text/vcard", ".vcf"};
    case PstMessageClassKind::Calendar:
        return {appointmentText(s), "text/calendar", ".ics"};
    case PstMessageClassKind::Task:
        return {taskText(s), "text/calendar", ".ics"};
    case PstMessageClassKind::Journal:
        return {journalText(s), "text/calendar", ".ics"};
    case PstMessageClassKind::Note:
        return {noteText(s), "text/plain", ".txt"};
    case PstMessageClassKind::Mail:
    case PstMessageClassKind::None:
        break;
    }
    return {};
}

} // namespace itemwriters
