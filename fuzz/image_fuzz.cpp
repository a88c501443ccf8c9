// Picture files of every route of the image loader, the route chosen by the input's first byte.
#include "input/image_fuzz_entry.h"

#include <QCoreApplication>

// ImageMagick's PNM coder drops the comment text it has read when it only pings a file (the
// test suite's suppressions name the coder; here allocations are unwound too briefly to show
// more than the string function).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:AcquireString\n";
}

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
