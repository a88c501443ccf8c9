#pragma once
// Ramp-based smoothing of the staircase edges of a grid's covered region: every uncovered
// pixel next to the region gets an alpha that says how much of the picture underneath it
// keeps (255 - alpha is the weight of a covered neighbour's design colour).
#include <QImage>
#include <cstdint>
#include <memory>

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
    const std::uint8_t* alphaRow(int y) const { return alphaPlane.get() + std::size_t(y) * w; }
    const std::uint8_t* coveredRow(int y) const { return coveredPlane.get() + std::size_t(y) * w; }
    std::uint8_t alpha(int x, int y) const { return alphaRow(y)[x]; }
    bool covered(int x, int y) const { return coveredRow(y)[x] != 0; }

private:
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    bool isCovered(int x, int y) const { return coveredPlane[std::size_t(y) * w + x] != 0; }
    std::uint8_t& at(int x, int y) { return alphaPlane[std::size_t(y) * w + x]; }

    // Uncovered pixels passed from (x, y) in direction (dx, dy), at most 9, while the
    // support neighbour at offset (sx, sy) of each is fully opaque.
    int walk(int x, int y, int dx, int dy, int sx, int sy) const;
    // Alphas step, 2 step, ... over the start and the n pixels after it.
    void ramp(int x, int y, int dx, int dy, int n, bool guarded);

    void borderRows();
    void borderColumns();
    // Runs body(x, y) on every uncovered interior pixel, row by row.
    template <typename Body> void forInterior(Body body);
    void notchesAndHoles();
    void interiorCorners();

    QImage bits; // the mask, most significant bit first
    int w = 0;
    int h = 0;
    std::unique_ptr<std::uint8_t[]> alphaPlane;
    std::unique_ptr<std::uint8_t[]> coveredPlane;
};
