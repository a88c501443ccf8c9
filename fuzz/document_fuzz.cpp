// libFuzzer target: the document part of a document file, written back and read again.
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>

#include "document/document_fuzz_entry.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzDocumentRead(data, size);
}
