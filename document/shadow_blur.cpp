// The blur runs in three steps, each the toolkit's own arithmetic: the picture is halved
// (each pixel the byte-wise average of four) when the radius is 4 or more, every row and
// then every column gets two passes of an exponential filter in 8.10 fixed point with a
// 0.12 weight, and the result is drawn back at twice the size with bilinear filtering
// (shadow_draw_back.h).
// Red, green and blue are equal in a grey picture, and the alpha of an opaque one depends
// on the frame's size alone, so one byte plane carries the colour and two short tables
// the alpha. A line that is zero outside a span is exactly zero before the span (the
// state starts at 0 and stays there) and, once past it the state has fallen below what a
// byte shows and a zero input moves, unchanged to its end; so each line is filtered from
// its first nonzero value to where its state settles, with the same result as the whole.
#include "document/shadow_blur.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "document/shadow_draw_back.h"
#include "raster/cpu_features.h"
#include "raster/picture_memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QORVA_SHADOW_BLUR_AVX2 1
#endif

namespace {

constexpr int aprec = 12; // fraction bits of the weight
constexpr int zprec = 10; // fraction bits of the state beyond a byte
// Below this a state shows as 0 and a zero input leaves it where it is.
constexpr int settled = 1 << aprec;
// The rows of a strip drawn back at once; strips are drawn on several threads.
constexpr int stripRows = 32;
constexpr long long parallelBytes = 32 * 1024;

struct Span {
    int first = 0;
    int last = -1;
    bool empty() const { return first > last; }
};

inline void blurStep(std::uint8_t& p, int& z, int alpha)
{
    z += alpha * ((int(p) << zprec) - (z >> aprec));
    p = std::uint8_t(z >> (zprec + aprec));
}

// One pass as the toolkit's row blur makes it: forward over the line, then back from the
// last pixel but one with the state carried over.
void fullPass(std::uint8_t* p, int n, int alpha)
{
    int z = 0;
    for (int i = 0; i < n; ++i)
        blurStep(p[i], z, alpha);
    for (int i = n - 2; i >= 0; --i)
        blurStep(p[i], z, alpha);
}

// The positions from first to last of a line whose positions lie `stride` bytes apart, less
// the zeros at either end.
Span nonzero(const std::uint8_t* p, int first, int last, std::ptrdiff_t stride = 1)
{
    while (first <= last && p[first * stride] == 0)
        ++first;
    while (last >= first && p[last * stride] == 0)
        --last;
    return first <= last ? Span{first, last} : Span{};
}

// The same pass over a line that is zero outside `span`, its positions `stride` bytes
// apart; returns the span that is nonzero afterwards.
Span sparsePass(std::uint8_t* p, int n, int alpha, Span span, std::ptrdiff_t stride = 1)
{
    if (span.empty())
        return span;
    int z = 0;
    int j = span.first;
    for (;; ++j) {
        blurStep(p[j * stride], z, alpha);
        if (j == n - 1 || (j >= span.last && z < settled))
            break;
    }
    int k = std::min(j, n - 2);
    for (; k >= 0; --k) {
        blurStep(p[k * stride], z, alpha);
        if (k <= span.first && z < settled)
            break;
    }
    return nonzero(p, std::max(k, 0), j, stride);
}

// Quality on: two passes of half the radius.
Span twoPasses(std::uint8_t* p, int n, int alpha, Span span, std::ptrdiff_t stride = 1)
{
    return sparsePass(p, n, alpha, sparsePass(p, n, alpha, span, stride), stride);
}

// Sixteen lines side by side: position i of line l is byte p[i * stride + l].
constexpr int lanes = 16;

#ifdef QORVA_SHADOW_BLUR_AVX2
// blurStep on sixteen side-by-side bytes at q, the states of the first and last eight in
// za and zb.
__attribute__((target("avx2"), always_inline)) inline void laneStep(std::uint8_t* q, __m256i weight,
                                                                    __m256i& za, __m256i& zb)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m256i pa = _mm256_cvtepu8_epi32(bytes);
    const __m256i pb = _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8));
    za = _mm256_add_epi32(za, _mm256_mullo_epi32(weight, _mm256_sub_epi32(_mm256_slli_epi32(pa, zprec),
                                                                          _mm256_srai_epi32(za, aprec))));
    zb = _mm256_add_epi32(zb, _mm256_mullo_epi32(weight, _mm256_sub_epi32(_mm256_slli_epi32(pb, zprec),
                                                                          _mm256_srai_epi32(zb, aprec))));
    // The states lie in 0 .. 2^30, so their bytes pack without saturating.
    const __m256i words =
        _mm256_packs_epi32(_mm256_srai_epi32(za, zprec + aprec), _mm256_srai_epi32(zb, zprec + aprec));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words),
                                                       _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm256_castsi256_si128(packed));
}

