/*
 * Checks how cubic Bezier paths are sampled and how places are found along them by length. Most
 * tests make a path with pathOf() and hand it to a BezierPointList, which keeps plain samples from
 * build() and framed places from placeEvenly() or placeAtDistances(). The results are read
 * directly or through two separate cursors, each reset before its walk. The last test covers the
 * free functions for tangents, points and splitting.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "vector/bezier_path.h"
#include "vector/vector_object.h"

namespace {

// Neighbouring segments share an end point, so n segments take 3n + 1 points: 4 points give 1
// segment, 7 give 2. The list must not be empty, as size() - 1 is unsigned and would wrap.
std::unique_ptr<VectorObject> pathOf(std::vector<QPointF> points)
{
    auto o = std::make_unique<VectorObject>();
    o->kind = VectorObject::Path;
    // Counted before the move below empties points.
    o->segmentCount = int((points.size() - 1) / 3);
    o->points = std::move(points);
    return o;
}

} // namespace

TEST(BezierPointList, StraightLineLengthAndEvenPlaces)
{
    const auto line = pathOf({{0, 0}, {100, 0}, {200, 0}, {300, 0}});
    BezierPointList list;
    list.build(*line);
    ASSERT_EQ(list.plain.size(), 1u);
    // Forty samples for each of the three control polygon legs, plus the end point.
    EXPECT_EQ(list.plain[0]->samples.size(), 121u);
    EXPECT_NEAR(list.length(), 300.0, 1e-9);

    ASSERT_NE(list.placeEvenly(*line, 3), nullptr);
    const std::vector<PathSample> places = list.places();
    ASSERT_EQ(places.size(), 3u);
    // Places lie at 300 * k / 3 for k = 1 to 3: the end of the path is one of them, the start is
    // not.
    const double expected[] = {100, 200, 300};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(places[i].x, expected[i], 1e-9);
        EXPECT_NEAR(places[i].y, 0, 1e-12);
        EXPECT_DOUBLE_EQ(places[i].tangentX, 1);
        EXPECT_DOUBLE_EQ(places[i].tangentY, 0);
        EXPECT_DOUBLE_EQ(places[i].normalX, 0);
        // The normal is the tangent (x, y) turned to (-y, x), here (1, 0) to (0, 1).
        EXPECT_DOUBLE_EQ(places[i].normalY, 1);
    }
}

TEST(BezierPointList, SamplesFollowTheControlPolygonLegs)
{
    // Legs of 10, 30 and 0: the first forty samples share t in proportion 10 / 40.
    const auto path = pathOf({{0, 0}, {10, 0}, {10, 30}, {10, 30}});
    BezierPointList list;
    list.build(*path);
    const auto& s = list.plain[0]->samples;
    EXPECT_DOUBLE_EQ(s[0].t, 0);
    EXPECT_DOUBLE_EQ(s[40].t, 0.25);
    // (10 + 30) / 40 = 1, and the third leg of length 0 adds nothing, so the last samples all stay
    // at t = 1.
    EXPECT_DOUBLE_EQ(s[80].t, 1.0);
    EXPECT_DOUBLE_EQ(s[119].t, 1.0);
    EXPECT_DOUBLE_EQ(s[120].t, 1.0);
    EXPECT_EQ(s[60].segment, 0);
    // Before t = 1 the curve still moves right, with x' = 30 (1 - t)^2. The 0 shows that build()
    // leaves the tangent of plain samples unset.
    EXPECT_EQ(s[60].tangentX, 0);
}

TEST(BezierPointList, DegeneratePathHasNoLengthAndNoPlaces)
{
    const auto dot = pathOf({{5, 5}, {5, 5}, {5, 5}, {5, 5}});
    BezierPointList list;
    list.build(*dot);
    EXPECT_EQ(list.length(), 0);
    // With all legs 0, sharing out t by leg length would divide 0 by 0 and spread NaN.
    for (const PathSample& s : list.plain[0]->samples)
        EXPECT_FALSE(std::isnan(s.x) || std::isnan(s.t));
    EXPECT_EQ(list.placeEvenly(*dot, 3), nullptr);
    EXPECT_EQ(unitTangent(dot->points.data(), 0.5), QPointF(0, 0));
}

TEST(BezierPointList, PlacesAtDistancesOverTwoSegments)
{
    // Two straight segments of 100 each: right, then down.
    const auto path = pathOf(
        {{0, 0}, {100.0 / 3, 0}, {200.0 / 3, 0}, {100, 0}, {100, 100.0 / 3}, {100, 200.0 / 3}, {100, 100}});
    BezierPointList list;
    // Running sums 5, 20, 20 (a zero gap shares the place before it), 150, and 260 beyond
    // the end, which gets nothing.
    const auto* framed = list.placeAtDistances(*path, {5, 15, 0, 130, 110});
    ASSERT_NE(framed, nullptr);
    ASSERT_EQ(framed->size(), 2u);
    // 5, 20 and 20 fall on the first segment, 150 on the second; 260 exceeds the total of 200.
    EXPECT_EQ((*framed)[0]->samples.size(), 3u);
    EXPECT_EQ((*framed)[1]->samples.size(), 1u);
    const std::vector<PathSample> p = list.places();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(p[0].x, 5, 1e-6);
    EXPECT_NEAR(p[1].x, 20, 1e-6);
    EXPECT_NEAR(p[2].x, 20, 1e-6);
    EXPECT_EQ(p[3].segment, 1);
    EXPECT_NEAR(p[3].x, 100, 1e-9);
    // 150 - 100 leaves 50 along the downward segment.
    EXPECT_NEAR(p[3].y, 50, 1e-6);
    EXPECT_NEAR(p[3].tangentY, 1, 1e-12);
    EXPECT_NEAR(p[3].normalX, -1, 1e-12);

    // The framed walk visits the places in path order.
    list.resetFramed();
    int seen = 0;
    while (!list.atEndFramed()) {
        ASSERT_NE(list.currentFramed(), nullptr);
        EXPECT_EQ(list.currentFramed()->x, p[std::size_t(seen)].x);
        list.nextFramed();
        ++seen;
    }
    EXPECT_EQ(seen, 4);
}

TEST(BezierPointList, PlainWalkCoversEverySampleOnce)
{
    const auto path = pathOf({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}});
    BezierPointList list;
    list.build(*path);
    list.reset();
    int seen = 0;
    while (!list.atEnd()) {
        ASSERT_NE(list.current(), nullptr);
        list.next();
        ++seen;
    }
    // Two segments of 121 samples. The joint at x = 3 is visited twice, as the end of one and the
    // start of the other.
    EXPECT_EQ(seen, 242);
    // Staying on the last segment at its end.
    list.next();
    EXPECT_TRUE(list.atEnd());
    EXPECT_EQ(list.current(), nullptr);
}

TEST(BezierPath, TangentMovesOffAVanishingDerivative)
{
    // Control 1 on the start point: the derivative is 0 at t = 0.
    const QPointF p[4] = {{0, 0}, {0, 0}, {10, 0}, {20, 0}};
    const QPointF t = unitTangent(p, 0);
    EXPECT_DOUBLE_EQ(t.x(), 1);
    EXPECT_DOUBLE_EQ(t.y(), 0);

    QPointF left[4], right[4];
    const QPointF q[4] = {{0, 0}, {0, 30}, {30, 30}, {30, 0}};
    splitCubic(q, 0.3, left, right);
    EXPECT_NEAR(left[3].x(), cubicPoint(q, 0.3).x(), 1e-12);
    EXPECT_NEAR(right[0].y(), cubicPoint(q, 0.3).y(), 1e-12);
    // The right part covers t from 0.3 to 1, so its middle is 0.3 + 0.5 * 0.7 = 0.65 on the whole
    // curve.
    EXPECT_NEAR(cubicPoint(right, 0.5).x(), cubicPoint(q, 0.65).x(), 1e-9);
}
