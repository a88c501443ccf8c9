#pragma once
// Entry of the image loader's fuzz target, kept in the library so that the test suite replays
// the seed corpus through exactly what the fuzzer runs.
#include <cstddef>
#include <cstdint>

// The first byte chooses the file's suffix (its value modulo the number of suffixes in
// imageFuzzSuffix), and with it the loader's route; the rest is the file, written to a
// temporary folder and loaded through loadImage. A picture that comes back must be within the
// picture limits, and a failure must say why; otherwise the entry aborts. Returns 0.
int fuzzImageLoad(const std::uint8_t* data, std::size_t size);

// The suffix that a first byte of `selector` chooses (without its dot).
const char* imageFuzzSuffix(std::uint8_t selector);
