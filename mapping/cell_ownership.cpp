#include "mapping/cell_ownership.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace warp {

namespace {

// Rows of the work masks written by one task of applyBand.
constexpr int bandRows = 32;

std::uint32_t loadWord(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

void storeWord(std::uint8_t* p, std::uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Word m of a one-bit row of `words` 32-bit words, the row's first column in the most
// significant bit; words outside the row read as 0.
std::uint32_t rowWord(const std::uint8_t* row, std::int64_t words, std::int64_t m)
{
    return m >= 0 && m < words ? loadWord(row + 4 * m) : 0u;
}

// Columns 32 * K .. 32 * K + 31 of a row whose bit 0 is column `origin`, as a word in the
// same order; columns outside the row read as 0. Two words of the row, shifted together.
std::uint32_t bitsAt(const std::uint8_t* row, std::int64_t words, int origin, int K)
{
    const std::int64_t pos = std::int64_t(K) * 32 - origin;
    const std::int64_t m = pos >= 0 ? pos / 32 : -((-pos + 31) / 32); // rounded down
    const int shift = int(pos - m * 32);
    const std::uint64_t pair = std::uint64_t(rowWord(row, words, m)) << 32 | rowWord(row, words, m + 1);
    return std::uint32_t(pair >> (32 - shift));
}

// The blocked columns 32 * K .. 32 * K + 31 of row y: the region's set bits, and every
// column the region mask does not reach.
std::uint32_t regionWord(const PassContext& ctx, int K, int y)
{
    const int X = K * 32;
    if (y >= ctx.regionHeight || X >= ctx.regionWidth)
        return 0xFFFFFFFFu;
    std::uint32_t r = loadWord(ctx.region + std::size_t(y) * ctx.regionStride + std::size_t(K) * 4);
    if (ctx.regionWidth - X < 32)
        r |= 0xFFFFFFFFu >> (ctx.regionWidth - X);
    return r;
}

std::int64_t rowsOf(int y0, int y1)
{
    return std::int64_t(y1) - y0 + 1;
}

std::int64_t wordsOf(int x0, int x1)
{
    return std::int64_t(x1 >> 5) - (x0 >> 5) + 1;
}

} // namespace

bool CellClaims::plan(const std::vector<QuadMask>& masks, int width, int height)
{
    masks_ = &masks;
    const std::size_t cells = masks.size();
    cells_.assign(cells, Layout());
    Box all{width, height, -1, -1};
    std::int64_t totalWords = 0, sumWidth = 0, sumHeight = 0, used = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        const QuadMask& m = masks[c];
        const Box b{std::max(m.xmin, 0), std::max(m.ymin, 0), std::min(m.xmax, width - 1),
                    std::min(m.ymax, height - 1)};
        if (b.empty())
            continue;
        if (!m.hasBitmap())
            return false;
        Layout& l = cells_[c];
        l.box = b;
        l.firstWord = b.x0 >> 5;
        l.words = std::size_t(wordsOf(b.x0, b.x1));
        l.offset = std::size_t(totalWords);
        totalWords += std::int64_t(l.words) * rowsOf(b.y0, b.y1);
        all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1),
               std::max(all.y1, b.y1)};
        sumWidth += b.x1 - b.x0 + 1;
        sumHeight += b.y1 - b.y0 + 1;
        ++used;
    }
    // Claim words beyond a few per pixel word of the area mean boxes piled on each other.
    const std::int64_t areaWords = wordsOf(0, width - 1) * height;
    if (used == 0 || totalWords > 4 * areaWords + 65536)
        return false;

    // Bins about the size of an average cell, never many more bins than cells.
    std::int64_t binWidth = std::max<std::int64_t>(32, sumWidth / used);
    std::int64_t binHeight = std::max<std::int64_t>(8, sumHeight / used);
    std::int64_t binsX = 0, binsY = 0;
    for (;;) {
        binsX = (std::int64_t(all.x1) - all.x0) / binWidth + 1;
        binsY = (std::int64_t(all.y1) - all.y0) / binHeight + 1;
        if (binsX * binsY <= 4 * used + 64)
            break;
        binWidth *= 2;
        binHeight *= 2;
    }
    auto binX = [&](int x) { return int((std::int64_t(x) - all.x0) / binWidth); };
    auto binY = [&](int y) { return int((std::int64_t(y) - all.y0) / binHeight); };
    std::vector<std::size_t> binStart(std::size_t(binsX * binsY) + 1, 0);
    std::int64_t entries = 0;
    for (const Layout& l : cells_) {
        if (l.box.empty())
            continue;
        entries += std::int64_t(binX(l.box.x1) - binX(l.box.x0) + 1) * (binY(l.box.y1) - binY(l.box.y0) + 1);
        if (entries > 16 * used + 4096)
            return false; // cells spread over many bins: large ones among small
        for (int by = binY(l.box.y0); by <= binY(l.box.y1); ++by)
            for (int bx = binX(l.box.x0); bx <= binX(l.box.x1); ++bx)
                ++binStart[std::size_t(by * binsX + bx) + 1];
    }
    std::int64_t pairChecks = 0;
    for (std::size_t b = 1; b < binStart.size(); ++b) {
        pairChecks += std::int64_t(binStart[b]) * std::int64_t(binStart[b]);
        binStart[b] += binStart[b - 1];
    }
    if (pairChecks > 64 * used + 65536)
        return false; // many cells in the same bins: a folded or collapsed grid
    std::vector<int> binCells(binStart.back());
    {
        std::vector<std::size_t> fill(binStart.begin(), binStart.end() - 1);
        for (std::size_t c = 0; c < cells; ++c) {
            const Box& b = cells_[c].box;
            if (b.empty())
                continue;
            for (int by = binY(b.y0); by <= binY(b.y1); ++by)
                for (int bx = binX(b.x0); bx <= binX(b.x1); ++bx)
                    binCells[fill[std::size_t(by * binsX + bx)]++] = int(c);
        }
    }

    // Every pair of meeting boxes once: in the bin that holds the top left of the common box.
    overlapStart_.assign(cells + 1, 0);
    overlaps_.clear();
    std::int64_t overlapWords = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        overlapStart_[c] = overlaps_.size();
        const Box& b = cells_[c].box;
        if (b.empty())
            continue;
        for (int by = binY(b.y0); by <= binY(b.y1); ++by)
            for (int bx = binX(b.x0); bx <= binX(b.x1); ++bx) {
                const std::size_t bin = std::size_t(by * binsX + bx);
                for (std::size_t k = binStart[bin]; k < binStart[bin + 1] && binCells[k] < int(c); ++k) {
                    const Box& e = cells_[std::size_t(binCells[k])].box;
                    const Box o{std::max(b.x0, e.x0), std::max(b.y0, e.y0), std::min(b.x1, e.x1),
                                std::min(b.y1, e.y1)};
                    if (o.empty() || binX(o.x0) != bx || binY(o.y0) != by)
                        continue;
                    overlaps_.push_back({binCells[k], o});
                    overlapWords += rowsOf(o.y0, o.y1) * wordsOf(o.x0, o.x1);
                }
            }
        if (overlapWords > 4 * totalWords + 65536)
            return false;
    }
    overlapStart_[cells] = overlaps_.size();

    // The cells that meet each band of rows, for the work masks to be written band by band.
    bandTop_ = all.y0;
    const int bandCount = (all.y1 - all.y0) / bandRows + 1;
    bandStart_.assign(std::size_t(bandCount) + 1, 0);
    for (const Layout& l : cells_)
        if (!l.box.empty())
            for (int b = (l.box.y0 - bandTop_) / bandRows; b <= (l.box.y1 - bandTop_) / bandRows; ++b)
                ++bandStart_[std::size_t(b) + 1];
    for (std::size_t b = 1; b < bandStart_.size(); ++b)
        bandStart_[b] += bandStart_[b - 1];
    bandCells_.resize(bandStart_.back());
    {
        std::vector<std::size_t> fill(bandStart_.begin(), bandStart_.end() - 1);
        for (std::size_t c = 0; c < cells; ++c) {
            const Box& box = cells_[c].box;
            if (!box.empty())
                for (int b = (box.y0 - bandTop_) / bandRows; b <= (box.y1 - bandTop_) / bandRows; ++b)
                    bandCells_[fill[std::size_t(b)]++] = int(c);
        }
    }

    // Left uninitialised: each cell writes all of its words, from the thread that uses them.
    claimed_.reset(new (std::nothrow) std::uint32_t[std::size_t(totalWords)]);
    holes_.reset(new (std::nothrow) std::uint32_t[std::size_t(totalWords)]);
    return claimed_ && holes_;
}

