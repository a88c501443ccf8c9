/*
 * Turns a grid's settings into what the sampler needs for one cell and samples the design at one
 * pixel. The corners first become four edge lines, from which a pixel gets its position (u, v) in
 * the cell; the fold records then displace that position, and the setup's origin, scale, rotation,
 * mirror and shift carry it to a texel. Setup and key colours depend on the grid alone, not on the
 * cell, whereas the folds must be prepared again for each cell. Sampling one pixel uses five such
 * positions and the caller's running steps, so the order in which a cell's pixels are visited can
 * change the result.
 */
#include "mapping/texture_sampler.h"

#include "mapping/row_loop.h"

#include <algorithm>
#include <cstdlib>

void setEdgeEquations(QuadParams& p)
{
    // E0 = P0->P1, E1 = P2->P3, E2 = P3->P0, E3 = P1->P2. Products in 64 bits: corner
    // coordinates can be far outside the picture.
    static constexpr int ends[4][2] = {{0, 1}, {2, 3}, {3, 0}, {1, 2}};
    for (int k = 0; k < 4; ++k) {
        const QPoint a = p.corners[std::size_t(ends[k][0])];
        const QPoint b = p.corners[std::size_t(ends[k][1])];
        const std::int64_t ea = std::int64_t(a.y()) - b.y();
        const std::int64_t eb = std::int64_t(b.x()) - a.x();
        const std::int64_t ec = std::int64_t(a.x()) * b.y() - std::int64_t(b.x()) * a.y();
        p.edgeA[std::size_t(k)] = float(ea);
        p.edgeB[std::size_t(k)] = float(eb);
        p.edgeC[std::size_t(k)] = float(ec);
        p.edgeLength[std::size_t(k)] = float(std::sqrt(double(ea * ea + eb * eb)));
    }
}

namespace sampler {

// Packs the enabled colours to the front, so that matches walks only `count` entries; with none
// enabled it matches nothing.
KeyColorTable keyColorTable(const Data3D3& grid)
{
    KeyColorTable t;
    for (std::size_t k = 0; k < 5; ++k) {
        if (!grid.keyColorOn[k])
            continue;
        t.red[t.count] = grid.keyColors[k].red();
        t.green[t.count] = grid.keyColors[k].green();
        t.blue[t.count] = grid.keyColors[k].blue();
        t.tolerance[t.count] = grid.keyTolerance[k];
        ++t.count;
    }
    return t;
}

// The setup borrows the texture's pixels and the document's canvas, so both must outlive it and
// stay unmodified. `sums` stays null until the caller attaches one.
Setup makeSetup(const Data3D3& grid, const TN3D& document, const QImage& textureCopy, float scaleX,
                float scaleY)
{
    Setup s;
    s.texels = textureCopy.constBits();
    s.texelStride = std::size_t(textureCopy.bytesPerLine());
    s.width = textureCopy.width();
    s.height = textureCopy.height();
    s.cosine = grid.transform[1];
    s.sine = grid.transform[2];
    s.mirrorX = grid.textureMirrorX != 0;
    s.mirrorY = grid.textureMirrorY != 0;
    s.shiftIsZero = grid.anchorPoints[0] == QPoint(0, 0);
    s.shift = clampedShift(grid.anchorPoints[0]);
    s.signX = s.mirrorX ? -1 : 1;
    s.signY = s.mirrorY ? -1 : 1;
    // Mirroring without a shift counts from the far edge: with width 100, t = 30 becomes -30 + 100
    // = 70. With a shift, the shift alone is the offset, and a negative position is left to the
    // tile shift.
    s.offsetX = (s.mirrorX && s.shiftIsZero ? s.width : 0) + s.shift.x();
    s.offsetY = (s.mirrorY && s.shiftIsZero ? s.height : 0) + s.shift.y();
    s.origin = grid.anchorPoints[1];
    s.scaleX = scaleX;
    s.scaleY = scaleY;
    s.noRepeatX = grid.textureNoRepeatX != 0;
    s.noRepeatY = grid.textureNoRepeatY != 0;
    s.keysActive = grid.keyColorsActive != 0;
    s.keys = keyColorTable(grid);
    s.canvas = &document.canvas;
    return s;
}

// Records that would divide by zero, or take the root of a negative weight (second point
// on the wrong side of the apex), are skipped like the other unusable ones.
void CellFolds::prepare(const Data3D3& grid, int i, int j)
{
    folds_.clear();
    for (const PointTriple& pt : grid.pointTriples) {
        const double X = pt.apex.x(), Y = pt.apex.y();
        const double X2 = pt.second.x(), Y2 = pt.second.y();
        const double X3 = pt.third.x(), Y3 = pt.third.y();
        Fold f;
        double w;
        double t;
        double a0, a1, b0, b1; // the two lines from the apex at t and t + 1
        if (pt.kind == 1 || pt.kind == 2) {
            // Kind 1 acts on rows before the apex, kind 2 on rows after it; the apex row itself is
            // untouched.
            if (pt.kind == 1 ? !(j < pt.apex.y()) : !(j > pt.apex.y()))
                continue;
            if (Y2 == Y || (pt.kind == 1 && Y == 0) || Y3 == Y)
                continue;
            // The weight is 0 at the apex and grows with distance: kind 1 with the apex at row 10
            // gives 0.6 at j = 4.
            w = pt.kind == 1 ? 1 - j / Y : (j - Y) / (Y2 - Y);
            t = j - Y;
            // With apex (5, 10), second (3, 0), third (9, 0) and j = 4, t is -6: a0 = 3.8, a1 = 4,
            // b0 = 7.4, b1 = 7, hence widths 3.6 here and 3 next.
            a0 = X + (X - X2) * t / (Y - Y2);
            a1 = X + (X - X2) * (t + 1) / (Y - Y2);
            b0 = X + (X - X3) * t / (Y - Y3);
            b1 = X + (X - X3) * (t + 1) / (Y - Y3);
            f.acrossX = true;
            f.cellCoord = i;
        } else if (pt.kind == 3 || pt.kind == 4) {
            // The same construction with the axes exchanged: columns choose the record and y is
            // displaced.
            if (pt.kind == 3 ? !(i < pt.apex.x()) : !(i > pt.apex.x()))
                continue;
            if (X2 == X || (pt.kind == 3 && X == 0) || X3 == X)
                continue;
            w = pt.kind == 3 ? 1 - i / X : (i - X) / (X2 - X);
            t = i - X;
            a0 = Y + (Y - Y2) * t / (X - X2);
            a1 = Y + (Y - Y2) * (t + 1) / (X - X2);
            b0 = Y + (Y - Y3) * t / (X - X3);
            b1 = Y + (Y - Y3) * (t + 1) / (X - X3);
            f.acrossX = false;
            f.cellCoord = j;
        } else {
            continue;
        }
        if (!(w >= 0))
            continue;
        f.widthNext = std::fabs(a1 - b1);
        f.widthHere = std::fabs(a0 - b0);
        f.lineNext = a1;
        f.lineHere = a0;
        f.sqrtWeight = std::sqrt(w);
        folds_.push_back(f);
    }
}

QORVA_ROW_LOOP void CellFolds::applyRow(int n, const float* u, const float* v, double* dx, double* dy) const
{
    std::fill(dx, dx + n, 0.0);
    std::fill(dy, dy + n, 0.0);
    for (const Fold& f : folds_) {
        const float* across = f.acrossX ? u : v;
        double* d = f.acrossX ? dx : dy;
        const double coord = f.cellCoord;
        for (int k = 0; k < n; ++k) {
            const double s = across[k];
            const double width = (1 - s) * f.widthNext + s * f.widthHere;
            const double position = (1 - s) * f.lineNext + s * f.lineHere;
            const double delta = f.sqrtWeight * width;
            // The side is decided by the whole cell index, not by the displaced position, so
            // records add up independently. A cell exactly on the line moves in the positive
            // direction.
            d[k] = coord < position ? d[k] - delta : d[k] + delta;
        }
    }
}

} // namespace sampler

