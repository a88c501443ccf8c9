// A whole render of a synthetic 4000 x 3000 document: two layers of four grids each, every
// grid dirty as after a design assignment, and a dozen vector objects (filled, dashed and
// round-pen paths, linear and radial gradients, a motive carrier, a straight text and a
// text on a path, two objects placed on grids). Reports megapixels of document per second
// and the share of the render's time spent in each stage.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QList>
#include <cmath>
#include <memory>
#include <vector>

#include "bench_scene.h"
#include "document/document.h"
#include "render/render_pipeline.h"
#include "render/render_stages.h"
#include "vector/text_layout.h"
#include "vector/vector_object.h"

namespace {

constexpr int width = 4000;
constexpr int height = 3000;
constexpr int cols = 16;
constexpr int rows = 12;

// The seed shifts red by 40 and blue by 17 per step, modulo 256, so the grids get different
// designs: in the top left corner seed 3 gives red 120 and blue 51.
QImage makeDesign(int seed)
{
    QImage t(512, 512, QImage::Format_RGB32);
    for (int y = 0; y < 512; ++y) {
        auto* row = reinterpret_cast<QRgb*>(t.scanLine(y));
        for (int x = 0; x < 512; ++x)
            row[x] = qRgb((x + seed * 40) & 255, (y * 2) & 255, ((x ^ y) + seed * 17) & 255);
    }
    return t;
}

// A lattice over `box` with gentle relief; key nodes on every third column and row and on
// the border, so the interpolation has work to do and the border outline exists.
void addGrid(TLayer& layer, QRectF box, int seed)
{
    layer.grids.push_back(std::make_unique<Data3D3>());
    Data3D3& grid = *layer.grids.back();
    grid.resetRegionMask(width, height);
    grid.allocateNodes(cols, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            GridNode& n = *grid.nodeAt(c, r);
            // Dividing by cols - 1 puts the last column on the box's right edge, give or take the
            // wave: a box 1600 wide gets columns about 107 pixels apart. The wave in x depends on
            // the row only, so it moves a whole row sideways without changing that spacing.
            n.x = box.left() + c * box.width() / (cols - 1) + 8 * std::sin(r * 0.5 + seed);
            n.y = box.top() + r * box.height() / (rows - 1) + 8 * std::sin(c * 0.4);
            n.z = 6 * std::sin(c * 0.3) * std::cos(r * 0.25);
            // The key columns are 0, 3, 6, 9, 12 and 15, the key rows 0, 3, 6, 9 and, through the
            // border test, 11: 30 key nodes out of 192.
            n.keyNode = (c % 3 == 0 || c == cols - 1) && (r % 3 == 0 || r == rows - 1);
        }
    grid.hasGrid = 1;
    // Seed 5 is the one grid with a plain colour instead of a design. Seeds 6, 3 and 2 below each
    // change one shading option, so the scene covers more than the common settings.
    if (seed == 5) {
        grid.solidFill = 1;
        grid.solidColor = QColor(60, 90, 160);
    } else {
        grid.setTexture(makeDesign(seed));
    }
    grid.repeatWidth = grid.repeatHeight = 48;
    grid.keepShade = seed == 6;
    grid.shadeStrength = seed == 3 ? 70 : 100;
    grid.photoModulation = seed == 2 ? 40 : 0;
}

// Builds straight edges as cubic Bézier segments: a start point, then two control points and an
// end point per edge, 3n + 1 points for n segments. Closing a path of 4 corners repeats the first
// one and gives 4 segments and 13 points. The list must hold at least one corner.
std::unique_ptr<VectorObject> path(std::vector<QPointF> corners, bool closed, int layer)
{
    auto o = std::make_unique<VectorObject>();
    o->kind = VectorObject::Path;
    o->layerIndex = layer;
    if (closed)
        corners.push_back(corners.front());
    o->points.push_back(corners[0]);
    for (std::size_t i = 1; i < corners.size(); ++i) {
        const QPointF a = corners[i - 1], b = corners[i];
        // Control points at the thirds keep the curve on the straight line: from (0, 0) to (30, 0)
        // they are (10, 0) and (20, 0).
        o->points.push_back(a + (b - a) / 3);
        o->points.push_back(a + (b - a) * 2 / 3);
        o->points.push_back(b);
    }
    o->segmentCount = int(corners.size() - 1);
    return o;
}

// Makes a single line of text that has no place yet. The caller sets its origin or its path, then
// the corners, and calls layoutText() last.
std::unique_ptr<VectorObject> text(const QString& s, int layer, QColor colour)
{
    auto o = std::make_unique<VectorObject>();
    o->kind = VectorObject::Text;
    o->layerIndex = layer;
    o->textBlock = std::make_unique<TextBlock>();
    o->textBlock->lines.emplace_back();
    for (QChar c : s) {
        TextChar ch;
        ch.code = c.unicode();
        ch.color = colour;
        ch.font = QFont("Liberation Sans", 60);
        ch.advance = 50;
        o->textBlock->lines.back().chars.push_back(ch);
    }
    o->segmentCount = s.size();
    return o;
}

// The parts refer to each other by address: objects lists what owned holds, doc points at objects,
// and a text and its path point at each other. The scene must therefore stay where it was built.
struct RenderScene {
    TN3D doc;
    std::vector<std::unique_ptr<VectorObject>> owned;
    QList<VectorObject*> objects;

