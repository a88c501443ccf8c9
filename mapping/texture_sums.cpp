/*
 * Builds running totals of a texture's colours once and answers box averages from them with a
 * bounded number of table reads. LazyTextureSums::get runs build on first demand; footprint then
 * splits the box per axis with pieces, has rect sum each pairing of a column and a row piece,
 * weights the sums by how often the tile repeats and divides by the sample count. Key-coloured
 * texels are counted apart, so that footprint can put in the canvas colour for them. The mutex
 * guards one spare vector, which passes storage from a destroyed table to a later build.
 */
#include "mapping/texture_sums.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "mapping/texture_sampler.h"

namespace sampler {

namespace {

// Texels in one tile whose channel sums stay below 2^32.
constexpr std::int64_t maxTexels = (std::int64_t(1) << 32) / 256;

struct Piece {
    int lo, hi;
    std::int64_t count; // how many times the box covers it
};

// The box's index range [a, b] over a texture side n, as at most three pieces of [0, n):
// wrapped over the tiles, or clipped when the side does not repeat.
int pieces(int a, int b, int n, bool noRepeat, Piece out[3])
{
    if (noRepeat) {
        const int lo = std::max(a, 0), hi = std::min(b, n - 1);
        if (lo > hi)
            return 0;
        out[0] = {lo, hi, 1};
        return 1;
    }
    // Rounds down also below zero, where plain division would put -3 / 4 in tile 0. With n = 4 the
    // box [-3, 9] runs from tile -1 to tile 2 and gives {1, 3} once, {0, 3} twice and {0, 1} once:
    // 3 + 8 + 2 = 13 indices.
    auto tile = [n](int q) { return q >= 0 ? q / n : -((-std::int64_t(q) + n - 1) / n); };
    const std::int64_t t0 = tile(a), t1 = tile(b);
    const int r0 = int(a - t0 * n), r1 = int(b - t1 * n);
    if (t0 == t1) {
        out[0] = {r0, r1, 1};
        return 1;
    }
    int k = 0;
    out[k++] = {r0, n - 1, 1};
    if (t1 - t0 > 1)
        out[k++] = {0, n - 1, t1 - t0 - 1};
    out[k++] = {0, r1, 1};
    return k;
}

// The storage of the last tables given up, kept for the next ones: tables take megabytes,
// and storage fresh from the system costs a page fault per page every pass. Only storage of
// tables up to spareLimit entries is kept.
std::mutex spareMutex;
std::vector<std::uint32_t> spare;
constexpr std::size_t spareLimit = std::size_t(16) << 20;

} // namespace

TextureSums::~TextureSums()
{
    if (table_.capacity() == 0 || table_.capacity() > spareLimit)
        return;
    std::lock_guard<std::mutex> lock(spareMutex);
    // The larger storage stays as the spare; the other is freed with table_, after the lock is
    // released.
    if (table_.capacity() > spare.capacity())
        spare.swap(table_);
}

bool TextureSums::build(const Setup& s)
{
    const std::int64_t w = s.width, h = s.height;
    // The limit is 2^24 texels: even all at 255 they sum to 255 * 2^24, just below 2^32.
    if (w * h > maxTexels)
        return false;
    // The extra column and row of zeros let rect subtract at x0 = 0 or y0 = 0 without a special
    // case.
    const std::size_t stride = std::size_t(w + 1) * 4;
    const std::size_t entries = std::size_t((w + 1) * (h + 1) * 4);
    {
        std::lock_guard<std::mutex> lock(spareMutex);
        if (spare.capacity() >= entries)
            table_.swap(spare);
    }
    try {
        // Reused storage keeps its old numbers here, as resize zeroes only the elements it adds.
        table_.resize(entries);
    } catch (const std::bad_alloc&) {
        table_.clear();
        return false;
    }
    // Every entry is written below but the first row and the first column, which are 0.
    std::fill(table_.begin(), table_.begin() + std::ptrdiff_t(stride), 0u);
    for (std::int64_t y = 1; y <= h; ++y)
        std::fill(table_.begin() + std::ptrdiff_t(std::size_t(y) * stride),
                  table_.begin() + std::ptrdiff_t(std::size_t(y) * stride + 4), 0u);
    width_ = s.width;
    height_ = s.height;
    for (int y = 0; y < s.height; ++y) {
        const std::uint32_t* row =
            reinterpret_cast<const std::uint32_t*>(s.texels + std::size_t(y) * s.texelStride);
        // Sums the current row from its left edge; the entry above adds all earlier rows. For rows
        // 1 2 and 3 4 the last entry is 7 + 3 = 10.
        std::uint32_t acc[4] = {0, 0, 0, 0};
        std::uint32_t* above = table_.data() + std::size_t(y) * stride;
        std::uint32_t* here = above + stride;
        for (int x = 0; x < s.width; ++x) {
            const std::uint32_t p = row[x];
            const int r = int(p >> 16) & 0xFF, g = int(p >> 8) & 0xFF, b = int(p) & 0xFF;
            if (s.keysActive && s.keys.matches(b, g, r)) {
                ++acc[3];
            } else {
                acc[0] += std::uint32_t(r);
                acc[1] += std::uint32_t(g);
                acc[2] += std::uint32_t(b);
            }
            for (int c = 0; c < 4; ++c)
                here[std::size_t(x + 1) * 4 + std::size_t(c)] =
                    above[std::size_t(x + 1) * 4 + std::size_t(c)] + acc[c];
        }
    }
    return true;
}

// Bounds are inclusive and must lie inside the texture, as those from pieces do.
void TextureSums::rect(int x0, int x1, int y0, int y1, std::uint64_t out[4]) const
{
    const std::size_t stride = std::size_t(width_ + 1) * 4;
    const std::uint32_t* a = table_.data() + std::size_t(y0) * stride;
    const std::uint32_t* b = table_.data() + std::size_t(y1 + 1) * stride;
    for (int c = 0; c < 4; ++c) {
        // The differences may drop below zero on the way; unsigned wrapping cancels out with the
        // last addition.
        const std::uint32_t v =
            b[std::size_t(x1 + 1) * 4 + std::size_t(c)] - b[std::size_t(x0) * 4 + std::size_t(c)] -
            a[std::size_t(x1 + 1) * 4 + std::size_t(c)] + a[std::size_t(x0) * 4 + std::size_t(c)];
        out[c] = v;
    }
}

std::uint32_t TextureSums::footprint(const Setup& s, int x0, int x1, int y0, int y1, int px, int py,
                                     std::int64_t& designSamples) const
{
    Piece cols[3], rows[3];
    const int nc = pieces(x0, x1, width_, s.noRepeatX, cols);
    const int nr = pieces(y0, y1, height_, s.noRepeatY, rows);
    std::uint64_t sum[4] = {0, 0, 0, 0};
    std::int64_t colCount = 0, rowCount = 0;
    for (int c = 0; c < nc; ++c)
        colCount += (cols[c].hi - cols[c].lo + 1) * cols[c].count;
    for (int r = 0; r < nr; ++r)
        rowCount += (rows[r].hi - rows[r].lo + 1) * rows[r].count;
    for (int r = 0; r < nr; ++r)
        for (int c = 0; c < nc; ++c) {
            std::uint64_t part[4];
            rect(cols[c].lo, cols[c].hi, rows[r].lo, rows[r].hi, part);
            const std::uint64_t times = std::uint64_t(rows[r].count) * std::uint64_t(cols[c].count);
            for (int k = 0; k < 4; ++k)
                sum[k] += part[k] * times;
        }
    std::int64_t samples = colCount * rowCount;
    const std::int64_t keyed = std::int64_t(sum[3]);
    designSamples = samples - keyed;
    std::int64_t total[3] = {std::int64_t(sum[0]), std::int64_t(sum[1]), std::int64_t(sum[2])};
    // Each keyed sample counts as the canvas colour at (px, py). With 10 samples, 3 of them keyed,
    // a red sum of 700 and canvas red 200, red is (700 + 600) / 10 = 130.
    if (keyed > 0) {
        const std::uint32_t c = canvasColour(s, px, py);
        total[0] += keyed * ((c >> 16) & 0xFF);
        total[1] += keyed * ((c >> 8) & 0xFF);
        total[2] += keyed * (c & 0xFF);
    }
    // A clipped box wholly outside the texture has no pieces: all totals are 0, and the divisor 1
    // makes the colour 0.
    if (samples == 0)
        samples = 1;
    return std::uint32_t(total[0] / samples) << 16 | std::uint32_t(total[1] / samples) << 8 |
           std::uint32_t(total[2] / samples);
}

// The tables keep the texels and keys of the first Setup passed; later calls do not look at
// theirs. A failed build is not tried again, so callers must be ready for null each time.
const TextureSums* LazyTextureSums::get(const Setup& s) const
{
    std::call_once(once_, [&] {
        auto t = std::make_unique<TextureSums>();
        if (t->build(s))
            sums_ = std::move(t);
    });
    return sums_.get();
}

} // namespace sampler
