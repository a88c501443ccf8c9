#include "mapping/shading.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "document/document.h"
#include "document/grid.h"
#include "mapping/edge_alpha.h"
#include "raster/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QORVA_SHADING_AVX2 1
#endif

namespace {
// Below this many box pixels the threads cost more than they save.
constexpr long long parallelPixels = 64 * 1024;
// Above this many box pixels a table of all 65536 strength mixes is cheaper than the mixes.
constexpr long long strengthMixPixels = 256 * 1024;

// 255 above 255, 0 below 0, else v + 0.5 truncated; written as a clamp so that it needs no
// branch, and so that a NaN (a shade strength no editor writes) gives 0.
inline int roundChannel(double v)
{
    return int(std::max(0.0, std::min(v, 255.0)) + 0.5);
}

inline QRgb opaque(int r, int g, int b)
{
    return 0xFF000000u | (QRgb(r) << 16) | (QRgb(g) << 8) | QRgb(b);
}

inline bool bitSet(const uchar* row, int x)
{
    return row[x >> 3] & (0x80 >> (x & 7));
}

// Target weight a, neighbour weight 255 - a; both products are integers.
inline int edgeBlend(int t, int n, int a)
{
    return roundChannel(double(t * a) / 255 + double((255 - a) * n) / 255);
}

inline int brightnessSum(QRgb p)
{
    return qRed(p) + qGreen(p) + qBlue(p);
}

struct ShadeContext {
    int boxWidth = 0;
    int boxHeight = 0;
    int left = 0;
    int top = 0;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0; // box columns and rows that lie on the target
    uchar* target = nullptr;
    qsizetype targetStride = 0;
    const uchar* color = nullptr;
    qsizetype colorStride = 0;
    const uchar* mask = nullptr;
    qsizetype maskStride = 0;
    const EdgeAlpha* edge = nullptr; // none for a box below 3 x 3 and for the no-design mode
    const uchar* model = nullptr;    // none when the model mask restricts nothing
    qsizetype modelStride = 0;
    int modelWidth = 0;
    int modelHeight = 0;
    const uchar* photo = nullptr; // none when the brightness comes from the target
    qsizetype photoStride = 0;
    int photoWidth = 0;
    int photoHeight = 0;
    double g = 0;
    double d = 0;
    double strength = 100;
    const double* modulationBySum = nullptr;   // factor per brightness sum 0..765
    bool factorsNonNegative = false;           // every factor finite and not below 0
    const std::uint8_t* modulated = nullptr;   // R(channel x factor) per (sum, channel), or none
    const std::uint8_t* strengthMix = nullptr; // covered result per (design, target) pair, or none
    const std::int32_t* shadeMap = nullptr;    // relief factors, none when not applied
    bool avx2 = false;                         // the processor has AVX2

    const QRgb* colorRow(int y) const { return reinterpret_cast<const QRgb*>(color + y * colorStride); }
};

// The design colour an edge pixel blends toward: the first covered 4-neighbour, only the
// inward one on the box border; the pixel's own colour when none is covered.
QRgb neighbourColor(const ShadeContext& c, int x, int y)
{
    const EdgeAlpha& e = *c.edge;
    const int w = c.boxWidth;
    const int h = c.boxHeight;
    if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
        if (e.covered(x - 1, y))
            return c.colorRow(y)[x - 1];
        if (e.covered(x + 1, y))
            return c.colorRow(y)[x + 1];
        if (e.covered(x, y + 1))
            return c.colorRow(y + 1)[x];
        if (e.covered(x, y - 1))
            return c.colorRow(y - 1)[x];
    } else {
        if (y == 0 && e.covered(x, 1))
            return c.colorRow(1)[x];
        if (y == h - 1 && e.covered(x, h - 2))
            return c.colorRow(h - 2)[x];
        if (x == 0 && e.covered(1, y))
            return c.colorRow(y)[1];
        if (x == w - 1 && e.covered(w - 2, y))
            return c.colorRow(y)[w - 2];
    }
    return c.colorRow(y)[x];
}

// Brightness factor of the photo modulation from a brightness sum of red, green and blue.
inline double modulation(double g, double d, int sum)
{
    return ((sum / 3.0) * (1.0 / 128) * g * d + 10 - d) / 10;
}

