// The written-out draw-back against the toolkit's painter drawing the same plane the same way,
// every strip pixel: opaque and translucent planes of odd sizes, runs clipped anywhere, rows
// past the painter's run of 2048 pixels, strips that reach past the plane's edges, both
// scales. A one-pixel plane, which the painter fills as a rectangle, is left to it.
#include <gtest/gtest.h>

#include <QPainter>
#include <random>
#include <string>
#include <vector>

#include "document/shadow_draw_back.h"

namespace {

// A grey premultiplied plane; pixels in `translucent` get any alpha below 255 (0 included)
// and a level no higher, the others are opaque.
QImage greyPlane(QSize size, std::uint32_t seed, const QRect& translucent)
{
    std::mt19937 random(seed);
    QImage plane(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const unsigned a = translucent.contains(x, y) ? random() % 255 : 255;
            const unsigned v = random() % (a + 1);
            reinterpret_cast<QRgb*>(plane.scanLine(y))[x] = (a << 24) | (v * 0x010101u);
        }
    return plane;
}

// The painter's smooth drawing of the plane into the strip's run, as the shadow's blur makes it.
void paintRun(QImage& strip, const QImage& plane, QPoint planeAt, int scale, QPoint stripOrigin, int from,
              int to)
{
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(QRect(from, 0, to - from + 1, strip.height()));
    painter.translate(-stripOrigin.x(), -stripOrigin.y());
    painter.scale(scale, scale);
    painter.drawImage(QRect(planeAt, plane.size()), plane);
}

struct DrawCase {
    const char* name;
    QSize plane;
    QPoint planeAt; // in plane pixels of the device's grid
    int scale;
    QRect strip; // device rectangle
    std::vector<std::pair<int, int>> runs;
};

class DrawBackMatchesThePainter : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawBackMatchesThePainter, EveryPixelOfTheStrip)
{
    const DrawCase& c = GetParam();
    const QRect leftHalf(0, 0, c.plane.width() / 2 + 1, c.plane.height());
    for (const QRect& translucent : {QRect(), leftHalf})
        for (const std::uint32_t seed : {1u, 2u}) {
            const QImage plane = greyPlane(c.plane, seed, translucent);
            QImage expected(c.strip.size(), QImage::Format_ARGB32);
            expected.fill(0);
            std::vector<QRgb> pixels(std::size_t(c.strip.width()) * std::size_t(c.strip.height()), 0);
            for (const auto& [from, to] : c.runs) {
                paintRun(expected, plane, c.planeAt, c.scale, c.strip.topLeft(), from, to);
                ASSERT_TRUE(drawBack(plane, c.planeAt * c.scale, c.scale, pixels.data(), c.strip.width(),
                                     c.strip.topLeft(), c.strip.height(), from, to));
            }
            for (int y = 0; y < c.strip.height(); ++y)
                for (int x = 0; x < c.strip.width(); ++x)
                    ASSERT_EQ(pixels[std::size_t(y * c.strip.width() + x)],
                              reinterpret_cast<const QRgb*>(expected.constScanLine(y))[x])
                        << "seed " << seed << (translucent.isEmpty() ? " opaque" : " translucent") << " at "
                        << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DrawBackMatchesThePainter,
    ::testing::Values(
        DrawCase{"inside", {40, 30}, {3, 2}, 2, {10, 8, 60, 32}, {{0, 59}}},
        DrawCase{"oddPlaneAndStrip", {37, 23}, {5, 1}, 2, {11, 3, 71, 31}, {{0, 70}}},
        DrawCase{"wholePlaneAndBeyond", {17, 9}, {2, 3}, 2, {0, 0, 45, 27}, {{0, 44}}},
        DrawCase{"topLeftEdge", {21, 15}, {0, 0}, 2, {0, 0, 30, 32}, {{0, 29}}},
        DrawCase{"bottomRightEdge", {21, 15}, {0, 0}, 2, {17, 13, 25, 17}, {{0, 24}}},
        DrawCase{"clippedRuns",
                 {50, 20},
                 {1, 1},
                 2,
                 {3, 5, 97, 32},
                 {{0, 0}, {2, 9}, {13, 13}, {30, 61}, {80, 96}}},
        DrawCase{"oddRunEnds", {30, 12}, {0, 0}, 2, {1, 1, 58, 20}, {{1, 2}, {4, 4}, {7, 16}, {19, 56}}},
        DrawCase{"oneColumnPlane", {1, 9}, {4, 4}, 2, {6, 6, 6, 24}, {{0, 5}}},
        DrawCase{"oneRowPlane", {13, 1}, {2, 4}, 2, {3, 6, 30, 5}, {{0, 29}}},
        DrawCase{"longRows", {1500, 3}, {0, 0}, 2, {1, 0, 2999, 6}, {{0, 2998}}},
        DrawCase{"longRowsClipped", {1500, 3}, {0, 0}, 2, {0, 0, 3000, 6}, {{5, 2059}, {2070, 2999}}},
        DrawCase{"unscaled", {33, 19}, {4, 2}, 1, {0, 0, 45, 25}, {{0, 44}}},
        DrawCase{"unscaledClipped", {33, 19}, {0, 0}, 1, {5, 3, 30, 16}, {{0, 3}, {7, 20}, {25, 29}}},
        DrawCase{"unscaledLongRows", {2100, 2}, {0, 0}, 1, {0, 0, 2100, 2}, {{0, 2099}}}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

TEST(DrawBack, LeavesAOnePixelPlaneToThePainter)
{
    for (const int scale : {1, 2}) {
        const QImage plane = greyPlane({1, 1}, 5, QRect());
        std::vector<QRgb> pixels(16, 0xDEADBEEFu);
        EXPECT_FALSE(drawBack(plane, {2, 2}, scale, pixels.data(), 4, {0, 0}, 4, 0, 3)) << scale;
        for (const QRgb p : pixels)
            EXPECT_EQ(p, 0u) << scale;
    }
}

} // namespace
