#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <omp.h>
#include <random>

#include "mapping/grid_warp.h"

namespace {

// A document with one grid whose work masks are lent as the render would lend them.
struct Scene {
    TN3D doc;
    Data3D3 grid;
    QImage workA;
    QImage workB;
    int width;
    int height;

    Scene(int w, int h, int cols, int rows, const std::function<QPointF(int, int)>& at) : width(w), height(h)
    {
        doc.setSize(w, h);
        workA = QImage(w, h, QImage::Format_Mono);
        workB = QImage(w, h, QImage::Format_Mono);
        workA.fill(1);
        workB.fill(1);
        grid.workA = &workA;
        grid.workB = &workB;
        grid.resetRegionMask(w, h);
        if (cols > 0) {
            grid.allocateNodes(cols, rows);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    grid.nodeAt(c, r)->x = at(c, r).x();
                    grid.nodeAt(c, r)->y = at(c, r).y();
                }
        }
    }
    void map() { mapTexture(grid, doc, doc.result, width, height); }
    QRgb pixel(int x, int y) const { return doc.result.pixel(x, y); }
    bool bit(const QImage& m, int x, int y) const
    {
        return (m.constScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
    }
};

QImage randomTexture(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    QImage t(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t.setPixel(x, y, qRgb(int(rng() % 256), int(rng() % 256), int(rng() % 256)));
    return t;
}

QImage uniform(int w, int h, QRgb c)
{
    QImage t(w, h, QImage::Format_RGB32);
    t.fill(c);
    return t;
}

// An 8-pixel square lattice at (2, 3) with 8 texture pixels per cell: pixel (2 + x, 3 + y)
// maps to texel (x, y).
QPointF squareLattice(int c, int r)
{
    return QPointF(2 + 8 * c, 3 + 8 * r);
}

// A warped lattice with some relief, for the comparisons.
std::unique_ptr<Scene> warpedScene(int threads)
{
    omp_set_num_threads(threads);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> jitter(-4, 4);
    std::vector<QPointF> at;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c)
            at.emplace_back(5 + 14 * c + jitter(rng), 4 + 12 * r + jitter(rng));
    auto scene =
        std::make_unique<Scene>(110, 80, 7, 6, [&](int c, int r) { return at[std::size_t(r * 7 + c)]; });
    Scene& s = *scene;
    for (auto& n : s.grid.nodes)
        n.z = jitter(rng);
    s.grid.setTexture(randomTexture(37, 29, 3));
    s.grid.transform = {0, std::cos(0.3), std::sin(0.3), 0, 1, 0};
    s.grid.pointTriples = {PointTriple{QPoint(3, 1), QPoint(1, 5), QPoint(5, 5), 2}};
    s.grid.textureMirrorY = 1;
    s.grid.keyColorOn[1] = 1;
    s.grid.keyColors[1] = QColor(128, 128, 128);
    s.grid.keyTolerance[1] = 120;
    s.grid.tintColor = QColor(90, 40, 10);
    s.grid.textureB = randomTexture(23, 19, 5);
    s.grid.textureBOn = 1;
    s.grid.textureBNoRepeatX = 0;
    s.grid.textureBNoRepeatY = 0;
    // Only the region's pixels may be touched, and an earlier grid has taken a block.
    s.grid.enabled = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width * 3 / 4; ++x)
            s.grid.regionMask.setPixel(x, y, 0);
    for (int y = 30; y < 40; ++y)
        for (int x = 30; x < 45; ++x)
            s.workB.setPixel(x, y, 0);
    s.map();
    return scene;
}

} // namespace

