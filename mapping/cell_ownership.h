#pragma once
// Which pixels each cell of the parallel warp may touch, worked out 32 pixels at a time: a
// pixel belongs to the first cell in order whose footprint contains it, when it is
// unvisited and outside the blocked region. Cells of ordinary grids overlap only their
// neighbours, so a cell's pixels are its footprint less the footprints of the few earlier
// cells whose boxes meet its own, found through a coarse grid of bins.
#include <cstdint>
#include <vector>

#include "mapping/quad_mask.h"
#include "mapping/warp_cell.h"

namespace warp {

// One object serves call after call: its storage is kept for the next grid.
class CellClaims {
public:
    // A cell's bounding box, as its mask will have it (corners' extremes, inclusive).
    struct Bounds {
        int xmin, ymin, xmax, ymax;
    };

    // Lays out the claim words of every cell over the work area width x height. False when
    // the boxes pile up so much that a per-pixel owner map is the cheaper way.
    bool plan(const std::vector<Bounds>& cells, int width, int height);
    // The pairs of meeting boxes, for settle. False when they are so many or meet over so
    // much that a per-pixel owner map is the cheaper way. May run while cells claimOwn.
    bool findOverlaps();

    // Asks for the unvisited words cell c will read, ahead of claimOwn.
    void prefetch(int c, const std::uint8_t* unvisited, std::size_t unvisitedStride) const;
    // The first half of cell c's pixels, from its own mask (built from the cell's bounds),
    // the unvisited mask as it was before any cell, and the region. Cells may do this at
    // the same time. False when the mask reaches the area without a bitmap: the claims
    // cannot be used then.
    bool claimOwn(int c, const QuadMask& mask, const PassContext& ctx, const std::uint8_t* unvisited,
                  std::size_t unvisitedStride);
    // The second half, once every mask is built: the pixels earlier cells contain are
    // removed. Cells may do this at the same time.
    void settle(int c, const QuadMask* masks);
    ClaimedGate gate(int c);

    // Cell c's claims and holes into the work masks, once no cell reads the unvisited mask
    // any more and after the cell has mapped. Cells may do this at the same time.
    void apply(int c, std::uint8_t* unvisited, std::size_t unvisitedStride, std::uint8_t* uncovered,
               std::size_t uncoveredStride) const;

    // For a cell mapped in shares of its rows at the same time: the rows of its clipped box
    // (first > last when it has none); its hole words of rows first..last cleared, which
    // every share does for its rows before any maps; then holesCleared, by one thread, so
    // that the first hole clears nothing; and apply for rows first..last once they have
    // mapped.
    void rows(int c, int& first, int& last) const;
    void clearHoles(int c, int first, int last);
    void holesCleared(int c);
    void apply(int c, int first, int last, std::uint8_t* unvisited, std::size_t unvisitedStride,
               std::uint8_t* uncovered, std::size_t uncoveredStride) const;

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
    Box all_;               // of every clipped box
    std::int64_t used_ = 0; // cells whose box meets the area
    std::int64_t totalWords_ = 0;
    std::int64_t averageWidth_ = 0;
    std::int64_t averageHeight_ = 0;
    std::vector<std::size_t> overlapStart_; // cell c's overlaps: overlapStart_[c] .. [c + 1]
    std::vector<Overlap> overlaps_;
    std::vector<std::uint32_t> claimed_;
    // Hole words are cleared on a cell's first hole only: most cells have none.
    std::vector<std::uint32_t> holes_;
    std::vector<std::uint8_t> hasHoles_;
};

} // namespace warp
