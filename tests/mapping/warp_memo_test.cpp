// The memo of grid warps under mapTextureRemembered: a warp is kept the second time its
// inputs come and not the first; a replay leaves the target, the work masks, the intensity
// buffer and the grid exactly as the warp does, over a target holding anything; any input
// changed misses; the bound evicts the least recently used; off keeps nothing.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <omp.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mapping/grid_warp.h"
#include "mapping/warp_memo.h"
#include "raster/picture_memory.h"

namespace {

constexpr int width = 120;
constexpr int height = 90;

QImage randomPicture(int w, int h, unsigned seed, QImage::Format format = QImage::Format_RGB32)
{
    std::mt19937 rng(seed);
    QImage t(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t.setPixel(x, y,
                       qRgba(int(rng() % 256), int(rng() % 256), int(rng() % 256),
                             format == QImage::Format_RGB32 ? 255 : int(rng() % 256)));
    return t;
}

// The designs are made once: a grid holds the very picture a kept warp holds, as designs
// from the design cache do.
const QImage& design()
{
    static const QImage d = randomPicture(37, 29, 3);
    return d;
}
const QImage& reliefPicture()
{
    static const QImage d = randomPicture(23, 19, 5);
    return d;
}

// One document and its grids, warped one after the other over the same work masks, as the
// layer pass does.
struct World {
    TN3D doc;
    std::vector<std::unique_ptr<Data3D3>> grids;
    QImage workA{width, height, QImage::Format_Mono};
    QImage workB{width, height, QImage::Format_Mono};

    World() { doc.setSize(width, height); }
    Data3D3& add(int cols, int rows, const std::function<QPointF(int, int)>& at)
    {
        grids.push_back(std::make_unique<Data3D3>());
        Data3D3& g = *grids.back();
        g.resetRegionMask(width, height);
        g.allocateNodes(cols, rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                g.nodeAt(c, r)->x = at(c, r).x();
                g.nodeAt(c, r)->y = at(c, r).y();
                g.nodeAt(c, r)->z = (c * 7 + r * 3) % 5 - 2;
            }
        g.texture = design();
        return g;
    }
};

// The bytes of every row that anything reads; the padding after a row, which a one-bit fill
// leaves as it was, is left out.
QByteArray bytesOf(const QImage& image)
{
    QByteArray b = QByteArray::number(int(image.format())) + ' ' + QByteArray::number(image.width()) + ' ' +
                   QByteArray::number(image.height()) + ' ';
    for (int y = 0; y < image.height(); ++y)
        b.append(reinterpret_cast<const char*>(image.constScanLine(y)), int(usedRowBytes(image)));
    return b;
}

// Everything a warp leaves that anything reads, after each grid.
struct State {
    QByteArray frame, workA, workB, areaColor, areaMask, areaImage;
    std::vector<std::int32_t> intensity, shadeMap;
    std::vector<int> scalars;

    // The parts that differ, by name; empty when none does.
    std::string differences(const State& o) const
    {
        std::string d;
        const auto note = [&](bool same, const char* name) {
            if (!same)
                d += std::string(d.empty() ? "" : ", ") + name;
        };
        note(frame == o.frame, "target");
        note(workA == o.workA, "workA");
        note(workB == o.workB, "workB");
        note(areaColor == o.areaColor, "areaColor");
        note(areaMask == o.areaMask, "areaMask");
        note(areaImage == o.areaImage, "areaImage");
        note(intensity == o.intensity, "intensity buffer");
        note(shadeMap == o.shadeMap, "shadeMap");
        note(scalars == o.scalars, "box, key switch or dirty flag");
        return d;
    }
};

std::string differences(const std::vector<State>& a, const std::vector<State>& b)
{
    if (a.size() != b.size())
        return "grid count";
    std::string d;
    for (std::size_t g = 0; g < a.size(); ++g) {
        const std::string one = a[g].differences(b[g]);
        if (!one.empty())
            d += "grid " + std::to_string(g) + ": " + one + "; ";
    }
    return d;
}

// Warps every grid of a world made by `make` over a target holding random pixels of `seed`;
// the canvas is the same every time.
std::vector<State> warpAll(const std::function<void(World&)>& make, unsigned seed)
{
    World w;
    w.doc.result = randomPicture(width, height, seed, QImage::Format_ARGB32);
    w.doc.canvas = randomPicture(width, height, 99, QImage::Format_ARGB32);
    make(w);
    std::vector<State> states;
    for (auto& grid : w.grids) {
        Data3D3& g = *grid;
        // Every byte set, row padding included: the crops take the bits past the box from it.
        std::memset(w.workA.bits(), 0xFF, std::size_t(w.workA.sizeInBytes()));
        std::memset(w.workB.bits(), 0xFF, std::size_t(w.workB.sizeInBytes()));
        g.workA = &w.workA;
        g.workB = &w.workB;
        g.dirty = 1;
        mapTextureRemembered(g, w.doc, w.doc.result, width, height);
        g.workA = g.workB = nullptr;
        states.push_back({bytesOf(w.doc.result),
                          bytesOf(w.workA),
                          bytesOf(w.workB),
                          bytesOf(g.areaColor),
                          bytesOf(g.areaMask),
                          bytesOf(g.areaImage),
                          w.doc.intensityBuffer,
                          g.shadeMap,
                          {g.left, g.top, g.boxWidth, g.boxHeight, g.keyColorsActive, g.dirty}});
    }
    return states;
}

// The first sight notes the key, the second keeps the warps.
std::vector<State> keepAll(const std::function<void(World&)>& make, unsigned seed)
{
    warpAll(make, seed);
    return warpAll(make, seed);
}

std::vector<State> warpWithoutMemo(const std::function<void(World&)>& make, unsigned seed)
{
    const std::size_t bound = warpMemoBytes();
    setWarpMemoBytes(0);
    auto states = warpAll(make, seed);
    setWarpMemoBytes(bound);
    return states;
}

class WarpMemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setWarpMemoBytes(std::size_t(64) << 20);
        clearWarpMemo();
        resetWarpMemoCounters();
    }
    void TearDown() override
    {
        setWarpMemoBytes(0);
        resetWarpMemoCounters();
        omp_set_num_threads(omp_get_num_procs());
    }
};