// A covered pixel's channel under a shade strength other than 100.
inline int strengthChannel(int design, int target, double strength)
{
    return roundChannel((design - target) / 100.0 * strength + target);
}

#ifdef QORVA_SHADING_AVX2
// The table entry of each lane: its row offset plus the low byte of its channel.
__attribute__((target("avx2"), always_inline)) inline __m256i tableByte(const std::uint8_t* table,
                                                                        __m256i row, __m256i channel)
{
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i at = _mm256_add_epi32(row, _mm256_and_si256(channel, low));
    return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table), at, 1), low);
}

// Four channel values times their factors, rounded as roundChannel rounds: the same
// product, then the clamp with the operands in the same order (the minimum returns its
// second operand and the maximum its first when a NaN is compared, so that a NaN gives 0
// here too), then + 0.5 and truncation. With every factor finite and not negative no
// product is below 0 or NaN (-0 rounds to 0 either way), and the maximum is left out.
template <bool NonNegative>
__attribute__((target("avx2"), always_inline)) inline __m128i roundFour(__m128i v, __m256d factor)
{
    const __m256d product = _mm256_mul_pd(_mm256_cvtepi32_pd(v), factor);
    __m256d clamped = _mm256_min_pd(_mm256_set1_pd(255.0), product);
    if (!NonNegative)
        clamped = _mm256_max_pd(clamped, _mm256_setzero_pd());
    return _mm256_cvttpd_epi32(_mm256_add_pd(clamped, _mm256_set1_pd(0.5)));
}

// The same for eight values, the first four with the first four factors.
template <bool NonNegative>
__attribute__((target("avx2"), always_inline)) inline __m256i roundEight(__m256i v, __m256d factorLow,
                                                                         __m256d factorHigh)
{
    return _mm256_setr_m128i(roundFour<NonNegative>(_mm256_castsi256_si128(v), factorLow),
                             roundFour<NonNegative>(_mm256_extracti128_si256(v, 1), factorHigh));
}

// Eight covered pixels of the photo-modulated mode, computed in double lanes from the
// factors by brightness sum: the 766 factors stay in the first-level cache, where a table
// of every rounded product would not.
template <bool NonNegative>
__attribute__((target("avx2"), always_inline)) inline void
modulateEight(const QRgb* design, const QRgb* brightness, const double* modulationBySum, QRgb* target)
{
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(design));
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(brightness));
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 16), low),
                                                          _mm256_and_si256(_mm256_srli_epi32(p, 8), low)),
                                         _mm256_and_si256(p, low));
    // The masked form with a zero start, which every lane overwrites: the plain form starts
    // from an undefined register.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    const __m256d factorLow =
        _mm256_mask_i32gather_pd(_mm256_setzero_pd(), modulationBySum, _mm256_castsi256_si128(sum), all, 8);
    const __m256d factorHigh = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), modulationBySum,
                                                        _mm256_extracti128_si256(sum, 1), all, 8);
    const __m256i r =
        roundEight<NonNegative>(_mm256_and_si256(_mm256_srli_epi32(s, 16), low), factorLow, factorHigh);
    const __m256i g =
        roundEight<NonNegative>(_mm256_and_si256(_mm256_srli_epi32(s, 8), low), factorLow, factorHigh);
    const __m256i b = roundEight<NonNegative>(_mm256_and_si256(s, low), factorLow, factorHigh);
    const __m256i out =
        _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(int(0xFF000000u)), _mm256_slli_epi32(r, 16)),
                        _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), out);
}

// Eight covered pixels under a shade strength other than 100 through the table of mixes
// (design channel x 256 + picture channel): the same look-ups as one pixel at a time,
// gathered. The table has three bytes past its last entry, so that every gathered word
// lies inside it.
__attribute__((target("avx2"), always_inline)) inline void mixEight(const QRgb* design,
                                                                    const std::uint8_t* table, QRgb* target)
{
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(design));
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(target));
    const __m256i r = tableByte(table, _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(s, 16), low), 8),
                                _mm256_srli_epi32(t, 16));
    const __m256i g = tableByte(table, _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(s, 8), low), 8),
                                _mm256_srli_epi32(t, 8));
    const __m256i b = tableByte(table, _mm256_slli_epi32(_mm256_and_si256(s, low), 8), t);
    const __m256i out =
        _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(int(0xFF000000u)), _mm256_slli_epi32(r, 16)),
                        _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), out);
}

