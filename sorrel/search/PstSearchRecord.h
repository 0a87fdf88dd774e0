#pragma once
// What the search index stores per item, and the state of a PST file an
// index belongs to.

#include "sorrel/items/PstSearchField.h"
#include "sorrel/pstfile/PstLibrary.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>

// One item as the index stores it: what its result card shows, where it
// lives, and the searchable text of each field.
struct PstSearchRecord {
    qint64 itemId = 0;            // the record's descriptor id (every kind)
    QList<qint64> folderPath;     // folder ids from the top-level folder down to the item's folder
    qint32 kind = 0;              // PstItemKind
    qint32 rowInFolder = -1;      // position in its folder's item list; -1 outside a folder walk
    QString title;
    QString subject;
    QString dateText;             // the card's date text
    QString durationText;
    QString iconPath;
    bool hasAttachments = false;  // mails
    bool taskFlag = false;        // tasks: complete
    QMap<PstSearchField, QString> fieldTexts;  // Subject..Attachment; a missing field reads as empty

    QString fieldText(PstSearchField field) const { return fieldTexts.value(field); }
    bool operator==(const PstSearchRecord&) const = default;
};

// The state of a PST file an index belongs to. fileSize 0: the state is not
// known (no handle, no file); nothing is written or accepted for it.
struct SearchIndexKey {
    qint64 fileSize = 0;
    qint64 modifiedSecs = 0;
    qint64 index1 = 0;
    qint64 index2 = 0;
    qint64 index1Back = 0;
    qint64 index2Back = 0;

    bool isKnown() const { return fileSize != 0; }
    bool operator==(const SearchIndexKey&) const = default;
};

// The fields (PstSearchField 1..5) in which a row's query words were found,
// without repeats, in the order first found; packed into one word.
class PstMatchedFields {
public:
    void add(int field)
    {
        if (field < 1 || field > 5 || contains(field))
            return;
        m_bits |= quint32(field) << (3 * count()) | (1u << (15 + field));
        m_bits += 1u << 28;
    }
    bool contains(int field) const { return field >= 1 && field <= 5 && (m_bits >> (15 + field)) & 1; }
    int count() const { return int(m_bits >> 28); }
    bool isEmpty() const { return count() == 0; }
    int at(int i) const { return int(m_bits >> (3 * i)) & 7; }
    QList<int> toList() const
    {
        QList<int> list;
        for (int i = 0; i < count(); ++i)
            list.append(at(i));
        return list;
    }
    bool operator==(const PstMatchedFields&) const = default;

private:
    quint32 m_bits = 0;  // bits 0..14 the fields in order, 16..20 which are present, 28..30 the count
};

// An open file as the search and the index build see it.
struct PstSearchDocument {
    QString path;
    PstFileHandle handle;
};
