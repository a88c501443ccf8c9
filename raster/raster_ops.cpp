// Raster-operation blits. Colour pictures go through the painter's composition modes;
// masks and mask-onto-colour cases are combined byte by byte on the scanlines, because
// the painter has no notion of a one-bit operand.
#include "raster/raster_ops.h"

#include <QPainter>
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

bool isColour(const QImage& image)
{
    return image.depth() == 32;
}

int rowBytes(int width)
{
    return (width + 7) / 8;
}

// Below this many bytes of destination a blit runs on the calling thread alone. Every row
// of a blit writes only its own destination row, so rows run in any order.
constexpr long long parallelBytes = 64 * 1024;

bool maskBit(const uchar* row, int x)
{
    return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void paintWith(QImage& destination, const QRect& target, const QImage& source, QPainter::CompositionMode mode)
{
    QPainter painter(&destination);
    painter.setCompositionMode(mode);
    painter.drawImage(target, source);
}

QPainter::CompositionMode colourMode(std::uint32_t code)
{
    switch (code) {
    case RasterCode::And:
        return QPainter::RasterOp_SourceAndDestination;
    case RasterCode::MergePaint:
        return QPainter::RasterOp_NotSourceOrDestination;
    case RasterCode::NotCopy:
        return QPainter::RasterOp_NotSource;
    case RasterCode::Invert:
        return QPainter::RasterOp_SourceXorDestination;
    default:
        return QPainter::CompositionMode_SourceOver;
    }
}

// A mask applied to a colour picture of (at least) the same size; pixels the mask does
// not reach stay as they are.
void maskOntoColour(QImage& destination, const QImage& source, std::uint32_t code)
{
    if (code != RasterCode::And && code != RasterCode::MergePaint && code != RasterCode::Invert)
        return;
    const int width = std::min(destination.width(), source.width());
    const int height = std::min(destination.height(), source.height());
    uchar* destinationBits = destination.bits();
    const qsizetype stride = destination.bytesPerLine();
#pragma omp parallel for schedule(static) if ((long long)width * height * 4 >= parallelBytes)
    for (int y = 0; y < height; ++y) {
        auto* pixels = reinterpret_cast<QRgb*>(destinationBits + y * stride);
        const uchar* bits = source.constScanLine(y);
        if (code == RasterCode::And) {
            for (int x = 0; x < width; ++x)
                if (!maskBit(bits, x))
                    pixels[x] &= 0xFF000000u;
        } else if (code == RasterCode::MergePaint) {
            for (int x = 0; x < width; ++x)
                pixels[x] = maskBit(bits, x) ? (pixels[x] | 0xFF000000u) : 0xFFFFFFFFu;
        } else {
            for (int x = 0; x < width; ++x)
                if (maskBit(bits, x))
                    pixels[x] ^= 0x00FFFFFFu;
        }
    }
}

std::uint64_t loadWord(const uchar* at)
{
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
}

void storeWord(uchar* at, std::uint64_t v)
{
    std::memcpy(at, &v, 8);
}

// Eight bytes as one word with the first byte most significant: shifted, its bits move
// along the row as the pixels of a mask do.
std::uint64_t loadRowOrder(const uchar* at)
{
    return __builtin_bswap64(loadWord(at));
}

// Whole rows of bytes, the bits past the width included. Source bytes past the source's
// own row leave the destination as it is. Bytes are independent, so eight go at once.
void maskOntoMask(QImage& destination, const QImage& source, std::uint32_t code)
{
    if (code != RasterCode::And && code != RasterCode::MergePaint)
        return;
    const int bytes = std::min(rowBytes(destination.width()), rowBytes(source.width()));
    const int height = std::min(destination.height(), source.height());
    uchar* destinationBits = destination.bits();
    const qsizetype stride = destination.bytesPerLine();
    const bool merge = code == RasterCode::MergePaint;
#pragma omp parallel for schedule(static) if ((long long)bytes * height >= parallelBytes)
    for (int y = 0; y < height; ++y) {
        uchar* d = destinationBits + y * stride;
        const uchar* s = source.constScanLine(y);
        int i = 0;
        for (; i + 8 <= bytes; i += 8) {
            const std::uint64_t v = loadWord(s + i);
            storeWord(d + i, merge ? loadWord(d + i) | ~v : loadWord(d + i) & v);
        }
        for (; i < bytes; ++i)
            d[i] = merge ? static_cast<uchar>(d[i] | ~s[i]) : static_cast<uchar>(d[i] & s[i]);
    }
}

// The source's zero bits clear the destination bits they land on. The bits past the
// source width count as 1, so they never clear anything; destination bits past the
// destination width but inside its last row byte can be cleared.
void andMaskAt(QImage& destination, int x, int y, const QImage& source)
{
    const int w = source.width();
    const int sourceBytes = rowBytes(w);
    const int destinationBytes = rowBytes(destination.width());
    const uchar pad = (w % 8) ? static_cast<uchar>(0xFF >> (w % 8)) : 0;
    const int firstRow = std::max(0, -y);
    const int lastRow = std::min(source.height(), destination.height() - y);
    uchar* destinationBits = destination.bits();
    const qsizetype stride = destination.bytesPerLine();
#pragma omp parallel for schedule(static) if ((long long)sourceBytes * (lastRow - firstRow) >= parallelBytes)
    for (int r = firstRow; r < lastRow; ++r) {
        const uchar* s = source.constScanLine(r);
        uchar* d = destinationBits + (y + r) * stride;
        if (x < 0) {
            // Callers never do this; clear bit by bit and drop what falls left of the row.
            for (int c = -x; c < w; ++c) {
                const int X = x + c;
                if (X / 8 < destinationBytes && !maskBit(s, c))
                    d[X >> 3] &= static_cast<uchar>(~(0x80 >> (X & 7)));
            }
            continue;
        }
        const int byteX = x / 8;
        const int shift = x % 8;
        // Source byte i as the AND sees it: 1 before the first and after the last byte,
        // and in the last byte's bits past the width.
        auto sourceByte = [&](int i) -> unsigned {
            if (i < 0 || i >= sourceBytes)
                return 0xFF;
            return i == sourceBytes - 1 ? unsigned(s[i] | pad) : s[i];
        };
        // Destination byte byteX + i takes the low bits of source byte i - 1 and the high
        // bits of byte i; source byte sourceBytes - 1 can reach one byte further.
        const int last = std::min(sourceBytes, destinationBytes - 1 - byteX);
        auto andByte = [&](int i) {
            d[byteX + i] &= static_cast<uchar>((sourceByte(i - 1) << 8 | sourceByte(i)) >> shift);
        };
        int i = 0;
        if (i <= last)
            andByte(i++);
        // Eight destination bytes whose source bytes all lie inside the row before its last.
        for (; i + 8 <= sourceBytes - 1 && i + 8 <= last + 1; i += 8) {
            const std::uint64_t here = loadRowOrder(s + i);
            const std::uint64_t shifted =
                shift == 0 ? here : here >> shift | std::uint64_t(s[i - 1]) << (64 - shift);
            storeWord(d + byteX + i, loadWord(d + byteX + i) & __builtin_bswap64(shifted));
        }
        for (; i <= last; ++i)
            andByte(i);
    }
}

void andMaskOntoColourAt(QImage& destination, int x, int y, const QImage& source)
{
    const int firstRow = std::max(0, -y);
    const int lastRow = std::min(source.height(), destination.height() - y);
    const int firstColumn = std::max(0, -x);
    const int lastColumn = std::min(source.width(), destination.width() - x);
    uchar* destinationBits = destination.bits();
    const qsizetype stride = destination.bytesPerLine();
#pragma omp parallel for schedule(                                                                           \
    static) if ((long long)(lastColumn - firstColumn) * (lastRow - firstRow) * 4 >= parallelBytes)
    for (int r = firstRow; r < lastRow; ++r) {
        const uchar* bits = source.constScanLine(r);
        auto* pixels = reinterpret_cast<QRgb*>(destinationBits + (y + r) * stride);
        for (int c = firstColumn; c < lastColumn; ++c)
            if (!maskBit(bits, c))
                pixels[x + c] &= 0xFF000000u;
    }
}

} // namespace