void CellClaims::claim(int c, const PassContext& ctx, const std::uint8_t* unvisited,
                       std::size_t unvisitedStride)
{
    const Layout& l = cells_[std::size_t(c)];
    if (l.box.empty())
        return;
    const QuadMask& m = (*masks_)[std::size_t(c)];
    const std::int64_t maskWords = std::int64_t(m.bitmapStride() / 4);
    const std::size_t words = l.words;
    std::uint32_t* out = claimed_.get() + l.offset;
    std::fill(holes_.get() + l.offset,
              holes_.get() + l.offset + words * std::size_t(rowsOf(l.box.y0, l.box.y1)), 0u);
    const std::uint32_t head = 0xFFFFFFFFu >> (l.box.x0 & 31);
    const std::uint32_t tail = 0xFFFFFFFFu << (31 - (l.box.x1 & 31));
    for (int y = l.box.y0; y <= l.box.y1; ++y, out += words) {
        const std::uint8_t* maskRow = m.rowBits(y);
        const std::uint8_t* uv = unvisited + std::size_t(y) * unvisitedStride;
        for (std::size_t k = 0; k < words; ++k) {
            const int K = l.firstWord + int(k);
            std::uint32_t bits = bitsAt(maskRow, maskWords, m.xmin, K) & loadWord(uv + std::size_t(K) * 4);
            if (ctx.checkRegion)
                bits &= ~regionWord(ctx, K, y);
            out[k] = bits;
        }
        out[0] &= head;
        out[words - 1] &= tail;
    }
    // Pixels an earlier cell contains are that cell's (or nobody's, when visited or blocked).
    std::uint32_t* base = claimed_.get() + l.offset;
    for (std::size_t k = overlapStart_[std::size_t(c)]; k < overlapStart_[std::size_t(c) + 1]; ++k) {
        const Overlap& o = overlaps_[k];
        const QuadMask& e = (*masks_)[std::size_t(o.other)];
        const std::int64_t earlierWords = std::int64_t(e.bitmapStride() / 4);
        for (int y = o.box.y0; y <= o.box.y1; ++y) {
            const std::uint8_t* earlier = e.rowBits(y);
            std::uint32_t* row = base + std::size_t(y - l.box.y0) * words;
            for (int K = o.box.x0 >> 5; K <= o.box.x1 >> 5; ++K)
                row[K - l.firstWord] &= ~bitsAt(earlier, earlierWords, e.xmin, K);
        }
    }
}

