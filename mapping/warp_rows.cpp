#include "mapping/warp_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mapping/row_loop.h"
#include "mapping/running_steps.h"
#include "mapping/warp_cell.h"
#include "raster/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The vector version needs x86-64 intrinsics and per-function target attributes, so it is built
// only where both exist. Whether it runs is decided at run time in smallFootprintsUpTo3.
#define QORVA_WARP_ROWS_AVX2 1
#endif

namespace warp {

// Each pixel's position is a ratio of its distances to opposite edges: u from edges 2 and 3, v
// from edges 0 and 1. With d2 = 3 and d3 = 1, u is 3 / 4 = 0.75, and a pixel on the line of edge 2
// gets u = 0.
QORVA_ROW_LOOP void cellPositionRow(const QuadParams& params, int r, int lo, int n, float* u, float* v)
{
    const float a0 = params.edgeA[0], b0 = params.edgeB[0], c0 = params.edgeC[0], l0 = params.edgeLength[0];
    const float a1 = params.edgeA[1], b1 = params.edgeB[1], c1 = params.edgeC[1], l1 = params.edgeLength[1];
    const float a2 = params.edgeA[2], b2 = params.edgeB[2], c2 = params.edgeC[2], l2 = params.edgeLength[2];
    const float a3 = params.edgeA[3], b3 = params.edgeB[3], c3 = params.edgeC[3], l3 = params.edgeLength[3];
    // The row is fixed for the whole loop, so only fx changes from pixel to pixel. Everything
    // stays in single precision, and a change of precision here could move a pixel to a
    // neighbouring texel.
    const float fy = float(r);
    for (int k = 0; k < n; ++k) {
        const float fx = float(lo + k);
        const float d0 = std::fabs(a0 * fx + b0 * fy + c0) / l0;
        const float d1 = std::fabs(a1 * fx + b1 * fy + c1) / l1;
        const float d2 = std::fabs(a2 * fx + b2 * fy + c2) / l2;
        const float d3 = std::fabs(a3 * fx + b3 * fy + c3) / l3;
        const float su = d2 + d3;
        const float sv = d0 + d1;
        // Both quotients are formed before the choice, so that the loop vectorises.
        const float qu = d2 / su;
        const float qv = d0 / sv;
        // The single | evaluates both tests without a branch. When either sum is zero both
        // coordinates become 0, which discards the infinity or NaN that the divisions above may
        // have produced.
        const bool zero = (su == 0.0f) | (sv == 0.0f);
        u[k] = zero ? 0.0f : qu;
        v[k] = zero ? 0.0f : qv;
    }
}

// Takes the differences the running steps are built from: both sides across, but only the left one
// down. It reads cx[-1], cy[-1] and cx[n], so the pointers must sit inside a longer row with a
// valid element before the run and another after it.
QORVA_ROW_LOOP void neighbourDifferences(int n, const int* __restrict cx, const int* __restrict cy,
                                         int* __restrict left, int* __restrict right, int* __restrict leftY)
{
    for (int k = 0; k < n; ++k) {
        left[k] = cx[k] - cx[k - 1];
        right[k] = cx[k + 1] - cx[k];
        leftY[k] = cy[k] - cy[k - 1];
    }
}

// What the footprint passes of a run share: whether its centres span less than a tile on
// each axis, and the whole tiles added to every centre, those that bring the smallest into
// the first tile, which leaves every centre in the first two (then one tile less where it
// lies in the second); the texture's size and the no-repeat clip flags.
struct RunTiles {
    bool wrapped;
    int tileX, tileY, stridePixels;
    unsigned width, height;
    std::uint32_t clipX, clipY;

