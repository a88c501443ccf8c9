#include "input/packed_block.h"

#include "input/inflate.h"
#include "input/limits.h"
#include <zlib.h>

#include "input/checked_math.h"

#include <cstring>
#include <limits>
#include <vector>

namespace {
// Deflate cannot expand data by more than 1032 to 1, so a stream of L bytes that claims to
// inflate to more than this is refused before the destination is allocated.
constexpr std::int64_t maxInflateRatio = 1032;
constexpr std::int64_t inflateSlack = 1024;

// Every read in a packed block moves at least one byte, also for a length or size of 0.
bool readAtLeastOne(ByteReader& in, quint8* dst, std::int64_t n)
{
    if (n > 0)
        return in.readRaw(dst, n);
    quint8 dummy;
    return in.readRaw(&dummy, 1);
}

// The start of a block of size bytes, shared by every read and the skip: checks mode and size
// and, in mode 2, reads the stored length. zlibLength is then the length of the zlib stream
// that follows, or -1 when the raw bytes follow. False where the block cannot hold size bytes.
bool readPackedHead(ByteReader& in, std::int64_t size, int mode, std::int64_t& zlibLength)
{
    zlibLength = -1;
    if (mode == PackMode::invalid || size < 0 || size > Limits::maxPackedBlockBytes)
        return false;
    if (mode != PackMode::zlib)
        return true;
    std::uint32_t stored;
    if (!in.readU32(stored))
        return false;
    const std::int64_t length = stored;
    if (length >= size)
        return true;
    if (size > length * maxInflateRatio + inflateSlack)
        return false;
    zlibLength = length;
    return true;
}

// alloc() gives the destination of size bytes, called only once the block's form shows it can
// deliver them; nullptr from it fails the read.
template <typename Alloc> bool readPacked(ByteReader& in, std::int64_t size, int mode, Alloc alloc)
{
    std::int64_t length;
    if (!readPackedHead(in, size, mode, length))
        return false;
    if (length >= 0) {
        const std::int64_t n = length > 0 ? length : 1;
        if (!in.fits(n))
            return false;
        QByteArray packed;
        if (!in.readBytes(packed, n))
            return false;
        quint8* dst = alloc();
        if (!dst)
            return false;
        // A full destination with input left over is accepted; a corrupt or short stream
        // is not, so no part of the plane stays unwritten.
        return inflateInto(reinterpret_cast<const quint8*>(packed.constData()), length, dst, size);
    }
    if (!in.fits(size > 0 ? size : 1))
        return false;
    quint8* dst = size > 0 ? alloc() : nullptr;
    if (size > 0 && !dst)
        return false;
    return readAtLeastOne(in, dst, size);
}
} // namespace

bool readPackedBlock(ByteReader& in, void* destination, std::int64_t size, int mode)
{
    return readPacked(in, size, mode, [&] { return static_cast<quint8*>(destination); });
}

bool readPackedBlock(ByteReader& in, QByteArray& out, std::int64_t size, int mode)
{
    QByteArray buf;
    bool ok = readPacked(in, size, mode, [&]() -> quint8* {
        if (size > std::int64_t(std::numeric_limits<int>::max()))
            return nullptr;
        buf = QByteArray(int(size), Qt::Uninitialized);
        return reinterpret_cast<quint8*>(buf.data());
    });
    if (ok)
        out = buf;
    return ok;
}

bool readPackedRows(ByteReader& in, int rows, std::int64_t rowBytes, int mode,
                    const std::function<quint8*(int)>& rowAt, const std::function<void(int)>& rowDone,
                    const std::function<void(QByteArray, std::int64_t)>& inflateLater)
{
    if (rows < 0 || rowBytes < 0)
        return false;
    auto total = checkedMul(std::int64_t(rows), rowBytes);
    if (!total)
        return false;
    const std::int64_t size = *total;
    std::int64_t length;
    if (!readPackedHead(in, size, mode, length))
        return false;
    if (length >= 0) {
        const std::int64_t n = length > 0 ? length : 1;
        if (!in.fits(n))
            return false;
        QByteArray packed;
        if (!in.readBytes(packed, n))
            return false;
        if (inflateLater) {
            inflateLater(std::move(packed), length);
            return true;
        }
        return inflateRows(reinterpret_cast<const quint8*>(packed.constData()), length, rows, rowBytes, rowAt,
                           rowDone);
    }
    if (!in.fits(size > 0 ? size : 1))
        return false;
    if (size == 0)
        return readAtLeastOne(in, nullptr, 0);
    for (int y = 0; y < rows; ++y) {
        quint8* row = rowAt(y);
        if (!row || !in.readRaw(row, rowBytes))
            return false;
        if (rowDone)
            rowDone(y);
    }
    return true;
}

bool skipPackedBlock(ByteReader& in, std::int64_t size, int mode)
{
    std::int64_t length;
    if (!readPackedHead(in, size, mode, length))
        return false;
    if (length >= 0)
        return in.skip(length > 0 ? length : 1);
    return in.skip(size > 0 ? size : 1);
}

bool writePackedBlock(ByteWriter& out, const void* source, std::int64_t size, int mode)
{
    if (mode == PackMode::invalid || size < 0 || size > Limits::maxPackedBlockBytes)
        return false;
    if (mode == PackMode::zlib) {
        if (size > 0) {
            uLongf packedSize = compressBound(uLong(size));
            std::vector<Bytef> packed(packedSize);
            if (compress(packed.data(), &packedSize, static_cast<const Bytef*>(source), uLong(size)) ==
                    Z_OK &&
                std::int64_t(packedSize) < size) {
                out.writeU32(std::uint32_t(packedSize));
                return out.writeRaw(packed.data(), std::int64_t(packedSize));
            }
        }
        out.writeU32(std::uint32_t(size));
    }
    // The reader takes one byte for an empty block, so one is written.
    if (size == 0)
        return out.writeU8(0);
    return out.writeRaw(source, size);
}
