#pragma once
// Inflating the zlib streams (RFC 1950) in which stored files keep their pixels, straight into
// the memory that keeps them: a whole picture at once, or row by row through a sink.
#include <QtGlobal>
#include <cstdint>
#include <functional>

// Inflates the n bytes of src into exactly size bytes of dst. True when dst was filled: the
// stream ended at exactly size bytes, or it goes on past them (the rest is not needed and not
// looked at); false when it is corrupt before dst is full or ends short of it. dst may be
// partly written on false.
bool inflateInto(const quint8* src, std::int64_t n, quint8* dst, std::int64_t size);

// The same into rows of rowBytes each: rowAt(y) gives the destination of row y, and rowDone(y),
// when given, runs once row y is complete (to convert it, say) before row y + 1 is asked for.
// One row at a time is all the memory the inflate itself needs.
bool inflateRows(const quint8* src, std::int64_t n, int rows, std::int64_t rowBytes,
                 const std::function<quint8*(int)>& rowAt, const std::function<void(int)>& rowDone = {});