    // The hole flag of a centre outside the texture on a side that does not repeat.
    std::uint32_t clipFlags(int cx, int cy) const
    {
        // The unsigned comparison catches negative centres as well, since -1 becomes the largest
        // unsigned value. The test uses the centre before wrapping, because afterwards every
        // centre would seem to lie inside the texture.
        return (unsigned(cx) >= width ? clipX : 0u) | (unsigned(cy) >= height ? clipY : 0u);
    }
    // The texel index of a centre, wrapped into the tile (when the run's centres span less
    // than a tile).
    unsigned centre(int cx, int cy) const
    {
        // With a width of 100 and a smallest centre of -30, tileX is 100. The centre -30 lands on
        // 70, while a centre at 20 lands on 120 and loses one width to become 20 again. One
        // conditional subtraction is enough only because the run spans less than a tile.
        int tx = cx + tileX;
        tx -= unsigned(tx) >= width ? int(width) : 0;
        int ty = cy + tileY;
        ty -= unsigned(ty) >= height ? int(height) : 0;
        // Unsigned arithmetic keeps the product defined even for a run that spans a tile or more.
        // The index is then meaningless, and the caller learns this from the wrapped flag.
        return unsigned(ty) * unsigned(stridePixels) + unsigned(tx);
    }
};

// Needs n of at least 1, since the extremes start from element 0. It is forced inline so that its
// loop is compiled with the settings of the row loop that calls it.
__attribute__((always_inline)) inline RunTiles
runTiles(const sampler::Setup& st, int n, const int* __restrict hereX, const int* __restrict hereY)
{
    int minX = hereX[0], maxX = hereX[0], minY = hereY[0], maxY = hereY[0];
    for (int k = 1; k < n; ++k) {
        minX = std::min(minX, hereX[k]);
        maxX = std::max(maxX, hereX[k]);
        minY = std::min(minY, hereY[k]);
        maxY = std::max(maxY, hereY[k]);
    }
    // The span is taken in 64 bits because the difference of two distant int positions can
    // overflow. It must stay strictly below the tile: centres 0 and 100 with a width of 100 span a
    // full tile and do not count as wrapped.
    return {std::int64_t(maxX) - minX < st.width && std::int64_t(maxY) - minY < st.height,
            sampler::tileShift(minX, st.width),
            sampler::tileShift(minY, st.height),
            int(st.texelStride / 4),
            unsigned(st.width),
            unsigned(st.height),
            st.noRepeatX ? sampleHole : 0u,
            st.noRepeatY ? sampleHole : 0u};
}

// Decides for each pixel whether its footprint is just its centre texel. A box reaches half-way to
// the farthest neighbour, rounded down, so differences of -1, 0 or 1 add nothing to it. Such
// pixels get a texel index and the others -1. The indices may be used only when the function
// returns true, which means the run spans less than a tile.
QORVA_ROW_LOOP bool interiorRow(const sampler::Setup& st, int n, const int* __restrict hereX,
                                const int* __restrict hereY, const int* __restrict aboveX,
                                const int* __restrict aboveY, const int* __restrict belowX,
                                const int* __restrict stepX, const int* __restrict stepY,
                                std::uint32_t* __restrict flags, std::int32_t* __restrict index)
{
    const RunTiles t = runTiles(st, n, hereX, hereY);
    for (int k = 0; k < n; ++k) {
        const int cx = hereX[k], cy = hereY[k];
        const int sx = stepX[k], sy = stepY[k];
        const int left = cx - hereX[k - 1];
        const int right0 = hereX[k + 1] - cx;
        // A running step replaces the pixel's own difference only when it is strictly larger in
        // magnitude. With a difference of 1 and a step of -3 the result is -3, while with a step
        // of -1 the 1 stays. The loops of the small footprints repeat this rule and have to agree
        // with it.
        const int right = std::abs(right0) < std::abs(sx) ? sx : right0;
        const int leftY = cy - hereY[k - 1];
        // Down the texture, the left difference also stands in for the right one, so hereY[k + 1]
        // is never read here.
        const int rightY = std::abs(leftY) < std::abs(sy) ? sy : leftY;
        const int upY = cy - aboveY[k];
        const int downY = std::abs(upY) < std::abs(sy) ? sy : upY;
        const int upX = aboveX[k] - cx;
        const int downX = belowX[k] - cx;
        // Each term is at most 2 exactly when its difference is -1, 0 or 1.
        const unsigned spread = std::max(std::max(std::max(unsigned(left + 1), unsigned(right + 1)),
                                                  std::max(unsigned(upX + 1), unsigned(downX + 1))),
                                         std::max(std::max(unsigned(leftY + 1), unsigned(rightY + 1)),
                                                  std::max(unsigned(upY + 1), unsigned(downY + 1))));
        flags[k] = t.clipFlags(cx, cy);
        index[k] = spread > 2u ? -1 : std::int32_t(t.centre(cx, cy));
    }
    return t.wrapped;
}

QORVA_ROW_LOOP bool interiorRowSmallSteps(const sampler::Setup& st, int n, const int* __restrict hereX,
                                          const int* __restrict hereY, const int* __restrict aboveX,
                                          const int* __restrict aboveY, const int* __restrict belowX,
                                          std::uint32_t* __restrict flags, std::int32_t* __restrict index,
                                          int& wide, bool& marked, std::uint32_t& hole)
{
    const RunTiles t = runTiles(st, n, hereX, hereY);
    const int whole = (n + int(rowPadding) - 1) / int(rowPadding) * int(rowPadding);
    unsigned widest = 0, anyMarked = 0;
    std::uint32_t holes = 0;
    for (int k = 0; k < whole; ++k) {
        // All ones for the pixels of the run, 0 for the padding: the reductions are masked
        // with it arithmetically, so that the loop stays free of branches and vectorises.
        const unsigned inRun = unsigned(-int(k < n));
        const int cx = hereX[k], cy = hereY[k];
        const int left = cx - hereX[k - 1], right = hereX[k + 1] - cx, leftY = cy - hereY[k - 1];
        // Each term is at most 2 exactly when its difference is -1, 0 or 1.
        const unsigned along =
            std::max(std::max(unsigned(left + 1), unsigned(right + 1)), unsigned(leftY + 1));
        const unsigned spread =
            std::max(std::max(along, unsigned(cy - aboveY[k] + 1)),
                     std::max(unsigned(aboveX[k] - cx + 1), unsigned(belowX[k] - cx + 1)));
        widest = std::max(widest, along & inRun);
        const std::uint32_t f = t.clipFlags(cx, cy);
        flags[k] = f;
        const unsigned full = unsigned(-int(spread > 2u));
        index[k] = std::int32_t(full | t.centre(cx, cy));
        anyMarked |= full & inRun;
        holes |= f & ~full & inRun;
    }
    hole = holes;
    marked = anyMarked != 0;
    wide = n;
    if (widest > 2u)
        for (int k = 0; k < n; ++k)
            if (std::max(
                    std::max(unsigned(hereX[k] - hereX[k - 1] + 1), unsigned(hereX[k + 1] - hereX[k] + 1)),
                    unsigned(hereY[k] - hereY[k - 1] + 1)) > 2u) {
                wide = k;
                break;
            }
    return t.wrapped;
}

// Builds the row of neighbours above for a run along the cell's edge. Columns upA..upB have a
// neighbour above inside the cell and use it, and the rest take the position below instead. It
// fills whole groups of eight, so the outputs need the row padding too.
QORVA_ROW_LOOP void mergeAbove(int n, int x0, int upA, int upB, const int* __restrict aboveX,
                               const int* __restrict aboveY, const int* __restrict belowX,
                               const int* __restrict belowY, int* __restrict x, int* __restrict y)
{
    const int whole = (n + int(rowPadding) - 1) / int(rowPadding) * int(rowPadding);
    for (int k = 0; k < whole; ++k) {
        const bool inCell = x0 + k >= upA && x0 + k <= upB;
        x[k] = inCell ? aboveX[k] : belowX[k];
        y[k] = inCell ? aboveY[k] : belowY[k];
    }
}

// With flagged set, the colours are ORed into out, which must already hold the hole flags of the
// index pass. Otherwise out is overwritten and may hold anything. Masking to 24 bits keeps a
// texel's top byte from mixing with the flags. A pixel marked negative reads texel 0 just to avoid
// a branch, and its colour means nothing until it is sampled.
void gatherCentres(int m, const std::uint32_t* __restrict texels, const std::int32_t* __restrict index,
                   std::uint32_t* __restrict out, bool flagged)
{
    if (flagged) {
        for (int k = 0; k < m; ++k)
            out[k] |= texels[std::max(index[k], 0)] & 0xFFFFFFu;
    } else {
        for (int k = 0; k < m; ++k)
            out[k] = texels[std::max(index[k], 0)] & 0xFFFFFFu;
    }
}

// markKeyColours for each number of keys, so that the loop over them unrolls and the loop
// over the pixels vectorises.
template <int keyCount>
QORVA_ROW_LOOP bool markKeyColoursOf(int m, const sampler::KeyColorTable& keys,
                                     std::int32_t* __restrict index, const std::uint32_t* __restrict out,
                                     std::uint32_t& hole, bool& keyed)
{
    // Local copies of the keys cannot alias the arrays written below, so the compiler may keep
    // them in registers.
    int red[keyCount], green[keyCount], blue[keyCount], tolerance[keyCount];
    for (int q = 0; q < keyCount; ++q) {
        red[q] = keys.red[q];
        green[q] = keys.green[q];
        blue[q] = keys.blue[q];
        tolerance[q] = keys.tolerance[q];
    }
    unsigned anyFull = 0, anyKeyed = 0;
    std::uint32_t flags = 0;
    for (int k = 0; k < m; ++k) {
        const std::uint32_t t = out[k];
        const int r = int(t >> 16) & 0xFF, g = int(t >> 8) & 0xFF, b = int(t) & 0xFF;
        unsigned key = 0;
        // A colour matches when its summed channel distances are within the key's tolerance. For
        // the key (255, 0, 255) with tolerance 10, the colour (250, 3, 254) is 5 + 3 + 1 = 9 away
        // and matches. One matching key is enough.
        for (int q = 0; q < keyCount; ++q)
            key |= unsigned(std::abs(r - red[q]) + std::abs(g - green[q]) + std::abs(b - blue[q]) <=
                            tolerance[q]);
        const unsigned full = unsigned(index[k] < 0);
        // A pixel without an index holds no real colour yet, so a match there is ignored and its
        // -1 is kept for the footprint passes.
        const unsigned keyedHere = key & ~full;
        index[k] = keyedHere ? keyedCentre : index[k];
        anyFull |= full;
        anyKeyed |= keyedHere;
        // Gathers the flags only of the pixels whose colour stands, neither waiting for a sample
        // nor keyed. The colour bits come along, so a caller can only test the flag bits of hole.
        flags |= (full | keyedHere) ? 0u : t;
    }
    hole = flags;
    keyed = anyKeyed != 0;
    return anyFull != 0;
}

bool markKeyColours(int m, const sampler::KeyColorTable& keys, std::int32_t* index, const std::uint32_t* out,
                    std::uint32_t& hole, bool& keyed)
{
    // Turns the run-time count into a compile-time one. Every count outside 1..4 takes the
    // five-key loop, so a new maximum number of keys needs its own case here.
    switch (keys.count) {
    case 1:
        return markKeyColoursOf<1>(m, keys, index, out, hole, keyed);
    case 2:
        return markKeyColoursOf<2>(m, keys, index, out, hole, keyed);
    case 3:
        return markKeyColoursOf<3>(m, keys, index, out, hole, keyed);
    case 4:
        return markKeyColoursOf<4>(m, keys, index, out, hole, keyed);
    default:
        return markKeyColoursOf<5>(m, keys, index, out, hole, keyed);
    }
}

// Like gatherCentres with flagged set, but in the same pass it also collects the bits of the
// unmarked pixels in hole and returns whether any pixel is still marked, which saves a second pass
// when there are no keys to compare.
bool gatherCentresNoting(int m, const std::uint32_t* __restrict texels, const std::int32_t* __restrict index,
                         std::uint32_t* __restrict out, std::uint32_t& hole)
{
    unsigned full = 0;
    std::uint32_t flags = 0;
    for (int k = 0; k < m; ++k) {
        const std::int32_t at = index[k];
        const bool marked = at < 0;
        const std::uint32_t o = out[k] | (texels[marked ? 0 : at] & 0xFFFFFFu);
        out[k] = o;
        flags |= marked ? 0u : o;
        full |= unsigned(marked);
    }
    hole = flags;
    return full != 0;
}

// smallFootprints for the footprints of at most 3 x 3 texels, every pixel alike and without
// branches: the nine texels of the largest box are read at coordinates held inside the box
// and masked off beyond it. The run's centres must span less than a tile (t.wrapped). A
// quotient of at most 9 x 255 by at most 9 in single precision is within 2^-13 of the true
// one, which keeps its integer part exact. Pixels lo..hi; the flags of the samples made are
// added to hole. True when some pixel marked -1 is left for the full sampler.
bool smallFootprintsUpTo3Plain(const sampler::Setup& st, const RunTiles& t, int lo, int hi,
                               const int* __restrict hereX, const int* __restrict hereY,
                               const int* __restrict aboveX, const int* __restrict aboveY,
                               const int* __restrict belowX, const int* __restrict stepX,
                               const int* __restrict stepY, std::int32_t* __restrict index,
                               std::uint32_t* __restrict out, std::uint32_t& hole)
{
    const int W = st.width, H = st.height;
    const int stride = t.stridePixels;
    const std::uint32_t* texels = reinterpret_cast<const std::uint32_t*>(st.texels);
    std::uint32_t flags = 0;
    bool leftOver = false;
    for (int k = lo; k <= hi; ++k) {
        const int cx = hereX[k], cy = hereY[k];
        const int sx = stepX[k], sy = stepY[k];
        const int left = cx - hereX[k - 1];
        const int right0 = hereX[k + 1] - cx;
        const int right = std::abs(right0) < std::abs(sx) ? sx : right0;
        const int leftY = cy - hereY[k - 1];
        const int rightY = std::abs(leftY) < std::abs(sy) ? sy : leftY;
        const int upY = cy - aboveY[k];
        const int downY = std::abs(upY) < std::abs(sy) ? sy : upY;
        const int upX = aboveX[k] - cx;
        const int downX = belowX[k] - cx;
        // These are offsets from the centre to the neighbours on each side. Including 0 keeps the
        // centre in the box even when all neighbours lie on one side of it.
        const int lowX = std::min(std::min(std::min(-left, right), std::min(upX, downX)), 0);
        const int highX = std::max(std::max(std::max(-left, right), std::max(upX, downX)), 0);
        const int lowY = std::min(std::min(std::min(-leftY, rightY), std::min(-upY, downY)), 0);
        const int highY = std::max(std::max(std::max(-leftY, rightY), std::max(-upY, downY)), 0);
        int tx = cx + t.tileX;
        tx -= unsigned(tx) >= unsigned(W) ? W : 0;
        int ty = cy + t.tileY;
        ty -= unsigned(ty) >= unsigned(H) ? H : 0;
        // The halves are rounded down: with tx = 50, lowX = -2 and highX = 3 the box is 49..51,
        // three columns. The shifted values are never negative, as lowX is at most 0 and highX at
        // least 0.
        const int x0 = tx - int(unsigned(-lowX) >> 1), x1 = tx + int(unsigned(highX) >> 1);
        const int y0 = ty - int(unsigned(-lowY) >> 1), y1 = ty + int(unsigned(highY) >> 1);
        // A box that crosses the texture's edge would need its texels wrapped one by one, so it is
        // left for the full sampler, as are boxes of more than three texels on a side.
        const bool ok =
            index[k] == -1 && x0 >= 0 && x1 < W && y0 >= 0 && y1 < H && x1 - x0 <= 2 && y1 - y0 <= 2;
        // A pixel that is not taken falls back to a box of one texel at index 0, so the reads stay
        // inside the texture and the divisor is 1, never 0. The result is thrown away below.
        const int base = ok ? y0 * stride + x0 : 0;
        const int w = ok ? x1 - x0 : 0, h = ok ? y1 - y0 : 0;
        std::uint32_t redBlue = 0, green = 0;
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx) {
                const std::uint32_t p = texels[base + std::min(dy, h) * stride + std::min(dx, w)];
                const std::uint32_t keep = dx <= w && dy <= h ? 0xFFFFFFFFu : 0u;
                // Red and blue are summed together in the two halves of one word. Nine texels of
                // 255 make 2295, far below 65536, so blue never carries into red.
                redBlue += p & 0x00FF00FFu & keep;
                green += (p >> 8) & 0xFFu & keep;
            }
        const float n = float((w + 1) * (h + 1));
        const std::uint32_t sample = std::uint32_t(float(redBlue >> 16) / n) << 16 |
                                     std::uint32_t(float(green) / n) << 8 |
                                     std::uint32_t(float(redBlue & 0xFFFFu) / n);
        const std::uint32_t clip = t.clipFlags(cx, cy);
        // The sample replaces the whole word, including the flag from the index pass, so the clip
        // flag has to be put in again.
        out[k] = ok ? sample | clip : out[k];
        leftOver = leftOver || (index[k] == -1 && !ok);
        // The new marker takes the pixel out of the -1 set, so later passes skip it and do not
        // count it as left over.
        index[k] = ok ? sampledSmall : index[k];
        flags |= ok ? clip : 0u;
    }
    hole |= flags;
    return leftOver;
}

