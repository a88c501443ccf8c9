#include "mapping/blend_row.h"

#include "mapping/row_loop.h"
#include "raster/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QORVA_BLEND_ROW_AVX2 1
#endif

namespace warp {
namespace {

// The same value as roundChannel(v) for a float, written so that a loop of it vectorises.
// For 0 <= v <= 255 the fraction v - trunc(v) is exact in single precision, so comparing
// it with one half rounds exactly as trunc(v + 0.5) in double does.
inline int roundChannelSelect(float v)
{
    const float clamped = v > 255.0f ? 255.0f : (v < 0.0f ? 0.0f : v);
    const int whole = int(clamped);
    return whole + ((clamped - float(whole)) >= 0.5f ? 1 : 0);
}

// Both variants share the divisor, so the numerator is chosen before the division. Without
// a tint the mixed-in part is +0 (a zero tint times a light of at least 0, times a rest of at
// least 0), which leaves the lit channel as it is: that form drops it.
template <bool tinted>
QORVA_ROW_LOOP void blendRowPlain(const QuadParams& params, int n, const float* __restrict u,
                                  const float* __restrict v, const std::uint32_t* __restrict sample,
                                  std::uint32_t* __restrict colour)
{
    const float L0 = params.cornerLight[0], L1 = params.cornerLight[1];
    const float L2 = params.cornerLight[2], L3 = params.cornerLight[3];
    const float tintR = params.tint[0], tintG = params.tint[1], tintB = params.tint[2];
    for (int k = 0; k < n; ++k) {
        const float cu = u[k], cv = v[k];
        const float raw = (L0 * (1 - cv) + L3 * cv) * (1 - cu) + (L2 * cv + L1 * (1 - cv)) * cu;
        const float s = !(raw > 0.0f) ? 0.0f : (raw > 510.0f ? 510.0f : raw);
        const int p = int(sample[k]);
        const float litR = float((p >> 16) & 0xFF) * s;
        const float litG = float((p >> 8) & 0xFF) * s;
        const float litB = float(p & 0xFF) * s;
        float nr = litR, ng = litG, nb = litB;
        if (tinted) {
            const float rest = 255.0f - s;
            const int tr = int(tintR * s), tg = int(tintG * s), tb = int(tintB * s);
            nr = s <= 255.0f ? litR + float(tr < 0 ? 0 : (tr > 510 ? 510 : tr)) * rest : litR;
            ng = s <= 255.0f ? litG + float(tg < 0 ? 0 : (tg > 510 ? 510 : tg)) * rest : litG;
            nb = s <= 255.0f ? litB + float(tb < 0 ? 0 : (tb > 510 ? 510 : tb)) * rest : litB;
        }
        colour[k] = 0xFF000000u | std::uint32_t(roundChannelSelect(nr / 255.0f)) << 16 |
                    std::uint32_t(roundChannelSelect(ng / 255.0f)) << 8 |
                    std::uint32_t(roundChannelSelect(nb / 255.0f));
    }
}

#ifdef QORVA_BLEND_ROW_AVX2
// roundChannelSelect of eight quotients of a lit channel by 255, held to 255 and rounded at
// one half; fraction is what the rounding looked at. A lit channel is a channel value of
// 0..255 times a light of 0..510, never negative or NaN, so the clamp needs only its upper end.
__attribute__((target("avx2"), always_inline)) inline __m256i roundedQuotients(__m256 quotient,
                                                                               __m256& fraction)
{
    const __m256 clamped = _mm256_min_ps(quotient, _mm256_set1_ps(255.0f));
    const __m256i whole = _mm256_cvttps_epi32(clamped);
    fraction = _mm256_sub_ps(clamped, _mm256_cvtepi32_ps(whole));
    // The comparison gives -1 where the fraction reaches one half: subtracting adds one.
    return _mm256_sub_epi32(whole,
                            _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
}

// roundChannelSelect(lit / 255) of eight channels.
__attribute__((target("avx2"), always_inline)) inline __m256i roundedChannels(__m256 lit)
{
    __m256 fraction;
    return roundedQuotients(_mm256_div_ps(lit, _mm256_set1_ps(255.0f)), fraction);
}

// roundedChannels by a product with the reciprocal of 255 in place of the quotient, and a mask
// of the lanes where that may round otherwise. The product and the quotient of a lit channel
// (below 2^17) are each within a few units in the last place of the true lit / 255, together
// below 1e-4 apart. The product held to 255, 2^-10 up and 2^-10 down (each sum off by at most
// 2^-16), rounds to the same whole number both ways unless a half lies within 2^-10 of it;
// where none does, the quotient lies on the same side of every half, and rounding it at one
// half up gives that number too (the hold to 255 moves neither across one).
__attribute__((target("avx2"), always_inline)) inline __m256i productChannels(__m256 lit, __m256i& unsure)
{
    const __m256 held =
        _mm256_min_ps(_mm256_mul_ps(lit, _mm256_set1_ps(1.0f / 255.0f)), _mm256_set1_ps(255.0f));
    const __m256 margin = _mm256_set1_ps(1.0f / 1024.0f);
    const __m256i up = _mm256_cvtps_epi32(_mm256_add_ps(held, margin));
    const __m256i down = _mm256_cvtps_epi32(_mm256_sub_ps(held, margin));
    unsure = _mm256_or_si256(unsure, _mm256_xor_si256(up, down));
    return up;
}

// The untinted blend eight pixels at a time: the same IEEE operations in the same order, the
// quotients by 255 taken as products wherever that gives the same whole numbers.
__attribute__((target("avx2"))) void
blendRowUntintedAvx2(const QuadParams& params, int n, const float* __restrict u, const float* __restrict v,
                     const std::uint32_t* __restrict sample, std::uint32_t* __restrict colour)
{
    const __m256 L0 = _mm256_set1_ps(params.cornerLight[0]), L1 = _mm256_set1_ps(params.cornerLight[1]);
    const __m256 L2 = _mm256_set1_ps(params.cornerLight[2]), L3 = _mm256_set1_ps(params.cornerLight[3]);
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), full = _mm256_set1_ps(510.0f);
    const __m256i low = _mm256_set1_epi32(0xFF), opaque = _mm256_set1_epi32(int(0xFF000000u));
    for (int k = 0; k < n; k += 8) {
        const __m256 cu = _mm256_loadu_ps(u + k), cv = _mm256_loadu_ps(v + k);
        const __m256 restV = _mm256_sub_ps(one, cv);
        const __m256 left = _mm256_add_ps(_mm256_mul_ps(L0, restV), _mm256_mul_ps(L3, cv));
        const __m256 right = _mm256_add_ps(_mm256_mul_ps(L2, cv), _mm256_mul_ps(L1, restV));
        const __m256 raw =
            _mm256_add_ps(_mm256_mul_ps(left, _mm256_sub_ps(one, cu)), _mm256_mul_ps(right, cu));
        // max gives its second operand, 0, where raw is NaN or not above 0.
        const __m256 s = _mm256_min_ps(_mm256_max_ps(raw, zero), full);
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sample + k));
        const __m256 red = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), low));
        const __m256 green = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), low));
        const __m256 blue = _mm256_cvtepi32_ps(_mm256_and_si256(p, low));
        const __m256 litR = _mm256_mul_ps(red, s), litG = _mm256_mul_ps(green, s),
                     litB = _mm256_mul_ps(blue, s);
        __m256i unsure = _mm256_setzero_si256();
        __m256i r = productChannels(litR, unsure), g = productChannels(litG, unsure),
                b = productChannels(litB, unsure);
        if (!_mm256_testz_si256(unsure, unsure)) {
            r = roundedChannels(litR);
            g = roundedChannels(litG);
            b = roundedChannels(litB);
        }
        const __m256i out = _mm256_or_si256(_mm256_or_si256(opaque, _mm256_slli_epi32(r, 16)),
                                            _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
        if (k + 8 <= n) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(colour + k), out);
        } else {
            // The last pixels of the row alone.
            const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - k), lanes);
            _mm256_maskstore_epi32(reinterpret_cast<int*>(colour + k), keep, out);
        }
    }
}
#endif

} // namespace

void blendRow(const QuadParams& params, int n, const float* __restrict u, const float* __restrict v,
              const std::uint32_t* __restrict sample, std::uint32_t* __restrict colour)
{
    if (params.tint[0] != 0.0f || params.tint[1] != 0.0f || params.tint[2] != 0.0f)
        return blendRowPlain<true>(params, n, u, v, sample, colour);
#ifdef QORVA_BLEND_ROW_AVX2
    static const bool avx2 = cpuHasAvx2();
    if (avx2)
        return blendRowUntintedAvx2(params, n, u, v, sample, colour);
#endif
    blendRowPlain<false>(params, n, u, v, sample, colour);
}

} // namespace warp
