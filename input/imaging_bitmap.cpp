/*
 * Holds a picture in memory as one top-down block of pixel rows, padded to four bytes, with a
 * 256-entry colour table, and copies, fills and loads into it. create sets the size, depth and row
 * length that the other methods work from, and free returns to the empty state. Callers reach
 * pixels directly through scanLine, or through a single row buffer that lasts from lock to the
 * matching unlock, is filled by row and stored by putRow.
 */
#include "input/imaging_bitmap.h"

#include "input/checked_math.h"
#include "input/packed_block.h"

#include <algorithm>
#include <cstring>

namespace {
// Raster codes on pixel values (indices on indexed bitmaps, as the platform's block copy does).
bool rasterOp(std::uint32_t code, quint8 (**op)(quint8, quint8))
{
    // Each operation works on a whole byte, so at 1 and 4 bits notCopy and mergePaint set bits
    // above the pixel, which blitFrom masks off.
    switch (code) {
    case RasterCode::copy:
        *op = [](quint8, quint8 s) { return s; };
        return true;
    case RasterCode::andSource:
        *op = [](quint8 d, quint8 s) { return quint8(d & s); };
        return true;
    case RasterCode::mergePaint:
        *op = [](quint8 d, quint8 s) { return quint8(d | ~s); };
        return true;
    case RasterCode::notCopy:
        *op = [](quint8, quint8 s) { return quint8(~s); };
        return true;
    case RasterCode::invert:
        *op = [](quint8 d, quint8 s) { return quint8(d ^ s); };
        return true;
    default:
        return false;
    }
}

// Pixel x of a row at 1 or 4 bits per pixel, most significant bits first.
int subBytePixel(const quint8* row, int x, int bpp)
{
    int perByte = 8 / bpp;
    // At 4 bits, x = 3 falls in byte 1 with shift 8 - 4 * 2 = 0, the low half; at 1 bit, x = 10
    // falls in byte 1 with shift 5.
    int shift = 8 - bpp * (x % perByte + 1);
    return (row[x / perByte] >> shift) & ((1 << bpp) - 1);
}

// Changes only the bits under the mask, so the other pixels in the same byte survive.
void setSubBytePixel(quint8* row, int x, int bpp, int v)
{
    int perByte = 8 / bpp;
    int shift = 8 - bpp * (x % perByte + 1);
    int mask = ((1 << bpp) - 1) << shift;
    row[x / perByte] = quint8((row[x / perByte] & ~mask) | ((v << shift) & mask));
}
} // namespace