#ifdef QORVA_WARP_ROWS_AVX2
#define QORVA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
// Unaligned loads are required, because the loops read at k - 1 and k + 1 as well as at k.
QORVA_AVX2_INLINE __m256i loadInts(const int* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// |a| < |b| ? b : a
QORVA_AVX2_INLINE __m256i widerOf(__m256i a, __m256i b)
{
    // The comparison is strict, so a tie keeps a, exactly as in the scalar loops.
    return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi32(_mm256_abs_epi32(b), _mm256_abs_epi32(a)));
}
// Outside 0..last.
QORVA_AVX2_INLINE __m256i outside(__m256i q, __m256i last)
{
    return _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), q), _mm256_cmpgt_epi32(q, last));
}
// Folds the vector in halves, eight lanes to four, to two, to one, each time taking the maximum
// with a swapped copy, so that lane 0 ends up with the largest.
QORVA_AVX2_INLINE int largestLane(__m256i v)
{
    v = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
    v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
    return _mm256_cvtsi256_si32(v);
}
QORVA_AVX2_INLINE __m256i quotient(__m256i sum, __m256 n)
{
    // The conversion truncates towards zero like the scalar cast. A rounding conversion would give
    // other colours than the plain version.
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), n));
}

// Eight pixels at a time: the same integer arithmetic, the texels through gathers, and the
// same single-precision quotients.
__attribute__((target("avx2"))) bool smallFootprintsUpTo3Avx2(
    const sampler::Setup& st, const RunTiles& t, int lo, int hi, const int* __restrict hereX,
    const int* __restrict hereY, const int* __restrict aboveX, const int* __restrict aboveY,
    const int* __restrict belowX, const int* __restrict stepX, const int* __restrict stepY,
    std::int32_t* __restrict index, std::uint32_t* __restrict out, std::uint32_t& hole)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i W = _mm256_set1_epi32(st.width), H = _mm256_set1_epi32(st.height);
    const __m256i lastX = _mm256_set1_epi32(st.width - 1), lastY = _mm256_set1_epi32(st.height - 1);
    const __m256i tileX = _mm256_set1_epi32(t.tileX), tileY = _mm256_set1_epi32(t.tileY);
    const __m256i stride = _mm256_set1_epi32(t.stridePixels);
    const __m256i minusOne = _mm256_set1_epi32(-1), two = _mm256_set1_epi32(2);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i redBlueMask = _mm256_set1_epi32(0x00FF00FF), byteMask = _mm256_set1_epi32(0xFF);
    const __m256i clipX = _mm256_set1_epi32(int(t.clipX)), clipY = _mm256_set1_epi32(int(t.clipY));
    const __m256i marker = _mm256_set1_epi32(sampledSmall);
    const int* texels = reinterpret_cast<const int*>(st.texels);
    __m256i flags = zero;
    __m256i leftOver = zero;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // The last eight may reach past hi: those lanes are masked off (the row arrays are padded,
    // and each lane past hi stores back what it read).
    for (int k = lo; k <= hi; k += 8) {
        const __m256i cx = loadInts(hereX + k), cy = loadInts(hereY + k);
        const __m256i sx = loadInts(stepX + k), sy = loadInts(stepY + k);
        const __m256i left = _mm256_sub_epi32(cx, loadInts(hereX + k - 1));
        const __m256i right = widerOf(_mm256_sub_epi32(loadInts(hereX + k + 1), cx), sx);
        const __m256i leftY = _mm256_sub_epi32(cy, loadInts(hereY + k - 1));
        const __m256i rightY = widerOf(leftY, sy);
        const __m256i upY = _mm256_sub_epi32(cy, loadInts(aboveY + k));
        const __m256i downY = widerOf(upY, sy);
        const __m256i upX = _mm256_sub_epi32(loadInts(aboveX + k), cx);
        const __m256i downX = _mm256_sub_epi32(loadInts(belowX + k), cx);
        const __m256i negLeft = _mm256_sub_epi32(zero, left), negUpY = _mm256_sub_epi32(zero, upY);
        const __m256i lowX = _mm256_min_epi32(
            _mm256_min_epi32(_mm256_min_epi32(negLeft, right), _mm256_min_epi32(upX, downX)), zero);
        const __m256i highX = _mm256_max_epi32(
            _mm256_max_epi32(_mm256_max_epi32(negLeft, right), _mm256_max_epi32(upX, downX)), zero);
        const __m256i lowY =
            _mm256_min_epi32(_mm256_min_epi32(_mm256_min_epi32(_mm256_sub_epi32(zero, leftY), rightY),
                                              _mm256_min_epi32(negUpY, downY)),
                             zero);
        const __m256i highY =
            _mm256_max_epi32(_mm256_max_epi32(_mm256_max_epi32(_mm256_sub_epi32(zero, leftY), rightY),
                                              _mm256_max_epi32(negUpY, downY)),
                             zero);
        __m256i tx = _mm256_add_epi32(cx, tileX);
        tx = _mm256_sub_epi32(tx, _mm256_and_si256(outside(tx, lastX), W));
        __m256i ty = _mm256_add_epi32(cy, tileY);
        ty = _mm256_sub_epi32(ty, _mm256_and_si256(outside(ty, lastY), H));
        const __m256i x0 = _mm256_sub_epi32(tx, _mm256_srli_epi32(_mm256_sub_epi32(zero, lowX), 1));
        const __m256i x1 = _mm256_add_epi32(tx, _mm256_srli_epi32(highX, 1));
        const __m256i y0 = _mm256_sub_epi32(ty, _mm256_srli_epi32(_mm256_sub_epi32(zero, lowY), 1));
        const __m256i y1 = _mm256_add_epi32(ty, _mm256_srli_epi32(highY, 1));
        const __m256i w = _mm256_sub_epi32(x1, x0), h = _mm256_sub_epi32(y1, y0);
        const __m256i marked = _mm256_and_si256(_mm256_cmpeq_epi32(loadInts(index + k), minusOne),
                                                _mm256_cmpgt_epi32(_mm256_set1_epi32(hi - k + 1), lane));
        __m256i ok = marked;
        ok = _mm256_andnot_si256(_mm256_or_si256(outside(x0, lastX), outside(x1, lastX)), ok);
        ok = _mm256_andnot_si256(_mm256_or_si256(outside(y0, lastY), outside(y1, lastY)), ok);
        ok = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(w, two), _mm256_cmpgt_epi32(h, two)), ok);
        const __m256i base = _mm256_and_si256(ok, _mm256_add_epi32(_mm256_mullo_epi32(y0, stride), x0));
        const __m256i wOk = _mm256_and_si256(ok, w), hOk = _mm256_and_si256(ok, h);
        // Only as many texels as the widest and tallest of the eight boxes.
        leftOver = _mm256_or_si256(leftOver, _mm256_andnot_si256(ok, marked));
        if (!_mm256_movemask_epi8(ok))
            continue;
        const int widest = largestLane(wOk), tallest = largestLane(hOk);
        __m256i redBlue = zero, green = zero;
        for (int dy = 0; dy <= tallest; ++dy) {
            const __m256i dyv = _mm256_set1_epi32(dy);
            const __m256i rowAt =
                _mm256_add_epi32(base, _mm256_mullo_epi32(_mm256_min_epi32(dyv, hOk), stride));
            const __m256i rowKeep = _mm256_cmpgt_epi32(_mm256_add_epi32(hOk, one), dyv);
            for (int dx = 0; dx <= widest; ++dx) {
                const __m256i dxv = _mm256_set1_epi32(dx);
                const __m256i at = _mm256_add_epi32(rowAt, _mm256_min_epi32(dxv, wOk));
                const __m256i keep =
                    _mm256_and_si256(rowKeep, _mm256_cmpgt_epi32(_mm256_add_epi32(wOk, one), dxv));
                const __m256i p = _mm256_and_si256(_mm256_i32gather_epi32(texels, at, 4), keep);
                redBlue = _mm256_add_epi32(redBlue, _mm256_and_si256(p, redBlueMask));
                green = _mm256_add_epi32(green, _mm256_and_si256(_mm256_srli_epi32(p, 8), byteMask));
            }
        }
        const __m256 n =
            _mm256_cvtepi32_ps(_mm256_mullo_epi32(_mm256_add_epi32(wOk, one), _mm256_add_epi32(hOk, one)));
        const __m256i red = quotient(_mm256_srli_epi32(redBlue, 16), n);
        const __m256i blue = quotient(_mm256_and_si256(redBlue, _mm256_set1_epi32(0xFFFF)), n);
        const __m256i g = quotient(green, n);
        const __m256i clip = _mm256_or_si256(_mm256_and_si256(outside(cx, lastX), clipX),
                                             _mm256_and_si256(outside(cy, lastY), clipY));
        const __m256i sample =
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(red, 16), _mm256_slli_epi32(g, 8)),
                            _mm256_or_si256(blue, clip));
        __m256i* o = reinterpret_cast<__m256i*>(out + k);
        _mm256_storeu_si256(o, _mm256_blendv_epi8(_mm256_loadu_si256(o), sample, ok));
        __m256i* ix = reinterpret_cast<__m256i*>(index + k);
        _mm256_storeu_si256(ix, _mm256_blendv_epi8(_mm256_loadu_si256(ix), marker, ok));
        flags = _mm256_or_si256(flags, _mm256_and_si256(ok, clip));
    }
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), flags);
    for (std::uint32_t f : lanes)
        hole |= f;
    return _mm256_movemask_epi8(leftOver) != 0;
}
#endif

