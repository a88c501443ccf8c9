/*
 * Checks expandMotives, which lays copies of an object's motives along its path. Each test builds
 * a straight one-segment path, hangs motives on it whose points all coincide, sets the mode, count
 * and size fields, and lets the call fill a list of copies. With such simple shapes the expected
 * positions can be worked out by hand. The call also writes count and spacing back to the object,
 * so the tests read both the copies and the object.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "vector/motives.h"
#include "vector/vector_object.h"

namespace {

// With the control points at one third and two thirds, equal steps of the curve parameter are
// equal distances, so a place along the path is a plain fraction of b - a.
std::unique_ptr<VectorObject> carrier(QPointF a, QPointF b)
{
    auto o = std::make_unique<VectorObject>();
    o->kind = VectorObject::Path;
    o->points = {a, a + (b - a) / 3, a + (b - a) * 2 / 3, b};
    o->segmentCount = 1;
    return o;
}

// A motive object of one segment whose points all sit at `p`.
std::unique_ptr<VectorObject> dot(QPointF p)
{
    auto o = std::make_unique<VectorObject>();
    o->kind = VectorObject::Path;
    o->points = {p, p, p, p};
    o->segmentCount = 1;
    return o;
}

std::vector<double> xs(const std::vector<std::unique_ptr<VectorObject>>& copies)
{
    std::vector<double> out;
    for (const auto& c : copies)
        out.push_back(c->points[0].x());
    return out;
}

} // namespace

TEST(Motives, RepeatCountPlacesCopiesFromTheStart)
{
    auto o = carrier({0, 0}, {400, 0});
    o->motives.push_back(dot({0, 0}));
    o->motiveMode = 1;
    o->motiveRepeat = 4;
    std::vector<std::unique_ptr<VectorObject>> copies;
    expandMotives(*o, copies);
    const std::vector<double> x = xs(copies);
    ASSERT_EQ(x.size(), 4u);
    // Length 400 over 4 copies gives a step of 100. Copy i stands at i * 100, so the path's end at
    // 400 gets none.
    const double expected[] = {0, 100, 200, 300};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(x[i], expected[i], 1e-6) << i;
        EXPECT_NEAR(copies[i]->points[0].y(), 0, 1e-9);
    }
    EXPECT_NEAR(o->motiveSpacing, 100, 1e-9);
}

TEST(Motives, CountsByModeAreWrittenBack)
{
    struct Case {
        const char* name;
        int mode;
        int repeat;
        double spacing;
        double width;
        double scale;
        std::size_t copies;
        int repeatAfter;
        double spacingAfter;
    };
    // Over a length of 400, spacing 150 fits 2.67 times and is cut to 2 copies; width 50 at scale
    // 2 is a step of 100, so 4 copies. A step of 0, or one longer than the path, still gives one
    // copy. Mode 7 also gives one, but leaves count 3 and spacing 5 as they were.
    const Case cases[] = {
        {"repeat 0 is one copy", 1, 0, 0, 0, 1, 1, 0, 400},
        {"by spacing", 2, 0, 150, 0, 1, 2, 2, 150},
        {"by spacing beyond the length", 2, 9, 1000, 0, 1, 1, 1, 1000},
        {"by width", 0, 0, 0, 50, 2, 4, 4, 100},
        {"by width 0", 0, 0, 0, 0, 1, 1, 1, 400},
        {"by spacing 0", 2, 0, 0, 0, 1, 1, 1, 0},
        {"unknown mode", 7, 3, 5, 0, 1, 1, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = carrier({0, 0}, {400, 0});
        o->motives.push_back(dot({0, 0}));
        o->motiveMode = c.mode;
        o->motiveRepeat = c.repeat;
        o->motiveSpacing = c.spacing;
        o->motiveWidth = c.width;
        o->motiveScale = c.scale;
        std::vector<std::unique_ptr<VectorObject>> copies;
        expandMotives(*o, copies);
        EXPECT_EQ(copies.size(), c.copies);
        EXPECT_EQ(o->motiveRepeat, c.repeatAfter);
        EXPECT_NEAR(o->motiveSpacing, c.spacingAfter, 1e-9);
        // at() throws on an empty list, so a case without copies fails here instead of reading
        // past the end.
        EXPECT_NEAR(copies.at(0)->points[0].x(), 0, 1e-9);
    }
}

TEST(Motives, CopiesAreScaledMovedAndTurned)
{
    // Path straight down: every copy is turned by 90 degrees. The motive's point (14, 5)
    // lies (2, 0) from the origin (12, 5); scaled by 3 that is (6, 0), turned (0, 6).
    auto o = carrier({50, 10}, {50, 210});
    auto m = dot({14, 5});
    m->setLineEndFlag(0, 1);
    o->motives.push_back(std::move(m));
    o->motives.push_back(dot({12, 5}));
    o->motiveMode = 1;
    o->motiveRepeat = 2;
    o->motiveScale = 3;
    o->motiveOriginX = 12;
    o->motiveOriginY = 5;
    std::vector<std::unique_ptr<VectorObject>> copies;
    expandMotives(*o, copies);
    // Two motives at two places. The copies are grouped by place, so the second pair lies 200 / 2
    // = 100 further down.
    ASSERT_EQ(copies.size(), 4u);
    const QPointF expected[] = {{50, 16}, {50, 10}, {50, 116}, {50, 110}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(copies[i]->points[0].x(), expected[i].x(), 1e-6);
        EXPECT_NEAR(copies[i]->points[0].y(), expected[i].y(), 1e-6);
    }
    // Copies own what they carry; the motive itself is untouched.
    EXPECT_NE(copies[0]->arrowStyle, nullptr);
    EXPECT_NE(copies[0]->arrowStyle.get(), o->motives[0]->arrowStyle.get());
    EXPECT_EQ(o->motives[0]->points[0], QPointF(14, 5));
}

TEST(Motives, NothingForAZeroLengthPathOrNoMotive)
{
    auto o = carrier({5, 5}, {5, 5});
    o->motives.push_back(dot({0, 0}));
    o->motiveMode = 1;
    o->motiveRepeat = 3;
    std::vector<std::unique_ptr<VectorObject>> copies;
    expandMotives(*o, copies);
    EXPECT_TRUE(copies.empty());

    auto bare = carrier({0, 0}, {100, 0});
    expandMotives(*bare, copies);
    EXPECT_TRUE(copies.empty());

    // A damaged repeat count is held to a bound.
    auto huge = carrier({0, 0}, {100, 0});
    huge->motives.push_back(dot({0, 0}));
    huge->motiveMode = 1;
    huge->motiveRepeat = 2000000000;
    expandMotives(*huge, copies);
    EXPECT_LE(copies.size(), std::size_t(1) << 16);
}
