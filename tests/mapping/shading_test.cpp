/*
 * Compares shadeGridArea with a second, pixel-by-pixel version on random scenes, then pins single
 * rules with colours worked out by hand. For each ModeCase and seed, makeScene builds a document,
 * a grid and a picture. referenceShade shades a copy of that picture and has to run first, because
 * shadeGridArea writes into the picture it is given. The two masks have opposite senses: a 0 bit
 * in areaMask means covered by the design, a 1 bit in modelMask means inside the model. Box pixel
 * (x, y) lies at document pixel (left + x, top + y).
 */
#include <gtest/gtest.h>

#include <QColor>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "document/document.h"
#include "document/grid.h"
#include "mapping/edge_alpha.h"
#include "mapping/shading.h"

namespace {
// Rounds half up and clamps to a byte: 28.63 gives 29, -3 gives 0, 300 gives 255. The range tests
// come first, so the truncating cast only sees values from 0 to 255, where adding 0.5 rounds
// correctly.
int R(double v)
{
    return v > 255 ? 255 : v < 0 ? 0 : int(v + 0.5);
}

bool bitOf(const QImage& mono, int x, int y)
{
    return mono.pixelIndex(x, y) != 0;
}

// For a one-bit image setPixel takes a colour table index, not a colour, hence 1 or 0 here.
void setBit(QImage& mono, int x, int y, bool one)
{
    mono.setPixel(x, y, one ? 1 : 0);
}

QImage monoImage(int w, int h, bool one)
{
    // A QImage made from a size holds uninitialised pixels, so the fill has to come before any bit
    // is read.
    QImage m(w, h, QImage::Format_Mono);
    m.fill(one ? 1 : 0);
    return m;
}

// The shading written straight from its description, pixel by pixel, for comparison.
QImage referenceShade(const Data3D3& g, const TN3D& doc, QImage target, int pm, int pms, bool modelOnly)
{
    const int bw = g.boxWidth, bh = g.boxHeight;
    // A texture that is present but switched off counts as no design, which also takes its
    // strength and photo modulation out of play.
    const bool design = (!g.texture.isNull() || g.solidFill) && g.textureVisible;
    std::unique_ptr<EdgeAlpha> edge;
    // Below three pixels in either direction there is no smoothing; alpha then falls back to 255
    // for covered and 0 for uncovered pixels, so no hole is blended.
    if (bw >= 3 && bh >= 3) {
        edge = std::make_unique<EdgeAlpha>(g.areaMask);
        edge->smooth();
    }
    auto isCovered = [&](int x, int y) { return !bitOf(g.areaMask, x, y); };
    const QImage& photo = doc.retouchedPhoto ? *doc.retouchedPhoto : doc.photo;
    for (int y = 0; y < bh; ++y) {
        for (int x = 0; x < bw; ++x) {
            // Part of the box may lie outside the document; those pixels are skipped, while x and
            // y keep counting in box coordinates for the mask, colour and relief lookups.
            const int dx = g.left + x, dy = g.top + y;
            if (dx < 0 || dy < 0 || dx >= target.width() || dy >= target.height())
                continue;
            if (modelOnly && !bitOf(doc.modelMask, dx, dy))
                continue;
            // The old colour is read before this pixel is written, so a negative pm measures the
            // brightness of the picture as it was. fromRgb drops the alpha, which is why random
            // alpha in areaColor has no effect.
            const QColor t = QColor::fromRgb(target.pixel(dx, dy));
            const QColor c = QColor::fromRgb(g.areaColor.pixel(x, y));
            const bool covered = isCovered(x, y);
            int out[3];
            const int tv[3] = {t.red(), t.green(), t.blue()};
            const int cv[3] = {c.red(), c.green(), c.blue()};
            if (!design) {
                // Without a design the edge is hard: uncovered pixels stay as they are, whatever
                // their smoothed alpha.
                if (!covered)
                    continue;
                for (int k = 0; k < 3; ++k) {
                    // White leaves the picture alone and darker colours subtract from it: 200 with
                    // 155 gives 200 + 155 - 255 = 100. The relief percentage applies to this
                    // clamped result, and not in the box's last column or row.
                    out[k] = std::clamp(tv[k] + cv[k] - 255, 0, 255);
                    if (!g.textureB.isNull() && g.textureBOn && x < bw - 1 && y < bh - 1)
                        out[k] = R(out[k] * (g.shadeMap[bw * y + x] / 100.0));
                }
                target.setPixel(dx, dy, qRgb(out[0], out[1], out[2]));
                continue;
            }
            const int a = edge ? edge->alpha(x, y) : (covered ? 255 : 0);
            const bool partial = a > 0 && a < 255;
            // An uncovered pixel is still drawn when its smoothed alpha lies strictly between 0
            // and 255. Covered pixels go on whatever their alpha, and none of the formulas below
            // blends them.
            if (!covered && !partial)
                continue;
            std::vector<std::pair<int, int>> order;
            // On the border only the neighbours straight inward are candidates, so a corner has
            // two: (0, 0) tries (0, 1), then (1, 0).
            if (y == 0 || y == bh - 1 || x == 0 || x == bw - 1) {
                if (y == 0)
                    order.push_back({x, 1});
                if (y == bh - 1)
                    order.push_back({x, bh - 2});
                if (x == 0)
                    order.push_back({1, y});
                if (x == bw - 1)
                    order.push_back({bw - 2, y});
            } else {
                // The order decides the result, since the first covered neighbour wins: left,
                // right, below, above.
                order = {{x - 1, y}, {x + 1, y}, {x, y + 1}, {x, y - 1}};
            }
            // With no covered neighbour the pixel's own design colour is used.
            QColor n = c;
            for (auto [nx, ny] : order)
                if (isCovered(nx, ny)) {
                    n = QColor::fromRgb(g.areaColor.pixel(nx, ny));
                    break;
                }
            const int nv[3] = {n.red(), n.green(), n.blue()};
            // Alpha is the weight of the old picture, not of the design. With a = 25, old 200 and
            // neighbour 10 the result is 200 * 25 / 255 + 10 * 230 / 255 = 28.63, rounded to 29.
            auto blend = [&](int tc, int nc) {
                return R(double(tc * a) / 255 + double((255 - a) * nc) / 255);
            };
            double m = 1;
            if (pm != 0) {
                const QColor src = pm < 0 ? t : QColor::fromRgb(photo.pixel(dx, dy));
                const int L = src.red() + src.green() + src.blue();
                const double gg = std::abs(pm) / 50.0, d = pms / 10.0;
                // Neutral at mid grey: L = 384, pm = 50 and pms = 10 give (1 + 10 - 1) / 10 = 1.
                // With pms = 0 the factor is 1 for every brightness. Above pms = 100 dark pixels
                // get a negative factor, which R turns into 0.
                m = ((L / 3.0) * (1.0 / 128) * gg * d + 10 - d) / 10;
            }
            for (int k = 0; k < 3; ++k) {
                // Photo modulation counts only at strength 100; at other strengths pm is ignored.
                // A strength of 37.5 moves 200 toward 10 as far as 128.75, so 129, and one above
                // 100 overshoots the design until R clamps it. Holes are blended and rounded
                // first, then mixed by strength, so the two roundings must stay in this order.
                if (g.shadeStrength == 100 && pm == 0)
                    out[k] = covered ? cv[k] : blend(tv[k], nv[k]);
                else if (g.shadeStrength == 100)
                    out[k] = covered ? R(cv[k] * m) : blend(tv[k], R(nv[k] * m));
                else if (covered)
                    out[k] = R((cv[k] - tv[k]) / 100.0 * g.shadeStrength + tv[k]);
                else
                    out[k] = R(tv[k] + (blend(tv[k], nv[k]) - tv[k]) / 100.0 * g.shadeStrength);
            }
            target.setPixel(dx, dy, qRgb(out[0], out[1], out[2]));
        }
    }
    // The picture came in by value, so the caller still holds the unshaded one to pass to
    // shadeGridArea.
    return target;
}

struct Scene {
    int docW = 0, docH = 0;
    std::unique_ptr<TN3D> doc = std::make_unique<TN3D>();
    std::unique_ptr<Data3D3> grid = std::make_unique<Data3D3>();
    QImage target;
};

// Every pixel is opaque. Which channel gets which draw is up to the compiler, as argument order is
// unspecified, but both shadings see the same image.
QImage randomImage(int w, int h, std::mt19937& rng)
{
    QImage img(w, h, QImage::Format_ARGB32);
    std::uniform_int_distribution<int> v(0, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(v(rng), v(rng), v(rng)));
    return img;
}

// A coverage of random rectangles with single-pixel holes: every kind of edge occurs.
QImage randomCoverage(int w, int h, std::mt19937& rng)
{
    // Starts with every bit 1, that is uncovered; the rectangles then clear bits to cover.
    QImage m = monoImage(w, h, true);
    std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1);
    for (int r = 0; r < 6; ++r) {
        // The far corner is exclusive and at least one past the near one, so each rectangle covers
        // at least one pixel even when min cuts it at the image border.
        const int x0 = px(rng), y0 = py(rng), x1 = std::min(w, x0 + 1 + px(rng)),
                  y1 = std::min(h, y0 + 1 + py(rng));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                setBit(m, x, y, false);
    }
    // About one hole in 40 pixels: a 23 x 17 box gets 391 / 40 = 9, a 2 x 7 box none. Some may
    // fall on pixels that are already uncovered.
    for (int k = 0; k < w * h / 40; ++k)
        setBit(m, px(rng), py(rng), true);
    return m;
}