#ifdef QORVA_WARP_ROWS_AVX2
// The lanes of v moved up, lane k taking lane map[k], and those keep clears set to 0.
QORVA_AVX2_INLINE __m256i lanesUp(__m256i v, __m256i map, __m256i keep)
{
    return _mm256_and_si256(_mm256_permutevar8x32_epi32(v, map), keep);
}

// Keys of eight candidates in order that rank them as the running steps do: by magnitude,
// then the later first (twice the lane), with the sign in the lowest bit. Magnitudes below
// 2^27.
QORVA_AVX2_INLINE __m256i candidateKeys(__m256i c)
{
    const __m256i twiceLane = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(_mm256_abs_epi32(c), 5), twiceLane),
                           _mm256_srli_epi32(c, 31));
}

// For each lane, the largest key of the lanes before it (0, a candidate of 0, before lane 0).
QORVA_AVX2_INLINE __m256i largestBefore(__m256i key, __m256i& largestThrough)
{
    const __m256i map1 = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    const __m256i map2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5);
    const __m256i map4 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 3);
    const __m256i keep1 = _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1);
    const __m256i keep2 = _mm256_setr_epi32(0, 0, -1, -1, -1, -1, -1, -1);
    const __m256i keep4 = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
    key = _mm256_max_epu32(key, lanesUp(key, map1, keep1));
    key = _mm256_max_epu32(key, lanesUp(key, map2, keep2));
    key = _mm256_max_epu32(key, lanesUp(key, map4, keep4));
    largestThrough = key;
    return lanesUp(key, map1, keep1);
}