bool rasterOp(QImage& destination, const QImage& source, std::uint32_t code)
{
    if (destination.isNull() || source.isNull())
        return true;
    if (code == RasterCode::Copy) {
        paintWith(destination, destination.rect(), source, QPainter::CompositionMode_SourceOver);
    } else if (isColour(destination) && isColour(source)) {
        paintWith(destination, destination.rect(), source, colourMode(code));
    } else if (isColour(destination)) {
        maskOntoColour(destination, source, code);
    } else if (!isColour(source)) {
        maskOntoMask(destination, source, code);
    }
    return true;
}

void rasterOpAt(QImage& destination, int x, int y, const QImage& source, std::uint32_t code)
{
    if (destination.isNull() || source.isNull())
        return;
    const QRect target(x, y, source.width(), source.height());
    if (code == RasterCode::Copy) {
        paintWith(destination, target, source, QPainter::CompositionMode_SourceOver);
    } else if (isColour(destination) && isColour(source)) {
        paintWith(destination, target, source,
                  code == RasterCode::And ? QPainter::RasterOp_SourceAndDestination
                                          : QPainter::CompositionMode_SourceOver);
    } else if (code != RasterCode::And) {
        return;
    } else if (isColour(destination)) {
        andMaskOntoColourAt(destination, x, y, source);
    } else if (!isColour(source)) {
        andMaskAt(destination, x, y, source);
    }
}

bool copyRegion(QImage& destination, int x, int y, const QImage& source)
{
    if (destination.isNull() || source.isNull())
        return true;
    QPainter painter(&destination);
    painter.drawImage(destination.rect(), source, QRect(x, y, destination.width(), destination.height()));
    return true;
}