TEST(MapTexture, FlatGridWithBlackTintReproducesTheDesign)
{
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        Scene s(24, 24, 3, 3, squareLattice);
        const QImage t = randomTexture(16, 16, 1);
        s.grid.setTexture(t);
        s.grid.repeatWidth = s.grid.repeatHeight = 8;
        s.map();
        EXPECT_EQ(s.grid.dirty, 0);
        for (int y = 0; y <= 16; ++y)
            for (int x = 0; x <= 16; ++x) {
                ASSERT_EQ(s.pixel(2 + x, 3 + y), t.pixel(x % 16, y % 16) | 0xFF000000u) << x << "," << y;
                ASSERT_FALSE(s.bit(s.workA, 2 + x, 3 + y));
                ASSERT_FALSE(s.bit(s.workB, 2 + x, 3 + y));
            }
        EXPECT_TRUE(s.bit(s.workB, 1, 3));
        EXPECT_TRUE(s.bit(s.workB, 19, 20));
        EXPECT_EQ(s.grid.left, 2);
        EXPECT_EQ(s.grid.top, 3);
        EXPECT_EQ(s.grid.boxWidth, 17);
        EXPECT_EQ(s.grid.boxHeight, 17);
        EXPECT_EQ(s.grid.areaColor.pixel(5, 7), t.pixel(5, 7) | 0xFF000000u);
        EXPECT_EQ(s.grid.areaMask.pixelIndex(5, 7), 0);
        EXPECT_EQ(s.grid.areaImage.pixelIndex(5, 7), 0);
    }
}

TEST(MapTexture, ParallelCellsGiveTheSequentialResult)
{
    const auto oneScene = warpedScene(1);
    const auto manyScene = warpedScene(6);
    const Scene& one = *oneScene;
    const Scene& many = *manyScene;
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(one.doc.result, many.doc.result);
    EXPECT_EQ(one.workA, many.workA);
    EXPECT_EQ(one.workB, many.workB);
    EXPECT_EQ(one.grid.areaColor, many.grid.areaColor);
    // The scene exercises holes (key colour) and painted pixels alike.
    int holes = 0, painted = 0;
    for (int y = 0; y < one.height; ++y)
        for (int x = 0; x < one.width; ++x)
            if (!one.bit(one.workB, x, y))
                ++(one.bit(one.workA, x, y) ? holes : painted);
    EXPECT_GT(holes, 50);
    EXPECT_GT(painted, 2000);
    // The crop carries both masks' box bit for bit.
    const Data3D3& g = one.grid;
    ASSERT_GT(g.left % 8, 0);
    for (int y = 0; y < g.boxHeight; ++y)
        for (int x = 0; x < g.boxWidth; ++x) {
            ASSERT_EQ(one.bit(g.areaMask, x, y), one.bit(one.workA, g.left + x, g.top + y)) << x << "," << y;
            ASSERT_EQ(one.bit(g.areaImage, x, y), one.bit(one.workB, g.left + x, g.top + y)) << x << "," << y;
        }
}

