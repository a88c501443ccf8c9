/*
 * Tests how a cell pixel finds its place in the texture, how folds shift it, and how the texels
 * around it are averaged into one sample. Small cases have results worked out by hand, while the
 * fast ways, sum tables, interior shortcut and averaging by reciprocal, are compared with the
 * plain computation. The sampling tests go from a grid, a document and a texture through makeSetup
 * to a Setup, and build a new one after changing the grid. A sample holds its colour in the low 24
 * bits and its hole flag in the same word.
 */
#include <gtest/gtest.h>

#include "mapping/texture_sampler.h"

namespace {

// Corners run from p0 to the right, down and back left. The edge equations are derived from them,
// so they have to be set after the corners.
QuadParams squareCell(QPoint p0, int size)
{
    QuadParams p;
    p.corners = {p0, p0 + QPoint(size, 0), p0 + QPoint(size, size), p0 + QPoint(0, size)};
    setEdgeEquations(p);
    return p;
}

// Red tells the column and green the row, so an average shows which texels went in. Red stays
// distinct up to 25 columns, where 10 * 24 + 1 = 241.
QImage stripes(int w, int h)
{
    QImage t(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t.setPixel(x, y, qRgb(10 * x + 1, 20 * y + 2, 3));
    return t;
}

using sampler::TexelPoint;

// Up and down equal the centre, so the footprint has no vertical extent. The running steps start
// at 0 and are dropped afterwards, so one call can't influence the next.
std::uint32_t sampleAt(const sampler::Setup& s, TexelPoint l, TexelPoint r, TexelPoint c)
{
    int stepX = 0, stepY = 0;
    return sampler::sampleFromPositions(s, l, r, c, c, c, false, false, false, false, stepX, stepY, 0, 0);
}

} // namespace

TEST(QuadCoordinates, DistancesToTheEdgesGiveTheCellPosition)
{
    // The point (12, 26) is 2 of 8 from the left edge and 6 of 8 from the top.
    const QuadParams p = squareCell(QPoint(10, 20), 8);
    const CellPosition c = quadCoordinates(p, 12, 26);
    EXPECT_FLOAT_EQ(c.u, 0.25f);
    EXPECT_FLOAT_EQ(c.v, 0.75f);
    QuadParams flat = p;
    flat.corners[1] = flat.corners[0]; // zero-length edge P0-P1
    // Needed again after moving a corner, or the old edge would still be measured.
    setEdgeEquations(flat);
    EXPECT_EQ(quadCoordinates(flat, 12, 26).u, 0.0f);
    EXPECT_EQ(quadCoordinates(flat, 12, 26).v, 0.0f);
}

TEST(SampleTexture, TileWrapKeepsEveryIndexInsideTheTexture)
{
    Data3D3 grid;
    TN3D doc;
    const QImage t = stripes(4, 1);
    const sampler::Setup s = sampler::makeSetup(grid, doc, t, 1, 1);
    // Left neighbour 8 texels away: the footprint runs from -4 (= -width) to 0.
    const std::uint32_t v = sampleAt(s, {-8, 0}, {0, 0}, {0, 0});
    const int reds[5] = {1, 11, 21, 31, 1}; // columns 0, 1, 2, 3, 0
    // The five texels sum to 65, so the average is 13. The footprint reaches half the distance to
    // the neighbour, and column -4 has to wrap to 0, not to 4.
    EXPECT_EQ(int(v >> 16) & 0xFF, (reds[0] + reds[1] + reds[2] + reds[3] + reds[4]) / 5);
    EXPECT_EQ(v & sampleHole, 0u);
}

TEST(SampleTexture, NoRepeatAndKeyColoursMakeHoles)
{
    Data3D3 grid;
    TN3D doc;
    doc.setSize(4, 4);
    // This colour stands in for texels that match the key, which is where the reds of 200 below
    // come from.
    doc.canvas.fill(qRgb(200, 100, 50));
    const QImage t = stripes(4, 4);
    struct Case {
        const char* name;
        bool noRepeatX;
        int keyRed; // key colour on red = keyRed (green 2, blue 3), tolerance 0; -1 = off
        TexelPoint left, right, centre;
        bool hole;
        int red;
    };
    // A hole still carries a colour: centre -1 wraps to column 3 with red 31, centre 4 to column 0
    // with red 1. With neighbours at -4 and 0 the footprint covers columns -2 to 0 and only column
    // 0 counts. In the last row column 2 is replaced by the canvas: (11 + 200 + 31) / 3 = 80, and
    // one texel that isn't key is enough to avoid a hole.
    const Case cases[] = {
        {"inside", true, -1, {1, 0}, {3, 0}, {2, 0}, false, 21},
        {"centre left of the tile", true, -1, {-2, 0}, {0, 0}, {-1, 0}, true, 31},
        {"centre right of the tile", true, -1, {3, 0}, {5, 0}, {4, 0}, true, 1},
        {"no-repeat skips the columns outside", true, -1, {-4, 0}, {0, 0}, {0, 0}, false, 1},
        {"only key pixels", false, 21, {2, 0}, {2, 0}, {2, 0}, true, 200},
        {"key pixel mixed in", false, 21, {0, 0}, {4, 0}, {2, 0}, false, (11 + 200 + 31) / 3},
    };
    for (const Case& c : cases) {
        grid.textureNoRepeatX = c.noRepeatX;
        grid.keyColorOn[0] = c.keyRed >= 0;
        grid.keyColorsActive = grid.keyColorOn[0];
        // With the key off, keyRed is -1, which isn't a valid channel value, so 0 is used instead.
        grid.keyColors[0] = QColor(std::max(c.keyRed, 0), 2, 3);
        const sampler::Setup s = sampler::makeSetup(grid, doc, t, 1, 1);
        const std::uint32_t v = sampleAt(s, c.left, c.right, c.centre);
        EXPECT_EQ((v & sampleHole) != 0, c.hole) << c.name;
        EXPECT_EQ(int(v >> 16) & 0xFF, c.red) << c.name;
    }
    grid.keyColorOn[0] = 1;
    grid.keyColors[0] = QColor(20, 10, 0);
    grid.keyTolerance[0] = 5;
    // The channels are passed as blue, green, red. The distances are added up and the tolerance is
    // inclusive: 1 + 1 + 2 = 4 here, 5 on the next line still matches, and 6 doesn't.
    EXPECT_TRUE(matchesKeyColor(grid, 1, 11, 22));
    EXPECT_TRUE(matchesKeyColor(grid, 1, 12, 22)); // 2 + 2 + 1
    EXPECT_FALSE(matchesKeyColor(grid, 1, 13, 22));
}

TEST(SampleTexture, MirroringMovesBackIntoTheTileOnlyWithoutShift)
{
    Data3D3 grid;
    TN3D doc;
    const QImage t = stripes(16, 16);
    const QuadParams p = squareCell(QPoint(0, 0), 8);
    sampler::CellFolds none;
    grid.textureMirrorX = 1;
    sampler::Setup s = sampler::makeSetup(grid, doc, t, 8, 8);
    // Mirroring turns 3 into -3, outside the tile, and one texture width brings it back to 13.
    EXPECT_EQ(sampler::texturePosition(s, none, p, 0, 0, 3, 2).x, 16 - 3);
    EXPECT_EQ(sampler::texturePosition(s, none, p, 0, 0, 3, 2).y, 2);
    grid.anchorPoints[0] = QPoint(5, 1);
    s = sampler::makeSetup(grid, doc, t, 8, 8);
    // With an anchor shift the mirrored -3 only gets the 5 added and ends at 2; no texture width
    // is added.
    EXPECT_EQ(sampler::texturePosition(s, none, p, 0, 0, 3, 2).x, -3 + 5);
    EXPECT_EQ(sampler::texturePosition(s, none, p, 0, 0, 3, 2).y, 2 + 1);
}

TEST(FoldOffset, KindsMoveAcrossTheirAxisAndUnusableRecordsAreSkipped)
{
    Data3D3 grid;
    // Kind 2 below apex row 1: lines to (2, 5) and (6, 5), weight (j - 1) / 4.
    grid.pointTriples = {PointTriple{QPoint(4, 1), QPoint(2, 5), QPoint(6, 5), 2}};
    double dx = 0, dy = 0;
    foldOffset(grid, 1, 3, 0.5f, 0.25f, dx, dy);
    // t = 2: xa(t) = 4 - 2 * 2 / 4 = 3, xa(t+1) = 2.5, xb(t) = 5, xb(t+1) = 5.5.
    const double width = 0.5 * 3 + 0.5 * 2, position = 0.5 * 2.5 + 0.5 * 3;
    // The weight is (3 - 1) / 4 = 0.5 and the width 2.5, so dx is about -1.768. The width mixes
    // rows t and t + 1 by the fourth argument, 0.5; using 0.25 would give 2.25.
    EXPECT_DOUBLE_EQ(dx, -(std::sqrt(0.5) * width)); // column 1 lies left of the fold line
    EXPECT_LT(1, position);
    EXPECT_EQ(dy, 0);

    // The first record with rows and columns exchanged, as are the arguments of the call, so the
    // same amount appears in dy.
    grid.pointTriples = {PointTriple{QPoint(1, 4), QPoint(5, 2), QPoint(5, 6), 4}};
    dx = dy = 0;
    foldOffset(grid, 3, 1, 0.25f, 0.5f, dx, dy);
    EXPECT_EQ(dx, 0);
    EXPECT_DOUBLE_EQ(dy, -(std::sqrt(0.5) * width));

    // Each record would otherwise lead to a division by zero, the root of a negative weight or a
    // kind without a rule. With the second point at row -3, row 3 has the weight 2 / -4 = -0.5.
    const PointTriple unusable[] = {
        {QPoint(4, 1), QPoint(2, 1), QPoint(6, 5), 2},  // second point on the apex row
        {QPoint(4, 0), QPoint(2, 5), QPoint(6, 5), 1},  // kind 1 with apex row 0
        {QPoint(4, 1), QPoint(2, 5), QPoint(6, 1), 2},  // third point on the apex row: divides by 0
        {QPoint(4, 1), QPoint(2, -3), QPoint(6, 5), 2}, // second point above the apex: negative weight
        {QPoint(1, 4), QPoint(5, 2), QPoint(1, 6), 4},  // kind 4, third point on the apex column
        {QPoint(1, 4), QPoint(-3, 2), QPoint(5, 6), 4}, // kind 4, negative weight
        {QPoint(4, 1), QPoint(2, 5), QPoint(6, 5), 7},  // unknown kind
    };
    for (const PointTriple& pt : unusable) {
        grid.pointTriples = {pt};
        // Reset for each record, so a result left by one can't pass for that of the next.
        dx = dy = 0;
        foldOffset(grid, 3, 3, 0.5f, 0.5f, dx, dy);
        EXPECT_EQ(dx, 0) << pt.kind;
        EXPECT_EQ(dy, 0) << pt.kind;
    }
}

TEST(SampleTexture, LargeFootprintsSumExactlyThroughTheTables)
{
    Data3D3 grid;
    TN3D doc;
    doc.setSize(4, 4);
    doc.canvas.fill(qRgb(200, 100, 50));
    // Neither side is a power of two and the sides share no factor, so a wrong wrap or a swapped
    // axis is unlikely to go unnoticed.
    QImage t(37, 23, QImage::Format_RGB32);
    for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x)
            t.setPixel(x, y, qRgb((x * 7 + y) % 256, (x * y) % 256, (x + 3 * y) % 256));
    struct Case {
        bool noRepeatX, noRepeatY, keys;
        TexelPoint left, right, up, down, centre;
    };
    const Case cases[] = {
        {false, false, false, {-300, 5}, {250, 5}, {5, -90}, {5, 170}, {5, 5}},     // many tiles both ways
        {true, false, false, {-300, 5}, {250, 5}, {5, -90}, {5, 170}, {5, 5}},      // clipped across
        {false, true, true, {-100, 40}, {400, 40}, {40, -400}, {40, 20}, {40, 40}}, // keys, clipped down
        {false, false, true, {-40, -30}, {200, -30}, {-30, -300}, {-30, 260}, {-30, -30}},
        // Footprints of a few dozen texels, just past where the tables take over: inside the
        // tile, and across its edges.
        {false, false, false, {12, 10}, {28, 10}, {20, 2}, {20, 18}, {20, 10}},
        {false, false, true, {-13, 5}, {21, 5}, {5, -3}, {5, 13}, {5, 5}},
        {true, true, false, {-13, 5}, {21, 5}, {5, -3}, {5, 13}, {5, 5}},
    };
    for (const Case& c : cases) {
        grid.textureNoRepeatX = c.noRepeatX;
        grid.textureNoRepeatY = c.noRepeatY;
        grid.keyColorOn[0] = c.keys;
        grid.keyColorsActive = c.keys;
        grid.keyColors[0] = QColor(100, 100, 100);
        // The tolerance is on the sum of three channel distances, so a good part of the texture
        // matches, not just single texels.
        grid.keyTolerance[0] = 150;
        sampler::Setup direct = sampler::makeSetup(grid, doc, t, 1, 1);
        // Differs from direct only in the sums pointer, so any difference in the result comes from
        // the tables.
        sampler::Setup tables = direct;
        // A new object for each case: sums made under one key setting would be wrong under the
        // next. It has to outlive the calls that use tables.
        sampler::LazyTextureSums sums;
        tables.sums = &sums;
        int sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0;
        const std::uint32_t a = sampler::sampleFromPositions(direct, c.left, c.right, c.up, c.down, c.centre,
                                                             false, false, false, false, sx1, sy1, 2, 1);
        const std::uint32_t b = sampler::sampleFromPositions(tables, c.left, c.right, c.up, c.down, c.centre,
                                                             false, false, false, false, sx2, sy2, 2, 1);
        // Without tables the comparison below would prove nothing about them.
        ASSERT_NE(sums.get(tables), nullptr);
        EXPECT_EQ(a, b) << c.noRepeatX << c.noRepeatY << c.keys;
    }
}