__attribute__((target("avx2"), always_inline)) inline bool laneSettled(__m256i za, __m256i zb)
{
    const __m256i below = _mm256_set1_epi32(settled);
    return _mm256_movemask_epi8(
               _mm256_and_si256(_mm256_cmpgt_epi32(below, za), _mm256_cmpgt_epi32(below, zb))) == -1;
}

// sparsePass on sixteen lines at once. Each line's state runs in its own 32-bit lane with
// the same integer steps; the lines are stepped together from the first span's start to
// where the last one settles, and a line stepped before its span or after it has settled
// has a zero input and a state that a zero input leaves as it is, so it comes out as if
// filtered alone.
__attribute__((target("avx2"))) void sparsePassLanes(std::uint8_t* p, std::ptrdiff_t stride, int n, int alpha,
                                                     Span* spans)
{
    int lo = n, hi = -1;
    for (int l = 0; l < lanes; ++l)
        if (!spans[l].empty()) {
            lo = std::min(lo, spans[l].first);
            hi = std::max(hi, spans[l].last);
        }
    if (hi < 0)
        return;
    const __m256i weight = _mm256_set1_epi32(alpha);
    __m256i za = _mm256_setzero_si256(), zb = _mm256_setzero_si256();
    // Every line has passed its span's end from hi on, and its start down to lo.
    int j = lo;
    for (;; ++j) {
        laneStep(p + j * stride, weight, za, zb);
        if (j == n - 1 || (j >= hi && laneSettled(za, zb)))
            break;
    }
    int k = std::min(j, n - 2);
    for (; k >= 0; --k) {
        laneStep(p + k * stride, weight, za, zb);
        if (k <= lo && laneSettled(za, zb))
            break;
    }
    const int from = std::max(k, 0);
    for (int l = 0; l < lanes; ++l)
        spans[l] = nonzero(p + l, from, j, stride);
}
#endif

// twoPasses on the sixteen lines side by side at p, with their spans.
void twoPassesLanes(std::uint8_t* p, std::ptrdiff_t stride, int n, int alpha, Span* spans)
{
#ifdef QORVA_SHADOW_BLUR_AVX2
    if (cpuHasAvx2()) {
        sparsePassLanes(p, stride, n, alpha, spans);
        sparsePassLanes(p, stride, n, alpha, spans);
        return;
    }
#endif
    for (int l = 0; l < lanes; ++l)
        spans[l] = twoPasses(p + l, n, alpha, spans[l], stride);
}

int blurWeight(double radius)
{
    radius *= 0.5;
    const double cutOffIntensity = 2;
    return radius <= 1e-5
               ? (1 << aprec) - 1
               : qRound((1 << aprec) * (1 - qPow(cutOffIntensity * (1 / double(255)), 1 / radius)));
}

inline std::uint8_t average(std::uint8_t a, std::uint8_t b)
{
    return std::uint8_t((((a ^ b) & 0xFE) >> 1) + (a & b));
}

