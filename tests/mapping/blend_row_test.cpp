#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mapping/blend_row.h"
#include "mapping/warp_cell.h"

namespace {

TEST(BlendRow, UntintedChannelsRoundAsThePixelBlendDoes)
{
    // Lights that put lit / 255 on a half exactly or a unit in the last place beside one,
    // the round ones, and many others. With the cell position at (0, 0) the light is the
    // first corner's.
    std::vector<float> lights = {0.0f,   1.0f,       76.5f,  127.5f,     254.99998f,
                                 255.0f, 255.00002f, 382.5f, 509.99997f, 510.0f};
    for (int c = 1; c < 256; c += 2)
        for (int k = 0; k < c; k += 7) {
            const float s = float((k + 0.5) * 255.0 / c);
            lights.insert(lights.end(), {s, std::nextafter(s, 0.0f), std::nextafter(s, 1000.0f)});
        }
    std::mt19937 random(11);
    std::uniform_real_distribution<float> any(0.0f, 510.0f);
    for (int k = 0; k < 500; ++k)
        lights.push_back(any(random));

    constexpr int n = 256 + 3; // whole vectors and a rest
    std::vector<float> u(n + 8, 0.0f), v(n + 8, 0.0f);
    std::vector<std::uint32_t> sample(n + 8), colour(n + 8);
    for (int k = 0; k < n; ++k)
        sample[std::size_t(k)] = std::uint32_t(k & 0xFF) << 16 | std::uint32_t(255 - (k & 0xFF)) << 8 |
                                 std::uint32_t((k * 37) & 0xFF);
    for (float s : lights) {
        QuadParams params;
        params.cornerLight = {s, s, s, s};
        const std::uint32_t guard = 0x12345678u;
        colour[n] = guard;
        warp::blendRow(params, n, u.data(), v.data(), sample.data(), colour.data());
        EXPECT_EQ(colour[n], guard) << "written past the row";
        for (int k = 0; k < n; ++k) {
            auto channel = [&](int shift) {
                const int c = int(sample[std::size_t(k)] >> shift) & 0xFF;
                return std::uint32_t(warp::roundChannel(float(float(c) * s) / 255.0f)) << shift;
            };
            const std::uint32_t expected = 0xFF000000u | channel(16) | channel(8) | channel(0);
            ASSERT_EQ(colour[std::size_t(k)], expected) << "light " << s << " pixel " << k;
        }
    }
}

} // namespace
