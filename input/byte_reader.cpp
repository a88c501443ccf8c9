/*
 * Reads typed fields from either a memory block or a QIODevice; when a memory block is set it
 * takes precedence. The fixed-size readers collect their bytes through take, assemble the value
 * from them and store it only on success. A failure sets a flag that stays until clearFailure, yet
 * it does not block later reads, which carry on from the current position. The bulk calls
 * readBytes and skip first test the length against remaining, where a negative result means
 * unknown.
 */
#include "input/byte_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

qint64 ByteReader::pos() const
{
    if (mem)
        return memPos;
    return dev ? dev->pos() : 0;
}

bool ByteReader::seek(qint64 position)
{
    if (mem) {
        if (position < 0 || position > memSize)
            return false;
        memPos = position;
        return true;
    }
    return dev && dev->seek(position);
}

qint64 ByteReader::remaining() const
{
    if (mem)
        return memSize - memPos;
    if (!dev)
        return 0;
    if (dev->isSequential())
        return -1;
    // Clamped because a position past the end would otherwise give a negative count, which fits
    // takes for an unknown size.
    return std::max<qint64>(0, dev->size() - dev->pos());
}

bool ByteReader::fits(qint64 n) const
{
    if (n < 0)
        return false;
    qint64 left = remaining();
    return left < 0 || n <= left;
}

bool ByteReader::atEnd() const
{
    if (mem)
        return memPos >= memSize;
    return !dev || dev->atEnd();
}

void ByteReader::toEnd()
{
    if (mem)
        memPos = memSize;
    else if (dev && !dev->isSequential())
        dev->seek(dev->size());
}

bool ByteReader::take(void* dst, qint64 n)
{
    if ((!dev && !mem) || n < 0) {
        bad = true;
        return false;
    }
    // An empty read succeeds without touching dst, even if an earlier read has failed.
    if (n == 0)
        return true;
    if (mem) {
        // A short read consumes what is there, as on a device.
        qint64 got = std::min(n, memSize - memPos);
        std::memcpy(dst, mem + memPos, size_t(got));
        memPos += got;
        if (got != n) {
            bad = true;
            return false;
        }
        return true;
    }
    // The device returns -1 on error, which differs from n and so counts as a short read.
    qint64 got = dev->read(static_cast<char*>(dst), n);
    if (got != n) {
        bad = true;
        return false;
    }
    return true;
}

bool ByteReader::readU8(std::uint8_t& v)
{
    std::uint8_t b;
    if (!take(&b, 1))
        return false;
    v = b;
    return true;
}

bool ByteReader::readU16(std::uint16_t& v)
{
    std::uint8_t b[2];
    if (!take(b, 2))
        return false;
    // Low byte first: bytes 34 12 (hex) give 0x1234, where readU16BE gives 0x3412.
    v = std::uint16_t(b[0] | (b[1] << 8));
    return true;
}

bool ByteReader::readU16BE(std::uint16_t& v)
{
    std::uint8_t b[2];
    if (!take(b, 2))
        return false;
    v = std::uint16_t((b[0] << 8) | b[1]);
    return true;
}

bool ByteReader::readI16(std::int16_t& v)
{
    std::uint16_t u;
    if (!readU16(u))
        return false;
    v = std::int16_t(u);
    return true;
}

bool ByteReader::readU32(std::uint32_t& v)
{
    std::uint8_t b[4];
    if (!take(b, 4))
        return false;
    v = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
        (std::uint32_t(b[3]) << 24);
    return true;
}

bool ByteReader::readI32(std::int32_t& v)
{
    std::uint32_t u;
    if (!readU32(u))
        return false;
    v = std::int32_t(u);
    return true;
}

bool ByteReader::readF32(float& v)
{
    std::uint32_t u;
    if (!readU32(u))
        return false;
    std::memcpy(&v, &u, sizeof v);
    return true;
}

bool ByteReader::readF64(double& v)
{
    std::uint8_t b[8];
    if (!take(b, 8))
        return false;
    // Starting at the last byte leaves b[0] in the lowest bits, whatever the byte order of the
    // host.
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = (u << 8) | b[i];
    std::memcpy(&v, &u, sizeof v);
    return true;
}

bool ByteReader::readRaw(void* dst, qint64 n)
{
    return take(dst, n);
}

bool ByteReader::readBytes(QByteArray& out, qint64 n)
{
    // A QByteArray is sized here by int, so longer requests are refused. A negative n fails
    // without moving the position.
    if (!fits(n) || n > qint64(std::numeric_limits<int>::max())) {
        // Like a short read: what is there is consumed, so the stream ends here.
        if (n > 0)
            toEnd();
        bad = true;
        return false;
    }
    // The size is known and fits has passed, so one allocation of n bytes is enough.
    if (remaining() >= 0) {
        QByteArray buf(int(n), Qt::Uninitialized);
        if (!take(buf.data(), n))
            return false;
        out = buf;
        return true;
    }
    // Unknown size: grow with what arrives, so a hostile length costs only what was sent.
    QByteArray buf;
    const qint64 chunk = 1 << 20;
    while (buf.size() < n) {
        qint64 part = std::min(chunk, n - buf.size());
        int at = buf.size();
        buf.resize(int(at + part));
        if (!take(buf.data() + at, part))
            return false;
    }
    // Assigned only once every chunk has arrived, so a failure part way leaves out unchanged.
    out = buf;
    return true;
}

bool ByteReader::skip(qint64 n)
{
    if (!fits(n)) {
        if (n > 0)
            toEnd();
        bad = true;
        return false;
    }
    // Must come before dev is used: without a device remaining is 0, so only n = 0 gets past fits,
    // and it returns here.
    if (n == 0)
        return true;
    if (mem) {
        memPos += n;
        return true;
    }
    if (!dev->isSequential()) {
        if (dev->seek(dev->pos() + n))
            return true;
        bad = true;
        return false;
    }
    // A sequential device cannot seek, so the bytes are read and dropped: 5000 go as 4096, then
    // 904.
    char buf[4096];
    while (n > 0) {
        qint64 part = std::min<qint64>(n, sizeof buf);
        if (!take(buf, part))
            return false;
        n -= part;
    }
    return true;
}

// Finding no byte here does not mark the reader failed, so callers can probe for the end.
bool ByteReader::peekU8(std::uint8_t& v) const
{
    char c;
    if (mem) {
        if (memPos >= memSize)
            return false;
        c = mem[memPos];
    } else if (!dev || dev->peek(&c, 1) != 1) {
        return false;
    }
    v = std::uint8_t(c);
    return true;
}
