#pragma once
// The one entry through which design and texture files become pictures: the toolkit's reader
// for common raster formats, the native design reader for the editor's design files, and the
// imaging bitmap (Magick++) for everything else.
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

class ImagingBitmap;

// Why a load gave no picture, for the command line; the service only tests the result.
struct ImageLoadDetail {
    enum class Route { toolkit, design, library };
    Route route = Route::toolkit;
    // The design reader's result code (0 unless that route failed there).
    std::uint32_t code = 0;
    QString reason;
};

// The route a path takes, by its complete suffix (everything after the first dot of the file
// name) compared without regard to case.
ImageLoadDetail::Route imageRouteOf(const QString& path);

// The picture of a file, or none. The toolkit route may return a null image when the toolkit
// cannot read the file (callers test for it). The file is opened by the path as given; only
// the classification uses its lower-cased form.
std::optional<QImage> loadImage(const QString& path, ImageLoadDetail* detail = nullptr);

// A picture of a loaded bitmap: one-bit bitmaps give a one-bit image with the same row bytes,
// 8-bit bitmaps opaque colours through their colour table, every other depth opaque colours
// from rows of blue, green, red. None when the bitmap is empty or the image cannot be made.
std::optional<QImage> bitmapToImage(ImagingBitmap& bitmap);