QPointF jittered(int c, int r, double x0, double y0, double dx, double dy)
{
    return QPointF(x0 + dx * c + (c * 37 + r * 11) % 7 - 3, y0 + dy * r + (c * 13 + r * 29) % 7 - 3);
}

void keyColour(Data3D3& g)
{
    g.keyColorOn[1] = 1;
    g.keyColors[1] = QColor(128, 128, 128);
    g.keyTolerance[1] = 120;
}

void relief(Data3D3& g)
{
    g.textureB = reliefPicture();
    g.textureBOn = 1;
    g.textureBNoRepeatX = 0;
    g.textureBNoRepeatY = 0;
}

// Inside the region: the left three quarters, with a ragged edge.
void notEnabledWithRegion(Data3D3& g)
{
    g.enabled = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3 / 4 + (y * 7) % 11; ++x)
            g.regionMask.setPixel(x, y, 0);
}

auto plainLattice(World& w) -> Data3D3&
{
    return w.add(7, 6, [](int c, int r) { return jittered(c, r, 8, 6, 16, 15); });
}

struct Kind {
    const char* name;
    std::function<void(World&)> make;
    bool kept = true; // false: the warp cannot be replayed and is not kept
};

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all = {
        {"plain design", [](World& w) { plainLattice(w); }},
        {"design with alpha",
         [](World& w) {
             static const QImage alpha = randomPicture(31, 17, 8, QImage::Format_ARGB32);
             plainLattice(w).texture = alpha;
         }},
        {"folds",
         [](World& w) {
             Data3D3& g = plainLattice(w);
             g.pointTriples = {PointTriple{QPoint(3, 1), QPoint(1, 5), QPoint(5, 5), 2},
                               PointTriple{QPoint(2, 2), QPoint(5, 1), QPoint(5, 4), 3}};
         }},
        {"key colours", [](World& w) { keyColour(plainLattice(w)); }},
        {"relief over design", [](World& w) { relief(plainLattice(w)); }},
        {"relief over design with holes",
         [](World& w) {
             Data3D3& g = plainLattice(w);
             relief(g);
             keyColour(g);
         },
         false},
        {"relief without design",
         [](World& w) {
             Data3D3& g = plainLattice(w);
             g.texture = QImage();
             relief(g);
         }},
        {"solid fill",
         [](World& w) {
             Data3D3& g = plainLattice(w);
             g.solidFill = 1;
             g.solidColor = QColor(200, 40, 40);
         }},
        {"key-coloured solid fill",
         [](World& w) {
             Data3D3& g = plainLattice(w);
             g.solidFill = 1;
             g.solidColor = QColor(130, 120, 140);
             keyColour(g);
         }},
        {"no design", [](World& w) { plainLattice(w).texture = QImage(); }},
        {"design not shown", [](World& w) { plainLattice(w).textureVisible = 0; }},
        {"tint and mirror",
         [](World& w) {
             Data3D3& g = plainLattice(w);
             g.tintColor = QColor(90, 40, 10);
             g.textureMirrorY = 1;
             g.transform = {0, std::cos(0.3), std::sin(0.3), 0, 1, 0};
         }},
        {"blur", [](World& w) { plainLattice(w).blurRadius = 3; }},
        {"not enabled, with region",
         [](World& w) {
             Data3D3& g = plainLattice(w);
             notEnabledWithRegion(g);
             g.texture = QImage();
         }},
        {"not enabled, with region and key colours",
         [](World& w) {
             Data3D3& g = plainLattice(w);
             notEnabledWithRegion(g);
             keyColour(g);
         }},
        {"partly outside, collapsed cells",
         [](World& w) {
             w.add(7, 6,
                   [](int c, int r) { return c == 3 ? QPointF(40, 30) : jittered(c, r, -29, -17, 23, 19); });
         }},
        {"far node (owner map)",
         [](World& w) {
             w.add(7, 6, [](int c, int r) {
                 return c == 6 && r == 5 ? QPointF(3e9, 40) : jittered(c, r, 7, 5, 13, 11);
             });
         }},
        {"few cells (bands)",
         [](World& w) { w.add(3, 2, [](int c, int r) { return jittered(c, r, 4, 3, 50, 70); }); }},
        // Later grids' boxes take the frame's pixels that earlier grids wrote, and the
        // grid without design fills the frame white first.
        {"overlapping grids",
         [](World& w) {
             keyColour(plainLattice(w));
             Data3D3& second = w.add(5, 5, [](int c, int r) { return jittered(c, r, 30, 20, 15, 14); });
             second.solidFill = 1;
             second.solidColor = QColor(20, 200, 90);
             w.add(4, 4, [](int c, int r) { return jittered(c, r, 60, 40, 12, 12); }).texture = QImage();
             relief(*w.grids.back());
             Data3D3& last = w.add(4, 6, [](int c, int r) { return jittered(c, r, 50, 3, 14, 16); });
             last.tintColor = QColor(10, 50, 200);
         }},
    };
    return all;
}

