/*
 * Checks how a vector object becomes a one-bit mask in which clear bits are the covered pixels.
 * Helpers build paths of cubic segments, round their points to whole pixels and hand object and
 * points separately to drawPathMask, or to drawObjectMask, which also takes the document and can
 * leave the object out or cut it to the model. The masks are read back pixel by pixel or as run
 * lengths along a row. The pen functions are checked on their own first, since the dashed outlines
 * rest on the same patterns.
 */
#include <QPainter>
#include <QPen>
#include <gtest/gtest.h>

#include <algorithm>

#include "document/document.h"
#include "vector/arrows.h"
#include "vector/shape_mask.h"
#include "vector/vector_object.h"

namespace {

// A row holds eight pixels to a byte, leftmost in the highest bit: x = 10 is byte 1, bit 0x20.
// Nothing is range-checked, so x and y must lie inside the mask.
bool covered(const QImage& mask, int x, int y)
{
    // Black is index 0: a clear bit.
    return (mask.constScanLine(y)[x >> 3] & (0x80 >> (x & 7))) == 0;
}

int coveredCount(const QImage& mask)
{
    int n = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            n += covered(mask, x, y);
    return n;
}

// Straight segments through the corners: each cubic has its controls on its end point.
std::unique_ptr<VectorObject> polygonPath(const std::vector<QPointF>& corners)
{
    auto o = std::make_unique<VectorObject>();
    o->kind = VectorObject::Path;
    // One start point plus three per further corner: five corners give 13 points and 4 segments.
    // The path is closed only if the caller repeats the first corner at the end, and the list must
    // not be empty.
    o->points.push_back(corners[0]);
    for (std::size_t i = 1; i < corners.size(); ++i)
        for (int k = 0; k < 3; ++k)
            o->points.push_back(corners[i]);
    o->segmentCount = int(corners.size() - 1);
    o->penStyle = 0;
    return o;
}

std::unique_ptr<VectorObject> straightLine(QPointF a, QPointF b, double width)
{
    auto o = std::make_unique<VectorObject>();
    o->kind = VectorObject::Path;
    o->points = {a, a + (b - a) / 3, a + (b - a) * 2 / 3, b};
    o->segmentCount = 1;
    o->penWidth = width;
    o->penStyle = 0;
    return o;
}

std::vector<QPoint> rounded(const VectorObject& o)
{
    std::vector<QPoint> p;
    for (const QPointF& q : o.points)
        p.push_back(q.toPoint());
    return p;
}

QImage drawn(VectorObject& o, int w = 320, int h = 200)
{
    QImage mask = createObjectMask(w, h);
    drawPathMask(o, mask, rounded(o));
    return mask;
}

// Lengths of the covered and free runs along row y from x0 to x1.
std::vector<int> runs(const QImage& mask, int y, int x0, int x1)
{
    std::vector<int> out;
    bool state = covered(mask, x0, y);
    int length = 0;
    for (int x = x0; x < x1; ++x) {
        if (covered(mask, x, y) == state) {
            ++length;
        } else {
            out.push_back(length);
            state = !state;
            length = 1;
        }
    }
    // The last run is ended by x1 and not by a change of state, so it can be cut short; callers
    // leave it out of their length checks. Runs alternate, the first having the state of the pixel
    // at x0.
    out.push_back(length);
    return out;
}

} // namespace

