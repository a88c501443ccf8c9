// Palette blocks of every layout, through the entry the test suite also replays.
#include "input/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzPaletteRead(data, size);
}
