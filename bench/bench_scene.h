#pragma once
// The benchmark document: a 40 x 30-node grid with gentle relief over about 60 % of a
// 4000 x 3000 document, draped with a 1024 x 1024 design.
#include <memory>
#include <vector>

#include "document/document.h"
#include "document/grid.h"
#include "sample/sample_files.h"

// Relief and ReliefOnly are not timed: they widen the output digests (--hashes) to the
// relief step on a design and on the intensity buffer.
enum class WarpVariant { Plain, RotatedMirrored, Folds, KeyColours, Relief, ReliefOnly };

struct BenchScene {
    static constexpr int width = 4000;
    static constexpr int height = 3000;
    TN3D doc;
    Data3D3 grid;
    QImage workA;
    QImage workB;

    explicit BenchScene(WarpVariant variant);
    // Work masks empty and the grid dirty, as the render leaves them before a grid's warp.
    void reset();
    void map();
};

// The covered pixels of the grid as one span per row (the grid's region is row-convex).
struct CoveredRows {
    std::vector<int> first; // per document row; first > last when the row is not covered
    std::vector<int> last;
    long long pixels = 0;
    int top = 0, bottom = -1, left = 0, right = -1; // their bounding box
};
CoveredRows coveredRows(const QImage& unvisited);

// The grid's texture position in design pixels of a covered pixel, for the remap reference.
void designPosition(int x, int y, float& u, float& v);

// Prints digests of the warp's outputs for every scene, at one thread and at all threads.
void printOutputHashes();

// Each benchmark family registers its cases; main runs them in this order.
void registerWarpCases();
void registerShadingCases();
void registerEndToEndCases();
void registerInterpolationCases();
void registerRenderCases();
void registerPeerCases();

// The bundled sample at 4000 x 3000, written once into a temporary folder; none when it
// could not be written.
const SampleFiles* benchSample();
// Renders the synthetic document of the render cases and gives its finished picture.
const QImage& renderedSyntheticDocument();

// Thread counts every case runs at: one thread and all of them.
std::vector<int> benchThreadCounts();
void useThreads(int threads);