// The steps before eight pixels: the candidate of the pixels before each in the block, or
// the step before the block where that is larger (the later one wins a tie).
QORVA_AVX2_INLINE __m256i stepsBefore(__m256i before, int run)
{
    const __m256i size = _mm256_srli_epi32(before, 5);
    const __m256i negative =
        _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(before, _mm256_set1_epi32(1)));
    const __m256i value = _mm256_sub_epi32(_mm256_xor_si256(size, negative), negative);
    return _mm256_blendv_epi8(value, _mm256_set1_epi32(run),
                              _mm256_cmpgt_epi32(_mm256_set1_epi32(std::abs(run)), size));
}

// The step after a block, from the largest key of all its candidates.
inline int stepAfter(int run, unsigned largest)
{
    const int size = int(largest >> 5);
    return size >= std::abs(run) ? ((largest & 1) ? -size : size) : run;
}

// runningSteps eight pixels a block. Taking the latest of the largest is associative, so
// within a block it is a scan (each pixel's two candidates across settled between
// themselves first), and the step before the block joins it at the end.
__attribute__((target("avx2"))) void runningStepsAvx2(int m, const int* dl, const int* dr, const int* dly,
                                                      int startX, int startY, int* __restrict sx,
                                                      int* __restrict sy, int& stepX, int& stepY)
{
    int runX = startX, runY = startY;
    int k = 0;
    for (; k + 8 <= m; k += 8) {
        const __m256i left = loadInts(dl + k), right = loadInts(dr + k);
        // A pixel's candidate across: its left difference unless the right one is larger.
        const __m256i across = _mm256_blendv_epi8(
            left, right, _mm256_cmpgt_epi32(_mm256_abs_epi32(right), _mm256_abs_epi32(left)));
        __m256i throughX, throughY;
        const __m256i beforeX = largestBefore(candidateKeys(across), throughX);
        const __m256i beforeY = largestBefore(candidateKeys(loadInts(dly + k)), throughY);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sx + k), stepsBefore(beforeX, runX));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sy + k), stepsBefore(beforeY, runY));
        runX = stepAfter(runX, unsigned(_mm256_extract_epi32(throughX, 7)));
        runY = stepAfter(runY, unsigned(_mm256_extract_epi32(throughY, 7)));
    }
    runningSteps(m - k, dl + k, dr + k, dly + k, runX, runY, sx + k, sy + k, stepX, stepY);
}
#endif