// Eight covered pixels of the copy mode: the design, opaque.
__attribute__((target("avx2"), always_inline)) inline void copyEight(const QRgb* design, QRgb* target)
{
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(design));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target),
                        _mm256_or_si256(s, _mm256_set1_epi32(int(0xFF000000u))));
}

// Eight covered pixels of the no-design mode without relief: each channel t + s - 255 held
// at 0, which is t less (255 - s) saturated; opaque.
__attribute__((target("avx2"), always_inline)) inline void darkenEight(const QRgb* shade, QRgb* target)
{
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shade));
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(target));
    const __m256i darker = _mm256_subs_epu8(t, _mm256_xor_si256(s, _mm256_set1_epi32(-1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target),
                        _mm256_or_si256(darker, _mm256_set1_epi32(int(0xFF000000u))));
}

// Runs of eights, each run one call: the constants are set up once per run, not once per
// eight pixels, and the loop body is scheduled as a whole.
template <bool NonNegative>
__attribute__((target("avx2"))) void modulateEights(const QRgb* design, const QRgb* brightness,
                                                    const double* modulationBySum, QRgb* target, int eights)
{
    for (int k = 0; k < 8 * eights; k += 8)
        modulateEight<NonNegative>(design + k, brightness + k, modulationBySum, target + k);
}

__attribute__((target("avx2"))) void mixEights(const QRgb* design, const std::uint8_t* table, QRgb* target,
                                               int eights)
{
    for (int k = 0; k < 8 * eights; k += 8)
        mixEight(design + k, table, target + k);
}

__attribute__((target("avx2"))) void copyEights(const QRgb* design, QRgb* target, int eights)
{
    for (int k = 0; k < 8 * eights; k += 8)
        copyEight(design + k, target + k);
}

__attribute__((target("avx2"))) void darkenEights(const QRgb* shade, QRgb* target, int eights)
{
    for (int k = 0; k < 8 * eights; k += 8)
        darkenEight(shade + k, target + k);
}
#endif

