#include "mapping/texel_row.h"

#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QORVA_TEXEL_ROW_AVX2 1
#endif

namespace warp {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double floatMax = std::numeric_limits<float>::max();

// One pixel: the arithmetic of texturePositionAt. Without folds the zero displacement is left
// out: i + u is never -0 (u is +0 or above, or NaN), so adding +0 changes no value.
// An upright design (cosine 1, sine 0) leaves out the rotation: a finite value times 0 is a
// zero that adding or subtracting leaves the other term as it is (a -0 sum only differs
// before the half is added), and an infinite or NaN one makes the sum NaN, position 0.
template <bool withFolds, bool upright>
inline void texelAt(const sampler::Setup& st, float fi, float fj, float u, float v, double dx, double dy,
                    int& texelX, int& texelY)
{
    const double px = withFolds ? double(fi + u) + dx : double(fi + u);
    const double py = withFolds ? double(fj + v) + dy : double(fj + v);
    const double gx = float((px - st.origin.x()) * st.scaleX);
    const double gy = float((py - st.origin.y()) * st.scaleY);
    double ax, ay;
    if (upright) {
        ax = std::fabs(gy) <= floatMax ? gx + 0.5 : nan;
        ay = std::fabs(gx) <= floatMax ? gy + 0.5 : nan;
    } else {
        ax = gx * st.cosine - gy * st.sine + 0.5;
        ay = gx * st.sine + gy * st.cosine + 0.5;
    }
    texelX = st.signX * sampler::texelCoordinate(ax) + st.offsetX;
    texelY = st.signY * sampler::texelCoordinate(ay) + st.offsetY;
}

template <bool withFolds, bool upright>
void texelRowPlain(const sampler::Setup& st, int i, int j, int from, int n, const float* u, const float* v,
                   const double* dx, const double* dy, int* __restrict texelX, int* __restrict texelY)
{
    for (int k = from; k < n; ++k)
        texelAt<withFolds, upright>(st, float(i), float(j), u[k], v[k], withFolds ? dx[k] : 0.0,
                                    withFolds ? dy[k] : 0.0, texelX[k], texelY[k]);
}

#ifdef QORVA_TEXEL_ROW_AVX2
// texelCoordinate of four values: below the lower limit (or NaN) the limit, above the upper
// one the upper; NaN then 0. max and min return their second operand for a NaN first one.
__attribute__((target("avx2"), always_inline)) inline __m128i texelCoordinates(__m256d a)
{
    const __m256d limit = _mm256_set1_pd(double(1 << 24)), lowLimit = _mm256_set1_pd(-double(1 << 24));
    const __m256d clamped = _mm256_min_pd(_mm256_max_pd(a, lowLimit), limit);
    const __m256d isNan = _mm256_cmp_pd(a, a, _CMP_UNORD_Q);
    return _mm256_cvttpd_epi32(_mm256_andnot_pd(isNan, clamped));
}

// Four pixels at a time in double precision, the same IEEE operations in the same order as
// texelAt (no fused multiply-add: the target has none), so every position is the same.
template <bool withFolds, bool upright>
__attribute__((target("avx2"))) void
texelRowAvx2(const sampler::Setup& st, int i, int j, int n, const float* u, const float* v, const double* dx,
             const double* dy, int* __restrict texelX, int* __restrict texelY)
{
    const __m128 fi = _mm_set1_ps(float(i)), fj = _mm_set1_ps(float(j));
    const __m256d ox = _mm256_set1_pd(st.origin.x()), oy = _mm256_set1_pd(st.origin.y());
    const __m256d sx = _mm256_set1_pd(st.scaleX), sy = _mm256_set1_pd(st.scaleY);
    const __m256d cosine = _mm256_set1_pd(st.cosine), sine = _mm256_set1_pd(st.sine);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m256d largest = _mm256_set1_pd(floatMax), notANumber = _mm256_set1_pd(nan);
    const __m128i signX = _mm_set1_epi32(st.signX), signY = _mm_set1_epi32(st.signY);
    const __m128i offsetX = _mm_set1_epi32(st.offsetX), offsetY = _mm_set1_epi32(st.offsetY);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        __m256d px = _mm256_cvtps_pd(_mm_add_ps(fi, _mm_loadu_ps(u + k)));
        __m256d py = _mm256_cvtps_pd(_mm_add_ps(fj, _mm_loadu_ps(v + k)));
        if (withFolds) {
            px = _mm256_add_pd(px, _mm256_loadu_pd(dx + k));
            py = _mm256_add_pd(py, _mm256_loadu_pd(dy + k));
        }
        const __m256d gx = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(px, ox), sx)));
        const __m256d gy = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(py, oy), sy)));
        __m256d ax, ay;
        if (upright) {
            const __m256d finiteX = _mm256_cmp_pd(_mm256_and_pd(gx, magnitude), largest, _CMP_LE_OQ);
            const __m256d finiteY = _mm256_cmp_pd(_mm256_and_pd(gy, magnitude), largest, _CMP_LE_OQ);
            ax = _mm256_blendv_pd(notANumber, _mm256_add_pd(gx, half), finiteY);
            ay = _mm256_blendv_pd(notANumber, _mm256_add_pd(gy, half), finiteX);
        } else {
            ax = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(gx, cosine), _mm256_mul_pd(gy, sine)), half);
            ay = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(gx, sine), _mm256_mul_pd(gy, cosine)), half);
        }
        const __m128i tx = _mm_add_epi32(_mm_mullo_epi32(signX, texelCoordinates(ax)), offsetX);
        const __m128i ty = _mm_add_epi32(_mm_mullo_epi32(signY, texelCoordinates(ay)), offsetY);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(texelX + k), tx);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(texelY + k), ty);
    }
    texelRowPlain<withFolds, upright>(st, i, j, k, n, u, v, dx, dy, texelX, texelY);
}
#endif

template <bool withFolds, bool upright>
void texelRowFor(const sampler::Setup& st, int i, int j, int n, const float* u, const float* v,
                 const double* dx, const double* dy, int* __restrict texelX, int* __restrict texelY)
{
#ifdef QORVA_TEXEL_ROW_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return texelRowAvx2<withFolds, upright>(st, i, j, n, u, v, dx, dy, texelX, texelY);
#endif
    texelRowPlain<withFolds, upright>(st, i, j, 0, n, u, v, dx, dy, texelX, texelY);
}

} // namespace

void texelRow(const sampler::Setup& st, int i, int j, int n, const float* u, const float* v, const double* dx,
              const double* dy, int* __restrict texelX, int* __restrict texelY)
{
    const bool upright = st.cosine == 1.0 && st.sine == 0.0;
    if (dx && dy) {
        if (upright)
            texelRowFor<true, true>(st, i, j, n, u, v, dx, dy, texelX, texelY);
        else
            texelRowFor<true, false>(st, i, j, n, u, v, dx, dy, texelX, texelY);
    } else if (upright) {
        texelRowFor<false, true>(st, i, j, n, u, v, dx, dy, texelX, texelY);
    } else {
        texelRowFor<false, false>(st, i, j, n, u, v, dx, dy, texelX, texelY);
    }
}

} // namespace warp
