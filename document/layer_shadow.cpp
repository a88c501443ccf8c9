// A layer's drop shadow: its coverage, moved and scaled, blurred by the toolkit's image
// blur and darkening the picture around the layer. The work is bounded by the covered
// box, moved by the offset and grown by the blur's reach; everywhere else the blurred
// shadow is black and darkens nothing.
#include "document/layer.h"

#include <QPainter>
#include <QtWidgets/qtwidgetsglobal.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "document/shadow_blur.h"
#include "document/shadow_memo.h"
#include "raster/cpu_features.h"
#include "raster/picture_memory.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QORVA_LAYER_SHADOW_AVX2 1
#endif

// The widgets module's image blur; Qt exports it without a public header.
Q_WIDGETS_EXPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                   int transposed = 0);

namespace {

constexpr QRgb opaqueBlack = 0xFF000000u;
constexpr QRgb opaqueWhite = 0xFFFFFFFFu;
// Below this many pixels a loop runs on the calling thread alone.
constexpr long long parallelPixels = 64 * 1024;

// The grey levels of eight mask bits, most significant first: 255 where covered (0).
const std::array<std::array<std::uint8_t, 8>, 256> coveredLevels = [] {
    std::array<std::array<std::uint8_t, 8>, 256> levels{};
    for (unsigned bits = 0; bits < 256; ++bits)
        for (unsigned k = 0; k < 8; ++k)
            levels[bits][k] = (bits & (0x80u >> k)) ? 0 : 255;
    return levels;
}();

bool maskBit(const uchar* row, int x)
{
    return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// Truncation toward zero into the int range; what does not fit (or is not a number)
// lands on a value that every range check below rejects.
int truncated(double v)
{
    if (!(v > -2147483648.0 && v < 2147483648.0))
        return v > 0 ? 2147483647 : -2147483647 - 1;
    return static_cast<int>(v);
}

// A source coordinate is valid when its truncation lies in 0..limit-1.
bool sourceIndex(double v, int limit, int& index)
{
    if (!(v > -1.0 && v < double(limit)))
        return false;
    index = static_cast<int>(v);
    return true;
}

// Each channel is scaled by (b * f + 1); the factor leaves 0..1 when the strength leaves
// 0..100, so the channel is held to a byte rather than wrapped.
inline QRgb darkened(QRgb t, QRgb b, float f)
{
    auto channel = [f](QRgb t, QRgb b, int shift) -> QRgb {
        const double tc = double((t >> shift) & 0xFF);
        const double bc = double((b >> shift) & 0xFF);
        const int v = std::clamp(truncated(tc * (bc * double(f) + 1.0)), 0, 255);
        return QRgb(v) << shift;
    };
    return 0xFF000000u | channel(t, b, 16) | channel(t, b, 8) | channel(t, b, 0);
}

#ifdef QORVA_LAYER_SHADOW_AVX2
// The shadow's darkening of the pixels from x to end (both multiples of 8) of one row, eight
// at a time: each channel looked up in `mix` (readable three bytes past its end) as one at a
// time would, and written back only where the mask bit is free, not background, and the
// level is not 0. levels[i] holds the level of pixel first + i in its low byte.
template <typename Level>
__attribute__((target("avx2"))) void darkenEights(QRgb* pixels, const uchar* free, const uchar* background,
                                                  int x, int end, const Level* levels, int first,
                                                  const std::uint8_t* mix)
{
    const __m256i bit = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
    const int* table = reinterpret_cast<const int*>(mix);
    for (; x < end; x += 8) {
        const unsigned m = unsigned(free[x >> 3] & (background ? ~background[x >> 3] : 0xFF));
        if (!m)
            continue;
        __m256i b;
        if constexpr (sizeof(Level) == 1)
            b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + (x - first))));
        else
            b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + (x - first))),
                                 low);
        const __m256i chosen =
            _mm256_andnot_si256(_mm256_cmpeq_epi32(b, _mm256_setzero_si256()),
                                _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(m)), bit), bit));
        if (_mm256_testz_si256(chosen, chosen))
            continue;
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x));
        const __m256i row = _mm256_slli_epi32(b, 8);
        const __m256i r = _mm256_and_si256(
            _mm256_i32gather_epi32(table,
                                   _mm256_or_si256(row, _mm256_and_si256(_mm256_srli_epi32(t, 16), low)), 1),
            low);
        const __m256i g = _mm256_and_si256(
            _mm256_i32gather_epi32(table,
                                   _mm256_or_si256(row, _mm256_and_si256(_mm256_srli_epi32(t, 8), low)), 1),
            low);
        const __m256i c = _mm256_and_si256(
            _mm256_i32gather_epi32(table, _mm256_or_si256(row, _mm256_and_si256(t, low)), 1), low);
        const __m256i darker = _mm256_or_si256(_mm256_or_si256(opaque, _mm256_slli_epi32(r, 16)),
                                               _mm256_or_si256(_mm256_slli_epi32(g, 8), c));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + x), _mm256_blendv_epi8(t, darker, chosen));
    }
}
#endif

