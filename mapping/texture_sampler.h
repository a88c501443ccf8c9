#pragma once
// Per-cell and per-pixel machinery of the grid warp: the cell's parameter block, the
// position of a pixel inside its cell, the fold displacement, the texture sampler with its
// neighbour-derived box filter, and the key-colour test.
#include <QImage>
#include <QPoint>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "document/document.h"
#include "document/grid.h"
#include "mapping/quad_mask.h"
#include "mapping/texture_sums.h"

// What the warp hands to one cell.
struct QuadParams {
    std::array<QPoint, 4> corners{}; // P0 = (i, j), P1 = (i+1, j), P2 = (i+1, j+1), P3 = (i, j+1)
    std::array<float, 4> cornerLight{};
    float textureScaleX = 0;
    float textureScaleY = 0;
    float textureBScaleX = 0;
    float textureBScaleY = 0;
    QImage* target = nullptr;
    const QImage* regionMask = nullptr;
    const QImage* textureCopy = nullptr; // null when no design is sampled
    QImage* uncoveredMask = nullptr;
    const QImage* textureB = nullptr; // null when no relief
    QImage* unvisitedMask = nullptr;
    std::array<float, 3> tint{};
    // Edge lines a x + b y + c = 0 in the order P0->P1, P2->P3, P3->P0, P1->P2.
    std::array<float, 4> edgeLength{};
    std::array<float, 4> edgeA{};
    std::array<float, 4> edgeB{};
    std::array<float, 4> edgeC{};
};

// Fills the four edge equations and lengths from the corners.
void setEdgeEquations(QuadParams& params);

struct CellPosition {
    float u = 0; // 0 on the edge P3-P0, 1 on P1-P2
    float v = 0; // 0 on P0-P1, 1 on P2-P3
};

// Position of pixel (x, y) inside the cell, from its distances to the four edge lines;
// (0, 0) for a cell with a zero-length edge. Defined for any point, also outside the cell.
inline CellPosition quadCoordinates(const QuadParams& p, int x, int y)
{
    const float fx = float(x);
    const float fy = float(y);
    float d[4];
    for (int k = 0; k < 4; ++k) {
        if (p.edgeLength[std::size_t(k)] == 0.0f)
            return {};
        d[k] =
            std::fabs(p.edgeA[std::size_t(k)] * fx + p.edgeB[std::size_t(k)] * fy + p.edgeC[std::size_t(k)]) /
            p.edgeLength[std::size_t(k)];
    }
    const float su = d[2] + d[3];
    const float sv = d[0] + d[1];
    if (su == 0.0f || sv == 0.0f)
        return {};
    return {d[2] / su, d[0] / sv};
}

// Adds the displacement (cell units) of the grid's fold records at cell (i, j), (u, v).
void foldOffset(const Data3D3& grid, int i, int j, float u, float v, double& dx, double& dy);
bool matchesKeyColor(const Data3D3& grid, int blue, int green, int red);

// Bits 24..31 of a sample: nonzero when no design lies at the pixel.
constexpr std::uint32_t sampleHole = 0x01000000u;

// Filtered design colour of pixel (x, y) of cell (i, j): red, green, blue in bits 16..23,
// 8..15, 0..7, and the hole flag. stepX and stepY are the cell's running steps (0 at the
// start of every cell). params.textureCopy must be a non-null 32-bit image.
std::uint32_t sampleTexture(const Data3D3& grid, const TN3D& document, const QuadParams& params,
                            const QuadMask& mask, int i, int j, int x, int y, int& stepX, int& stepY);

