#include "document/shadow_draw_back.h"
#include "raster/cpu_features.h"

#include <QRectF>
#include <QTransform>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

constexpr QRgb opaque = 0xFF000000u;
// The painter fetches, blends and stores a span in runs of this many pixels.
constexpr int storeRun = 2048;
constexpr int fixedScale = 1 << 16;
constexpr int halfPoint = 1 << 15;

inline std::uint32_t mulHigh(std::uint32_t a, std::uint32_t b)
{
    return (a * b) >> 16;
}

// A 16-bit level rounded to 8 bits, as the toolkit's toArgb32 rounds it.
inline std::uint32_t to8(std::uint32_t v)
{
    v += 128;
    return (v - (v >> 8)) >> 8;
}

// A position clamped to the plane as the bilinear fetch clamps its pair of reads.
inline void pixelPair(int v, int limit, int& first, int& second)
{
    if (v < 0) {
        first = second = 0;
    } else if (v >= limit - 1) {
        first = second = limit - 1;
    } else {
        first = v;
        second = v + 1;
    }
}

void clearRun(QRgb* strip, qsizetype stride, int rows, int from, int to)
{
    for (int r = 0; r < rows; ++r)
        std::fill(strip + r * stride + from, strip + r * stride + to + 1, QRgb(0));
}

#if defined(__SSE2__)
// Whether the store onto a non-premultiplied ARGB32 picture runs the SSE4.1 conversion
// written out below: the processor has it, and invalid-operation exceptions are masked (with
// them unmasked the toolkit converts in integers instead).
bool storeAsWritten()
{
    // The toolkit also leaves out the processor features named in QT_NO_CPU_FEATURE; with
    // any named, the painter is left to decide.
    static const bool sse41 =
        __builtin_cpu_supports("sse4.1") && qEnvironmentVariableIsEmpty("QT_NO_CPU_FEATURE");
    return sse41 && (_mm_getcsr() & _MM_MASK_INVALID) != 0;
}

// The reciprocal of each lane times `scale`, as the toolkit works it out: the processor's
// estimate and one Newton step.
inline __m128 reciprocalTimes(__m128 a, float scale)
{
    __m128 r = _mm_rcp_ps(a);
    r = _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(r, _mm_mul_ps(r, a)));
    return _mm_mul_ps(r, _mm_set1_ps(scale));
}

inline __m128 reciprocalTimesSingle(__m128 a, float scale)
{
    __m128 r = _mm_rcp_ss(a);
    r = _mm_sub_ss(_mm_add_ss(r, r), _mm_mul_ss(r, _mm_mul_ss(r, a)));
    r = _mm_mul_ss(r, _mm_set_ss(scale));
    return _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0));
}

// 16-bit levels in 32-bit lanes rounded to 8 bits, as toArgb32 rounds them.
inline __m128i to8(__m128i v)
{
    v = _mm_add_epi32(v, _mm_set1_epi32(128));
    return _mm_srli_epi32(_mm_sub_epi32(v, _mm_srli_epi32(v, 8)), 8);
}

// One pixel of a run past its last group of four, as the store finishes a run: the level
// unpremultiplied through the single-lane reciprocal, then both channels to 8 bits.
inline QRgb storedPixel(std::uint32_t wide, std::uint32_t a16)
{
    if (a16 == 0)
        return 0;
    if (a16 != 0xFFFF) {
        const __m128 inverse = reciprocalTimesSingle(_mm_set1_ps(float(a16)), 65535.0f);
        const int v = _mm_cvtsi128_si32(_mm_cvtps_epi32(_mm_mul_ps(_mm_set1_ps(float(wide)), inverse)));
        wide = std::uint32_t(std::clamp(v, 0, 65535));
    }
    return to8(a16) << 24 | to8(wide) * 0x010101u;
}

// Four translucent greys unpremultiplied by their alphas' reciprocal (times 255) and saturated
// to a byte as the toolkit's packing saturates them; a transparent pixel's grey is 0.
inline __m128i unpremultipliedFour(__m128i c, __m128 inverse, __m128i transparent)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i grey = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(c), inverse));
    grey = _mm_packus_epi16(_mm_packs_epi32(grey, grey), zero);
    grey = _mm_unpacklo_epi16(_mm_unpacklo_epi8(grey, zero), zero);
    return _mm_andnot_si128(transparent, grey);
}