template <ShadeMode M> void shadeRow(const ShadeContext& c, int y)
{
    const int docY = c.top + y;
    QRgb* target = reinterpret_cast<QRgb*>(c.target + docY * c.targetStride) + c.left;
    const QRgb* color = c.colorRow(y);
    const uchar* mask = c.mask + y * c.maskStride;
    const std::uint8_t* alpha = c.edge ? c.edge->alphaRow(y) : nullptr;
    const uchar* marked = c.edge ? c.edge->markedRow(y) : nullptr;
    const uchar* model = c.model && docY < c.modelHeight ? c.model + docY * c.modelStride : nullptr;
    // Box columns past the model mask's width are not restricted by it.
    const int modelEnd = model ? std::min(c.x1, c.modelWidth - c.left) : c.x0;
    const QRgb* photo = nullptr;
    int photoEnd = c.x0;
    if (M == ShadeMode::PhotoModulated && c.photo && docY < c.photoHeight) {
        photo = reinterpret_cast<const QRgb*>(c.photo + docY * c.photoStride) + c.left;
        photoEnd = std::min(c.x1, c.photoWidth - c.left);
    }
    const std::int32_t* relief = M == ShadeMode::NoDesign && c.shadeMap && y < c.boxHeight - 1
                                     ? c.shadeMap + std::size_t(y) * c.boxWidth
                                     : nullptr;
    const int reliefEnd = c.boxWidth - 1;

    // One pixel that passed the model test; every pixel reads and writes only its own target.
    auto shadePixel = [&](int x, bool covered) __attribute__((always_inline))
    {
        // The picture is read only where it is written: a pixel left alone costs no load.
        if (M == ShadeMode::NoDesign) {
            if (!covered)
                return;
            const QRgb t = target[x];
            // Subtractive: a white shade leaves the picture, black blackens it.
            const QRgb s = color[x];
            int r = std::clamp(qRed(t) + qRed(s) - 255, 0, 255);
            int g = std::clamp(qGreen(t) + qGreen(s) - 255, 0, 255);
            int b = std::clamp(qBlue(t) + qBlue(s) - 255, 0, 255);
            if (relief && x < reliefEnd) {
                const double f = relief[x] / 100.0;
                r = roundChannel(r * f);
                g = roundChannel(g * f);
                b = roundChannel(b * f);
            }
            target[x] = opaque(r, g, b);
            return;
        }

        if (covered) {
            const QRgb s = color[x];
            if (M == ShadeMode::Copy) {
                target[x] = s | 0xFF000000u;
            } else if (M == ShadeMode::PhotoModulated) {
                const QRgb source = x < photoEnd ? photo[x] : target[x];
                const int sum = brightnessSum(source);
                if (c.modulated) {
                    const std::uint8_t* row = c.modulated + sum * 256;
                    target[x] = opaque(row[qRed(s)], row[qGreen(s)], row[qBlue(s)]);
                } else {
                    const double m = c.modulationBySum[sum];
                    target[x] = opaque(roundChannel(qRed(s) * m), roundChannel(qGreen(s) * m),
                                       roundChannel(qBlue(s) * m));
                }
            } else if (c.strengthMix) {
                const QRgb t = target[x];
                const std::uint8_t* mix = c.strengthMix;
                target[x] = opaque(mix[qRed(s) << 8 | qRed(t)], mix[qGreen(s) << 8 | qGreen(t)],
                                   mix[qBlue(s) << 8 | qBlue(t)]);
            } else {
                const QRgb t = target[x];
                const double k = c.strength;
                target[x] =
                    opaque(strengthChannel(qRed(s), qRed(t), k), strengthChannel(qGreen(s), qGreen(t), k),
                           strengthChannel(qBlue(s), qBlue(t), k));
            }
            return;
        }

        // Only the marked uncovered pixels have an alpha above 0 (and none reaches 255).
        if (!alpha || !bitSet(marked, x))
            return;
        const int a = alpha[x];
        const QRgb t = target[x];
        const QRgb n = neighbourColor(c, x, y);
        if (M == ShadeMode::Copy) {
            target[x] = opaque(edgeBlend(qRed(t), qRed(n), a), edgeBlend(qGreen(t), qGreen(n), a),
                               edgeBlend(qBlue(t), qBlue(n), a));
        } else if (M == ShadeMode::PhotoModulated) {
            const QRgb source = x < photoEnd ? photo[x] : t;
            const double m = c.modulationBySum[brightnessSum(source)];
            target[x] = opaque(edgeBlend(qRed(t), roundChannel(qRed(n) * m), a),
                               edgeBlend(qGreen(t), roundChannel(qGreen(n) * m), a),
                               edgeBlend(qBlue(t), roundChannel(qBlue(n) * m), a));
        } else {
            const double k = c.strength;
            auto mix = [&](int tc, int nc) {
                return roundChannel(tc + (edgeBlend(tc, nc, a) - tc) / 100.0 * k);
            };
            target[x] = opaque(mix(qRed(t), qRed(n)), mix(qGreen(t), qGreen(n)), mix(qBlue(t), qBlue(n)));
        }
    };
    // Pixels x .. x + 7 all pass the model test: past its end, or their eight bits set.
    auto modelPasses8 = [&](int x) {
        if (x >= modelEnd)
            return true;
        if (x + 8 > modelEnd)
            return false;
        const int bit = c.left + x;
        const uchar* at = model + (bit >> 3);
        const int shift = bit & 7;
        const unsigned eight =
            shift == 0 ? at[0] : ((unsigned(at[0]) << shift) | (at[1] >> (8 - shift))) & 0xFFu;
        return eight == 0xFFu;
    };

#ifdef QORVA_SHADING_AVX2
    // Covered pixels eight at a time where the mode allows it, from x to the end of the run
    // of whole eights that are covered and inside the model; false leaves x to shadePixel.
    auto eightsAtOnce = [&](int x, int& end) {
        // The brightness comes from the photograph, or from the picture where there is none.
        const bool modulate = M == ShadeMode::PhotoModulated && (!photo || x + 8 <= photoEnd);
        if (!(modulate || (M == ShadeMode::Strength && c.strengthMix) || M == ShadeMode::Copy ||
              (M == ShadeMode::NoDesign && !relief)))
            return false;
        const int limit = modulate && photo ? std::min(c.x1, photoEnd) : c.x1;
        end = x + 8;
        while (end + 8 <= limit && mask[end >> 3] == 0 && modelPasses8(end))
            end += 8;
        const int eights = (end - x) / 8;
        if (M == ShadeMode::PhotoModulated && c.factorsNonNegative)
            modulateEights<true>(color + x, photo ? photo + x : target + x, c.modulationBySum, target + x,
                                 eights);
        else if (M == ShadeMode::PhotoModulated)
            modulateEights<false>(color + x, photo ? photo + x : target + x, c.modulationBySum, target + x,
                                  eights);
        else if (M == ShadeMode::Strength)
            mixEights(color + x, c.strengthMix, target + x, eights);
        else if (M == ShadeMode::Copy)
            copyEights(color + x, target + x, eights);
        else
            darkenEights(color + x, target + x, eights);
        return true;
    };
#endif
    for (int x = c.x0; x < c.x1;) {
        // Eight uncovered pixels without an alpha leave their targets as they are.
        if ((x & 7) == 0 && x + 8 <= c.x1 && mask[x >> 3] == 0xFF && (!marked || marked[x >> 3] == 0)) {
            x += 8;
            continue;
        }
        // Eight covered pixels inside the model need no test of their own.
        if ((x & 7) == 0 && x + 8 <= c.x1 && mask[x >> 3] == 0 && modelPasses8(x)) {
#ifdef QORVA_SHADING_AVX2
            int end;
            if (c.avx2 && eightsAtOnce(x, end)) {
                x = end;
                continue;
            }
#endif
            for (int k = 0; k < 8; ++k)
                shadePixel(x + k, true);
            x += 8;
            continue;
        }
        if (x >= modelEnd || bitSet(model, c.left + x))
            shadePixel(x, !bitSet(mask, x));
        ++x;
    }
}