TEST(MapTexture, ParallelCellsGiveTheSequentialResultOnEveryLayout)
{
    // Overlaps, clipping and the two ways of settling ownership: the far node gives its
    // cells a box too large for a bitmap, and thousands of cells piled on one spot meet too
    // often; both send the grid to the per-pixel owner map.
    struct Case {
        const char* name;
        int width, height;
        std::function<QPointF(int, int)> at;
        int cols = 7, rows = 6;
        int painted = 100; // at least, outside the block visited beforehand
    };
    auto jitter = [](int c, int r) { return QPointF((c * 37 + r * 11) % 7 - 3, (c * 13 + r * 29) % 7 - 3); };
    const Case cases[] = {
        {"folded", 120, 90,
         [&](int c, int r) {
             static constexpr double x[] = {5, 30, 55, 18, 80, 100, 115};
             return QPointF(x[c], 3 + 16 * r) + jitter(c, r);
         }},
        {"partly outside", 100, 70,
         [&](int c, int r) { return QPointF(-29 + 23 * c, -17 + 19 * r) + jitter(c, r); }},
        {"collapsed", 60, 50, [&](int c, int r) { return QPointF(30 + 5 * c, 25 + 4 * r) + jitter(c, r); }},
        {"far node", 90, 70,
         [&](int c, int r) {
             return c == 6 && r == 5 ? QPointF(3e9, 40) : QPointF(7 + 13 * c, 5 + 11 * r) + jitter(c, r);
         }},
        {"piled up", 60, 50, [&](int c, int r) { return QPointF(20 + (c * 7) % 23, 15 + (r * 5) % 19); }, 90,
         90},
        {"piled on a spot", 60, 50, [&](int c, int r) { return QPointF(50 + (c & 1) * 3, 40 + (r & 1) * 2); },
         90, 90, 3},
    };
    int holes = 0;
    for (const Case& k : cases)
        for (bool region : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.name << (region ? ", with region" : ""));
            std::unique_ptr<Scene> scenes[2];
            for (int threads : {1, 4}) {
                omp_set_num_threads(threads);
                auto s = std::make_unique<Scene>(k.width, k.height, k.cols, k.rows, k.at);
                s->grid.setTexture(randomTexture(37, 29, 3));
                s->grid.keyColorOn[1] = 1;
                s->grid.keyColors[1] = QColor(128, 128, 128);
                s->grid.keyTolerance[1] = 120;
                for (int y = 20; y < 30; ++y)
                    for (int x = 21; x < 45; ++x)
                        s->workB.setPixel(x, y, 0);
                if (region) {
                    s->grid.enabled = 0;
                    // Narrower than the picture: the columns it does not reach are blocked.
                    s->grid.regionMask = QImage(k.width - 9, k.height, QImage::Format_Mono);
                    s->grid.regionMask.fill(0);
                    for (int y = 0; y < k.height; ++y)
                        for (int x = 0; x < (y * 7) % (k.width - 9); ++x)
                            s->grid.regionMask.setPixel(x, y, 1);
                }
                s->map();
                scenes[threads == 1 ? 0 : 1] = std::move(s);
            }
            const Scene &one = *scenes[0], &many = *scenes[1];
            EXPECT_EQ(one.doc.result, many.doc.result);
            EXPECT_EQ(one.workA, many.workA);
            EXPECT_EQ(one.workB, many.workB);
            EXPECT_EQ(one.grid.areaColor, many.grid.areaColor);
            int painted = 0;
            for (int y = 0; y < one.height; ++y)
                for (int x = 0; x < one.width; ++x)
                    if (!one.bit(one.workB, x, y) && !(x >= 21 && x < 45 && y >= 20 && y < 30))
                        ++(one.bit(one.workA, x, y) ? holes : painted);
            EXPECT_GE(painted, k.painted);
        }
    EXPECT_GT(holes, 100); // key-coloured samples: uncovered bits written from the cells' holes
    omp_set_num_threads(omp_get_num_procs());
}

TEST(MapTexture, FewCellsMappedInBandsOfRowsGiveTheSequentialResult)
{
    // Four large cells for four threads: each is mapped in bands of its rows at once, every
    // band starting from the running steps of the rows above it. The designs are minified
    // (steps of several texels that change from row to row), mirrored, rotated and folded,
    // and leave holes through key colours and a clipped side.
    struct Case {
        const char* name;
        std::function<void(Data3D3&)> set;
    };
    const Case cases[] = {
        {"minified", [](Data3D3& g) { g.scaleX = 23, g.scaleY = 31; }},
        {"rotated, mirrored, folded",
         [](Data3D3& g) {
             g.scaleX = 40, g.scaleY = 27;
             g.transform = {0, std::cos(0.7), std::sin(0.7), 0, 1, 0};
             g.textureMirrorX = 1;
             g.pointTriples = {PointTriple{QPoint(1, 1), QPoint(0, 2), QPoint(2, 2), 2},
                               PointTriple{QPoint(2, 1), QPoint(0, 0), QPoint(0, 2), 3}};
         }},
        {"key colours and a clipped side",
         [](Data3D3& g) {
             g.scaleX = 30, g.scaleY = 60;
             g.keyColorOn[3] = 1;
             g.keyColors[3] = QColor(100, 150, 200);
             g.keyTolerance[3] = 150;
             g.textureNoRepeatX = 1;
             g.anchorPoints[0] = QPoint(-40, 0);
         }},
        {"relief only",
         [](Data3D3& g) {
             g.setTexture(QImage());
             g.textureB = randomTexture(41, 37, 8);
             g.textureBOn = 1;
         }},
        {"key-coloured solid fill",
         [](Data3D3& g) {
             g.solidFill = 1;
             g.solidColor = QColor(10, 20, 30);
             g.keyColorOn[0] = 1;
             g.keyColors[0] = QColor(12, 20, 30);
             g.keyTolerance[0] = 5;
         }},
    };
    auto at = [](int c, int r) {
        return QPointF(-7 + 150 * c + 9 * ((c + 2 * r) % 3), 4 + 120 * r + 11 * ((2 * c + r) % 3));
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<Scene> scenes[2];
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            auto s = std::make_unique<Scene>(300, 250, 3, 3, at);
            s->grid.setTexture(randomTexture(53, 47, 6));
            for (int n = 0; n < 9; ++n)
                s->grid.nodes[std::size_t(n)].z = (n * 7) % 5 * 6.0;
            k.set(s->grid);
            for (int y = 100; y < 130; ++y)
                for (int x = 60; x < 200; ++x)
                    s->workB.setPixel(x, y, 0);
            s->map();
            scenes[threads == 1 ? 0 : 1] = std::move(s);
        }
        const Scene &one = *scenes[0], &many = *scenes[1];
        EXPECT_EQ(one.doc.result, many.doc.result);
        EXPECT_EQ(one.workA, many.workA);
        EXPECT_EQ(one.workB, many.workB);
        EXPECT_EQ(one.doc.intensityBuffer, many.doc.intensityBuffer);
        EXPECT_EQ(one.grid.areaColor, many.grid.areaColor);
    }
    omp_set_num_threads(omp_get_num_procs());
}

