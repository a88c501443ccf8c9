#pragma once
// LZW decoder of the compressed 8-bit planes of old design files: sub-blocks of up to 255
// bytes forming one bit stream, variable-width codes (9 to 12 bits, clear 256, end 257) whose
// high bits come before their low byte.
#include <cstdint>

#include "input/byte_reader.h"

struct LzwResult {
    bool ok = false;           // false: invalid or truncated data; nothing more was written
    std::int64_t consumed = 0; // bytes taken from the fetched chunks (length bytes and skipped rest too)
    std::int64_t written = 0;  // bytes written to the destination
    bool truncated = false;    // the input ended after a clear but before the end code
};

// Decodes from the current position of `in` into destination[0 .. capacity). The input is
// fetched in chunks of up to 4096 bytes, so the stream may stand past the compressed data
// afterwards; callers reposition it from `consumed`. A negative `limit` fetches without bound,
// otherwise at most `limit` bytes are fetched in total.
//
// The decoder refuses data it cannot decode safely: a stream that does not begin with a clear
// code, a first code after a clear that is not a single byte, a code beyond the next free one,
// more than 4096 codes before the next clear, and output past `capacity`. Input that ends
// before the end code or the closing empty sub-block is not ok either, but sets `truncated`
// when the data began with a clear (what was decoded up to there is kept).
LzwResult decodeLzwStream(ByteReader& in, std::uint8_t* destination, std::int64_t capacity,
                          std::int64_t limit);

// Unbounded variant: the number of input bytes consumed, or -1 on invalid data. Input that
// ends before the end code counts only when it filled all of `capacity` (the whole plane): the
// data then stops at the end of the stream; a plane left short is refused.
std::int64_t decodeLzw(ByteReader& in, std::uint8_t* destination, std::int64_t capacity);

// Bounded variant: reads at most `limit` (>= 0) input bytes; the number of bytes written, or -1
// on invalid data. Input that ends (or reaches the limit) before the end code still gives the
// count written so far: the caller compares it with the plane's size.
std::int64_t decodeLzwBounded(ByteReader& in, std::uint8_t* destination, std::int64_t capacity,
                              std::int64_t limit);
