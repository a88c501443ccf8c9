#pragma once
// Entry of the design file fuzz target, kept in the library so that the test suite replays
// the seed corpus through exactly what the fuzzer runs.
#include <cstddef>
#include <cstdint>

// Pictures the fuzz target lets a design file declare: small enough that every input runs
// in milliseconds, large enough for several tiles and levels.
constexpr std::int64_t fuzzDesignMaxPixels = std::int64_t(1) << 20;

// Reads data as a ".tex" design file with and without a bitmap. A file that reads is written
// back in the newest form and read again; header size, palette colours (entry 255 aside,
// white in every current file) and pixels must survive, and a difference aborts (a fault for the fuzzer to
// report). Returns 0.
int fuzzDesignRead(const std::uint8_t* data, std::size_t size);
