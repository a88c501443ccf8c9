// The stored bitmap form of the document file: a pixel plane in the packed-block form, read
// through the imaging bitmap and converted as every library bitmap is.
#include "document/image_block.h"

#include "input/checked_math.h"
#include "input/image_loader.h"
#include "input/imaging_bitmap.h"
#include "input/limits.h"
#include "input/packed_block.h"

namespace {
constexpr std::int64_t maxInflateRatio = 1032;
constexpr std::int64_t inflateSlack = 1024;

bool fail(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}
} // namespace

bool readStoredBitmap(ByteReader& in, int width, int height, int bitsPerPixel, const quint8* colours,
                      int mode, QImage& image, QString* reason)
{
    if (!imageSizeAllowed(width, height))
        return fail(reason,
                    QStringLiteral("stored bitmap of %1 x %2 is beyond the limits").arg(width).arg(height));
    const std::int64_t line = ImagingBitmap::rowBytes(width, bitsPerPixel);
    auto plane = checkedMul(line, height);
    if (line < 0 || !plane)
        return fail(reason, QStringLiteral("stored bitmap of %1 x %2 at %3 bits overflows")
                                .arg(width)
                                .arg(height)
                                .arg(bitsPerPixel));
    // The plane is either raw or deflated; in neither form can fewer bytes than this hold it,
    // so a short file is refused before the bitmap is allocated.
    qint64 left = in.remaining();
    std::int64_t least = mode == PackMode::zlib ? (*plane - inflateSlack) / maxInflateRatio : *plane;
    if (left >= 0 && least > left)
        return fail(
            reason,
            QStringLiteral("stored bitmap of %1 x %2 is longer than the file").arg(width).arg(height));
    ImagingBitmap bitmap;
    if (!bitmap.create(width, height, bitsPerPixel, colours))
        return fail(reason, QStringLiteral("cannot make a %1 x %2 bitmap at %3 bits")
                                .arg(width)
                                .arg(height)
                                .arg(bitsPerPixel));
    if (!bitmap.readPackedPlane(in, mode))
        return fail(reason,
                    QStringLiteral("pixel plane of a %1 x %2 bitmap does not read").arg(width).arg(height));
    std::optional<QImage> converted = bitmapToImage(bitmap);
    bitmap.free();
    if (!converted || converted->isNull())
        return fail(reason,
                    QStringLiteral("stored bitmap of %1 x %2 does not convert").arg(width).arg(height));
    image = *converted;
    return true;
}