// Slow, obvious reference of one cell loop: the public sampler evaluating all five positions
// for every pixel, the cell light from the node normals, and the blend written out with
// double-precision rounding. The warp must agree pixel for pixel.
namespace {

struct ReferenceCase {
    int pitchX, pitchY;
    bool keys;
    bool plain;                // no tint, no rotation, no folds, no mirror: the warp's shortcuts for them
    double storedScaleY = 100; // 0 makes the scale infinite, every position down NaN or infinite
    double storedScaleX = 80;
    unsigned seed = 4;
    double jitterAmount = 3;
    bool checkCounts = true; // enough pixels compared, on both sides of full light
};

// The warp of a jittered 6 x 5 grid against a pixel-by-pixel reference built from the
// sampler, the cell light and the blend; cells of pitchX x pitchY pixels, so that wide
// cells take the row-wise paths of the warp as well as the pixel-wise ones.
void checkAgainstSlowReference(const ReferenceCase& rc)
{
    const int pitchX = rc.pitchX, pitchY = rc.pitchY;
    const bool keys = rc.keys;
    SCOPED_TRACE(testing::Message() << pitchX << "x" << pitchY << (keys ? " with key colours" : "")
                                    << (rc.plain ? " plain" : "") << " scales " << rc.storedScaleX << ","
                                    << rc.storedScaleY << " seed " << rc.seed);
    omp_set_num_threads(1);
    std::mt19937 rng(rc.seed);
    std::uniform_real_distribution<double> jitter(-rc.jitterAmount, rc.jitterAmount);
    std::uniform_real_distribution<double> spread(-3, 3);
    std::vector<QPointF> at;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c)
            at.emplace_back(6 + pitchX * c + jitter(rng), 5 + pitchY * r + jitter(rng));
    auto node = [&](int c, int r) { return at[std::size_t(r * 6 + c)]; };
    Scene s(5 * pitchX + 25, 4 * pitchY + 18, 6, 5, node);
    if (keys) {
        s.doc.canvas.fill(qRgb(7, 77, 177));
        s.grid.keyColorOn[1] = 1;
        s.grid.keyColors[1] = QColor(128, 128, 128);
        s.grid.keyTolerance[1] = 120;
    }
    for (auto& n : s.grid.nodes) {
        n.z = 4 * spread(rng);
        n.light = 40 * spread(rng); // lights on both sides of 255
    }
    s.grid.depth = 7;
    s.grid.setTexture(randomTexture(19, 23, 9));
    if (!rc.plain) {
        s.grid.tintColor = QColor(200, 90, 30);
        s.grid.transform = {0, std::cos(-0.5), std::sin(-0.5), 0, 1, 0};
        s.grid.pointTriples = {PointTriple{QPoint(1, 3), QPoint(4, 1), QPoint(4, 4), 4}};
        s.grid.textureMirrorX = 1;
    }
    s.grid.anchorPoints[0] = QPoint(3, -2);
    s.grid.textureNoRepeatY = rc.storedScaleY != 0; // with an infinite scale every pixel would be a hole
    s.grid.scaleX = rc.storedScaleX;
    s.grid.scaleY = rc.storedScaleY;
    s.map();