#if defined(__SSE2__)
// average() of sixteen pairs of bytes.
inline __m128i averageSixteen(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// The halved pixels of sixteen byte pairs of two rows: average(average(u[2k], u[2k + 1]),
// average(d[2k], d[2k + 1])) for k below 16.
inline __m128i halvedSixteen(const std::uint8_t* u, const std::uint8_t* d)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    auto pairs = [&](const std::uint8_t* p) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
        const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        return averageSixteen(even, odd);
    };
    return averageSixteen(pairs(u), pairs(d));
}

inline void out16(std::uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The sixteen rows of sixteen bytes at p turned into columns: byte k of rows[l] is byte l of
// row k. Four rounds of interleaving each row with the one eight on do it.
inline void transposeSixteen(const std::uint8_t* p, __m128i* rows)
{
    __m128i a[16], b[16];
    for (int i = 0; i < 16; ++i)
        a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 8; ++i) {
            b[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
            b[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
        }
        for (int i = 0; i < 16; ++i)
            a[i] = b[i];
    }
    for (int i = 0; i < 16; ++i)
        rows[i] = a[i];
}
#endif

// Zero-filled bytes; pages the filter never reaches are never touched.
struct ZeroedBytes {
    explicit ZeroedBytes(std::size_t n) : data(static_cast<std::uint8_t*>(std::calloc(n ? n : 1, 1))) {}
    ~ZeroedBytes() { std::free(data); }
    ZeroedBytes(const ZeroedBytes&) = delete;
    ZeroedBytes& operator=(const ZeroedBytes&) = delete;
    std::uint8_t* data;
};

// The column runs of `area` (frame coordinates) that hold a needed pixel in any of its
// rows, relative to the area's left; runs a few bytes apart are drawn as one.
void neededRuns(const QImage* needed, const QImage* excluded, const QRect& area,
                std::vector<std::pair<int, int>>& runs)
{
    runs.clear();
    if (!needed) {
        runs.emplace_back(0, area.width() - 1);
        return;
    }
    const int firstByte = area.left() / 8;
    const int lastByte = area.right() / 8;
    std::vector<uchar> any(std::size_t(lastByte - firstByte + 1), 0);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar* n = needed->constScanLine(y);
        const uchar* e = excluded ? excluded->constScanLine(y) : nullptr;
        for (int i = firstByte; i <= lastByte; ++i)
            any[std::size_t(i - firstByte)] |= uchar(n[i] & (e ? ~e[i] : 0xFF));
    }
    constexpr int joinBytes = 4;
    int i = 0;
    const int count = int(any.size());
    while (i < count) {
        if (!any[std::size_t(i)]) {
            ++i;
            continue;
        }
        int j = i;
        for (int k = i + 1; k < count && k <= j + joinBytes; ++k)
            if (any[std::size_t(k)])
                j = k;
        const int from = std::max(area.left(), (firstByte + i) * 8) - area.left();
        const int to = std::min(area.right(), (firstByte + j) * 8 + 7) - area.left();
        runs.emplace_back(from, to);
        i = j + 1;
    }
}

} // namespace

