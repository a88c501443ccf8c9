// The memo of blurred shadows under castShadow: a hit darkens exactly as a render without
// the memo does, on any picture; anything the blur depends on, changed, misses; the bound
// evicts; off keeps nothing; renders on several threads share it safely.
#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "document/layer.h"
#include "document/shadow_memo.h"

namespace {

void setBit(QImage& mask, int x, int y, bool value)
{
    uchar& byte = mask.scanLine(y)[x / 8];
    const uchar bit = uchar(0x80 >> (x % 8));
    byte = value ? (byte | bit) : (byte & ~bit);
}

struct Scene {
    QSize frame{120, 90};
    QRect covered{30, 20, 40, 30};
    double dx = 6, dy = -4; // shadow vector
    double scale = 100;
    int softness = 4;
    std::uint32_t seed = 3; // of the picture and the background mask
};

void makeLayer(const Scene& s, TLayer& layer)
{
    layer.setSize(s.frame.width(), s.frame.height());
    for (int y = s.covered.top(); y <= s.covered.bottom(); ++y)
        for (int x = s.covered.left(); x <= s.covered.right(); ++x)
            setBit(layer.mask, x, y, false);
    layer.setShadowVector(s.dx, s.dy);
    layer.shadowScale = s.scale;
    layer.shadowSoftness = s.softness;
    layer.shadowStrength = 35;
}

QImage picture(QSize frame, std::uint32_t seed)
{
    std::mt19937 random(seed);
    QImage target(frame, QImage::Format_ARGB32);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            target.setPixel(x, y, 0xFF000000u | (random() & 0xFFFFFFu));
    return target;
}

QImage backgroundMask(QSize frame, std::uint32_t seed)
{
    std::mt19937 random(seed * 7 + 1);
    QImage background(frame, QImage::Format_Mono);
    background.fill(0);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            setBit(background, x, y, random() % 5 == 0);
    return background;
}

// The darkened picture, cast with whatever the memo holds.
QImage cast(const Scene& s, std::uint32_t pictureSeed, const std::function<void(TLayer&)>& change = {})
{
    TLayer layer;
    makeLayer(s, layer);
    if (change)
        change(layer);
    QImage target = picture(s.frame, pictureSeed);
    layer.castShadow(target, backgroundMask(s.frame, s.seed));
    return target;
}

constexpr std::size_t roomy = std::size_t(16) << 20;

// Each test starts with the memo off, so that the pictures it works out first are those of
// renders without it.
class ShadowMemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setShadowMemoBytes(0);
        resetShadowMemoCounters();
    }
    void TearDown() override
    {
        setShadowMemoBytes(0);
        resetShadowMemoCounters();
    }
};

TEST_F(ShadowMemoTest, AHitDarkensAsARenderWithoutTheMemo)
{
    // Inside the frame, and reaching its corner, where the blur's alpha falls off.
    for (const Scene& s : {Scene(), Scene{{97, 75}, {60, 45, 37, 30}, -3, -5, 100, 5, 9}}) {
        setShadowMemoBytes(0);
        const std::vector<QImage> cold = {cast(s, 1), cast(s, 2), cast(s, 3)};
        setShadowMemoBytes(roomy);
        resetShadowMemoCounters();
        EXPECT_EQ(cast(s, 1), cold[0]);
        EXPECT_EQ(shadowMemoCounters().entries, 1);
        // Other designs give other pictures: the kept shadow darkens each as the render would.
        for (const std::uint32_t other : {2u, 3u, 1u})
            EXPECT_EQ(cast(s, other), cold[other - 1]) << other;
        EXPECT_EQ(shadowMemoCounters().hits, 3);
        EXPECT_EQ(shadowMemoCounters().misses, 1);
    }
}

TEST_F(ShadowMemoTest, AnythingTheBlurDependsOnChangedMisses)
{
    const Scene base;
    struct Change {
        const char* name;
        Scene scene;
        std::function<void(TLayer&)> layer;
    };
    Scene frame = base;
    frame.frame = QSize(121, 90);
    Scene offset = base;
    offset.dx = 7;
    Scene softness = base;
    softness.softness = 5;
    Scene scale = base;
    scale.scale = 90;
    Scene background = base;
    background.seed = 4;
    const std::vector<Change> changes = {
        {"oneMaskBit", base, [](TLayer& l) { setBit(l.mask, 31, 21, true); }},
        {"oneMaskBitOutsideTheCover", base, [](TLayer& l) { setBit(l.mask, 100, 80, false); }},
        {"frameSize", frame, {}},
        {"offset", offset, {}},
        {"radius", softness, {}},
        {"scale", scale, {}},
        {"backgroundMask", background, {}},
    };
    const auto stronger = [](TLayer& l) { l.shadowStrength = 80; };
    std::vector<QImage> cold;
    for (const Change& c : changes)
        cold.push_back(cast(c.scene, 2, c.layer));
    const QImage coldStronger = cast(base, 2, stronger);

    setShadowMemoBytes(roomy);
    cast(base, 1);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change& c = changes[i];
        resetShadowMemoCounters();
        EXPECT_EQ(cast(c.scene, 2, c.layer), cold[i]) << c.name;
        EXPECT_EQ(shadowMemoCounters().hits, 0) << c.name;
        EXPECT_EQ(shadowMemoCounters().misses, 1) << c.name;
    }
    // The strength only darkens: the same shadow serves.
    resetShadowMemoCounters();
    EXPECT_EQ(cast(base, 2, stronger), coldStronger);
    EXPECT_EQ(shadowMemoCounters().hits, 1);
}