TEST_F(WarpMemoTest, AReplayLeavesWhatTheWarpLeavesOverAnyTarget)
{
    for (const Kind& kind : kinds())
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << kind.name << ", " << threads << " threads");
            omp_set_num_threads(threads);
            clearWarpMemo();
            resetWarpMemoCounters();
            // The first passes keep the warps over one target; the next replay them over
            // another, whose pixels the warps do not write must show through, and over the
            // same one again, whose colour crops are then the kept ones.
            keepAll(kind.make, 1);
            const WarpMemoCounters kept = warpMemoCounters();
            std::vector<State> replayed[2];
            for (int k : {0, 1})
                replayed[k] = warpAll(kind.make, 2u - unsigned(k));
            const WarpMemoCounters c = warpMemoCounters();
            for (int k : {0, 1}) {
                SCOPED_TRACE(k == 1 ? "the same target" : "another target");
                EXPECT_EQ(differences(replayed[k], warpWithoutMemo(kind.make, 2u - unsigned(k))), "");
            }
            const qint64 grids = qint64(replayed[0].size());
            if (kind.kept) {
                EXPECT_EQ(kept.entries, grids);
                EXPECT_EQ(c.hits, 2 * grids);
            } else {
                EXPECT_EQ(c.hits, 0);
                EXPECT_EQ(c.unkept, 3 * grids); // from the second sight on
            }
        }
}

