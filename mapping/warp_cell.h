#pragma once
// The per-cell kernel of the grid warp, shared by the sequential cell loop (fillQuad) and
// the parallel one: the settings of one mapping pass gathered once, and the row loop of a
// cell, parameterised by the gate that decides which pixels the cell may touch.
#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "document/document.h"
#include "document/grid.h"
#include "mapping/quad_mask.h"
#include "mapping/texture_sampler.h"

namespace warp {

inline bool maskBit(const std::uint8_t* bits, std::size_t stride, int x, int y)
{
    return (bits[std::size_t(y) * stride + std::size_t(x >> 3)] >> (7 - (x & 7))) & 1;
}
inline void clearMaskBit(std::uint8_t* bits, std::size_t stride, int x, int y)
{
    bits[std::size_t(y) * stride + std::size_t(x >> 3)] &= std::uint8_t(~(0x80 >> (x & 7)));
}
inline void setMaskBit(std::uint8_t* bits, std::size_t stride, int x, int y)
{
    bits[std::size_t(y) * stride + std::size_t(x >> 3)] |= std::uint8_t(0x80 >> (x & 7));
}

// 255 above 255, 0 below 0, otherwise v + 0.5 truncated.
inline int roundChannel(double v)
{
    if (v > 255)
        return 255;
    if (v < 0)
        return 0;
    return int(v + 0.5);
}

// The relief image's placement, read per pixel of the relief step.
struct Relief {
    bool on = false;
    const std::uint8_t* texels = nullptr;
    std::size_t stride = 0;
    int width = 0;
    int height = 0;
    double cosine = 1;
    double sine = 0;
    bool mirrorX = false;
    bool mirrorY = false;
    bool shiftIsZero = true;
    QPoint shift;
    QPoint origin;
    bool noRepeatX = true;
    bool noRepeatY = true;
    int base = 128;
    double strength = 100;
    float scaleX = 0;
    float scaleY = 0;
};

// Everything a cell reads that is the same for every cell of one pass.
struct PassContext {
    const Data3D3* grid = nullptr;
    int width = 0; // the work area: pixels outside it are never touched
    int height = 0;
    bool designPainted = false; // (texture or solidFill) and textureVisible
    bool textureVisible = true;
    bool solidFill = false;
    bool enabled = true;
    bool hasCopy = false;
    sampler::Setup setup;
    sampler::LazyTextureSums sums; // of the texture copy, for large footprints
    int solidRed = 0, solidGreen = 0, solidBlue = 0;
    bool solidIsKey = false;
    Relief relief;
    QRgb* target = nullptr;
    std::size_t targetStride = 0;         // in pixels
    bool checkRegion = false;             // only grids that are not enabled test their region
    const std::uint8_t* region = nullptr; // null when the grid has no usable region mask
    std::size_t regionStride = 0;
    int regionWidth = 0;
    int regionHeight = 0;
    std::int32_t* intensity = nullptr; // null when absent
    std::size_t intensitySize = 0;
    int intensityRow = 0;
};

// Fills the pass context. textureCopy may be null; textureB is the relief image to read
// (a 32-bit image) or null. False when target does not cover width x height.
bool makePassContext(PassContext& ctx, const Data3D3& grid, TN3D& document, QImage& target, int width,
                     int height, const QImage* textureCopy, const QImage* textureB, float scaleX,
                     float scaleY, float scaleBX, float scaleBY);

// Reused storage of one thread: the rolling rows of texture positions and the cell's folds.
// Row arrays hold rowPadding elements past the row, so that the row loops can run in whole
// vectors: what they write there is never read as a result.
constexpr std::size_t rowPadding = 8;
// One row of positions, as separate arrays so that the row loop vectorises.
struct PositionRow {
    std::vector<float> u, v;
    std::vector<double> dx, dy;      // fold displacements; set and read only in cells with folds
    std::vector<int> texelX, texelY; // texture positions, x and y apart
    void resize(std::size_t n)
    {
        u.resize(n);
        v.resize(n);
        dx.resize(n);
        dy.resize(n);
        texelX.resize(n);
        texelY.resize(n);
    }
};
// The positions of one row as the cell loop reads them, wherever they are kept.
struct RowView {
    const float* u = nullptr;
    const float* v = nullptr;
    const int* texelX = nullptr;
    const int* texelY = nullptr;
    sampler::TexelPoint texel(std::size_t k) const { return {texelX[k], texelY[k]}; }
};

// The positions of the rows a share of a cell's rows reads (its own and one on each side),
// laid out as the rolling rows of the cell loop, one after the other: computed once by
// positionBand for the step candidates and read again by mapCell for the mapping.
struct BandPositions {
    int firstRow = 0; // the row held in slot 0
    int rowCount = 0;
    std::size_t rowLength = 0; // elements per row, with the padding
    std::vector<float> u, v;
    std::vector<int> texelX, texelY;
    std::vector<std::uint8_t> held; // per row: its positions are there
    std::vector<double> dx, dy;     // one row of fold displacements, while computing