void runningStepsRow(const sampler::Setup& st, int m, const int* dl, const int* dr, const int* dly,
                     int startX, int startY, int* __restrict sx, int* __restrict sy, int& stepX, int& stepY)
{
#ifdef QORVA_WARP_ROWS_AVX2
    static const bool avx2 = cpuHasAvx2();
    // Texel positions lie within 2^24 plus the larger of the design's size and 2^24 of 0, so
    // with a design of at most 2^24 texels each way every difference and step is below 2^27.
    if (avx2 && st.width <= 1 << 24 && st.height <= 1 << 24)
        return runningStepsAvx2(m, dl, dr, dly, startX, startY, sx, sy, stepX, stepY);
#else
    (void)st;
#endif
    runningSteps(m, dl, dr, dly, startX, startY, sx, sy, stepX, stepY);
}

bool smallFootprintsUpTo3(const sampler::Setup& st, const RunTiles& t, int lo, int hi,
                          const int* __restrict hereX, const int* __restrict hereY,
                          const int* __restrict aboveX, const int* __restrict aboveY,
                          const int* __restrict belowX, const int* __restrict stepX,
                          const int* __restrict stepY, std::int32_t* __restrict index,
                          std::uint32_t* __restrict out, std::uint32_t& hole)
{
#ifdef QORVA_WARP_ROWS_AVX2
    static const bool avx2 = cpuHasAvx2();
    if (avx2)
        return smallFootprintsUpTo3Avx2(st, t, lo, hi, hereX, hereY, aboveX, aboveY, belowX, stepX, stepY,
                                        index, out, hole);
#endif
    return smallFootprintsUpTo3Plain(st, t, lo, hi, hereX, hereY, aboveX, aboveY, belowX, stepX, stepY, index,
                                     out, hole);
}

