#include "mapping/warp_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mapping/row_loop.h"
#include "mapping/warp_cell.h"

namespace warp {

QORVA_ROW_LOOP void cellPositionRow(const QuadParams& params, int r, int lo, int n, float* u, float* v)
{
    const float a0 = params.edgeA[0], b0 = params.edgeB[0], c0 = params.edgeC[0], l0 = params.edgeLength[0];
    const float a1 = params.edgeA[1], b1 = params.edgeB[1], c1 = params.edgeC[1], l1 = params.edgeLength[1];
    const float a2 = params.edgeA[2], b2 = params.edgeB[2], c2 = params.edgeC[2], l2 = params.edgeLength[2];
    const float a3 = params.edgeA[3], b3 = params.edgeB[3], c3 = params.edgeC[3], l3 = params.edgeLength[3];
    const float fy = float(r);
    for (int k = 0; k < n; ++k) {
        const float fx = float(lo + k);
        const float d0 = std::fabs(a0 * fx + b0 * fy + c0) / l0;
        const float d1 = std::fabs(a1 * fx + b1 * fy + c1) / l1;
        const float d2 = std::fabs(a2 * fx + b2 * fy + c2) / l2;
        const float d3 = std::fabs(a3 * fx + b3 * fy + c3) / l3;
        const float su = d2 + d3;
        const float sv = d0 + d1;
        // Both quotients are formed before the choice, so that the loop vectorises.
        const float qu = d2 / su;
        const float qv = d0 / sv;
        const bool zero = (su == 0.0f) | (sv == 0.0f);
        u[k] = zero ? 0.0f : qu;
        v[k] = zero ? 0.0f : qv;
    }
}

QORVA_ROW_LOOP void neighbourDifferences(int n, const int* __restrict cx, const int* __restrict cy,
                                         int* __restrict left, int* __restrict right, int* __restrict leftY)
{
    for (int k = 0; k < n; ++k) {
        left[k] = cx[k] - cx[k - 1];
        right[k] = cx[k + 1] - cx[k];
        leftY[k] = cy[k] - cy[k - 1];
    }
}

// What the footprint passes of a run share: whether its centres span less than a tile on
// each axis, and the whole tiles added to every centre, those that bring the smallest into
// the first tile, which leaves every centre in the first two (then one tile less where it
// lies in the second); the texture's size and the no-repeat clip flags.
struct RunTiles {
    bool wrapped;
    int tileX, tileY, stridePixels;
    unsigned width, height;
    std::uint32_t clipX, clipY;

