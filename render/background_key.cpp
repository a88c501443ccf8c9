/*
 * Compares a row of 32-bit pixels with a key colour, clears the mask bits of those that differ,
 * and can copy the row in the same pass. The entry function picks the copying or non-copying
 * instance by whether an output row is given. With SSE2, whole groups of eight go first and plain
 * code finishes the rest.
 */
#include "render/background_key.h"

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Four pixels at a time, two sets to a mask byte; the rest one by one.
template <bool copy> QRgb keyRow(const QRgb* pixels, uchar* bits, QRgb* out, int width, QRgb keyColour)
{
    QRgb all = 0xFFFFFFFFu;
    int x0 = 0;
#ifdef __SSE2__
    const __m128i key = _mm_set1_epi32(int(keyColour));
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i zero = _mm_setzero_si128();
    __m128i allV = _mm_set1_epi32(-1);
    for (; x0 + 8 <= width; x0 += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x0));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x0 + 4));
        // Lanes reversed so that the first pixel lands on the highest bit of the sign mask.
        const __m128i sameA = _mm_shuffle_epi32(
            _mm_cmpeq_epi32(_mm_and_si128(_mm_xor_si128(a, key), colour), zero), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128i sameB = _mm_shuffle_epi32(
            _mm_cmpeq_epi32(_mm_and_si128(_mm_xor_si128(b, key), colour), zero), _MM_SHUFFLE(0, 1, 2, 3));
        // The first four pixels fill the high half: if only pixel x0 matches, sameA gives 8 and
        // same is 0x80.
        const unsigned same = unsigned(_mm_movemask_ps(_mm_castsi128_ps(sameA))) << 4 |
                              unsigned(_mm_movemask_ps(_mm_castsi128_ps(sameB)));
        // ANDing only clears, so a bit already 0 stays 0 even where the colour matches.
        bits[x0 >> 3] &= uchar(same);
        if (copy) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x0), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x0 + 4), b);
            allV = _mm_and_si128(allV, _mm_and_si128(a, b));
        }
    }
    if (copy) {
        alignas(16) QRgb lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), allV);
        all = lanes[0] & lanes[1] & lanes[2] & lanes[3];
    }
#endif
    // x0 is a multiple of 8 here, so each round has its own mask byte. With width 10, the last
    // round can clear only bits 7 and 6; the six bits past the row keep their values.
    for (; x0 < width; x0 += 8) {
        const int end = std::min(width, x0 + 8);
        unsigned clear = 0;
        for (int x = x0; x < end; ++x) {
            clear |= unsigned(((pixels[x] ^ keyColour) & 0x00FFFFFFu) != 0) << (7 - (x - x0));
            if (copy) {
                out[x] = pixels[x];
                all &= pixels[x];
            }
        }
        bits[x0 >> 3] &= uchar(~clear);
    }
    return all;
}

} // namespace

QRgb keyBackgroundRow(const QRgb* pixels, uchar* bits, QRgb* out, int width, QRgb keyColour)
{
    keyColour &= 0x00FFFFFFu;
    return out ? keyRow<true>(pixels, bits, out, width, keyColour)
               : keyRow<false>(pixels, bits, nullptr, width, keyColour);
}
