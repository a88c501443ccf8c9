#pragma once
// The three entry points of a target whose inputs reach text: fonts need the GUI side of the
// toolkit, on the offscreen platform, and one application object kept for the life of the
// process (its platform objects are not torn down at exit). The font database keeps what
// fontconfig hands it until then too, which is not the code under test's to free.
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

#define QORVA_GUI_FUZZ_TARGET(entry)                                                           \
    extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; } \
    extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)                               \
    {                                                                                          \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        static QGuiApplication* app = new QGuiApplication(*argc, *argv);                       \
        Q_UNUSED(app);                                                                         \
        return 0;                                                                              \
    }                                                                                          \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)          \
    {                                                                                          \
        return entry(data, size);                                                              \
    }