// A grid given a design of its own, made anew as a request's copy of a design is.
std::function<void(World&)> withDesign(unsigned seed)
{
    return [seed](World& w) { plainLattice(w).texture = randomPicture(37, 29, seed); };
}

TEST_F(WarpMemoTest, TheFirstSightKeepsNothingAndTheSecondKeeps)
{
    warpAll(withDesign(10), 1);
    WarpMemoCounters c = warpMemoCounters();
    EXPECT_EQ(c.entries, 0);
    EXPECT_EQ(c.bytes, 0u);
    EXPECT_EQ(c.sightings, 1);
    // Another design of the same size under the same settings is not a second sight, nor
    // is the first one's warp over another target the second time a replay.
    warpAll(withDesign(11), 1);
    EXPECT_EQ(warpMemoCounters().entries, 0);
    warpAll(withDesign(10), 2);
    c = warpMemoCounters();
    EXPECT_EQ(c.entries, 1);
    EXPECT_EQ(c.hits, 0);
    const std::vector<State> replayed = warpAll(withDesign(10), 3);
    EXPECT_EQ(warpMemoCounters().hits, 1);
    EXPECT_EQ(differences(replayed, warpWithoutMemo(withDesign(10), 3)), "");
}

TEST_F(WarpMemoTest, AStreamOfDesignsShownOnceHoldsNoCrops)
{
    // One design comes back every tenth grid and is kept; the others come once, and only
    // their keys are noted, the oldest going first.
    const auto again = withDesign(1);
    for (unsigned i = 0; i < 100; ++i)
        warpAll(i % 10 == 0 ? again : withDesign(100 + i), 1);
    WarpMemoCounters c = warpMemoCounters();
    EXPECT_EQ(c.entries, 1);
    EXPECT_EQ(c.hits, 8);
    EXPECT_LT(c.sightings, 60);
    const std::size_t keptBytes = c.bytes;
    // A design whose first sight has been pushed out by the stream is seen afresh.
    warpAll(withDesign(2), 1);
    for (unsigned i = 0; i < 60; ++i)
        warpAll(withDesign(200 + i), 1);
    warpAll(withDesign(2), 1);
    c = warpMemoCounters();
    EXPECT_EQ(c.entries, 1);
    EXPECT_EQ(c.bytes, keptBytes);
}

TEST_F(WarpMemoTest, AReplayWritesOnlyThePixelsTheWarpWrites)
{
    // The target's pixels outside what the grid paints stay those of the target it is
    // replayed over, inside the grid's box as well.
    const auto make = [](World& w) { keyColour(plainLattice(w)); };
    keepAll(make, 1);
    const std::vector<State> replayed = warpAll(make, 2);
    ASSERT_EQ(warpMemoCounters().hits, 1);
    const QImage under = randomPicture(width, height, 2, QImage::Format_ARGB32);
    const QImage first = randomPicture(width, height, 1, QImage::Format_ARGB32);
    // The pixels are the last bytes of the frame's record, after its size.
    const QByteArray& bytes = replayed[0].frame;
    std::vector<QRgb> frame(std::size_t(width * height));
    std::memcpy(frame.data(), bytes.constData() + bytes.size() - width * height * 4, frame.size() * 4);
    int kept = 0, keptInBox = 0, written = 0;
    const QRect box(replayed[0].scalars[0], replayed[0].scalars[1], replayed[0].scalars[2],
                    replayed[0].scalars[3]);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb now = frame[std::size_t(y * width + x)];
            EXPECT_NE(now, first.pixel(x, y)) << x << "," << y; // nothing of the first target
            if (now != under.pixel(x, y)) {
                ++written;
            } else {
                ++kept;
                keptInBox += box.contains(x, y);
            }
        }
    EXPECT_GT(kept, 1000);
    EXPECT_GT(keptInBox, 100);
    EXPECT_GT(written, 1000);
}

