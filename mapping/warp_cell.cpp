#include "mapping/warp_cell.h"

#include "mapping/blend_row.h"
#include "mapping/row_loop.h"
#include "mapping/running_steps.h"
#include "mapping/texel_row.h"
#include "mapping/warp_rows.h"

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

// The rows and columns of a cell a pass may touch: its box clipped to the work area and to
// rows first..last.
struct CellSpan {
    const QuadMask* mask;
    int y0, y1, cx0, cx1;

    CellSpan(const PassContext& ctx, const QuadMask& m, int first, int last)
        : mask(&m), y0(std::max(std::max(m.ymin, 0), first)),
          y1(std::min(std::min(m.ymax, ctx.height - 1), last)), cx0(std::max(m.xmin, 0)),
          cx1(std::min(m.xmax, ctx.width - 1))
    {
    }
    bool empty() const { return y0 > y1 || cx0 > cx1; }
    Extent extent(int y) const
    {
        Extent e;
        if (y < y0 || y > y1)
            return e;
        e.lo = std::max(mask->rowFirst(y), cx0);
        e.hi = std::min(mask->rowLast(y), cx1);
        return e;
    }
    // Row buffers hold columns bufferX onwards, bufferSize of them (and the padding).
    int bufferX() const { return cx0 - 1; }
    std::size_t bufferSize() const { return std::size_t(cx1 - cx0 + 3); }
    // The columns lo..hi of row r whose positions rows r - 1, r and r + 1 read.
    void readColumns(int r, int& lo, int& hi) const
    {
        lo = cx1 + 1;
        hi = cx0 - 1;
        for (int k = -1; k <= 1; ++k) {
            const Extent e = extent(r + k);
            if (e.empty())
                continue;
            lo = std::min(lo, k == 0 ? e.lo - 1 : e.lo);
            hi = std::max(hi, k == 0 ? e.hi + 1 : e.hi);
        }
    }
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

// The arrays positionRow fills, each from the element of the row's first column.
struct RowArrays {
    float* u;
    float* v;
    double* dx; // fold displacements: scratch, set and read only in cells with folds
    double* dy;
    int* texelX;
    int* texelY;
};

// Cell and texture positions of the n pixels of row r from column lo, into the arrays (the
// arithmetic of quadCoordinates and texturePositionAt, laid out per row). Positions depend
// on the pixel alone: any range that holds the columns read serves.
void positionRow(const QuadParams& params, const sampler::Setup& st, const sampler::CellFolds& folds, int i,
                 int j, bool degenerate, int r, int lo, int n, const RowArrays& row)
{
    float* u = row.u;
    float* v = row.v;
    // In whole vectors: the positions past the row are those of the columns beyond it,
    // computed alike and never read.
    const int whole = (n + int(rowPadding) - 1) / int(rowPadding) * int(rowPadding);
    if (degenerate) {
        std::fill(u, u + whole, 0.0f);
        std::fill(v, v + whole, 0.0f);
    } else {
        cellPositionRow(params, r, lo, whole, u, v);
    }
    if (folds.empty()) {
        texelRow(st, i, j, whole, u, v, nullptr, nullptr, row.texelX, row.texelY);
    } else {
        // applyRow sets dx and dy over the whole span before they are read.
        folds.applyRow(whole, u, v, row.dx, row.dy);
        texelRow(st, i, j, whole, u, v, row.dx, row.dy, row.texelX, row.texelY);
    }
}

RowArrays arraysOf(PositionRow& row, std::size_t at)
{
    return {row.u.data() + at,  row.v.data() + at,      row.dx.data() + at,
            row.dy.data() + at, row.texelX.data() + at, row.texelY.data() + at};
}

bool degenerateCell(const QuadParams& params)
{
    bool degenerate = false;
    for (int k = 0; k < 4; ++k)
        degenerate = degenerate || params.edgeLength[std::size_t(k)] == 0.0f;
    return degenerate;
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

} // namespace

template <typename Gate>
void mapCell(const PassContext& ctx, const QuadParams& params, const QuadMask& mask, int i, int j,
             CellScratch& scratch, Gate& gate, const RowBand& band)
{
    const CellSpan span(ctx, mask, band.first, band.last);
    if (span.empty())
        return;
    const int y0 = span.y0, y1 = span.y1;
    auto extent = [&](int y) { return span.extent(y); };

    // Texture positions, one evaluation per pixel: row r holds the positions of the pixels
    // of row r that rows r - 1, r and r + 1 need, in slot r mod 3 (or in the band's
    // positions when they were computed beforehand).
    const int bufferX = span.bufferX();
    const std::size_t bufferSize = span.bufferSize();
    const bool degenerate = degenerateCell(params);
    if (ctx.hasCopy) {
        scratch.folds.prepare(*ctx.grid, i, j);
        for (int k = 0; k < 3; ++k) {
            scratch.rows[k].resize(bufferSize + rowPadding);
            scratch.rowValid[k] = false;
        }
    }
    const sampler::Setup& st = ctx.setup;
    const BandPositions* kept = band.positions;
    auto ensureRow = [&](int r) -> RowView {
        if (kept && kept->has(r))
            return kept->view(r);
        const int slot = ((r % 3) + 3) % 3;
        PositionRow& row = scratch.rows[slot];
        if (!(scratch.rowValid[slot] && scratch.rowIndex[slot] == r)) {
            int lo, hi;
            span.readColumns(r, lo, hi);
            positionRow(params, st, scratch.folds, i, j, degenerate, r, lo, std::max(hi - lo + 1, 0),
                        arraysOf(row, std::size_t(lo - bufferX)));
            scratch.rowValid[slot] = true;
            scratch.rowIndex[slot] = r;
        }
        return {row.u.data(), row.v.data(), row.texelX.data(), row.texelY.data()};
    };

    const float L0 = params.cornerLight[0], L1 = params.cornerLight[1];
    const float L2 = params.cornerLight[2], L3 = params.cornerLight[3];
    int stepX = band.steps.x;
    int stepY = band.steps.y;
    const bool designPath = ctx.hasCopy && ctx.textureVisible;
    // Texel indices of the interior runs in 32 bits.
    const bool fastInterior =
        designPath && std::int64_t(st.height) * std::int64_t(st.texelStride / 4) < std::int64_t(1) << 31;
    if (designPath)
        scratch.resizeRows(bufferSize + rowPadding);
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
            const RowView above = ensureRow(y - 1);
            const RowView below = ensureRow(y + 1);
            const RowView here = ensureRow(y);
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
                const int* cX = here.texelX + b0;
                const int* cY = here.texelY + b0;
                // The neighbours above as the footprint test takes them.
                const int* upX = above.texelX + b0;
                const int* upY = above.texelY + b0;
                const int x0 = columnAt(kInner);
                if (edgeRun && (x0 < upA || x0 + m - 1 > upB)) {
                    int* mx = scratch.mergedX.data();
                    int* my = scratch.mergedY.data();
                    mergeAbove(m, x0, upA, upB, upX, upY, below.texelX + b0, below.texelY + b0, mx, my);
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
                    runningStepsRow(st, m, dl, dr, dly, startX, startY, sx, sy, stepX, stepY);
                    stepsKnown = true;
                };
                bool wrapped;
                // Known from the footprint pass: whether some pixel takes the full sampler, and
                // the flags of the others.
                bool noted = false, markedAny = false;
                std::uint32_t notedHole = 0;
                if (std::abs(startX) <= 1 && std::abs(startY) <= 1) {
                    int wide = m;
                    wrapped = interiorRowSmallSteps(st, m, cX, cY, upX, upY, below.texelX + b0, out, index,
                                                    wide, markedAny, notedHole);
                    // Past the first pixel with a neighbour more than one texel away, a step
                    // exceeds one texel and every footprint is wider than its centre.
                    noted = wide + 1 >= m;
                    for (int k = wide + 1; k < m; ++k)
                        index[k] = -1;
                } else {
                    computeSteps();
                    wrapped = interiorRow(st, m, cX, cY, upX, upY, below.texelX + b0, sx, sy, out, index);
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
                        out[k] = sampler::canvasColour(st, x, y) | sampleHole;
                        runHole |= out[k];
                    }
                }
                anyHole |= runHole;
                if (!stepsKnown) {
                    if (fullAny)
                        computeSteps();
                    else {
                        stepsAfterSmallRun(cX, cY, m, stepX, stepY);
                    }
                }
                if (fullAny && !st.keysActive) {
                    // Footprints of a few texels inside the tile, row-wise; the others below.
                    // Along a cell's top or bottom edge, only the columns with both
                    // neighbours across in the cell.
                    const int okLo = edgeRun ? std::max(upA, downA) - x0 : 0;
                    const int okHi = edgeRun ? std::min(upB, downB) - x0 : m - 1;
                    std::uint32_t smallHole = 0;
                    fullAny = smallFootprints(st, m, okLo, okHi, cX, cY, above.texelX + b0, above.texelY + b0,
                                              below.texelX + b0, sx, sy, index, out, smallHole);
                    anyHole |= smallHole;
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
            const float* u = run ? here.u + first : scratch.u.data();
            const float* v = run ? here.v + first : scratch.v.data();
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
        RowView above, here, below; // here.u null until the row's positions are taken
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
                if (!here.u) {
                    above = ensureRow(y - 1);
                    below = ensureRow(y + 1);
                    here = ensureRow(y);
                }
                c = CellPosition{here.u[std::size_t(x - bufferX)], here.v[std::size_t(x - bufferX)]};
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
                    st, here.texel(bx - 1), here.texel(bx + 1), above.texel(bx), below.texel(bx),
                    here.texel(bx), !inMask(maskHere, x - 1, y), !inMask(maskHere, x + 1, y),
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

namespace {

// The step candidates of the pixels from..to of a row, every one with both neighbours in the
// cell, after those taken before: the latest candidate of the largest magnitude wins. The
// candidates across are the differences tx[x] - tx[x - 1] for x from..to + 1, in the order
// right then left at each pixel; down, ty[x] - ty[x - 1] for x from..to in order. The
// magnitudes first, in whole vectors; then the latest of the largest, found from the end.
QORVA_ROW_LOOP void takeLatestLargest(const int* tx, const int* ty, int from, int to, StepCandidates& taken)
{
    int largestX = 0, largestY = 0;
    for (int x = from; x <= to; ++x) {
        largestX = std::max(largestX, std::abs(tx[x] - tx[x - 1]));
        largestY = std::max(largestY, std::abs(ty[x] - ty[x - 1]));
    }
    largestX = std::max(largestX, std::abs(tx[to + 1] - tx[to]));
    if (largestX >= std::abs(taken.x)) {
        // Pixel x takes its right difference, then its left: from the end, left comes first.
        for (int x = to; x >= from; --x) {
            const int left = tx[x] - tx[x - 1], right = tx[x + 1] - tx[x];
            if (std::abs(left) == largestX) {
                taken.x = left;
                break;
            }
            if (std::abs(right) == largestX) {
                taken.x = right;
                break;
            }
        }
    }
    if (largestY >= std::abs(taken.y))
        for (int x = to; x >= from; --x)
            if (std::abs(ty[x] - ty[x - 1]) == largestY) {
                taken.y = ty[x] - ty[x - 1];
                break;
            }
}

} // namespace

template <typename Gate>
StepCandidates positionBand(const PassContext& ctx, const QuadParams& params, const QuadMask& mask, int i,
                            int j, int first, int last, CellScratch& scratch, const Gate& gate,
                            BandPositions& positions)
{
    StepCandidates taken;
    positions.rowCount = 0;
    const CellSpan span(ctx, mask, first, last);
    if (span.empty() || !ctx.hasCopy || !ctx.textureVisible)
        return taken;
    const int bufferX = span.bufferX();
    const std::size_t rowLength = span.bufferSize() + rowPadding;
    const bool degenerate = degenerateCell(params);
    scratch.folds.prepare(*ctx.grid, i, j);
    scratch.resizeRows(span.bufferSize() + rowPadding);
    // Rows y0 - 1 to y1 + 1, each computed when a row next to it (or itself) has a pixel to map.
    positions.firstRow = span.y0 - 1;
    positions.rowCount = span.y1 - span.y0 + 3;
    positions.rowLength = rowLength;
    const std::size_t all = std::size_t(positions.rowCount) * rowLength;
    for (auto* a : {&positions.u, &positions.v})
        if (a->size() < all)
            a->resize(all);
    for (auto* a : {&positions.texelX, &positions.texelY})
        if (a->size() < all)
            a->resize(all);
    positions.dx.resize(rowLength);
    positions.dy.resize(rowLength);
    positions.held.assign(std::size_t(positions.rowCount), 0);
    auto hold = [&](int r) {
        std::uint8_t& held = positions.held[std::size_t(r - positions.firstRow)];
        if (held)
            return;
        int lo, hi;
        span.readColumns(r, lo, hi);
        const std::size_t at = std::size_t(r - positions.firstRow) * rowLength + std::size_t(lo - bufferX);
        const std::size_t rowAt = std::size_t(lo - bufferX);
        positionRow(params, ctx.setup, scratch.folds, i, j, degenerate, r, lo, std::max(hi - lo + 1, 0),
                    {positions.u.data() + at, positions.v.data() + at, positions.dx.data() + rowAt,
                     positions.dy.data() + rowAt, positions.texelX.data() + at,
                     positions.texelY.data() + at});
        held = 1;
    };
    int* columns = scratch.column.data();
    for (int y = span.y0; y <= span.y1; ++y) {
        const Extent e = span.extent(y);
        if (e.empty())
            continue;
        const MaskRow row(mask, y);
        int runFirst = -1;
        const int n = gate.admitRow(row, e.lo, e.hi, columns, runFirst);
        if (n == 0)
            continue;
        hold(y - 1);
        hold(y + 1);
        hold(y);
        const bool run = runFirst >= 0;
        const int a = run ? runFirst : columns[0];
        const int b = run ? runFirst + n - 1 : columns[n - 1];
        const RowView here = positions.view(y);
        const int* tx = here.texelX - bufferX;
        const int* ty = here.texelY - bufferX;
        auto take = [&](int x) {
            taken.x = StepCandidates::later(taken.x, tx[x + 1] - tx[x]);
            taken.x = StepCandidates::later(taken.x, tx[x] - tx[x - 1]);
            taken.y = StepCandidates::later(taken.y, ty[x] - ty[x - 1]);
        };
        if (run && row.solid) {
            // Both neighbours lie in the cell from the row's second column to its last but one.
            const int from = std::max(a, row.first + 1), to = std::min(b, row.last - 1);
            if (from <= to)
                takeLatestLargest(tx, ty, from, to, taken);
        } else {
            for (int k = 0; k < n; ++k) {
                const int x = run ? runFirst + k : columns[k];
                if (row.has(x - 1) && row.has(x + 1))
                    take(x);
            }
        }
    }
    return taken;
}

template void mapCell<SequentialGate>(const PassContext&, const QuadParams&, const QuadMask&, int, int,
                                      CellScratch&, SequentialGate&, const RowBand&);
template void mapCell<OwnedGate>(const PassContext&, const QuadParams&, const QuadMask&, int, int,
                                 CellScratch&, OwnedGate&, const RowBand&);
template void mapCell<ClaimedGate>(const PassContext&, const QuadParams&, const QuadMask&, int, int,
                                   CellScratch&, ClaimedGate&, const RowBand&);
template StepCandidates positionBand<ClaimedGate>(const PassContext&, const QuadParams&, const QuadMask&, int,
                                                  int, int, int, CellScratch&, const ClaimedGate&,
                                                  BandPositions&);

} // namespace warp