QRect blurShadow(QSize frame, const QRect& box, const ShadowRows& levels, double radius,
                 const BlurredRows& blurred, const QImage* needed, const QImage* excluded)
{
    const int frameWidth = frame.width();
    const int frameHeight = frame.height();
    const QRect source = box & QRect(0, 0, frameWidth, frameHeight);
    if (source.isEmpty())
        return QRect();
    const bool halved = radius >= 4 && frameWidth >= 2 && frameHeight >= 2;
    const int scale = halved ? 2 : 1;
    const int alpha = blurWeight(halved ? radius * 0.5 : radius);
    const int w = frameWidth / scale;
    const int h = frameHeight / scale;
    const QRect planeBox = QRect(QPoint(source.left() / scale, source.top() / scale),
                                 QPoint(source.right() / scale, source.bottom() / scale)) &
                           QRect(0, 0, w, h);
    if (planeBox.isEmpty())
        return QRect();

    // Rows: only those the box reaches have anything but zeros. They lie side by side in
    // groups of sixteen, so that a group filters at once: row r is at
    // band + (r / 16) * 16w + x * 16 + r % 16.
    const int bandTop = planeBox.top();
    const int bandRows = planeBox.height();
    const int rowGroups = (bandRows + lanes - 1) / lanes;
    const std::size_t groupBytes = std::size_t(w) * lanes;
    ZeroedBytes band(std::size_t(rowGroups) * groupBytes);
    std::vector<Span> rowSpans(std::size_t(rowGroups) * lanes);
    const bool parallelRows = (long long)bandRows * planeBox.width() >= parallelBytes;
    const int sourceWidth = source.width();
#pragma omp parallel for schedule(dynamic, 1) if (parallelRows)
    for (int g = 0; g < rowGroups; ++g) {
        // Frame rows with a zero on either side, so that a plane pixel at the box's edge
        // reads 0 beyond it: index i is frame column source.left() - 1 + i.
        thread_local std::vector<std::uint8_t> upper, lower, line;
        line.resize(std::size_t(planeBox.width()));
        std::uint8_t* base = band.data + std::size_t(g) * groupBytes;
        Span* spans = rowSpans.data() + std::size_t(g) * lanes;
        for (int l = 0; l < lanes; ++l) {
            const int r = g * lanes + l;
            if (r >= bandRows) {
                spans[l] = Span{};
                continue;
            }
            upper.assign(std::size_t(sourceWidth) + 2, 0);
            const int y = bandTop + r;
            const int firstRow = scale * y;
            if (firstRow >= source.top() && firstRow <= source.bottom())
                levels(firstRow, upper.data() + 1);
            std::uint8_t* out = line.data() - planeBox.left();
            const std::uint8_t* up = upper.data();
            if (!halved) {
                std::memcpy(out + planeBox.left(), up + (planeBox.left() - source.left() + 1),
                            std::size_t(planeBox.width()));
            } else {
                lower.assign(std::size_t(sourceWidth) + 2, 0);
                if (firstRow + 1 >= source.top() && firstRow + 1 <= source.bottom())
                    levels(firstRow + 1, lower.data() + 1);
                const std::uint8_t* down = lower.data();
                int x = planeBox.left();
#if defined(__SSE2__)
                // Sixteen at a time where both pairs lie inside the rows.
                for (; x + 15 <= planeBox.right() && 2 * x - source.left() + 32 <= sourceWidth + 1; x += 16) {
                    const std::size_t i = std::size_t(2 * x - source.left() + 1);
                    out16(out + x, halvedSixteen(up + i, down + i));
                }
#endif
                for (; x <= planeBox.right(); ++x) {
                    const std::size_t i = std::size_t(2 * x - source.left() + 1);
                    const std::size_t j = std::min(i + 1, std::size_t(sourceWidth) + 1);
                    out[x] = average(average(up[i], up[j]), average(down[i], down[j]));
                }
            }
            const Span span = nonzero(line.data(), 0, planeBox.width() - 1);
            spans[l] = span.empty() ? span : Span{span.first + planeBox.left(), span.last + planeBox.left()};
            for (int x = span.first; x <= span.last; ++x)
                base[std::size_t(x + planeBox.left()) * lanes + std::size_t(l)] = line[std::size_t(x)];
        }
        twoPassesLanes(base, lanes, w, alpha, spans);
    }
    int x0 = w, x1 = -1;
    for (const Span& s : rowSpans)
        if (!s.empty()) {
            x0 = std::min(x0, s.first);
            x1 = std::max(x1, s.last);
        }
    if (x1 < x0)
        return QRect();

    // Columns, each filtered from the bottom up as the toolkit's turned picture has it:
    // line index i is row h - 1 - i. The lines lie side by side, `linesStride` bytes to a
    // line index, so that sixteen neighbouring columns filter at once.
    const int columns = x1 - x0 + 1;
    const int groups = (columns + lanes - 1) / lanes;
    const std::ptrdiff_t linesStride = std::ptrdiff_t(groups) * lanes;
    ZeroedBytes lines(std::size_t(linesStride) * std::size_t(h));
    auto lineAt = [&](int i) { return lines.data + std::ptrdiff_t(i) * linesStride; };
    const bool parallelColumns = (long long)columns * bandRows >= parallelBytes;
#pragma omp parallel for schedule(static) if (parallelColumns)
    for (int g = 0; g < rowGroups; ++g) {
        const std::uint8_t* group = band.data + std::size_t(g) * groupBytes;
        const int rows = std::min(lanes, bandRows - g * lanes);
        int c = 0;
#if defined(__SSE2__)
        // Sixteen columns of the group's sixteen rows at a time, turned as a block.
        for (; c + lanes <= columns; c += lanes) {
            __m128i block[lanes];
            transposeSixteen(group + std::size_t(x0 + c) * lanes, block);
            for (int l = 0; l < rows; ++l)
                out16(lineAt(h - 1 - (bandTop + g * lanes + l)) + c, block[l]);
        }
#endif
        for (int l = 0; l < rows; ++l) {
            std::uint8_t* to = lineAt(h - 1 - (bandTop + g * lanes + l));
            for (int k = c; k < columns; ++k)
                to[k] = group[std::size_t(x0 + k) * lanes + std::size_t(l)];
        }
    }
    std::vector<Span> columnSpans(static_cast<std::size_t>(linesStride));
#pragma omp parallel for schedule(dynamic, 1) if (parallelColumns)
    for (int g = 0; g < groups; ++g) {
        Span* spans = columnSpans.data() + std::size_t(g) * lanes;
        std::uint8_t* base = lines.data + std::ptrdiff_t(g) * lanes;
        for (int l = 0; l < lanes; ++l)
            spans[l] = g * lanes + l < columns
                           ? nonzero(base + l, h - bandTop - bandRows, h - 1 - bandTop, linesStride)
                           : Span{};
        twoPassesLanes(base, linesStride, h, alpha, spans);
    }
    int vx0 = w, vx1 = -1, i0 = h, i1 = -1;
    for (int c = 0; c < columns; ++c) {
        const Span& s = columnSpans[std::size_t(c)];
        if (s.empty())
            continue;
        vx0 = std::min(vx0, x0 + c);
        vx1 = std::max(vx1, x0 + c);
        i0 = std::min(i0, s.first);
        i1 = std::max(i1, s.last);
    }
    if (vx1 < vx0)
        return QRect();
    const QRect colour(QPoint(vx0, h - 1 - i1), QPoint(vx1, h - 1 - i0)); // plane pixels not black

    // Alpha: every row of an opaque picture filters alike, and then every column is one
    // value all along.
    std::vector<std::uint8_t> rowAlpha(std::size_t(w), 255);
    fullPass(rowAlpha.data(), w, alpha);
    fullPass(rowAlpha.data(), w, alpha);

    // What the painter reads to draw `colour` back: two plane pixels more on each side
    // when the picture was halved, clipped to the plane as the painter clips its reads.
    const int margin = halved ? 2 : 0;
    const QRect drawn = colour.adjusted(-margin, -margin, margin, margin) & QRect(0, 0, w, h);
    std::array<std::vector<std::uint8_t>, 256> columnAlpha;
    for (int x = drawn.left(); x <= drawn.right(); ++x) {
        std::vector<std::uint8_t>& a = columnAlpha[rowAlpha[std::size_t(x)]];
        if (!a.empty())
            continue;
        a.assign(std::size_t(h), rowAlpha[std::size_t(x)]);
        fullPass(a.data(), h, alpha);
        fullPass(a.data(), h, alpha);
    }

    QImage plane = newPicture(drawn.width(), drawn.height(), QImage::Format_ARGB32_Premultiplied);
    uchar* planeBits = plane.bits();
    const qsizetype planeStride = plane.bytesPerLine();
    // Runs of columns alike in alpha, and within them the columns the lines cover: each row
    // fills a run with one alpha.
    struct AlphaRun {
        int from, to;       // drawn columns, inclusive
        std::uint8_t value; // rowAlpha there
    };
    std::vector<AlphaRun> alphaRuns;
    for (int x = drawn.left(); x <= drawn.right(); ++x) {
        const std::uint8_t v = rowAlpha[std::size_t(x)];
        if (!alphaRuns.empty() && alphaRuns.back().value == v && alphaRuns.back().to == x - 1)
            alphaRuns.back().to = x;
        else
            alphaRuns.push_back(AlphaRun{x, x, v});
    }
#pragma omp parallel for schedule(static) if ((long long)drawn.width() * drawn.height() >= parallelBytes)
    for (int r = 0; r < drawn.height(); ++r) {
        const int y = drawn.top() + r;
        auto* row = reinterpret_cast<QRgb*>(planeBits + r * planeStride);
        const std::uint8_t* line = lineAt(h - 1 - y);
        const int left = drawn.left();
        for (const AlphaRun& run : alphaRuns) {
            const QRgb a = QRgb(columnAlpha[run.value][std::size_t(h - 1 - y)]) << 24;
            const int from = std::max(run.from, x0), to = std::min(run.to, x1);
            for (int x = run.from; x <= std::min(run.to, from - 1); ++x)
                row[x - left] = a;
            for (int x = from; x <= to; ++x)
                row[x - left] = a | QRgb(line[x - x0]) * 0x010101u;
            for (int x = std::max(run.from, to + 1); x <= run.to; ++x)
                row[x - left] = a;
        }
    }

    // Frame pixels whose bilinear reads reach a plane pixel that is not black.
    const QRect painted(0, 0, std::min(frameWidth, w * scale), std::min(frameHeight, h * scale));
    const QRect target = halved ? QRect(QPoint(2 * colour.left() - 2, 2 * colour.top() - 2),
                                        QPoint(2 * colour.right() + 3, 2 * colour.bottom() + 3)) &
                                      painted
                                : colour & painted;
    if (target.isEmpty())
        return QRect();
    const int strips = (target.height() + stripRows - 1) / stripRows;
#pragma omp parallel for schedule(dynamic, 1) if (strips > 1)
    for (int k = 0; k < strips; ++k) {
        const int first = k * stripRows;
        const int rows = std::min(stripRows, target.height() - first);
        // One strip's pixels per thread, kept from one shadow to the next.
        thread_local std::vector<QRgb> pixels;
        pixels.assign(std::size_t(target.width()) * std::size_t(rows), 0);
        QImage strip(reinterpret_cast<uchar*>(pixels.data()), target.width(), rows, target.width() * 4,
                     QImage::Format_ARGB32);
        std::vector<std::pair<int, int>> runs; // strip columns, first and last
        neededRuns(needed, excluded, QRect(target.left(), target.top() + first, target.width(), rows), runs);
        const QPoint stripOrigin(target.left(), target.top() + first);
        // The painter itself draws what drawBack leaves to it; its arithmetic is the same at
        // every position, so a clipped drawing gives the pixels of the whole one.
        std::unique_ptr<QPainter> painter;
        for (const auto& [from, to] : runs) {
            if (drawBack(plane, drawn.topLeft() * scale, scale, pixels.data(), target.width(), stripOrigin,
                         rows, from, to))
                continue;
            if (!painter) {
                painter = std::make_unique<QPainter>(&strip);
                painter->setRenderHint(QPainter::SmoothPixmapTransform);
            }
            painter->resetTransform();
            painter->setClipRect(QRect(from, 0, to - from + 1, rows));
            painter->translate(-stripOrigin.x(), -stripOrigin.y());
            painter->scale(scale, scale);
            painter->drawImage(drawn, plane);
        }
        painter.reset();
        blurred(QRect(target.left(), target.top() + first, target.width(), rows), strip);
    }
    return target;
}