// A change to any one input the warp reads misses, and the warp then gives the changed
// result; a copy of the same pixels, or a change the warp cannot see, still hits.
TEST_F(WarpMemoTest, AnyChangedInputMisses)
{
    struct Change {
        const char* name;
        std::function<void(World&, Data3D3&)> apply;
        bool hits = false;
        bool keyedOut = false; // over a design whose key colours let the canvas show through
    };
    const Change changes[] = {
        {"nothing", [](World&, Data3D3&) {}, true},
        {"a node's coordinate", [](World&, Data3D3& g) { g.nodeAt(2, 3)->x += 0.25; }},
        {"a node's height", [](World&, Data3D3& g) { g.nodeAt(4, 1)->z += 1; }},
        {"a scale", [](World&, Data3D3& g) { g.scaleY = 101; }},
        {"a scale's sign of zero", [](World&, Data3D3& g) { g.transform[2] = -0.0; }},
        {"a design pixel",
         [](World&, Data3D3& g) {
             g.texture = g.texture.copy();
             g.texture.setPixel(5, 6, qRgb(1, 2, 3));
         }},
        {"a copy of the design", [](World&, Data3D3& g) { g.texture = g.texture.copy(); }, true},
        {"a relief pixel",
         [](World&, Data3D3& g) {
             g.textureB = g.textureB.copy();
             g.textureB.setPixel(3, 3, qRgb(250, 2, 3));
         }},
        {"a node's light", [](World&, Data3D3& g) { g.nodeAt(3, 2)->light += 4; }},
        {"the depth", [](World&, Data3D3& g) { g.depth = 7; }},
        {"the relief's origin", [](World&, Data3D3& g) { g.anchorPoints[3] = QPoint(2, 1); }},
        {"the relief's rotation", [](World&, Data3D3& g) { g.transform[5] = 0.5; }},
        {"the relief's strength", [](World&, Data3D3& g) { g.textureBStrength = 60; }},
        {"the relief's threshold",
         [](World&, Data3D3& g) {
             g.useThreshold = 1;
             g.threshold = 90;
         }},
        {"a key colour", [](World&, Data3D3& g) { g.keyColors[1] = QColor(128, 129, 128); }},
        {"a region pixel", [](World&, Data3D3& g) { g.regionMask.setPixel(50, 40, 1); }},
        {"a fold",
         [](World&, Data3D3& g) {
             g.pointTriples = {PointTriple{QPoint(3, 1), QPoint(1, 5), QPoint(5, 5), 2}};
         }},
        {"the ruler", [](World& w, Data3D3&) { w.doc.rulerLength = 7; }},
        {"the dots per inch", [](World&, Data3D3& g) { g.textureDpi = 300; }},
        {"an intensity buffer", [](World& w, Data3D3&) { w.doc.intensityBuffer.assign(width * height, 3); }},
        {"the canvas under the grid", [](World& w, Data3D3&) { w.doc.canvas.setPixel(40, 30, 0xFF102030u); }},
        {"the canvas outside the grid's box",
         [](World& w, Data3D3&) { w.doc.canvas.setPixel(118, 88, 0xFF102030u); }, true},
        {"no canvas", [](World& w, Data3D3&) { w.doc.canvas = QImage(); }},
        {"the canvas under keyed-out design",
         [](World& w, Data3D3&) {
             for (int y = 0; y < height; ++y)
                 for (int x = 0; x < width; ++x)
                     w.doc.canvas.setPixel(x, y, 0xFF000000u | (w.doc.canvas.pixel(x, y) ^ 0x00808080u));
         },
         false, true},
    };
    const auto base = [](World& w) {
        Data3D3& g = plainLattice(w);
        g.scaleMode = 1;
        g.textureDpi = 150;
        w.doc.rulerLength = 50;
        relief(g);
        // Key colours on, matching no design pixel: a hole under the relief would not be kept.
        keyColour(g);
        g.keyColors[1] = QColor(1, 2, 3);
        g.keyTolerance[1] = 0;
        notEnabledWithRegion(g);
    };
    const auto keyedOut = [](World& w) { keyColour(plainLattice(w)); };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const std::function<void(World&)> before =
            change.keyedOut ? std::function<void(World&)>(keyedOut) : base;
        const auto changed = [&](World& w) {
            before(w);
            change.apply(w, *w.grids.back());
        };
        clearWarpMemo();
        resetWarpMemoCounters();
        keepAll(before, 1);
        ASSERT_EQ(warpMemoCounters().entries, 1);
        const std::vector<State> remembered = warpAll(changed, 2);
        EXPECT_EQ(warpMemoCounters().hits, change.hits ? 1 : 0);
        EXPECT_EQ(differences(remembered, warpWithoutMemo(changed, 2)), "");
    }
}

