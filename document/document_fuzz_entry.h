#pragma once
// The document fuzz target's entry, kept in the library so that the test suite replays the seed
// corpus through exactly what the fuzzer runs.
#include <cstddef>
#include <cstdint>

// Reads data as a document file. A document that reads is written, read again and written
// again: the second read must succeed and the two writes must agree, else the entry aborts (a
// fault for the fuzzer to report). Headers that declare more than maxFuzzPixels are passed
// over, so the fuzzer spends its time on structure rather than on allocating pictures.
int fuzzDocumentRead(const std::uint8_t* data, std::size_t size);

constexpr std::int64_t maxFuzzPixels = 1 << 16;
