#pragma once
// A PST "file" made from fuzz input for the readers behind libpst's block
// access: the input is a list of blocks, each an 8-byte little-endian block
// id followed by its bytes, separated by the marker "BLK!". The first block
// is an item's data tree root, the second (when its id is not 0) its
// subnode tree root. The blocks are held in memory (fmemopen), unencrypted,
// with an index table of them and of one node (id 0x61, so it can stand for
// the name map too) registered for the file.

#include "sorrel/pstfile/PstIndexTable.h"

#include <libpst/libpst.h>

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdio>

class FuzzPstFile {
public:
    FuzzPstFile(const uint8_t* data, size_t size);
    ~FuzzPstFile();
    FuzzPstFile(const FuzzPstFile&) = delete;
    FuzzPstFile& operator=(const FuzzPstFile&) = delete;

    pst_file* file() { return &m_pf; }
    // The item's node; invalid when the input holds no block.
    PstNode node() const { return m_node; }

    // Encodes blocks the same way (for the seed corpora).
    struct Block { uint64_t id; QByteArray bytes; };
    static QByteArray encode(const QList<Block>& blocks);

private:
    QByteArray m_image;
    alignas(8) pst_file m_pf{};
    PstNode m_node;
};