// Every pixel reads and writes only its own target pixel, so rows run in any order with
// the same result; rows are handed out in small batches so that a busy core holds no one up.
template <ShadeMode M> void shadeRows(const ShadeContext& c)
{
    const long long pixels = (long long)(c.x1 - c.x0) * (c.y1 - c.y0);
#pragma omp parallel for schedule(dynamic, 16) if (pixels >= parallelPixels)
    for (int y = c.y0; y < c.y1; ++y)
        shadeRow<M>(c, y);
}

// The one-bit images are read raw, most significant bit first.
QImage asMono(const QImage& image)
{
    return image.format() == QImage::Format_Mono ? image : image.convertToFormat(QImage::Format_Mono);
}

QImage as32(const QImage& image, QImage::Format fallback)
{
    return image.depth() == 32 ? image : image.convertToFormat(fallback);
}
} // namespace

ShadeMode shadeModeFor(const Data3D3& grid, int photoModulation)
{
    if (!grid.paintsDesign())
        return ShadeMode::NoDesign;
    if (grid.shadeStrength == 100.0)
        return photoModulation == 0 ? ShadeMode::Copy : ShadeMode::PhotoModulated;
    return ShadeMode::Strength;
}

void shadeGridArea(const Data3D3& grid, const TN3D& document, QImage& target, int width, int height,
                   int photoModulation, int photoModulationStrength, bool modelOnly)
{
    const int bw = grid.boxWidth;
    const int bh = grid.boxHeight;
    // A grid that reached no pixel has an empty box; a box whose crop images do not match
    // it has nothing that can be read safely.
    if (bw < 1 || bh < 1 || target.isNull() || target.depth() != 32)
        return;
    if (grid.areaColor.size() != QSize(bw, bh) || grid.areaMask.size() != QSize(bw, bh))
        return;

    ShadeContext c;
    c.boxWidth = bw;
    c.boxHeight = bh;
    c.left = grid.left;
    c.top = grid.top;
    // Clip the box to the picture once instead of testing every pixel.
    const long long docW = std::min(width, target.width());
    const long long docH = std::min(height, target.height());
    c.x0 = int(std::max<long long>(0, -(long long)c.left));
    c.x1 = int(std::min<long long>(bw, docW - c.left));
    c.y0 = int(std::max<long long>(0, -(long long)c.top));
    c.y1 = int(std::min<long long>(bh, docH - c.top));
    if (c.x0 >= c.x1 || c.y0 >= c.y1)
        return;

    const ShadeMode mode = shadeModeFor(grid, photoModulation);
    const QImage color = as32(grid.areaColor, QImage::Format_ARGB32);
    const QImage mask = asMono(grid.areaMask);
    c.color = color.constBits();
    c.colorStride = color.bytesPerLine();
    c.mask = mask.constBits();
    c.maskStride = mask.bytesPerLine();

    // The no-design mode never looks at edge alphas.
    std::optional<EdgeAlpha> edge;
    if (mode != ShadeMode::NoDesign && bw >= 3 && bh >= 3) {
        edge.emplace(mask);
        edge->smooth();
        c.edge = &*edge;
    }

    // A document without a model mask restricts nothing, like an all-1 mask.
    QImage model;
    if (modelOnly && !document.modelMask.isNull()) {
        model = asMono(document.modelMask);
        c.model = model.constBits();
        c.modelStride = model.bytesPerLine();
        c.modelWidth = model.width();
        c.modelHeight = model.height();
    }

    QImage photo;
    if (mode == ShadeMode::PhotoModulated) {
        c.g = std::abs(photoModulation) / 50.0;
        c.d = photoModulationStrength / 10.0;
        if (photoModulation > 0) {
            const QImage& source = document.retouchedPhoto && !document.retouchedPhoto->isNull()
                                       ? *document.retouchedPhoto
                                       : document.photo;
            // Where there is no photograph the picture itself, which started as one, gives
            // the brightness.
            if (!source.isNull()) {
                photo = as32(source, QImage::Format_RGB32);
                c.photo = photo.constBits();
                c.photoStride = photo.bytesPerLine();
                c.photoWidth = photo.width();
                c.photoHeight = photo.height();
            }
        }
    }
    c.strength = grid.shadeStrength;

    // The per-pixel factors and mixes depend on a few byte values only: evaluated once per
    // value with the same arithmetic, then looked up.
    std::array<double, 766> modulationBySum;
    if (mode == ShadeMode::PhotoModulated) {
        for (int sum = 0; sum <= 765; ++sum)
            modulationBySum[std::size_t(sum)] = modulation(c.g, c.d, sum);
        c.modulationBySum = modulationBySum.data();
        c.factorsNonNegative = std::all_of(modulationBySum.begin(), modulationBySum.end(), [](double m) {
            return m >= 0 && m <= std::numeric_limits<double>::max();
        });
    }
#ifdef QORVA_SHADING_AVX2
    static const bool avx2 = cpuHasAvx2();
    c.avx2 = avx2;
#endif

    // The AVX2 rows compute the products in double lanes faster than they look them up.
    std::vector<std::uint8_t> modulated;
    if (mode == ShadeMode::PhotoModulated && !c.avx2 &&
        (long long)(c.x1 - c.x0) * (c.y1 - c.y0) >= strengthMixPixels) {
        modulated.resize(766 * 256);
        for (int sum = 0; sum <= 765; ++sum)
            for (int v = 0; v < 256; ++v)
                modulated[std::size_t(sum * 256 + v)] =
                    std::uint8_t(roundChannel(v * modulationBySum[std::size_t(sum)]));
        c.modulated = modulated.data();
    }
    std::vector<std::uint8_t> strengthMix;
    if (mode == ShadeMode::Strength && (long long)(c.x1 - c.x0) * (c.y1 - c.y0) >= strengthMixPixels) {
        // Three bytes past the last entry for the gathered look-ups.
        strengthMix.resize(256 * 256 + 3, 0);
        for (int design = 0; design < 256; ++design)
            for (int t = 0; t < 256; ++t)
                strengthMix[std::size_t(design << 8 | t)] =
                    std::uint8_t(strengthChannel(design, t, c.strength));
        c.strengthMix = strengthMix.data();
    }

    if (mode == ShadeMode::NoDesign && grid.reliefOn() &&
        grid.shadeMap.size() >= std::size_t(bw) * std::size_t(bh))
        c.shadeMap = grid.shadeMap.data();

    // Detach once here: the rows below write through this pointer from several threads.
    c.target = target.bits();
    c.targetStride = target.bytesPerLine();

    switch (mode) {
    case ShadeMode::NoDesign:
        shadeRows<ShadeMode::NoDesign>(c);
        break;
    case ShadeMode::Copy:
        shadeRows<ShadeMode::Copy>(c);
        break;
    case ShadeMode::PhotoModulated:
        shadeRows<ShadeMode::PhotoModulated>(c);
        break;
    case ShadeMode::Strength:
        shadeRows<ShadeMode::Strength>(c);
        break;
    }
}
