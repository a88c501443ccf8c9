#pragma once
// The in-memory bitmap through which stored pixel planes and pictures of formats beyond the
// toolkit's pass: 1, 4, 8, 16, 24 or 32 bits per pixel, top row first, each row padded to a
// multiple of 4 bytes ((width x bits + 31) / 32 x 4, the platform's device-independent bitmap
// row), 8 bits and below with a 256-entry colour table of (blue, green, red, reserved).
// Files are decoded by Magick++ behind loadFromFile.
#include "input/byte_reader.h"
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace RasterCode {
constexpr std::uint32_t copy = 0x00CC0020;
constexpr std::uint32_t andSource = 0x008800C6;
constexpr std::uint32_t mergePaint = 0x00BB0226;
constexpr std::uint32_t notCopy = 0x00330008;
constexpr std::uint32_t invert = 0x00660046;
} // namespace RasterCode

class ImagingBitmap {
public:
    ImagingBitmap() = default;
    ~ImagingBitmap() = default;
    ImagingBitmap(const ImagingBitmap&) = delete;
    ImagingBitmap& operator=(const ImagingBitmap&) = delete;

    // Sets up the decoding library once (its resource limits included); loadFromFile calls it,
    // other users of Magick++ in the process call it before their first use.
    static void initialiseLibrary();

    // Whether a bitmap can have that many bits per pixel (1, 4, 8, 16, 24 or 32).
    static bool depthSupported(int depth);
    // Row length in bytes of a bitmap of that width and depth, or -1 when it overflows.
    static std::int64_t rowBytes(std::int64_t width, int bitsPerPixel);

    // Decodes a picture file: top-left orientation; a file stored with at most 8 bits per pixel
    // (bilevel, grey, palette) becomes 8 bits with an optimised palette of at most 250 colours,
    // every other file 24 bits (blue, green, red). Returns whether a bitmap was allocated; a
    // file that cannot be read (unknown or refused format, over the limits, corrupt) leaves
    // the holder empty.
    bool loadFromFile(const QString& path);
    // A zero-filled bitmap of that size and depth (1, 4, 8, 16, 24 or 32), within
    // Limits::maxImageSide and maxImagePixels. colours, when given with depth 8, are 256
    // entries of 4 bytes; otherwise an indexed bitmap starts with a grey ramp (black and white
    // at 1 bit).
    bool create(int width, int height, int depth, const quint8* colours = nullptr);
    // Releases the bitmap (and the row block); harmless on an empty holder.
    void free();

    bool isAllocated() const { return allocated; }
    quint16 bitsPerPixel() const { return bpp; }
    int width() const { return w; }
    int height() const { return h; }
    int bytesPerLine() const { return int(stride); }
    // Dots per inch of a loaded file (per-centimetre units converted), 0 for a created bitmap.
    int resolution() const { return dpi; }
    void setResolution(int v) { dpi = v; }

    // Row access through the one-row block: lock nests; row(y) copies row y into the block and
    // returns it; putRow(y) writes the block back to row y. nullptr / no effect outside a lock
    // or for y outside the bitmap.
    bool lock();
    void unlock();
    int lockCount() const { return locks; }
    quint8* rowBuffer() { return rowBlock.empty() ? nullptr : rowBlock.data(); }
    quint8* row(int y);
    void putRow(int y);

    // Direct access to the pixel rows (nullptr when empty or y out of range).
    const quint8* constScanLine(int y) const;
    quint8* scanLine(int y);

    // count colour-table entries from first (4 bytes each: blue, green, red, reserved); no
    // effect on an empty holder; the range is clipped to 0..255.
    void colours(int first, int count, quint8* table) const;
    void setColours(int first, int count, const quint8* table);

    // Writes height rows from data, stride bytes apart (min(stride, bytesPerLine) bytes of each
    // row are taken); the first row of data goes to the bottom when bottomUp is set.
    void putPlane(const quint8* data, std::int64_t stride, bool bottomUp);
    // Reads bytesPerLine x height bytes from a packed block and puts them as a top-down plane.
    bool readPackedPlane(ByteReader& in, int mode);

    // Copies source onto this bitmap with its top-left corner at (x, y), clipped, combining by
    // the raster code (copy, and, merge-paint, not-copy, invert). An empty holder (either one)
    // draws nothing and returns true; different depths or an unknown code return false.
    bool blitFrom(int x, int y, const ImagingBitmap& source, std::uint32_t code);
    // Fills [left, right) x [top, bottom), clipped, with a colour reference 0x00BBGGRR; at 8 bits
    // and below the nearest colour-table entry (squared distance, lowest index on a tie).
    void fillRect(int left, int top, int right, int bottom, std::uint32_t colourRef);

private:
    void releaseRowBlock();

    std::vector<quint8> bits;
    std::vector<quint8> palette; // 256 x 4 bytes for indexed bitmaps
    std::vector<quint8> rowBlock;
    std::int64_t stride = 0;
    quint16 bpp = 0;
    int w = 0;
    int h = 0;
    int dpi = 0;
    int locks = 0;
    bool allocated = false;
};