    VectorObject& add(std::unique_ptr<VectorObject> o)
    {
        // When owned grows only the unique_ptr moves, not the object, so references returned
        // earlier remain valid.
        owned.push_back(std::move(o));
        objects.append(owned.back().get());
        return *owned.back();
    }

    RenderScene()
    {
        installRenderPipeline();
        doc.setSize(width, height);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<QRgb*>(doc.photo.scanLine(y));
            for (int x = 0; x < width; ++x) {
                // An ellipse reaching 1700 pixels sideways and 1700 / 1.3, about 1308, up and
                // down. Inside it the tones step every 32 pixels: at (2000, 1500) red is 150 + 62
                // % 60 = 152 and green 130 + 46 = 176.
                const bool model = std::hypot(x - 2000.0, (y - 1500.0) * 1.3) < 1700;
                row[x] = model ? qRgb(150 + (x >> 5) % 60, 130 + (y >> 5) % 50, 120) : qRgb(235, 235, 235);
            }
        }
        for (int l = 0; l < 2; ++l) {
            doc.layers.push_back(std::make_unique<TLayer>());
            TLayer& layer = *doc.layers.back();
            layer.setSize(width, height);
            layer.shadowOn = 1;
            layer.shadowStrength = 35;
        }
        TLayer& a = *doc.layers[0];
        TLayer& b = *doc.layers[1];
        addGrid(a, QRectF(250, 200, 1600, 1200), 0);
        addGrid(a, QRectF(2150, 200, 1600, 1200), 1);
        addGrid(a, QRectF(250, 1600, 1600, 1200), 2);
        addGrid(a, QRectF(2150, 1600, 1600, 1200), 3);
        addGrid(b, QRectF(900, 700, 1000, 1600), 4);
        addGrid(b, QRectF(2100, 700, 1000, 1600), 5);
        addGrid(b, QRectF(1300, 300, 1400, 500), 6);
        addGrid(b, QRectF(1300, 2300, 1400, 500), 7);

        // Layer 0.
        auto& filled = add(path({{300, 300}, {900, 280}, {950, 800}, {320, 850}}, true, 0));
        filled.filled = 1;
        filled.penStyle = 0;
        filled.fillColor = QColor(200, 30, 30);
        auto& dashed = add(path({{100, 2900}, {1500, 2600}, {3900, 2900}}, false, 0));
        dashed.penStyle = 1;
        dashed.penWidth = 12;
        dashed.penColor = QColor(20, 20, 20);
        auto& gradient = add(path({{2300, 300}, {3500, 300}, {3500, 1100}, {2300, 1100}}, true, 0));
        gradient.filled = 1;
        gradient.penStyle = 0;
        gradient.gradientOn = 1;
        gradient.gradientKind = 1;
        gradient.gradientColors = {qRgb(255, 200, 0), qRgb(0, 80, 200)};
        gradient.opacity = 80;
        auto& carrier = add(path({{200, 1500}, {1800, 1450}, {3800, 1550}}, false, 0));
        carrier.penColor = QColor(); // lends the fill colour to its copies
        carrier.fillColor = QColor(0, 120, 0);
        carrier.motiveOn = 1;
        carrier.motiveMode = 1;
        carrier.motiveRepeat = 24;
        // The carrier owns its motive, which does not go through add() and so is not in the
        // document's list of objects. Its corners lie around the origin, not at a place in the
        // document.
        carrier.motives.push_back(path({{0, -30}, {40, -30}, {40, 30}, {0, 30}}, true, 0));
        carrier.motives.back()->filled = 1;
        carrier.motives.back()->penStyle = 0;
        carrier.motives.back()->fillColor = QColor(0, 120, 0);
        auto& placed = add(path({{600, 1900}, {1200, 1900}, {1200, 2400}, {600, 2400}}, true, 0));
        placed.filled = 1;
        placed.penStyle = 0;
        // Id 2 agrees with the seed of the grid whose box, 250 to 1850 by 1600 to 2800, encloses
        // this rectangle. The numbers run on across the layers: id 5 further down agrees with the
        // second grid of layer 1.
        placed.linkIds[0] = 2;
        placed.linkCount = 1;
        auto& straight = add(text("QORVA", 0, QColor(250, 250, 250)));
        straight.textOrigin = QPointF(2400, 2200);
        straight.corner1 = QPointF(2350, 2100);
        straight.corner2 = QPointF(3200, 2260);
        layoutText(straight);