// Hidden has a texture that is switched off, None has no texture at all; both must shade as no
// design.
enum class Design { None, Texture, Solid, Hidden };

// The cases below fill these fields by position, so a new or moved field means changing every
// case.
struct ModeCase {
    const char* name;
    Design design;
    // A percentage: 0 keeps the picture, 100 replaces it with the design, and more than 100 is
    // allowed.
    double shadeStrength;
    // 0 is off, a positive value takes the brightness from the photo and a negative one from the
    // picture being shaded.
    int photoModulation;
    // In tenths: 10 means a weight of 1.0 in the modulation factor.
    int photoModulationStrength;
    bool relief; // textureB present and on
    bool modelOnly;
    bool retouched; // the photo source is the retouched photo
    int boxW, boxH;
    int left, top;
    bool pastEdge; // the box runs past the right and bottom document edges
    // The mode shadeModeFor has to choose for this grid and modulation.
    ShadeMode mode;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModeCase. Failures then show the case's name rather than its raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

// All randomness comes from one generator, so adding or moving a draw changes everything drawn
// after it for the same seed.
Scene makeScene(const ModeCase& c, unsigned seed)
{
    std::mt19937 rng(seed);
    Scene s;
    // The document holds the box with a margin, or, for a box past its edge, half of it.
    s.docW = c.pastEdge ? c.left + c.boxW / 2 : c.left + c.boxW + 3;
    // For PastTheEdge the document is 25 + 30 / 2 = 40 wide and 20 + 20 / 2 = 30 high, so box
    // columns 15 to 29 and rows 10 to 19 fall outside.
    s.docH = c.pastEdge ? c.top + c.boxH / 2 : c.top + c.boxH + 2;
    TN3D& d = *s.doc;
    d.width = s.docW;
    d.height = s.docH;
    d.photo = randomImage(s.docW, s.docH, rng);
    if (c.retouched)
        d.retouchedPhoto = std::make_unique<QImage>(randomImage(s.docW, s.docH, rng));
    d.modelMask = monoImage(s.docW, s.docH, true);
    // About a fifth of the pixels lie outside the model, scattered singly, so modelOnly has to be
    // decided pixel by pixel.
    std::bernoulli_distribution notModel(0.2);
    for (int y = 0; y < s.docH; ++y)
        for (int x = 0; x < s.docW; ++x)
            if (notModel(rng))
                setBit(d.modelMask, x, y, false);
    s.target = randomImage(s.docW, s.docH, rng);

    Data3D3& g = *s.grid;
    // The texture only has to exist; its pixels are left unset because the colours to be shaded
    // come from areaColor. A solid design has no texture, so solidFill alone must count as a
    // design.
    if (c.design == Design::Texture || c.design == Design::Hidden)
        g.texture = QImage(4, 4, QImage::Format_RGB32);
    g.solidFill = c.design == Design::Solid;
    g.textureVisible = c.design != Design::Hidden;
    g.shadeStrength = c.shadeStrength;
    g.left = c.left;
    g.top = c.top;
    g.boxWidth = c.boxW;
    g.boxHeight = c.boxH;
    g.areaColor = randomImage(c.boxW, c.boxH, rng);
    // Any alpha in the design: the shaded pixels are opaque whatever it is.
    std::uniform_int_distribution<int> alpha(0, 255);
    for (int y = 0; y < c.boxH; ++y) {
        auto* row = reinterpret_cast<QRgb*>(g.areaColor.scanLine(y));
        // The alpha is widened to QRgb before the shift, since shifting an int of 128 or more by
        // 24 would run into the sign bit.
        for (int x = 0; x < c.boxW; ++x)
            row[x] = (row[x] & 0x00FFFFFFu) | (QRgb(alpha(rng)) << 24);
    }
    g.areaMask = randomCoverage(c.boxW, c.boxH, rng);
    if (c.relief) {
        g.textureB = QImage(4, 4, QImage::Format_RGB32);
        g.textureBOn = 1;
        // Percentages on both sides of 100, so the relief darkens some pixels and brightens
        // others, up to the clamp at 255.
        std::uniform_int_distribution<int> f(40, 180);
        g.shadeMap.resize(std::size_t(c.boxW) * c.boxH);
        for (auto& v : g.shadeMap)
            v = f(rng);
    }
    return s;
}
} // namespace

class ShadeGridAreaMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ShadeGridAreaMode, MatchesTheReference)
{
    const ModeCase& c = GetParam();
    // Four scenes per case; the assertion on the picture ends the test at the first seed that
    // differs.
    for (unsigned seed = 1; seed <= 4; ++seed) {
        Scene s = makeScene(c, seed);
        EXPECT_EQ(shadeModeFor(*s.grid, c.photoModulation), c.mode);
        // Must come before shadeGridArea, which overwrites s.target.
        const QImage expected = referenceShade(*s.grid, *s.doc, s.target, c.photoModulation,
                                               c.photoModulationStrength, c.modelOnly);
        shadeGridArea(*s.grid, *s.doc, s.target, s.docW, s.docH, c.photoModulation, c.photoModulationStrength,
                      c.modelOnly);
        ASSERT_EQ(s.target, expected) << "seed " << seed;
    }
}

// Some cases pin which setting wins: HiddenDesignRelief has a strength and a modulation yet
// expects NoDesign, and StrengthIgnoresPhoto has a modulation of 50 yet expects Strength.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShadeGridAreaMode,
    ::testing::Values(
        ModeCase{"NoDesign", Design::None, 100, 0, 10, false, false, false, 23, 17, 5, 4, false,
                 ShadeMode::NoDesign},
        ModeCase{"NoDesignRelief", Design::None, 100, 0, 10, true, false, false, 23, 17, 5, 4, false,
                 ShadeMode::NoDesign},
        ModeCase{"HiddenDesignRelief", Design::Hidden, 60, 30, 10, true, true, false, 23, 17, 5, 4, false,
                 ShadeMode::NoDesign},
        ModeCase{"Copy", Design::Texture, 100, 0, 10, false, false, false, 31, 19, 3, 6, false,
                 ShadeMode::Copy},
        ModeCase{"CopyModelOnly", Design::Solid, 100, 0, 10, false, true, false, 31, 19, 3, 6, false,
                 ShadeMode::Copy},
        ModeCase{"CopyTinyBox", Design::Texture, 100, 0, 10, false, false, false, 2, 7, 3, 6, false,
                 ShadeMode::Copy},
        ModeCase{"PhotoFromPhoto", Design::Texture, 100, 50, 10, false, false, false, 29, 21, 2, 2, false,
                 ShadeMode::PhotoModulated},
        ModeCase{"PhotoFromRetouched", Design::Texture, 100, 80, 7, false, true, true, 29, 21, 2, 2, false,
                 ShadeMode::PhotoModulated},
        ModeCase{"PhotoFromTarget", Design::Solid, 100, -35, 13, false, false, false, 29, 21, 2, 2, false,
                 ShadeMode::PhotoModulated},
        ModeCase{"Strength", Design::Texture, 37.5, 0, 10, false, false, false, 27, 18, 6, 3, false,
                 ShadeMode::Strength},
        ModeCase{"StrengthIgnoresPhoto", Design::Texture, 140, 50, 10, false, true, false, 27, 18, 6, 3,
                 false, ShadeMode::Strength},
        // The box runs past the right and bottom document edges: only the part inside is shaded.
        ModeCase{"PastTheEdge", Design::Texture, 100, 0, 10, false, false, false, 30, 20, 25, 20, true,
                 ShadeMode::Copy},
        // Large enough for the rows to run on several threads and for the table of strength mixes.
        ModeCase{"LargeBox", Design::Texture, 63, 0, 10, false, true, false, 520, 510, 10, 5, false,
                 ShadeMode::Strength},
        // And for the plain form's table of modulated channels.
        ModeCase{"LargeBoxPhoto", Design::Texture, 100, 60, 12, false, false, false, 520, 510, 4, 3, false,
                 ShadeMode::PhotoModulated},
        // The same table with the brightness from the picture, inside the model.
        ModeCase{"LargeBoxPhotoFromTarget", Design::Solid, 100, -40, 9, false, true, false, 530, 500, 7, 1,
                 false, ShadeMode::PhotoModulated}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

namespace {
// A 3 x 3 box on a 5 x 5 document at (1, 1), all covered unless the test says otherwise.
struct SmallScene {
    TN3D doc;
    Data3D3 grid;
    QImage target{5, 5, QImage::Format_ARGB32};

    SmallScene()
    {
        doc.width = doc.height = 5;
        doc.photo = QImage(5, 5, QImage::Format_ARGB32);
        // Mid grey gives a factor of exactly 1 for shade(50, 10), so only a test that changes the
        // photo sees its effect.
        doc.photo.fill(qRgb(128, 128, 128));
        doc.modelMask = monoImage(5, 5, true);
        target.fill(qRgb(200, 100, 50));
        grid.texture = QImage(2, 2, QImage::Format_RGB32);
        // The centre of the box, (1, 1), is therefore document pixel (2, 2), the one most tests
        // look at.
        grid.left = grid.top = 1;
        grid.boxWidth = grid.boxHeight = 3;
        grid.areaColor = QImage(3, 3, QImage::Format_ARGB32);
        grid.areaColor.fill(qRgb(10, 20, 30));
        grid.areaMask = monoImage(3, 3, false);
    }
    void shade(int pm = 0, int pms = 10, bool modelOnly = false)
    {
        shadeGridArea(grid, doc, target, 5, 5, pm, pms, modelOnly);
    }
};
} // namespace

TEST(ShadeGridArea, EnclosedHoleBlendsTowardItsLeftNeighbour)
{
    SmallScene s;
    setBit(s.grid.areaMask, 1, 1, true);
    s.grid.areaColor.setPixel(0, 1, qRgb(10, 0, 255));
    // The right neighbour is covered too but has another colour, so the result shows that the left
    // one is tried first.
    s.grid.areaColor.setPixel(2, 1, qRgb(99, 99, 99));
    s.shade();
    // 25 / 255 of the old colour plus 230 / 255 of the left neighbour's design colour.
    EXPECT_EQ(s.target.pixel(2, 2), qRgb(R(200 * 25 / 255.0 + 230 * 10 / 255.0), R(100 * 25 / 255.0),
                                         R(50 * 25 / 255.0 + 230 * 255 / 255.0)));
    // A covered pixel beside the hole takes the design colour unblended, and a pixel outside the
    // box keeps the old one.
    EXPECT_EQ(s.target.pixel(1, 2), qRgb(10, 0, 255));
    EXPECT_EQ(s.target.pixel(0, 0), qRgb(200, 100, 50));
}

TEST(ShadeGridArea, StrengthZeroKeepsThePictureAndHundredReplacesIt)
{
    SmallScene keep;
    keep.grid.shadeStrength = 0;
    keep.shade();
    EXPECT_EQ(keep.target.pixel(2, 2), qRgb(200, 100, 50));
    // SmallScene sets no strength, so this half relies on the grid's default acting as 100.
    SmallScene replace;
    replace.shade();
    EXPECT_EQ(replace.target.pixel(2, 2), qRgb(10, 20, 30));
}

TEST(ShadeGridArea, MidGreyPhotoLeavesTheDesignUnchanged)
{
    SmallScene s;
    s.shade(50, 10);
    EXPECT_EQ(s.target.pixel(2, 2), qRgb(10, 20, 30));
    // A white photo brightens by (255 / 128) * 0.1 + 0.9.
    s.doc.photo.fill(qRgb(255, 255, 255));
    // No new scene is needed: at full strength with a positive modulation a covered pixel does not
    // depend on the colour already in the target. The factor is now 1.0992, which turns 10, 20, 30
    // into 11, 22, 33.
    s.shade(50, 10);
    const double m = 255 / 128.0 * 0.1 + 0.9;
    EXPECT_EQ(s.target.pixel(2, 2), qRgb(R(10 * m), R(20 * m), R(30 * m)));
}

// Every brightness sum (one per row) against every channel value (one per column, twice
// over so that the box is large enough for the table of products), with factors below 0,
// around 1 and far above it: each byte is the rounded product.
TEST(ShadeGridArea, PhotoModulationRoundsEveryProductOfTheWholeDomain)
{
    // 512 columns hold the 256 channel values twice, and 766 rows hold every sum from 0 to 3 * 255
    // = 765.
    constexpr int w = 512, h = 766;
    // Each row one brightness sum (so every sum meets every channel value), then sums that
    // change from pixel to pixel, so that every eight computed at once mixes factors.
    auto photoWith = [](auto sumAt) {
        QImage photo(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const int sum = sumAt(x, y);
                // Fills red first, then green, then blue, so that the channels add up to exactly
                // the sum: 300 becomes 255, 45, 0 and 600 becomes 255, 255, 90.
                const int r = std::min(sum, 255), g = std::clamp(sum - 255, 0, 255);
                row[x] = qRgb(r, g, sum - r - g);
            }
        }
        return photo;
    };
    const QImage photos[] = {photoWith([](int, int y) { return y; }),
                             photoWith([](int x, int y) { return (x * 37 + y * 11) % 766; })};
    Data3D3 grid;
    grid.texture = QImage(2, 2, QImage::Format_RGB32);
    // The box position stays at its default, and the checks below count on it being (0, 0), as
    // they use the same x and y for grid and target.
    grid.boxWidth = w;
    grid.boxHeight = h;
    grid.areaMask = monoImage(w, h, false);
    grid.areaColor = QImage(w, h, QImage::Format_ARGB32);
    // Red rises and green falls with x. Blue steps by 7, which is odd, so it also meets all 256
    // values within 256 columns. The varying alpha must leave no trace in the result.
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(grid.areaColor.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgba(x & 255, 255 - (x & 255), (x * 7 + y) & 255, y & 255);
    }
    // (photo modulation, its strength): a negative modulation takes the brightness from the
    // picture, here the same as the photograph.
    const int settings[][2] = {{50, 10}, {100, 10}, {-35, 13}, {80, 250}, {1, 0}, {100, 1000}, {77, 33}};
    for (const QImage& photo : photos) {
        TN3D doc;
        doc.width = w;
        doc.height = h;
        doc.photo = photo;
        for (const auto& [pm, pms] : settings) {
            // Made afresh for each setting because shading overwrites it. Starting from the photo
            // gives negative modulations the same brightness sums as positive ones.
            QImage target = doc.photo.convertToFormat(QImage::Format_ARGB32);
            shadeGridArea(grid, doc, target, w, h, pm, pms, false);
            // For 80 and 250 these are 1.6 and 25: black gives a factor of (10 - 25) / 10 = -1.5,
            // white one of about 6.5.
            const double g = std::abs(pm) / 50.0, d = pms / 10.0;
            // At most five pixels are reported per setting, as one wrong factor could otherwise
            // fail at most of the 392192 pixels.
            int wrong = 0;
            for (int y = 0; y < h && wrong < 5; ++y) {
                for (int x = 0; x < w && wrong < 5; ++x) {
                    const QRgb p = photo.pixel(x, y);
                    const int sum = qRed(p) + qGreen(p) + qBlue(p);
                    // Keeps the operand order of referenceShade; regrouping the doubles could move
                    // a product across a half and change the rounded byte.
                    const double m = ((sum / 3.0) * (1.0 / 128) * g * d + 10 - d) / 10;
                    const QRgb c = grid.areaColor.pixel(x, y);
                    const QRgb expected = qRgb(R(qRed(c) * m), R(qGreen(c) * m), R(qBlue(c) * m));
                    if (target.pixel(x, y) != expected) {
                        ADD_FAILURE() << "modulation " << pm << "/" << pms << " sum " << sum << " at " << x
                                      << ", " << y;
                        ++wrong;
                    }
                }
            }
        }
    }
}

