#pragma once
// Raw transfers of the document file. A transfer never has length 0: a field whose computed
// length is 0 occupies the default length of its kind instead (an empty name one byte, an
// empty node array one 40-byte node), and writers produce exactly those lengths.
#include <QByteArray>
#include <cstdint>

#include "input/byte_reader.h"
#include "input/byte_writer.h"

// The length a field of computed length n occupies in the stream.
inline std::int64_t storedLength(std::int64_t n, std::int64_t defaultLength)
{
    return n == 0 ? defaultLength : n;
}

// Exactly storedLength(n, defaultLength) bytes into out (refused before allocating when the
// stream cannot hold them, or when n is negative).
bool readRawField(ByteReader& in, QByteArray& out, std::int64_t n, std::int64_t defaultLength);
// Consumes storedLength(n, defaultLength) bytes without keeping them.
bool skipRawField(ByteReader& in, std::int64_t n, std::int64_t defaultLength);
// Writes the n bytes of data, or defaultLength zero bytes when n is 0.
bool writeRawField(ByteWriter& out, const void* data, std::int64_t n, std::int64_t defaultLength);
