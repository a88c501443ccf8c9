#include "mapping/cell_ownership.h"

#include <algorithm>
#include <cstring>

namespace warp {

namespace {

std::uint32_t loadWord(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// Word m of a one-bit row of `words` 32-bit words, the row's first column in the most
// significant bit; words outside the row read as 0.
std::uint32_t rowWord(const std::uint8_t* row, std::int64_t words, std::int64_t m)
{
    return m >= 0 && m < words ? loadWord(row + 4 * m) : 0u;
}

// Reads a row whose bit 0 is column `origin` as the words of columns 32 * K onwards, K
// from firstK on: each word is two words of the row shifted together, the later of them
// carried to the next. Columns outside the row read as 0.
class ShiftedRow {
public:
    ShiftedRow(std::int64_t words, int origin, int firstK) : words_(words)
    {
        const std::int64_t pos = std::int64_t(firstK) * 32 - origin;
        m_ = pos >= 0 ? pos / 32 : -((-pos + 31) / 32); // rounded down
        shift_ = int(pos - m_ * 32);
    }
    // Starts row `row` at word firstK.
    void start(const std::uint8_t* row)
    {
        row_ = row;
        at_ = m_;
        high_ = rowWord(row_, words_, at_);
    }
    std::uint32_t next()
    {
        const std::uint32_t low = rowWord(row_, words_, ++at_);
        const std::uint64_t pair = std::uint64_t(high_) << 32 | low;
        high_ = low;
        return std::uint32_t(pair >> (32 - shift_));
    }

private:
    const std::uint8_t* row_ = nullptr;
    std::int64_t words_;
    std::int64_t m_ = 0;
    std::int64_t at_ = 0;
    int shift_ = 0;
    std::uint32_t high_ = 0;
};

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

bool CellClaims::plan(const std::vector<Bounds>& cells, int width, int height)
{
    const std::size_t count = cells.size();
    cells_.assign(count, Layout());
    Box all{width, height, -1, -1};
    std::int64_t totalWords = 0, sumWidth = 0, sumHeight = 0, used = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const Bounds& m = cells[c];
        const Box b{std::max(m.xmin, 0), std::max(m.ymin, 0), std::min(m.xmax, width - 1),
                    std::min(m.ymax, height - 1)};
        if (b.empty())
            continue;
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

    // Kept from call to call: fresh pages would be faulted in by every thread each time.
    // Each cell writes its claim words before reading them; hole words are cleared on a
    // cell's first hole.
    const std::size_t needed = std::size_t(totalWords);
    if (claimed_.size() < needed || claimed_.size() > 4 * needed + 65536) {
        claimed_.assign(needed, 0);
        holes_.assign(needed, 0);
        claimed_.shrink_to_fit();
        holes_.shrink_to_fit();
    }
    hasHoles_.assign(count, 0);
    all_ = all;
    used_ = used;
    totalWords_ = totalWords;
    averageWidth_ = sumWidth / used;
    averageHeight_ = sumHeight / used;
    return true;
}

bool CellClaims::findOverlaps()
{
    const Box all = all_;
    const std::int64_t used = used_;
    const std::size_t count = cells_.size();
    // Bins of a power of two about the size of an average cell, never many more bins than
    // cells.
    int shiftX = 5, shiftY = 3;
    while ((std::int64_t(1) << shiftX) < averageWidth_)
        ++shiftX;
    while ((std::int64_t(1) << shiftY) < averageHeight_)
        ++shiftY;
    std::int64_t binsX = 0, binsY = 0;
    for (;;) {
        binsX = ((std::int64_t(all.x1) - all.x0) >> shiftX) + 1;
        binsY = ((std::int64_t(all.y1) - all.y0) >> shiftY) + 1;
        if (binsX * binsY <= 4 * used + 64)
            break;
        ++shiftX;
        ++shiftY;
    }
    auto binX = [&](int x) { return int((std::int64_t(x) - all.x0) >> shiftX); };
    auto binY = [&](int y) { return int((std::int64_t(y) - all.y0) >> shiftY); };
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
        for (std::size_t c = 0; c < count; ++c) {
            const Box& b = cells_[c].box;
            if (b.empty())
                continue;
            for (int by = binY(b.y0); by <= binY(b.y1); ++by)
                for (int bx = binX(b.x0); bx <= binX(b.x1); ++bx)
                    binCells[fill[std::size_t(by * binsX + bx)]++] = int(c);
        }
    }

    // Every pair of meeting boxes once: in the bin that holds the top left of the common box.
    overlapStart_.assign(count + 1, 0);
    overlaps_.clear();
    std::int64_t overlapWords = 0;
    for (std::size_t c = 0; c < count; ++c) {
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
        if (overlapWords > 4 * totalWords_ + 65536)
            return false;
    }
    overlapStart_[count] = overlaps_.size();
    return true;
}

void CellClaims::prefetch(int c, const std::uint8_t* unvisited, std::size_t unvisitedStride) const
{
    const Layout& l = cells_[std::size_t(c)];
    for (int y = l.box.y0; y <= l.box.y1; ++y) {
        const std::uint8_t* uv = unvisited + std::size_t(y) * unvisitedStride + std::size_t(l.firstWord) * 4;
        __builtin_prefetch(uv);
        __builtin_prefetch(uv + 4 * (l.words - 1));
    }
}

bool CellClaims::claimOwn(int c, const QuadMask& mask, const PassContext& ctx, const std::uint8_t* unvisited,
                          std::size_t unvisitedStride)
{
    const Layout& l = cells_[std::size_t(c)];
    if (l.box.empty())
        return true;
    if (!mask.hasBitmap())
        return false;
    const std::size_t words = l.words;
    const std::uint32_t head = 0xFFFFFFFFu >> (l.box.x0 & 31);
    const std::uint32_t tail = 0xFFFFFFFFu << (31 - (l.box.x1 & 31));
    ShiftedRow own(std::int64_t(mask.bitmapStride() / 4), mask.xmin, l.firstWord);
    std::uint32_t* out = claimed_.data() + l.offset;
    for (int y = l.box.y0; y <= l.box.y1; ++y, out += words) {
        own.start(mask.rowBits(y));
        const std::uint8_t* uv = unvisited + std::size_t(y) * unvisitedStride + std::size_t(l.firstWord) * 4;
        for (std::size_t k = 0; k < words; ++k)
            out[k] = own.next() & loadWord(uv + 4 * k);
        if (ctx.checkRegion)
            for (std::size_t k = 0; k < words; ++k)
                out[k] &= ~regionWord(ctx, l.firstWord + int(k), y);
        out[0] &= head;
        out[words - 1] &= tail;
    }
    return true;
}

void CellClaims::settle(int c, const QuadMask* masks)
{
    // Pixels an earlier cell contains are that cell's (or nobody's, when visited or blocked).
    const Layout& l = cells_[std::size_t(c)];
    std::uint32_t* const base = claimed_.data() + l.offset;
    for (std::size_t k = overlapStart_[std::size_t(c)]; k < overlapStart_[std::size_t(c) + 1]; ++k) {
        const Overlap& o = overlaps_[k];
        const QuadMask& e = masks[std::size_t(o.other)];
        const int firstK = o.box.x0 >> 5;
        const int count = (o.box.x1 >> 5) - firstK + 1;
        ShiftedRow earlier(std::int64_t(e.bitmapStride() / 4), e.xmin, firstK);
        for (int y = o.box.y0; y <= o.box.y1; ++y) {
            earlier.start(e.rowBits(y));
            std::uint32_t* row =
                base + std::size_t(y - l.box.y0) * l.words + std::size_t(firstK - l.firstWord);
            for (int K = 0; K < count; ++K)
                row[K] &= ~earlier.next();
        }
    }
}

ClaimedGate CellClaims::gate(int c)
{
    const Layout& l = cells_[std::size_t(c)];
    return ClaimedGate{claimed_.data() + l.offset,
                       holes_.data() + l.offset,
                       hasHoles_.data() + c,
                       l.words,
                       std::size_t(rowsOf(l.box.y0, l.box.y1)),
                       l.firstWord,
                       l.box.y0};
}

void CellClaims::apply(int c, std::uint8_t* unvisited, std::size_t unvisitedStride, std::uint8_t* uncovered,
                       std::size_t uncoveredStride) const
{
    const Layout& l = cells_[std::size_t(c)];
    apply(c, l.box.y0, l.box.y1, unvisited, unvisitedStride, uncovered, uncoveredStride);
}

void CellClaims::rows(int c, int& first, int& last) const
{
    const Layout& l = cells_[std::size_t(c)];
    first = l.box.empty() ? 0 : l.box.y0;
    last = l.box.empty() ? -1 : l.box.y1;
}

void CellClaims::clearHoles(int c, int first, int last)
{
    const Layout& l = cells_[std::size_t(c)];
    first = std::max(first, l.box.y0);
    last = std::min(last, l.box.y1);
    if (l.box.empty() || first > last)
        return;
    std::uint32_t* hole = holes_.data() + l.offset + std::size_t(first - l.box.y0) * l.words;
    std::fill(hole, hole + std::size_t(last - first + 1) * l.words, 0u);
}

void CellClaims::holesCleared(int c)
{
    hasHoles_[std::size_t(c)] = 1;
}

void CellClaims::apply(int c, int first, int last, std::uint8_t* unvisited, std::size_t unvisitedStride,
                       std::uint8_t* uncovered, std::size_t uncoveredStride) const
{
    const Layout& l = cells_[std::size_t(c)];
    first = std::max(first, l.box.y0);
    last = std::min(last, l.box.y1);
    if (l.box.empty() || first > last)
        return;
    const std::size_t words = l.words;
    const bool holes = hasHoles_[std::size_t(c)] != 0;
    const std::uint32_t* claimed = claimed_.data() + l.offset + std::size_t(first - l.box.y0) * words;
    const std::uint32_t* hole = holes_.data() + l.offset + std::size_t(first - l.box.y0) * words;
    for (int y = first; y <= last; ++y, claimed += words, hole += words) {
        // Whole aligned words of the masks' rows, changed atomically: the cells beside this
        // one write other bits of the words at the box's edges at the same time.
        auto* uv =
            reinterpret_cast<std::uint32_t*>(unvisited + std::size_t(y) * unvisitedStride) + l.firstWord;
        auto* uc =
            reinterpret_cast<std::uint32_t*>(uncovered + std::size_t(y) * uncoveredStride) + l.firstWord;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint32_t touched = claimed[w];
            if (!touched)
                continue;
            if (touched == 0xFFFFFFFFu) {
                // A run of words whose every pixel is this cell's: no other cell writes them,
                // so they are set outright, without the locked instructions that cost most
                // of this loop.
                std::size_t end = w + 1;
                while (end < words && claimed[end] == 0xFFFFFFFFu)
                    ++end;
                std::memset(uv + w, 0, (end - w) * sizeof(std::uint32_t));
                if (holes)
                    for (std::size_t k = w; k < end; ++k)
                        uc[k] = __builtin_bswap32(hole[k]);
                else
                    std::memset(uc + w, 0, (end - w) * sizeof(std::uint32_t));
                w = end - 1;
                continue;
            }
            const std::uint32_t stored = __builtin_bswap32(touched);
            __atomic_fetch_and(uv + w, ~stored, __ATOMIC_RELAXED);
            __atomic_fetch_and(uc + w, ~stored, __ATOMIC_RELAXED);
            if (holes && hole[w])
                __atomic_fetch_or(uc + w, __builtin_bswap32(hole[w]), __ATOMIC_RELAXED);
        }
    }
}

} // namespace warp
