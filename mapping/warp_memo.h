#pragma once
// The grid warps of the last few renders, kept between the requests of one process. A
// colourway run renders one photograph with design after design, and a grid very often gets
// the design, parameters and lattice it had a request or two before: its warp then comes out
// the same, and is replayed instead of computed.
//
// An entry is found only when everything the warp reads is the same: every setting of the
// grid (floating-point values bit for bit), its nodes after interpolation, its folds, the
// document's size and ruler, whether the document has an intensity buffer, the target's and
// the work masks' size and format, and the pixels of the design, the relief image and (for a
// grid that tests it) the region mask. A picture matches when it is the very picture the entry
// holds (the entry keeps a reference, so its cache key cannot be reused), or else by its bytes.
// Where key colours let the canvas show through, the canvas under the grid's box is kept and
// compared too.
//
// Most designs are shown once, and a warp kept for nothing holds its crops away from the next
// requests and pushes out the warps that do come again. So a warp is kept only the second time
// its inputs come: the first time the memo notes its key alone (the settings and lattice, and
// the design, relief and region as fingerprints of their pixels, with no reference to them),
// for the last few dozen warps, the least recently seen going first. The third time replays.
//
// A replay leaves what the warp leaves: the pixels the warp writes into the target (those it
// visits and paints; the others keep whatever the target holds now), the white fill of a
// target under a grid without design, the document's intensity buffer, the work masks, and the
// grid's box, area pictures, shade map, key switch and dirty flag (cropped from those by the
// warp's own cropPaintedBox). An entry holds the grid's crops themselves, shared, and a replay
// over a target that holds what the kept warp's held shares the kept colour crop in turn. A
// warp whose written pixels depend on what the target held before (a relief over design with
// holes in it) is not kept. The memo is bounded in bytes, the least recently used going
// first, and off until a bound is set.
#include <QImage>
#include <QtGlobal>

#include <cstddef>

#include "document/document.h"
#include "document/grid.h"

// The bound in bytes; 0 (the default) turns the memo off and empties it. A smaller bound
// evicts at once.
void setWarpMemoBytes(std::size_t bytes);
std::size_t warpMemoBytes();
void clearWarpMemo();

// What mapTexture(grid, document, target, width, height) does, for a dirty grid whose work
// masks are set throughout (as drawGrid leaves them): from a kept warp of the same inputs when
// the memo holds one, otherwise by warping, keeping the outcome when the memo is on.
void mapTextureRemembered(Data3D3& grid, TN3D& document, QImage& target, int width, int height);

struct WarpMemoCounters {
    qint64 hits = 0;
    qint64 misses = 0;
    qint64 evictions = 0;
    qint64 unkept = 0; // warps that could not be replayed exactly, or did not fit
    int entries = 0;
    int sightings = 0; // the keys of recent warps, which keep no pictures
    std::size_t bytes = 0;
};
WarpMemoCounters warpMemoCounters();
void resetWarpMemoCounters();
