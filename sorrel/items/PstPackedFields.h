#pragma once
// A record's property map packed into one byte block: each entry is the
// key (an index into the known PstKey keys, or the key itself when unknown),
// a type tag and the value, texts as UTF-8 and dates as 64-bit integers.
// A mailbox keeps one record per item in memory, so the map costs one
// allocation and the texts' UTF-8 bytes instead of a tree node, a key and a
// variant per property. Values of other types (rare: tests, future keys) are
// kept in a plain map beside it. Copies share the block (implicitly shared).
//
// Plain data: no lock; like any Qt value, not written from two threads.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

class PstPackedFields {
public:
    using Map = QMap<QString, QVariant>;

    // Sets (or replaces) the value of key.
    // A null key is no key: ignored.
    void insert(const QString& key, const QVariant& value);
    bool contains(const QString& key) const;
    // The value of key; an invalid QVariant when absent.
    QVariant value(const QString& key) const;
    // The whole map, in key order (built on each call).
    Map toMap() const;
    qsizetype size() const;
    // The record's name, kept in the block beside the map but no part of it
    // (contains, value, toMap and size never see it); null when not set.
    void setName(const QString& name);
    QString name() const;
    // Bytes of the packed block (for benchmarks).
    qsizetype packedBytes() const { return m_packed.size(); }

private:
    // Start of the entry of key (or of the name, for index kNameIndex) in
    // m_packed, or -1.
    qsizetype find(const QString& key, qsizetype* end = nullptr) const;
    qsizetype findIndex(int index, const QByteArray& name, qsizetype* end) const;
    void append(int index, const QString& key, const QVariant& value, bool text);

    QByteArray m_packed;
    Map m_other;  // values that are neither text nor 64-bit integer
};