struct ShadowParameters {
    float ox = 0, oy = 0, s = 1, f = 0;
    double radius = 0;
};

// Every step over the whole frame, for the cases the bounded form leaves out (images of
// different sizes, a scale that is not a positive number, a strength that is not finite).
void castWholeFrame(const QImage& mask, QImage& target, const QImage& backgroundMask,
                    const ShadowParameters& p)
{
    // The coverage, shifted and scaled, white where covered. Source bits are looked up in
    // `mask` itself, so they are never read outside it.
    QImage shadow = newPicture(mask.width(), mask.height(), QImage::Format_ARGB32);
    shadow.fill(opaqueBlack);
    for (int y = 0; y < shadow.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        int sy = 0;
        if (!sourceIndex(double(y) * double(p.s) + double(p.oy) + 0.5, mask.height(), sy))
            continue; // already opaque black
        const uchar* bits = mask.constScanLine(sy);
        for (int x = 0; x < shadow.width(); ++x) {
            int sx = 0;
            if (sourceIndex(double(x) * double(p.s) - double(p.ox) + 0.5, mask.width(), sx))
                row[x] = maskBit(bits, sx) ? opaqueBlack : opaqueWhite;
        }
    }
    QImage blurred = newPicture(shadow.width(), shadow.height(), QImage::Format_ARGB32);
    blurred.fill(0);
    {
        QPainter painter(&blurred);
        qt_blurImage(&painter, shadow, p.radius, true, false);
    }

    const bool hasBackground = !backgroundMask.isNull();
    int columns = std::min({target.width(), mask.width(), blurred.width()});
    int rows = std::min({target.height(), mask.height(), blurred.height()});
    if (hasBackground) {
        columns = std::min(columns, backgroundMask.width());
        rows = std::min(rows, backgroundMask.height());
    }
    for (int y = 0; y < rows; ++y) {
        auto* pixels = reinterpret_cast<QRgb*>(target.scanLine(y));
        const auto* shade = reinterpret_cast<const QRgb*>(blurred.constScanLine(y));
        const uchar* free = mask.constScanLine(y);
        const uchar* background = hasBackground ? backgroundMask.constScanLine(y) : nullptr;
        for (int x = 0; x < columns; ++x) {
            if ((background && maskBit(background, x)) || !maskBit(free, x) || shade[x] == 0)
                continue;
            pixels[x] = darkened(pixels[x], shade[x], p.f);
        }
    }
}