// The pieces of sampleTexture, for callers that evaluate each texture position once and
// reuse it for the neighbouring pixels.
namespace sampler {

struct KeyColorTable {
    int count = 0;
    int red[5] = {}, green[5] = {}, blue[5] = {}, tolerance[5] = {};
    bool matches(int b, int g, int r) const
    {
        for (int k = 0; k < count; ++k)
            if (std::abs(r - red[k]) + std::abs(g - green[k]) + std::abs(b - blue[k]) <= tolerance[k])
                return true;
        return false;
    }
};
KeyColorTable keyColorTable(const Data3D3& grid);

// Texture-side settings, gathered once per mapping pass.
struct Setup {
    const std::uint8_t* texels = nullptr;
    std::size_t texelStride = 0;
    int width = 0; // the texture copy's size, never 0
    int height = 0;
    double cosine = 1;
    double sine = 0;
    bool mirrorX = false;
    bool mirrorY = false;
    bool shiftIsZero = true;
    QPoint shift; // texture pixels
    // The mirror and shift as one map: t -> sign * t + offset.
    int signX = 1, signY = 1;
    int offsetX = 0, offsetY = 0;
    QPoint origin; // cell units
    float scaleX = 0;
    float scaleY = 0;
    bool noRepeatX = false;
    bool noRepeatY = false;
    bool keysActive = false;
    KeyColorTable keys;
    const QImage* canvas = nullptr;
    // Sums for footprints too large to add up texel by texel; null: always texel by texel.
    const LazyTextureSums* sums = nullptr;
};

// Footprints of more texels than this are summed through the tables: past about eight by
// eight texels four corners of each table cost less than adding the texels up, and a design
// mapped at or above its own size never needs the tables built.
constexpr std::int64_t largeFootprint = 64;
Setup makeSetup(const Data3D3& grid, const TN3D& document, const QImage& textureCopy, float scaleX,
                float scaleY);

// The fold records reduced, for one cell, to what still varies with (u, v).
class CellFolds {
public:
    void prepare(const Data3D3& grid, int i, int j);
    bool empty() const { return folds_.empty(); }
    void apply(float u, float v, double& dx, double& dy) const
    {
        for (const Fold& f : folds_) {
            const double s = f.acrossX ? u : v;
            const double width = (1 - s) * f.widthNext + s * f.widthHere;
            const double position = (1 - s) * f.lineNext + s * f.lineHere;
            const double delta = f.sqrtWeight * width;
            double& d = f.acrossX ? dx : dy;
            if (f.cellCoord < position)
                d -= delta;
            else
                d += delta;
        }
    }