    auto R = [](double v) { return v > 255 ? 255 : v < 0 ? 0 : int(v + 0.5); };
    const double L[3] = {10 / std::sqrt(1400.0), -20 / std::sqrt(1400.0), 30 / std::sqrt(1400.0)};
    auto cellLight = [&](int i, int j) {
        const GridNode& n = *s.grid.nodeAt(i, j);
        const GridNode& d = *s.grid.nodeAt(i, j + 1);
        const GridNode& r = *s.grid.nodeAt(i + 1, j);
        const double A[3] = {d.x - n.x, d.y - n.y, (d.z - n.z) * 7 / 5};
        const double B[3] = {r.x - n.x, r.y - n.y, (r.z - n.z) * 7 / 5};
        double N[3] = {B[1] * A[2] - B[2] * A[1], B[2] * A[0] - B[0] * A[2], B[0] * A[1] - B[1] * A[0]};
        const double len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
        if (!(len > 0))
            return 127.0;
        const double dot = std::fabs(L[0] * N[0] / len + L[1] * N[1] / len + L[2] * N[2] / len);
        return std::clamp(dot * (std::sqrt(1400.0) / 30) * 0.5 + 0.5, 0.5, 1.5) * 255 + n.light;
    };
    const double f = (200 + 90 + 30) / 1.5;
    const float tint[3] = {rc.plain ? 0.0f : float(200 / f), rc.plain ? 0.0f : float(90 / f),
                           rc.plain ? 0.0f : float(30 / f)};

    QImage visited(s.width, s.height, QImage::Format_Mono);
    visited.fill(1);
    const float scaleX = float(float(9 * 100) / rc.storedScaleX),
                scaleY = float(float(9 * 100) / rc.storedScaleY);
    int compared = 0, dark = 0, bright = 0;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) {
            QuadParams p;
            const QPointF c[4] = {node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)};
            for (int k = 0; k < 4; ++k)
                p.corners[std::size_t(k)] = QPoint(int(c[k].x()), int(c[k].y()));
            setEdgeEquations(p);
            p.textureScaleX = scaleX;
            p.textureScaleY = scaleY;
            p.textureCopy = &s.grid.texture;
            const int ci = std::min(i + 1, 4), cj = std::min(j + 1, 3);
            const float L0 = float(cellLight(i, j)), L1 = float(cellLight(ci, j));
            const float L2 = float(cellLight(ci, cj)), L3 = float(cellLight(i, cj));
            QuadMask mask;
            mask.build(p.corners[0], p.corners[1], p.corners[2], p.corners[3]);
            int stepX = 0, stepY = 0;
            for (int y = mask.ymin; y <= mask.ymax; ++y)
                for (int x = mask.xmin; x <= mask.xmax; ++x) {
                    // The warp touches the picture only.
                    if (x < 0 || y < 0 || x >= s.width || y >= s.height)
                        continue;
                    if (!s.bit(visited, x, y) || !mask.contains(x, y))
                        continue;
                    visited.setPixel(x, y, 0);
                    const std::uint32_t v = sampleTexture(s.grid, s.doc, p, mask, i, j, x, y, stepX, stepY);
                    const bool hole = v & 0xFF000000u;
                    ASSERT_EQ(s.bit(s.workA, x, y), hole) << x << "," << y;
                    if (hole)
                        continue;
                    const CellPosition cp = quadCoordinates(p, x, y);
                    const float light = std::clamp((L0 * (1 - cp.v) + L3 * cp.v) * (1 - cp.u) +
                                                       (L2 * cp.v + L1 * (1 - cp.v)) * cp.u,
                                                   0.0f, 510.0f);
                    const int sample[3] = {int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF};
                    int out[3];
                    for (int q = 0; q < 3; ++q) {
                        const int t = std::clamp(int(tint[q] * light), 0, 510);
                        const float numerator = float(sample[q]) * light + float(t) * (255.0f - light);
                        out[q] = light <= 255.0f ? R(double(numerator / 255.0f))
                                                 : R(double(sample[q] * light / 255.0f));
                    }
                    ++(light <= 255.0f ? dark : bright);
                    ASSERT_EQ(s.pixel(x, y), qRgb(out[0], out[1], out[2])) << x << "," << y;
                    ++compared;
                }
        }
    EXPECT_EQ(visited, s.workB);
    if (rc.checkCounts) {
        EXPECT_GT(compared, 1500);
        EXPECT_GT(dark, 200);
        EXPECT_GT(bright, 50);
    }
}

} // namespace

