#pragma once
// The vector fuzz target's entry, kept in the library so that the test suite replays the seed
// corpus through exactly what the fuzzer runs.
#include <cstddef>
#include <cstdint>

// Reads data as a vector block. The objects read are written and read again, twice: every read
// of a written block must take it whole, and the second and third writes must agree (the
// first pass may bring an old layout to the newest form), else the entry aborts (a fault for
// the fuzzer to report).
int fuzzVectorRead(const std::uint8_t* data, std::size_t size);
