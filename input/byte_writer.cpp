/*
 * Writes typed fields, low byte first except in writeU16BE, to a byte array or a device.
 * Everything ends in writeRaw, which returns the running good flag and not just its own result, so
 * after one failure later calls report false too.
 */
#include "input/byte_writer.h"

#include <cstring>
#include <limits>

bool ByteWriter::writeRaw(const void* src, qint64 n)
{
    if (n < 0 || (!dev && !bytes)) {
        good = false;
        return false;
    }
    if (n == 0)
        return good;
    if (bytes) {
        // Compared by subtraction so that the sum cannot overflow; a block that would not fit is
        // left out whole.
        if (n > std::numeric_limits<int>::max() - bytes->size())
            good = false;
        else
            bytes->append(static_cast<const char*>(src), int(n));
    } else if (dev->write(static_cast<const char*>(src), n) != n) {
        good = false;
    }
    return good;
}

bool ByteWriter::writeU8(std::uint8_t v)
{
    return writeRaw(&v, 1);
}

bool ByteWriter::writeU16(std::uint16_t v)
{
    std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
    return writeRaw(b, 2);
}

bool ByteWriter::writeU16BE(std::uint16_t v)
{
    std::uint8_t b[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
    return writeRaw(b, 2);
}

bool ByteWriter::writeI16(std::int16_t v)
{
    return writeU16(std::uint16_t(v));
}

bool ByteWriter::writeU32(std::uint32_t v)
{
    std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    return writeRaw(b, 4);
}

bool ByteWriter::writeI32(std::int32_t v)
{
    return writeU32(std::uint32_t(v));
}

bool ByteWriter::writeF32(float v)
{
    std::uint32_t u;
    // The bit pattern is copied, not converted, so every float value keeps its exact bits.
    std::memcpy(&u, &v, sizeof u);
    return writeU32(u);
}

bool ByteWriter::writeF64(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = std::uint8_t(u >> (8 * i));
    return writeRaw(b, 8);
}

bool ByteWriter::writeZeros(qint64 n)
{
    static const char zeros[4096] = {};
    // Stops at the first failure; 10000 zeros go out as 4096, 4096 and 1808. A negative n writes
    // nothing.
    while (n > 0 && good) {
        qint64 part = n < qint64(sizeof zeros) ? n : qint64(sizeof zeros);
        writeRaw(zeros, part);
        n -= part;
    }
    return good;
}