ClaimedGate CellClaims::gate(int c)
{
    const Layout& l = cells_[std::size_t(c)];
    return ClaimedGate{claimed_.get() + l.offset, holes_.get() + l.offset, l.words, l.firstWord, l.box.y0};
}

void CellClaims::applyBand(int b, std::uint8_t* unvisited, std::size_t unvisitedStride,
                           std::uint8_t* uncovered, std::size_t uncoveredStride) const
{
    const int top = bandTop_ + b * bandRows;
    const int bottom = top + bandRows - 1;
    for (std::size_t k = bandStart_[std::size_t(b)]; k < bandStart_[std::size_t(b) + 1]; ++k) {
        const Layout& l = cells_[std::size_t(bandCells_[k])];
        const std::size_t words = l.words;
        for (int y = std::max(top, l.box.y0); y <= std::min(bottom, l.box.y1); ++y) {
            const std::size_t at = l.offset + std::size_t(y - l.box.y0) * words;
            const std::uint32_t* claimed = claimed_.get() + at;
            const std::uint32_t* holes = holes_.get() + at;
            std::uint8_t* uv = unvisited + std::size_t(y) * unvisitedStride + std::size_t(l.firstWord) * 4;
            std::uint8_t* uc = uncovered + std::size_t(y) * uncoveredStride + std::size_t(l.firstWord) * 4;
            for (std::size_t w = 0; w < words; ++w) {
                const std::uint32_t touched = claimed[w];
                if (!touched)
                    continue;
                storeWord(uv + 4 * w, loadWord(uv + 4 * w) & ~touched);
                storeWord(uc + 4 * w, (loadWord(uc + 4 * w) & ~touched) | holes[w]);
            }
        }
    }
}

} // namespace warp
