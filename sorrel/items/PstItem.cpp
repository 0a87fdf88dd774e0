/*
 * Base behaviour of every item record. The name is stored once when it equals the subject. Rarely
 * used members sit in a block that is made only on first write. The search text is cached until
 * markDirty. Bodies and attachments are read again from the file through reparse. A record of the
 * file's index is parsed by its descriptor under the library lock. An attached message goes
 * through its holder's reparse and a lookup of its attachment.
 */
#include "sorrel/items/PstItem.h"

#include "sorrel/items/PstItemKeys.h"
#include "sorrel/items/PstTextDecoding.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QStringList>

#include <cstdlib>

namespace {

// The attachment at the same place when its id still matches, else the first
// with that id.
pst_item_attach* findAttachment(pst_item* item, const Attachment& attachment)
{
    // Example: three inline attachments all carry id 0 at positions 0, 1 and 2. A request for {id
    // 0, position 2} returns the third. If a later parse lists only two, it falls back to the
    // first with id 0.
    pst_item_attach* match = nullptr;
    int position = 0;
    for (pst_item_attach* a = item->attach; a; a = a->next, ++position) {
        if (a->i_id != attachment.id)
            continue;
        if (position == attachment.position)
            return a;
        if (!match)
            match = a;
    }
    return match;
}

} // namespace

PstItem::PstItem() = default;

PstItem::~PstItem() = default;

QString PstItem::name() const
{
    // The stored name is empty in this case, so the current subject is the name.
    if (m_nameIsSubject)
        return text(PstKey::Subject);
    // setName was never called: a fixed placeholder.
    if (!m_named)
        return QStringLiteral("未初始化");
    return m_fields.name();
}

void PstItem::setName(const QString& name)
{
    // Most kinds are named by their subject: kept once.
    m_nameIsSubject = has(PstKey::Subject) && !name.isNull() && name == text(PstKey::Subject);
    m_named = true;
    m_fields.setName(m_nameIsSubject ? QString() : name);
    markDirty();
}

QString PstItem::title() const
{
    return name();
}

PstItem::More& PstItem::more() const
{
    // Made on first use even from const methods, since m_more is mutable. Getters that only read
    // use the static empties below instead, so they never make a block.
    if (!m_more)
        m_more = std::make_unique<More>();
    return *m_more;
}

const PstFileHandle& PstItem::ownDocument() const
{
    // A reference to a static empty handle, so records without a block stay without one.
    static const PstFileHandle none;
    return m_more ? m_more->document : none;
}

const QList<std::shared_ptr<PstItem>>& PstItem::children() const
{
    static const QList<std::shared_ptr<PstItem>> none;
    return m_more ? m_more->children : none;
}

QString PstItem::subject() const
{
    return text(PstKey::Subject);
}

QString PstItem::durationText() const
{
    return QString();
}

qint64 PstItem::sortTime() const
{
    return 0;
}

QString PstItem::fieldText(PstSearchField field) const
{
    // Only Body and Any need the body, so every other field skips the reparse and its lock.
    const bool needsBody = field == PstSearchField::Body || field == PstSearchField::Any;
    return fieldText(field, needsBody ? loadBody() : PstItemBody());
}

QString PstItem::fieldText(PstSearchField field, const PstItemBody& body) const
{
    switch (field) {
    case PstSearchField::Subject:
        return title() + QLatin1Char(' ') + subject();
    case PstSearchField::Body: {
        // What the detail page shows: its values as displayed (dates
        // formatted, names, the notes), never the raw values behind them.
        QStringList values;
        // The base infoSections returns nothing, so Body is empty unless a subclass gives
        // sections.
        for (const InfoSection& section : infoSections(body)) {
            for (const auto& row : section.rows) {
                if (!row.second.isEmpty())
                    values << row.second;
            }
        }
        return values.join(QLatin1Char(' '));
    }
    default:
        return QString();
    }
}

QString PstItem::fieldTextFresh(PstSearchField field) const
{
    return fieldText(field);
}

