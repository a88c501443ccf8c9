/*
 * Checks how a colour, or the gradient of an object, is blended into a document's canvas through a
 * one-bit mask. The tests build a small canvas and a mask, call composite() and compare single
 * pixels with values worked out by hand or by a plain reference loop; one test calls
 * drawGradient() directly. The helpers at the top supply masks, closed squares and pixel access to
 * all of them. composite() changes the canvas in place and also writes to the gradient object, so
 * the tests copy the canvas beforehand where they need the old pixels.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>
#include <cmath>
#include <cstring>

#include "document/document.h"
#include "vector/compositing.h"
#include "vector/vector_object.h"

namespace {

// The colour table makes bit 0 black and bit 1 white, and black is what counts as covered, so a
// covered mask is filled with 0.
QImage makeMask(int width, int height, bool covered)
{
    QImage mask(width, height, QImage::Format_Mono);
    mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mask.fill(covered ? 0 : 1);
    return mask;
}

// Reads four bytes per pixel, so the image must have a 32-bit format; x and y are not checked.
QRgb at(const QImage& image, int x, int y)
{
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}

// A closed square of four straight cubic segments.
void makeSquare(VectorObject& object, double x1, double y1, double x2, double y2)
{
    // The first corner is repeated at the end, which closes the outline.
    const QPointF corners[] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}};
    object.kind = 1;
    object.filled = 1;
    object.segmentCount = 4;
    object.points.clear();
    object.points.push_back(corners[0]);
    // Each side adds two control points at its thirds and its end point, which gives 1 + 4 * 3 =
    // 13 points. Neighbouring segments share their common point.
    for (int i = 0; i < 4; ++i) {
        const QPointF a = corners[i], b = corners[i + 1];
        object.points.push_back(a + (b - a) / 3);
        object.points.push_back(a + (b - a) * 2 / 3);
        object.points.push_back(b);
    }
}

// composite() takes the outline a second time in whole pixels; toPoint() rounds to the nearest.
std::vector<QPoint> rounded(const std::vector<QPointF>& points)
{
    std::vector<QPoint> out;
    for (const QPointF& p : points)
        out.push_back(p.toPoint());
    return out;
}

// The numbers are those of the red channel; the test derives green and blue from them.
struct BlendCase {
    const char* name;
    int opacity;
    int target;
    int source;
    int expected;
};

// Googletest finds this overload by the argument's type and prints the case name in its messages
// instead of the raw bytes.
void PrintTo(const BlendCase& c, std::ostream* out)
{
    *out << c.name;
}

class Blend : public ::testing::TestWithParam<BlendCase> {};

} // namespace

TEST_P(Blend, CoveredPixelsMoveTowardsTheColourAndBecomeOpaque)
{
    const BlendCase c = GetParam();
    TN3D document;
    document.canvas = QImage(8, 6, QImage::Format_ARGB32);
    // Each channel gets its own value, so a mix-up of channels shows. The case "half" starts from
    // (100, 50, 155) and blends in (200, 100, 55), which gives (150, 75, 105).
    const QRgb before = qRgba(c.target, c.target / 2, 255 - c.target, 77);
    document.canvas.fill(before);
    const QImage mask = makeMask(8, 6, true);
    composite(document, mask, QColor(c.source, c.source / 2, 255 - c.source), c.opacity, nullptr, nullptr,
              {});
    // The mix of the same case for the other two channels, which carry related values.
    auto mix = [&](int t, int s) {
        // The opacity is a percentage and is not limited to 100; the result is clamped instead.
        // With 150, going from 100 to 250 gives 325 and so 255, and from 100 to 10 gives -35 and
        // so 0.
        const float v = float(t) + float(c.opacity) * float(s - t) / 100.0f;
        return v > 255 ? 255 : v < 0 ? 0 : int(v + 0.5f);
    };
    // The alpha becomes 255 on covered pixels even at opacity 0, although the canvas started at
    // 77.
    const QRgb expected =
        qRgba(c.expected, mix(c.target / 2, c.source / 2), mix(255 - c.target, 255 - c.source), 255);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inBox = x < 7 && y < 5; // right and bottom bounds are exclusive
            EXPECT_EQ(at(document.canvas, x, y), inBox ? expected : before) << x << "," << y;
        }
}

// Halves round up: 50 percent from 0 to 255 is 127.5 and gives 128, while 33 percent is 84.15 and
// gives 84. The lambda's names become part of the test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Opacity, Blend,
    ::testing::Values(BlendCase{"full", 100, 90, 10, 10}, BlendCase{"half", 50, 100, 200, 150},
                      BlendCase{"halfRoundsUp", 50, 0, 255, 128}, BlendCase{"third", 33, 0, 255, 84},
                      BlendCase{"none", 0, 90, 10, 90}, BlendCase{"beyond", 150, 100, 200, 250},
                      BlendCase{"clampedHigh", 150, 100, 250, 255}, BlendCase{"clampedLow", 150, 100, 10, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Random bits, and long runs that cover nothing (passed over a byte or a word at a time)
// broken by single covered pixels, under both colour tables.
TEST(Composite, MatchesASequentialReferenceOnlyWhereCovered)
{
    struct Case {
        const char* name;
        bool sparse;
        bool reversedTable;
    };
    for (const Case& c : {Case{"random bits", false, false}, Case{"sparse", true, false},
                          Case{"sparse, covered bit 1", true, true}}) {
        SCOPED_TRACE(c.name);
        // A width of 333 is 41 full bytes and 5 bits, so rows end inside a byte and are padded to
        // 44 bytes. That exercises the row ends as well as whole bytes and words.
        const int w = 333, h = 97;
        // The fixed seed makes each case see the same data on every run.
        QRandomGenerator random(7);
        TN3D document;
        document.canvas = QImage(w, h, QImage::Format_ARGB32);
        QImage mask = makeMask(w, h, false);
        const int coveredBit = c.reversedTable ? 1 : 0;
        if (c.reversedTable)
            mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<QRgb*>(document.canvas.scanLine(y));
            for (int x = 0; x < w; ++x)
                row[x] = random.generate() | 0x01000000;
            uchar* bits = mask.scanLine(y);
            if (!c.sparse) {
                // Runs over the padding too, so stray bits beyond the width must have no effect on
                // the canvas.
                for (int i = 0; i < mask.bytesPerLine(); ++i)
                    bits[i] = uchar(random.generate());
                continue;
            }
            // Sets the whole row to uncovered, which is 0xFF under the usual table and 0x00 under
            // the reversed one.
            std::memset(bits, coveredBit ? 0x00 : 0xFF, std::size_t(mask.bytesPerLine()));
            // Draws 0 to 3 covered pixels per row, so some rows stay empty; the same place may
            // come up twice.
            for (int k = int(random.bounded(4)); k > 0; --k)
                mask.setPixel(int(random.bounded(w)), y, uint(coveredBit));
        }
        // The expected values are worked out from the pixels before the blend, since composite()
        // overwrites them.
        const QImage before = document.canvas.copy();
        const QColor colour(200, 30, 120);
        composite(document, mask, colour, 63, nullptr, nullptr, {});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                QRgb expected = at(before, x, y);
                const bool covered = mask.pixelIndex(x, y) == coveredBit;
                // Without a text object the last column and the last row stay unpainted even where
                // the mask covers them.
                if (covered && x < w - 1 && y < h - 1) {
                    auto mix = [](int c, int s) {
                        // Worked in float, multiplying before dividing, as in the Blend test:
                        // another order could land on the other side of a half. A red of 100
                        // becomes 100 + 63 * 100 / 100 = 163.
                        const float v = float(c) + 63.0f * float(s - c) / 100.0f;
                        return v > 255 ? 255 : v < 0 ? 0 : int(v + 0.5f);
                    };
                    expected = qRgba(mix(qRed(expected), 200), mix(qGreen(expected), 30),
                                     mix(qBlue(expected), 120), 255);
                }
                // Stops at the first difference, which keeps one error from filling the log with
                // up to 32301 messages.
                ASSERT_EQ(at(document.canvas, x, y), expected) << x << "," << y;
            }
    }
}

// The alpha of 4 must survive as well: pixels that are not covered are not made opaque.
TEST(Composite, EmptyMaskChangesNothing)
{
    TN3D document;
    document.canvas = QImage(20, 10, QImage::Format_ARGB32);
    document.canvas.fill(qRgba(1, 2, 3, 4));
    const QImage before = document.canvas.copy();
    composite(document, makeMask(20, 10, false), Qt::red, 100, nullptr, nullptr, {});
    EXPECT_EQ(document.canvas, before);
}

TEST(Composite, TextBoxComesFromCornersOrFromTheRotatedOutline)
{
    struct Case {
        double angle;
        std::vector<QPointF> outline;
        QRect box; // painted pixels, right and bottom exclusive of the text box
    } cases[] = {
        {0, {}, QRect(QPoint(2, 1), QPoint(5, 3))},
        {30, {{3, 2}, {3, 7}, {9, 7}, {9, 2}, {3, 2}}, QRect(QPoint(3, 2), QPoint(8, 6))},
    };
    for (const Case& c : cases) {
        TN3D document;
        document.canvas = QImage(12, 10, QImage::Format_ARGB32);
        document.canvas.fill(Qt::white);
        VectorObject text;
        text.kind = 5;
        text.corner1 = QPointF(2.7, 1.2);
        text.corner2 = QPointF(6.9, 4.5);
        text.textAngle = c.angle;
        text.points = c.outline;
        composite(document, makeMask(12, 10, true), Qt::black, 100, &text, nullptr, {});
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x)
                EXPECT_EQ(at(document.canvas, x, y) == qRgb(0, 0, 0), c.box.contains(x, y))
                    << c.angle << " at " << x << "," << y;
    }
}

namespace {

struct GradientCase {
    const char* name;
    int kind;
    int param;
    // Expected colour (0 = c0 red, 1 = c1 blue, 2 = untouched white) at three places.
    QPoint places[3];
    // An entry of -1 stands for a place where the colour is a mixture, close to none of the three.
    int colours[3];
};

void PrintTo(const GradientCase& c, std::ostream* out)
{
    *out << c.name;
}

class Gradient : public ::testing::TestWithParam<GradientCase> {};

// Sums the channel differences to each reference and accepts the best below 40. Near the start of
// a gradient (251, 0, 4) is 8 away from red and gives 0; the middle, about (127, 0, 128), is some
// 256 away from both stops and gives -1.
int nearest(QRgb pixel)
{
    const QRgb refs[] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < 3; ++i) {
        const int d = std::abs(qRed(pixel) - qRed(refs[i])) + std::abs(qGreen(pixel) - qGreen(refs[i])) +
                      std::abs(qBlue(pixel) - qBlue(refs[i]));
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return bestDistance < 40 ? best : -1;
}

} // namespace

// The canvas is black and the flat colour green, and neither is near a reference. A gradient that
// was left out altogether would therefore give -1 and not pass for white.
TEST_P(Gradient, StopsLieWhereTheKindAndDirectionPutThem)
{
    const GradientCase c = GetParam();
    TN3D document;
    document.canvas = QImage(101, 101, QImage::Format_ARGB32);
    document.canvas.fill(Qt::black);
    VectorObject object;
    makeSquare(object, 0, 0, 100, 100);
    object.gradientOn = 1;
    object.gradientKind = c.kind;
    object.gradientParam = c.param;
    object.gradientColors = {qRgba(255, 0, 0, 3), qRgba(0, 0, 255, 9)}; // stored alpha is ignored
    object.gradientColorCount = 2;
    composite(document, makeMask(101, 101, true), Qt::green, 100, nullptr, &object, rounded(object.points));
    // The corners were not set by the test: composite() stores the bounds of the outline in the
    // object, which is why it needs write access to it.
    EXPECT_EQ(object.corner1, QPointF(0, 0));
    EXPECT_EQ(object.corner2, QPointF(100, 100));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(nearest(at(document.canvas, c.places[i].x(), c.places[i].y())), c.colours[i])
            << "at " << c.places[i].x() << "," << c.places[i].y();
}

// The places stop at 98 because column and row 100 are not painted. Kind 1 runs to the second
// colour in the middle and back again, kind 2 handles diagonals, and kind 3 runs outwards from the
// centre and draws only with direction 0. Combinations that are not handled leave the gradient
// image white, which is then blended like any other colour.
INSTANTIATE_TEST_SUITE_P(
    KindsAndDirections, Gradient,
    ::testing::Values(GradientCase{"linearAcross", 0, 0, {{1, 50}, {50, 50}, {98, 50}}, {0, -1, 1}},
                      GradientCase{"linearDiagonal", 0, 1, {{1, 1}, {98, 1}, {98, 98}}, {0, -1, 1}},
                      GradientCase{"linearDown", 0, 2, {{50, 1}, {50, 50}, {50, 98}}, {0, -1, 1}},
                      GradientCase{"linearAntiDiagonal", 0, 3, {{98, 1}, {50, 50}, {1, 98}}, {0, -1, 1}},
                      GradientCase{"mirroredAcross", 1, 0, {{1, 50}, {50, 50}, {98, 50}}, {0, 1, 0}},
                      GradientCase{"mirroredDown", 1, 2, {{50, 1}, {50, 50}, {50, 98}}, {0, 1, 0}},
                      GradientCase{"diagonal", 2, 0, {{1, 1}, {98, 1}, {98, 98}}, {0, -1, 1}},
                      GradientCase{"diagonalBack", 2, 2, {{1, 1}, {98, 1}, {98, 98}}, {1, -1, 0}},
                      GradientCase{"diagonalUp", 2, 3, {{1, 98}, {50, 50}, {98, 1}}, {0, -1, 1}},
                      GradientCase{"radial", 3, 0, {{50, 50}, {50, 1}, {1, 50}}, {0, 1, 1}},
                      GradientCase{"radialOtherDirection", 3, 1, {{50, 50}, {50, 1}, {1, 50}}, {2, 2, 2}},
                      GradientCase{"directionAboveThree", 0, 4, {{50, 50}, {50, 1}, {1, 50}}, {2, 2, 2}},
                      GradientCase{"unknownKind", 4, 0, {{50, 50}, {50, 1}, {1, 50}}, {2, 2, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Gradient, OpacitySetsTheStopsAlphaAgainstWhite)
{
    // 100 gives 255, 50 gives 127: a black stop over white leaves 255 - 255 and 255 - 127.
    const std::pair<int, int> cases[] = {{100, 0}, {50, 128}, {0, 255}, {150, 0}};
    for (const auto& [opacity, grey] : cases) {
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(Qt::white);
        VectorObject object;
        makeSquare(object, 0, 0, 40, 40);
        // drawGradient() is called without composite() here, so the corners have to be set by
        // hand.
        object.corner1 = QPointF(0, 0);
        object.corner2 = QPointF(40, 40);
        object.gradientColors = {qRgb(0, 0, 0), qRgb(0, 0, 0)};
        object.opacity = opacity;
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        drawGradient(painter, object, object.points, 0, 0, 40, 40);
        painter.end();
        EXPECT_NEAR(qRed(at(image, 20, 20)), grey, 1) << opacity;
    }
}

TEST(Gradient, OpacityActsOnTheStopsAndAgainOnTheBlend)
{
    // A red stop at alpha 127 over white gives (255, 128, 128); half of that over black is
    // (128, 64, 64).
    TN3D document;
    document.canvas = QImage(41, 41, QImage::Format_ARGB32);
    document.canvas.fill(Qt::black);
    VectorObject object;
    makeSquare(object, 0, 0, 40, 40);
    object.gradientOn = 1;
    object.gradientColors = {qRgb(255, 0, 0), qRgb(255, 0, 0)};
    // This opacity sets the alpha of the stops, while the 50 passed to composite() weighs the
    // finished gradient image against the canvas.
    object.opacity = 50;
    composite(document, makeMask(41, 41, true), Qt::green, 50, nullptr, &object, rounded(object.points));
    const QRgb p = at(document.canvas, 20, 20);
    EXPECT_NEAR(qRed(p), 128, 1);
    EXPECT_NEAR(qGreen(p), 64, 1);
    EXPECT_NEAR(qBlue(p), 64, 1);
    EXPECT_EQ(qAlpha(p), 255);
}

// With motives present, a filled carrier takes the flat colour even though both it and its motive
// have their gradients switched on. Without motives it is the carrier's own switch, left off, that
// decides.
TEST(Gradient, FilledObjectWithMotivesAndObjectWithGradientOffUseTheFlatColour)
{
    for (const bool withMotives : {false, true}) {
        TN3D document;
        document.canvas = QImage(41, 41, QImage::Format_ARGB32);
        document.canvas.fill(Qt::black);
        VectorObject object;
        makeSquare(object, 0, 0, 40, 40);
        object.gradientColors = {qRgb(255, 0, 0), qRgb(0, 0, 255)};
        if (withMotives) {
            object.motiveOn = 1;
            object.motives.push_back(std::make_unique<VectorObject>());
            object.motives.back()->gradientOn = 1;
            object.gradientOn = 1;
        }
        composite(document, makeMask(41, 41, true), QColor(1, 2, 3), 100, nullptr, &object,
                  rounded(object.points));
        EXPECT_EQ(at(document.canvas, 20, 20), qRgb(1, 2, 3)) << withMotives;
    }
}

TEST(Gradient, MotiveCopiesEachFillTheirOwnBoxWithTheCarriersOpacity)
{
    // Four copies of a 20-wide square along a 400-long line, at 0, 100, 200 and 300: each
    // runs from red at its own left edge to blue at its right; between them the gradient
    // image stays white.
    TN3D document;
    document.canvas = QImage(401, 101, QImage::Format_ARGB32);
    document.canvas.fill(Qt::black);
    VectorObject carrier;
    carrier.kind = 1;
    carrier.segmentCount = 1;
    // The control points lie at 100 and 300 rather than at the thirds, so equal steps of the curve
    // parameter are not equal distances: a quarter of the way in parameter is x = 90.6. The copies
    // must be spaced by length to start at 100, 200 and 300.
    carrier.points = {{0, 50}, {100, 50}, {300, 50}, {400, 50}};
    carrier.motiveOn = 1;
    carrier.motiveMode = 1;
    carrier.motiveRepeat = 4;
    carrier.opacity = 100;
    auto motive = std::make_unique<VectorObject>();
    makeSquare(*motive, 0, -10, 20, 10);
    motive->gradientOn = 1;
    motive->gradientColors = {qRgb(255, 0, 0), qRgb(0, 0, 255)};
    // If the motive's own 10 were used, the red stop over white would come out near (255, 230,
    // 230), which nearest() rejects with -1.
    motive->opacity = 10; // replaced by the carrier's
    carrier.motives.push_back(std::move(motive));
    composite(document, makeMask(401, 101, true), Qt::green, 100, nullptr, &carrier, rounded(carrier.points));
    for (const int start : {0, 100, 200, 300}) {
        EXPECT_EQ(nearest(at(document.canvas, start + 1, 50)), 0) << start;
        EXPECT_EQ(nearest(at(document.canvas, start + 18, 50)), 1) << start;
        EXPECT_EQ(nearest(at(document.canvas, start + 50, 50)), 2) << start;
    }
    // The copies exist only for drawing; the carrier's list of motives must not grow.
    EXPECT_EQ(carrier.motives.size(), 1u);
}

TEST(Composite, DamagedTextCornersArePinnedNotOverflowed)
{
    TN3D document;
    document.canvas = QImage(6, 5, QImage::Format_ARGB32);
    document.canvas.fill(Qt::white);
    VectorObject text;
    text.kind = 5;
    // Turning NaN, 1e300 or 3e9 directly into an int is undefined in C++ (the largest 32-bit value
    // is 2147483647), so the corners have to be limited before the conversion.
    text.corner1 = QPointF(std::nan(""), -1e300);
    text.corner2 = QPointF(1e300, 3e9);
    composite(document, makeMask(6, 5, true), Qt::black, 100, &text, nullptr, {});
    // NaN counts as 0 and the huge far corner reaches past the canvas, so all of it is painted.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(at(document.canvas, x, y), qRgb(0, 0, 0)) << x << "," << y;
}