// Four grey pixels: the grey in each colour channel under the alpha already in the top byte.
inline __m128i greyPixels(__m128i alphaPart, __m128i grey)
{
    return _mm_or_si128(_mm_or_si128(alphaPart, _mm_slli_epi32(grey, 16)),
                        _mm_or_si128(_mm_slli_epi32(grey, 8), grey));
}

// Stores one run of 16-bit premultiplied grey pixels (level and alpha) as the toolkit's
// SSE4.1 store onto ARGB32 does: four at a time, converted in integers when all four are
// opaque and unpremultiplied in floating point otherwise (a transparent pixel stores as 0),
// then the last ones one at a time.
void storeRunOfPixels(const std::uint16_t* level, const std::uint16_t* alpha, int count, QRgb* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi32(0xFFFF);
    int i = 0;
    for (; i < count - 3; i += 4) {
        const __m128i c =
            _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(level + i)), zero);
        const __m128i a =
            _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + i)), zero);
        const __m128i grey = _mm_movemask_epi8(_mm_cmpeq_epi32(a, ones)) == 0xFFFF
                                 ? to8(c)
                                 : unpremultipliedFour(c, reciprocalTimes(_mm_cvtepi32_ps(a), 255.0f),
                                                       _mm_cmpeq_epi32(a, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), greyPixels(_mm_slli_epi32(to8(a), 24), grey));
    }
    for (; i < count; ++i)
        out[i] = storedPixel(level[i], alpha[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QORVA_DRAW_BACK_AVX2 1
// The groups of four of storeRunOfPixelsAlternating two at a time, for as many pairs as
// the run holds whole: the same conversions and products in wider registers, and the
// saturation to a byte as a clamp, which gives what the packing gives. Returns the pixels
// stored.
__attribute__((target("avx2"))) int storeEightsAlternating(const std::uint16_t* level, int count,
                                                           __m128 inverse4, __m128i transparent4,
                                                           __m128i alphaPart4, bool opaqueFour, QRgb* out)
{
    const __m256 inverse = _mm256_set_m128(inverse4, inverse4);
    const __m256i transparent = _mm256_set_m128i(transparent4, transparent4);
    const __m256i alphaPart = _mm256_set_m128i(alphaPart4, alphaPart4);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i byte = _mm256_set1_epi32(255);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i c = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(level + i)));
        __m256i grey;
        if (opaqueFour) {
            const __m256i v = _mm256_add_epi32(c, _mm256_set1_epi32(128));
            grey = _mm256_srli_epi32(_mm256_sub_epi32(v, _mm256_srli_epi32(v, 8)), 8);
        } else {
            grey = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c), inverse));
            grey = _mm256_andnot_si256(transparent, _mm256_min_epi32(_mm256_max_epi32(grey, zero), byte));
        }
        const __m256i pixel = _mm256_or_si256(_mm256_or_si256(alphaPart, _mm256_slli_epi32(grey, 16)),
                                              _mm256_or_si256(_mm256_slli_epi32(grey, 8), grey));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixel);
    }
    return i;
}
#endif

// storeRunOfPixels for a run whose alphas alternate, `even` at the even pixels and `odd` at
// the odd ones, as a row mixed from opaque plane pixels gives them: each group of four has
// the same alphas, so their reciprocal is worked out once, with the same instructions.
void storeRunOfPixelsAlternating(const std::uint16_t* level, std::uint32_t even, std::uint32_t odd, int count,
                                 QRgb* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi32(0xFFFF);
    const __m128i a = _mm_setr_epi32(int(even), int(odd), int(even), int(odd));
    const bool opaqueFour = _mm_movemask_epi8(_mm_cmpeq_epi32(a, ones)) == 0xFFFF;
    const __m128 inverse = reciprocalTimes(_mm_cvtepi32_ps(a), 255.0f);
    const __m128i transparent = _mm_cmpeq_epi32(a, zero);
    const __m128i alphaPart = _mm_slli_epi32(to8(a), 24);
    int i = 0;
#ifdef QORVA_DRAW_BACK_AVX2
    if (cpuHasAvx2())
        i = storeEightsAlternating(level, count, inverse, transparent, alphaPart, opaqueFour, out);
#endif
    for (; i < count - 3; i += 4) {
        const __m128i c =
            _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(level + i)), zero);
        const __m128i grey = opaqueFour ? to8(c) : unpremultipliedFour(c, inverse, transparent);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), greyPixels(alphaPart, grey));
    }
    for (; i < count; ++i)
        out[i] = storedPixel(level[i], (i & 1) ? odd : even);
}

