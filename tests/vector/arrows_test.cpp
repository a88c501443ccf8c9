#include <QPainter>
#include <QPen>
#include <cmath>
#include <gtest/gtest.h>

#include "vector/arrows.h"
#include "vector/shape_mask.h"
#include "vector/vector_object.h"

namespace {

bool covered(const QImage& mask, int x, int y)
{
    return (mask.constScanLine(y)[x >> 3] & (0x80 >> (x & 7))) == 0;
}

int coveredIn(const QImage& mask, QRect r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += covered(mask, x, y);
    return n;
}

std::unique_ptr<VectorObject> arrowed(std::vector<QPointF> points, double width, bool filledHeads,
                                      bool bothEnds)
{
    auto o = std::make_unique<VectorObject>();
    o->kind = VectorObject::Path;
    o->points = std::move(points);
    o->segmentCount = int((o->points.size() - 1) / 3);
    o->penWidth = width;
    o->penStyle = 0;
    o->setLineEndFlag(0, 1);
    o->arrowStyle->fill = filledHeads;
    o->arrowStyle->bothEnds = bothEnds;
    return o;
}

QImage drawn(VectorObject& o, int w = 320, int h = 200)
{
    QImage mask = createObjectMask(w, h);
    std::vector<QPoint> p;
    for (const QPointF& q : o.points)
        p.push_back(q.toPoint());
    drawPathMask(o, mask, p);
    return mask;
}

std::vector<QPointF> line(QPointF a, QPointF b)
{
    return {a, a + (b - a) / 3, a + (b - a) * 2 / 3, b};
}

} // namespace

TEST(Arrows, FilledHeadsCutTheLineAtTheirBase)
{
    // Width 4: heads 8 long and 8 wide. The start head's tip is at x = 10, its base at 18.
    auto o = arrowed(line({10, 100}, {300, 100}), 4, true, true);
    const QImage mask = drawn(*o);
    EXPECT_TRUE(covered(mask, 150, 99)); // the line
    EXPECT_TRUE(covered(mask, 16, 100)); // inside the head
    // Near the tip the head is narrow: a line going on to the tip would cover y = 98 here.
    EXPECT_FALSE(covered(mask, 11, 98));
    EXPECT_FALSE(covered(mask, 298, 98));
    EXPECT_TRUE(covered(mask, 294, 100)); // the end head

    o->setLineEndFlag(0, 0);
    const QImage plain = drawn(*o);
    EXPECT_TRUE(covered(plain, 11, 98));
    EXPECT_TRUE(covered(plain, 298, 98));
}

TEST(Arrows, FilledHeadsOnAPathShorterThanTheHeadShowNoLine)
{
    // A hook that never gets 8 pixels from its start: no base point, so no line, only the
    // head laid along the straight line towards the end point.
    auto o = arrowed({{100, 100}, {100, 94}, {104, 94}, {104, 100}}, 4, true, false);
    const QImage mask = drawn(*o);
    EXPECT_EQ(coveredIn(mask, QRect(98, 92, 9, 4)), 0); // where the hook's top would be
    EXPECT_TRUE(covered(mask, 105, 100));               // the head, pointing back at the start
    EXPECT_GT(coveredIn(mask, QRect(100, 96, 9, 9)), 10);

    o->setLineEndFlag(0, 0);
    EXPECT_GT(coveredIn(drawn(*o), QRect(98, 92, 9, 4)), 0);
}

TEST(Arrows, OpenHeadsAreDrawnAsTwoStrokes)
{
    auto o = arrowed(line({40, 100}, {300, 100}), 2, false, false);
    o->arrowStyle->headScale = 10; // heads 20 long, 20 wide, strokes 20 wide
    const QImage mask = drawn(*o);
    EXPECT_TRUE(covered(mask, 150, 100)); // the whole line
    EXPECT_TRUE(covered(mask, 40, 100));
    // The wings reach back to x = 60 at y = 90 and 110.
    EXPECT_TRUE(covered(mask, 58, 90));
    EXPECT_TRUE(covered(mask, 58, 110));
}

TEST(Arrows, OpenHeadsLeftOfThePictureAreLeftOut)
{
    // The start tip and its base both lie at x < 0: neither head is drawn (the end head
    // needs the start head), the line still is.
    auto off = arrowed(line({-50, 100}, {200, 100}), 2, false, true);
    off->arrowStyle->headScale = 5; // heads 10 long and wide
    const QImage mask = drawn(*off);
    EXPECT_TRUE(covered(mask, 100, 100));
    EXPECT_EQ(coveredIn(mask, QRect(185, 90, 20, 8)), 0);

    auto on = arrowed(line({10, 100}, {200, 100}), 2, false, true);
    on->arrowStyle->headScale = 5;
    EXPECT_GT(coveredIn(drawn(*on), QRect(185, 90, 20, 8)), 0);
}

TEST(Arrows, HeadsFollowTheCurveNearTheirTip)
{
    // A path that leaves its start straight downwards before turning right: the head points
    // up along the first leg, not towards the far end point.
    auto o = arrowed({{50, 20}, {50, 120}, {50, 120}, {250, 120}}, 4, true, false);
    o->arrowStyle->headScale = 4; // 16 long, 16 wide
    const QImage mask = drawn(*o);
    EXPECT_TRUE(covered(mask, 50, 33));
    EXPECT_TRUE(covered(mask, 44, 35)); // the head's wing beside the first leg
    EXPECT_FALSE(covered(mask, 60, 25));
}

TEST(Arrows, ScaledDrawing)
{
    auto o = arrowed(line({10, 10}, {110, 10}), 2, true, false);
    QImage mask = createObjectMask(320, 200);
    QPainter painter(&mask);
    painter.setPen(QPen(Qt::black, 2));
    drawArrowedPath(painter, *o, 2, 1, 10, 10, -20, -30);
    painter.end();
    // (10, 10)..(110, 10) becomes (20, 30)..(220, 30).
    EXPECT_TRUE(covered(mask, 150, 30));
    EXPECT_TRUE(covered(mask, 215, 30));
    EXPECT_FALSE(covered(mask, 150, 10));
}

TEST(Arrows, DamagedHeadScalesAreDrawnWithoutOverflow)
{
    // A damaged file can store any head scale: the head sizes derived from it go through
    // integer truncation, which must not overflow (the sanitizer build checks that). Open
    // heads always keep the whole line.
    for (const double scale : {std::nan(""), 1e300, -1e300, 3e9}) {
        for (const bool filled : {true, false}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << (filled ? " filled" : " open"));
            auto o = arrowed(line({40, 100}, {300, 100}), 2, filled, true);
            o->arrowStyle->headScale = scale;
            const QImage mask = drawn(*o);
            if (!filled) {
                EXPECT_TRUE(covered(mask, 150, 100));
            }
        }
    }
}
