/*
 * Checks QuadMask against a slow, literal rasteriser of the same quadrilateral. The reference
 * draws the edges, fills spans on inner rows and then fills horizontal edges; its grid is compared
 * with contains, the row bounds and rowSolid over fixed and seeded random shapes. A second test
 * covers masks that hold no bitmap and answer from the corner geometry.
 */
#include <gtest/gtest.h>

#include <random>

#include "mapping/quad_mask.h"

namespace {

// The three passes exactly as described, on a plain bit array: the edge pass, the span
// pass that scans each inner row for its first four set bits, the horizontal pass.
std::vector<std::vector<bool>> referenceBitmap(const std::array<QPoint, 4>& c, int& xmin, int& ymin)
{
    xmin = std::min({c[0].x(), c[1].x(), c[2].x(), c[3].x()});
    ymin = std::min({c[0].y(), c[1].y(), c[2].y(), c[3].y()});
    const int xmax = std::max({c[0].x(), c[1].x(), c[2].x(), c[3].x()});
    const int ymax = std::max({c[0].y(), c[1].y(), c[2].y(), c[3].y()});
    std::vector<std::vector<bool>> bits(std::size_t(ymax - ymin + 1),
                                        std::vector<bool>(std::size_t(xmax - xmin + 1)));
    auto set = [&](int x, int y) { bits[std::size_t(y)][std::size_t(x)] = true; };
    // Corners are shifted to the box origin, so coordinates are never negative and can index the
    // grid directly.
    std::array<QPoint, 4> rel;
    for (int k = 0; k < 4; ++k)
        rel[k] = c[k] - QPoint(xmin, ymin);
    for (int k = 0; k < 4; ++k) {
        const QPoint a = rel[k], b = rel[(k + 1) % 4];
        if (b.x() != a.x() && b.y() != a.y()) {
            const double m = double(b.y() - a.y()) / (b.x() - a.x());
            // One column is set per row, so shallow edges leave gaps: (0, 0) to (9, 3) sets only
            // columns 0, 3, 6 and 9. Adding 0.5 before truncation rounds to the nearest column,
            // which relies on x not being negative.
            for (int y = std::min(a.y(), b.y()); y <= std::max(a.y(), b.y()); ++y)
                set(int((y - a.y()) / m + a.x() + 0.5), y);
        } else if (b.x() == a.x()) {
            for (int y = std::min(a.y(), b.y()); y <= std::max(a.y(), b.y()); ++y)
                set(a.x(), y);
        } else {
            set(a.x(), a.y());
            set(b.x(), b.y());
        }
    }
    // The first and last rows get no spans; only the edge and horizontal passes write there.
    for (int r = 1; r <= ymax - ymin - 1; ++r) {
        std::vector<int> e;
        int corner = -1;
        for (int x = 0; x <= xmax - xmin && e.size() < 4; ++x)
            if (bits[std::size_t(r)][std::size_t(x)]) {
                // Remembers which set bit of the row is a corner, as an index into e. When several
                // are corners, the rightmost one scanned wins.
                for (const QPoint& q : rel)
                    if (q == QPoint(x, r))
                        corner = int(e.size());
                e.push_back(x);
            }
        auto fill = [&](int a, int b) {
            for (int x = e[std::size_t(a)]; x <= e[std::size_t(b)]; ++x)
                set(x, r);
        };
        const int n = int(e.size());
        if (n == 2 || n == 4) {
            fill(0, 1);
            if (n == 4)
                fill(2, 3);
        } else if (n == 3) {
            // With three bits, an outer corner stands alone and the other two form the span; a
            // middle corner, or none, fills from first to last. In the concave cell, row 3 has
            // bits 0, 4 and 9 with corner index 2, so 0 to 4 is filled here and 5 to 8 by the
            // horizontal pass.
            if (corner == 0)
                fill(1, 2);
            else if (corner == 1)
                fill(0, 2);
            else if (corner == 2)
                fill(0, 1);
            else
                fill(0, 2);
        }
    }
    // This has to follow the span pass, which would otherwise count the filled columns as separate
    // edge crossings. The end points were already set by the edge pass.
    for (int k = 0; k < 4; ++k) {
        const QPoint a = rel[k], b = rel[(k + 1) % 4];
        if (b.y() == a.y() && b.x() != a.x())
            for (int x = std::min(a.x(), b.x()) + 1; x < std::max(a.x(), b.x()); ++x)
                set(x, a.y());
    }
    return bits;
}

} // namespace

