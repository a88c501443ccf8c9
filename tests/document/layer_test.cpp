/*
 * Checks a layer's state and the shadow it casts. The first tests cover the defaults, what setSize
 * creates and resets, and how a shadow vector becomes an angle, a distance and a unit direction.
 * The CastShadow fixture then draws the shadow of a small covered block on a plain picture and
 * checks bounds and exact values that can be worked out by hand. Throughout, a mask bit of 0 means
 * covered and 1 means free, and the shadow vector has y pointing up.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QVariant>
#include <cmath>

#include "document/layer.h"

namespace {

QRgb pixelAt(const QImage& image, int x, int y)
{
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}

// Writes the bits in the order pixelIndex reads them, highest bit leftmost; mask must be one bit
// per pixel.
void setBit(QImage& mask, int x, int y, bool value)
{
    uchar& byte = mask.scanLine(y)[x / 8];
    const uchar bit = uchar(0x80 >> (x % 8));
    byte = value ? (byte | bit) : (byte & ~bit);
}

// QRect's right and bottom are the last pixels inside, hence <=: left 10 and width 10 fill columns
// 10 to 19.
void fillRect(QImage& mask, const QRect& rect, bool value)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            setBit(mask, x, y, value);
}

} // namespace

TEST(TLayer, NewLayerHasTheDefaults)
{
    const TLayer layer;
    EXPECT_EQ(layer.shadowAngle, 315.0);
    EXPECT_EQ(layer.shadowDistance, 10.0);
    EXPECT_EQ(layer.shadowStrength, 20.0);
    EXPECT_EQ(layer.shadowSoftness, 4);
    EXPECT_EQ(layer.shadowScale, 100.0);
    EXPECT_EQ(layer.visible, 1);
    EXPECT_EQ(layer.useModelMask, 1);
    EXPECT_EQ(layer.shadowOn, 0);
    // The direction is the unit vector of 315 degrees, right and down since y points up. The
    // tolerance allows for rounding in the trigonometry.
    EXPECT_NEAR(layer.shadowDirX, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(layer.shadowDirY, -std::sqrt(0.5), 1e-15);
    EXPECT_TRUE(layer.mask.isNull());
}

TEST(TLayer, SetSizeMakesAFreeMaskAndABlackShadowImage)
{
    TLayer layer;
    // Set to a non-zero value so that the reset by setSize shows.
    layer.extraInt = 7;
    layer.setSize(7, 5);
    EXPECT_EQ(layer.property("width").toInt(), 7);
    EXPECT_EQ(layer.property("height").toInt(), 5);
    // The centre is the size halved and rounded down: 7 gives 3 and 5 gives 2.
    EXPECT_EQ(layer.centerX, 3);
    EXPECT_EQ(layer.centerY, 2);
    EXPECT_EQ(layer.extraInt, 0);
    ASSERT_EQ(layer.mask.size(), QSize(7, 5));
    EXPECT_EQ(layer.mask.format(), QImage::Format_Mono);
    ASSERT_EQ(layer.shadowImage.format(), QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(layer.mask.pixelIndex(x, y), 1);
            EXPECT_EQ(pixelAt(layer.shadowImage, x, y), 0xFF000000u);
        }
}

// With dx below zero the expected angle is 180 plus the arctangent of dy / dx: (-3, -4) gives 180
// + 53.13, not the equivalent -126.87. Straight down is -90.
TEST(TLayer, SetShadowVectorAngles)
{
    struct Case {
        double dx, dy, angle, distance;
    } cases[] = {
        {-1, 0, 180, 1},
        {0, 2, 90, 2},
        {0, -2, -90, 2},
        {1, 1, 45, std::sqrt(2.0)},
        {-3, -4, 233.13010235415598, 5},
    };
    for (const Case& c : cases) {
        TLayer layer;
        layer.setShadowVector(c.dx, c.dy);
        EXPECT_NEAR(layer.shadowAngle, c.angle, 1e-12) << c.dx << "," << c.dy;
        EXPECT_DOUBLE_EQ(layer.shadowDistance, c.distance);
        EXPECT_DOUBLE_EQ(layer.shadowDirX, c.dx / c.distance);
        EXPECT_DOUBLE_EQ(layer.shadowDirY, c.dy / c.distance);
    }
}

// A zero vector has no direction to normalise, so the unit vector of (3, 4) stays while the
// distance becomes 0 and the angle -90. Afterwards angle and direction no longer agree.
TEST(TLayer, ZeroShadowVectorKeepsTheDirection)
{
    TLayer layer;
    layer.setShadowVector(3, 4);
    layer.setShadowVector(0, 0);
    EXPECT_EQ(layer.shadowDistance, 0.0);
    EXPECT_EQ(layer.shadowAngle, -90.0);
    EXPECT_DOUBLE_EQ(layer.shadowDirX, 0.6);
    EXPECT_DOUBLE_EQ(layer.shadowDirY, 0.8);
}

TEST(TLayer, ConvertOldShadowAtFullScaleKeepsTheVector)
{
    TLayer layer;
    layer.setSize(101, 60);
    layer.setShadowVector(6, -8);
    layer.convertOldShadow();
    EXPECT_DOUBLE_EQ(layer.shadowDistance, 10.0);
    EXPECT_DOUBLE_EQ(layer.shadowDirX, 0.6);
    EXPECT_DOUBLE_EQ(layer.shadowDirY, -0.8);

    // At 50 % the old shadow was scaled about the centre: k = 1 moves it by the centre.
    layer.shadowScale = 50.0;
    layer.convertOldShadow();
    // The centre of 101 x 60 is (50, 30). It is added in x and subtracted in y because the
    // vector's y points up: (6, -8) becomes (56, -38).
    EXPECT_DOUBLE_EQ(layer.shadowDirX * layer.shadowDistance, 50 + 6.0);
    EXPECT_DOUBLE_EQ(layer.shadowDirY * layer.shadowDistance, -8.0 - 30);
}

// A 40 x 40 layer covered in (10..19, 10..19); the default shadow falls about 7 pixels
// below and to the right.
class CastShadow : public ::testing::Test {
protected:
    void SetUp() override
    {
        layer.setSize(40, 40);
        fillRect(layer.mask, QRect(10, 10, 10, 10), false);
        background = QImage(40, 40, QImage::Format_Mono);
        background.fill(0);
        // Lies in the reach of the shadow, so the tests can see that background pixels are left
        // out.
        fillRect(background, QRect(24, 26, 5, 5), true);
        // The pixels are not initialised here; each test fills the target before casting.
        target = QImage(40, 40, QImage::Format_ARGB32);
    }
    bool covered(int x, int y) const { return layer.mask.pixelIndex(x, y) == 0; }
    bool isBackground(int x, int y) const { return background.pixelIndex(x, y) == 1; }

    TLayer layer;
    QImage background;
    QImage target;
};

TEST_F(CastShadow, DarkensBelowRightByAtMostTheStrength)
{
    target.fill(0xFFC8C8C8);
    layer.castShadow(target, background);
    int darkened = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const QRgb p = pixelAt(target, x, y);
            if (covered(x, y) || isBackground(x, y)) {
                ASSERT_EQ(p, 0xFFC8C8C8u) << x << "," << y;
                continue;
            }
            ASSERT_EQ(qAlpha(p), 255);
            // Full white under the default strength gives the factor 0.8, and 200 * 0.8 = 160 is
            // the darkest a pixel can get.
            ASSERT_GE(qRed(p), 160) << x << "," << y; // 200 less 20 %
            ASSERT_LE(qRed(p), 200);
            ASSERT_EQ(qRed(p), qGreen(p));
            ASSERT_EQ(qRed(p), qBlue(p));
            darkened += qRed(p) < 200;
        }
    EXPECT_GT(darkened, 0);
    // Just below and to the right of the coverage it is darker than above and to the left.
    EXPECT_LT(qRed(pixelAt(target, 22, 22)), 200);
    // The block's shadow covers 17 to 26 on both axes, so (22, 22) is within it and (8, 8) is
    // outside.
    EXPECT_LT(qRed(pixelAt(target, 22, 22)), qRed(pixelAt(target, 8, 8)));
}

// Strength 0 makes the factor 1 for each blur value, so colours stay and alpha alone rises from
// 0x40 to 0xFF. Covered and background pixels keep even their alpha.
TEST_F(CastShadow, ZeroStrengthOnlySetsTheAlpha)
{
    target.fill(0x40806040);
    layer.shadowStrength = 0;
    layer.castShadow(target, background);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool kept = covered(x, y) || isBackground(x, y);
            ASSERT_EQ(pixelAt(target, x, y), kept ? 0x40806040u : 0xFF806040u) << x << "," << y;
        }
}

TEST_F(CastShadow, StrengthOutsideTheRangeHoldsChannelsToAByte)
{
    // Without blur the core of the shadow is pure white, so the expected values are exact.
    layer.shadowSoftness = 0;
    fillRect(layer.mask, QRect(0, 0, 40, 40), true);
    fillRect(layer.mask, QRect(5, 5, 20, 20), false);
    struct Case {
        double strength;
        QRgb fill;
        // At strength 200 the factor is -1, and 128 becomes -128, held at 0. At -100 it is 2, and
        // 240 becomes 480, held at 255.
        int expected; // in the core of the shadow, where the blurred value is white
    } cases[] = {{200.0, 0xFF808080, 0}, {-100.0, 0xFFF0F0F0, 255}};
    for (const Case& c : cases) {
        layer.shadowStrength = c.strength;
        target.fill(c.fill);
        layer.castShadow(target, background);
        // With the offset of 7 this pixel takes its shadow from (23, 13), inside the covered
        // block, while being itself outside the block and the background.
        EXPECT_EQ(pixelAt(target, 30, 20), qRgb(c.expected, c.expected, c.expected)) << c.strength;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                if (covered(x, y)) {
                    ASSERT_EQ(pixelAt(target, x, y), c.fill);
                }
            }
    }
}
