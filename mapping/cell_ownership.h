#pragma once
// Which pixels each cell of the parallel warp may touch, worked out 32 pixels at a time: a
// pixel belongs to the first cell in order whose footprint contains it, when it is
// unvisited and outside the blocked region. Cells of ordinary grids overlap only their
// neighbours, so a cell's pixels are its footprint less the footprints of the few earlier
// cells whose boxes meet its own, found through a coarse grid of bins.
#include <cstdint>
#include <memory>
#include <vector>

#include "mapping/quad_mask.h"
#include "mapping/warp_cell.h"

namespace warp {

class CellClaims {
public:
    // A cell's bounding box, as its mask will have it (corners' extremes, inclusive).
    struct Bounds {
        int xmin, ymin, xmax, ymax;
    };

    // Lays out the claim words of every cell over the work area width x height. False when
    // the overlaps are so many or so large that a per-pixel owner map is the cheaper way.
    bool plan(const std::vector<Bounds>& cells, int width, int height);

    // The first half of cell c's pixels, from its own mask (built from the cell's bounds),
    // the unvisited mask as it was before any cell, and the region. Cells may do this at
    // the same time. False when the mask reaches the area without a bitmap: the claims
    // cannot be used then.
    bool claimOwn(int c, const QuadMask& mask, const PassContext& ctx, const std::uint8_t* unvisited,
                  std::size_t unvisitedStride);
    // The second half, once every mask is built: the pixels earlier cells contain are
    // removed. Cells may do this at the same time.
    void settle(int c, const std::vector<QuadMask>& masks);
    ClaimedGate gate(int c);

    // The work masks' rows of band b from the claims and holes of every cell: claimed
    // pixels become visited, and uncovered exactly when they are holes. Bands may be
    // written at the same time; they share no byte.
    int bands() const { return int(bandStart_.size()) - 1; }
    void applyBand(int b, std::uint8_t* unvisited, std::size_t unvisitedStride, std::uint8_t* uncovered,
                   std::size_t uncoveredStride) const;

private:
    struct Box {
        int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
        bool empty() const { return x0 > x1 || y0 > y1; }
    };
    struct Layout {
        Box box; // clipped to the work area
        std::size_t offset = 0;
        std::size_t words = 0; // per row
        int firstWord = 0;
    };
    // An earlier cell whose box meets this one, and the common box.
    struct Overlap {
        int other;
        Box box;
    };

    std::vector<Layout> cells_;
    std::vector<std::size_t> overlapStart_; // cell c's overlaps: overlapStart_[c] .. [c + 1]
    std::vector<Overlap> overlaps_;
    int bandTop_ = 0;
    std::vector<std::size_t> bandStart_; // cells meeting band b: bandCells_[bandStart_[b] ..]
    std::vector<int> bandCells_;
    std::unique_ptr<std::uint32_t[]> claimed_;
    // Hole words are cleared on a cell's first hole only: most cells have none.
    std::unique_ptr<std::uint32_t[]> holes_;
    std::unique_ptr<std::uint8_t[]> hasHoles_;
};

} // namespace warp
