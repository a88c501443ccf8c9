/*
 * Holds warp::texelRow to a formula worked out one pixel at a time with sampler::texelCoordinate,
 * and asks for equal integers, with no tolerance. edgeValues supplies the coordinates, and each
 * case fills a sampler::Setup that stays fixed while the values are paired. The expected side
 * keeps to a set mix of float and double steps, since another precision can round to a
 * neighbouring texel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mapping/texel_row.h"

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Cell positions around every edge of the conversion: the limits of 2^24 on both sides,
// halves that round either way, values no float sum can hold, infinities and NaN; the rest
// ordinary. A row of 8 k + 5 so that the whole vectors and the rest both take some.
std::vector<float> edgeValues()
{
    // From 2^24 to 2^25 a float holds only even integers, so the next value after t is t + 2.
    const float t = float(1 << 24);
    std::vector<float> values = {
        0.0f,   -0.0f, 0.25f,      0.49999997f, 0.5f,  -0.5f, -0.50000006f, -0.49999997f, 1.5f,
        -1.5f,  2.5f,  8388607.5f, -8388607.5f, t - 1, t,     t + 2,        -t + 1,       -t,
        -t - 2, 1e30f, -1e30f,     inf,         -inf,  nan,   3.75f,        -7.25f};
    // The 26 values listed are 2 over a multiple of 8, so three are added, from 26 * 0.37 = 9.62
    // on, and n is 29.
    while (values.size() % 8 != 5)
        values.push_back(float(values.size()) * 0.37f);
    return values;
}

TEST(TexelRow, EveryPixelGetsTheSinglePixelPosition)
{
    const std::vector<float> edges = edgeValues();
    const int n = int(edges.size());
    struct Case {
        const char* name;
        double cosine, sine;
        int sign, offset;
        float scale;
        int origin;
        bool folds;
    };
    const Case cases[] = {
        {"upright", 1, 0, 1, 0, 1.0f, 0, false},
        {"upright mirrored and shifted", 1, 0, -1, 37, 1.0f, 0, false},
        {"upright scaled, with folds", 1, 0, 1, -5, 3.5f, 2, true},
        {"upright at a scale past every limit", 1, 0, 1, 0, 3e38f, 0, false},
        {"rotated", 0.9563047559630354, 0.2923717047227367, 1, 0, 1.0f, 0, false},
        {"rotated mirrored, with folds", 0.9563047559630354, -0.2923717047227367, -1, 11, 2.0f, -3, true},
        {"a quarter turn", 0.0, 1.0, 1, 0, 1.0f, 0, false},
    };
    for (const Case& c : cases) {
        sampler::Setup st;
        st.cosine = c.cosine;
        st.sine = c.sine;
        // The axes get opposite signs and different scales, and offsets and origins that differ
        // unless zero, so that taking one axis for the other shows.
        st.signX = c.sign;
        st.signY = -c.sign;
        st.offsetX = c.offset;
        st.offsetY = 2 * c.offset;
        st.scaleX = c.scale;
        st.scaleY = c.scale * 0.5f;
        st.origin = QPoint(c.origin, -c.origin);
        // Every value across against every value down, the one shifted through the other.
        for (int shift = 0; shift < n; ++shift) {
            std::vector<float> u(edges), v(edges.size());
            std::vector<double> dx(edges.size()), dy(edges.size());
            for (int k = 0; k < n; ++k) {
                // u keeps its index while v moves round, which makes 29 * 29 = 841 pairs. Only v
                // brings infinities and NaN into the last five places, where u is ordinary.
                v[std::size_t(k)] = edges[std::size_t((k + shift) % n)];
                dx[std::size_t(k)] = c.folds ? 0.125 * (k % 5) - 0.25 : 0.0;
                dy[std::size_t(k)] = c.folds ? (k % 3 == 0 ? 1e-9 : -0.75) : 0.0;
            }
            std::vector<int> tx(edges.size(), -1), ty(edges.size(), -1);
            warp::texelRow(st, 3, 4, n, u.data(), v.data(), c.folds ? dx.data() : nullptr,
                           c.folds ? dy.data() : nullptr, tx.data(), ty.data());
            for (int k = 0; k < n; ++k) {
                // texturePositionAt, with the displacement given.
                const double px = double(3.0f + u[std::size_t(k)]) + dx[std::size_t(k)];
                // The first sum is in float and widened afterwards: 4.0f + 0.49999997f is already
                // 4.5, where a double sum would stay below it.
                const double py = double(4.0f + v[std::size_t(k)]) + dy[std::size_t(k)];
                const float fx = float((px - st.origin.x()) * st.scaleX);
                const float fy = float((py - st.origin.y()) * st.scaleY);
                // Even upright, y reaches x: an infinite v times the zero sine is NaN, so ex comes
                // from NaN however plain u is.
                const int ex = sampler::texelCoordinate(fx * st.cosine - fy * st.sine + 0.5);
                const int ey = sampler::texelCoordinate(fx * st.sine + fy * st.cosine + 0.5);
                ASSERT_EQ(tx[std::size_t(k)], st.signX * ex + st.offsetX)
                    << c.name << " u " << u[std::size_t(k)] << " v " << v[std::size_t(k)];
                ASSERT_EQ(ty[std::size_t(k)], st.signY * ey + st.offsetY)
                    << c.name << " u " << u[std::size_t(k)] << " v " << v[std::size_t(k)];
            }
        }
    }
}

} // namespace
