// The stored bitmap form of the document file: a pixel plane in the packed-block form, as the
// editor's imaging bitmap keeps it (rows padded to 4 bytes, 24-bit pixels blue first). Each
// row is inflated and converted into the picture as it arrives, so the plane is never held
// whole beside the picture; the conversion is the one every library bitmap gets.
#include "document/image_block.h"

#include "document/deferred_inflate.h"

#include <array>
#include <cstring>
#include <vector>

#include "input/checked_math.h"
#include "input/imaging_bitmap.h"
#include "input/inflate.h"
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

// One stored row into one row of the picture. Index pixels go through the colour table;
// every other depth is read three bytes a pixel as far as the row holds them, the rest of
// the row left white.
void convertRow(const quint8* src, std::int64_t rowLength, int width, int bitsPerPixel,
                const std::array<quint8, 256 * 4>& table, QRgb* dst)
{
    if (bitsPerPixel == 8) {
        for (int x = 0; x < width; ++x) {
            const quint8* c = &table[std::size_t(src[x]) * 4];
            dst[x] = qRgb(c[2], c[1], c[0]);
        }
        return;
    }
    const int n = int(std::min<std::int64_t>(width, rowLength / 3));
    for (int x = 0; x < n; ++x)
        dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
    for (int x = n; x < width; ++x)
        dst[x] = 0xFFFFFFFFu;
}
} // namespace

bool readStoredBitmap(ByteReader& in, int width, int height, int bitsPerPixel, const quint8* colours,
                      int mode, QImage& image, QString* reason, DeferredInflates* later)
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
    // so a short file is refused before the picture is allocated.
    qint64 left = in.remaining();
    std::int64_t least = mode == PackMode::zlib ? (*plane - inflateSlack) / maxInflateRatio : *plane;
    if (left >= 0 && least > left)
        return fail(
            reason,
            QStringLiteral("stored bitmap of %1 x %2 is longer than the file").arg(width).arg(height));
    const auto cannotMake = [&] {
        return fail(reason, QStringLiteral("cannot make a %1 x %2 bitmap at %3 bits")
                                .arg(width)
                                .arg(height)
                                .arg(bitsPerPixel));
    };
    if (!ImagingBitmap::depthSupported(bitsPerPixel))
        return cannotMake();
    // A one-bit plane has the picture's own row layout and is inflated in place.
    const bool oneBit = bitsPerPixel == 1;
    QImage picture(width, height, oneBit ? QImage::Format_Mono : QImage::Format_ARGB32);
    if (picture.isNull() || (oneBit && picture.bytesPerLine() != line))
        return cannotMake();
    // Index pixels without a stored table are grey levels.
    std::array<quint8, 256 * 4> table{};
    if (bitsPerPixel == 8) {
        if (colours) {
            std::memcpy(table.data(), colours, table.size());
        } else {
            for (int i = 0; i < 256; ++i)
                table[std::size_t(4 * i)] = table[std::size_t(4 * i + 1)] = table[std::size_t(4 * i + 2)] =
                    quint8(i);
        }
    }
    const QString failureText =
        QStringLiteral("pixel plane of a %1 x %2 bitmap does not read").arg(width).arg(height);
    uchar* bits = picture.bits();
    const std::int64_t bytesPerLine = picture.bytesPerLine();
    // One-bit rows are read in place, others through one row of the plane that is converted
    // into the picture's row as it fills.
    const auto pictureRow = [=](int y) { return bits + y * bytesPerLine; };
    const auto convertInto = [=](const quint8* from, int y) {
        convertRow(from, line, width, bitsPerPixel, table, reinterpret_cast<QRgb*>(pictureRow(y)));
    };
    // The inflate of a deflated plane, here or on the team.
    const auto inflatePlane = [=](const QByteArray& packed, std::int64_t length) {
        const auto stream = reinterpret_cast<const quint8*>(packed.constData());
        if (oneBit)
            return inflateRows(stream, length, height, line, pictureRow);
        std::vector<quint8> row(static_cast<std::size_t>(line));
        return inflateRows(
            stream, length, height, line, [&](int) { return row.data(); },
            [&](int y) { convertInto(row.data(), y); });
    };
    std::function<void(QByteArray, std::int64_t)> inflateLater;
    if (later && later->deferring())
        inflateLater = [&](QByteArray packed, std::int64_t length) {
            later->addWork(
                picture, [=] { return inflatePlane(packed, length); }, failureText);
        };
    std::vector<quint8> row(oneBit ? 0 : std::size_t(line));
    const bool read = oneBit ? readPackedRows(in, height, line, mode, pictureRow, {}, inflateLater)
                             : readPackedRows(
                                   in, height, line, mode, [&](int) { return row.data(); },
                                   [&](int y) { convertInto(row.data(), y); }, inflateLater);
    if (!read)
        return fail(reason, failureText);
    image = picture;
    return true;
}