// The level of each plane column from `from` up to `to` mixed from the two rows, as the
// fetch mixes it with the high halves of 16-bit products, for the largest multiple of eight
// of them, ANDing the pixels read into `all`; returns how many.
int mixColumnsInside(const QRgb* top, const QRgb* bottom, std::uint32_t disty, int from, int to,
                     std::uint16_t* out, QRgb& all)
{
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i wide = _mm_set1_epi16(257);
    const __m128i weightTop = _mm_set1_epi16(short(std::uint16_t(0x10000 - disty)));
    const __m128i weightBottom = _mm_set1_epi16(short(std::uint16_t(disty)));
    __m128i read = _mm_set1_epi32(-1);
    int k = from;
    for (; k + 7 <= to; k += 8, out += 8) {
        const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k));
        const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k + 4));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k + 4));
        read = _mm_and_si128(read, _mm_and_si128(_mm_and_si128(t0, t1), _mm_and_si128(b0, b1)));
        // Levels of a byte times 257 fill 16 bits exactly.
        __m128i v = _mm_mullo_epi16(_mm_packs_epi32(_mm_and_si128(t0, low), _mm_and_si128(t1, low)), wide);
        if (disty) {
            const __m128i w =
                _mm_mullo_epi16(_mm_packs_epi32(_mm_and_si128(b0, low), _mm_and_si128(b1, low)), wide);
            v = _mm_add_epi16(_mm_mulhi_epu16(v, weightTop), _mm_mulhi_epu16(w, weightBottom));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
    read = _mm_and_si128(read, _mm_shuffle_epi32(read, _MM_SHUFFLE(1, 0, 3, 2)));
    read = _mm_and_si128(read, _mm_shuffle_epi32(read, _MM_SHUFFLE(2, 3, 0, 1)));
    all &= QRgb(_mm_cvtsi128_si32(read));
    return k - from;
}
#else
int mixColumnsInside(const QRgb*, const QRgb*, std::uint32_t, int, int, std::uint16_t*, QRgb&)
{
    return 0;
}

bool storeAsWritten()
{
    return false;
}

void storeRunOfPixels(const std::uint16_t*, const std::uint16_t*, int, QRgb*) {}
void storeRunOfPixelsAlternating(const std::uint16_t*, std::uint32_t, std::uint32_t, int, QRgb*) {}
#endif

} // namespace