// Averages the footprints of the pixels marked -1 in okLo..okHi, where all four neighbours must
// lie in the cell. The pixels it samples get the sampledSmall marker. It returns true while any
// pixel of the run is still -1, including those outside that range.
bool smallFootprints(const sampler::Setup& st, int m, int okLo, int okHi, const int* __restrict hereX,
                     const int* __restrict hereY, const int* __restrict aboveX, const int* __restrict aboveY,
                     const int* __restrict belowX, const int* __restrict stepX, const int* __restrict stepY,
                     std::int32_t* __restrict index, std::uint32_t* __restrict out, std::uint32_t& hole)
{
    const int W = st.width, H = st.height;
    const std::size_t stride = st.texelStride / 4;
    const std::uint32_t* texels = reinterpret_cast<const std::uint32_t*>(st.texels);
    // The range is clamped to the run and may come out empty, for instance when okLo is beyond m -
    // 1. The loops below therefore bound their limits once more.
    const int lo = std::max(okLo, 0), hi = std::min(okHi, m - 1);
    std::uint32_t flags = 0;
    // Set before the first return, so that the caller gets a defined value, and because the pass
    // for the smallest boxes only adds to it.
    hole = 0;
    // Pixels outside lo..hi are left as they are.
    bool leftOver = false;
    for (int k = 0; k < std::min(lo, m); ++k)
        leftOver = leftOver || index[k] == -1;
    for (int k = std::max(hi + 1, 0); k < m; ++k)
        leftOver = leftOver || index[k] == -1;
    // Past this point m is at least 1, which runTiles relies on.
    if (lo > hi)
        return leftOver;
    // Most footprints first, all at once; the larger ones one by one below.
    const RunTiles t = runTiles(st, m, hereX, hereY);
    // The fast pass depends on the shared tile shift, so a run that spans a tile or more skips it
    // and all its boxes go through the loop below. leftOver still holds what was found outside
    // lo..hi.
    if (t.wrapped && !smallFootprintsUpTo3(st, t, lo, hi, hereX, hereY, aboveX, aboveY, belowX, stepX, stepY,
                                           index, out, hole))
        return leftOver;
    for (int k = lo; k <= hi; ++k) {
        if (index[k] != -1)
            continue;
        // The neighbour repair of a pixel whose four neighbours lie in the cell, as offsets
        // from the centre (sampleFromPositions).
        const int cx = hereX[k], cy = hereY[k];
        const int sx = stepX[k], sy = stepY[k];
        const int left = cx - hereX[k - 1];
        const int right0 = hereX[k + 1] - cx;
        const int right = std::abs(right0) < std::abs(sx) ? sx : right0;
        const int leftY = cy - hereY[k - 1];
        const int rightY = std::abs(leftY) < std::abs(sy) ? sy : leftY;
        const int upY = cy - aboveY[k];
        const int downY = std::abs(upY) < std::abs(sy) ? sy : upY;
        const int upX = aboveX[k] - cx;
        const int downX = belowX[k] - cx;
        const int lowX = std::min(std::min(std::min(-left, right), std::min(upX, downX)), 0);
        const int highX = std::max(std::max(std::max(-left, right), std::max(upX, downX)), 0);
        const int lowY = std::min(std::min(std::min(-leftY, rightY), std::min(-upY, downY)), 0);
        const int highY = std::max(std::max(std::max(-leftY, rightY), std::max(-upY, downY)), 0);
        // Half-way to the farthest neighbour on each side, around the centre in its tile.
        const int tx = cx + sampler::tileShift(cx, W);
        const int ty = cy + sampler::tileShift(cy, H);
        const int x0 = tx - int(unsigned(-lowX) >> 1), x1 = tx + int(unsigned(highX) >> 1);
        const int y0 = ty - int(unsigned(-lowY) >> 1), y1 = ty + int(unsigned(highY) >> 1);
        // Computed in 64 bits, because widely spread neighbours could make the product overflow an
        // int before it is compared with the limit.
        const std::int64_t area = std::int64_t(x1 - x0 + 1) * (y1 - y0 + 1);
        if (x0 < 0 || x1 >= W || y0 < 0 || y1 >= H || area > sampler::largeFootprint) {
            leftOver = true;
            continue;
        }
        // At most 64 texels: each channel's sum fits 16 bits, red and blue side by side.
        std::uint32_t redBlue = 0, green = 0;
        // The box lies wholly inside the texture at this point, so plain row pointers suffice and
        // no coordinate needs wrapping.
        const std::uint32_t* row = texels + std::size_t(y0) * stride;
        for (int qy = y0; qy <= y1; ++qy, row += stride)
            for (int qx = x0; qx <= x1; ++qx) {
                const std::uint32_t p = row[qx];
                redBlue += p & 0x00FF00FFu;
                green += (p >> 8) & 0xFFu;
            }
        // Division by the area is done as a multiplication by a fixed-point reciprocal with 32
        // fractional bits, and the shift by 32 drops the fraction. The product is formed in 64
        // bits because a 32-bit one would lose its upper part.
        const std::uint64_t r = sampler::reciprocalOf(int(area));
        const std::uint32_t sample = std::uint32_t((std::uint64_t(redBlue >> 16) * r) >> 32) << 16 |
                                     std::uint32_t((std::uint64_t(green) * r) >> 32) << 8 |
                                     std::uint32_t((std::uint64_t(redBlue & 0xFFFFu) * r) >> 32);
        // The centre outside the texture on a side that does not repeat leaves a hole.
        const bool clipped =
            (st.noRepeatX && unsigned(cx) >= unsigned(W)) || (st.noRepeatY && unsigned(cy) >= unsigned(H));
        out[k] = sample | (clipped ? sampleHole : 0u);
        // Colour bits are gathered here too, whereas the pass for smaller boxes adds flags alone,
        // so only the flag bits of hole carry a meaning.
        flags |= out[k];
        index[k] = sampledSmall;
    }
    hole |= flags;
    return leftOver;
}

} // namespace warp