TEST(SampleTexture, InteriorShortcutAgreesWithTheFullSampler)
{
    // Random neighbourhoods of mostly one-texel steps, carried through short rows as the warp
    // does (the steps only grow within a cell, so they start again at 0 every 6 pixels):
    // wherever the shortcut answers, sample and running steps equal the full sampler's.
    Data3D3 grid;
    TN3D doc;
    doc.canvas = QImage(4, 4, QImage::Format_RGB32);
    doc.canvas.fill(qRgb(9, 8, 7));
    QImage t(13, 7, QImage::Format_RGB32);
    for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x)
            t.setPixel(x, y, qRgb(x * 19, y * 37, (x * y * 11) % 256));
    std::uint32_t seed = 12345;
    // Gives -range to range. The unsigned product may wrap, which keeps the sequence the same
    // everywhere, and the low 8 bits are dropped because they repeat quickly in this kind of
    // generator.
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % unsigned(2 * range + 1)) - range;
    };
    int answered = 0;
    // The bits of setting run through all eight combinations of no-repeat across, no-repeat down
    // and key colours.
    for (int setting = 0; setting < 8; ++setting) {
        grid.textureNoRepeatX = setting & 1;
        grid.textureNoRepeatY = (setting >> 1) & 1;
        grid.keyColorsActive = setting >= 4;
        grid.keyColorOn[0] = grid.keyColorsActive;
        grid.keyColors[0] = QColor(100, 100, 100);
        grid.keyTolerance[0] = 120;
        const sampler::Setup s = sampler::makeSetup(grid, doc, t, 1, 1);
        int fullX = 0, fullY = 0, fastX = 0, fastY = 0;
        for (int k = 0; k < 4000; ++k) {
            if (k % 6 == 0)
                fullX = fullY = fastX = fastY = 0;
            // Every second row ends with one pixel of larger steps. The reset at the next pixel
            // keeps them from carrying on into the following row.
            const int spread = k % 12 == 5 ? 3 : 1;
            // Reaches well past the 13 x 7 texture on every side, so wrapped and clipped centres
            // occur too. Braces fix the order of the two draws.
            const TexelPoint c{next(40), next(25)};
            auto near = [&] { return TexelPoint{c.x + next(spread), c.y + next(spread)}; };
            const TexelPoint l = near(), r = near(), u = near(), d = near();
            std::uint32_t fast = 0;
            const bool took = sampler::sampleInterior(s, l, r, u, d, c, fastX, fastY, fast);
            const std::uint32_t full = sampler::sampleFromPositions(s, l, r, u, d, c, false, false, false,
                                                                    false, fullX, fullY, 1, 1);
            if (took) {
                ++answered;
                ASSERT_EQ(fast, full) << setting << " " << k;
            }
            // Where the shortcut declines, this compares a value with itself: its steps may then
            // hold anything.
            ASSERT_EQ(fastX, took ? fullX : fastX) << setting << " " << k;
            ASSERT_EQ(fastY, took ? fullY : fastY) << setting << " " << k;
            // Both go on from the full sampler's steps, so a declined pixel doesn't set the
            // following ones apart.
            fastX = fullX;
            fastY = fullY;
        }
    }
    // Of 32000 neighbourhoods; without this, a shortcut that always declined would pass.
    EXPECT_GT(answered, 5000);
}

// Footprint averages by multiplication give the quotient of the division for every texel
// count they are used for, up to the largest sums: the top of each count's range, where the
// error of the reciprocal is largest, and zero.
TEST(SampleTexture, FootprintAveragesByReciprocalAreExactQuotients)
{
    for (int n = 1; n <= int(sampler::reciprocalLimit); ++n) {
        // The reciprocal is scaled by 2 to the power 32, which the shift takes out again. A sum is
        // at most 255 * n, so the product stays near 2 to the power 40 and fits in 64 bits.
        const std::uint64_t m = sampler::reciprocalOf(n);
        const std::uint64_t top = 255u * std::uint64_t(n);
        // Runs over the last n + 1 sums, where the quotient steps from 254 to 255: for n = 3 that
        // is 762 to 765, with only 765 giving 255.
        for (std::uint64_t s = top - std::min<std::uint64_t>(top, std::uint64_t(n)); s <= top; ++s)
            ASSERT_EQ((s * m) >> 32, s / std::uint64_t(n)) << s << " / " << n;
        ASSERT_EQ((std::uint64_t(0) * m) >> 32, 0u);
    }
}
