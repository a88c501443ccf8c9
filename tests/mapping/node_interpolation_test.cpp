/*
 * Exercises cubic Hermite interpolation on two levels: the tangents of a single spline, and the
 * filling of a node lattice from sparse key rows and columns. The lattice tests write a formula at
 * the key crossings and a marker elsewhere, run interpolateNodes, then read nodes back to see
 * which were computed and which were left alone. The last test also covers the busy state shared
 * between InterpolationBusyScope and interpolateNodes.
 */
#include <gtest/gtest.h>

#include "mapping/node_interpolation.h"

namespace {

// A lattice with the given key rows and key columns; key nodes get f(c, r), all others
// a marker value.
template <typename F>
void makeLattice(Data3D3& g, int cols, int rows, std::vector<int> keyCols, std::vector<int> keyRows, F f)
{
    g.allocateNodes(cols, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            *g.nodeAt(c, r) = GridNode{-1000, -1000, -1000, 0, 0, {}};
    // A key column is flagged on its node in row 0 and a key row on its node in column 0, so node
    // (0, 0) serves both lists.
    for (int c : keyCols)
        g.nodeAt(c, 0)->keyNode = 1;
    for (int r : keyRows)
        g.nodeAt(0, r)->keyNode = 1;
    for (int r : keyRows)
        for (int c : keyCols) {
            GridNode& n = *g.nodeAt(c, r);
            n.x = f(c, r, 0);
            n.y = f(c, r, 1);
            n.z = f(c, r, 2);
        }
}

double component(const GridNode& n, int k)
{
    return k == 0 ? n.x : k == 1 ? n.y : n.z;
}

} // namespace

TEST(HermiteSpline, TangentsFollowTheEndAndInnerRules)
{
    HermiteSegment s[3];
    const double p[4] = {0, 2, 8, 9};
    const int len[3] = {1, 2, 4};
    // Segment lengths differ, so each slope is the rise over the length: 2/1, 6/2 and 1/4.
    for (int k = 0; k < 3; ++k)
        s[k] = HermiteSegment{p[k], p[k + 1], 0, 0, 0, 0, 0, 0, len[k]};
    Spline spline{3, s};
    computeTangents(spline);
    const double s0 = 2.0, s1 = 3.0, s2 = 0.25; // slopes per node
    EXPECT_DOUBLE_EQ(s[0].m0, 1 * (1.25 * s0 - 0.25 * s1));
    EXPECT_DOUBLE_EQ(s[0].m1, 1 * (s0 + s1) * 0.5);
    // Tangents are scaled by segment length. The point shared by segments 0 and 1 has slope 2.5,
    // stored as 2.5 in the segment of length 1 and as 5 in the one of length 2.
    EXPECT_DOUBLE_EQ(s[1].m0, 2 * (s0 + s1) * 0.5);
    EXPECT_DOUBLE_EQ(s[1].m1, 2 * (s1 + s2) * 0.5);
    EXPECT_DOUBLE_EQ(s[2].m0, 4 * (s1 + s2) * 0.5);
    EXPECT_DOUBLE_EQ(s[2].m1, 4 * (1.25 * s2 - 0.25 * s1));
    for (const HermiteSegment& seg : s) {
        EXPECT_DOUBLE_EQ(evaluate(seg, 0), seg.p0);
        EXPECT_DOUBLE_EQ(evaluate(seg, 1), seg.p1);
    }
    // With one segment there is no neighbouring slope, so the tangent is the plain rise, 7 - 3 =
    // 4, and the cubic and quadratic terms are zero.
    HermiteSegment one{3, 7, 0, 0, 0, 0, 0, 0, 5};
    Spline line{1, &one};
    computeTangents(line);
    EXPECT_EQ(one.m0, 4);
    EXPECT_EQ(one.a, 0);
    EXPECT_EQ(one.b, 0);
}

TEST(InterpolateNodes, CollinearKeyNodesInterpolateExactlyLinearly)
{
    Data3D3 g;
    auto linear = [](int c, int r, int k) {
        return k == 0 ? 4.0 * c + 2 * r : k == 1 ? 3.0 * r - c : 0.5 * c + r;
    };
    // Key lines are unevenly spaced but include the outermost rows and columns, so every node lies
    // on or between keys.
    makeLattice(g, 8, 7, {0, 3, 4, 7}, {0, 2, 6}, linear);
    interpolateNodes(g, true);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 3; ++k)
                EXPECT_DOUBLE_EQ(component(*g.nodeAt(c, r), k), linear(c, r, k)) << c << "," << r << "," << k;
    // Between two key nodes the value is exactly p0 + (p1 - p0) t: the cubic terms vanish.
    const double t = 1.0 / 3.0;
    EXPECT_EQ(g.nodeAt(1, 0)->x, (linear(3, 0, 0) - linear(0, 0, 0)) * t + linear(0, 0, 0));
}

