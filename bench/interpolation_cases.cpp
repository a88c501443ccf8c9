// interpolateNodes on a 100 x 100 lattice with 10 x 10 key nodes.
#include <benchmark/benchmark.h>
#include <cmath>

#include "bench_scene.h"
#include "mapping/node_interpolation.h"

namespace {

void interpolationCase(benchmark::State& state)
{
    Data3D3 g;
    g.allocateNodes(100, 100);
    // Steps of 11 from 0 to 99 place 10 x 10 nodes. The key flags go to row 0 and column 0 of
    // those columns and rows, 19 flags in all.
    for (int r = 0; r < 100; r += 11)
        for (int c = 0; c < 100; c += 11) {
            GridNode& n = *g.nodeAt(c, r);
            n.x = c * 10 + 3 * std::sin(r * 0.1);
            n.y = r * 10 + 3 * std::cos(c * 0.1);
            n.z = std::sin(c * 0.05) * std::cos(r * 0.07);
            g.nodeAt(c, 0)->keyNode = 1;
            g.nodeAt(0, r)->keyNode = 1;
        }
    // Each pass after the first starts from nodes that an earlier pass has already worked on.
    for (auto _ : state) {
        interpolateNodes(g, true);
        benchmark::DoNotOptimize(g.nodes.data());
    }
    // 1e4 is the 100 x 100 nodes of one pass.
    state.counters["nodes/s"] = benchmark::Counter(1e4, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

void registerInterpolationCases()
{
    benchmark::RegisterBenchmark("interpolateNodes/100x100/keys:10x10", interpolationCase)
        ->Unit(benchmark::kMicrosecond);
}
