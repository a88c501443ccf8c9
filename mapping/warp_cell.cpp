#include "mapping/warp_cell.h"

#include "mapping/blend_row.h"
#include "mapping/running_steps.h"
#include "mapping/texel_row.h"

#include <algorithm>

namespace warp {

bool makePassContext(PassContext& ctx, const Data3D3& grid, TN3D& document, QImage& target, int width,
                     int height, const QImage* textureCopy, const QImage* textureB, float scaleX,
                     float scaleY, float scaleBX, float scaleBY)
{
    if (width <= 0 || height <= 0 || target.depth() != 32 || target.width() < width ||
        target.height() < height)
        return false;
    ctx.grid = &grid;
    ctx.width = width;
    ctx.height = height;
    const bool hasTexture = !grid.texture.isNull();
    ctx.textureVisible = grid.textureVisible != 0;
    ctx.solidFill = grid.solidFill != 0;
    ctx.enabled = grid.enabled != 0;
    ctx.designPainted = (hasTexture || ctx.solidFill) && ctx.textureVisible;
    ctx.hasCopy = textureCopy && !textureCopy->isNull();
    if (ctx.hasCopy) {
        ctx.setup = sampler::makeSetup(grid, document, *textureCopy, scaleX, scaleY);
        ctx.setup.sums = &ctx.sums;
    }
    ctx.solidRed = grid.solidColor.red();
    ctx.solidGreen = grid.solidColor.green();
    ctx.solidBlue = grid.solidColor.blue();
    ctx.solidIsKey = grid.keyColorsActive &&
                     sampler::keyColorTable(grid).matches(ctx.solidBlue, ctx.solidGreen, ctx.solidRed);

    Relief& r = ctx.relief;
    r.on = textureB && !textureB->isNull() && grid.textureBOn;
    if (r.on) {
        r.texels = textureB->constBits();
        r.stride = std::size_t(textureB->bytesPerLine());
        r.width = textureB->width();
        r.height = textureB->height();
        r.cosine = grid.transform[4];
        r.sine = grid.transform[5];
        r.mirrorX = grid.textureBMirrorX != 0;
        r.mirrorY = grid.textureBMirrorY != 0;
        r.shiftIsZero = grid.anchorPoints[2] == QPoint(0, 0);
        r.shift = sampler::clampedShift(grid.anchorPoints[2]);
        r.origin = grid.anchorPoints[3];
        r.noRepeatX = grid.textureBNoRepeatX != 0;
        r.noRepeatY = grid.textureBNoRepeatY != 0;
        r.base = grid.useThreshold ? grid.threshold : 128;
        r.strength = grid.textureBStrength;
        r.scaleX = scaleBX;
        r.scaleY = scaleBY;
    }

    ctx.target = reinterpret_cast<QRgb*>(target.bits());
    ctx.targetStride = std::size_t(target.bytesPerLine()) / 4;
    ctx.checkRegion = grid.enabled == 0;
    if (ctx.checkRegion && grid.regionMask.format() == QImage::Format_Mono) {
        ctx.region = grid.regionMask.constBits();
        ctx.regionStride = std::size_t(grid.regionMask.bytesPerLine());
        ctx.regionWidth = grid.regionMask.width();
        ctx.regionHeight = grid.regionMask.height();
    }
    if (!document.intensityBuffer.empty()) {
        ctx.intensity = document.intensityBuffer.data();
        ctx.intensitySize = document.intensityBuffer.size();
        ctx.intensityRow = target.width();
    }
    return true;
}

namespace {

struct Extent {
    int lo = 0;
    int hi = -1;
    bool empty() const { return lo > hi; }
};

// Modulates the pixel by the relief image: the design's pixel directly, or, for a grid
// without design, the document's intensity buffer.
inline void reliefStep(const PassContext& ctx, int i, int j, CellPosition c, QRgb* pixel, int x, int y)
{
    const Relief& r = ctx.relief;
    const float fx = (float(i) + c.u - float(r.origin.x())) * r.scaleX;
    const float fy = (float(j) + c.v - float(r.origin.y())) * r.scaleY;
    int tx = sampler::texelCoordinate(fx * r.cosine - fy * r.sine);
    int ty = sampler::texelCoordinate(fx * r.sine + fy * r.cosine);
    if (r.mirrorX)
        tx = r.shiftIsZero ? r.width - tx : -tx;
    if (r.mirrorY)
        ty = r.shiftIsZero ? r.height - ty : -ty;
    tx += r.shift.x();
    ty += r.shift.y();
    if ((r.noRepeatX && (tx < 0 || tx >= r.width)) || (r.noRepeatY && (ty < 0 || ty >= r.height)))
        return;
    tx %= r.width;
    if (tx < 0)
        tx += r.width;
    ty %= r.height;
    if (ty < 0)
        ty += r.height;
    const QRgb p = reinterpret_cast<const QRgb*>(r.texels + std::size_t(ty) * r.stride)[tx];
    const int lum = (11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p)) / 32;
    const float product = float(float(lum - r.base) / 128.0f * r.strength);
    const float k = 1.0f + product / 100.0f;
    if (ctx.designPainted) {
        const QRgb t = *pixel;
        *pixel = qRgba(roundChannel(float(qRed(t)) * k), roundChannel(float(qGreen(t)) * k),
                       roundChannel(float(qBlue(t)) * k), 255);
    } else if (ctx.intensity) {
        const std::size_t at = std::size_t(y) * std::size_t(ctx.intensityRow) + std::size_t(x);
        if (at < ctx.intensitySize)
            ctx.intensity[at] = std::int32_t(100.0f * k);
    }
}

inline int shadeChannel(int c, float s)
{
    return roundChannel(float(c) * s / 255.0f);
}

// Below full light the colour is mixed toward the tint; above, brightened.
inline int blendChannel(int c, int t, float s)
{
    if (s <= 255.0f)
        return roundChannel((float(c) * s + float(t) * (255.0f - s)) / 255.0f);
    return roundChannel(float(c) * s / 255.0f);
}

// The row loops below are built twice, for the baseline and for AVX2, and the wider one is
// picked at run time where the processor has it. Both compute the same IEEE single and
// double operations (no contraction), so the results are identical.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QORVA_ROW_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define QORVA_ROW_LOOP
#endif

// (u, v) of the n pixels from column lo of row r: the arithmetic of quadCoordinates for a
// cell without a zero-length edge.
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

// Across and down differences of the positions of a run: the centre minus its left neighbour,
// the right neighbour minus the centre, on x; the centre minus its left neighbour on y.
QORVA_ROW_LOOP void neighbourDifferences(int n, const int* __restrict cx, const int* __restrict cy,
                                         int* __restrict left, int* __restrict right, int* __restrict leftY)
{
    for (int k = 0; k < n; ++k) {
        left[k] = cx[k] - cx[k - 1];
        right[k] = cx[k + 1] - cx[k];
        leftY[k] = cy[k] - cy[k - 1];
    }
}

// Footprint of n pixels of a row whose four neighbours all lie in the cell, given the
// running steps before each: the tests of sampleInterior, with no order between the pixels.
// flags gets sampleHole where a no-repeat clip makes a hole. index gets -1 where the pixel
// must take the full sampler instead because its footprint is more than one texel, and
// otherwise its texel (row times stride plus column, both wrapped into the tile), when the
// run's centres span less than a tile on each axis; when they do not, the function returns
// false and the caller wraps the indices that are not -1.
QORVA_ROW_LOOP bool interiorRow(const sampler::Setup& st, int n, const int* __restrict hereX,
                                const int* __restrict hereY, const int* __restrict aboveX,
                                const int* __restrict aboveY, const int* __restrict belowX,
                                const int* __restrict stepX, const int* __restrict stepY,
                                std::uint32_t* __restrict flags, std::int32_t* __restrict index)
{
    int minX = hereX[0], maxX = hereX[0], minY = hereY[0], maxY = hereY[0];
    for (int k = 1; k < n; ++k) {
        minX = std::min(minX, hereX[k]);
        maxX = std::max(maxX, hereX[k]);
        minY = std::min(minY, hereY[k]);
        maxY = std::max(maxY, hereY[k]);
    }
    const bool wrapped = std::int64_t(maxX) - minX < st.width && std::int64_t(maxY) - minY < st.height;
    // Whole tiles added to every centre: those that bring the smallest into the first tile,
    // which leaves every centre in the first two, then one tile less where it lies in the second.
    const int tileX = sampler::tileShift(minX, st.width);
    const int tileY = sampler::tileShift(minY, st.height);
    const int stridePixels = int(st.texelStride / 4);
    const unsigned W = unsigned(st.width), H = unsigned(st.height);
    const std::uint32_t clipX = st.noRepeatX ? sampleHole : 0u;
    const std::uint32_t clipY = st.noRepeatY ? sampleHole : 0u;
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
        flags[k] = (unsigned(cx) >= W ? clipX : 0u) | (unsigned(cy) >= H ? clipY : 0u);
        int tx = cx + tileX;
        tx -= unsigned(tx) >= W ? int(W) : 0;
        int ty = cy + tileY;
        ty -= unsigned(ty) >= H ? int(H) : 0;
        index[k] = spread > 2u ? -1 : std::int32_t(unsigned(ty) * unsigned(stridePixels) + unsigned(tx));
    }
    return wrapped;
}

