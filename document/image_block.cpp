#include "document/image_block.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

#include "document/deferred_inflate.h"
#include "document/raw_field.h"
#include "input/checked_math.h"
#include "input/inflate.h"
#include "input/limits.h"
#include "raster/picture_memory.h"

namespace {
// Deflate cannot expand data by more than 1032 to 1: compressed data of n bytes that claims a
// larger picture is refused before the picture is allocated.
constexpr std::int64_t maxInflateRatio = 1032;
constexpr std::int64_t inflateSlack = 1024;
constexpr int argb32Format = QImage::Format_ARGB32;

bool fail(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}

// The length of one compressed field, checked against what the field must hold.
bool readCompressedLength(ByteReader& in, std::int32_t& n, std::int64_t needed, QString* reason)
{
    if (!in.readI32(n))
        return fail(reason, QStringLiteral("image block cut short"));
    if (n < 0)
        return fail(reason, QStringLiteral("image block data length %1 is negative").arg(n));
    if (needed > std::int64_t(n) * maxInflateRatio + inflateSlack)
        return fail(reason,
                    QStringLiteral("image block data of %1 bytes cannot hold %2 bytes").arg(n).arg(needed));
    return true;
}

// Reads one length-prefixed compressed field (i32 n, then n bytes, one byte when n is 0), or
// passes over its bytes when packed is nullptr.
bool readCompressed(ByteReader& in, QByteArray* packed, std::int64_t needed, QString* reason)
{
    std::int32_t n;
    if (!readCompressedLength(in, n, needed, reason))
        return false;
    if (!(packed ? readRawField(in, *packed, n, 1) : skipRawField(in, n, 1)))
        return fail(reason, QStringLiteral("image block data of %1 bytes cut short").arg(n));
    return true;
}

// Reads the compressed fields of rows rows into stored (or passes over them when stored is
// nullptr), with the checks readCompressed makes for each; false at the first that fails,
// with stored holding the rows before it. The rows land back to back in one buffer, and the
// bytes left in a device of known size are asked for once: a device's size is a system call.
bool readRowFields(ByteReader& in, int rows, std::int64_t needed, StoredRows* stored, QString* reason)
{
    const qint64 left = in.remaining();
    const qint64 start = in.pos();
    for (int y = 0; y < rows; ++y) {
        std::int32_t n;
        if (!readCompressedLength(in, n, needed, reason))
            return false;
        const std::int64_t length = storedLength(n, 1);
        const bool known = left >= 0 && length <= left - (in.pos() - start);
        if (known && stored) {
            const std::size_t at = stored->bytes.size();
            stored->bytes.resize(at + std::size_t(length));
            if (!in.readRaw(stored->bytes.data() + at, length)) {
                stored->bytes.resize(at);
                return fail(reason, QStringLiteral("image block data of %1 bytes cut short").arg(n));
            }
        } else {
            // Passed over, or beyond what the device held at the start or of unknown size:
            // the field reader makes the refusal (or reads on as what arrives allows).
            QByteArray packed;
            if (!(stored ? readRawField(in, packed, n, 1) : skipRawField(in, n, 1)))
                return fail(reason, QStringLiteral("image block data of %1 bytes cut short").arg(n));
            if (stored)
                stored->bytes.insert(stored->bytes.end(), packed.constData(),
                                     packed.constData() + packed.size());
        }
        if (stored)
            stored->starts.push_back(std::int64_t(stored->bytes.size()));
    }
    return true;
}

bool validFormat(std::int32_t format)
{
    return format > QImage::Format_Invalid && format < QImage::NImageFormats;
}

QByteArray compressed(const uchar* data, std::int64_t n)
{
    return qCompress(data, int(n));
}
// The image block reader; with image nullptr it makes every check that comes before the
// pixels and passes over them.
bool readBlock(ByteReader& in, QImage* image, ImageBlockHead& head, QString* reason, DeferredInflates* later)
{
    if (image)
        *image = QImage();
    std::int32_t width, height, format;
    if (!in.readI32(width) || !in.readI32(height) || !in.readI32(format))
        return fail(reason, QStringLiteral("image block head cut short"));
    head = ImageBlockHead{width, height, format};
    const bool sized = width > 0 && height > 0;
    if (sized && !imageSizeAllowed(width, height))
        return fail(reason,
                    QStringLiteral("image block of %1 x %2 is beyond the limits").arg(width).arg(height));
    const bool buildable = sized && validFormat(format);

    if (format == argb32Format) {
        const std::int64_t rowBytes = buildable ? std::int64_t(width) * 4 : 0;
        const std::int64_t needed = buildable ? rowBytes * height : 0;
        QByteArray packed;
        if (!readCompressed(in, image ? &packed : nullptr, needed, reason))
            return false;
        if (!buildable || !image)
            return true;
        QImage picture = newPicture(width, height, QImage::Format_ARGB32);
        if (picture.isNull())
            return fail(reason, QStringLiteral("no memory for a %1 x %2 picture").arg(width).arg(height));
        // The block holds the rows back to back, as the picture does: it inflates in place.
        const QString shortText =
            QStringLiteral("image block data shorter than %1 x 4 x %2 bytes").arg(width).arg(height);
        if (picture.bytesPerLine() != rowBytes)
            return fail(reason, shortText);
        if (later && later->deferring()) {
            later->addWhole(picture, std::move(packed), needed, shortText);
            *image = picture;
            return true;
        }
        bringInPages(picture.bits(), picture.bits() + picture.sizeInBytes());
        if (!inflateCompressed(reinterpret_cast<const quint8*>(packed.constData()), packed.size(), picture.bits(),
                               needed))
            return fail(reason, shortText);
        *image = picture;
        return true;
    }

    std::int32_t rowLength;
    if (!in.readI32(rowLength))
        return fail(reason, QStringLiteral("image block row length cut short"));
    if (rowLength < 0)
        return fail(reason, QStringLiteral("image block row length %1 is negative").arg(rowLength));
    const std::int32_t rows = std::max(height, 0);
    // Every row carries at least its length and one byte.
    if (!in.fits(std::int64_t(rows) * 5))
        return fail(reason, QStringLiteral("image block of %1 rows is longer than the file").arg(rows));
    QImage picture;
    if (buildable) {
        const std::int64_t imageRow =
            (std::int64_t(width) * QImage(1, 1, QImage::Format(format)).depth() + 31) / 32 * 4;
        if (rowLength > imageRow)
            return fail(reason, QStringLiteral("stored row of %1 bytes exceeds the picture's row of %2")
                                    .arg(rowLength)
                                    .arg(imageRow));
        auto total = checkedMul(rowLength, rows);
        qint64 left = in.remaining();
        if (!total || (left >= 0 && *total > left * maxInflateRatio + inflateSlack))
            return fail(
                reason,
                QStringLiteral("image block rows cannot hold %1 x %2 bytes").arg(rowLength).arg(rows));
    }
    const bool inflating = buildable && image;
    if (inflating) {
        picture = newPicture(width, height, QImage::Format(format));
        if (picture.isNull())
            return fail(reason, QStringLiteral("no memory for a %1 x %2 picture").arg(width).arg(height));
        if (picture.bytesPerLine() < rowLength)
            return fail(reason,
                        QStringLiteral("stored row of %1 bytes exceeds the picture's row").arg(rowLength));
    }
    // Every field is read before the rows inflate; a field that does not read still lets
    // the rows before it inflate first, so a damaged row ahead of it gives the failure.
    StoredRows stored;
    if (inflating)
        stored.starts.reserve(std::size_t(rows) + 1);
    const bool readAll =
        readRowFields(in, rows, buildable ? rowLength : 0, inflating ? &stored : nullptr, reason);
    if (!inflating)
        return readAll;
    if (readAll && later && later->deferring()) {
        later->addRows(picture, std::move(stored), rowLength);
        *image = picture;
        return true;
    }
    bringInPages(picture.bits(), picture.bits() + picture.sizeInBytes());
    const int shortRow =
        inflateStoredRows(stored, 0, stored.count(), rowLength, picture.bits(), picture.bytesPerLine());
    if (shortRow >= 0)
        return fail(reason, shortRowText(shortRow, rowLength));
    if (!readAll)
        return false;
    *image = picture;
    return true;
}
} // namespace

