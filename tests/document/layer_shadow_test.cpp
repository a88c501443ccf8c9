// The bounded shadow against the whole-frame one it replaces: the toolkit's blur of the
// whole frame and the darkening of every pixel, written out here as the reference.
#include <gtest/gtest.h>

#include <QPainter>
#include <QtWidgets/qtwidgetsglobal.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "document/layer.h"
#include "document/shadow_blur.h"

// Runs parameterised cases that feed the same input to two implementations and demand equal
// pixels. One table drives blurShadow through its row-reading and strip-writing callbacks and
// compares it with toolkitBlur. The other builds a TLayer, applies castShadow to one picture and
// referenceShadow to a copy, and compares the two. Random input comes from generators with fixed
// seeds, so a failing case fails the same way again. The toolkit's blur is an exported Qt function
// without a public header, hence the declaration by hand, which has to match the linked library.
Q_WIDGETS_EXPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                   int transposed = 0);

namespace {

// Reads the raw 32-bit word, so the image must have a 32-bit format and x and y must lie inside
// it. Nothing is checked here.
QRgb pixelAt(const QImage& image, int x, int y)
{
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}

// Mono rows hold eight pixels per byte, leftmost pixel in the highest bit: x = 10 is byte 1, mask
// 0x20. A negative x would index before the row.
bool bitAt(const QImage& mask, int x, int y)
{
    return (mask.constScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// Uses the same bit order as bitAt. The non-const scanLine detaches the image if its data is
// shared, so other copies keep their bits.
void setBit(QImage& mask, int x, int y, bool value)
{
    uchar& byte = mask.scanLine(y)[x / 8];
    const uchar bit = uchar(0x80 >> (x % 8));
    byte = value ? (byte | bit) : (byte & ~bit);
}

// The blur as the shadow used it on the whole frame: a transparent ARGB32 picture painted
// with the toolkit's blur of the opaque shadow picture.
QImage toolkitBlur(QImage picture, double radius)
{
    // A new QImage holds undefined pixels, so it is cleared before painting. The picture comes by
    // value because the blur takes it by non-const reference and may use it as working space.
    QImage blurred(picture.size(), QImage::Format_ARGB32);
    blurred.fill(0);
    QPainter painter(&blurred);
    qt_blurImage(&painter, picture, radius, true, false);
    return blurred;
}

int clampedTruncation(double v)
{
    // Converting a double outside the range of int is undefined, so such values are settled before
    // the cast. NaN fails both comparisons and gives 0. Inside the range, 300.2 becomes 255 and
    // -3.7 becomes 0.
    if (!(v > -2147483648.0 && v < 2147483648.0))
        return v > 0 ? 255 : 0;
    return std::clamp(int(v), 0, 255);
}

// Every step over every pixel of the frame.
void referenceShadow(const TLayer& layer, QImage& target, const QImage& background)
{
    const int w = layer.mask.width();
    const int h = layer.mask.height();
    // The offsets are cut to whole pixels toward zero, then kept as float. The mix of float and
    // double decides the rounding, so changing a type here can change pixels.
    const float ox = float(int(layer.shadowDirX * layer.shadowDistance));
    const float oy = float(int(layer.shadowDirY * layer.shadowDistance));
    const float s = float(100.0 / layer.shadowScale);
    QImage shadow(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Maps a target pixel back to the mask pixel it takes its value from. The y offset is
            // added and the x offset subtracted because the shadow vector points up while rows
            // count down. With s = 1 and ox = 12, x = 102 gives 90.5 and reads mask column 90.
            const double fy = double(y) * double(s) + double(oy) + 0.5;
            const double fx = double(x) * double(s) - double(ox) + 0.5;
            // The lower bound is -1 rather than 0 because the cast to int truncates toward zero:
            // -0.5 still reads row or column 0. It must be tested before bitAt, which has no
            // bounds check.
            const bool inside = fy > -1 && fy < h && fx > -1 && fx < w;
            // A clear mask bit means the layer covers the pixel, so covered pixels cast white and
            // all else is opaque black.
            const bool white = inside && !bitAt(layer.mask, int(fx), int(fy));
            shadow.setPixel(x, y, white ? 0xFFFFFFFFu : 0xFF000000u);
        }
    // Softness 4 gives radius 24, the radius used by many of the blur cases.
    const QImage blurred = toolkitBlur(shadow, 6.0 * layer.shadowSoftness);
    // Negative, so that a brighter blur darkens more. At strength 20, a blurred level of 255 gives
    // the factor 255 * (-20 / 25500) + 1 = 0.8, and level 0 gives 1.
    const float f = float(layer.shadowStrength / -25500.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb b = pixelAt(blurred, x, y);
            // Pixels stay untouched where the background bit is set, where the layer itself covers
            // them, or where the blur painted nothing at all. Opaque black is not 0, so it passes
            // and still has an effect through the alpha.
            if (bitAt(background, x, y) || !bitAt(layer.mask, x, y) || b == 0)
                continue;
            const QRgb t = pixelAt(target, x, y);
            // The result is opaque whatever alpha the target pixel had.
            QRgb out = 0xFF000000u;
            for (int shift : {16, 8, 0}) {
                const double tc = double((t >> shift) & 0xFF);
                const double bc = double((b >> shift) & 0xFF);
                out |= QRgb(clampedTruncation(tc * (bc * double(f) + 1.0))) << shift;
            }
            reinterpret_cast<QRgb*>(target.scanLine(y))[x] = out;
        }
}

// Where the first differing pixel is, for the failure message.
std::string firstDifference(const QImage& a, const QImage& b)
{
    // Scans row by row and assumes b is at least as large as a. The pixel values are printed in
    // decimal.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (pixelAt(a, x, y) != pixelAt(b, x, y))
                return std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(pixelAt(a, x, y)) +
                       " against " + std::to_string(pixelAt(b, x, y));
    return "none";
}

// Only the box carries levels; the rest of the frame is opaque black. The box must lie inside the
// frame, since its pixels are written without clipping.
struct BlurCase {
    const char* name;
    QSize frame;
    QRect box;
    double radius;
    enum Pattern { BlackWhite, Grey, Dots } pattern;
};

class BlurShadowMatchesTheToolkit : public ::testing::TestWithParam<BlurCase> {};

TEST_P(BlurShadowMatchesTheToolkit, InsideTheBoxAndBlackOutside)
{
    const BlurCase& c = GetParam();
    std::mt19937 random(7);
    std::vector<std::uint8_t> levels(std::size_t(c.box.width()) * std::size_t(c.box.height()));
    // BlackWhite makes about two in three pixels white, Dots about one in 97, and Grey spreads
    // over all 256 levels.
    for (auto& v : levels)
        v = c.pattern == BlurCase::Grey       ? std::uint8_t(random() & 0xFF)
            : c.pattern == BlurCase::BlackWhite ? (random() % 3 ? 255 : 0)
                                                : (random() % 97 == 0 ? 255 : 0);
    QImage picture(c.frame, QImage::Format_ARGB32);
    picture.fill(0xFF000000u);
    // Multiplying by 0x010101 copies the level into red, green and blue: 0x80 becomes 0x808080.
    for (int y = 0; y < c.box.height(); ++y)
        for (int x = 0; x < c.box.width(); ++x)
            picture.setPixel(c.box.left() + x, c.box.top() + y,
                             0xFF000000u | levels[std::size_t(y * c.box.width() + x)] * 0x010101u);
    const QImage expected = toolkitBlur(picture, c.radius);
    QImage ours(c.frame, QImage::Format_ARGB32);
    ours.fill(0);
    // The pointer is taken once, before the threads start, because the non-const accessors of
    // QImage can detach and must not be called from several threads together.
    uchar* oursBits = ours.bits();
    const qsizetype oursStride = ours.bytesPerLine();
    std::vector<int> rowsGiven(std::size_t(c.frame.height()), 0);
    const QRect box = blurShadow(
        c.frame, c.box,
        [&](int y, std::uint8_t* row) {
            // The row is asked for in frame coordinates, while levels starts at the top of the
            // box, so the top is subtracted first.
            std::copy_n(levels.data() + std::size_t(y - c.box.top()) * std::size_t(c.box.width()), c.box.width(), row);
        },
        c.radius,
        [&](const QRect& area, const QImage& pixels) {
            // Strips come from several threads, each with rows of its own.
            for (int y = area.top(); y <= area.bottom(); ++y) {
                // Row 0 of the strip belongs to area.top(), and a pixel takes four bytes.
                std::memcpy(oursBits + y * oursStride + area.left() * 4, pixels.constScanLine(y - area.top()),
                            std::size_t(area.width()) * 4);
                // Threads may count without a lock as long as they hold different rows, since each
                // int is a separate object.
                ++rowsGiven[std::size_t(y)];
            }
        });
    for (int y = 0; y < c.frame.height(); ++y) {
        // Each row of the returned box must arrive exactly once and no other row at all.
        // Overlapping strips, or a row split into side-by-side pieces, would count 2 and fail.
        ASSERT_EQ(rowsGiven[std::size_t(y)], y >= box.top() && y <= box.bottom() ? 1 : 0) << y;
        for (int x = 0; x < c.frame.width(); ++x) {
            const QRgb e = pixelAt(expected, x, y);
            // Inside the box the alpha must match too. Outside, only the colour of the reference
            // is checked, because the toolkit can leave opaque black there.
            if (box.contains(x, y))
                ASSERT_EQ(pixelAt(ours, x, y), e) << x << "," << y;
            else
                ASSERT_EQ(e & 0x00FFFFFFu, 0u) << x << "," << y;
        }
    }
}

// Boxes touch the frame's edges on purpose: {60, 45, 21, 16} ends at pixel 80, 60, the last one of
// an 81 by 61 frame. The names become part of the test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, BlurShadowMatchesTheToolkit,
    ::testing::Values(BlurCase{"interior", {120, 90}, {40, 30, 25, 20}, 24, BlurCase::BlackWhite},
                      BlurCase{"interiorGrey", {121, 91}, {41, 31, 24, 19}, 24, BlurCase::Grey},
                      BlurCase{"topLeftCorner", {80, 60}, {0, 0, 20, 15}, 24, BlurCase::BlackWhite},
                      BlurCase{"bottomRightCornerOdd", {81, 61}, {60, 45, 21, 16}, 24, BlurCase::Grey},
                      BlurCase{"topRightCorner", {80, 61}, {62, 0, 18, 12}, 6, BlurCase::Grey},
                      BlurCase{"bottomLeftCorner", {79, 60}, {0, 50, 12, 10}, 37.5, BlurCase::BlackWhite},
                      BlurCase{"leftEdge", {100, 70}, {0, 30, 10, 10}, 12, BlurCase::BlackWhite},
                      BlurCase{"wholeFrame", {64, 48}, {0, 0, 64, 48}, 24, BlurCase::Grey},
                      BlurCase{"noHalving", {50, 40}, {10, 10, 15, 12}, 3, BlurCase::Grey},
                      BlurCase{"noHalvingAtTheEdge", {50, 41}, {35, 0, 15, 12}, 2, BlurCase::BlackWhite},
                      BlurCase{"radiusZero", {30, 20}, {0, 5, 10, 15}, 0, BlurCase::Grey},
                      BlurCase{"wideReach", {150, 100}, {70, 45, 6, 6}, 120, BlurCase::BlackWhite},
                      BlurCase{"oneRow", {90, 2}, {10, 0, 30, 2}, 24, BlurCase::Grey},
                      BlurCase{"oneColumnFrame", {1, 40}, {0, 10, 1, 10}, 24, BlurCase::BlackWhite},
                      BlurCase{"scatteredDots", {300, 200}, {0, 0, 300, 200}, 24, BlurCase::Dots},
                      BlurCase{"scatteredDotsWide", {300, 200}, {20, 10, 260, 180}, 60, BlurCase::Dots},
                      // Rows and columns filter sixteen side by side: groups cut short by the
                      // frame, lines that stay black next to lines that reach the frame's end,
                      // and lines settling far apart.
                      BlurCase{"sparseLinesInGroups", {203, 157}, {37, 21, 131, 99}, 40, BlurCase::Dots},
                      BlurCase{"linesReachingTheEnd", {97, 83}, {61, 3, 36, 77}, 90, BlurCase::Dots},
                      BlurCase{"shortReachInGroups", {75, 53}, {3, 2, 70, 49}, 3, BlurCase::Dots},
                      BlurCase{"onePixel", {33, 33}, {16, 16, 1, 1}, 24, BlurCase::BlackWhite},
                      // A halved plane of one pixel, which the painter fills as a rectangle.
                      BlurCase{"onePixelPlane", {3, 2}, {0, 0, 3, 2}, 24, BlurCase::Grey},
                      // Rows past the painter's run of 2048 pixels.
                      BlurCase{"wideFrame", {4501, 7}, {101, 1, 4300, 5}, 12, BlurCase::Grey}),
    [](const ::testing::TestParamInfo<BlurCase>& info) { return std::string(info.param.name); });

struct ShadowCase {
    const char* name;
    QSize frame;
    QRect covered;
    // Both zero means the vector is not set and the layer keeps the one it starts with.
    double dx, dy; // shadow vector, y up
    double scale;
    int softness;
    // In the formula of referenceShadow, 100 turns a fully lit pixel black. At 250 the factor is
    // -1.5, which the clamp has to catch.
    double strength;
};

class CastShadowMatchesTheWholeFrame : public ::testing::TestWithParam<ShadowCase> {};

TEST_P(CastShadowMatchesTheWholeFrame, BitForBit)
{
    const ShadowCase& c = GetParam();
    TLayer layer;
    layer.setSize(c.frame.width(), c.frame.height());
    // QRect's right and bottom are inclusive. An empty rectangle has them at -1, so nothing is
    // cleared. The case relies on setSize leaving the mask bits set.
    for (int y = c.covered.top(); y <= c.covered.bottom(); ++y)
        for (int x = c.covered.left(); x <= c.covered.right(); ++x)
            setBit(layer.mask, x, y, false);
    if (c.dx != 0 || c.dy != 0)
        layer.setShadowVector(c.dx, c.dy);
    layer.shadowScale = c.scale;
    layer.shadowSoftness = c.softness;
    layer.shadowStrength = c.strength;

    std::mt19937 random(11);
    QImage background(c.frame, QImage::Format_Mono);
    QImage target(c.frame, QImage::Format_ARGB32);
    // Both images start with undefined contents, and this loop gives every pixel a value. About
    // one background pixel in seven is set, which mixes skipped pixels into the whole frame.
    for (int y = 0; y < c.frame.height(); ++y)
        for (int x = 0; x < c.frame.width(); ++x) {
            setBit(background, x, y, random() % 7 == 0);
            target.setPixel(x, y, 0xFF000000u | (random() & 0xFFFFFFu));
        }
    // A deep copy taken before either shadow runs, so both start from the same pixels.
    QImage expected = target.copy();
    referenceShadow(layer, expected, background);
    layer.castShadow(target, background);
    EXPECT_EQ(target, expected) << firstDifference(target, expected);
}

// The cases vary one or two settings around softness 4 and strength 20. Softness 0 gives radius 0,
// and {0, 0, 0, 0} covers no pixel.
INSTANTIATE_TEST_SUITE_P(
    Table, CastShadowMatchesTheWholeFrame,
    ::testing::Values(ShadowCase{"defaults", {160, 120}, {50, 40, 40, 30}, 0, 0, 100, 4, 20},
                      ShadowCase{"oddFrame", {161, 121}, {51, 41, 39, 31}, 0, 0, 100, 4, 35},
                      ShadowCase{"coverTouchesTopLeft", {120, 90}, {0, 0, 30, 20}, 0, 0, 100, 4, 20},
                      ShadowCase{"shadowOffBottomRight", {121, 91}, {90, 70, 31, 21}, 12, -9, 100, 4, 20},
                      ShadowCase{"shadowOffTopLeft", {120, 91}, {0, 0, 25, 25}, -14, 10, 100, 5, 50},
                      ShadowCase{"shadowToTopRight", {101, 80}, {70, 0, 31, 15}, 20, 20, 100, 3, 20},
                      ShadowCase{"shadowToBottomLeft", {100, 81}, {0, 60, 20, 21}, -20, -20, 100, 3, 20},
                      ShadowCase{"smallerShadow", {140, 100}, {40, 30, 50, 40}, 0, 0, 150, 4, 20},
                      ShadowCase{"largerShadow", {140, 100}, {20, 20, 40, 30}, 0, 0, 60, 2, 20},
                      ShadowCase{"wideCoverSplitsTheDrawing", {200, 120}, {20, 20, 150, 70}, 0, 0, 100, 4, 20},
                      ShadowCase{"noBlur", {90, 70}, {30, 20, 20, 20}, 0, 0, 100, 0, 20},
                      ShadowCase{"smallRadiusUnhalved", {90, 71}, {0, 20, 20, 20}, 0, 0, 100, 0, 100},
                      ShadowCase{"wholeFrameCovered", {64, 48}, {0, 0, 64, 48}, 0, 0, 100, 4, 20},
                      ShadowCase{"strengthBeyondTheRange", {80, 60}, {20, 15, 30, 20}, 0, 0, 100, 2, 250},
                      ShadowCase{"nothingCovered", {60, 40}, {0, 0, 0, 0}, 0, 0, 100, 4, 20},
                      ShadowCase{"moveOutOfTheFrame", {60, 40}, {10, 10, 10, 10}, 200, 0, 100, 4, 20}),
    [](const ::testing::TestParamInfo<ShadowCase>& info) { return std::string(info.param.name); });

// The blur of plain black still sets the alpha of the pixels it reaches, far from the
// shadow too; a translucent picture shows it.
TEST(CastShadowBounded, TranslucentPixelsFarFromTheShadowBecomeOpaque)
{
    TLayer layer;
    layer.setSize(120, 90);
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x)
            setBit(layer.mask, x, y, false);
    QImage background(120, 90, QImage::Format_Mono);
    // No background bit is set, so outside the layer's own square only the blur decides which
    // pixels change.
    background.fill(0);
    QImage target(120, 90, QImage::Format_ARGB32);
    target.fill(0xFF808080u);
    // Alpha 0x20 makes a change of alpha visible, which the opaque pixels around it would hide.
    // The second one sits in the last pixel of the frame.
    target.setPixel(100, 80, 0x20406080u);
    target.setPixel(119, 89, 0x20406080u);
    QImage expected = target.copy();
    referenceShadow(layer, expected, background);
    layer.castShadow(target, background);
    EXPECT_EQ(target, expected) << firstDifference(target, expected);
    // The literal value guards against both sides being wrong in the same way. Black blur gives
    // the factor 1, so 40, 60 and 80 stay and only the alpha rises from 20 to FF.
    EXPECT_EQ(pixelAt(target, 100, 80), 0xFF406080u);
}

} // namespace