// interiorRow for a run whose steps before it are within one texel. While every pixel so far
// has its left and right neighbours within one texel across and its left one within one
// texel down, the steps stay within one texel, and the footprint test reduces to the
// neighbours' differences alone. The result for the run: `wide` gets the first pixel where
// that fails (n when none), and the caller sends the pixels after it to the full sampler;
// lastX and lastY get what stepsAfterSmallRun needs when every pixel passes: the last pixel
// with a nonzero difference across (left or right) and down (left), -1 when none; marked
// tells whether some pixel is marked for the full sampler, hole gathers the flags of the
// others. The loop runs in whole vectors (its arrays are padded): the pixels past n take
// no part in the result.
QORVA_ROW_LOOP bool interiorRowSmallSteps(const sampler::Setup& st, int n, const int* __restrict hereX,
                                          const int* __restrict hereY, const int* __restrict aboveX,
                                          const int* __restrict aboveY, const int* __restrict belowX,
                                          std::uint32_t* __restrict flags, std::int32_t* __restrict index,
                                          int& wide, int& lastX, int& lastY, bool& marked,
                                          std::uint32_t& hole)
{
    int minX = hereX[0], maxX = hereX[0], minY = hereY[0], maxY = hereY[0];
    for (int k = 1; k < n; ++k) {
        minX = std::min(minX, hereX[k]);
        maxX = std::max(maxX, hereX[k]);
        minY = std::min(minY, hereY[k]);
        maxY = std::max(maxY, hereY[k]);
    }
    const bool wrapped = std::int64_t(maxX) - minX < st.width && std::int64_t(maxY) - minY < st.height;
    const int tileX = sampler::tileShift(minX, st.width);
    const int tileY = sampler::tileShift(minY, st.height);
    const int stridePixels = int(st.texelStride / 4);
    const unsigned W = unsigned(st.width), H = unsigned(st.height);
    const std::uint32_t clipX = st.noRepeatX ? sampleHole : 0u;
    const std::uint32_t clipY = st.noRepeatY ? sampleHole : 0u;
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
        const std::uint32_t f = (unsigned(cx) >= W ? clipX : 0u) | (unsigned(cy) >= H ? clipY : 0u);
        flags[k] = f;
        int tx = cx + tileX;
        tx -= unsigned(tx) >= W ? int(W) : 0;
        int ty = cy + tileY;
        ty -= unsigned(ty) >= H ? int(H) : 0;
        const unsigned full = unsigned(-int(spread > 2u));
        index[k] = std::int32_t(full | (unsigned(ty) * unsigned(stridePixels) + unsigned(tx)));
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
    return wrapped;
}