TEST(ShadeGridArea, WithoutDesignWhiteKeepsBlackBlackens)
{
    SmallScene s;
    s.grid.texture = QImage();
    s.grid.areaColor.setPixel(0, 0, qRgb(255, 255, 255));
    s.grid.areaColor.setPixel(1, 0, qRgb(0, 0, 0));
    // Channel by channel: 200 + 155 - 255 = 100, 100 + 255 - 255 = 100 and 50 + 205 - 255 = 0.
    s.grid.areaColor.setPixel(2, 0, qRgb(155, 255, 205));
    s.shade();
    EXPECT_EQ(s.target.pixel(1, 1), qRgb(200, 100, 50));
    EXPECT_EQ(s.target.pixel(2, 1), qRgb(0, 0, 0));
    EXPECT_EQ(s.target.pixel(3, 1), qRgb(100, 100, 0));
}

TEST(ShadeGridArea, ReliefSkipsTheLastColumnAndRow)
{
    SmallScene s;
    s.grid.texture = QImage();
    // White on its own leaves the picture as it is, so any change comes from the relief factor of
    // 50 percent.
    s.grid.areaColor.fill(qRgb(255, 255, 255));
    s.grid.textureB = QImage(2, 2, QImage::Format_RGB32);
    s.grid.textureBOn = 1;
    s.grid.shadeMap.assign(9, 50);
    s.shade();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(s.target.pixel(1 + x, 1 + y), x < 2 && y < 2 ? qRgb(100, 50, 25) : qRgb(200, 100, 50))
                << x << "," << y;
}

