#include "mapping/edge_alpha.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "raster/picture_memory.h"

namespace {
// Longest run an edge ramp follows: keeps the cost per edge pixel constant.
constexpr int maxWalk = 9;
// An enclosed one-pixel hole keeps this much of the picture underneath.
constexpr int holeAlpha = 25;
constexpr double holeAlphaLimit = 25.6;
// Below this many pixels the threads cost more than they save.
constexpr std::size_t parallelPixels = 256 * 1024;
} // namespace

EdgeAlpha::EdgeAlpha(const QImage& mask)
{
    if (mask.isNull() || mask.width() < 1 || mask.height() < 1)
        return;
    // Bits are read raw, most significant first; a least-significant-first mask is
    // brought to that order once.
    bits = mask.format() == QImage::Format_Mono ? mask : mask.convertToFormat(QImage::Format_Mono);
    // The pooled pictures of the render keep their memory from request to request; the
    // alpha bytes are read only where marked, so only the marks start zeroed.
    markPlane = newPicture(mask.width(), mask.height(), QImage::Format_Mono, PictureBytes::zeroed);
    alphaPlane = newPicture(mask.width(), mask.height(), QImage::Format_Grayscale8);
    if (bits.isNull() || markPlane.isNull() || alphaPlane.isNull())
        throw std::bad_alloc();
    w = bits.width();
    h = bits.height();
    maskBits = bits.constBits();
    maskStride = bits.bytesPerLine();
    marks = markPlane.bits();
    marksStride = markPlane.bytesPerLine();
    alphas = alphaPlane.bits();
    alphasStride = alphaPlane.bytesPerLine();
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
        if (!inside(px + sx, py + sy) || !isCovered(px + sx, py + sy))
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
        if (guarded) {
            const int a = this->value(px, py);
            if (a != 0 && a < value)
                break;
        }
        set(px, py, std::uint8_t(value));
        value += step;
    }
}

void EdgeAlpha::smooth()
{
    if (w < 3 || h < 3)
        return;
    borderRows();
    borderColumns();
    notchesHolesAndCorners();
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

// Runs of the mask in which no pixel can start a notch, hole or corner are passed over,
// 64 or 8 pixels at a time: all covered, or all uncovered with nothing covered beside,
// above or below. Reading the bits instead of the byte plane keeps a large box cheap.
template <typename Body> void EdgeAlpha::forInteriorRow(int y, Body body) const
{
    auto word = [](const uchar* row, int x) {
        std::uint64_t v;
        std::memcpy(&v, row + (x >> 3), 8);
        return v;
    };
    const uchar* row = maskBits + y * maskStride;
    const uchar* up = row - maskStride;
    const uchar* down = row + maskStride;
    // Run [start, start + n) is quiet; pixels outside the box count as uncovered.
    auto quiet = [&](int start, int n, bool covered, bool free) {
        if (covered)
            return true;
        return free && (start == 0 || !isCovered(start - 1, y)) &&
               (start + n >= w || !isCovered(start + n, y));
    };
    int x = 1;
    while (x <= w - 2) {
        const int word0 = x & ~63;
        if ((x == 1 || (x & 63) == 0) && word0 + 64 <= w) {
            const std::uint64_t here = word(row, word0);
            const bool free =
                here == ~std::uint64_t(0) && word(up, word0) == here && word(down, word0) == here;
            if (quiet(word0, 64, here == 0, free)) {
                x = word0 + 64;
                continue;
            }
        }
        const int byte0 = x & ~7;
        if ((x == 1 || (x & 7) == 0) && byte0 + 8 <= w) {
            const uchar here = row[x >> 3];
            const bool free = here == 0xFF && up[x >> 3] == 0xFF && down[x >> 3] == 0xFF;
            if (quiet(byte0, 8, here == 0, free)) {
                x = byte0 + 8;
                continue;
            }
        }
        if (!isCovered(x, y))
            body(x);
        ++x;
    }
}

// The notches and holes, then the interior corners, over the uncovered interior pixels in
// row order. What each pixel starts (a hole, a ramp's direction and length, a corner's
// choice of edge) depends on the coverage alone, so the rows are scanned in any order, on
// several threads for a large box, into one list per band of rows; the lists are then
// played in row order, the notches' before the corners', as the two passes ran them.
void EdgeAlpha::notchesHolesAndCorners()
{
    constexpr int bandRows = 32;
    const int bands = (h - 2 + bandRows - 1) / bandRows;
    std::vector<std::vector<Step>> notches(static_cast<std::size_t>(bands));
    std::vector<std::vector<Step>> corners(static_cast<std::size_t>(bands));
#pragma omp parallel for schedule(dynamic, 1) if (std::size_t(w) * std::size_t(h) >= parallelPixels)
    for (int band = 0; band < bands; ++band) {
        std::vector<Step>& notchSteps = notches[std::size_t(band)];
        std::vector<Step>& cornerSteps = corners[std::size_t(band)];
        const int end = std::min(h - 1, 1 + (band + 1) * bandRows);
        for (int y = 1 + band * bandRows; y < end; ++y)
            forInteriorRow(y, [&](int x) {
                const bool left = isCovered(x - 1, y);
                const bool right = isCovered(x + 1, y);
                const bool above = isCovered(x, y - 1);
                const bool below = isCovered(x, y + 1);
                const int open = !left + !right + !above + !below;
                if (open == 0) {
                    notchSteps.push_back({x, y, 0, 0, 0, Step::hole});
                } else if (open == 1) {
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
                    notchSteps.push_back(
                        {x, y, std::int8_t(dx), std::int8_t(dy), std::uint8_t(n), Step::ramp});
                } else if (left != right && above != below) {
                    // Two covered neighbours at a right angle: ramp along the longer of the
                    // two open edges (ties go along the row), never over a smaller alpha
                    // written before. The open sides lie away from the covered column and
                    // row neighbours; each walk leans on the covered neighbour across it.
                    const int hx = right ? -1 : 1;
                    const int vy = below ? -1 : 1;
                    const int hn = walk(x, y, hx, 0, 0, -vy);
                    const int vn = walk(x, y, 0, vy, -hx, 0);
                    if (hn < vn)
                        cornerSteps.push_back(
                            {x, y, 0, std::int8_t(vy), std::uint8_t(vn), Step::guardedRamp});
                    else
                        cornerSteps.push_back(
                            {x, y, std::int8_t(hx), 0, std::uint8_t(hn), Step::guardedRamp});
                }
            });
    }
    auto play = [this](const std::vector<std::vector<Step>>& lists) {
        for (const std::vector<Step>& steps : lists)
            for (const Step& s : steps) {
                if (s.kind == Step::hole) {
                    if (value(s.x, s.y) < holeAlphaLimit)
                        set(s.x, s.y, holeAlpha);
                } else {
                    ramp(s.x, s.y, s.dx, s.dy, s.n, s.kind == Step::guardedRamp);
                }
            }
    };
    play(notches);
    play(corners);
}
