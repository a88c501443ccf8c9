#pragma once
// Builds design files byte by byte from their stored layouts, independently of the system's
// own writer, so that every generation of the form can be read back in tests.
#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "tests/input/lzw_encoder.h"

namespace fixture {

struct Bytes {
    QByteArray b;

    Bytes& u8(int v)
    {
        b.append(char(v));
        return *this;
    }
    Bytes& u16(int v)
    {
        u8(v & 255);
        return u8((v >> 8) & 255);
    }
    Bytes& u16be(int v)
    {
        u8((v >> 8) & 255);
        return u8(v & 255);
    }
    Bytes& u32(std::uint32_t v)
    {
        u16(int(v & 0xFFFF));
        return u16(int(v >> 16));
    }
    Bytes& i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    Bytes& f64(double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u32(std::uint32_t(bits));
        return u32(std::uint32_t(bits >> 32));
    }
    Bytes& zeros(int n)
    {
        b.append(QByteArray(n, '\0'));
        return *this;
    }
    Bytes& raw(const QByteArray& a)
    {
        b.append(a);
        return *this;
    }
    int size() const { return b.size(); }
};

struct Rgb {
    int r, g, b;
};

// Colour of entry i in the fixtures' palettes: distinct for every index.
inline Rgb entryColour(int i)
{
    return {(i * 7 + 3) & 255, (i * 13 + 1) & 255, (255 - i) & 255};
}

inline std::uint32_t rgbWord(Rgb c)
{
    return std::uint32_t(c.b) | (std::uint32_t(c.g) << 8) | (std::uint32_t(c.r) << 16);
}

// The 32-byte header; bytes 19-31 carry a marker so that copying them can be checked.
inline Bytes header(const char magic[2], int version, std::int32_t width, std::int32_t height, int bpp,
                    int packMode)
{
    Bytes h;
    h.u8(magic[0]).u8(magic[1]).u16(version).u8(0x11).u8(0x22).u16(0x3344);
    h.i32(width).i32(height).u16(bpp).u8(packMode);
    for (int i = 19; i < 32; ++i)
        h.u8(i);
    return h;
}

// Palette blocks of plain colours (kind 0, no texts) in the three layouts.
inline Bytes paletteLayout0()
{
    Bytes p;
    for (int i = 0; i < 256; ++i)
        p.u16(0).u16(0).u8(0).u8(0).u32(rgbWord(entryColour(i)));
    return p;
}

inline Bytes paletteLayout1()
{
    Bytes p;
    for (int i = 0; i < 256; ++i)
        p.u16(0).u16(0).u8(0).u32(rgbWord(entryColour(i)));
    return p;
}

inline Bytes paletteLayout2(int currentIndex, int colourCount)
{
    Bytes p;
    p.u32(0).u16(currentIndex).u16(colourCount);
    for (int i = 0; i < 256; ++i) {
        const Rgb c = entryColour(i);
        p.u32(0).u8(0).u16(0).u16(0).u8(0).u8(0).u16(0).u16(0).u16(0).u32(rgbWord(c));
        p.f64(c.r).f64(c.g).f64(c.b).f64(999.0);
    }
    return p;
}

// 225 old colour records of 6-bit components; record k is entry k + 1 once read.
inline Bytes oldRecords()
{
    Bytes p;
    for (int k = 0; k < 225; ++k)
        p.u8(0).u8(k % 64).u8((k * 3) % 64).u8(63 - k % 64).u16(0).u8(0).u8(0);
    return p;
}

inline int expand6(int v)
{
    return ((v << 2) | (v >> 4)) & 255;
}

// Colour of entry i after reading the old records (entry 0 black, 226.. grey).
inline Rgb oldEntryColour(int i)
{
    if (i == 0)
        return {0, 0, 0};
    if (i > 225)
        return {i, i, i};
    const int k = i - 1;
    return {expand6(k % 64), expand6((k * 3) % 64), expand6(63 - k % 64)};
}

// Packed blocks: mode 2 as a zlib stream with its length, other modes raw.
inline Bytes packed(const QByteArray& data, int mode)
{
    Bytes p;
    if (mode != 2)
        return p.raw(data);
    uLongf len = compressBound(uLong(data.size()));
    QByteArray z(int(len), '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(data.constData()),
             uLong(data.size()));
    z.resize(int(len));
    if (z.size() >= data.size())
        return p.u32(std::uint32_t(data.size())).raw(data);
    return p.u32(std::uint32_t(z.size())).raw(z);
}

// An 8-bit index plane whose pixel (x, y) is a function of both coordinates.
inline std::uint8_t indexAt(int x, int y)
{
    return std::uint8_t((x * 3 + y * 5) % 11 + (x / 7) % 3);
}

// Rows of `width` pixels, each followed by zeros up to `stride` bytes.
inline QByteArray indexRows(int width, int height, int stride, int x0 = 0, int y0 = 0)
{
    QByteArray out;
    for (int y = 0; y < height; ++y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < width; ++x)
            row[x] = char(indexAt(x0 + x, y0 + y));
        out += row;
    }
    return out;
}

// 24-bit rows (blue, green, red) of the colour picture used for non-indexed fixtures.
inline QByteArray colourRows(int width, int height, int stride, int x0 = 0, int y0 = 0)
{
    QByteArray out;
    for (int y = 0; y < height; ++y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < width; ++x) {
            row[3 * x] = char((x0 + x) * 5);
            row[3 * x + 1] = char((y0 + y) * 9);
            row[3 * x + 2] = char((x0 + x + y0 + y) * 3);
        }
        out += row;
    }
    return out;
}

inline int dibStride(int width, int bpp)
{
    return (width * bpp + 31) / 32 * 4;
}

} // namespace fixture
