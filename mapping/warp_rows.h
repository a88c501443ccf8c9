#pragma once
// The row-wise pieces of the warp's cell loop: the cell positions of a row, the footprint
// test of an interior run, the centre gather and the key test. Each works on whole rows of
// a cell at once, so that it vectorises.
#include <cstdint>

#include "mapping/texture_sampler.h"

namespace warp {

// (u, v) of the n pixels from column lo of row r: the arithmetic of quadCoordinates for a
// cell without a zero-length edge.
void cellPositionRow(const QuadParams& params, int r, int lo, int n, float* u, float* v);

// Across and down differences of the positions of a run: the centre minus its left neighbour,
// the right neighbour minus the centre, on x; the centre minus its left neighbour on y.
void neighbourDifferences(int n, const int* __restrict cx, const int* __restrict cy, int* __restrict left,
                          int* __restrict right, int* __restrict leftY);

// runningSteps (mapping/running_steps.h) for a run of the cell loop: the same steps, in blocks
// of eight pixels where the processor allows.
void runningStepsRow(const sampler::Setup& st, int m, const int* dl, const int* dr, const int* dly,
                     int startX, int startY, int* __restrict sx, int* __restrict sy, int& stepX, int& stepY);

// Footprint of n pixels of a row whose four neighbours all lie in the cell, given the
// running steps before each: the tests of sampleInterior, with no order between the pixels.
// flags gets sampleHole where a no-repeat clip makes a hole. index gets -1 where the pixel
// must take the full sampler instead because its footprint is more than one texel, and
// otherwise its texel (row times stride plus column, both wrapped into the tile), when the
// run's centres span less than a tile on each axis; when they do not, the function returns
// false and the caller wraps the indices that are not -1.
bool interiorRow(const sampler::Setup& st, int n, const int* __restrict hereX, const int* __restrict hereY,
                 const int* __restrict aboveX, const int* __restrict aboveY, const int* __restrict belowX,
                 const int* __restrict stepX, const int* __restrict stepY, std::uint32_t* __restrict flags,
                 std::int32_t* __restrict index);

// interiorRow for a run whose steps before it are within one texel. While every pixel so far
// has its left and right neighbours within one texel across and its left one within one
// texel down, the steps stay within one texel, and the footprint test reduces to the
// neighbours' differences alone. The result for the run: `wide` gets the first pixel where
// that fails (n when none), and the caller sends the pixels after it to the full sampler
// (when every pixel passes, stepsAfterSmallRun gives the steps after the run); marked tells
// whether some pixel is marked for the full sampler, hole gathers the flags of the others. The loop runs in
// whole vectors (its arrays are padded): the pixels past n take no part in the result.
bool interiorRowSmallSteps(const sampler::Setup& st, int n, const int* __restrict hereX,
                           const int* __restrict hereY, const int* __restrict aboveX,
                           const int* __restrict aboveY, const int* __restrict belowX,
                           std::uint32_t* __restrict flags, std::int32_t* __restrict index, int& wide,
                           bool& marked, std::uint32_t& hole);

// The neighbours above of a run of n pixels from column x0 as the footprint test takes them:
// those of columns upA..upB where they lie in the cell, the neighbours below elsewhere. In
// whole vectors (the arrays are padded).
void mergeAbove(int n, int x0, int upA, int upB, const int* __restrict aboveX, const int* __restrict aboveY,
                const int* __restrict belowX, const int* __restrict belowY, int* __restrict x,
                int* __restrict y);

// The centre texel into the sample of every interior pixel whose footprint is that texel
// alone. A pixel marked for the full sampler reads texel 0, and its sample is replaced by the
// full sampler's. Without flags (flagged false: no pixel of the run left unmarked has one)
// the samples are the texels alone.
void gatherCentres(int m, const std::uint32_t* __restrict texels, const std::int32_t* __restrict index,
                   std::uint32_t* __restrict out, bool flagged);

// The interior pixels whose centre texel holds a key colour: with a footprint of that texel
// alone they show no design, and the full sampler is not needed to say so.
constexpr std::int32_t keyedCentre = -2;

// Marks keyedCentre in index the pixels whose centre texel (in out) holds a key colour, unless
// already marked for the full sampler (-1); true when some pixel is so marked. keyed tells
// whether some centre is keyed, hole gets the flags of the samples of neither kind.
bool markKeyColours(int m, const sampler::KeyColorTable& keys, std::int32_t* index, const std::uint32_t* out,
                    std::uint32_t& hole, bool& keyed);

// gatherCentres with the flags of the samples filled gathered in hole; true when some pixel
// is marked.
bool gatherCentresNoting(int m, const std::uint32_t* __restrict texels, const std::int32_t* __restrict index,
                         std::uint32_t* __restrict out, std::uint32_t& hole);

// Pixels of an interior run left for the full sampler that smallFootprints has sampled.
constexpr std::int32_t sampledSmall = -3;

// The full sampler for the pixels of a run marked -1 in index whose footprint, from the
// running steps before each, lies inside the tile and holds at most largeFootprint texels,
// and whose neighbours above and below lie in the cell (columns okLo..okHi of the run's
// indices): the same sample, into out, and sampledSmall
// into index. Only without key colours. The steps are not changed: the run's were already
// taken. hole gathers the flags of the samples made. True when some pixel of the run is still
// marked -1.
bool smallFootprints(const sampler::Setup& st, int m, int okLo, int okHi, const int* __restrict hereX,
                     const int* __restrict hereY, const int* __restrict aboveX, const int* __restrict aboveY,
                     const int* __restrict belowX, const int* __restrict stepX, const int* __restrict stepY,
                     std::int32_t* __restrict index, std::uint32_t* __restrict out, std::uint32_t& hole);

} // namespace warp