// The first and last covered (0) bit of each mask row; first > last when none is.
void coveredColumns(const QImage& mask, std::vector<int>& first, std::vector<int>& last)
{
    const int width = mask.width();
    const int height = mask.height();
    first.assign(std::size_t(height), width);
    last.assign(std::size_t(height), -1);
    const int bytes = (width + 7) / 8;
    const uchar pad = (width % 8) ? uchar(0xFF >> (width % 8)) : uchar(0);
#pragma omp parallel for schedule(static) if ((long long)width * height >= parallelPixels)
    for (int y = 0; y < height; ++y) {
        const uchar* bits = mask.constScanLine(y);
        int i = 0;
        while (i < bytes && uchar(bits[i] | (i == bytes - 1 ? pad : 0)) == 0xFF)
            ++i;
        if (i == bytes)
            continue;
        int j = bytes - 1;
        while (uchar(bits[j] | (j == bytes - 1 ? pad : 0)) == 0xFF)
            --j;
        int a = i * 8;
        while (maskBit(bits, a))
            ++a;
        int b = std::min(width - 1, j * 8 + 7);
        while (maskBit(bits, b))
            --b;
        first[std::size_t(y)] = a;
        last[std::size_t(y)] = b;
    }
}

// Whether a pixel that the shadow may make opaque is not opaque yet. Where the blurred
// shadow is black (all but the bounded box) it leaves the colour as it is and sets the
// alpha only, which only a translucent picture shows.
bool translucentEligible(const QImage& target, const QImage& mask, const QImage& backgroundMask)
{
    const int width = target.width();
    const int height = target.height();
    bool found = false;
#pragma omp parallel for schedule(static)                                                                    \
    reduction(||                                                                                             \
              : found) if ((long long)width * height >= parallelPixels)
    for (int y = 0; y < height; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(target.constScanLine(y));
        QRgb all = 0xFFFFFFFFu;
        for (int x = 0; x < width; ++x)
            all &= pixels[x];
        if ((all >> 24) == 0xFF)
            continue;
        const uchar* free = mask.constScanLine(y);
        const uchar* background = backgroundMask.isNull() ? nullptr : backgroundMask.constScanLine(y);
        for (int x = 0; x < width; ++x)
            if ((pixels[x] >> 24) != 0xFF && maskBit(free, x) && !(background && maskBit(background, x)))
                found = true;
    }
    return found;
}

} // namespace

