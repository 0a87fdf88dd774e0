// The item parse path behind the validating layer: whatever passes our
// checks goes on to libpst's item parse, the item records and the
// attachments, and the same node read as a name-to-id map. A crash here is a
// damaged structure our checks let through.
#include "FuzzPstFile.h"

#include "sorrel/items/PstItemFactory.h"
#include "sorrel/items/PstMailItem.h"
#include "sorrel/pstfile/PstSafeParse.h"

#include <QCoreApplication>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PstLock lock;
    FuzzPstFile f(data, size);
    const PstNode node = f.node();
    if (!node.valid())
        return 0;
    pst_file* pf = f.file();
    if (const PstParsedItem item = pstParseItemChecked(lock, pf, node.id)) {
        std::shared_ptr<PstItem> record = createItemRecord(lock, pf, node, item.get());
        if (record)
            record->searchText();
        for (pst_item_attach* a = item->attach; a; a = a->next) {
            pstParseEmbeddedChecked(lock, pf, a);
            pst_binary bin = pstAttachToMemChecked(lock, pf, a);
            std::free(bin.data);
        }
    }
    if (pstLoadExtendedAttributesChecked(lock, pf) == PstNameMapResult::Loaded) {
        // libpst keeps the map on the file; this file dies with the input.
        while (pst_x_attrib_ll* x = pf->x_head) {
            pf->x_head = x->next;
            std::free(x->data);
            std::free(x);
        }
    }
    return 0;
}