void PstItem::loadChildren()
{
}

QList<InfoSection> PstItem::infoSections(const PstItemBody&) const
{
    return {};
}

QStringList PstItem::baseSearchParts() const
{
    QStringList parts;
    auto add = [&parts](const QString& s) {
        const QString t = s.simplified();
        if (!t.isEmpty())
            parts << t;
    };
    add(title());
    add(subject());
    // QMap iterates in key order, so the parts keep a stable order.
    const Fields fields = m_fields.toMap();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        add(it.value().toString());
    return parts;
}

QString PstItem::buildSearchText() const
{
    return baseSearchParts().join(QLatin1Char(' '));
}

QString PstItem::searchText() const
{
    // m_dirty starts true, so the first call builds the text. more() makes the block, so m_more is
    // set by the return below.
    if (m_dirty) {
        more().searchText = buildSearchText();
        m_dirty = false;
    }
    return m_more->searchText;
}

void PstItem::markDirty()
{
    m_dirty = true;
    // Dropping the cached text frees its memory at once; it is rebuilt on the next searchText().
    if (m_more)
        m_more->searchText.clear();
}

PstFileHandle PstItem::document() const
{
    std::shared_ptr<const PstItem> keep;
    const PstItem* node = this;
    // keep holds the locked parent, so it stays alive while it is read. An expired weak link
    // before depth 0 ends the loop with an empty handle.
    while (node) {
        if (node->m_depth == 0)
            return node->ownDocument();
        keep = node->m_parent.lock();
        node = keep.get();
    }
    return {};
}

bool PstItem::parseAgain(const std::function<void(const PstLock&, pst_file*, pst_item*)>& use) const
{
    // wantNode false, so no node lookup is made.
    return reparse([&use](const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef) { use(lock, pf, item); },
                   false);
}

bool PstItem::parseAgainAt(const ParsedUse& use) const
{
    return reparse(use, true);
}

void PstItem::setEmbedding(std::shared_ptr<const PstItem> holder, std::shared_ptr<const Attachment> attachment)
{
    more().holder = std::move(holder);
    more().embedding = std::move(attachment);
}

bool PstItem::reparse(const ParsedUse& use, bool wantNode) const
{
    // An attached message has no descriptor of its own. The holder reparses (possibly through its
    // own holder), and the message is parsed from the matching attachment. false when the
    // attachment is gone or its parse fails, even if the holder parsed.
    if (isEmbedded()) {
        const std::shared_ptr<const Attachment>& embedding = m_more->embedding;
        bool parsed = false;
        m_more->holder->reparse(
            [&](const PstLock& lock, pst_file* pf, pst_item* outer, PstNodeRef outerNode) {
                pst_item_attach* a = embedding ? findAttachment(outer, *embedding) : nullptr;
                if (!a)
                    return;
                const PstParsedItem inner = pstParseEmbeddedChecked(lock, pf, a);
                if (!inner)
                    return;
                parsed = true;
                use(lock, pf, inner.get(), wantNode ? pstEmbeddedMessageNode(lock, pf, outerNode, a) : PstNodeRef());
            },
            wantNode);
        return parsed;
    }
    const PstFileHandle handle = document();
    // Closed file or no descriptor: false, without taking the lock.
    if (!handle || !m_descriptorId)
        return false;
    // Taken before the parse and held until use returns, so use runs under the same lock.
    const PstLock lock;
    const PstParsedItem item = pstParseItemChecked(lock, handle.get(), m_descriptorId);
    if (!item)
        return false;
    use(lock, handle.get(), item.get(),
        wantNode ? pstNodeRef(pstFindNode(lock, handle.get(), m_descriptorId)) : PstNodeRef());
    return true;
}

PstItemBody PstItem::loadBody() const
{
    PstItemBody body;
    parseAgain([&body](const PstLock& lock, pst_file* pf, pst_item* item) {
        body = pstReadItemBody(lock, pf, item);
    });
    return body;
}