// Adds to dx and dy without clearing them, unlike applyRow, and reduces the records anew on every
// call.
void foldOffset(const Data3D3& grid, int i, int j, float u, float v, double& dx, double& dy)
{
    sampler::CellFolds folds;
    folds.prepare(grid, i, j);
    folds.apply(u, v, dx, dy);
}

// Does not look at keyColorsActive; that test is left to the caller.
bool matchesKeyColor(const Data3D3& grid, int blue, int green, int red)
{
    return sampler::keyColorTable(grid).matches(blue, green, red);
}

std::uint32_t sampleTexture(const Data3D3& grid, const TN3D& document, const QuadParams& params,
                            const QuadMask& mask, int i, int j, int x, int y, int& stepX, int& stepY)
{
    sampler::Setup s =
        sampler::makeSetup(grid, document, *params.textureCopy, params.textureScaleX, params.textureScaleY);
    sampler::LazyTextureSums sums;
    // Points at a local, so the setup must not be used after this call returns.
    s.sums = &sums;
    sampler::CellFolds folds;
    folds.prepare(grid, i, j);
    using sampler::texturePosition;
    // Neighbours are computed with this cell's equations even when they lie outside it; the mask
    // flags below mark those for repair.
    const sampler::TexelPoint L = texturePosition(s, folds, params, i, j, x - 1, y);
    const sampler::TexelPoint R = texturePosition(s, folds, params, i, j, x + 1, y);
    const sampler::TexelPoint U = texturePosition(s, folds, params, i, j, x, y - 1);
    const sampler::TexelPoint D = texturePosition(s, folds, params, i, j, x, y + 1);
    const sampler::TexelPoint C = texturePosition(s, folds, params, i, j, x, y);
    // The steps are updated only where both the left and right neighbours are inside, and edge
    // pixels extrapolate from them: with stepX = 3 and the centre at 20, a missing left neighbour
    // is put at 17.
    return sampler::sampleFromPositions(s, L, R, U, D, C, !mask.contains(x - 1, y), !mask.contains(x + 1, y),
                                        !mask.contains(x, y - 1), !mask.contains(x, y + 1), stepX, stepY, x,
                                        y);
}
