// The host link's byte stream, cut into messages as a connection receives them.
#include "app/request_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzHostStream(data, size);
}