TEST(MapTexture, MatchesASlowReferenceOfLightSamplerAndBlend)
{
    const ReferenceCase cases[] = {
        {11, 13, false, false}, {34, 29, false, false},     {34, 29, true, false},      {11, 13, false, true},
        {34, 29, false, true},  {34, 29, true, true},       {61, 57, false, true},      {40, 6, false, true},
        {40, 6, false, false},  {34, 29, false, true, 0.0}, {34, 29, false, false, 0.0}};
    for (const ReferenceCase& c : cases)
        checkAgainstSlowReference(c);
}

// The same on grids drawn at random: cells from a few pixels to a few dozen across, kinked
// by up to a third of their size, and designs from several texels per pixel down to a
// fraction of one, each way.
TEST(MapTexture, MatchesTheSlowReferenceOnRandomGrids)
{
    std::mt19937 rng(2024);
    const double scales[] = {25, 50, 80, 100, 160, 300};
    for (unsigned seed = 1; seed <= 24; ++seed) {
        ReferenceCase c{int(9 + rng() % 40), int(5 + rng() % 36), rng() % 3 == 0, rng() % 2 == 0};
        c.storedScaleX = scales[rng() % 6];
        c.storedScaleY = scales[rng() % 6];
        c.seed = seed;
        c.jitterAmount = (rng() % 100) / 100.0 * std::min(c.pitchX, c.pitchY) / 3.0;
        c.checkCounts = false;
        checkAgainstSlowReference(c);
    }
}

TEST(MapTexture, OverlappingCellsResolveToTheLowerColumnThenTheLowerRow)
{
    // The second cell folds back inside the first: across (third column at x = 5) and down
    // (third row at y = 5). The result must be that of the first cell alone.
    struct Case {
        const char* name;
        int cols, rows;
        std::function<QPointF(int, int)> at;
    };
    const Case cases[] = {
        {"columns", 3, 2, [](int c, int r) { return QPointF(c == 0   ? 0
                                                            : c == 1 ? 20
                                                                     : 5,
                                                            2 + 16 * r); }},
        {"rows", 2, 3, [](int c, int r) { return QPointF(2 + 16 * c, r == 0   ? 0
                                                                     : r == 1 ? 20
                                                                              : 5); }},
    };
    for (int threads : {1, 4})
        for (const Case& c : cases) {
            omp_set_num_threads(threads);
            Scene full(24, 24, c.cols, c.rows, c.at);
            Scene first(24, 24, 2, 2, c.at);
            for (Scene* s : {&full, &first}) {
                s->grid.setTexture(randomTexture(20, 20, 2));
                s->map();
            }
            EXPECT_EQ(full.doc.result, first.doc.result) << c.name << threads;
            EXPECT_EQ(full.workB, first.workB) << c.name << threads;
        }
}

TEST(MapTexture, DegenerateCellsGetLight127)
{
    // Edges P0->P1 and P0->P3 are parallel: no normal, light 127 whatever the node's own light.
    Scene s(30, 20, 2, 2, [](int c, int r) {
        return QPointF(r == 0 ? 10 + 10 * c : (c == 0 ? 0 : 20), r == 0 ? 2 : (c == 0 ? 2 : 12));
    });
    s.grid.nodeAt(0, 0)->light = 50;
    s.grid.textureVisible = 0; // shade the white target only
    s.map();
    int lit = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            if (!s.bit(s.workB, x, y)) {
                ASSERT_EQ(qRed(s.pixel(x, y)), 127) << x << "," << y;
                ++lit;
            }
    EXPECT_GT(lit, 50);
}

