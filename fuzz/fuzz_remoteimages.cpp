// The mail view's look for remote images in a body's HTML, on arbitrary UTF-8.
#include "sorrel/views/PstRemoteImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    PstRemoteImages::referenced(html);
    return 0;
}