TEST(InterpolateNodes, KeyLinesKeepTheirValuesAndOuterColumnsFollowASmoothStep)
{
    auto wavy = [](int c, int r, int k) { return (k + 1) * (c * c * 0.75 - r * 1.5 + (c * r) % 5); };
    Data3D3 rowsOnly;
    makeLattice(rowsOnly, 9, 7, {1, 4, 6, 8}, {0, 3, 6}, wavy);
    interpolateNodes(rowsOnly, false);
    Data3D3 full;
    makeLattice(full, 9, 7, {1, 4, 6, 8}, {0, 3, 6}, wavy);
    interpolateNodes(full, true);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 9; ++c) {
            const bool onKeyLine = (r % 3 == 0) || c == 1 || c == 4 || c == 6 || c == 8;
            if (onKeyLine) {
                EXPECT_EQ(full.nodeAt(c, r)->x, rowsOnly.nodeAt(c, r)->x) << c << "," << r;
                EXPECT_EQ(full.nodeAt(c, r)->z, rowsOnly.nodeAt(c, r)->z) << c << "," << r;
            } else {
                EXPECT_EQ(rowsOnly.nodeAt(c, r)->x, -1000) << "fillInterior false leaves interior nodes";
            }
        }
    // Column 0 lies left of the first key column: its key-row values stay as stored and the
    // nodes between follow the cubic with zero end tangents.
    const double p0 = full.nodeAt(0, 3)->y, p1 = full.nodeAt(0, 6)->y;
    EXPECT_EQ(p0, -1000);
    for (int r = 4; r < 6; ++r) {
        const double t = (r - 3) / 3.0;
        EXPECT_DOUBLE_EQ(full.nodeAt(0, r)->y, p0 + (p1 - p0) * (3 * t * t - 2 * t * t * t));
    }
}

TEST(InterpolateNodes, FewKeysOrABusyFlagChangeNothingButDirty)
{
    auto f = [](int c, int r, int) { return double(c * r); };
    // A single key column leaves no pair to interpolate between; even node (0, 1), between two key
    // rows, keeps its marker.
    Data3D3 oneKeyColumn;
    makeLattice(oneKeyColumn, 4, 4, {0}, {0, 3}, f);
    oneKeyColumn.dirty = 0;
    interpolateNodes(oneKeyColumn, true);
    EXPECT_EQ(oneKeyColumn.dirty, 1);
    EXPECT_EQ(oneKeyColumn.nodeAt(0, 1)->x, -1000);

    Data3D3 g;
    makeLattice(g, 4, 4, {0, 3}, {0, 3}, f);
    {
        // The claim lasts until the end of this block, so the call inside only marks the lattice
        // dirty.
        InterpolationBusyScope outer;
        ASSERT_TRUE(outer.claimed());
        g.dirty = 0;
        interpolateNodes(g, true);
        EXPECT_EQ(g.dirty, 1);
        EXPECT_EQ(g.nodeAt(1, 0)->x, -1000);
        InterpolationBusyScope nested;
        EXPECT_FALSE(nested.claimed());
    }
    interpolateNodes(g, true);
    // Row 0 gives 0 at column 1 and row 3 gives 9/3 = 3, so a third of the way down the value is
    // 1.
    EXPECT_DOUBLE_EQ(g.nodeAt(1, 1)->x, 1.0);
}
