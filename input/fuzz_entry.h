#pragma once
// Entry functions of the fuzz targets, kept in the library so that the test suite can replay
// the seed corpora through exactly what the fuzzer runs.
#include <cstddef>
#include <cstdint>

// Reads a palette block from data: the first byte picks the layout (its value mod 3), the rest
// is the block. A block read in layout 2 is written back and read again, and the two writes
// must agree; a disagreement aborts (a fault for the fuzzer to report).
int fuzzPaletteRead(const std::uint8_t* data, std::size_t size);
