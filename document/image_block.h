#pragma once
// The document file's two stored picture forms: the image block (the system's own compressed
// image form) and the stored bitmap (a pixel plane in the packed-block form, passed through the
// imaging bitmap as the editor stored it).
#include <QImage>
#include <QString>
#include <cstdint>

#include "input/byte_reader.h"
#include "input/byte_writer.h"

class DeferredInflates;

// Reads one image block into image. False on a read error: the stream ended early, a length is
// negative, a size is beyond the fixed limits, a stored row is longer than the image's row, or
// the pixel data inflates to fewer bytes than the image needs. A block whose size or format
// gives no picture (zero size, unknown format) is consumed and yields a null image with true.
// reason, when given, receives a text on failure. With later, a queue that defers, the
// picture is made and set into image, and its inflate handed to the queue, which reports a
// failure of it instead.
bool readImageBlock(ByteReader& in, QImage& image, QString* reason = nullptr,
                    DeferredInflates* later = nullptr);
// What an image block's head declares.
struct ImageBlockHead {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t format = 0; // the toolkit's format number
};
// Passes over one image block with every check that readImageBlock makes before the pixels
// (lengths, limits, whether the data can hold the picture), but neither allocates nor
// inflates: for a picture that the caller will replace anyway. head receives the block's head.
bool skipImageBlock(ByteReader& in, ImageBlockHead& head, QString* reason = nullptr);
// Writes image as an image block: 32-bit ARGB whole, every other format row by row; formats with
// a colour table are written as 32-bit ARGB, since the block keeps none. A null image is written
// as an empty block of format 0.
bool writeImageBlock(ByteWriter& out, const QImage& image);

// Reads a stored bitmap of width x height at bitsPerPixel (with the 256-entry colour table of
// 4-byte entries blue, green, red, ignored, when given) whose plane is a packed block of the
// given mode, and converts it into image. False when the size is beyond the limits or more
// than the stream can hold, or the plane or its conversion fails.
// With later, a queue that defers, a deflated plane's inflate is handed to the queue.
bool readStoredBitmap(ByteReader& in, int width, int height, int bitsPerPixel, const quint8* colours,
                      int mode, QImage& image, QString* reason = nullptr, DeferredInflates* later = nullptr);
