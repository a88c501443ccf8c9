// libFuzzer target: the document part of a document file, written back and read again.
#include <cstddef>
#include <cstdint>

#include "document/document_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzDocumentRead(data, size);
}
