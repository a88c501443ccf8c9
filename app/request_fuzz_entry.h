#pragma once
// Entries of the fuzz targets of the service's front door, kept in the library so that the
// test suite replays the seed corpora through exactly what the fuzzers run.
#include <cstddef>
#include <cstdint>

// The bytes as one request message: split into fields, which must give the text back when
// joined, and run as a request against a folder of the entry's own that holds a small
// document "d.qlw" and a design "p.tex" (outputs of 8 x 6 and 4 x 3 pixels). Returns 0; a
// broken invariant aborts.
int fuzzRequest(const std::uint8_t* data, std::size_t size);

// The bytes as a stream from a sender, delivered in pieces of 1 to 16 bytes (the first byte
// chooses the size): the framer's messages, encoded again, must give back what it took, and a
// refused stream must have stopped at a count above the limit. Returns 0; a broken invariant
// aborts.
int fuzzHostStream(const std::uint8_t* data, std::size_t size);

// The bytes as a document file, rendered whole as a job renders it: the document and its
// overlay read, a small picture given to the first grids of the first layers, and the output
// written at 16 x 12. Documents of more than renderFuzzPixels are passed over so that each run
// stays short. Returns 0.
int fuzzRender(const std::uint8_t* data, std::size_t size);

constexpr std::int64_t renderFuzzPixels = std::int64_t(1) << 14;