// The neighbours above of a run of n pixels from column x0 as the footprint test takes them:
// those of columns upA..upB where they lie in the cell, the neighbours below elsewhere. In
// whole vectors (the arrays are padded).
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

// The centre texel into the sample of every interior pixel whose footprint is that texel
// alone. A pixel marked for the full sampler reads texel 0, and its sample is replaced by the
// full sampler's.
// Without flags (flagged false: no pixel of the run left unmarked has one) the samples are
// the texels alone.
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

// The interior pixels whose centre texel holds a key colour: with a footprint of that texel
// alone they show no design, and the full sampler is not needed to say so.
constexpr std::int32_t keyedCentre = -2;

// Marks keyedCentre in index the pixels whose centre texel (in out) holds a key colour, unless
// already marked for the full sampler (-1); true when some pixel is so marked. keyed tells
// whether some centre is keyed, hole gets the flags of the samples of neither kind. Built for
// each number of keys, so that the loop over them unrolls and the loop over the pixels
// vectorises.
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

// The same with the flags of the samples filled gathered in hole; true when some pixel is
// marked.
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

} // namespace

template <typename Gate>
void mapCell(const PassContext& ctx, const QuadParams& params, const QuadMask& mask, int i, int j,
             CellScratch& scratch, Gate& gate)
{
    const int y0 = std::max(mask.ymin, 0);
    const int y1 = std::min(mask.ymax, ctx.height - 1);
    const int cx0 = std::max(mask.xmin, 0);
    const int cx1 = std::min(mask.xmax, ctx.width - 1);
    if (y0 > y1 || cx0 > cx1)
        return;
    auto extent = [&](int y) {
        Extent e;
        if (y < y0 || y > y1)
            return e;
        e.lo = std::max(mask.rowFirst(y), cx0);
        e.hi = std::min(mask.rowLast(y), cx1);
        return e;
    };

    // Texture positions, one evaluation per pixel: row r holds the positions of the pixels
    // of row r that rows r - 1, r and r + 1 need, in slot r mod 3.
    const int bufferX = cx0 - 1;
    const std::size_t bufferSize = std::size_t(cx1 - cx0 + 3);
    bool degenerate = false;
    for (int k = 0; k < 4; ++k)
        degenerate = degenerate || params.edgeLength[std::size_t(k)] == 0.0f;
    if (ctx.hasCopy) {
        scratch.folds.prepare(*ctx.grid, i, j);
        for (int k = 0; k < 3; ++k) {
            scratch.rows[k].resize(bufferSize + rowPadding);
            scratch.rowValid[k] = false;
        }
    }
    const sampler::Setup& st = ctx.setup;
    auto ensureRow = [&](int r) -> const PositionRow& {
        const int slot = ((r % 3) + 3) % 3;
        PositionRow& row = scratch.rows[slot];
        if (scratch.rowValid[slot] && scratch.rowIndex[slot] == r)
            return row;
        int lo = cx1 + 1;
        int hi = cx0 - 1;
        for (int k = -1; k <= 1; ++k) {
            const Extent e = extent(r + k);
            if (e.empty())
                continue;
            lo = std::min(lo, k == 0 ? e.lo - 1 : e.lo);
            hi = std::max(hi, k == 0 ? e.hi + 1 : e.hi);
        }
        const int n = std::max(hi - lo + 1, 0);
        float* u = row.u.data() + (lo - bufferX);
        float* v = row.v.data() + (lo - bufferX);
        double* dx = row.dx.data() + (lo - bufferX);
        double* dy = row.dy.data() + (lo - bufferX);
        int* texelX = row.texelX.data() + (lo - bufferX);
        int* texelY = row.texelY.data() + (lo - bufferX);
        // The arithmetic of quadCoordinates and texturePositionAt, laid out per row.
        // Without folds, in whole vectors: the positions past the row are those of the columns
        // beyond it, computed alike and never read.
        const int whole = (n + int(rowPadding) - 1) / int(rowPadding) * int(rowPadding);
        if (degenerate) {
            std::fill(u, u + whole, 0.0f);
            std::fill(v, v + whole, 0.0f);
        } else {
            cellPositionRow(params, r, lo, whole, u, v);
        }
        if (scratch.folds.empty()) {
            texelRow(st, i, j, whole, u, v, nullptr, nullptr, texelX, texelY);
        } else {
            // applyRow sets dx and dy over the whole span before they are read.
            scratch.folds.applyRow(n, u, v, dx, dy);
            texelRow(st, i, j, n, u, v, dx, dy, texelX, texelY);
        }
        scratch.rowValid[slot] = true;
        scratch.rowIndex[slot] = r;
        return row;
    };

    const float L0 = params.cornerLight[0], L1 = params.cornerLight[1];
    const float L2 = params.cornerLight[2], L3 = params.cornerLight[3];
    int stepX = 0;
    int stepY = 0;
    const bool designPath = ctx.hasCopy && ctx.textureVisible;
    // Texel indices of the interior runs in 32 bits.
    const bool fastInterior =
        designPath && std::int64_t(st.height) * std::int64_t(st.texelStride / 4) < std::int64_t(1) << 31;
    if (designPath) {
        scratch.stepX.resize(bufferSize + rowPadding);
        scratch.left.resize(bufferSize + rowPadding);
        scratch.right.resize(bufferSize + rowPadding);
        scratch.leftY.resize(bufferSize + rowPadding);
        scratch.stepY.resize(bufferSize + rowPadding);
        scratch.texelIndex.resize(bufferSize + rowPadding);
        scratch.column.resize(bufferSize + rowPadding);
        scratch.u.resize(bufferSize + rowPadding);
        scratch.v.resize(bufferSize + rowPadding);
        scratch.sample.resize(bufferSize + rowPadding);
        scratch.colour.resize(bufferSize + rowPadding);
        scratch.mergedX.resize(bufferSize + rowPadding);
        scratch.mergedY.resize(bufferSize + rowPadding);
    }
    for (int y = y0; y <= y1; ++y) {
        const Extent e = extent(y);
        if (e.empty())
            continue;
        if (designPath) {
            // Sampling is sequential (the running steps); light and blend then run over the
            // row's samples at once.
            const MaskRow up(mask, y - 1), row(mask, y), down(mask, y + 1);
            int runFirst = -1;
            const int n = gate.admitRow(row, e.lo, e.hi, scratch.column.data(), runFirst);
            if (n == 0)
                continue;
            const PositionRow& above = ensureRow(y - 1);
            const PositionRow& below = ensureRow(y + 1);
            const PositionRow& here = ensureRow(y);
            // Admitted columns that form one run read the cell positions in place.
            // A run's columns follow from its first; other rows list theirs.
            const bool run = runFirst >= 0;
            auto columnAt = [&](int k) { return run ? runFirst + k : scratch.column[std::size_t(k)]; };
            const int firstColumn = columnAt(0), lastColumn = columnAt(n - 1);
            const std::size_t first = std::size_t(firstColumn - bufferX);
            // Columns whose four neighbours lie in the cell, when the three rows are solid.
            int innerLo = 0, innerHi = -1;
            if (row.solid && up.solid && down.solid && up.bits && down.bits) {
                innerLo = std::max(std::max(row.first + 1, up.first), down.first);
                innerHi = std::min(std::min(row.last - 1, up.last), down.last);
            }
            // Along the top and bottom edges of a cell the neighbour above (below) of some
            // columns lies outside it, and the sampler puts it where the one below (above)
            // reflects through the centre. With both neighbours across in the cell and the
            // rows above and below solid (or outside the box), such columns join the run:
            // the footprint test holds with the neighbour below standing in for the one
            // above (the test takes differences by magnitude), and for a missing neighbour
            // below as it is. upA..upB and downA..downB are the columns whose neighbour above
            // and below lie in the cell; no column of the run misses both.
            int runLo = innerLo, runHi = innerHi;
            int upA = 0, upB = -1, downA = 0, downB = -1;
            bool edgeRun = false;
            if (row.solid && (!up.bits || up.solid) && (!down.bits || down.solid) && (up.bits || down.bits)) {
                if (up.bits)
                    upA = up.first, upB = up.last;
                if (down.bits)
                    downA = down.first, downB = down.last;
                int spanA = 0, spanB = -1;
                if (upA > upB) {
                    spanA = downA, spanB = downB;
                } else if (downA > downB) {
                    spanA = upA, spanB = upB;
                } else if (std::max(upA, downA) <= std::min(upB, downB) + 1) {
                    spanA = std::min(upA, downA), spanB = std::max(upB, downB);
                }
                const int lo = std::max(row.first + 1, spanA), hi = std::min(row.last - 1, spanB);
                if (lo <= hi && (innerLo > innerHi || lo < innerLo || hi > innerHi)) {
                    runLo = lo;
                    runHi = hi;
                    edgeRun = true;
                }
            }
            std::uint32_t anyHole = 0;
            auto hereTexel = [&](std::size_t k) { return here.texel(k); };
            auto aboveTexel = [&](std::size_t k) { return above.texel(k); };
            auto belowTexel = [&](std::size_t k) { return below.texel(k); };
            // In a run, the interior columns are sampled in two halves: the running steps in
            // order, then footprint and texel for all of them at once.
            int kInner = n, kInnerEnd = n;
            if (run && fastInterior) {
                const int lo = std::max(runLo, firstColumn);
                const int hi = std::min(runHi, lastColumn);
                if (hi - lo >= 8) {
                    kInner = lo - firstColumn;
                    kInnerEnd = hi - firstColumn + 1;
                }
            }
            auto samplePixel = [&](int k) {
                const int x = columnAt(k);
                const std::size_t bx = std::size_t(x - bufferX);
                if (!run) {
                    scratch.u[std::size_t(k)] = here.u[bx];
                    scratch.v[std::size_t(k)] = here.v[bx];
                }
                std::uint32_t sample;
                if (!(x >= innerLo && x <= innerHi &&
                      sampler::sampleInterior(st, hereTexel(bx - 1), hereTexel(bx + 1), aboveTexel(bx),
                                              belowTexel(bx), hereTexel(bx), stepX, stepY, sample)))
                    sample = sampler::sampleFromPositions(st, hereTexel(bx - 1), hereTexel(bx + 1),
                                                          aboveTexel(bx), belowTexel(bx), hereTexel(bx),
                                                          !row.has(x - 1), !row.has(x + 1), !up.has(x),
                                                          !down.has(x), stepX, stepY, x, y);
                scratch.sample[std::size_t(k)] = sample;
                anyHole |= sample;
            };
            for (int k = 0; k < kInner; ++k)
                samplePixel(k);
            if (kInner < kInnerEnd) {
                const int m = kInnerEnd - kInner;
                const std::size_t b0 = std::size_t(columnAt(kInner) - bufferX);
                const int* cX = here.texelX.data() + b0;
                const int* cY = here.texelY.data() + b0;
                // The neighbours above as the footprint test takes them.
                const int* upX = above.texelX.data() + b0;
                const int* upY = above.texelY.data() + b0;
                const int x0 = columnAt(kInner);
                if (edgeRun && (x0 < upA || x0 + m - 1 > upB)) {
                    int* mx = scratch.mergedX.data();
                    int* my = scratch.mergedY.data();
                    mergeAbove(m, x0, upA, upB, upX, upY, below.texelX.data() + b0, below.texelY.data() + b0,
                               mx, my);
                    upX = mx;
                    upY = my;
                }
                int* __restrict sx = scratch.stepX.data();
                int* __restrict sy = scratch.stepY.data();
                std::int32_t* index = scratch.texelIndex.data();
                const int stridePixels = int(st.texelStride / 4);
                std::uint32_t* out = scratch.sample.data() + kInner;
                // The running steps before each pixel, in order: only the pixels that take the
                // full sampler need them, and only when they may exceed one texel does the
                // footprint test need them.
                const int startX = stepX, startY = stepY;
                bool stepsKnown = false;
                auto computeSteps = [&] {
                    int* dl = scratch.left.data();
                    int* dr = scratch.right.data();
                    int* dly = scratch.leftY.data();
                    neighbourDifferences(m, cX, cY, dl, dr, dly);
                    runningSteps(m, dl, dr, dly, startX, startY, sx, sy, stepX, stepY);
                    stepsKnown = true;
                };
                bool wrapped;
                int lastX = -1, lastY = -1;
                // Known from the footprint pass: whether some pixel takes the full sampler, and
                // the flags of the others.
                bool noted = false, markedAny = false;
                std::uint32_t notedHole = 0;
                if (std::abs(startX) <= 1 && std::abs(startY) <= 1) {
                    int wide = m;
                    wrapped = interiorRowSmallSteps(st, m, cX, cY, upX, upY, below.texelX.data() + b0, out,
                                                    index, wide, lastX, lastY, markedAny, notedHole);
                    // Past the first pixel with a neighbour more than one texel away, a step
                    // exceeds one texel and every footprint is wider than its centre.
                    noted = wide + 1 >= m;
                    for (int k = wide + 1; k < m; ++k)
                        index[k] = -1;
                } else {
                    computeSteps();
                    wrapped =
                        interiorRow(st, m, cX, cY, upX, upY, below.texelX.data() + b0, sx, sy, out, index);
                }
                if (!wrapped)
                    for (int k = 0; k < m; ++k) {
                        // The centre texel, its position wrapped into the tile. (A wrong index
                        // below 0 only sends the pixel to the full sampler.)
                        if (index[k] < 0)
                            continue;
                        const int cx = cX[k] + sampler::tileShift(cX[k], st.width);
                        const int cy = cY[k] + sampler::tileShift(cY[k], st.height);
                        index[k] = cy * stridePixels + cx;
                    }
                const std::uint32_t* texels = reinterpret_cast<const std::uint32_t*>(st.texels);
                // Pixels marked -1 in index take the full sampler: a wide footprint, or a key colour.
                bool fullAny = false;
                std::uint32_t runHole = 0; // anyHole in a local, as the steps above
                if (!st.keysActive && noted && wrapped) {
                    gatherCentres(m, texels, index, out, notedHole != 0);
                    fullAny = markedAny;
                    runHole = notedHole;
                } else if (!st.keysActive) {
                    fullAny = gatherCentresNoting(m, texels, index, out, runHole);
                } else {
                    // All centres first, then the key test on all of them at once.
                    gatherCentres(m, texels, index, out, true);
                    bool keyed = false;
                    fullAny = markKeyColours(m, st.keys, index, out, runHole, keyed);
                    for (int k = 0; keyed && k < m; ++k) {
                        if (index[k] != keyedCentre)
                            continue;
                        // What the full sampler gives such a pixel: the canvas colour under it,
                        // and no design.
                        const int x = int(b0) + k + bufferX;
                        std::uint32_t canvas = 0;
                        if (st.canvas && x >= 0 && y >= 0 && x < st.canvas->width() &&
                            y < st.canvas->height() && st.canvas->depth() == 32)
                            canvas = reinterpret_cast<const std::uint32_t*>(st.canvas->constScanLine(y))[x] &
                                     0xFFFFFFu;
                        out[k] = canvas | sampleHole;
                        runHole |= out[k];
                    }
                }
                anyHole |= runHole;
                if (!stepsKnown) {
                    if (fullAny)
                        computeSteps();
                    else {
                        stepsAfterSmallRun(cX, cY, lastX, lastY, stepX, stepY);
                    }
                }
                for (int k = 0; fullAny && k < m; ++k) {
                    if (index[k] != -1)
                        continue;
                    int stepXBefore = sx[k], stepYBefore = sy[k];
                    const std::size_t bx = b0 + std::size_t(k);
                    const int x = int(bx) + bufferX;
                    const bool missingUp = edgeRun && (x < upA || x > upB);
                    const bool missingDown = edgeRun && (x < downA || x > downB);
                    out[k] = sampler::sampleFromPositions(
                        st, hereTexel(bx - 1), hereTexel(bx + 1), aboveTexel(bx), belowTexel(bx),
                        hereTexel(bx), false, false, missingUp, missingDown, stepXBefore, stepYBefore, x, y);
                    anyHole |= out[k];
                }
            }
            for (int k = kInnerEnd; k < n; ++k)
                samplePixel(k);
            const float* u = run ? here.u.data() + first : scratch.u.data();
            const float* v = run ? here.v.data() + first : scratch.v.data();
            QRgb* targetRow = ctx.target + std::size_t(y) * ctx.targetStride;
            // A run without holes is blended straight into the picture.
            const bool direct = run && !(anyHole & 0xFF000000u);
            std::uint32_t* colour = direct ? targetRow + firstColumn : scratch.colour.data();
            blendRow(params, n, u, v, scratch.sample.data(), colour);
            if (!direct) {
                for (int k = 0; k < n; ++k) {
                    const int x = columnAt(k);
                    if (scratch.sample[std::size_t(k)] & 0xFF000000u)
                        gate.hole(x, y);
                    else
                        targetRow[x] = colour[k];
                }
            }
            if (ctx.relief.on)
                for (int k = 0; k < n; ++k) {
                    const int x = columnAt(k);
                    reliefStep(ctx, i, j, CellPosition{u[k], v[k]}, targetRow + x, x, y);
                }
            continue;
        }
        QRgb* targetRow = ctx.target + std::size_t(y) * ctx.targetStride;
        const PositionRow* above = nullptr;
        const PositionRow* here = nullptr;
        const PositionRow* below = nullptr;
        // Neighbour tests on the mask rows directly; without a bitmap through the geometry.
        const std::uint8_t* maskUp = mask.rowBits(y - 1);
        const std::uint8_t* maskHere = mask.rowBits(y);
        const std::uint8_t* maskDown = mask.rowBits(y + 1);
        const bool bitmap = mask.hasBitmap();
        auto inMask = [&](const std::uint8_t* bits, int x, int yy) {
            if (!bitmap)
                return mask.contains(x, yy);
            if (!bits || x < mask.xmin || x > mask.xmax)
                return false;
            const int bx = x - mask.xmin;
            return ((bits[bx >> 3] >> (7 - (bx & 7))) & 1) != 0;
        };
        for (int x = e.lo; x <= e.hi; ++x) {
            if (!gate.admit(x, y))
                continue;
            gate.visit(x, y);
            CellPosition c;
            if (ctx.hasCopy) {
                if (!here) {
                    above = &ensureRow(y - 1);
                    below = &ensureRow(y + 1);
                    here = &ensureRow(y);
                }
                c = CellPosition{here->u[std::size_t(x - bufferX)], here->v[std::size_t(x - bufferX)]};
            } else {
                c = quadCoordinates(params, x, y);
            }
            const float raw = (L0 * (1 - c.v) + L3 * c.v) * (1 - c.u) + (L2 * c.v + L1 * (1 - c.v)) * c.u;
            const float s = !(raw > 0.0f) ? 0.0f : (raw > 510.0f ? 510.0f : raw); // NaN gives 0
            QRgb* pixel = targetRow + x;
            auto tintOf = [s](float f) { return std::clamp(int(f * s), 0, 510); };
            auto blend = [&](int r, int g, int b) {
                *pixel = qRgba(blendChannel(r, tintOf(params.tint[0]), s),
                               blendChannel(g, tintOf(params.tint[1]), s),
                               blendChannel(b, tintOf(params.tint[2]), s), 255);
            };
            if (!ctx.textureVisible) {
                const QRgb t = *pixel;
                *pixel = qRgba(shadeChannel(qRed(t), s), shadeChannel(qGreen(t), s),
                               shadeChannel(qBlue(t), s), 255);
            } else if (ctx.hasCopy) {
                const std::size_t bx = std::size_t(x - bufferX);
                const std::uint32_t sample = sampler::sampleFromPositions(
                    st, here->texel(bx - 1), here->texel(bx + 1), above->texel(bx), below->texel(bx),
                    here->texel(bx), !inMask(maskHere, x - 1, y), !inMask(maskHere, x + 1, y),
                    !inMask(maskUp, x, y - 1), !inMask(maskDown, x, y + 1), stepX, stepY, x, y);
                if (sample & 0xFF000000u)
                    gate.hole(x, y);
                else
                    blend(int(sample >> 16) & 0xFF, int(sample >> 8) & 0xFF, int(sample) & 0xFF);
            } else if (ctx.solidFill) {
                if (ctx.solidIsKey)
                    gate.hole(x, y);
                else
                    blend(ctx.solidRed, ctx.solidGreen, ctx.solidBlue);
            } else if (!ctx.enabled) {
                *pixel = qRgba(shadeChannel(ctx.solidRed, s), shadeChannel(ctx.solidGreen, s),
                               shadeChannel(ctx.solidBlue, s), 255);
            } else {
                const QRgb t = *pixel;
                *pixel = qRgba(shadeChannel(qRed(t), s), shadeChannel(qGreen(t), s),
                               shadeChannel(qBlue(t), s), 255);
            }
            if (ctx.relief.on)
                reliefStep(ctx, i, j, c, pixel, x, y);
        }
    }
}

template void mapCell<SequentialGate>(const PassContext&, const QuadParams&, const QuadMask&, int, int,
                                      CellScratch&, SequentialGate&);
template void mapCell<OwnedGate>(const PassContext&, const QuadParams&, const QuadMask&, int, int,
                                 CellScratch&, OwnedGate&);
template void mapCell<ClaimedGate>(const PassContext&, const QuadParams&, const QuadMask&, int, int,
                                   CellScratch&, ClaimedGate&);

} // namespace warp
