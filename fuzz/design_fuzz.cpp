// Native design files of every generation, through the entry the test suite also replays.
#include "input/design_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzDesignRead(data, size);
}
