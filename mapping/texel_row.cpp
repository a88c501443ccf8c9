#include "mapping/texel_row.h"
#include "raster/cpu_features.h"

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

// (p - origin) * scale rounded to single precision, four pixels.
__attribute__((target("avx2"), always_inline)) inline __m128 scaled(__m256d p, __m256d origin, __m256d scale)
{
    return _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(p, origin), scale));
}

__attribute__((target("avx2"), always_inline)) inline __m256i combine(__m128i low, __m128i high)
{
    return _mm256_set_m128i(high, low);
}

// texelCoordinates of g + 0.5 for an upright design, NaN where the other axis' value is not
// finite (texelAt).
__attribute__((target("avx2"), always_inline)) inline __m128i uprightCoordinates(__m128 g, __m128 other)
{
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m256d gd = _mm256_cvtps_pd(g), od = _mm256_cvtps_pd(other);
    const __m256d finite = _mm256_cmp_pd(_mm256_and_pd(od, magnitude), _mm256_set1_pd(floatMax), _CMP_LE_OQ);
    return texelCoordinates(
        _mm256_blendv_pd(_mm256_set1_pd(nan), _mm256_add_pd(gd, _mm256_set1_pd(0.5)), finite));
}

// Lanes whose magnitude is below 2^24 (not a NaN).
__attribute__((target("avx2"), always_inline)) inline __m256d within(__m256d a)
{
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    return _mm256_cmp_pd(_mm256_and_pd(a, magnitude), _mm256_set1_pd(double(1 << 24)), _CMP_LT_OQ);
}

// Eight pixels at a time, in two halves of four in double precision: the same IEEE operations
// in the same order as texelAt (no fused multiply-add: the target has none), so every
// position is the same. Where all eight values to convert lie within 2^24, no limit, NaN or
// infinity comes into play: the conversion is then the truncation alone.
template <bool withFolds, bool upright>
__attribute__((target("avx2"))) void
texelRowAvx2(const sampler::Setup& st, int i, int j, int n, const float* u, const float* v, const double* dx,
             const double* dy, int* __restrict texelX, int* __restrict texelY)
{
    const __m256 fi = _mm256_set1_ps(float(i)), fj = _mm256_set1_ps(float(j));
    const __m256d ox = _mm256_set1_pd(st.origin.x()), oy = _mm256_set1_pd(st.origin.y());
    const __m256d sx = _mm256_set1_pd(st.scaleX), sy = _mm256_set1_pd(st.scaleY);
    const __m256d cosine = _mm256_set1_pd(st.cosine), sine = _mm256_set1_pd(st.sine);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256 magnitudeF = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 limitF = _mm256_set1_ps(float(1 << 24));
    // Mirroring is a sign of 1 or -1: sign_epi32 multiplies by it.
    const __m256i signX = _mm256_set1_epi32(st.signX), signY = _mm256_set1_epi32(st.signY);
    const __m256i offsetX = _mm256_set1_epi32(st.offsetX), offsetY = _mm256_set1_epi32(st.offsetY);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 pu = _mm256_add_ps(fi, _mm256_loadu_ps(u + k));
        const __m256 pv = _mm256_add_ps(fj, _mm256_loadu_ps(v + k));
        __m256d px0 = _mm256_cvtps_pd(_mm256_castps256_ps128(pu)),
                px1 = _mm256_cvtps_pd(_mm256_extractf128_ps(pu, 1));
        __m256d py0 = _mm256_cvtps_pd(_mm256_castps256_ps128(pv)),
                py1 = _mm256_cvtps_pd(_mm256_extractf128_ps(pv, 1));
        if (withFolds) {
            px0 = _mm256_add_pd(px0, _mm256_loadu_pd(dx + k));
            px1 = _mm256_add_pd(px1, _mm256_loadu_pd(dx + k + 4));
            py0 = _mm256_add_pd(py0, _mm256_loadu_pd(dy + k));
            py1 = _mm256_add_pd(py1, _mm256_loadu_pd(dy + k + 4));
        }
        const __m128 fx0 = scaled(px0, ox, sx), fx1 = scaled(px1, ox, sx);
        const __m128 fy0 = scaled(py0, oy, sy), fy1 = scaled(py1, oy, sy);
        __m256i tx, ty;
        if (upright) {
            // Both below 2^24 in magnitude (a NaN is not): the other's finiteness holds, and
            // g + 0.5 lies inside the limits.
            const __m256 gx = _mm256_set_m128(fx1, fx0), gy = _mm256_set_m128(fy1, fy0);
            const __m256 inside =
                _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(gx, magnitudeF), limitF, _CMP_LT_OQ),
                              _mm256_cmp_ps(_mm256_and_ps(gy, magnitudeF), limitF, _CMP_LT_OQ));
            if (_mm256_movemask_ps(inside) == 0xFF) {
                tx = combine(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(fx0), half)),
                             _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(fx1), half)));
                ty = combine(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(fy0), half)),
                             _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(fy1), half)));
            } else {
                tx = combine(uprightCoordinates(fx0, fy0), uprightCoordinates(fx1, fy1));
                ty = combine(uprightCoordinates(fy0, fx0), uprightCoordinates(fy1, fx1));
            }
        } else {
            const __m256d gx0 = _mm256_cvtps_pd(fx0), gx1 = _mm256_cvtps_pd(fx1);
            const __m256d gy0 = _mm256_cvtps_pd(fy0), gy1 = _mm256_cvtps_pd(fy1);
            const __m256d ax0 =
                _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(gx0, cosine), _mm256_mul_pd(gy0, sine)), half);
            const __m256d ax1 =
                _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(gx1, cosine), _mm256_mul_pd(gy1, sine)), half);
            const __m256d ay0 =
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(gx0, sine), _mm256_mul_pd(gy0, cosine)), half);
            const __m256d ay1 =
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(gx1, sine), _mm256_mul_pd(gy1, cosine)), half);
            // Inside the limits (a NaN is not) the conversion is the truncation alone.
            const __m256d inside = _mm256_and_pd(_mm256_and_pd(within(ax0), within(ax1)),
                                                 _mm256_and_pd(within(ay0), within(ay1)));
            if (_mm256_movemask_pd(inside) == 0xF) {
                tx = combine(_mm256_cvttpd_epi32(ax0), _mm256_cvttpd_epi32(ax1));
                ty = combine(_mm256_cvttpd_epi32(ay0), _mm256_cvttpd_epi32(ay1));
            } else {
                tx = combine(texelCoordinates(ax0), texelCoordinates(ax1));
                ty = combine(texelCoordinates(ay0), texelCoordinates(ay1));
            }
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(texelX + k),
                            _mm256_add_epi32(_mm256_sign_epi32(tx, signX), offsetX));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(texelY + k),
                            _mm256_add_epi32(_mm256_sign_epi32(ty, signY), offsetY));
    }
    texelRowPlain<withFolds, upright>(st, i, j, k, n, u, v, dx, dy, texelX, texelY);
}
#endif

template <bool withFolds, bool upright>
void texelRowFor(const sampler::Setup& st, int i, int j, int n, const float* u, const float* v,
                 const double* dx, const double* dy, int* __restrict texelX, int* __restrict texelY)
{
#ifdef QORVA_TEXEL_ROW_AVX2
    static const bool avx2 = cpuHasAvx2();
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
