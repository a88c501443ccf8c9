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
    // Lays out the claim words of every cell over the work area width x height. False when
    // the bit-level scheme does not fit the masks: a mask reaching the area without a
    // bitmap, or overlaps so many or so large that a per-pixel owner map is the cheaper way.
    bool plan(const std::vector<QuadMask>& masks, int width, int height);

    // Works out cell c's pixels from the masks and the unvisited mask, before any cell has
    // changed it. Cells may do this at the same time.
    void claim(int c, const PassContext& ctx, const std::uint8_t* unvisited, std::size_t unvisitedStride);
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

    const std::vector<QuadMask>* masks_ = nullptr;
    std::vector<Layout> cells_;
    std::vector<std::size_t> overlapStart_; // cell c's overlaps: overlapStart_[c] .. [c + 1]
    std::vector<Overlap> overlaps_;
    int bandTop_ = 0;
    std::vector<std::size_t> bandStart_; // cells meeting band b: bandCells_[bandStart_[b] ..]
    std::vector<int> bandCells_;
    std::unique_ptr<std::uint32_t[]> claimed_;
    std::unique_ptr<std::uint32_t[]> holes_;
};

} // namespace warp