TEST(ShadeGridArea, ModelFilterLeavesPixelsOutsideTheModel)
{
    SmallScene s;
    setBit(s.doc.modelMask, 2, 2, false);
    s.shade(0, 10, true);
    EXPECT_EQ(s.target.pixel(2, 2), qRgb(200, 100, 50));
    EXPECT_EQ(s.target.pixel(3, 2), qRgb(10, 20, 30));
    // Shading the same scene again without the filter shows that only the model mask had held the
    // centre back.
    s.shade(0, 10, false);
    EXPECT_EQ(s.target.pixel(2, 2), qRgb(10, 20, 30));
}

// Inputs a document can hold that give nothing safe to read: nothing changes, nothing crashes.
TEST(ShadeGridArea, UnusableInputsChangeNothing)
{
    {
        SmallScene s; // a grid that reached no pixel
        s.grid.left = s.grid.top = 9999999;
        // Right minus left plus one for a box whose left is still 9999999 and right -9999999,
        // which makes the size negative.
        s.grid.boxWidth = s.grid.boxHeight = -9999999 - 9999999 + 1;
        s.grid.areaColor = QImage();
        s.grid.areaMask = QImage();
        s.shade();
        EXPECT_EQ(s.target.pixel(2, 2), qRgb(200, 100, 50));
    }
    {
        SmallScene s; // crop images of another size than the box
        // One column short of the 3 x 3 box, while areaColor still fits; one mismatched image is
        // enough to leave the picture alone.
        s.grid.areaMask = monoImage(2, 3, false);
        s.shade();
        EXPECT_EQ(s.target.pixel(2, 2), qRgb(200, 100, 50));
    }
    {
        SmallScene s; // no photograph: the picture gives the brightness; no model mask restricts nothing
        s.doc.photo = QImage();
        s.doc.modelMask = QImage();
        // With the photo gone, the modulation of 50 reads this mid grey instead, so the factor is
        // 1 and the design colour arrives unchanged.
        s.target.fill(qRgb(128, 128, 128));
        s.shade(50, 10, true);
        EXPECT_EQ(s.target.pixel(2, 2), qRgb(10, 20, 30));
    }
    {
        SmallScene s; // no relief factors although the relief is on
        s.grid.texture = QImage();
        s.grid.areaColor.fill(qRgb(255, 255, 255));
        s.grid.textureB = QImage(2, 2, QImage::Format_RGB32);
        s.grid.textureBOn = 1;
        // shadeMap is left empty here. The white design then keeps the picture as it was, as if
        // the relief were off.
        s.shade();
        EXPECT_EQ(s.target.pixel(2, 2), qRgb(200, 100, 50));
    }
}
