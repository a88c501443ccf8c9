#pragma once
// The vector fuzz target's entry, kept in the library so that the test suite replays the seed
// corpus through exactly what the fuzzer runs.
#include <cstddef>
#include <cstdint>

// Reads data as a vector block. The objects read are written, read again and written again:
// the second read must take the whole block and the two writes must agree, else the entry
// aborts (a fault for the fuzzer to report).
int fuzzVectorRead(const std::uint8_t* data, std::size_t size);
