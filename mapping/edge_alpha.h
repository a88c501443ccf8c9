#pragma once
// Ramp-based smoothing of the staircase edges of a grid's covered region: every uncovered
// pixel next to the region gets an alpha that says how much of the picture underneath it
// keeps (255 - alpha is the weight of a covered neighbour's design colour).
#include <QImage>
#include <cstdint>

class EdgeAlpha {
public:
    // From a one-bit mask in which bit 0 marks a covered pixel: covered pixels get alpha
    // 255, the others 0. Any size, including empty.
    explicit EdgeAlpha(const QImage& mask);

    // The four passes (border rows, border columns, notches and holes, interior corners).
    // A region smaller than 3 x 3 is left as it is.
    void smooth();

    int width() const { return w; }
    int height() const { return h; }
    // The smoothing gives alphas to few pixels, all uncovered, and never 0: it writes only
    // those, and marks each in a one-bit plane laid out as the mask (most significant bit
    // first, bit 1 for a pixel with an alpha of its own). A row's alpha bytes hold
    // something only where its marks are set; every other uncovered pixel has alpha 0.
    const uchar* markedRow(int y) const { return marks + y * marksStride; }
    const std::uint8_t* alphaRow(int y) const { return alphas + y * alphasStride; }
    bool covered(int x, int y) const { return isCovered(x, y); }
    std::uint8_t alpha(int x, int y) const { return isCovered(x, y) ? 255 : value(x, y); }

private:
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    bool isCovered(int x, int y) const { return !(maskBits[y * maskStride + (x >> 3)] & (0x80 >> (x & 7))); }
    bool isMarked(int x, int y) const { return marks[y * marksStride + (x >> 3)] & (0x80 >> (x & 7)); }
    std::uint8_t value(int x, int y) const { return isMarked(x, y) ? alphas[y * alphasStride + x] : 0; }
    void set(int x, int y, std::uint8_t a)
    {
        alphas[y * alphasStride + x] = a;
        marks[y * marksStride + (x >> 3)] |= uchar(0x80 >> (x & 7));
    }

    // Uncovered pixels passed from (x, y) in direction (dx, dy), at most 9, while the
    // support neighbour at offset (sx, sy) of each is covered.
    int walk(int x, int y, int dx, int dy, int sx, int sy) const;
    // Alphas step, 2 step, ... over the start and the n pixels after it.
    void ramp(int x, int y, int dx, int dy, int n, bool guarded);

    // A hole to fill or a ramp to run, found by the scan of the interior.
    struct Step {
        enum Kind : std::uint8_t { hole, ramp, guardedRamp };
        int x, y;
        std::int8_t dx, dy;
        std::uint8_t n;
        Kind kind;
    };

    void borderRows();
    void borderColumns();
    // Runs body(x) on every uncovered pixel of interior row y that can start a step.
    template <typename Body> void forInteriorRow(int y, Body body) const;
    void notchesHolesAndCorners();

    QImage bits; // the mask, most significant bit first
    QImage markPlane;
    QImage alphaPlane;
    int w = 0;
    int h = 0;
    const uchar* maskBits = nullptr;
    qsizetype maskStride = 0;
    uchar* marks = nullptr;
    qsizetype marksStride = 0;
    std::uint8_t* alphas = nullptr;
    qsizetype alphasStride = 0;
};
