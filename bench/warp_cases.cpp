// mapTexture over the benchmark document, and the two references on the same covered
// pixels: a plain copy (the memory floor) and OpenCV's remap with a precomputed float map
// and linear filtering.
#include <benchmark/benchmark.h>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>

#include "bench_scene.h"
#include "few_cell_scene.h"
#include "mapping/grid_warp.h"

namespace {

// One scene at a time: each takes a few hundred megabytes. fewCells swaps the lattice for
// one of 4 x 6 cells over the same area.
BenchScene& sceneFor(WarpVariant v, bool fewCells = false)
{
    static std::unique_ptr<BenchScene> scene;
    static WarpVariant current;
    static bool currentFew = false;
    if (!scene || current != v || currentFew != fewCells) {
        // The old scene is freed before the new one is built; assigning directly would keep both
        // in memory for a moment.
        scene.reset();
        scene = std::make_unique<BenchScene>(v);
        if (fewCells)
            useFewCells(*scene);
        current = v;
        currentFew = fewCells;
    }
    return *scene;
}

// Row spans covered by the plain mapping, worked out once. The scene it needs dies with the
// lambda, so only the spans stay in memory.
const CoveredRows& plainCoverage()
{
    static const CoveredRows rows = [] {
        BenchScene s(WarpVariant::Plain);
        s.map();
        return coveredRows(s.workB);
    }();
    return rows;
}

// The library multiplies the value by the iterations and divides by the measured time: 3 million
// pixels over 10 iterations in 0.1 s reads 300 MP/s.
void setRate(benchmark::State& state, long long pixels)
{
    state.counters["MP/s"] =
        benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void mapTextureCase(benchmark::State& state, WarpVariant v, bool fewCells, int threads)
{
    useThreads(threads);
    BenchScene& s = sceneFor(v, fewCells);
    for (auto _ : state) {
        // The reset before each mapping is kept off the clock, so that only map() is measured.
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
        s.map();
    }
    // The few-cell lattice has an outline of its own, so its pixels are counted from what it just
    // painted; the other variants use the plain coverage.
    setRate(state, fewCells ? coveredRows(s.workB).pixels : plainCoverage().pixels);
}

// The crop pass alone, on the mapped plain scene.
void cropCase(benchmark::State& state, int threads)
{
    useThreads(threads);
    BenchScene& s = sceneFor(WarpVariant::Plain);
    // The shared scene may come straight from another case, so it is mapped afresh here; the loop
    // then crops that same mapping over and over.
    s.reset();
    s.map();
    for (auto _ : state)
        cropPaintedBox(s.grid, s.doc, s.doc.result, BenchScene::width, BenchScene::height);
    setRate(state, plainCoverage().pixels);
}

void copyCase(benchmark::State& state, int threads)
{
    useThreads(threads);
    const CoveredRows& c = plainCoverage();
    QImage source(BenchScene::width, BenchScene::height, QImage::Format_ARGB32);
    QImage target(BenchScene::width, BenchScene::height, QImage::Format_ARGB32);
    source.fill(qRgb(1, 2, 3));
    target.fill(0);
    const uchar* src = source.constBits();
    uchar* dst = target.bits();
    const std::size_t stride = std::size_t(source.bytesPerLine());
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int y = c.top; y <= c.bottom; ++y) {
            // Both ends are inclusive: 10 to 19 copies 10 pixels, 40 bytes from byte offset 40 of
            // the row. A first column beyond the last one marks a row without covered pixels.
            const int a = c.first[std::size_t(y)], b = c.last[std::size_t(y)];
            if (a <= b)
                std::memcpy(dst + y * stride + std::size_t(a) * 4, src + y * stride + std::size_t(a) * 4,
                            std::size_t(b - a + 1) * 4);
        }
        benchmark::ClobberMemory();
    }
    setRate(state, c.pixels);
}

void remapCase(benchmark::State& state, int threads)
{
    useThreads(threads);
    const CoveredRows& c = plainCoverage();
    const int w = c.right - c.left + 1, h = c.bottom - c.top + 1;
    cv::Mat mapX(h, w, CV_32FC1), mapY(h, w, CV_32FC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            designPosition(c.left + x, c.top + y, mapX.at<float>(y, x), mapY.at<float>(y, x));
    cv::Mat design(1024, 1024, CV_8UC4);
    // The casts keep the low 8 bits, so x ^ y wraps at 256, while x / 4 and y / 4 run once from 0
    // to 255 across the 1024 pixels.
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x)
            design.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(x ^ y), uchar(y / 4), uchar(x / 4), 255);
    cv::Mat target(BenchScene::height, BenchScene::width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    // A view into target, not a copy. It already has the size and type remap produces, so remap
    // writes through it instead of allocating a new picture.
    cv::Mat box = target(cv::Rect(c.left, c.top, w, h));
    for (auto _ : state) {
        cv::remap(design, box, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
        benchmark::ClobberMemory();
    }
    setRate(state, c.pixels);
}

} // namespace

void registerWarpCases()
{
    const std::pair<const char*, WarpVariant> variants[] = {
        {"plain", WarpVariant::Plain},
        {"rotated17Mirrored", WarpVariant::RotatedMirrored},
        {"folds", WarpVariant::Folds},
        {"keyColours", WarpVariant::KeyColours}};
    for (int threads : benchThreadCounts()) {
        const std::string t = "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(("reference/copy" + t).c_str(), copyCase, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("reference/cvRemap" + t).c_str(), remapCase, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // Registered just before mapTexture/plain, which uses the same scene, so in registration
        // order the scene is not rebuilt between them.
        benchmark::RegisterBenchmark(("cropPaintedBox" + t).c_str(), cropCase, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const auto& [name, v] : variants)
            benchmark::RegisterBenchmark((std::string("mapTexture/") + name + t).c_str(), mapTextureCase, v,
                                         false, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark(("mapTexture/fewCells4x6" + t).c_str(), mapTextureCase,
                                     WarpVariant::Plain, true, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}