bool ImagingBitmap::depthSupported(int depth)
{
    return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// Rounds a row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, and (120 + 31) / 32 = 4
// words, or 16 bytes. Gives -1 when the product overflows or passes 2^40 bits.
std::int64_t ImagingBitmap::rowBytes(std::int64_t width, int bitsPerPixel)
{
    auto bitsPerRow = checkedMul(width, bitsPerPixel);
    if (!bitsPerRow || *bitsPerRow > (std::int64_t(1) << 40))
        return -1;
    return (*bitsPerRow + 31) / 32 * 4;
}

// The old contents go first, so a failed create leaves an empty bitmap, not the previous picture.
// allocated is set last, once the blocks and the measures agree.
bool ImagingBitmap::create(int width, int height, int depth, const quint8* colours)
{
    free();
    if (!depthSupported(depth) || !imageSizeAllowed(width, height))
        return false;
    std::int64_t line = rowBytes(width, depth);
    auto total = checkedMul(line, height);
    if (line < 0 || !total)
        return false;
    try {
        bits.assign(size_t(*total), 0);
        palette.assign(256 * 4, 0);
    } catch (const std::bad_alloc&) {
        bits.clear();
        palette.clear();
        return false;
    }
    // Indexed bitmaps start with a grey ramp over their index range.
    if (depth <= 8) {
        int levels = 1 << depth;
        for (int i = 0; i < levels; ++i) {
            // Steps of 17 at 4 bits (255 / 15), and just 0 and 255 at 1 bit.
            quint8 g = quint8(i * 255 / (levels - 1));
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = g;
        }
    }
    // A caller's table is used at 8 bits alone and must hold all 1024 bytes.
    if (depth == 8 && colours)
        std::memcpy(palette.data(), colours, 256 * 4);
    stride = line;
    bpp = quint16(depth);
    w = width;
    h = height;
    dpi = 0;
    allocated = true;
    return true;
}

void ImagingBitmap::free()
{
    if (!allocated)
        return;
    // The row block belongs to the bitmap; it goes with it whatever the lock depth.
    releaseRowBlock();
    std::vector<quint8>().swap(bits);
    palette.clear();
    stride = 0;
    bpp = 0;
    w = 0;
    h = 0;
    allocated = false;
}

void ImagingBitmap::releaseRowBlock()
{
    locks = 0;
    std::vector<quint8>().swap(rowBlock);
}

// Locks nest, and the row buffer is made by the first. A failed allocation takes its count back
// through unlock, so a false result must not be paired with another unlock.
bool ImagingBitmap::lock()
{
    if (!allocated)
        return false;
    ++locks;
    if (!rowBlock.empty())
        return true;
    try {
        rowBlock.assign(size_t(std::max<std::int64_t>(stride, 1)), 0);
    } catch (const std::bad_alloc&) {
        unlock();
        return false;
    }
    return true;
}

void ImagingBitmap::unlock()
{
    --locks;
    if (locks > 0)
        return;
    releaseRowBlock();
}

// Every row shares the one buffer, so the next call overwrites the bytes of the last, and changes
// reach the picture only through putRow.
quint8* ImagingBitmap::row(int y)
{
    if (rowBlock.empty() || !allocated || y < 0 || y >= h)
        return nullptr;
    std::memcpy(rowBlock.data(), bits.data() + y * stride, size_t(stride));
    return rowBlock.data();
}

void ImagingBitmap::putRow(int y)
{
    if (rowBlock.empty() || !allocated || y < 0 || y >= h)
        return;
    std::memcpy(bits.data() + y * stride, rowBlock.data(), size_t(stride));
}

const quint8* ImagingBitmap::constScanLine(int y) const
{
    if (!allocated || y < 0 || y >= h)
        return nullptr;
    return bits.data() + y * stride;
}

quint8* ImagingBitmap::scanLine(int y)
{
    if (!allocated || y < 0 || y >= h)
        return nullptr;
    return bits.data() + y * stride;
}

void ImagingBitmap::colours(int first, int count, quint8* table) const
{
    if (!allocated || first < 0 || count <= 0 || first >= 256)
        return;
    // Entries past 255 are cut off: first 250 with count 10 copies 6 entries, 24 bytes, and leaves
    // the rest of table untouched.
    count = std::min(count, 256 - first);
    std::memcpy(table, palette.data() + 4 * first, size_t(4 * count));
}

void ImagingBitmap::setColours(int first, int count, const quint8* table)
{
    if (!allocated || first < 0 || count <= 0 || first >= 256)
        return;
    count = std::min(count, 256 - first);
    std::memcpy(palette.data() + 4 * first, table, size_t(4 * count));
}

// Copies the shorter of the two row lengths, so a narrower source leaves the ends of the rows as
// they were. data must hold h rows spaced dataStride apart; with bottomUp its first row lands in
// row h - 1.
void ImagingBitmap::putPlane(const quint8* data, std::int64_t dataStride, bool bottomUp)
{
    if (!allocated || !data || dataStride < 0)
        return;
    size_t take = size_t(std::min(dataStride, stride));
    for (int i = 0; i < h; ++i) {
        int y = bottomUp ? h - 1 - i : i;
        std::memcpy(bits.data() + y * stride, data + i * dataStride, take);
    }
}

bool ImagingBitmap::readPackedPlane(ByteReader& in, int mode)
{
    if (!allocated)
        return false;
    // The stored plane is top-down at this bitmap's row length, so it is inflated in place.
    if (readPackedBlock(in, bits.data(), stride * h, mode))
        return true;
    // A failed read leaves the plane as it was made, not half written.
    std::fill(bits.begin(), bits.end(), quint8(0));
    return false;
}

bool ImagingBitmap::blitFrom(int x, int y, const ImagingBitmap& source, std::uint32_t code)
{
    quint8 (*op)(quint8, quint8) = nullptr;
    if (!rasterOp(code, &op))
        return false;
    // An empty bitmap on either side counts as done, while an unknown code or a different depth is
    // refused, since no conversion is made here.
    if (!allocated || !source.allocated)
        return true;
    if (source.bpp != bpp)
        return false;
    // Clip the source rectangle to this bitmap once.
    std::int64_t x0 = std::max<std::int64_t>(0, x), y0 = std::max<std::int64_t>(0, y);
    // Summed in 64 bits so that a large x cannot overflow. A source 10 wide at x = -3 on a bitmap
    // 5 wide gives x0 = 0 and x1 = min(5, 7) = 5, so source pixels 3 to 7 are used.
    std::int64_t x1 = std::min<std::int64_t>(w, std::int64_t(x) + source.w);
    std::int64_t y1 = std::min<std::int64_t>(h, std::int64_t(y) + source.h);
    if (x0 >= x1 || y0 >= y1)
        return true;
    for (std::int64_t dy = y0; dy < y1; ++dy) {
        quint8* d = bits.data() + dy * stride;
        const quint8* s = source.bits.data() + (dy - y) * source.stride;
        if (bpp >= 8) {
            int bytes = bpp / 8;
            quint8* dp = d + x0 * bytes;
            const quint8* sp = s + (x0 - x) * bytes;
            std::int64_t n = (x1 - x0) * bytes;
            if (code == RasterCode::copy) {
                std::memcpy(dp, sp, size_t(n));
            } else {
                for (std::int64_t i = 0; i < n; ++i)
                    dp[i] = op(dp[i], sp[i]);
            }
        } else {
            int mask = (1 << bpp) - 1;
            for (std::int64_t dx = x0; dx < x1; ++dx) {
                int sv = subBytePixel(s, int(dx - x), bpp);
                int dv = subBytePixel(d, int(dx), bpp);
                setSubBytePixel(d, int(dx), bpp, op(quint8(dv), quint8(sv)) & mask);
            }
        }
    }
    return true;
}

void ImagingBitmap::fillRect(int left, int top, int right, int bottom, std::uint32_t colourRef)
{
    if (!allocated)
        return;
    int x0 = std::max(0, left), y0 = std::max(0, top);
    int x1 = std::min(w, right), y1 = std::min(h, bottom);
    if (x0 >= x1 || y0 >= y1)
        return;
    // Red sits in the lowest byte, so 0x0000FF is pure red, while the colour table and the pixels
    // store blue first.
    int red = colourRef & 0xFF, green = (colourRef >> 8) & 0xFF, blue = (colourRef >> 16) & 0xFF;
    if (bpp <= 8) {
        // The nearest colour-table entry; the lowest index wins a tie.
        int levels = 1 << bpp, best = 0;
        long bestDistance = -1;
        // Only entries that an index of this depth can reach are tried. On the starting 1-bit
        // ramp, grey 127 gives index 0 and grey 128 gives index 1.
        for (int i = 0; i < levels; ++i) {
            long db = palette[4 * i] - blue, dg = palette[4 * i + 1] - green, dr = palette[4 * i + 2] - red;
            long distance = db * db + dg * dg + dr * dr;
            if (bestDistance < 0 || distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        for (int y = y0; y < y1; ++y) {
            quint8* d = bits.data() + std::int64_t(y) * stride;
            if (bpp == 8)
                std::memset(d + x0, best, size_t(x1 - x0));
            else
                for (int x = x0; x < x1; ++x)
                    setSubBytePixel(d, x, bpp, best);
        }
        return;
    }
    quint8 pixel[4] = {quint8(blue), quint8(green), quint8(red), 0};
    int bytes = bpp / 8;
    if (bpp == 16) {
        // 5-5-5 red, green, blue in a little-endian word.
        quint16 v = quint16(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
        // Red 255, green 128 and blue 0 become 31 << 10 | 16 << 5 = 0x7E00, stored as 00 then 7E.
        pixel[0] = quint8(v);
        pixel[1] = quint8(v >> 8);
    }
    for (int y = y0; y < y1; ++y) {
        quint8* d = bits.data() + std::int64_t(y) * stride + std::int64_t(x0) * bytes;
        for (int x = x0; x < x1; ++x, d += bytes)
            std::memcpy(d, pixel, size_t(bytes));
    }
}