bool drawBack(const QImage& plane, QPoint origin, int scale, QRgb* strip, qsizetype stride,
              QPoint stripOrigin, int rows, int from, int to)
{
    const int width = plane.width();
    const int height = plane.height();
    if (width <= 0 || height <= 0 || from > to)
        return true;
    // A one-pixel picture is drawn as a filled rectangle of its colour, by other code.
    if ((width == 1 && height == 1) || (scale != 1 && scale != 2)) {
        clearRun(strip, stride, rows, from, to);
        return false;
    }
    // The device columns the plane covers, as strip columns.
    const int first = std::max(from, origin.x() - stripOrigin.x());
    const int last = std::min(to, origin.x() + scale * width - 1 - stripOrigin.x());
    if (first > last)
        return true;
    const uchar* bits = plane.constBits();
    const qsizetype planeStride = plane.bytesPerLine();
    auto planeRow = [&](int y) { return reinterpret_cast<const QRgb*>(bits + y * planeStride); };

    if (scale == 1) {
        // A copy: opaque pixels store as they are, translucent ones through the store's
        // unpremultiplying.
        thread_local std::vector<std::uint16_t> level, alpha;
        for (int r = 0; r < rows; ++r) {
            const int y = stripOrigin.y() + r - origin.y();
            if (y < 0 || y >= height)
                continue;
            const QRgb* source = planeRow(y) + (stripOrigin.x() + first - origin.x());
            QRgb* out = strip + r * stride + first;
            const int count = last - first + 1;
            QRgb all = opaque;
            for (int i = 0; i < count; ++i)
                all &= source[i];
            if ((all & opaque) == opaque) {
                std::copy(source, source + count, out);
                continue;
            }
            if (!storeAsWritten()) {
                clearRun(strip, stride, rows, from, to);
                return false;
            }
            level.resize(std::size_t(std::min(storeRun, count)));
            alpha.resize(level.size());
            for (int start = 0; start < count; start += storeRun) {
                const int n = std::min(storeRun, count - start);
                for (int i = 0; i < n; ++i) {
                    level[std::size_t(i)] = std::uint16_t((source[start + i] & 0xFF) * 257);
                    alpha[std::size_t(i)] = std::uint16_t((source[start + i] >> 24) * 257);
                }
                storeRunOfPixels(level.data(), alpha.data(), n, out + start);
            }
        }
        return true;
    }

    if (!storeAsWritten()) {
        clearRun(strip, stride, rows, from, to);
        return false;
    }
    // The texture mapping as the painter sets it up: its world matrix (translation, then the
    // scale), the drawing's target corner, and the 1/65536 nudge it adds before inverting.
    QTransform world;
    world.translate(-stripOrigin.x(), -stripOrigin.y());
    world.scale(scale, scale);
    const QRectF target(QPointF(origin.x() / scale, origin.y() / scale), QSizeF(width, height));
    QTransform copy = world;
    copy.translate(target.x(), target.y());
    QTransform delta;
    delta.translate(1.0 / 65536, 1.0 / 65536);
    const QTransform inverse = (delta * copy).inverted();
    const qreal m11 = inverse.m11(), m12 = inverse.m12(), m21 = inverse.m21(), m22 = inverse.m22();
    const qreal dx = inverse.dx(), dy = inverse.dy();
    const qreal f1 = m11 * m11 + m21 * m21;
    const qreal f2 = m12 * m12 + m22 * m22;
    const bool fastMatrix = f1 < 1e4 && f2 < 1e4 && f1 > (1.0 / 65536) && f2 > (1.0 / 65536) &&
                            std::abs(dx) < 1e4 && std::abs(dy) < 1e4;
    const int fdx = int(m11 * fixedScale);
    // Only the halving's scale of two is written out here.
    if (!fastMatrix || int(m12 * fixedScale) != 0 || fdx != fixedScale / 2) {
        clearRun(strip, stride, rows, from, to);
        return false;
    }
    // The rows the drawing fills (its columns are first to last).
    const QRectF filled = world.mapRect(target);
    const int fillTop = std::max(0, qRound(filled.y()));
    const int fillBottom = std::min(rows, qRound(filled.bottom())); // exclusive
    thread_local std::vector<std::uint16_t> level, alpha, mixed, mixedAlpha;
    level.resize(std::size_t(std::min(storeRun, last - first + 1)));
    alpha.resize(level.size());
    mixed.resize(level.size() / 2 + 3);
    mixedAlpha.resize(mixed.size());
    for (int r = fillTop; r < fillBottom; ++r) {
        for (int start = first; start <= last; start += storeRun) {
            const int count = std::min(storeRun, last - start + 1);
            const qreal cx = start + qreal(0.5);
            const qreal cy = r + qreal(0.5);
            const int fx = int((m21 * cy + m11 * cx + dx) * fixedScale) - halfPoint;
            const int fy = int((m22 * cy + m12 * cx + dy) * fixedScale) - halfPoint;
            int topRow = 0, bottomRow = 0;
            pixelPair(fy >> 16, height, topRow, bottomRow);
            const std::uint32_t disty = std::uint32_t(fy & 0xFFFF);
            const QRgb* top = planeRow(topRow);
            const QRgb* bottom = planeRow(bottomRow);
            // Pixel i samples at fx + i / 2 plane pixels: with j = (fx >> 15) + i half pixels,
            // it mixes plane columns j / 2 and the next (clamped to the plane) with the weight
            // (j odd ? 0x8000 : 0) + rest of the second.
            const int half = fx >> 15;
            const std::uint32_t rest = std::uint32_t(fx & 0x7FFF);
            const int k0 = half >> 1;
            const int k1 = ((half + count - 1) >> 1) + 1;
            // Levels first; the alphas only where the rows read are not opaque all along.
            QRgb all = opaque;
            auto mixColumn = [&](int k) {
                const int x = std::clamp(k, 0, width - 1);
                const QRgb t = top[x];
                const QRgb b = bottom[x];
                all &= t & b;
                std::uint32_t v = (t & 0xFF) * 257;
                if (disty)
                    v = mulHigh(v, 0x10000 - disty) + mulHigh((b & 0xFF) * 257, disty);
                mixed[std::size_t(k - k0)] = std::uint16_t(v);
            };
            int k = k0;
            for (; k <= k1 && k < 0; ++k)
                mixColumn(k);
            // Inside the plane the columns need no clamping: eight at a time.
            k += mixColumnsInside(top, bottom, disty, k, std::min(k1, width - 1), mixed.data() + (k - k0),
                                  all);
            for (; k <= k1; ++k)
                mixColumn(k);
            const bool opaqueRows = (all & opaque) == opaque;
            if (!opaqueRows)
                for (int k = k0; k <= k1; ++k) {
                    const int x = std::clamp(k, 0, width - 1);
                    std::uint32_t a = (top[x] >> 24) * 257;
                    if (disty)
                        a = mulHigh(a, 0x10000 - disty) + mulHigh((bottom[x] >> 24) * 257, disty);
                    mixedAlpha[std::size_t(k - k0)] = std::uint16_t(a);
                }
            // Even j weighs the second column by rest, odd j by 0x8000 + rest; a weight of 0
            // takes the first column as it is.
            const std::uint32_t evenWeight = rest;
            const std::uint32_t oddWeight = 0x8000 + rest;
            auto mixRow = [&](const std::uint16_t* m, std::uint16_t* out) {
                auto even = [&](int k) {
                    return evenWeight ? std::uint16_t(mulHigh(m[k], 0x10000 - evenWeight) +
                                                      mulHigh(m[k + 1], evenWeight))
                                      : m[k];
                };
                auto odd = [&](int k) {
                    return std::uint16_t(mulHigh(m[k], 0x10000 - oddWeight) + mulHigh(m[k + 1], oddWeight));
                };
                int i = 0;
                if (half & 1)
                    out[i++] = odd(0);
                // From here j = half + i is even and k = j / 2 - k0 steps by one for each pair.
                int k = ((half + i) >> 1) - k0;
                for (; i + 1 < count; i += 2, ++k) {
                    out[i] = even(k);
                    out[i + 1] = odd(k);
                }
                if (i < count)
                    out[i] = even(k);
            };
            mixRow(mixed.data(), level.data());
            if (opaqueRows) {
                // Every mixed alpha is the same, so every even pixel's alpha is one value and
                // every odd one's another.
                const std::uint32_t m =
                    disty ? mulHigh(0xFFFF, 0x10000 - disty) + mulHigh(0xFFFF, disty) : 0xFFFF;
                const std::uint32_t evenAlpha =
                    evenWeight ? std::uint16_t(mulHigh(m, 0x10000 - evenWeight) + mulHigh(m, evenWeight)) : m;
                const std::uint32_t oddAlpha =
                    std::uint16_t(mulHigh(m, 0x10000 - oddWeight) + mulHigh(m, oddWeight));
                const bool oddFirst = (half & 1) != 0;
                storeRunOfPixelsAlternating(level.data(), oddFirst ? oddAlpha : evenAlpha,
                                            oddFirst ? evenAlpha : oddAlpha, count,
                                            strip + r * stride + start);
                continue;
            }
            mixRow(mixedAlpha.data(), alpha.data());
            storeRunOfPixels(level.data(), alpha.data(), count, strip + r * stride + start);
        }
    }
    return true;
}
