// A whole render of a document file, as a job renders it.
#include "app/request_fuzz_entry.h"

#include <QGuiApplication>

// The font database keeps what fontconfig hands it for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The overlay draws text, which needs the GUI side of the toolkit.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzRender(data, size);
}
