#pragma once
// The one entry through which design and texture files become pictures: the toolkit's reader
// for common raster formats, the native design reader for the editor's design files, and the
// imaging bitmap (Magick++) for everything else.
#include <QIODevice>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

class ImagingBitmap;
class QFile;

// Why a load gave no picture; the service passes the reason on with the abandoned request.
struct ImageLoadDetail {
    enum class Route { toolkit, design, library };
    Route route = Route::toolkit;
    // The design reader's result code (0 unless that route failed there).
    std::uint32_t code = 0;
    // Empty after a load that gave a picture; otherwise what the route's reader said.
    QString reason;
};

// The route a path takes, by its complete suffix (everything after the first dot of the file
// name) compared without regard to case.
ImageLoadDetail::Route imageRouteOf(const QString& path);

// The picture of a file, or none. The toolkit route returns a null image (callers test for
// it) when the toolkit cannot read the file or the file cannot hold the whole picture it
// declares. Only regular files are opened, and opening never waits on the file. The file is
// opened by the path as given; only the classification uses its lower-cased form.
std::optional<QImage> loadImage(const QString& path, ImageLoadDetail* detail = nullptr);

// Opens path for reading, but only when it is a regular file: a FIFO, device, socket or folder
// is refused before anything could block on it (the open itself never waits). On failure the
// reason says why and `file` stays closed.
// `mode` adds to ReadOnly (Unbuffered, for instance).
bool openRegularFile(QFile& file, const QString& path, QString* reason = nullptr,
                     QIODevice::OpenMode mode = QIODevice::NotOpen);

// A picture of a loaded bitmap: one-bit bitmaps give a one-bit image with the same row bytes,
// 8-bit bitmaps opaque colours through their colour table, every other depth opaque colours
// from rows of blue, green, red. None when the bitmap is empty or the image cannot be made.
std::optional<QImage> bitmapToImage(ImagingBitmap& bitmap);
