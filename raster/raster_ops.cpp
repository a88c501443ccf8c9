// Raster-operation blits. Colour pictures go through the painter's composition modes;
// masks and mask-onto-colour cases are combined byte by byte on the scanlines, because
// the painter has no notion of a one-bit operand.
#include "raster/raster_ops.h"

#include <QPainter>
#include <algorithm>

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

// Whole rows of bytes, the bits past the width included. Source bytes past the source's
// own row leave the destination as it is.
void maskOntoMask(QImage& destination, const QImage& source, std::uint32_t code)
{
    if (code != RasterCode::And && code != RasterCode::MergePaint)
        return;
    const int bytes = std::min(rowBytes(destination.width()), rowBytes(source.width()));
    const int height = std::min(destination.height(), source.height());
    uchar* destinationBits = destination.bits();
    const qsizetype stride = destination.bytesPerLine();
#pragma omp parallel for schedule(static) if ((long long)bytes * height >= parallelBytes)
    for (int y = 0; y < height; ++y) {
        uchar* d = destinationBits + y * stride;
        const uchar* s = source.constScanLine(y);
        if (code == RasterCode::And) {
            for (int i = 0; i < bytes; ++i)
                d[i] &= s[i];
        } else {
            for (int i = 0; i < bytes; ++i)
                d[i] |= static_cast<uchar>(~s[i]);
        }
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
        auto sourceByte = [&](int i) { return i == sourceBytes - 1 ? static_cast<uchar>(s[i] | pad) : s[i]; };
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
        if (shift == 0) {
            for (int i = 0; i < sourceBytes && byteX + i < destinationBytes; ++i)
                d[byteX + i] &= sourceByte(i);
            continue;
        }
        for (int i = 0; i < sourceBytes && byteX + i < destinationBytes; ++i) {
            const unsigned zeros = static_cast<uchar>(~sourceByte(i));
            d[byteX + i] &= static_cast<uchar>(~(zeros >> shift));
            if (byteX + i + 1 < destinationBytes)
                d[byteX + i + 1] &= static_cast<uchar>(~(zeros << (8 - shift)));
        }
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
#pragma omp parallel for schedule(static) if ((long long)(lastColumn - firstColumn) * (lastRow - firstRow) * 4 >= parallelBytes)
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