    bool has(int r) const
    {
        return r >= firstRow && r < firstRow + rowCount && held[std::size_t(r - firstRow)];
    }
    RowView view(int r) const
    {
        const std::size_t at = std::size_t(r - firstRow) * rowLength;
        return {u.data() + at, v.data() + at, texelX.data() + at, texelY.data() + at};
    }
};
struct CellScratch {
    sampler::CellFolds folds;
    PositionRow rows[3];
    int rowIndex[3] = {0, 0, 0};
    bool rowValid[3] = {false, false, false};
    // The admitted pixels of one row on the design path, and their samples.
    std::vector<int> column;
    std::vector<float> u, v;
    std::vector<std::uint32_t> sample;
    // The running steps before each pixel of a row's interior run, and its texel indices.
    std::vector<int> stepX, stepY;
    std::vector<int> left, right, leftY; // differences of neighbouring positions
    std::vector<std::int32_t> texelIndex;
    std::vector<int> mergedX, mergedY; // neighbours above as a run along a cell's edge takes them
    std::vector<std::uint32_t> colour;

    // Every row array of the design path, n elements long.
    void resizeRows(std::size_t n)
    {
        for (std::vector<int>* a : {&stepX, &stepY, &left, &right, &leftY, &column, &mergedX, &mergedY})
            a->resize(n);
        u.resize(n);
        v.resize(n);
        sample.resize(n);
        colour.resize(n);
        texelIndex.resize(n);
    }
};

// True when the row test of `region` says the pixel must not be touched.
inline bool regionBlocks(const PassContext& ctx, int x, int y)
{
    if (!ctx.checkRegion)
        return false;
    if (x >= ctx.regionWidth || y >= ctx.regionHeight)
        return true; // a missing part of the region mask counts as outside the region
    return maskBit(ctx.region, ctx.regionStride, x, y);
}

// One row of a cell's footprint, for inside tests of its columns.
struct MaskRow {
    const QuadMask* mask = nullptr;
    const std::uint8_t* bits = nullptr; // null outside the box
    int y = 0;
    int first = 0;
    int last = -1;
    bool solid = false;

    MaskRow(const QuadMask& m, int row) : mask(&m), bits(m.rowBits(row)), y(row)
    {
        if (bits) {
            first = m.rowFirst(row);
            last = m.rowLast(row);
            solid = m.rowSolid(row);
        }
    }
    bool has(int x) const
    {
        if (solid)
            return x >= first && x <= last;
        if (!bits) // outside the box, or no bitmap at all
            return mask->hasBitmap() ? false : mask->contains(x, y);
        if (x < first || x > last)
            return false;
        const int bx = x - mask->xmin;
        return ((bits[bx >> 3] >> (7 - (bx & 7))) & 1) != 0;
    }
};

// The first of n admitted columns when they form one run, -1 otherwise.
inline int runStart(const int* columns, int n)
{
    return n > 0 && columns[n - 1] - columns[0] == n - 1 ? columns[0] : -1;
}

// Extends the run of columns first..end (first < 0 while there is none) by the set bits of
// a word whose top bit is column base: true when they are one run that starts right after
// end, or the first run.
inline bool extendRun(std::uint32_t bits, int base, int& first, int& end)
{
    const int low = __builtin_ctz(bits);
    const std::uint32_t block = bits >> low; // of the form 0...01...1 for one run
    const int a = base + __builtin_clz(bits);
    if ((block & (block + 1)) != 0 || (first >= 0 && a != end + 1))
        return false;
    if (first < 0)
        first = a;
    end = base + 31 - low;
    return true;
}

// Gate of the sequential cell loop: a pixel is the cell's when the cell contains it and no
// earlier cell has processed it; processing clears its unvisited and uncovered bits.
struct SequentialGate {
    const PassContext* ctx;
    const QuadMask* mask;
    std::uint8_t* unvisited;
    std::size_t unvisitedStride;
    std::uint8_t* uncovered;
    std::size_t uncoveredStride;