    // The hole flag of a centre outside the texture on a side that does not repeat.
    std::uint32_t clipFlags(int cx, int cy) const
    {
        return (unsigned(cx) >= width ? clipX : 0u) | (unsigned(cy) >= height ? clipY : 0u);
    }
    // The texel index of a centre, wrapped into the tile (when the run's centres span less
    // than a tile).
    unsigned centre(int cx, int cy) const
    {
        int tx = cx + tileX;
        tx -= unsigned(tx) >= width ? int(width) : 0;
        int ty = cy + tileY;
        ty -= unsigned(ty) >= height ? int(height) : 0;
        return unsigned(ty) * unsigned(stridePixels) + unsigned(tx);
    }
};

__attribute__((always_inline)) inline RunTiles
runTiles(const sampler::Setup& st, int n, const int* __restrict hereX, const int* __restrict hereY)
{
    int minX = hereX[0], maxX = hereX[0], minY = hereY[0], maxY = hereY[0];
    for (int k = 1; k < n; ++k) {
        minX = std::min(minX, hereX[k]);
        maxX = std::max(maxX, hereX[k]);
        minY = std::min(minY, hereY[k]);
        maxY = std::max(maxY, hereY[k]);
    }
    return {std::int64_t(maxX) - minX < st.width && std::int64_t(maxY) - minY < st.height,
            sampler::tileShift(minX, st.width),
            sampler::tileShift(minY, st.height),
            int(st.texelStride / 4),
            unsigned(st.width),
            unsigned(st.height),
            st.noRepeatX ? sampleHole : 0u,
            st.noRepeatY ? sampleHole : 0u};
}

QORVA_ROW_LOOP bool interiorRow(const sampler::Setup& st, int n, const int* __restrict hereX,
                                const int* __restrict hereY, const int* __restrict aboveX,
                                const int* __restrict aboveY, const int* __restrict belowX,
                                const int* __restrict stepX, const int* __restrict stepY,
                                std::uint32_t* __restrict flags, std::int32_t* __restrict index)
{
    const RunTiles t = runTiles(st, n, hereX, hereY);
    for (int k = 0; k < n; ++k) {
        const int cx = hereX[k], cy = hereY[k];
        const int sx = stepX[k], sy = stepY[k];
        const int left = cx - hereX[k - 1];
        const int right0 = hereX[k + 1] - cx;
        const int right = std::abs(right0) < std::abs(sx) ? sx : right0;
        const int leftY = cy - hereY[k - 1];
        const int rightY = std::abs(leftY) < std::abs(sy) ? sy : leftY;
        const int upY = cy - aboveY[k];
        const int downY = std::abs(upY) < std::abs(sy) ? sy : upY;
        const int upX = aboveX[k] - cx;
        const int downX = belowX[k] - cx;
        // Each term is at most 2 exactly when its difference is -1, 0 or 1.
        const unsigned spread = std::max(std::max(std::max(unsigned(left + 1), unsigned(right + 1)),
                                                  std::max(unsigned(upX + 1), unsigned(downX + 1))),
                                         std::max(std::max(unsigned(leftY + 1), unsigned(rightY + 1)),
                                                  std::max(unsigned(upY + 1), unsigned(downY + 1))));
        flags[k] = t.clipFlags(cx, cy);
        index[k] = spread > 2u ? -1 : std::int32_t(t.centre(cx, cy));
    }
    return t.wrapped;
}

QORVA_ROW_LOOP bool interiorRowSmallSteps(const sampler::Setup& st, int n, const int* __restrict hereX,
                                          const int* __restrict hereY, const int* __restrict aboveX,
                                          const int* __restrict aboveY, const int* __restrict belowX,
                                          std::uint32_t* __restrict flags, std::int32_t* __restrict index,
                                          int& wide, int& lastX, int& lastY, bool& marked,
                                          std::uint32_t& hole)
{
    const RunTiles t = runTiles(st, n, hereX, hereY);
    const int whole = (n + int(rowPadding) - 1) / int(rowPadding) * int(rowPadding);
    unsigned widest = 0, anyMarked = 0;
    std::uint32_t holes = 0;
    int latestX = -1, latestY = -1;
    for (int k = 0; k < whole; ++k) {
        // All ones for the pixels of the run, 0 for the padding: the reductions are masked
        // with it arithmetically, so that the loop stays free of branches and vectorises.
        const unsigned inRun = unsigned(-int(k < n));
        const int cx = hereX[k], cy = hereY[k];
        const int left = cx - hereX[k - 1], right = hereX[k + 1] - cx, leftY = cy - hereY[k - 1];
        latestX = (unsigned(left | right) & inRun) != 0 ? k : latestX;
        latestY = (unsigned(leftY) & inRun) != 0 ? k : latestY;
        // Each term is at most 2 exactly when its difference is -1, 0 or 1.
        const unsigned along =
            std::max(std::max(unsigned(left + 1), unsigned(right + 1)), unsigned(leftY + 1));
        const unsigned spread =
            std::max(std::max(along, unsigned(cy - aboveY[k] + 1)),
                     std::max(unsigned(aboveX[k] - cx + 1), unsigned(belowX[k] - cx + 1)));
        widest = std::max(widest, along & inRun);
        const std::uint32_t f = t.clipFlags(cx, cy);
        flags[k] = f;
        const unsigned full = unsigned(-int(spread > 2u));
        index[k] = std::int32_t(full | t.centre(cx, cy));
        anyMarked |= full & inRun;
        holes |= f & ~full & inRun;
    }
    lastX = latestX;
    lastY = latestY;
    hole = holes;
    marked = anyMarked != 0;
    wide = n;
    if (widest > 2u)
        for (int k = 0; k < n; ++k)
            if (std::max(
                    std::max(unsigned(hereX[k] - hereX[k - 1] + 1), unsigned(hereX[k + 1] - hereX[k] + 1)),
                    unsigned(hereY[k] - hereY[k - 1] + 1)) > 2u) {
                wide = k;
                break;
            }
    return t.wrapped;
}

QORVA_ROW_LOOP void mergeAbove(int n, int x0, int upA, int upB, const int* __restrict aboveX,
                               const int* __restrict aboveY, const int* __restrict belowX,
                               const int* __restrict belowY, int* __restrict x, int* __restrict y)
{
    const int whole = (n + int(rowPadding) - 1) / int(rowPadding) * int(rowPadding);
    for (int k = 0; k < whole; ++k) {
        const bool inCell = x0 + k >= upA && x0 + k <= upB;
        x[k] = inCell ? aboveX[k] : belowX[k];
        y[k] = inCell ? aboveY[k] : belowY[k];
    }
}

void gatherCentres(int m, const std::uint32_t* __restrict texels, const std::int32_t* __restrict index,
                   std::uint32_t* __restrict out, bool flagged)
{
    if (flagged) {
        for (int k = 0; k < m; ++k)
            out[k] |= texels[std::max(index[k], 0)] & 0xFFFFFFu;
    } else {
        for (int k = 0; k < m; ++k)
            out[k] = texels[std::max(index[k], 0)] & 0xFFFFFFu;
    }
}

// markKeyColours for each number of keys, so that the loop over them unrolls and the loop
// over the pixels vectorises.
template <int keyCount>
QORVA_ROW_LOOP bool markKeyColoursOf(int m, const sampler::KeyColorTable& keys,
                                     std::int32_t* __restrict index, const std::uint32_t* __restrict out,
                                     std::uint32_t& hole, bool& keyed)
{
    int red[keyCount], green[keyCount], blue[keyCount], tolerance[keyCount];
    for (int q = 0; q < keyCount; ++q) {
        red[q] = keys.red[q];
        green[q] = keys.green[q];
        blue[q] = keys.blue[q];
        tolerance[q] = keys.tolerance[q];
    }
    unsigned anyFull = 0, anyKeyed = 0;
    std::uint32_t flags = 0;
    for (int k = 0; k < m; ++k) {
        const std::uint32_t t = out[k];
        const int r = int(t >> 16) & 0xFF, g = int(t >> 8) & 0xFF, b = int(t) & 0xFF;
        unsigned key = 0;
        for (int q = 0; q < keyCount; ++q)
            key |= unsigned(std::abs(r - red[q]) + std::abs(g - green[q]) + std::abs(b - blue[q]) <=
                            tolerance[q]);
        const unsigned full = unsigned(index[k] < 0);
        const unsigned keyedHere = key & ~full;
        index[k] = keyedHere ? keyedCentre : index[k];
        anyFull |= full;
        anyKeyed |= keyedHere;
        flags |= (full | keyedHere) ? 0u : t;
    }
    hole = flags;
    keyed = anyKeyed != 0;
    return anyFull != 0;
}

bool markKeyColours(int m, const sampler::KeyColorTable& keys, std::int32_t* index, const std::uint32_t* out,
                    std::uint32_t& hole, bool& keyed)
{
    switch (keys.count) {
    case 1:
        return markKeyColoursOf<1>(m, keys, index, out, hole, keyed);
    case 2:
        return markKeyColoursOf<2>(m, keys, index, out, hole, keyed);
    case 3:
        return markKeyColoursOf<3>(m, keys, index, out, hole, keyed);
    case 4:
        return markKeyColoursOf<4>(m, keys, index, out, hole, keyed);
    default:
        return markKeyColoursOf<5>(m, keys, index, out, hole, keyed);
    }
}

bool gatherCentresNoting(int m, const std::uint32_t* __restrict texels, const std::int32_t* __restrict index,
                         std::uint32_t* __restrict out, std::uint32_t& hole)
{
    unsigned full = 0;
    std::uint32_t flags = 0;
    for (int k = 0; k < m; ++k) {
        const std::int32_t at = index[k];
        const bool marked = at < 0;
        const std::uint32_t o = out[k] | (texels[marked ? 0 : at] & 0xFFFFFFu);
        out[k] = o;
        flags |= marked ? 0u : o;
        full |= unsigned(marked);
    }
    hole = flags;
    return full != 0;
}

} // namespace warp