TEST(MapTexture, ReliefModulatesTheDesignOrFillsTheIntensityBuffer)
{
    // Grey 192 against the neutral 128 at strength 100: k = 1.5.
    for (bool design : {true, false}) {
        Scene s(24, 24, 3, 3, squareLattice);
        if (design)
            s.grid.setTexture(uniform(16, 16, qRgb(100, 60, 20)));
        s.grid.repeatWidth = s.grid.repeatHeight = 8;
        s.grid.textureB = uniform(32, 32, qRgb(192, 192, 192));
        s.grid.textureBOn = 1;
        s.map();
        if (design) {
            EXPECT_EQ(s.pixel(9, 9), qRgb(150, 90, 30));
            EXPECT_TRUE(s.doc.intensityBuffer.empty());
        } else {
            EXPECT_EQ(s.pixel(9, 9), qRgb(255, 255, 255));
            ASSERT_EQ(s.doc.intensityBuffer.size(), 24u * 24u);
            EXPECT_EQ(s.doc.intensityBuffer[9 * 24 + 9], 150);
            EXPECT_EQ(s.doc.intensityBuffer[0], 100);
            ASSERT_EQ(s.grid.shadeMap.size(), 17u * 17u);
            EXPECT_EQ(s.grid.shadeMap[17 * 4 + 3], 150);
            EXPECT_EQ(s.grid.shadeMap[17 * 16 + 3], 0); // the last row is not carried over
        }
    }
}

TEST(MapTexture, KeyColouredSolidFillLeavesEveryPixelUncovered)
{
    Scene s(24, 24, 3, 3, squareLattice);
    s.grid.solidFill = 1;
    s.grid.solidColor = QColor(10, 200, 30);
    s.grid.keyColorOn[3] = 1;
    s.grid.keyColors[3] = QColor(12, 199, 30);
    s.grid.keyTolerance[3] = 3;
    s.map();
    EXPECT_EQ(s.grid.keyColorsActive, 1);
    EXPECT_FALSE(s.bit(s.workB, 10, 10));
    EXPECT_TRUE(s.bit(s.workA, 10, 10));
    EXPECT_EQ(s.pixel(10, 10), qRgb(255, 255, 255));
}

TEST(CropPaintedBox, TheBoxSpansEveryReachedPixelAndNothingPastTheWidth)
{
    // Reached pixels (unvisited bit 0) per row as column ranges, on widths around the
    // eight-byte steps of the scan; the row padding past the width is cleared throughout.
    struct Case {
        int width;
        std::vector<std::array<int, 3>> runs; // row, first, last
        int left, top, right, bottom;
    };
    const Case cases[] = {
        {61, {{2, 0, 0}}, 0, 2, 0, 2},
        {61, {{0, 60, 60}, {5, 59, 60}}, 59, 0, 60, 5},
        {64, {{1, 63, 63}, {3, 8, 15}}, 8, 1, 63, 3},
        {130, {{4, 63, 64}, {4, 127, 127}, {9, 70, 71}}, 63, 4, 127, 9},
        {130, {{7, 128, 129}}, 128, 7, 129, 7},
        {200, {{0, 3, 3}, {11, 190, 199}}, 3, 0, 199, 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "width " << k.width << ", row " << k.runs[0][0]);
        Scene s(k.width, 12, 0, 0, squareLattice);
        for (int y = 0; y < 12; ++y)
            for (int b = k.width / 8; b < s.workB.bytesPerLine(); ++b)
                s.workB.scanLine(y)[b] &= std::uint8_t(b == k.width / 8 ? 0xFF << (8 - k.width % 8) : 0);
        for (const auto& run : k.runs)
            for (int x = run[1]; x <= run[2]; ++x)
                s.workB.setPixel(x, run[0], 0);
        cropPaintedBox(s.grid, s.doc, s.doc.result, k.width, 12);
        EXPECT_EQ(s.grid.left, k.left);
        EXPECT_EQ(s.grid.top, k.top);
        EXPECT_EQ(s.grid.boxWidth, k.right - k.left + 1);
        EXPECT_EQ(s.grid.boxHeight, k.bottom - k.top + 1);
    }
}

