#pragma once
// The packed block in which stored files keep pixel planes: in mode 2 a u32 length L, then
// either L bytes of a zlib stream (when L is below the block's size) or the raw bytes; in
// every mode but 1 (never valid) without a length, just the raw bytes.
#include "input/byte_reader.h"
#include "input/byte_writer.h"
#include <QByteArray>
#include <cstdint>
#include <functional>

namespace PackMode {
constexpr int raw = 0;
constexpr int invalid = 1;
constexpr int zlib = 2;
} // namespace PackMode

// Fills size bytes of destination from a packed block. False on mode 1 (nothing consumed), a
// missing length, a short read, a size beyond Limits::maxPackedBlockBytes, or a zlib stream
// that is corrupt or inflates to fewer than size bytes.
bool readPackedBlock(ByteReader& in, void* destination, std::int64_t size, int mode);
// The same into out (resized to size), allocating only once the stored length shows that the
// stream can hold size bytes.
bool readPackedBlock(ByteReader& in, QByteArray& out, std::int64_t size, int mode);

// The same block, of rows x rowBytes bytes, delivered a row at a time: rowAt(y) gives the
// destination of row y and rowDone(y), when given, runs once it is filled. Only the stored
// bytes and the rows themselves are held, never the whole plane a second time.
// With inflateLater, a deflated plane's stream is handed to it (the bytes and the stream's
// length) instead of being inflated here, for inflateRows(stream, length, rows, rowBytes, ...)
// to be called on it elsewhere; a plane stored raw still reads here.
bool readPackedRows(ByteReader& in, int rows, std::int64_t rowBytes, int mode,
                    const std::function<quint8*(int)>& rowAt, const std::function<void(int)>& rowDone = {},
                    const std::function<void(QByteArray, std::int64_t)>& inflateLater = {});
// Passes over a packed block of size bytes, with the checks of a read but without inflating:
// false where a read would fail before its inflate.
bool skipPackedBlock(ByteReader& in, std::int64_t size, int mode);

// The writing twin: in mode 2 the zlib stream when it is shorter than size, else the raw bytes
// with L = size. Returns whether every write succeeded; mode 1 fails at once.
bool writePackedBlock(ByteWriter& out, const void* source, std::int64_t size, int mode);