TEST(ShapeMask, CustomDashPatterns)
{
    struct Case {
        const char* name;
        double count;
        std::array<double, 2> dashes;
        std::uint8_t round;
        QVector<qreal> expected;
    };
    // Flat caps: each entry times the width, 3 * 4 = 12 and 2 * 4 = 8. Round caps lengthen a dash
    // by half a width at both ends, so one width moves from dash to gap: 12 - 4 = 8 and 8 + 4 =
    // 12. A dash of 1 would come out as 0 and is held at 1. The count is truncated and kept within
    // 0 to 6; entries not set here are 0.
    const Case cases[] = {
        {"flat caps", 2, {3, 2}, 0, {12, 8}},
        {"round caps", 2, {3, 2}, 1, {8, 12}},
        {"round caps, dash not above the width", 2, {1, 2}, 1, {1.0, 12}},
        {"count truncated", 2.9, {3, 2}, 0, {12, 8}},
        {"count zero", 0, {3, 2}, 0, {}},
        {"count negative", -3, {3, 2}, 0, {}},
        {"count past the six entries", 1e9, {3, 2}, 0, {12, 8, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VectorObject o;
        o.penStyle = 5;
        o.penWidth = 4;
        o.roundPen = c.round;
        o.dashCount = c.count;
        o.dashes[0] = c.dashes[0];
        o.dashes[1] = c.dashes[1];
        EXPECT_EQ(customDashPattern(o), c.expected);
    }

    VectorObject o;
    o.penStyle = 5;
    o.penWidth = 4;
    o.dashCount = 2;
    o.dashes[0] = 3;
    o.dashes[1] = 2;
    QPen pen(Qt::black, 4);
    applyPenStyle(o, pen);
    EXPECT_EQ(pen.style(), Qt::CustomDashLine);
    EXPECT_EQ(pen.dashPattern(), (QVector<qreal>{12, 8}));

    // An odd count gets the pen's own closing gap of 1, without a console warning.
    static int warnings = 0;
    // Only a lambda without captures converts to Qt's plain function pointer, which is why the
    // counter is static. The handler is process-wide, so the previous one goes back before the
    // checks.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++warnings; });
    o.dashCount = 3;
    o.dashes[2] = 1;
    QPen oddPen(Qt::black, 4);
    applyPenStyle(o, oddPen);
    qInstallMessageHandler(previous);
    EXPECT_EQ(oddPen.dashPattern(), (QVector<qreal>{12, 8, 4, 1}));
    EXPECT_EQ(warnings, 0);
}

TEST(ShapeMask, PenStyleTable)
{
    // 21 and -1 are outside the table and fall back to a solid line. Style 5, the custom pattern,
    // has its own test above.
    const std::pair<int, Qt::PenStyle> table[] = {
        {0, Qt::SolidLine},      {1, Qt::DashLine},   {2, Qt::DotLine},   {3, Qt::DashDotLine},
        {4, Qt::DashDotDotLine}, {21, Qt::SolidLine}, {-1, Qt::SolidLine}};
    for (const auto& [style, expected] : table) {
        SCOPED_TRACE(style);
        VectorObject o;
        o.penStyle = style;
        QPen pen(Qt::black, 3);
        applyPenStyle(o, pen);
        EXPECT_EQ(pen.style(), expected);
    }
}

TEST(ShapeMask, FilledShapeCoversExactlyItsInterior)
{
    auto o = polygonPath({{10, 20}, {60, 20}, {60, 70}, {10, 70}, {10, 20}});
    o->filled = 1;
    o->penWidth = 10; // a filled shape has no outline stroke
    const QImage mask = drawn(*o);
    // Edges are half open: 10 is in and 60 is out, which gives 50 by 50 pixels. A stroke 10 wide
    // would reach 5 pixels past each edge. ASSERT stops at the first wrong pixel of the 64000.
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            ASSERT_EQ(covered(mask, x, y), x >= 10 && x < 60 && y >= 20 && y < 70) << x << "," << y;
}

TEST(ShapeMask, OutlineStrokeUsesPenWidthAndNoBrush)
{
    auto o = polygonPath({{20, 20}, {120, 20}, {120, 120}, {20, 120}, {20, 20}});
    o->penWidth = 6;
    const QImage mask = drawn(*o);
    // The stroke is centred on the edge at y = 20 and reaches 3 pixels to either side, so row 22
    // is within it and row 24 beyond it.
    EXPECT_TRUE(covered(mask, 70, 20));
    EXPECT_TRUE(covered(mask, 70, 22));
    EXPECT_FALSE(covered(mask, 70, 24));
    EXPECT_FALSE(covered(mask, 70, 70)); // interior stays free
}

TEST(ShapeMask, DashedOutlineDrawsItsDashes)
{
    // (3, 2) at width 4 hands (12, 8) to the pen, which counts in pen widths: 48 on, 32 off.
    auto o = straightLine({10, 50}, {300, 50}, 4);
    o->penStyle = 5;
    o->dashCount = 2;
    o->dashes[0] = 3;
    o->dashes[1] = 2;
    // Scanning stops at 250, short of the path's end at 300: 240 pixels are three periods of 80.
    // Even entries are dashes because the row starts on one.
    const std::vector<int> flat = runs(drawn(*o), 50, 10, 250);
    ASSERT_GE(flat.size(), 5u);
    for (std::size_t i = 0; i + 1 < flat.size(); ++i)
        EXPECT_NEAR(flat[i], i % 2 == 0 ? 48 : 32, 1) << i;

    // Round caps: (8, 12) in pen widths, each dash grown by half a width at both ends, so
    // 32 + 4 on and 48 - 4 off.
    o->roundPen = 1;
    const std::vector<int> round = runs(drawn(*o), 50, 10, 250);
    ASSERT_GE(round.size(), 4u);
    EXPECT_NEAR(round[0], 32 + 2, 1); // the first dash starts at the path's start
    for (std::size_t i = 1; i + 1 < round.size(); ++i)
        EXPECT_NEAR(round[i], i % 2 == 0 ? 36 : 44, 1) << i;

    // A toolkit style draws dashes too.
    o->roundPen = 0;
    o->penStyle = 1;
    const std::vector<int> dashed = runs(drawn(*o), 50, 10, 250);
    EXPECT_GT(dashed.size(), 10u);
}

TEST(ShapeMask, WhatDrawsNothing)
{
    TN3D document;
    auto carrier = straightLine({10, 10}, {100, 10}, 4);
    VectorObject text;
    // An object that carries a text on its path is not drawn itself.
    carrier->pathText = &text;
    QImage mask = createObjectMask(120, 40);
    drawObjectMask(document, *carrier, mask, rounded(*carrier), false);
    EXPECT_EQ(coveredCount(mask), 0);

    auto polyline = straightLine({10, 10}, {100, 10}, 4);
    polyline->kind = VectorObject::Polyline;
    drawObjectMask(document, *polyline, mask, rounded(*polyline), false);
    EXPECT_EQ(coveredCount(mask), 0);

    auto empty = straightLine({10, 10}, {100, 10}, 4);
    empty->segmentCount = 0;
    empty->points.resize(1);
    drawObjectMask(document, *empty, mask, rounded(*empty), false);
    EXPECT_EQ(coveredCount(mask), 0);
}

TEST(ShapeMask, ModelRestrictionNeedsBothSwitches)
{
    TN3D document;
    // Model mask: bit 1 = model on the right half only.
    document.modelMask = QImage(100, 40, QImage::Format_Mono);
    document.modelMask.fill(0);
    for (int y = 0; y < 40; ++y)
        for (int x = 50; x < 100; ++x)
            document.modelMask.scanLine(y)[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
    auto o = polygonPath({{0, 0}, {100, 0}, {100, 40}, {0, 40}, {0, 0}});
    o->filled = 1;

    struct Case {
        std::uint8_t documentSwitch;
        bool layerSwitch;
        int expected;
    };
    // Only both switches together cut the rectangle to 50 * 40 = 2000 pixels; with either one off
    // all 4000 stay covered. Each case starts on a fresh mask.
    for (const Case& c : {Case{1, true, 50 * 40}, Case{0, true, 100 * 40}, Case{1, false, 100 * 40}}) {
        SCOPED_TRACE(int(c.documentSwitch) * 2 + c.layerSwitch);
        document.useModelMask = c.documentSwitch;
        QImage mask = createObjectMask(100, 40);
        drawObjectMask(document, *o, mask, rounded(*o), c.layerSwitch);
        EXPECT_EQ(coveredCount(mask), c.expected);
        if (c.expected == 50 * 40) {
            EXPECT_FALSE(covered(mask, 49, 10));
            EXPECT_TRUE(covered(mask, 50, 10));
        }
    }
}

TEST(ShapeMask, ClosedOutlineOfTheLayerPassDrawsTheObjectsOwnSegments)
{
    // A filled solid path gets a closing segment from the caller (3n + 4 points).
    auto o = polygonPath({{10, 10}, {60, 10}, {60, 60}});
    o->filled = 1;
    std::vector<QPoint> p = rounded(*o);
    // Two segments have 7 points, and 3 * 2 + 4 = 10. Index 6, the end of the last segment,
    // becomes the first point, and 7 to 9 repeat the rest of the first segment.
    p.resize(10);
    for (int i = 0; i < 4; ++i)
        p[std::size_t(6 + i)] = p[std::size_t(i)];
    QImage mask = createObjectMask(80, 80);
    drawPathMask(*o, mask, p);
    EXPECT_TRUE(covered(mask, 55, 30));
    EXPECT_FALSE(covered(mask, 20, 50));

    // The closing points only end the outline where it began; the object's own segments are
    // the outline. A square whose first edge bows inwards keeps its notch: drawing the first
    // segment a second time would fill the notch, outside the path.
    VectorObject square;
    // The object's own points stay unset: the outline comes in as the separate argument of
    // drawPathMask.
    square.kind = VectorObject::Path;
    square.filled = 1;
    square.segmentCount = 4;
    const std::vector<QPoint> open = {{10, 10}, {23, 40}, {37, 40}, {50, 10}, {50, 23}, {50, 37}, {50, 50},
                                      {37, 50}, {23, 50}, {10, 50}, {10, 37}, {10, 23}, {10, 10}};
    std::vector<QPoint> closed = open;
    closed.resize(open.size() + 3);
    std::copy_n(open.begin(), 4, closed.begin() + 12);
    QImage openMask = createObjectMask(64, 64);
    QImage closedMask = createObjectMask(64, 64);
    drawPathMask(square, openMask, open);
    drawPathMask(square, closedMask, closed);
    // The bowed edge reaches down to y = 10 + 0.75 * 30 = 32.5 at x = 30, so (30, 15) is in the
    // notch above it and (30, 45) in the shape below.
    EXPECT_FALSE(covered(closedMask, 30, 15));
    EXPECT_TRUE(covered(closedMask, 30, 45));
    EXPECT_EQ(closedMask, openMask);
}