bool PstItem::withAttachment(const Attachment& attachment,
                             const std::function<void(const PstLock&, pst_file*, pst_item_attach*)>& use) const
{
    bool found = false;
    parseAgain([&](const PstLock& lock, pst_file* pf, pst_item* item) {
        if (pst_item_attach* a = findAttachment(item, attachment)) {
            found = true;
            use(lock, pf, a);
        }
    });
    return found;
}

bool PstItem::withAttachmentAt(
    const Attachment& attachment,
    const std::function<void(const PstLock&, pst_file*, pst_item_attach*, PstNodeRef)>& use) const
{
    bool found = false;
    parseAgainAt([&](const PstLock& lock, pst_file* pf, pst_item* item, PstNodeRef node) {
        if (pst_item_attach* a = findAttachment(item, attachment)) {
            found = true;
            use(lock, pf, a, node);
        }
    });
    return found;
}

QByteArray PstItem::loadAttachmentData(const Attachment& attachment) const
{
    QByteArray bytes;
    // An attached message has no bytes of its own: empty, and no parse.
    if (!attachment.embeddedMessage)
        withAttachment(attachment, [&](const PstLock& lock, pst_file* pf, pst_item_attach* a) {
            bytes = pstAttachmentBytes(lock, pf, a);
        });
    return bytes;
}

void PstItem::addChild(std::shared_ptr<PstItem> child)
{
    if (!child)
        return;
    // The link is weak, so a child never keeps its parent alive; document() climbs these links.
    child->m_parent = weak_from_this();
    more().children.append(std::move(child));
}

std::shared_ptr<PstItem> PstItem::childAt(int index)
{
    // The base loadChildren does nothing. An index out of range returns null rather than failing.
    loadChildren();
    if (index < 0 || index >= children().size())
        return {};
    return m_more->children.at(index);
}

int PstItem::childCount()
{
    loadChildren();
    return int(children().size());
}

void PstItem::setTextField(pst_item* item, const pst_string& str, const QString& key)
{
    if (!str.str)
        return;
    QString value = decodeText(item, str);
    // A sender address beginning "/O=", in any case, is stored empty. The key stays present, but
    // its text is blank.
    if (key == PstKey::SenderAddr && value.startsWith(QLatin1String("/O="), Qt::CaseInsensitive))
        value.clear();
    setField(key, value);
}

void PstItem::setDateField(const FILETIME* ft, const QString& key)
{
    if (!filetimeIsSet(ft))
        return;
    // Stored as qint64 seconds; read back with date().
    setField(key, QVariant::fromValue<qint64>(filetimeToSeconds(ft)));
}

void PstItem::setField(const QString& key, const QVariant& value)
{
    // The name follows the subject it was: keep the old one.
    if (m_nameIsSubject && key == PstKey::Subject) {
        m_fields.setName(text(PstKey::Subject));
        m_nameIsSubject = false;
    }
    m_fields.insert(key, value);
    markDirty();
}

void PstItem::copyBaseInto(PstItem& copy, bool withChildren) const
{
    // The dirty flag and cached search text are copied too, so a clone does not rebuild its text.
    // The parent link is not copied. Cloned children get the copy as parent through addChild.
    copy.m_named = m_named;
    copy.m_nameIsSubject = m_nameIsSubject;
    copy.m_depth = m_depth;
    copy.m_id = m_id;
    copy.m_descriptorId = m_descriptorId;
    copy.m_fields = m_fields;
    copy.m_attachments = m_attachments;
    copy.m_dirty = m_dirty;
    if (m_more) {
        copy.more().document = m_more->document;
        copy.more().filePath = m_more->filePath;
        copy.more().holder = m_more->holder;
        copy.more().embedding = m_more->embedding;
        copy.more().searchText = m_more->searchText;
        if (withChildren) {
            for (const auto& child : m_more->children)
                copy.addChild(child->clone());
        }
    }
}