TEST(QuadMask, BitmapMatchesTheLiteralPassesOnRandomCells)
{
    std::mt19937 rng(7);
    // Negative values make some boxes start below zero, which exercises the offset from box to
    // bitmap.
    std::uniform_int_distribution<int> d(-6, 30);
    std::vector<std::array<QPoint, 4>> cells = {
        {QPoint(0, 0), QPoint(10, 0), QPoint(10, 10), QPoint(0, 10)}, // axis-aligned
        {QPoint(5, 0), QPoint(10, 5), QPoint(5, 10), QPoint(0, 5)},   // diamond: corners on inner rows
        {QPoint(0, 0), QPoint(9, 3), QPoint(4, 3), QPoint(0, 12)},    // concave
        {QPoint(3, 3), QPoint(3, 3), QPoint(3, 3), QPoint(3, 3)},     // a single point
    };
    for (int k = 0; k < 300; ++k)
        cells.push_back(
            {QPoint(d(rng), d(rng)), QPoint(d(rng), d(rng)), QPoint(d(rng), d(rng)), QPoint(d(rng), d(rng))});
    for (const auto& c : cells) {
        QuadMask m;
        m.build(c[0], c[1], c[2], c[3]);
        ASSERT_TRUE(m.hasBitmap());
        int xmin, ymin;
        const auto ref = referenceBitmap(c, xmin, ymin);
        // The loops go one cell beyond the box on each side, where contains must be false; inBox
        // is tested first so that ref is never indexed out of range.
        for (int y = m.ymin - 1; y <= m.ymax + 1; ++y)
            for (int x = m.xmin - 1; x <= m.xmax + 1; ++x) {
                const bool inBox = y >= m.ymin && y <= m.ymax && x >= m.xmin && x <= m.xmax;
                const bool expected = inBox && ref[std::size_t(y - ymin)][std::size_t(x - xmin)];
                ASSERT_EQ(m.contains(x, y), expected) << x << "," << y;
                if (expected) {
                    EXPECT_LE(m.rowFirst(y), x);
                    EXPECT_GE(m.rowLast(y), x);
                }
            }
        // A solid row holds every column between its first and last set one.
        for (int y = m.ymin; y <= m.ymax; ++y) {
            bool run = true;
            for (int x = m.rowFirst(y); x <= m.rowLast(y); ++x)
                run = run && m.contains(x, y);
            ASSERT_EQ(m.rowSolid(y), run) << "row " << y;
        }
    }
}

TEST(QuadMask, WithoutBitmapTheGeometryAnswers)
{
    QuadMask m;
    m.buildWithoutBitmap(QPoint(0, 0), QPoint(20, 2), QPoint(18, 16), QPoint(1, 14));
    EXPECT_FALSE(m.hasBitmap());
    EXPECT_TRUE(m.contains(10, 8));
    EXPECT_TRUE(m.contains(0, 0));   // a corner
    EXPECT_TRUE(m.contains(10, 1));  // on the edge P0-P1
    EXPECT_FALSE(m.contains(10, 0)); // just outside it
    // Inside the bounding box but outside the quad: at y = 15 the right edge is near x = 18.1.
    EXPECT_FALSE(m.contains(19, 15));
    EXPECT_FALSE(m.contains(-1, 0)); // outside the box
    EXPECT_FALSE(m.contains(21, 8));

    // A box too large for a bitmap falls back to the same answers.
    QuadMask huge;
    // The box has more than 2^40 cells, which at one bit each would take 128 GiB.
    huge.build(QPoint(0, 0), QPoint(1 << 20, 0), QPoint(1 << 20, 1 << 20), QPoint(0, 1 << 20));
    EXPECT_FALSE(huge.hasBitmap());
    EXPECT_TRUE(huge.contains(5, 5));
    EXPECT_FALSE(huge.contains(-1, 5));
}
