/*
 * Turns a stream of header, colour table, reserved block and pixel plane into a palette, a
 * filled-in header and, if asked for, a bitmap. readDesignFile reads the 32 header bytes and
 * passes the stream to readCurrentFile or readOldFile, which choose field widths and plane layout
 * by version. Fields are taken in file order, so a wrong width shifts all that follows, and the
 * palette must be complete before its colours go into the bitmap. Errors leave through a Failure,
 * which notes a text and hands back the result code.
 */
#include "input/design_reader.h"

#include <QByteArray>

#include <vector>

#include "input/checked_math.h"
#include "input/imaging_bitmap.h"
#include "input/lzw.h"
#include "input/packed_block.h"
#include "input/palette.h"

namespace {

constexpr int oldRecordCount = 225;
constexpr int oldRecordBytes = 8;
constexpr int reservedBytes = 8000;
constexpr int largeReservedBytes = 24000;
constexpr std::uint32_t flagRawPlane = 0x10;
// Deflate expands at most 1032 to 1; an LZW code of 9 to 12 bits yields at most one string of
// the 4096-entry table, so a byte of LZW data never stands for more than 4096 bytes.
constexpr std::int64_t maxInflateRatio = 1032;
constexpr std::int64_t maxLzwRatio = 4096;
// The colour reference with which tiles that store no data are filled.
constexpr std::uint32_t emptyTileColour = 3;

// Carries the caller's optional text pointer, so a failing step can note its reason and return its
// code in one statement. With a null pointer only the code is passed back.
struct Failure {
    QString* reason;

