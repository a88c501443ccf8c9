/*
 * Converts between the 32 stored bytes and FileHeader's fields, assembling numbers byte by byte so
 * that the host's byte order does not matter. fromBytes and toBytes use the same offsets and must
 * be changed together, or a header would not survive a round trip.
 */
#include "input/file_header.h"

#include <cstring>

namespace {

std::uint16_t u16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t u32(const std::uint8_t* p)
{
    // Each byte is widened before shifting, as one of 0x80 or more moved up by 24 would not fit a
    // signed int.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

} // namespace

FileHeader FileHeader::fromBytes(const std::uint8_t* b)
{
    FileHeader h;
    h.magic = {char(b[0]), char(b[1])};
    h.version = u16(b + 2);
    h.byte4 = b[4];
    h.byte5 = b[5];
    h.resolution = u16(b + 6);
    h.width = std::int32_t(u32(b + 8));
    h.height = std::int32_t(u32(b + 12));
    h.bitsPerPixel = std::int16_t(u16(b + 16));
    h.packMode = b[18];
    // Offset 19 plus the 13 bytes of the tail ends exactly at 32.
    std::memcpy(h.tail.data(), b + 19, h.tail.size());
    return h;
}

std::array<std::uint8_t, FileHeader::size> FileHeader::toBytes() const
{
    std::array<std::uint8_t, size> b{};
    b[0] = std::uint8_t(magic[0]);
    b[1] = std::uint8_t(magic[1]);
    put16(&b[2], version);
    b[4] = byte4;
    b[5] = byte5;
    put16(&b[6], resolution);
    put32(&b[8], std::uint32_t(width));
    put32(&b[12], std::uint32_t(height));
    put16(&b[16], std::uint16_t(bitsPerPixel));
    b[18] = packMode;
    std::memcpy(&b[19], tail.data(), tail.size());
    return b;
}

void FileHeader::setWord4(std::uint32_t v)
{
    // For example, 0x00A00005 gives byte4 5, byte5 0 and resolution 160.
    byte4 = std::uint8_t(v);
    byte5 = std::uint8_t(v >> 8);
    resolution = std::uint16_t(v >> 16);
}

std::uint32_t FileHeader::word4() const
{
    return std::uint32_t(byte4) | (std::uint32_t(byte5) << 8) | (std::uint32_t(resolution) << 16);
}