    // apply for n positions at once: dx[k] and dy[k] start at 0 and take the same steps in
    // the same order as apply, so that every value is the same.
    void applyRow(int n, const float* u, const float* v, double* dx, double* dy) const;

private:
    struct Fold {
        bool acrossX;      // kinds 1 and 2 move x, kinds 3 and 4 move y
        double widthNext;  // |a(t+1) - b(t+1)|
        double widthHere;  // |a(t) - b(t)|
        double lineNext;   // a(t+1)
        double lineHere;   // a(t)
        double sqrtWeight; // sqrt of the record's weight
        int cellCoord;     // i for kinds 1 and 2, j for 3 and 4
    };
    std::vector<Fold> folds_;
};

struct TexelPoint {
    int x = 0;
    int y = 0;
};

// A texture position as int, kept well inside the int range: absurd scales or a NaN do not
// overflow the neighbour arithmetic (NaN goes to 0).
inline int texelCoordinate(double v)
{
    // Clamped in double and converted once, so that a row loop of it vectorises: the limits
    // are whole and convert to +-(1 << 24) exactly.
    constexpr double limit = double(1 << 24);
    const double low = v > -limit ? v : -limit;
    const double clamped = v > limit ? limit : low;
    return int(v != v ? 0.0 : clamped);
}

// A stored design shift (anchor point) beyond any texture size, kept inside the int range of
// the position arithmetic.
inline QPoint clampedShift(QPoint stored)
{
    constexpr int limit = 1 << 24;
    return QPoint(std::clamp(stored.x(), -limit, limit), std::clamp(stored.y(), -limit, limit));
}

// Texture position of cell position c of cell (i, j), before any neighbour repair.
inline TexelPoint texturePositionAt(const Setup& s, const CellFolds& folds, int i, int j, CellPosition c)
{
    double dx = 0;
    double dy = 0;
    folds.apply(c.u, c.v, dx, dy);
    const float fx = float((float(i) + c.u + dx - s.origin.x()) * s.scaleX);
    const float fy = float((float(j) + c.v + dy - s.origin.y()) * s.scaleY);
    const int tx = texelCoordinate(fx * s.cosine - fy * s.sine + 0.5);
    const int ty = texelCoordinate(fx * s.sine + fy * s.cosine + 0.5);
    return {s.signX * tx + s.offsetX, s.signY * ty + s.offsetY};
}

// Texture position of pixel (x, y) of cell (i, j), before any neighbour repair.
inline TexelPoint texturePosition(const Setup& s, const CellFolds& folds, const QuadParams& p, int i, int j,
                                  int x, int y)
{
    return texturePositionAt(s, folds, i, j, quadCoordinates(p, x, y));
}

// Into 0..size-1 for every q, including q = -size.
inline int wrapIndex(int q, int size)
{
    if (q >= size) {
        if (q < 2 * size)
            return q - size;
    } else if (q < 0 && q >= -size) {
        return q + size;
    }
    const int r = q % size;
    return r < 0 ? r + size : r;
}

// The whole tiles to add so that q lies in the first: (1 - trunc(q / size)) * size when q
// is negative, then minus trunc(q' / size) * size when the result q' is past the tile.
inline int tileShift(int q, int size)
{
    int shift = 0;
    if (q < 0)
        shift = q > -size ? size : (1 - q / size) * size;
    const int moved = q + shift;
    if (moved >= size)
        shift -= moved < 2 * size ? size : moved / size * size;
    return shift;
}

// The average of n texels' channels (each sum at most 255 n) by multiplication: with
// m = ceil(2^32 / n) and e = m n - 2^32 < n, s m / 2^32 exceeds s / n by s e / (n 2^32),
// which keeps floor(s m / 2^32) = floor(s / n) as long as s e < 2^32; with s <= 255 n that
// holds for every n up to reciprocalLimit.
constexpr std::int64_t reciprocalLimit = 4096;
struct ReciprocalTable {
    std::uint64_t m[reciprocalLimit + 1] = {};
    constexpr ReciprocalTable()
    {
        for (std::int64_t n = 1; n <= reciprocalLimit; ++n)
            m[n] = ((std::uint64_t(1) << 32) + std::uint64_t(n) - 1) / std::uint64_t(n);
    }
};
inline constexpr ReciprocalTable reciprocals{};
inline std::uint64_t reciprocalOf(int n)
{
    return reciprocals.m[n];
}

// The canvas colour at pixel (x, y), red, green, blue in bits 16..23, 8..15, 0..7: what
// replaces key-coloured design there. 0 where there is no usable canvas.
inline std::uint32_t canvasColour(const Setup& s, int x, int y)
{
    if (!s.canvas || x < 0 || y < 0 || x >= s.canvas->width() || y >= s.canvas->height() ||
        s.canvas->depth() != 32)
        return 0;
    return reinterpret_cast<const std::uint32_t*>(s.canvas->constScanLine(y))[x] & 0xFFFFFFu;
}

// Neighbour repair, tile shift, footprint and accumulation for one pixel from its five
// positions; nL..nD tell which neighbours lie outside the cell. (x, y) is the pixel, for
// the canvas colour that replaces key-coloured samples.
__attribute__((always_inline)) inline std::uint32_t
sampleFromPositions(const Setup& s, TexelPoint L, TexelPoint R, TexelPoint U, TexelPoint D, TexelPoint C,
                    bool nL, bool nR, bool nU, bool nD, int& stepX, int& stepY, int x, int y)
{
    const int W = s.width;
    const int H = s.height;
    const int xc0 = C.x;
    const int yc0 = C.y;

    // Neighbour repair: a neighbour outside the cell is extrapolated from the others.
    if (nL)
        L.x = C.x - stepX;
    if (nR) {
        C.x = L.x + stepX;
        R.x = C.x + stepX;
        if (!nL)
            C.y = L.y + stepY;
        R.y = C.y + stepY;
    } else {
        R.y = std::abs(C.y - L.y) < std::abs(stepY) ? C.y + stepY : 2 * C.y - L.y;
    }
    if (nU && !nD) {
        U.y = 2 * C.y - D.y;
        U.x = 2 * C.x - D.x;
    } else if (nU && nD) {
        U.y = C.y - stepY;
        D.y = C.y + stepY;
    } else if (!nU && !nD) {
        D.y = std::abs(C.y - U.y) < std::abs(stepY) ? C.y + stepY : 2 * C.y - U.y;
    } else {
        D.y = 2 * C.y - U.y;
    }
    if (std::abs(R.x - C.x) < std::abs(stepX))
        R.x = C.x + stepX;
    if (!nL && !nR) {
        stepX = std::abs(R.x - C.x) > std::abs(C.x - L.x) ? R.x - C.x : C.x - L.x;
        stepY = std::abs(R.y - C.y) > std::abs(C.y - L.y) ? R.y - C.y : C.y - L.y;
    }

    // Tile shift of all five positions by whole tiles, so that the centre lies in the first.
    const int shiftX = tileShift(C.x, W);
    const int shiftY = tileShift(C.y, H);
    const int cx = C.x + shiftX;
    const int cy = C.y + shiftY;
    const int minX = std::min(std::min(std::min(L.x, R.x), std::min(U.x, D.x)), C.x) + shiftX;
    const int maxX = std::max(std::max(std::max(L.x, R.x), std::max(U.x, D.x)), C.x) + shiftX;
    const int minY = std::min(std::min(std::min(L.y, R.y), std::min(U.y, D.y)), C.y) + shiftY;
    const int maxY = std::max(std::max(std::max(L.y, R.y), std::max(U.y, D.y)), C.y) + shiftY;

    // Footprint: half-way to the farthest neighbour on each side.
    // The centre is one of the five positions, so every distance here is non-negative.
    const int x0 = cx - int(unsigned(cx - minX) >> 1);
    const int x1 = cx + int(unsigned(maxX - cx) >> 1);
    const int y0 = cy - int(unsigned(cy - minY) >> 1);
    const int y1 = cy + int(unsigned(maxY - cy) >> 1);

    std::uint32_t result;
    std::int64_t designSamples = 0;
    if (x0 == x1 && y0 == y1) {
        // One texel inside the tile: the common case of magnification.
        result = reinterpret_cast<const std::uint32_t*>(s.texels + std::size_t(cy) * s.texelStride)[cx] &
                 0xFFFFFFu;
        designSamples = 1;
        if (s.keysActive &&
            s.keys.matches(int(result) & 0xFF, int(result >> 8) & 0xFF, int(result >> 16) & 0xFF)) {
            designSamples = 0;
            result = 0;
            result = canvasColour(s, x, y);
        }
    } else if (const TextureSums* sums =
                   (std::int64_t(x1 - x0 + 1) * (y1 - y0 + 1) > largeFootprint && s.sums) ? s.sums->get(s)
                                                                                          : nullptr) {
        result = sums->footprint(s, x0, x1, y0, y1, x, y, designSamples);
    } else {
        std::int64_t sumR = 0, sumG = 0, sumB = 0;
        std::int64_t samples = 0;
        bool canvasRead = false;
        int canvasR = 0, canvasG = 0, canvasB = 0;
        for (int qy = y0; qy <= y1; ++qy) {
            int ty = qy;
            if (ty < 0 || ty >= H) {
                if (s.noRepeatY)
                    continue;
                ty = wrapIndex(ty, H);
            }
            const std::uint32_t* row =
                reinterpret_cast<const std::uint32_t*>(s.texels + std::size_t(ty) * s.texelStride);
            if (!s.keysActive && x0 >= 0 && x1 < W) {
                // The row inside the tile and no key colours: every texel counts as it is. A row
                // of a footprint summed texel by texel is at most a few thousand texels wide, so
                // its sums fit 32 bits, which lets the loop run on twice as many at once.
                std::uint32_t rowR = 0, rowG = 0, rowB = 0;
                for (int qx = x0; qx <= x1; ++qx) {
                    const std::uint32_t p = row[qx];
                    rowR += (p >> 16) & 0xFF;
                    rowG += (p >> 8) & 0xFF;
                    rowB += p & 0xFF;
                }
                sumR += rowR;
                sumG += rowG;
                sumB += rowB;
                samples += x1 - x0 + 1;
                designSamples += x1 - x0 + 1;
                continue;
            }
            for (int qx = x0; qx <= x1; ++qx) {
                int tx = qx;
                if (tx < 0 || tx >= W) {
                    if (s.noRepeatX)
                        continue;
                    tx = wrapIndex(tx, W);
                }
                const std::uint32_t p = row[tx];
                const int r = int(p >> 16) & 0xFF, g = int(p >> 8) & 0xFF, b = int(p) & 0xFF;
                ++samples;
                if (s.keysActive && s.keys.matches(b, g, r)) {
                    if (!canvasRead) {
                        canvasRead = true;
                        const std::uint32_t c = canvasColour(s, x, y);
                        canvasR = int(c >> 16) & 0xFF;
                        canvasG = int(c >> 8) & 0xFF;
                        canvasB = int(c) & 0xFF;
                    }
                    sumR += canvasR;
                    sumG += canvasG;
                    sumB += canvasB;
                } else {
                    sumR += r;
                    sumG += g;
                    sumB += b;
                    ++designSamples;
                }
            }
        }
        if (samples == 0)
            samples = 1;
        if (samples <= reciprocalLimit) {
            // Exact quotients from one multiplication each (see reciprocalOf).
            const std::uint64_t m = reciprocalOf(int(samples));
            result = std::uint32_t((std::uint64_t(sumR) * m) >> 32) << 16 |
                     std::uint32_t((std::uint64_t(sumG) * m) >> 32) << 8 |
                     std::uint32_t((std::uint64_t(sumB) * m) >> 32);
        } else if (samples <= (std::int64_t(1) << 23)) {
            // Every sum is then below 2^31: the same quotients from the shorter division.
            const auto n = std::uint32_t(samples);
            result =
                (std::uint32_t(sumR) / n) << 16 | (std::uint32_t(sumG) / n) << 8 | std::uint32_t(sumB) / n;
        } else {
            result = std::uint32_t(sumR / samples) << 16 | std::uint32_t(sumG / samples) << 8 |
                     std::uint32_t(sumB / samples);
        }
    }
    if (designSamples == 0 || (s.noRepeatX && (xc0 < 0 || xc0 >= W)) ||
        (s.noRepeatY && (yc0 < 0 || yc0 >= H)))
        result |= sampleHole;
    return result;
}

// sampleFromPositions for a pixel whose four neighbours all lie in the cell, when its
// footprint is the one texel under the centre and that texel is not a key colour: the same
// sample and running steps, with the repair reduced to differences from the centre. False,
// with the steps untouched, for every other pixel, which then takes sampleFromPositions.
__attribute__((always_inline)) inline bool sampleInterior(const Setup& s, TexelPoint L, TexelPoint R,
                                                          TexelPoint U, TexelPoint D, TexelPoint C,
                                                          int& stepX, int& stepY, std::uint32_t& out)
{
    // Across: the left neighbour as it is, the right one at least one step away.
    const int left = C.x - L.x;
    const int right0 = R.x - C.x;
    const int right = std::abs(right0) < std::abs(stepX) ? stepX : right0;
    // Down the texture: right and lower neighbours extrapolated unless a step is wider.
    const int leftY = C.y - L.y;
    const int rightY = std::abs(leftY) < std::abs(stepY) ? stepY : leftY;
    const int upY = C.y - U.y;
    const int downY = std::abs(upY) < std::abs(stepY) ? stepY : upY;
    // Half-way to a neighbour one texel away rounds to the centre: the footprint is the
    // centre texel exactly when every neighbour lies within one texel of it on both axes.
    auto far = [](int d) { return unsigned(d + 1); }; // above 2 unless d is -1, 0 or 1
    const unsigned spread =
        std::max(std::max(std::max(far(left), far(right)), std::max(far(U.x - C.x), far(D.x - C.x))),
                 std::max(std::max(far(leftY), far(rightY)), std::max(far(upY), far(downY))));
    if (spread > 2u)
        return false;
    const int W = s.width;
    const int H = s.height;
    const int cx = unsigned(C.x) < unsigned(W) ? C.x : C.x + tileShift(C.x, W);
    const int cy = unsigned(C.y) < unsigned(H) ? C.y : C.y + tileShift(C.y, H);
    std::uint32_t result =
        reinterpret_cast<const std::uint32_t*>(s.texels + std::size_t(cy) * s.texelStride)[cx] & 0xFFFFFFu;
    if (s.keysActive && s.keys.matches(int(result) & 0xFF, int(result >> 8) & 0xFF, int(result >> 16) & 0xFF))
        return false;
    if ((s.noRepeatX && unsigned(C.x) >= unsigned(W)) || (s.noRepeatY && unsigned(C.y) >= unsigned(H)))
        result |= sampleHole;
    stepX = std::abs(right) > std::abs(left) ? right : left;
    stepY = rightY;
    out = result;
    return true;
}

} // namespace sampler