// A mask filled afresh for each render has the same pixels but whatever the allocation left
// in the padding after each row, which nothing reads.
TEST_F(ShadowMemoTest, ThePaddingAfterARowDoesNotMatter)
{
    const Scene s; // 120 pixels: 15 bytes of a 16-byte row
    const auto garbage = [](TLayer& l) {
        for (int y = 0; y < l.mask.height(); ++y)
            l.mask.scanLine(y)[15] = uchar(0x5A + y);
    };
    const QImage cold = cast(s, 1, garbage);
    setShadowMemoBytes(roomy);
    cast(s, 1);
    EXPECT_EQ(cast(s, 1, garbage), cold);
    EXPECT_EQ(shadowMemoCounters().hits, 1);
}

TEST_F(ShadowMemoTest, TheBoundEvictsTheLeastRecentlyUsed)
{
    // Three shadows of one size: the covers differ in one pixel inside them.
    const Scene s;
    const auto a = [](TLayer&) {};
    const auto b = [](TLayer& l) { setBit(l.mask, 40, 30, true); };
    const auto c = [](TLayer& l) { setBit(l.mask, 50, 40, true); };
    setShadowMemoBytes(roomy);
    cast(s, 1, a);
    const std::size_t one = shadowMemoCounters().bytes;
    ASSERT_GT(one, 0u);
    // Room for two entries, not three.
    setShadowMemoBytes(2 * one + one / 2);
    cast(s, 1, b);
    cast(s, 1, a); // a is now the most recently used
    cast(s, 1, c); // evicts b
    EXPECT_EQ(shadowMemoCounters().entries, 2);
    EXPECT_EQ(shadowMemoCounters().evictions, 1);
    resetShadowMemoCounters();
    cast(s, 1, a);
    cast(s, 1, c);
    cast(s, 1, b);
    EXPECT_EQ(shadowMemoCounters().hits, 2);
    EXPECT_EQ(shadowMemoCounters().misses, 1);
    // A smaller bound evicts at once; an entry larger than the bound is not kept.
    setShadowMemoBytes(one / 2);
    EXPECT_EQ(shadowMemoCounters().entries, 0);
    cast(s, 1, a);
    EXPECT_EQ(shadowMemoCounters().entries, 0);
    EXPECT_EQ(shadowMemoCounters().bytes, 0u);
}

TEST_F(ShadowMemoTest, OffKeepsNothing)
{
    const Scene s;
    setShadowMemoBytes(roomy);
    cast(s, 1);
    ASSERT_EQ(shadowMemoCounters().entries, 1);
    setShadowMemoBytes(0);
    EXPECT_EQ(shadowMemoCounters().entries, 0);
    resetShadowMemoCounters();
    cast(s, 1);
    cast(s, 1);
    EXPECT_EQ(shadowMemoCounters().entries, 0);
    EXPECT_EQ(shadowMemoCounters().hits, 0);
    EXPECT_EQ(shadowMemoCounters().misses, 0);
}

// Renders on several threads at once, of two shadows, meet hits and misses.
TEST_F(ShadowMemoTest, ThreadsShareTheMemo)
{
    Scene a, b;
    b.dy = 8;
    const QImage expectedA = cast(a, 5);
    const QImage expectedB = cast(b, 5);
    setShadowMemoBytes(roomy);
    cast(a, 5);
    setShadowMemoBytes(shadowMemoCounters().bytes + 1); // room for about one: entries come and go
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                const bool first = (i + t) % 2 == 0;
                if (cast(first ? a : b, 5) != (first ? expectedA : expectedB))
                    ++wrong[std::size_t(t)];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(wrong[std::size_t(t)], 0) << t;
    setShadowMemoBytes(roomy);
    clearShadowMemo();
    resetShadowMemoCounters();
    threads.clear();
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 6; ++i)
                cast(a, 5);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shadowMemoCounters().hits + shadowMemoCounters().misses, 24);
    EXPECT_GE(shadowMemoCounters().hits, 20);
    EXPECT_EQ(cast(a, 5), expectedA);
}

} // namespace
