// libFuzzer target: a vector block, its objects written back and read again.
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>

#include "vector/vector_fuzz_entry.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Old texts are measured in their fonts, which needs the GUI side of the toolkit.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzVectorRead(data, size);
}
