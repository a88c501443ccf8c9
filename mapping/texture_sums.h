#pragma once
// Summed-area tables of a texture copy: the sum of any footprint box, wrapped over the
// tiles or clipped to the texture, in constant time. The sampler uses them for boxes larger
// than a few dozen texels (a design scaled down to almost nothing would otherwise cost
// millions of samples per pixel); the sums are exact, so the result is the same.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sampler {

struct Setup;

class TextureSums {
public:
    TextureSums() = default;
    TextureSums(const TextureSums&) = delete;
    TextureSums& operator=(const TextureSums&) = delete;
    ~TextureSums();
    // False when the texture is too large for the tables or they cannot be allocated.
    bool build(const Setup& s);
    // The filtered colour of box [x0, x1] x [y0, y1] exactly as the texel loop forms it;
    // designSamples receives the number of samples that were not key-coloured.
    std::uint32_t footprint(const Setup& s, int x0, int x1, int y0, int y1, int px, int py,
                            std::int64_t& designSamples) const;

private:
    // Prefix sums over [0, x) x [0, y), four values per entry: red, green, blue of the
    // non-key texels and the number of key texels. Kept modulo 2^32: every box of one tile
    // sums to less than that, so differences of prefixes are exact.
    std::vector<std::uint32_t> table_;
    int width_ = 0;
    int height_ = 0;
    void rect(int x0, int x1, int y0, int y1, std::uint64_t out[4]) const;
};

// Built on first use, once, also when several cells ask at the same time.
class LazyTextureSums {
public:
    const TextureSums* get(const Setup& s) const;

private:
    mutable std::once_flag once_;
    mutable std::unique_ptr<TextureSums> sums_;
};

} // namespace sampler
