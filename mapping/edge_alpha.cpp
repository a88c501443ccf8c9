#include "mapping/edge_alpha.h"

#include <algorithm>

namespace {
// Longest run an edge ramp follows: keeps the cost per edge pixel constant.
constexpr int maxWalk = 9;
// An enclosed one-pixel hole keeps this much of the picture underneath.
constexpr int holeAlpha = 25;
constexpr double holeAlphaLimit = 25.6;
} // namespace

EdgeAlpha::EdgeAlpha(const QImage& mask)
{
    if (mask.isNull() || mask.width() < 1 || mask.height() < 1)
        return;
    // Bits are read raw, most significant first; a least-significant-first mask is
    // brought to that order once.
    const QImage bits =
        mask.format() == QImage::Format_Mono ? mask : mask.convertToFormat(QImage::Format_Mono);
    w = bits.width();
    h = bits.height();
    alphaPlane.assign(std::size_t(w) * h, 0);
    coveredPlane.assign(std::size_t(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        const uchar* src = bits.constScanLine(y);
        std::uint8_t* a = alphaPlane.data() + std::size_t(y) * w;
        std::uint8_t* c = coveredPlane.data() + std::size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            if (!(src[x >> 3] & (0x80 >> (x & 7)))) {
                c[x] = 1;
                a[x] = 255;
            }
        }
    }
}

int EdgeAlpha::walk(int x, int y, int dx, int dy, int sx, int sy) const
{
    int count = 0;
    for (int k = 1; k <= maxWalk; ++k) {
        const int px = x + k * dx;
        const int py = y + k * dy;
        if (!inside(px, py))
            continue;
        if (isCovered(px, py))
            break;
        if (!inside(px + sx, py + sy) || alphaPlane[std::size_t(py + sy) * w + px + sx] != 255)
            break;
        ++count;
    }
    return count;
}

void EdgeAlpha::ramp(int x, int y, int dx, int dy, int n, bool guarded)
{
    const int step = 256 / (n + 2);
    int value = step;
    for (int k = 0; k <= n; ++k) {
        const int px = x + k * dx;
        const int py = y + k * dy;
        if (!inside(px, py))
            continue;
        std::uint8_t& a = at(px, py);
        if (guarded && a != 0 && a < value)
            break;
        a = std::uint8_t(value);
        value += step;
    }
}

void EdgeAlpha::smooth()
{
    if (w < 3 || h < 3)
        return;
    borderRows();
    borderColumns();
    notchesAndHoles();
    interiorCorners();
}

// A step in the first or last row: the ramp runs along the row away from the covered side.
void EdgeAlpha::borderRows()
{
    const int rows[2] = {0, h - 1};
    const int inward[2] = {1, -1};
    for (int r = 0; r < 2; ++r) {
        const int y = rows[r];
        const int sy = inward[r];
        for (int x = 1; x <= w - 2; ++x) {
            if (isCovered(x, y) || !isCovered(x, y + sy))
                continue;
            const bool left = isCovered(x - 1, y);
            const bool right = isCovered(x + 1, y);
            if (left && !right)
                ramp(x, y, 1, 0, walk(x, y, 1, 0, 0, sy), false);
            else if (right && !left)
                ramp(x, y, -1, 0, walk(x, y, -1, 0, 0, sy), false);
        }
    }
}

// The same for the first and last column, ramping up or down.
void EdgeAlpha::borderColumns()
{
    const int columns[2] = {0, w - 1};
    const int inward[2] = {1, -1};
    for (int c = 0; c < 2; ++c) {
        const int x = columns[c];
        const int sx = inward[c];
        for (int y = 1; y <= h - 2; ++y) {
            if (isCovered(x, y) || !isCovered(x + sx, y))
                continue;
            const bool above = isCovered(x, y - 1);
            const bool below = isCovered(x, y + 1);
            if (below && !above)
                ramp(x, y, 0, -1, walk(x, y, 0, -1, sx, 0), false);
            else if (above && !below)
                ramp(x, y, 0, 1, walk(x, y, 0, 1, sx, 0), false);
        }
    }
}

void EdgeAlpha::notchesAndHoles()
{
    for (int y = 1; y <= h - 2; ++y) {
        for (int x = 1; x <= w - 2; ++x) {
            if (isCovered(x, y))
                continue;
            const bool left = isCovered(x - 1, y);
            const bool right = isCovered(x + 1, y);
            const bool above = isCovered(x, y - 1);
            const bool below = isCovered(x, y + 1);
            const int open = !left + !right + !above + !below;
            if (open == 0) {
                if (at(x, y) < holeAlphaLimit)
                    at(x, y) = holeAlpha;
                continue;
            }
            if (open != 1)
                continue;
            // Toward the open side, supported by either neighbour across the walk.
            int dx = 0, dy = 0;
            if (!left)
                dx = -1;
            else if (!right)
                dx = 1;
            else if (!above)
                dy = -1;
            else
                dy = 1;
            int n;
            if (dx != 0)
                n = std::max(walk(x, y, dx, 0, 0, 1), walk(x, y, dx, 0, 0, -1));
            else
                n = std::max(walk(x, y, 0, dy, 1, 0), walk(x, y, 0, dy, -1, 0));
            ramp(x, y, dx, dy, n, false);
        }
    }
}

// Two covered neighbours at a right angle: ramp along the longer of the two open edges
// (ties go along the row), never over a smaller alpha written before.
void EdgeAlpha::interiorCorners()
{
    for (int y = 1; y <= h - 2; ++y) {
        for (int x = 1; x <= w - 2; ++x) {
            if (isCovered(x, y))
                continue;
            const bool left = isCovered(x - 1, y);
            const bool right = isCovered(x + 1, y);
            const bool above = isCovered(x, y - 1);
            const bool below = isCovered(x, y + 1);
            int hx; // horizontal direction of the open side
            int vy; // vertical direction of the open side
            if (right && below && !left && !above) {
                hx = -1;
                vy = -1;
            } else if (right && above && !left && !below) {
                hx = -1;
                vy = 1;
            } else if (left && below && !right && !above) {
                hx = 1;
                vy = -1;
            } else if (left && above && !right && !below) {
                hx = 1;
                vy = 1;
            } else {
                continue;
            }
            // The support of the horizontal walk is the covered row neighbour (opposite of
            // vy), that of the vertical walk the covered column neighbour (opposite of hx).
            const int hn = walk(x, y, hx, 0, 0, -vy);
            const int vn = walk(x, y, 0, vy, -hx, 0);
            if (hn < vn)
                ramp(x, y, 0, vy, vn, true);
            else
                ramp(x, y, hx, 0, hn, true);
        }
    }
}
