#pragma once
// The rasterised footprint of one grid cell: which pixels belong to the quadrilateral
// P0 P1 P2 P3. A one-bit bitmap over the cell's bounding box answers the inside test with
// one bit lookup; without it (too large or not allocated) the test falls back to geometry.
#include <QPoint>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

class QuadMask {
public:
    // Boxes whose bitmap would exceed this many bytes keep no bitmap.
    static constexpr std::int64_t maxBitmapBytes = std::int64_t(1) << 26;

    void build(QPoint p0, QPoint p1, QPoint p2, QPoint p3);
    // Points outside the box are never contained.
    bool contains(int x, int y) const
    {
        if (x < xmin || x > xmax || y < ymin || y > ymax)
            return false;
        if (!hasBitmap())
            return containsGeometric(x, y);
        const int bx = x - xmin;
        return (bits_[std::size_t(y - ymin) * stride_ + std::size_t(bx >> 3)] >> (7 - (bx & 7))) & 1;
    }
    // The inside test by geometry alone: on an edge, or an angle sum of 2 pi.
    bool containsGeometric(int x, int y) const;
    bool hasBitmap() const { return !bits_.empty(); }
    // First and last set column of box row y (absolute coordinates); first > last when the
    // row holds no bit. Without a bitmap the whole box row.
    int rowFirst(int y) const { return hasBitmap() ? rowFirst_[std::size_t(y - ymin)] : xmin; }
    int rowLast(int y) const { return hasBitmap() ? rowLast_[std::size_t(y - ymin)] : xmax; }
    // True when box row y holds exactly the columns rowFirst(y)..rowLast(y) (also for a row
    // without any bit, whose range is empty). Without a bitmap never.
    bool rowSolid(int y) const
    {
        return hasBitmap() && (rowSolid_[std::size_t(y - ymin)] || rowFirst(y) > rowLast(y));
    }
    // The bitmap row of box row y (bit 0x80 of byte 0 is column xmin); null without a
    // bitmap or outside the box.
    const std::uint8_t* rowBits(int y) const
    {
        return hasBitmap() && y >= ymin && y <= ymax ? bits_.data() + std::size_t(y - ymin) * stride_
                                                     : nullptr;
    }
    // Bytes per bitmap row (a multiple of 4; bits past the box width are zero).
    std::size_t bitmapStride() const { return stride_; }
    // Builds without a bitmap, as when its allocation fails.
    void buildWithoutBitmap(QPoint p0, QPoint p1, QPoint p2, QPoint p3);

    std::array<QPoint, 4> corners{};
    int xmin = 0;
    int ymin = 0;
    int xmax = -1;
    int ymax = -1;

private:
    void setBounds(QPoint p0, QPoint p1, QPoint p2, QPoint p3);

    std::vector<std::uint8_t> bits_; // rows of stride_ bytes, most significant bit first
    std::size_t stride_ = 0;         // a multiple of 4 bytes
    std::vector<int> rowFirst_;
    std::vector<int> rowLast_;
    std::vector<std::uint8_t> rowSolid_;
    std::mutex buildMutex_; // held while the bitmap is being built
};
