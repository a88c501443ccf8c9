#include "mapping/warp_cell.h"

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
    if (ctx.hasCopy)
        ctx.setup = sampler::makeSetup(grid, document, *textureCopy, scaleX, scaleY);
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
        constexpr int limit = 1 << 24;
        r.shift = QPoint(std::clamp(grid.anchorPoints[2].x(), -limit, limit),
                         std::clamp(grid.anchorPoints[2].y(), -limit, limit));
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
    if (ctx.hasCopy) {
        scratch.folds.prepare(*ctx.grid, i, j);
        for (int k = 0; k < 3; ++k) {
            scratch.rows[k].resize(std::size_t(cx1 - cx0 + 3));
            scratch.rowValid[k] = false;
        }
    }
    auto ensureRow = [&](int r) -> const RowPosition* {
        const int slot = ((r % 3) + 3) % 3;
        RowPosition* row = scratch.rows[slot].data();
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
        for (int x = lo; x <= hi; ++x) {
            RowPosition& rp = row[x - bufferX];
            rp.cell = quadCoordinates(params, x, r);
            rp.texel = sampler::texturePositionAt(ctx.setup, scratch.folds, i, j, rp.cell);
        }
        scratch.rowValid[slot] = true;
        scratch.rowIndex[slot] = r;
        return row;
    };

    const float L0 = params.cornerLight[0], L1 = params.cornerLight[1];
    const float L2 = params.cornerLight[2], L3 = params.cornerLight[3];
    int stepX = 0;
    int stepY = 0;
    for (int y = y0; y <= y1; ++y) {
        const Extent e = extent(y);
        if (e.empty())
            continue;
        QRgb* targetRow = ctx.target + std::size_t(y) * ctx.targetStride;
        const RowPosition* above = nullptr;
        const RowPosition* here = nullptr;
        const RowPosition* below = nullptr;
        for (int x = e.lo; x <= e.hi; ++x) {
            if (!gate.admit(x, y))
                continue;
            gate.visit(x, y);
            CellPosition c;
            if (ctx.hasCopy) {
                if (!here) {
                    above = ensureRow(y - 1);
                    below = ensureRow(y + 1);
                    here = ensureRow(y);
                }
                c = here[x - bufferX].cell;
            } else {
                c = quadCoordinates(params, x, y);
            }
            const float s = std::clamp(
                (L0 * (1 - c.v) + L3 * c.v) * (1 - c.u) + (L2 * c.v + L1 * (1 - c.v)) * c.u, 0.0f, 510.0f);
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
                const int bx = x - bufferX;
                const std::uint32_t sample = sampler::sampleFromPositions(
                    ctx.setup, here[bx - 1].texel, here[bx + 1].texel, above[bx].texel, below[bx].texel,
                    here[bx].texel, !mask.contains(x - 1, y), !mask.contains(x + 1, y),
                    !mask.contains(x, y - 1), !mask.contains(x, y + 1), stepX, stepY, x, y);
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

} // namespace warp