    std::uint32_t operator()(std::uint32_t c, const QString& text) const
    {
        if (reason)
            *reason = text;
        return c;
    }
};

bool sizeAllowed(std::int64_t w, std::int64_t h, std::int64_t maxPixels)
{
    return imageSizeAllowed(w, h) && w * h <= maxPixels;
}

// The depths a bitmap can be created at.
// Whether a packed block of `size` bytes in `mode` can stand in what remains of the stream,
// looked at without consuming anything, so that a plane is only allocated once the file pays
// for it.
bool packedBlockAffordable(ByteReader& in, std::int64_t size, int mode)
{
    if (mode == PackMode::invalid)
        return false;
    if (mode != PackMode::zlib)
        return in.fits(size);
    // Peeks at the four-byte length and puts the position back whether or not the read worked,
    // since the block's real reader starts from that length again.
    const qint64 start = in.pos();
    std::uint32_t stored = 0;
    const bool got = in.readU32(stored);
    in.seek(start);
    if (!got)
        return false;
    // A length not below `size` is taken to mean uncompressed data, so `size` bytes must follow it
    // however large the stored value is.
    if (std::int64_t(stored) >= size)
        return in.fits(4 + size);
    // Compressed data must be present in full and must be able to grow to `size`: a stored length
    // of 99 admits up to 100 * 1032 + 1024 = 104224 bytes.
    return in.fits(4 + std::int64_t(stored)) && size <= (std::int64_t(stored) + 1) * maxInflateRatio + 1024;
}

QString sizeText(std::int64_t w, std::int64_t h, int bpp)
{
    return QStringLiteral("%1 x %2 at %3 bits per pixel").arg(w).arg(h).arg(bpp);
}

QString planeShort(std::int64_t w, std::int64_t h, int bpp, int packMode)
{
    // packedBlockAffordable refuses an invalid mode and a short file with the same false, so the
    // two are told apart here for the message.
    if (packMode == PackMode::invalid)
        return QStringLiteral("pack mode 1 is not a valid mode");
    return QStringLiteral("the plane of %1 is longer than the file").arg(sizeText(w, h, bpp));
}

// ---- Current files ---------------------------------------------------------------------

std::uint32_t readTiledPlane(ByteReader& in, const FileHeader& h, ImagingBitmap& picture,
                             const std::vector<quint8>& colours, const Failure& fail)
{
    // After the tile size and level count comes one flag byte per tile, then the blocks level by
    // level, row by row. The flags are read once and apply to each level alike.
    const int bpp = picture.bitsPerPixel();
    std::int32_t tileSize = 0, levelCount = 0;
    if (!in.readI32(tileSize) || !in.readI32(levelCount))
        return fail(DesignResult::invalid, QStringLiteral("the tile size or level count is missing"));
    if (tileSize <= 0)
        return fail(DesignResult::invalid, QStringLiteral("tile size %1 is not positive").arg(tileSize));
    const std::int64_t t = tileSize;
    // Rounds up so that a partial tile at the edge counts: 600 pixels in tiles of 256 give (600 +
    // 255) / 256 = 3.
    const std::int64_t tilesX = (h.width + t - 1) / t;
    const std::int64_t tilesY = (h.height + t - 1) / t;
    const std::int64_t tileCount = tilesX * tilesY;
    if (!in.fits(tileCount))
        return fail(DesignResult::invalid,
                    QStringLiteral("the %1 tile flags exceed the file").arg(tileCount));
    QByteArray flags;
    if (!in.readBytes(flags, tileCount))
        return fail(DesignResult::invalid, QStringLiteral("the tile flags are short"));

    // A huge level count cannot keep this loop running, because the halved tile size reaches 0 and
    // fails. Tiles of 256 are 1 pixel wide at level 8, so level 9 is an error at the latest.
    for (std::int64_t level = 0; level < levelCount; ++level) {
        // Past 2^30 every tile size of a positive i32 has reached 0.
        const std::int64_t d = level < 31 ? (std::int64_t(1) << level) : (std::int64_t(1) << 31);
        const std::int64_t td = t / d, wd = h.width / d, hd = h.height / d;
        if (td == 0 || wd == 0 || hd == 0)
            return fail(DesignResult::invalid,
                        QStringLiteral("level %1 of %2 has no tiles left (tile size %3)")
                            .arg(level)
                            .arg(levelCount)
                            .arg(tileSize));
        for (std::int64_t ty = 0; ty < tilesY; ++ty) {
            // Smaller levels keep the grid of level 0, and the last row or column takes what is
            // left. For 600 pixels in tiles of 256 the last tile has 600 - 512 = 88, and at level
            // 1 it has 300 - 256 = 44.
            const std::int64_t th = ty == tilesY - 1 ? hd - (tilesY - 1) * td : td;
            for (std::int64_t tx = 0; tx < tilesX; ++tx) {
                const std::int64_t tw = tx == tilesX - 1 ? wd - (tilesX - 1) * td : td;
                const bool stored = flags.constData()[std::size_t(ty * tilesX + tx)] == 0;
                if (!stored) {
                    // Only level 0 is drawn, so an empty tile of a smaller level needs no fill.
                    // The last two coordinates are the right and bottom edges, not a size.
                    if (level == 0)
                        picture.fillRect(int(tx * t), int(ty * t), int(tx * t + tw), int(ty * t + th),
                                         emptyTileColour);
                    continue;
                }
                // Halving rounds down and can use up an edge tile: a width of 257 in tiles of 256
                // leaves 128 - 128 = 0 at level 1. Such a tile passes only if its flag says that
                // it has no data.
                if (tw <= 0 || th <= 0)
                    return fail(DesignResult::invalid, QStringLiteral("tile (%1, %2) of level %3 is %4 x %5")
                                                           .arg(tx)
                                                           .arg(ty)
                                                           .arg(level)
                                                           .arg(tw)
                                                           .arg(th));
                const std::int64_t bytes = ImagingBitmap::rowBytes(tw, bpp) * th;
                if (level > 0) {
                    // Smaller copies for the editor: passed over, but they must be whole.
                    QByteArray scratch;
                    if (!readPackedBlock(in, scratch, bytes, h.packMode))
                        return fail(DesignResult::invalid,
                                    QStringLiteral("tile (%1, %2) of level %3 cannot be read")
                                        .arg(tx)
                                        .arg(ty)
                                        .arg(level));
                    continue;
                }
                ImagingBitmap tile;
                // The order matters: the block is checked without being consumed, then the tile is
                // allocated, and only then is the stream read.
                if (!packedBlockAffordable(in, bytes, h.packMode) ||
                    !tile.create(int(tw), int(th), bpp, bpp == 8 ? colours.data() : nullptr) ||
                    !tile.readPackedPlane(in, h.packMode))
                    return fail(DesignResult::invalid,
                                QStringLiteral("tile (%1, %2) cannot be read").arg(tx).arg(ty));
                if (!picture.blitFrom(int(tx * t), int(ty * t), tile, RasterCode::copy))
                    return fail(DesignResult::invalid,
                                QStringLiteral("tile (%1, %2) cannot be copied").arg(tx).arg(ty));
            }
        }
    }
    return DesignResult::ok;
}

// The version picks one of four plane layouts: raw rows below 220, a packed block of unpadded rows
// below 222, a packed block in the bitmap's own row size below 300, and tiles from there on.
std::uint32_t readCurrentFile(ByteReader& in, Palette& palette, const FileHeader& h, ImagingBitmap* bitmap,
                              FileTypeCode fileType, std::int64_t maxPixels, const Failure& fail)
{
    if (h.version > newestDesignVersion)
        return fail(DesignResult::readError,
                    QStringLiteral("version %1 is newer than %2").arg(h.version).arg(newestDesignVersion));
    std::uint16_t paletteIndex = 0;
    if (!in.readU16(paletteIndex))
        return fail(DesignResult::readError, QStringLiteral("the palette index is missing"));
    palette.setCurrentIndex(paletteIndex);
    // The version at which layout 2 begins depends on the file type: at version 290 a ".knt" file
    // (from 280) is read in layout 2, a ".tex" file (from 302) still in layout 1.
    palette.read(in, h.version < colorTableLayoutVersion(fileType) ? 1 : 2);
    // Has to follow the read, since it replaces whatever the file stored for entry 255 with white.
    palette.setEntryRgb(255, 255, 255, 255);
    std::uint16_t reservedKind = 0;
    if (!in.readU16(reservedKind))
        return fail(DesignResult::readError, QStringLiteral("the reserved block kind is missing"));
    if (!in.skip(reservedKind == 8 ? reservedBytes : largeReservedBytes))
        return fail(DesignResult::invalid, QStringLiteral("the reserved block is short"));
    // Depth and dimensions are checked only below this point, so a call without a bitmap succeeds
    // even when no bitmap could be created.
    if (!bitmap)
        return DesignResult::ok;

    const std::int64_t w = h.width, ht = h.height;
    const int bpp = h.bitsPerPixel;
    if (!ImagingBitmap::depthSupported(bpp) || !sizeAllowed(w, ht, maxPixels))
        return fail(DesignResult::readError, QStringLiteral("no bitmap of %1").arg(sizeText(w, ht, bpp)));

    // What the plane needs, checked before the bitmap exists.
    std::int64_t rawRow = 0, packedRow = 0;
    if (h.version < 220) {
        // Rows are padded to four bytes here: 5 pixels take 8 bytes at 8 bits and (15 + 3) / 4 * 4
        // = 16 at 24 bits. The next branch has no padding, so the same row at 24 bits takes 15.
        rawRow = bpp == 8 ? (w + 3) / 4 * 4 : (3 * w + 3) / 4 * 4;
        if (!in.fits(rawRow * ht))
            return fail(DesignResult::invalid, planeShort(w, ht, bpp, h.packMode));
    } else if (h.version < 222) {
        packedRow = bpp == 16 ? w * 2 : bpp == 24 ? w * 3 : w;
        if (!packedBlockAffordable(in, packedRow * ht, h.packMode))
            return fail(DesignResult::invalid, planeShort(w, ht, bpp, h.packMode));
    } else if (h.version < 300) {
        if (!packedBlockAffordable(in, ImagingBitmap::rowBytes(w, bpp) * ht, h.packMode))
            return fail(DesignResult::invalid, planeShort(w, ht, bpp, h.packMode));
    }

    std::vector<quint8> colours(256 * 4);
    palette.rgbTable(colours.data(), 256);
    if (!bitmap->create(int(w), int(ht), bpp, bpp == 8 ? colours.data() : nullptr))
        return fail(DesignResult::readError, QStringLiteral("no bitmap of %1").arg(sizeText(w, ht, bpp)));

    // The first three branches must stay in step with the checks above, because they read the
    // sizes that were tested there.
    if (h.version < 220) {
        QByteArray plane;
        if (!in.readBytes(plane, rawRow * ht))
            return fail(DesignResult::invalid, QStringLiteral("the raw rows are short"));
        bitmap->putPlane(reinterpret_cast<const quint8*>(plane.constData()), rawRow, false);
    } else if (h.version < 222) {
        QByteArray plane;
        if (!readPackedBlock(in, plane, packedRow * ht, h.packMode))
            return fail(DesignResult::invalid, QStringLiteral("the packed plane cannot be read"));
        bitmap->putPlane(reinterpret_cast<const quint8*>(plane.constData()), packedRow, false);
    } else if (h.version < 300) {
        if (!bitmap->readPackedPlane(in, h.packMode))
            return fail(DesignResult::invalid, QStringLiteral("the packed plane cannot be read"));
    } else {
        return readTiledPlane(in, h, *bitmap, colours, fail);
    }
    return DesignResult::ok;
}

// ---- Old files -------------------------------------------------------------------------

std::uint32_t readOldFile(ByteReader& in, qint64 start, Palette& palette, FileHeader& h,
                          ImagingBitmap* bitmap, bool topDown, std::int64_t maxPixels, const Failure& fail)
{
    // The letter and version decide which fields exist and how wide they are. Values found on the
    // way are written into `h`, so the caller's header ends up filled in.
    const char letter = h.magic[1];
    const std::uint16_t version = h.version;
    const bool isT = letter == 'T';
    const bool oldRecords = !isT || version < 200;
    const QString fieldsShort =
        QStringLiteral("the fields of the old file (letter '%1') are short").arg(QChar(letter));

    // Only the first four of the 32 bytes already read count as header here, so reading resumes
    // behind them and the palette index sits at offset 8004. The width, height and pack mode
    // parsed from the other bytes are replaced below.
    if (!in.seek(start + 4) || !in.skip(reservedBytes))
        return fail(DesignResult::invalid, fieldsShort);
    std::uint16_t paletteIndex = 0;
    if (!in.readU16(paletteIndex))
        return fail(DesignResult::invalid, fieldsShort);
    palette.setCurrentIndex(paletteIndex);
    if (oldRecords) {
        std::vector<quint8> records(oldRecordCount * oldRecordBytes);
        if (!in.readRaw(records.data(), std::int64_t(records.size())))
            return fail(DesignResult::invalid, fieldsShort);
        palette.setFromOldRecords(records.data(), oldRecordCount);
    } else {
        palette.read(in, 0);
    }

    std::uint32_t flags = 0;
    if (isT) {
        if (!in.readU32(flags))
            return fail(DesignResult::invalid, fieldsShort);
        h.packMode = (flags & 15) != 0 ? 1 : 0;
    } else {
        flags = letter == 'C' ? 1 : 0;
        h.packMode = letter == 'C' ? 1 : 0;
    }
    // The limits differ by one version: a 'T' file of version 200 already has the newer colour
    // table and 32-bit dimensions but still a 16-bit resolution. From 201 on, bytes 4-7 are stored
    // as one word.
    if (isT && version < 201) {
        std::uint16_t v = 0;
        if (!in.readU16(v))
            return fail(DesignResult::invalid, fieldsShort);
        h.resolution = v;
    } else if (isT) {
        std::uint32_t v = 0;
        if (!in.readU32(v))
            return fail(DesignResult::invalid, fieldsShort);
        h.setWord4(v);
    }
    std::int32_t w = 0, ht = 0;
    if (oldRecords) {
        std::int16_t w16 = 0, h16 = 0;
        if (!in.readI16(w16) || !in.readI16(h16))
            return fail(DesignResult::invalid, fieldsShort);
        w = w16;
        ht = h16;
    } else if (!in.readI32(w) || !in.readI32(ht)) {
        return fail(DesignResult::invalid, fieldsShort);
    }
    h.width = w;
    h.height = ht;
    if (!isT)
        h.resolution = 160;
    if (!(isT && version >= 201))
        h.byte4 = 5;
    // Stands after the header fields are set, so a call without a bitmap still learns the size,
    // resolution and pack mode.
    if (!bitmap)
        return DesignResult::ok;

    if (!sizeAllowed(w, ht, maxPixels))
        return fail(DesignResult::invalid,
                    QStringLiteral("picture %1 is beyond the limits").arg(sizeText(w, ht, 8)));
    const std::int64_t pixels = std::int64_t(w) * ht;

    // The plane in memory: `stride` bytes a row, palette indices in the first `w`.
    std::vector<quint8> plane;
    std::int64_t stride = w;
    // The raw flag wins over compression: flags of 0x11 set packMode to 1, yet the plane is read
    // raw. It also pads the rows, so 5 pixels take 8 bytes with the flag and 5 without it.
    if (flags & flagRawPlane || h.packMode != 1) {
        if (flags & flagRawPlane)
            stride = (std::int64_t(w) + 3) / 4 * 4;
        if (!in.fits(stride * ht))
            return fail(DesignResult::invalid, QStringLiteral("the raw rows are short"));
        plane.resize(std::size_t(stride * ht));
        if (!in.readRaw(plane.data(), stride * ht))
            return fail(DesignResult::invalid, QStringLiteral("the raw rows are short"));
    } else if (isT && version > 100) {
        const qint64 p = in.pos();
        std::uint32_t length = 0;
        if (!in.readU32(length))
            return fail(DesignResult::invalid, QStringLiteral("the LZW length is missing"));
        // Bounds the allocation by the data that pays for it: a length of 9 admits at most 10 *
        // 4096 = 40960 pixels.
        if (!in.fits(length) || pixels > (std::int64_t(length) + 1) * maxLzwRatio)
            return fail(DesignResult::invalid,
                        QStringLiteral("the LZW data of %1 bytes is short").arg(length));
        plane.resize(std::size_t(pixels));
        const std::int64_t n = decodeLzwBounded(in, plane.data(), pixels, length);
        if (n != pixels)
            return fail(DesignResult::invalid,
                        n < 0 ? QStringLiteral("the LZW data is invalid")
                              : QStringLiteral("the LZW data gives %1 of %2 bytes").arg(n).arg(pixels));
        // The stored length decides where the data ends, however much of it the decoder consumed.
        if (!in.seek(p + 4 + qint64(length)))
            return fail(DesignResult::invalid, QStringLiteral("the LZW data is short"));
    } else {
        const qint64 p = in.pos();
        const qint64 left = in.remaining();
        // No length is stored in this form, so the rest of the stream bounds the picture instead.
        // A negative remaining() turns the test off.
        if (left >= 0 && pixels > (left + 1) * maxLzwRatio)
            return fail(DesignResult::invalid, QStringLiteral("the LZW data is short"));
        plane.resize(std::size_t(pixels));
        const std::int64_t n = decodeLzw(in, plane.data(), pixels);
        if (n < 0)
            return fail(DesignResult::invalid, QStringLiteral("the LZW data is invalid"));
        // Here `n` counts stream bytes taken up, unlike the bounded decoder's result above, which
        // counts pixels produced.
        if (!in.seek(p + n))
            return fail(DesignResult::invalid, QStringLiteral("the LZW data is short"));
    }

    if (oldRecords) {
        // setFromOldRecords put record k at entry k + 1; the plane's indices follow.
        for (std::int64_t y = 0; y < ht; ++y) {
            quint8* row = plane.data() + y * stride;
            // Padding behind the first `w` bytes is left alone. The sum is cut to 8 bits, so 254
            // becomes 255 and 255 becomes 0.
            for (std::int32_t x = 0; x < w; ++x)
                row[x] = quint8(row[x] + 1);
        }
        // The selected colour moves with the table: a stored index of 4 now means entry 5.
        palette.setCurrentIndex(quint16(palette.currentIndex() + 1));
    }

    std::vector<quint8> colours(256 * 4);
    palette.rgbTable(colours.data(), 256);
    if (!bitmap->create(w, ht, 8, colours.data()))
        return fail(DesignResult::invalid, QStringLiteral("no bitmap of %1").arg(sizeText(w, ht, 8)));
    // The last argument asks for the rows to be turned over, hence the opposite of topDown.
    bitmap->putPlane(plane.data(), stride, !topDown);
    return DesignResult::ok;
}

} // namespace

// Notes the start before consuming the header, because readOldFile goes back to it. `header` is
// replaced as soon as the 32 bytes are in, so it keeps them even when a later step fails. A "PT"
// file of version 205 is not current and is read as an old file of letter 'T'.
std::uint32_t readDesignFile(ByteReader& in, Palette& palette, FileHeader& header, ImagingBitmap* bitmap,
                             FileTypeCode fileType, bool topDown, QString* reason, std::int64_t maxPixels)
{
    const Failure fail{reason};
    const qint64 start = in.pos();
    std::uint8_t bytes[FileHeader::size];
    if (!in.readRaw(bytes, FileHeader::size))
        return fail(DesignResult::readError, QStringLiteral("the 32-byte header is short"));
    header = FileHeader::fromBytes(bytes);
    if (header.isCurrent())
        return readCurrentFile(in, palette, header, bitmap, fileType, maxPixels, fail);
    return readOldFile(in, start, palette, header, bitmap, topDown, maxPixels, fail);
}
