// Picture files of every route of the image loader, the route chosen by the input's first byte.
#include "input/image_fuzz_entry.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The toolkit's image plugins are found through an application object.
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzImageLoad(data, size);
}
