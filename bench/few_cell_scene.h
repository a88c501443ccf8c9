#pragma once
// The benchmark document with a lattice of only 5 x 7 nodes over the same area: 4 x 6
// cells, each some hundred thousand pixels, the design stretched to keep its texel size.
// With fewer cells than threads, the warp must split the cells' rows to use them all.
#include <cmath>

#include "bench_scene.h"

inline void useFewCells(BenchScene& s)
{
    constexpr int cols = 5, rows = 7;
    // The plain scene's corners: 39 x 29 cells of 79.5 x 80 pixels from (450, 340).
    constexpr double originX = 450, originY = 340, pitchX = 39 * 79.5 / 4, pitchY = 29 * 80.0 / 6;
    s.grid.allocateNodes(cols, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            GridNode& n = *s.grid.nodeAt(c, r);
            n.x = originX + c * pitchX + 20 * std::sin(r * 1.3 + c * 0.7);
            n.y = originY + r * pitchY + 20 * std::sin(c * 1.1);
            n.z = 60 * std::sin(c * 0.9) * std::cos(r * 0.7);
        }
    // 64 design pixels per 80 document pixels, as in the plain scene.
    s.grid.repeatWidth = int(pitchX * 64 / 80);
    s.grid.repeatHeight = int(pitchY * 64 / 80);
    s.reset();
}
