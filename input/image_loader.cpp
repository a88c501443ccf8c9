#include "input/image_loader.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <array>
#include <cstring>

#include "input/byte_reader.h"
#include "input/checked_math.h"
#include "input/design_reader.h"
#include "input/file_types.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"

namespace {

const char* const toolkitSuffixes[] = {"jpg", "png", "bmp",  "gif", "jpeg", "pbm",
                                       "pgm", "ppm", "tiff", "xbm", "xpm"};
const char* const designSuffixes[] = {"tex", "tfc", "wea", "knt"};

template <std::size_t N> bool listed(const QString& suffix, const char* const (&list)[N])
{
    for (const char* s : list)
        if (suffix == QLatin1String(s))
            return true;
    return false;
}

void note(ImageLoadDetail* detail, ImageLoadDetail::Route route, std::uint32_t code, const QString& reason)
{
    if (detail) {
        detail->route = route;
        detail->code = code;
        detail->reason = reason;
    }
}

QImage loadThroughToolkit(const QString& path, ImageLoadDetail* detail)
{
    QImageReader reader(path);
    // The header's size is checked before the toolkit allocates the picture.
    const QSize size = reader.size();
    if (size.isValid() && !imageSizeAllowed(size.width(), size.height())) {
        note(detail, ImageLoadDetail::Route::toolkit, 0,
             QStringLiteral("picture of %1 x %2 is beyond the limits").arg(size.width()).arg(size.height()));
        return QImage();
    }
    QImage image = reader.read();
    if (image.isNull())
        note(detail, ImageLoadDetail::Route::toolkit, 0, reader.errorString());
    return image;
}

std::optional<QImage> loadDesign(const QString& path, const QString& lowerPath, ImageLoadDetail* detail)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        note(detail, ImageLoadDetail::Route::design, 0, file.errorString());
        return std::nullopt;
    }
    ByteReader in(&file);
    Palette palette;
    FileHeader header;
    ImagingBitmap bitmap;
    QString reason;
    const std::uint32_t rc =
        readDesignFile(in, palette, header, &bitmap, fileTypeOf(lowerPath.right(4)), true, &reason);
    if (rc != DesignResult::ok) {
        note(detail, ImageLoadDetail::Route::design, rc, reason);
        return std::nullopt;
    }
    file.close();
    std::optional<QImage> image = bitmapToImage(bitmap);
    if (!image)
        note(detail, ImageLoadDetail::Route::design, 0, QStringLiteral("the picture cannot be converted"));
    return image;
}

std::optional<QImage> loadThroughLibrary(const QString& path, ImageLoadDetail* detail)
{
    ImagingBitmap bitmap;
    bitmap.loadFromFile(path);
    std::optional<QImage> image = bitmapToImage(bitmap);
    if (!image)
        note(detail, ImageLoadDetail::Route::library, 0,
             QStringLiteral("the imaging library cannot read the file"));
    return image;
}

} // namespace

ImageLoadDetail::Route imageRouteOf(const QString& path)
{
    const QString suffix = QFileInfo(path.toLower()).completeSuffix();
    if (listed(suffix, toolkitSuffixes))
        return ImageLoadDetail::Route::toolkit;
    if (listed(suffix, designSuffixes))
        return ImageLoadDetail::Route::design;
    return ImageLoadDetail::Route::library;
}

std::optional<QImage> loadImage(const QString& path, ImageLoadDetail* detail)
{
    note(detail, imageRouteOf(path), 0, QString());
    switch (imageRouteOf(path)) {
    case ImageLoadDetail::Route::toolkit:
        return loadThroughToolkit(path, detail);
    case ImageLoadDetail::Route::design:
        return loadDesign(path, path.toLower(), detail);
    case ImageLoadDetail::Route::library:
        break;
    }
    return loadThroughLibrary(path, detail);
}

std::optional<QImage> bitmapToImage(ImagingBitmap& bitmap)
{
    if (!bitmap.lock())
        return std::nullopt;
    const int w = bitmap.width(), h = bitmap.height();
    const int bpp = bitmap.bitsPerPixel();
    QImage image;
    if (bpp == 1) {
        image = QImage(w, h, QImage::Format_Mono);
        if (!image.isNull())
            image.fill(1);
    } else {
        image = QImage(w, h, QImage::Format_ARGB32);
        if (!image.isNull())
            image.fill(Qt::white);
    }
    if (image.isNull()) {
        bitmap.unlock();
        return std::nullopt;
    }
    std::array<quint8, 256 * 4> table{};
    if (bpp == 8)
        bitmap.colours(0, 256, table.data());
    const int rowLength = bitmap.bytesPerLine();
    for (int y = 0; y < h; ++y) {
        const quint8* src = bitmap.row(y);
        if (!src) {
            bitmap.unlock();
            return std::nullopt;
        }
        if (bpp == 1) {
            std::memcpy(image.scanLine(y), src, std::size_t(std::min(image.bytesPerLine(), rowLength)));
            continue;
        }
        QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (bpp == 8) {
            for (int x = 0; x < w; ++x) {
                const quint8* c = &table[std::size_t(src[x]) * 4];
                dst[x] = qRgb(c[2], c[1], c[0]);
            }
        } else {
            // Three bytes a pixel as far as the row holds them; a narrower depth leaves the
            // rest white rather than reading past the row.
            const int n = std::min(w, rowLength / 3);
            for (int x = 0; x < n; ++x)
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
        }
    }
    bitmap.unlock();
    return image;
}
