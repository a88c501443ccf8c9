// libFuzzer target: a vector block, its objects written back and read again.
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>

#include "vector/vector_fuzz_entry.h"

// The font database keeps what fontconfig hands it for the life of the process; those caches are
// not the reader's to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Old texts are measured in their fonts, which needs the GUI side of the toolkit.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept for the life of the process: its platform objects are not torn down at exit.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzVectorRead(data, size);
}