TEST(MapTexture, GridsWithoutLatticeOrPixelsKeepTheirStatedState)
{
    Scene none(16, 16, 0, 0, squareLattice);
    none.doc.result.fill(qRgb(1, 2, 3));
    none.grid.textureB = uniform(4, 4, qRgb(9, 9, 9));
    none.grid.textureBOn = 1;
    none.map();
    EXPECT_EQ(none.grid.dirty, 1);
    EXPECT_EQ(none.pixel(3, 3), qRgb(255, 255, 255));
    EXPECT_EQ(none.doc.intensityBuffer.size(), 256u);

    Scene outside(16, 16, 2, 2, [](int c, int r) { return QPointF(100 + 5 * c, 100 + 5 * r); });
    outside.map();
    EXPECT_EQ(outside.grid.dirty, 0);
    EXPECT_EQ(outside.grid.left, 9999999);
    EXPECT_EQ(outside.grid.top, 9999999);
    EXPECT_LT(outside.grid.boxWidth, 1);
    EXPECT_TRUE(outside.grid.areaColor.isNull());
    EXPECT_TRUE(outside.grid.shadeMap.empty());
}

TEST(MapTexture, BlurSoftensTheDesignCopyOnly)
{
    QImage checker(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            checker.setPixel(x, y, (x / 4 + y / 4) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    Scene s(24, 24, 3, 3, squareLattice);
    s.grid.setTexture(checker);
    s.grid.repeatWidth = s.grid.repeatHeight = 8;
    s.grid.blurRadius = 4;
    s.map();
    int between = 0;
    for (int x = 2; x <= 18; ++x)
        between += qRed(s.pixel(x, 9)) > 10 && qRed(s.pixel(x, 9)) < 245;
    EXPECT_GT(between, 4);
    EXPECT_EQ(s.grid.texture, checker);
}

TEST(RulerScale, LengthOverTheRulersPixelLength)
{
    TN3D doc;
    doc.rulerLength = 100;
    doc.rulerX1 = 10;
    doc.rulerY1 = 10;
    doc.rulerX2 = 40;
    doc.rulerY2 = 50;
    EXPECT_DOUBLE_EQ(rulerScale(doc), 2.0);
    doc.rulerX2 = 10;
    doc.rulerY2 = 10;
    EXPECT_EQ(rulerScale(doc), 0.0);
}

TEST(MapTexture, AScaleOfAlmostNothingStillMapsInBoundedTime)
{
    // 9 design pixels per cell at 0.0001 % are 9e6 design pixels per cell: every pixel's
    // footprint spans thousands of tiles.
    Scene s(40, 40, 3, 3, [](int c, int r) { return QPointF(2 + 16 * c, 2 + 16 * r); });
    s.grid.setTexture(randomTexture(64, 64, 8));
    s.grid.scaleX = s.grid.scaleY = 0.0001;
    s.map();
    EXPECT_EQ(s.grid.dirty, 0);
    EXPECT_FALSE(s.bit(s.workB, 10, 10));
}

TEST(MapTexture, AHugeStoredRepeatMapsWithoutOverflow)
{
    // A damaged file's repeat of 771751936 design units per cell: the scale is formed in 64
    // bits (the sanitizer build would report an int overflow) and the grid still maps.
    Scene s(40, 40, 3, 3, [](int c, int r) { return QPointF(2 + 16 * c, 2 + 16 * r); });
    s.grid.setTexture(randomTexture(64, 64, 8));
    s.grid.repeatWidth = s.grid.repeatHeight = 771751936;
    s.map();
    EXPECT_EQ(s.grid.dirty, 0);
    EXPECT_FALSE(s.bit(s.workB, 10, 10));
}