bool readImageBlock(ByteReader& in, QImage& image, QString* reason, DeferredInflates* later)
{
    ImageBlockHead head;
    return readBlock(in, &image, head, reason, later);
}

bool skipImageBlock(ByteReader& in, ImageBlockHead& head, QString* reason)
{
    return readBlock(in, nullptr, head, reason, nullptr);
}

bool writeImageBlock(ByteWriter& out, const QImage& source)
{
    if (source.isNull()) {
        out.writeI32(source.width());
        out.writeI32(source.height());
        out.writeI32(QImage::Format_Invalid);
        out.writeI32(0);
        return out.ok();
    }
    QImage image = source;
    if (image.colorCount() > 0 && image.depth() > 1)
        image = image.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();
    out.writeI32(width);
    out.writeI32(height);
    out.writeI32(image.format());
    if (image.format() == QImage::Format_ARGB32) {
        const std::int64_t rowBytes = std::int64_t(width) * 4;
        QByteArray pixels;
        pixels.reserve(int(rowBytes * height));
        for (int y = 0; y < height; ++y)
            pixels.append(reinterpret_cast<const char*>(image.constScanLine(y)), int(rowBytes));
        QByteArray packed = compressed(reinterpret_cast<const uchar*>(pixels.constData()), pixels.size());
        out.writeI32(packed.size());
        writeRawField(out, packed.constData(), packed.size(), 1);
        return out.ok();
    }
    const int rowLength = image.bytesPerLine();
    out.writeI32(rowLength);
    // The toolkit leaves the padding at the end of each row uninitialised (a fill of a
    // one-bit image sets only the bytes that hold pixels), so the padding is written as
    // zeros: files stay repeatable and carry no stray memory.
    const int usedBytes = int((std::int64_t(width) * image.depth() + 7) / 8);
    QByteArray row(rowLength, '\0');
    for (int y = 0; y < height; ++y) {
        std::memcpy(row.data(), image.constScanLine(y), std::size_t(std::min(usedBytes, rowLength)));
        QByteArray packed = compressed(reinterpret_cast<const uchar*>(row.constData()), rowLength);
        out.writeI32(packed.size());
        writeRawField(out, packed.constData(), packed.size(), 1);
    }
    return out.ok();
}
