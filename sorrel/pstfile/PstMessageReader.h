#pragma once
// The parts of a message that libpst's item parse does not hand out, read
// with our own bounds-checked reader (PstNodeReader): any property of the
// message by its id, the rows of its recipient table, its attachment objects
// with their own properties, and the messages embedded in them, to any
// depth. Damage gives an empty or shorter answer, never an out-of-bounds
// read; nothing here calls libpst's item parse.
//
// A message is named by where its structures are (PstNodeRef): a top-level
// item by its node in the file's index, an embedded message by the attachment that holds
// it (PstMessageReader::Attachment::embedded).
//
//   const PstLock lock;
//   PstMessageReader message(lock, pf, pstNodeRef(node));
//   if (message.load())
//       for (const PstProperties& row : message.recipients(wanted)) ...
//
// Called holding the library lock (the file's index finds the blocks, PstFileIndex.h):
// the reader takes the PstLock token.

#include "sorrel/pstfile/PstIndexTable.h"
#include "sorrel/pstfile/PstLibrary.h"
#include "sorrel/pstfile/PstNodeReader.h"

#include <libpst/libpst.h>

#include <QByteArray>
#include <QHash>
#include <QList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The data tree and the subnode tree of a node: an index node's, or a subnode's.
struct PstNodeRef {
    uint64_t data = 0;
    uint64_t sub = 0;
    bool isNull() const { return data == 0; }
};

PstNodeRef pstNodeRef(const PstNode& node);

// Where the message attached in attach (method 5, libpst's record of an
// attachment of the message at parent) is: found through parent's
// attachment table. Null when our reader cannot find it.
PstNodeRef pstEmbeddedMessageNode(const PstLock& lock, pst_file* pf, PstNodeRef parent, const pst_item_attach* attach);

// One raw property value: the bytes as stored (4 bytes for the small fixed
// types, 8 for times and 64-bit values, strings unconverted).
struct PstRawProperty {
    uint16_t type = 0;
    QByteArray value;
};

// Properties by id; named properties (0x8000 and above) under the id libpst's
// name-to-id map gives them, as libpst's own parse sees them.
using PstProperties = QHash<uint32_t, PstRawProperty>;
using PstPropertyFilter = std::function<bool(uint32_t id)>;

// The id a raw property id has after the file's name-to-id map (the long id
// of a named property, PST_ATTRIB_HEADER for one named by a string).
uint32_t pstMappedPropertyId(const pst_file* pf, uint16_t raw);

// A string value as libpst hands its own strings out: it ends at its first
// NUL, and a Unicode one (PT_UNICODE) becomes UTF-8; PT_STRING8 bytes stay
// as stored. Other types: nullopt.
std::optional<QByteArray> pstStringValue(const PstRawProperty& p);
// A 32-bit (or 16-bit, or boolean) value; nullopt for other types or sizes.
std::optional<int32_t> pstIntValue(const PstRawProperty& p);
// The elements of a multi-valued binary (PT_MV_BINARY) or string value;
// empty when the value is damaged.
QList<QByteArray> pstMultiValues(const PstRawProperty& p);

class PstMessageReader {
public:
    PstMessageReader(const PstLock& lock, pst_file* pf, PstNodeRef node);
    ~PstMessageReader();
    PstMessageReader(const PstMessageReader&) = delete;
    PstMessageReader& operator=(const PstMessageReader&) = delete;

    // Reads the message's property context; false when it is missing or damaged.
    bool load();

    // The message's properties that wanted accepts; a value that cannot be
    // read is there, empty.
    PstProperties properties(const PstPropertyFilter& wanted) const;
    std::optional<PstRawProperty> property(uint32_t id) const;

    // The rows of the recipient table in stored order, each with the
    // columns wanted accepts that the row has. Empty without a table, or
    // when the table is damaged.
    QList<PstProperties> recipients(const PstPropertyFilter& wanted) const;

    struct Attachment {
        uint32_t nid = 0;        // the attachment's subnode (its row id)
        PstNodeRef node;         // the attachment object
        PstProperties props;     // its properties that wanted accepts
        PstNodeRef embedded;     // the attached message (method 5), else null
        // The block id libpst reads the attachment's bytes or embedded
        // message from (its i_id); 0 when the bytes sit in the object itself.
        uint64_t dataBlock = 0;
    };
    // The attachments in the order of the attachment table's rows (libpst
    // hands them out in the opposite order: pair them with
    // pstFindAttachment). An attachment whose object is damaged is left out.
    QList<Attachment> attachments(const PstPropertyFilter& wanted) const;

    // The attachment of list that libpst's record attach (of the same
    // message) stands for: by the block its bytes or message come from, or,
    // for bytes held in the object itself, by the object's subnode. Null when
    // none matches.
    static const Attachment* find(const QList<Attachment>& list, const pst_item_attach* attach);

private:
    const PstLock& m_lock;
    bool readTable(uint32_t nid, const PstPropertyFilter& wanted, QList<PstProperties>& rows,
                   QList<uint32_t>* rowIds) const;

    pst_file* m_pf;
    PstNodeRef m_node;
    std::unique_ptr<PstBlockSource> m_source;
    std::unique_ptr<PstNodeReader> m_reader;
    bool m_loaded = false;
};