void TLayer::castShadow(QImage& target, const QImage& backgroundMask)
{
    if (mask.isNull() || target.depth() != 32)
        return;
    ShadowParameters p;
    p.ox = float(truncated(shadowDirX * shadowDistance));
    p.oy = float(truncated(shadowDirY * shadowDistance));
    p.s = float(100.0 / shadowScale);
    p.f = float(shadowStrength / -25500.0);
    p.radius = 6.0 * double(shadowSoftness);

    const int width = mask.width();
    const int height = mask.height();
    const bool bounded = target.size() == mask.size() &&
                         (backgroundMask.isNull() || backgroundMask.size() == mask.size()) &&
                         std::isfinite(p.s) && p.s > 0 && std::isfinite(p.f);
    if (!bounded) {
        castWholeFrame(mask, target, backgroundMask, p);
        return;
    }

    // A picture with translucent eligible pixels (the render's never has) takes the
    // whole-frame form.
    if (translucentEligible(target, mask, backgroundMask)) {
        castWholeFrame(mask, target, backgroundMask, p);
        return;
    }

    // Every (blurred, target) channel pair, with the same arithmetic per pixel.
    // Three bytes past the end for the lanes' four-byte reads.
    std::vector<std::uint8_t> table(256 * 256 + 3);
    for (int b = 0; b < 256; ++b) {
        const double factor = double(b) * double(p.f) + 1.0;
        for (int t = 0; t < 256; ++t)
            table[std::size_t(b << 8 | t)] = std::uint8_t(std::clamp(truncated(double(t) * factor), 0, 255));
    }
    const std::uint8_t* mix = table.data();
    uchar* targetBits = target.bits();
    const qsizetype targetStride = target.bytesPerLine();
    const uchar* background0 = backgroundMask.isNull() ? nullptr : backgroundMask.constBits();
    const qsizetype backgroundStride = backgroundMask.isNull() ? 0 : backgroundMask.bytesPerLine();
    // Darkens the `count` pixels of frame row y from column `left` by the grey levels of the
    // blurred shadow there (the low byte of `levels[c]` for the c-th).
    auto darkenRow = [&](int y, int left, int count, const auto* levels) {
        auto* pixels = reinterpret_cast<QRgb*>(targetBits + y * targetStride);
        const uchar* free = mask.constScanLine(y);
        const uchar* background = background0 ? background0 + y * backgroundStride : nullptr;
        auto one = [&](int c) {
            const int x = left + c;
            // Black leaves the colour and sets the alpha, which is 255 already (no eligible
            // pixel is translucent).
            const unsigned b = unsigned(levels[c] & 0xFF);
            if (b == 0 || !maskBit(free, x) || (background && maskBit(background, x)))
                return;
            const QRgb t = pixels[x];
            const unsigned row = b << 8;
            pixels[x] = 0xFF000000u | QRgb(mix[row | (t >> 16 & 0xFF)]) << 16 |
                        QRgb(mix[row | (t >> 8 & 0xFF)]) << 8 | QRgb(mix[row | (t & 0xFF)]);
        };
        int c = 0;
#ifdef QORVA_LAYER_SHADOW_AVX2
        if (cpuHasAvx2()) {
            // Up to the first whole mask byte one at a time, then eight at a time.
            for (; c < count && ((left + c) & 7) != 0; ++c)
                one(c);
            const int whole = (count - c) & ~7;
            darkenEights(pixels, free, background, left + c, left + c + whole, levels, left, mix);
            c += whole;
        }
#endif
        for (; c < count; ++c) {
            const int x = left + c;
            // Eight covered or background pixels at a time are passed over.
            if ((x & 7) == 0 && c + 8 <= count &&
                uchar(free[x >> 3] & (background ? ~background[x >> 3] : 0xFF)) == 0) {
                c += 7;
                continue;
            }
            one(c);
        }
    };
    auto darkenKept = [&](const BlurredShadow& kept) {
        const int strips = int(kept.strips.size());
#pragma omp parallel for schedule(dynamic,                                                                   \
                                  1) if ((long long)kept.box.width() * kept.box.height() >= parallelPixels)
        for (int k = 0; k < strips; ++k) {
            const BlurredShadow::Strip& strip = kept.strips[std::size_t(k)];
            const int w = strip.area.width();
            for (int r = 0; r < strip.area.height(); ++r) {
                const std::uint8_t* levels = strip.levels.data() + std::size_t(r) * std::size_t(w);
                darkenRow(strip.area.top() + r, strip.area.left(), w, levels);
            }
        }
    };

    // The blurred shadow depends on the masks and these alone, so a kept one serves again.
    const ShadowKey key{mask.size(), p.ox, p.oy, p.s, p.radius};
    std::shared_ptr<const BlurredShadow> kept = findBlurredShadow(key, mask, backgroundMask);
    if (kept) {
        darkenKept(*kept);
        return;
    }
    const bool keep = shadowMemoBytes() > 0;

    // Where the moved coverage lands. Both source coordinates grow with their frame
    // coordinate, so the white pixels lie in the box of the rows and columns that reach
    // a covered row and the covered columns.
    std::vector<int> rowFirst, rowLast;
    coveredColumns(mask, rowFirst, rowLast);
    int coveredLeft = width, coveredRight = -1;
    for (int y = 0; y < height; ++y) {
        coveredLeft = std::min(coveredLeft, rowFirst[std::size_t(y)]);
        coveredRight = std::max(coveredRight, rowLast[std::size_t(y)]);
    }
    std::vector<int> sourceRow(std::size_t(height), -1), sourceColumn(std::size_t(width), -1);
    int top = height, bottom = -1, left = width, right = -1;
    for (int y = 0; y < height; ++y) {
        int sy = 0;
        if (!sourceIndex(double(y) * double(p.s) + double(p.oy) + 0.5, height, sy))
            continue;
        sourceRow[std::size_t(y)] = sy;
        if (rowFirst[std::size_t(sy)] <= rowLast[std::size_t(sy)]) {
            top = std::min(top, y);
            bottom = y;
        }
    }
    for (int x = 0; x < width; ++x) {
        int sx = 0;
        if (!sourceIndex(double(x) * double(p.s) - double(p.ox) + 0.5, width, sx))
            continue;
        sourceColumn[std::size_t(x)] = sx;
        if (sx >= coveredLeft && sx <= coveredRight) {
            left = std::min(left, x);
            right = x;
        }
    }
    if (top > bottom || left > right) {
        if (keep)
            keepBlurredShadow(key, mask, backgroundMask, std::make_shared<BlurredShadow>());
        return;
    }

    const QRect box(QPoint(left, top), QPoint(right, bottom));
    const bool unitScale = p.s == 1.0f;
    const int maskBytes = (width + 7) / 8;
    auto levels = [&](int y, std::uint8_t* row) {
        const int sy = sourceRow[std::size_t(y)];
        if (sy < 0)
            return; // the row comes zeroed
        const uchar* bits = mask.constScanLine(sy);
        // Locals, since the row's bytes may alias anything the lambda refers to.
        const int boxWidth = box.width();
        const int* columns = sourceColumn.data() + left;
        const bool unit = unitScale;
        const int lastByte = maskBytes - 1;
        for (int c = 0; c < boxWidth; ++c) {
            const int sx = columns[c];
            // At full scale the source columns step by one: eight of them come from one
            // window of the mask row.
            if (unit && c + 8 <= boxWidth && sx >= 0 && columns[c + 7] == sx + 7) {
                const unsigned window =
                    unsigned(bits[sx >> 3]) << 8 | ((sx >> 3) < lastByte ? bits[(sx >> 3) + 1] : 0xFFu);
                const unsigned free = (window >> (8 - (sx & 7))) & 0xFFu;
                std::memcpy(row + c, coveredLevels[free].data(), 8);
                c += 7;
                continue;
            }
            row[c] = sx >= 0 && !maskBit(bits, sx) ? 255 : 0;
        }
    };

    // Each strip of the blurred shadow darkens its own rows as soon as it is drawn, and is
    // kept when the memo is on.
    auto shadow = keep ? std::make_shared<BlurredShadow>() : nullptr;
    std::mutex stripsLock;
    auto darken = [&](const QRect& area, const QImage& strip) {
        if (!keep) {
            for (int r = 0; r < area.height(); ++r) {
                const auto* shade = reinterpret_cast<const QRgb*>(strip.constScanLine(r));
                darkenRow(area.top() + r, area.left(), area.width(), shade);
            }
            return;
        }
        BlurredShadow::Strip grey{
            area, std::vector<std::uint8_t>(std::size_t(area.width()) * std::size_t(area.height()))};
        for (int r = 0; r < area.height(); ++r) {
            const auto* shade = reinterpret_cast<const QRgb*>(strip.constScanLine(r));
            std::uint8_t* out = grey.levels.data() + std::size_t(r) * std::size_t(area.width());
            for (int c = 0; c < area.width(); ++c)
                out[c] = std::uint8_t(shade[c]);
            darkenRow(area.top() + r, area.left(), area.width(), static_cast<const std::uint8_t*>(out));
        }
        std::lock_guard<std::mutex> hold(stripsLock);
        shadow->strips.push_back(std::move(grey));
    };
    // Only free pixels that are not background are ever darkened.
    const QRect blurred = blurShadow(mask.size(), box, levels, p.radius, darken, &mask,
                                     backgroundMask.isNull() ? nullptr : &backgroundMask);
    if (!keep)
        return;
    shadow->box = blurred;
    std::sort(shadow->strips.begin(), shadow->strips.end(),
              [](const BlurredShadow::Strip& a, const BlurredShadow::Strip& b) {
                  return a.area.top() < b.area.top();
              });
    keepBlurredShadow(key, mask, backgroundMask, std::move(shadow));
}
