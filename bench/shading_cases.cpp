// shadeGridArea in each of its modes over the box of the benchmark grid.
#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "mapping/shading.h"

namespace {

struct ModeSetup {
    const char* name;
    int textureVisible;
    double shadeStrength;
    int photoModulation;
};

void shadeCase(benchmark::State& state, ModeSetup m, int threads)
{
    useThreads(threads);
    static std::unique_ptr<BenchScene> scene;
    // The scene is built and mapped once and then shared by all modes and thread counts, so only
    // the shading is timed.
    if (!scene) {
        scene = std::make_unique<BenchScene>(WarpVariant::Plain);
        scene->map();
    }
    Data3D3& g = scene->grid;
    // Set on every run because the shared grid still carries the values of the mode measured
    // before.
    g.textureVisible = std::uint8_t(m.textureVisible);
    g.shadeStrength = m.shadeStrength;
    for (auto _ : state)
        shadeGridArea(g, scene->doc, scene->doc.canvas, BenchScene::width, BenchScene::height,
                      m.photoModulation, 10, false);
    // Counts the grid's whole bounding box per iteration; a box of 2000 x 1000 adds 2 megapixels
    // each time.
    state.counters["MP/s"] = benchmark::Counter(double(g.boxWidth) * g.boxHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

void registerShadingCases()
{
    // Every other row differs from copy in a single value, which isolates the cost of that
    // setting.
    const ModeSetup modes[] = {
        {"noDesign", 0, 100, 0}, {"copy", 1, 100, 0}, {"photoModulated", 1, 100, 50}, {"strength", 1, 60, 0}};
    for (int threads : benchThreadCounts())
        for (const ModeSetup& m : modes)
            benchmark::RegisterBenchmark(
                (std::string("shadeGridArea/") + m.name + "/threads:" + std::to_string(threads)).c_str(),
                shadeCase, m, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
}