    bool admit(int x, int y) const
    {
        return !regionBlocks(*ctx, x, y) && maskBit(unvisited, unvisitedStride, x, y) && mask->contains(x, y);
    }
    void visit(int x, int y)
    {
        clearMaskBit(unvisited, unvisitedStride, x, y);
        clearMaskBit(uncovered, uncoveredStride, x, y);
    }
    void hole(int x, int y) { setMaskBit(uncovered, uncoveredStride, x, y); }
    // The columns lo..hi of row y the cell may touch, marked visited; runFirst gets the first
    // of them when they form one run, -1 otherwise. Only for rows that are not one run are the
    // columns listed in `columns`: a run's follow from its first.
    int admitRow(const MaskRow& row, int lo, int hi, int* columns, int& runFirst)
    {
        const int y = row.y;
        if (!ctx->checkRegion && row.solid) {
            // Every column lies in the cell: the unvisited bits alone decide, a byte at a time.
            // While the columns taken so far are one run, only its ends are kept; at the first
            // break they are listed, and every column after them.
            std::uint8_t* uv = unvisited + std::size_t(y) * unvisitedStride;
            std::uint8_t* uc = uncovered + std::size_t(y) * uncoveredStride;
            int n = 0, first = -1, end = -1;
            bool one = true;
            const int firstByte = lo >> 3, lastByte = hi >> 3;
            for (int b = firstByte; b <= lastByte; ++b) {
                // The common case first: whole bytes of unvisited columns that carry the run on,
                // eight of them at once while the row's last byte lies beyond.
                if (one && b != firstByte && b + 8 <= lastByte && end == b * 8 - 1) {
                    std::uint64_t word;
                    std::memcpy(&word, uv + b, sizeof word);
                    if (word == ~std::uint64_t(0)) {
                        std::memset(uv + b, 0, sizeof word);
                        std::memset(uc + b, 0, sizeof word);
                        end += 64;
                        b += 7;
                        continue;
                    }
                }
                if (one && b != firstByte && b != lastByte && uv[b] == 0xFF && end == b * 8 - 1) {
                    uv[b] = 0;
                    uc[b] = 0;
                    end += 8;
                    continue;
                }
                std::uint8_t range = 0xFF;
                if (b == firstByte)
                    range &= std::uint8_t(0xFF >> (lo & 7));
                if (b == lastByte)
                    range &= std::uint8_t(0xFF << (7 - (hi & 7)));
                const std::uint8_t take = uv[b] & range;
                if (!take)
                    continue;
                uv[b] &= std::uint8_t(~take);
                uc[b] &= std::uint8_t(~take);
                if (one) {
                    // The byte's columns as the top bits of a word.
                    if (extendRun(std::uint32_t(take) << 24, b * 8, first, end))
                        continue;
                    one = false;
                    if (first >= 0)
                        for (int x = first; x <= end; ++x)
                            columns[n++] = x;
                }
                if (take == 0xFF) { // the common case: all eight columns
                    for (int bit = 0; bit < 8; ++bit)
                        columns[n + bit] = b * 8 + bit;
                    n += 8;
                    continue;
                }
                unsigned rest = take;
                while (rest) {
                    const int bit = __builtin_clz(rest) - 24; // 0 = the byte's first column
                    columns[n++] = b * 8 + bit;
                    rest &= ~(0x80u >> bit);
                }
            }
            if (one) {
                runFirst = first;
                return first < 0 ? 0 : end - first + 1;
            }
            runFirst = -1;
            return n;
        }
        int n = 0;
        for (int x = lo; x <= hi; ++x)
            if (!regionBlocks(*ctx, x, y) && maskBit(unvisited, unvisitedStride, x, y) && row.has(x)) {
                visit(x, y);
                columns[n++] = x;
            }
        runFirst = runStart(columns, n);
        return n;
    }
};

// Gate of the parallel cell loop: the owner of every pixel is known beforehand, and the
// outcome is recorded per pixel for the masks to be written afterwards.
struct OwnedGate {
    const std::int32_t* owner;
    std::uint8_t* outcome; // 1 processed, 2 processed without design
    std::size_t stride;
    int originX;
    int originY;
    std::int32_t id;

    std::size_t at(int x, int y) const
    {
        return std::size_t(y - originY) * stride + std::size_t(x - originX);
    }
    bool admit(int x, int y) const { return owner[at(x, y)] == id; }
    void visit(int x, int y) { outcome[at(x, y)] = 1; }
    void hole(int x, int y) { outcome[at(x, y)] = 2; }
    int admitRow(const MaskRow& row, int lo, int hi, int* columns, int& runFirst)
    {
        const int n = admitColumns(row, lo, hi, columns);
        runFirst = runStart(columns, n);
        return n;
    }
    int admitColumns(const MaskRow& row, int lo, int hi, int* columns)
    {
        // Indexed from column lo: a row pointer for column 0 would lie before the array
        // whenever the box starts right of the picture's left edge.
        const std::int32_t* o = owner + at(lo, row.y);
        std::uint8_t* out = outcome + at(lo, row.y);
        int n = 0;
        for (int x = lo; x <= hi; ++x)
            if (o[x - lo] == id) {
                out[x - lo] = 1;
                columns[n++] = x;
            }
        return n;
    }
};

// Gate of the parallel cell loop when ownership is known bit by bit: the cell's own pixels
// as rows of 32-bit words over its clipped box (the first column in the most significant
// bit, word 0 holding columns 32 * firstWord onwards), and its holes recorded alike. Every
// admitted pixel is visited, so the claimed bits are the visited ones as well.
struct ClaimedGate {
    const std::uint32_t* claimed;
    std::uint32_t* holes;
    std::uint8_t* hasHoles; // set, and the hole words cleared, at the cell's first hole
    std::size_t words;      // per row
    std::size_t rows;
    int firstWord;
    int firstRow;