        // Layer 1.
        auto& baseline = add(path({{1000, 2000}, {1600, 1800}, {2400, 1800}, {3000, 2000}}, false, 1));
        baseline.segmentCount = 1;
        baseline.points.resize(4);
        auto& onPath = add(text("draped along a curve", 1, QColor(10, 10, 90)));
        // Text and path are linked in both directions before layoutText() runs on the text.
        onPath.textBlock->path = &baseline;
        baseline.pathText = &onPath;
        onPath.corner1 = QPointF(900, 1600);
        onPath.corner2 = QPointF(3100, 2100);
        layoutText(onPath);
        auto& round = add(path({{1000, 900}, {2000, 1300}, {3000, 900}}, false, 1));
        round.roundPen = 1;
        round.penStyle = 0;
        round.penWidth = 30;
        round.penColor = QColor(240, 240, 240);
        round.opacity = 60;
        auto& radial = add(path({{1500, 1100}, {2500, 1100}, {2500, 1700}, {1500, 1700}}, true, 1));
        radial.filled = 1;
        radial.penStyle = 0;
        radial.gradientOn = 1;
        radial.gradientKind = 3;
        radial.gradientColors = {qRgb(255, 255, 255), qRgb(120, 0, 60)};
        auto& onGrid = add(path({{2200, 800}, {3000, 800}, {3000, 1500}}, false, 1));
        onGrid.penStyle = 0;
        onGrid.penWidth = 20;
        onGrid.filled = 1;
        onGrid.linkIds[0] = 5;
        onGrid.linkCount = 1;
        auto& last = add(path({{100, 100}, {700, 150}, {400, 600}}, true, 1));
        last.filled = 1;
        last.penStyle = 0;
        last.fillColor = QColor(90, 60, 30);
        doc.vectorObjects = &objects;
    }

    void markDirty()
    {
        // Both renderCase() and renderedSyntheticDocument() call this before a render, so each
        // render starts with the same flags whatever the last one left.
        for (auto& layer : doc.layers)
            for (auto& grid : layer->grids)
                grid->dirty = 1;
    }
};

RenderScene& renderScene()
{
    // Built on first use, which in renderCase() falls before the timed loop, and then shared by
    // the thread counts. Its texts hold fonts, so the QApplication must exist by then.
    static RenderScene scene;
    return scene;
}

void renderCase(benchmark::State& state, int threads)
{
    useThreads(threads);
    RenderScene& scene = renderScene();
    double stage[int(RenderStage::Count)] = {};
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.markDirty();
        state.ResumeTiming();
        benchmark::DoNotOptimize(scene.doc.render());
        // Read after each render and summed, so that a long render weighs more in the shares than
        // a short one.
        const RenderStageTimes& t = renderStageTimes();
        for (int s = 0; s < int(RenderStage::Count); ++s)
            stage[s] += t.seconds[s];
        total += t.total;
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(width) * height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // Names are matched to RenderStage by position, so a stage added to the enum needs its name
    // here. The shares are of the render's own total: 1.2 s of warp in 4 s gives 30.
    const char* names[] = {"warp%", "shading%", "masks%", "vector%", "shadow%"};
    for (int s = 0; s < int(RenderStage::Count); ++s)
        state.counters[names[s]] = total > 0 ? 100 * stage[s] / total : 0;
}

} // namespace

// The reference is to the shared scene's canvas, so a later render changes the picture behind it;
// a caller that wants to compare two renders must digest or copy the first in between.
const QImage& renderedSyntheticDocument()
{
    RenderScene& scene = renderScene();
    scene.markDirty();
    scene.doc.render();
    return scene.doc.canvas;
}

void registerRenderCases()
{
    // The thread count is part of the name because useThreads() sets it, not the library's own
    // threading. Real time is the measure since it is what more threads shorten.
    for (int threads : benchThreadCounts())
        benchmark::RegisterBenchmark(("render/document4000x3000/threads:" + std::to_string(threads)).c_str(),
                                     renderCase, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(8);
}