// The design blur takes effect only on the application's thread: a warp kept on another
// one is not what a warp here gives.
TEST_F(WarpMemoTest, ABlurKeptOnAnotherThreadIsNotReplayedHere)
{
    const auto make = [](World& w) { plainLattice(w).blurRadius = 3; };
    std::thread([&] { keepAll(make, 1); }).join();
    resetWarpMemoCounters();
    const std::vector<State> here = warpAll(make, 1);
    EXPECT_EQ(warpMemoCounters().hits, 0);
    EXPECT_EQ(differences(here, warpWithoutMemo(make, 1)), "");
}

TEST_F(WarpMemoTest, TheBoundEvictsTheLeastRecentlyUsed)
{
    const auto scaled = [](double scale) { return [scale](World& w) { plainLattice(w).scaleX = scale; }; };
    keepAll(scaled(100), 1);
    const std::size_t entryBytes = warpMemoCounters().bytes;
    ASSERT_GT(entryBytes, std::size_t(width * height));
    setWarpMemoBytes(entryBytes * 5 / 2);
    keepAll(scaled(90), 1);
    warpAll(scaled(100), 1); // a hit: now the most recent
    keepAll(scaled(80), 1);  // evicts 90
    WarpMemoCounters c = warpMemoCounters();
    EXPECT_EQ(c.entries, 2);
    EXPECT_EQ(c.evictions, 1);
    EXPECT_EQ(c.hits, 1);
    EXPECT_LE(c.bytes, entryBytes * 5 / 2);
    warpAll(scaled(100), 1);
    EXPECT_EQ(warpMemoCounters().hits, 2);
    warpAll(scaled(90), 1);
    EXPECT_EQ(warpMemoCounters().hits, 2);
    // A bound below one entry keeps none.
    setWarpMemoBytes(entryBytes / 2);
    EXPECT_EQ(warpMemoCounters().entries, 0);
    keepAll(scaled(70), 1);
    EXPECT_EQ(warpMemoCounters().entries, 0);
}

TEST_F(WarpMemoTest, OffKeepsNothing)
{
    const auto make = [](World& w) { plainLattice(w); };
    keepAll(make, 1);
    ASSERT_EQ(warpMemoCounters().entries, 1);
    setWarpMemoBytes(0);
    EXPECT_EQ(warpMemoCounters().entries, 0);
    EXPECT_EQ(warpMemoCounters().sightings, 0);
    resetWarpMemoCounters();
    keepAll(make, 1);
    warpAll(make, 1);
    const WarpMemoCounters c = warpMemoCounters();
    EXPECT_EQ(c.entries + c.sightings, 0);
    EXPECT_EQ(c.hits + c.misses + c.unkept, 0);

    setWarpMemoBytes(std::size_t(64) << 20);
    keepAll(make, 1);
    ASSERT_EQ(warpMemoCounters().entries, 1);
    clearWarpMemo();
    EXPECT_EQ(warpMemoCounters().entries + warpMemoCounters().sightings, 0);
}

} // namespace
