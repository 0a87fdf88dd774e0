// libFuzzer entry for the b-tree reader: the input is a whole PST file. What
// pst_open accepts goes through pstLoadBTrees; whatever the pages hold, the
// load must not crash, every block in its table must fit the file, and a
// walk of its tree must end.
// Seeds: two small generated files (pstgen --mails 3 --folders 2
// --attach-every 0 --body-size 16, Unicode and --ansi).

#include "sorrel/pstfile/PstBTreeLoader.h"

#include <libpst/libpst.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PstLock lock;
    const int fd = memfd_create("pst", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    pst_file pf{};
    if (pst_open(&pf, name, nullptr) == 0) {
        std::shared_ptr<PstIndexTable> table;
        pstLoadBTrees(lock, &pf, QString(), table);
        for (uint64_t i = 0; table && i < table->blockCount(); ++i) {
            const PstBlockEntry e = table->blockAt(i);
            if (!pstBlockEntryFits(pst_index_ll{e.id, e.offset, e.size, e.inflatedSize, 0}, size))
                std::abort();
        }
        uint64_t visited = 0;
        for (PstNode n = table ? table->first() : PstNode(); n.valid(); n = table->nextInTree(n)) {
            if (++visited > table->nodeCount())
                std::abort();
        }
        pst_close(&pf);
    }
    close(fd);
    return 0;
}