    std::size_t wordAt(int x, int y) const
    {
        return std::size_t(y - firstRow) * words + std::size_t((x >> 5) - firstWord);
    }
    static std::uint32_t bitOf(int x) { return 0x80000000u >> (x & 31); }
    bool admit(int x, int y) const { return (claimed[wordAt(x, y)] & bitOf(x)) != 0; }
    void visit(int, int) {}
    void hole(int x, int y)
    {
        if (!*hasHoles) {
            for (std::size_t k = 0; k < words * rows; ++k)
                holes[k] = 0;
            *hasHoles = 1;
        }
        holes[wordAt(x, y)] |= bitOf(x);
    }
    int admitRow(const MaskRow& row, int lo, int hi, int* columns, int& runFirst) const
    {
        const std::uint32_t* w = claimed + wordAt(lo, row.y);
        // Most rows are one run of claimed columns: then its ends are all the caller needs.
        {
            int first = -1, end = -1;
            bool one = true;
            for (int k = lo >> 5; k <= hi >> 5; ++k) {
                std::uint32_t bits = w[k - (lo >> 5)];
                if (k == lo >> 5)
                    bits &= 0xFFFFFFFFu >> (lo & 31);
                if (k == hi >> 5)
                    bits &= 0xFFFFFFFFu << (31 - (hi & 31));
                if (!bits)
                    continue;
                if (!extendRun(bits, k * 32, first, end)) {
                    one = false;
                    break;
                }
            }
            if (one) {
                runFirst = first;
                return first < 0 ? 0 : end - first + 1;
            }
        }
        runFirst = -1;
        int n = 0;
        for (int k = lo >> 5; k <= hi >> 5; ++k, ++w) {
            std::uint32_t bits = *w;
            if (k == lo >> 5)
                bits &= 0xFFFFFFFFu >> (lo & 31);
            if (k == hi >> 5)
                bits &= 0xFFFFFFFFu << (31 - (hi & 31));
            if (bits == 0xFFFFFFFFu) { // the common case: all 32 columns
                for (int b = 0; b < 32; ++b)
                    columns[n + b] = k * 32 + b;
                n += 32;
                continue;
            }
            while (bits) {
                const int b = __builtin_clz(bits);
                columns[n++] = k * 32 + b;
                bits &= ~(0x80000000u >> b);
            }
        }
        return n;
    }
};

// The sampler's running steps move only at pixels whose left and right neighbours both lie
// in the cell, and there each becomes the candidate of largest magnitude among the step
// before and the pixel's differences (across: the right difference, then the left one; down:
// the left one), a later one winning a tie. Taking the largest in this way is associative, so
// the steps before any row follow from one such candidate per share of the rows above, and
// the shares can be mapped at the same time.
struct StepCandidates {
    int x = 0; // 0 takes no part: it loses to every candidate and wins only against 0
    int y = 0;
    static int later(int before, int candidate)
    {
        return std::abs(candidate) >= std::abs(before) ? candidate : before;
    }
    // The candidates of the rows before, then these.
    void follow(const StepCandidates& next)
    {
        x = later(x, next.x);
        y = later(y, next.y);
    }
};

// The rows first..last of a cell, with the running steps that the cell's rows above leave.
// By default every row, from steps of 0, as a cell starts.
struct RowBand {
    int first = std::numeric_limits<int>::min();
    int last = std::numeric_limits<int>::max();
    StepCandidates steps;
    const BandPositions* positions = nullptr; // the rows positionBand computed, if any
};

// Maps the pixels of cell (i, j) that the gate admits in the rows of band, rows top to
// bottom, columns left to right (the sampler's running steps depend on this order).
template <typename Gate>
void mapCell(const PassContext& ctx, const QuadParams& params, const QuadMask& mask, int i, int j,
             CellScratch& scratch, Gate& gate, const RowBand& band = RowBand());

// The step candidates of the pixels the gate admits in rows first..last of cell (i, j),
// as mapCell would take them on the design path; the gate is only read. Only ClaimedGate.
// The texture positions of the rows mapCell reads for those pixels are kept in positions,
// for mapCell to take through RowBand::positions instead of computing them again.
template <typename Gate>
StepCandidates positionBand(const PassContext& ctx, const QuadParams& params, const QuadMask& mask, int i,
                            int j, int first, int last, CellScratch& scratch, const Gate& gate,
                            BandPositions& positions);

} // namespace warp
