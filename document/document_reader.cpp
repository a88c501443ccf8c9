/*
 * Parses a document file front to back through one ByteReader, from header and palette to canvas,
 * photo, layers with their grids, point maps and model mask, filling a TN3D as it goes. Nested
 * readers share the stream position, so their order is the file's order, and the version at the
 * head of a record decides which of its fields are there to be read. Compressed pictures are
 * handed to a DeferredInflates queue, so a picture can have its size before it has its pixels, and
 * code that needs pixels during the parse must wait for the queue first. Readers return false with
 * the innermost reason kept; the document level turns that into a result code, after the queue has
 * had its say about failed inflates.
 */
#include "document/document_reader.h"

#include <QByteArray>
#include <QDataStream>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "document/deferred_inflate.h"
#include "document/document.h"
#include "document/image_block.h"
#include "document/raw_field.h"
#include "document/stored_color.h"
#include "input/checked_math.h"
#include "input/file_header.h"
#include "input/imaging_bitmap.h"
#include "input/limits.h"
#include "input/packed_block.h"
#include "input/palette.h"
#include "raster/picture_memory.h"

namespace {

// A node is four doubles (32 bytes), the key byte and its padding, as readNodeSection takes them.
constexpr int gridNodeBytes = 40;
// A point of two 4-byte integers, an 8-byte value and a flag byte: 8 + 8 + 1.
constexpr int pointMapEntryBytes = 17;
// Three points of 8 bytes and the 4-byte kind: 24 + 4.
constexpr int foldBytes = 28;
constexpr int texturePaletteBytes = 1024;
// Given to both textures of a grid record below version 6, which stores no resolution.
constexpr int oldResolution = 160;

// Collects the first reason of a failure; every reader returns false through it.
struct Failure {
    // May be null when the caller wants no text; the bool result is the same either way.
    QString* reason;
    // The first text wins, so the reader nearest the damage names it: when a node array is cut
    // short, that text stays and the later "grid 0 does not read" and "layer 0 does not read" are
    // dropped. This relies on the string being empty when the read begins; text already in it
    // would hide the real reason.
    bool operator()(const QString& text) const
    {
        if (reason && reason->isEmpty())
            *reason = text;
        return false;
    }
};

// The point is assigned after both coordinates are in, so a cut leaves it as it was.
bool readPoint(ByteReader& in, QPoint& p)
{
    std::int32_t x, y;
    if (!in.readI32(x) || !in.readI32(y))
        return false;
    p = QPoint(x, y);
    return true;
}

// The two stored forms differ, so a wrong choice of record shifts every field after the colour.
// Grids pass true from record version 10 on, the layer section from version 4 on.
bool readColor(ByteReader& in, QColor& c, bool record)
{
    return record ? readColorRecord(in, c) : readPackedColor(in, c);
}

// A count that must be non-negative, within limit, and whose records of at least minBytes
// each fit into what remains.
bool countFits(ByteReader& in, std::int64_t count, std::int64_t limit, std::int64_t minBytes)
{
    // The limit is tested before anything is allocated for the count. With foldBytes, a count of 3
    // passes if 3 x 28 = 84 bytes remain in the file; a count of zero asks for no bytes.
    if (count < 0 || count > limit)
        return false;
    auto bytes = checkedMul(count, minBytes);
    return bytes && in.fits(*bytes);
}

// A null picture fails too, which is how a canvas that was passed over in an unusable format gets
// refused.
bool isDocumentImage(const QImage& image, int width, int height)
{
    return !image.isNull() && image.width() == width && image.height() == height && image.depth() == 32;
}

// The stored bitmap of a texture before grid version 10: its size, depth and colour table,
// then the plane in mode 2.
bool readOldTexture(ByteReader& in, QImage& texture, const Failure& fail, QString* reason,
                    DeferredInflates* later)
{
    // These fields must be taken in this order before the plane, and the colour table is read
    // whole whatever the depth, since the file holds it at its full length.
    std::int32_t w, h, bpp;
    quint8 colours[texturePaletteBytes];
    if (!in.readI32(w) || !in.readI32(h) || !in.readI32(bpp) || !in.readRaw(colours, sizeof colours))
        return fail(QStringLiteral("texture head cut short"));
    // The text here is a fallback for when readStoredBitmap gave no reason of its own.
    return readStoredBitmap(in, w, h, bpp, colours, PackMode::zlib, texture, reason, later) ||
           fail(QStringLiteral("texture does not read"));
}

bool readTexture(ByteReader& in, QImage& texture, int gridVersion, const Failure& fail, QString* reason,
                 DeferredInflates* later)
{
    // The version is that of the enclosing grid record; the texture has none of its own in either
    // branch.
    if (gridVersion >= 10)
        return readImageBlock(in, texture, reason, later) ||
               fail(QStringLiteral("texture block does not read"));
    return readOldTexture(in, texture, fail, reason, later);
}

bool readPointMaps(ByteReader& in, TN3D& document, const Failure& fail)
{
    std::int32_t count;
    if (!in.readI32(count))
        return fail(QStringLiteral("point map count cut short"));
    // 8 is the least a map takes: its two sizes and no entries.
    if (!countFits(in, count, Limits::maxPointMaps, 8))
        return fail(QStringLiteral("point map count %1 is beyond %2 or the file")
                        .arg(count)
                        .arg(Limits::maxPointMaps));
    document.pointMaps.clear();
    document.pointMaps.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        PointMap map;
        if (!in.readI32(map.mapWidth) || !in.readI32(map.mapHeight))
            return fail(QStringLiteral("point map %1 cut short").arg(i));
        // The product is checked before it is used, and so is its length in bytes. A map of 100 x
        // 50 has 5000 entries and needs 5000 x 17 = 85000 bytes in what remains.
        auto entries = checkedMul(map.mapWidth, map.mapHeight);
        auto bytes = entries ? checkedMul(*entries, pointMapEntryBytes) : std::nullopt;
        if (!bytes || !in.fits(*bytes))
            return fail(QStringLiteral("point map %1 of %2 x %3 is longer than the file")
                            .arg(i)
                            .arg(map.mapWidth)
                            .arg(map.mapHeight));
        // The three arrays run in parallel, entry e of each belonging together. They are sized
        // only now that the file is known to be long enough, so a damaged size cannot cause a huge
        // allocation.
        map.mapPoints.resize(std::size_t(*entries));
        map.mapValues.resize(std::size_t(*entries));
        map.mapFlags.resize(std::size_t(*entries));
        for (std::int64_t e = 0; e < *entries; ++e) {
            if (!readPoint(in, map.mapPoints[std::size_t(e)]) || !in.readF64(map.mapValues[std::size_t(e)]) ||
                !in.readU8(map.mapFlags[std::size_t(e)]))
                return fail(QStringLiteral("point map %1 cut short").arg(i));
        }
        document.pointMaps.push_back(std::move(map));
    }
    // Set last, so the count agrees with the list once every map has been read.
    document.pointMapCount = count;
    return true;
}

// The document's size without its pictures: each is made by the block that fills it, and
// the render's own targets by TN3D::prepareRenderFrames. What a former size left is dropped.
void setDocumentSize(TN3D& document, int width, int height)
{
    // Dropping the result matters as well: a null image has no width, so prepareRenderFrames sees
    // the mismatch and makes a white one of the new size.
    document.width = width;
    document.height = height;
    for (QImage* image : {&document.photo, &document.canvas, &document.result, &document.modelMask})
        *image = QImage();
}

// The canvas of a job that renders: its block is checked as a read would up to the pixels,
// and the canvas made white in the block's format, which the render then paints over whole.
bool passOverCanvasBlock(ByteReader& in, TN3D& document, QString* reason, DeferredInflates& later)
{
    // Receives the size and format the block declares, which stand in for the picture that is not
    // inflated.
    ImageBlockHead head;
    if (!skipImageBlock(in, head, reason))
        return false;
    // The format number comes from the file, so its range is tested before it is cast to
    // QImage::Format. The one-pixel picture below then serves to ask the toolkit for that format's
    // depth. On a mismatch the canvas stays null, as setDocumentSize left it, and the photo is
    // still read, so a damaged photo is reported ahead of the canvas's size just as in a full
    // read.
    const bool known = head.format > QImage::Format_Invalid && head.format < QImage::NImageFormats;
    if (!known || head.width != document.width || head.height != document.height ||
        QImage(1, 1, QImage::Format(head.format)).depth() != 32)
        return true; // the size check after the photo refuses it
    document.canvas = newPicture(document.width, document.height, QImage::Format(head.format));
    later.fillWhite(document.canvas);
    // Null here means the picture could not be made; the caller supplies the reason.
    return !document.canvas.isNull();
}

// The same for a canvas stored as a 24-bit bitmap, which reads as 32-bit ARGB.
bool passOverCanvasBitmap(ByteReader& in, TN3D& document, int mode, QString* reason, DeferredInflates& later)
{
    // The length of the unpacked plane, worked out from the document's size because a bitmap of
    // this age carries no size of its own.
    const std::int64_t plane = ImagingBitmap::rowBytes(document.width, 24) * document.height;
    if (!skipPackedBlock(in, plane, mode)) {
        // Keeps an earlier reason, by the same rule as Failure.
        if (reason && reason->isEmpty())
            *reason = QStringLiteral("pixel plane of a %1 x %2 bitmap does not read")
                          .arg(document.width)
                          .arg(document.height);
        return false;
    }
    // Made only after the block has been passed over, so a damaged block costs no picture.
    document.canvas = newPicture(document.width, document.height, QImage::Format_ARGB32);
    later.fillWhite(document.canvas);
    return !document.canvas.isNull();
}

} // namespace

// Reads the lattice of a grid. A section with a version below 1 consists of the version alone and
// leaves the grid untouched, which counts as success.
bool readNodeSection(ByteReader& in, Data3D3& grid, QString* reason)
{
    Failure fail{reason};
    std::int32_t version;
    if (!in.readI32(version))
        return fail(QStringLiteral("node section cut short"));
    if (version < 1)
        return true;
    std::int32_t columns, rows;
    if (!in.readU8(grid.hasGrid) || !in.readI32(columns) || !in.readI32(rows))
        return fail(QStringLiteral("node section head cut short"));
    // The product is taken with a check because both factors come from the file; the limit also
    // keeps the multiplication by the node size below in range.
    auto count = checkedMul(columns, rows);
    if (!count || *count > Limits::maxGridNodes)
        return fail(
            QStringLiteral("node counts %1 x %2 are negative or beyond the limit").arg(columns).arg(rows));
    // For 10 x 8 nodes the array is 80 x 40 = 3200 bytes before storedLength turns it into the
    // length the file holds.
    const std::int64_t bytes = storedLength(*count * gridNodeBytes, gridNodeBytes);
    if (!in.fits(bytes))
        return fail(QStringLiteral("%1 x %2 nodes are longer than the file").arg(columns).arg(rows));
    // The loop below reads as many nodes as this call makes, so for counts of 2 and more it must
    // make exactly columns x rows, or everything after the section is read from the wrong place.
    grid.allocateNodes(columns, rows);
    if (columns < 2 || rows < 2) {
        // No lattice can be made of these counts: the stored bytes are passed over and the
        // grid stays without nodes.
        return in.skip(bytes) || fail(QStringLiteral("node array cut short"));
    }
    // Taken field by field in stored order. The padding is read too, which brings the position to
    // the next node and keeps those bytes with the document.
    for (GridNode& node : grid.nodes) {
        if (!in.readF64(node.x) || !in.readF64(node.y) || !in.readF64(node.z) || !in.readF64(node.light) ||
            !in.readU8(node.keyNode) || !in.readRaw(node.padding, sizeof node.padding))
            return fail(QStringLiteral("node array cut short"));
    }
    return true;
}

// Reads one grid in stored order: nodes, region mask, up to two textures, then settings whose
// number grows with the version. A version below 1 is a record of four bytes that leaves the grid
// as constructed. With a queue in later, the masks and textures may still lack pixels when this
// returns.
bool readGridRecord(ByteReader& in, Data3D3& grid, QString* reason, DeferredInflates* later)
{
    Failure fail{reason};
    std::int32_t version;
    if (!in.readI32(version))
        return fail(QStringLiteral("grid record cut short"));
    if (version < 1)
        return true;
    if (!readNodeSection(in, grid, reason))
        return false;
    if (!in.readU8(grid.enabled))
        return fail(QStringLiteral("grid record cut short"));
    // From version 10 on the mask is a block with its own head; before that its size stands in the
    // record, followed by a one-bit plane.
    if (version >= 10) {
        if (!readImageBlock(in, grid.regionMask, reason, later))
            return fail(QStringLiteral("region mask does not read"));
    } else {
        std::int32_t w, h;
        if (!in.readI32(w) || !in.readI32(h))
            return fail(QStringLiteral("region mask size cut short"));
        // Tested before the reader gets to make a picture of that size.
        if (!imageSizeAllowed(w, h))
            return fail(QStringLiteral("region mask of %1 x %2 is beyond the limits").arg(w).arg(h));
        // The stored plane replaces the blank mask of that size whole, so none is made first.
        if (!readStoredBitmap(in, w, h, 1, nullptr, PackMode::zlib, grid.regionMask, reason, later))
            return fail(QStringLiteral("region mask does not read"));
    }
    // Zero means no texture data follows, not even a head, and the grid's texture is left alone.
    // The second texture works the same way.
    std::uint8_t hasTexture;
    if (!in.readU8(hasTexture))
        return fail(QStringLiteral("grid record cut short"));
    if (hasTexture && !readTexture(in, grid.texture, version, fail, reason, later))
        return false;
    std::uint8_t hasTextureB;
    if (!in.readU8(hasTextureB))
        return fail(QStringLiteral("grid record cut short"));
    if (hasTextureB && !readTexture(in, grid.textureB, version, fail, reason, later))
        return false;

    // From here on the settings are chained through ok: after the first short read the && stops
    // further reads, and one test at the end reports the cut. A new field must join the chain at
    // its stored place.
    bool ok = true;
    for (double& t : grid.transform)
        ok = ok && in.readF64(t);
    ok = ok && in.readI32(grid.repeatWidth) && in.readI32(grid.repeatHeight);
    for (double* d : {&grid.scaleX, &grid.scaleY, &grid.scaleBX, &grid.scaleBY, &grid.shadeStrength,
                      &grid.textureBStrength})
        ok = ok && in.readF64(*d);
    ok = ok && in.readI32(grid.blurRadius);
    // The list is in file order, which puts Y before X for both textures; swapping a pair would
    // still read without an error but exchange the settings.
    for (std::uint8_t* b :
         {&grid.solidFill, &grid.textureNoRepeatY, &grid.textureNoRepeatX, &grid.textureBNoRepeatY,
          &grid.textureBNoRepeatX, &grid.keepShade, &grid.useThreshold})
        ok = ok && in.readU8(*b);
    ok = ok && in.readI32(grid.threshold);
    // Applies to the solid colour and the key colours alike, so one record does not mix the two
    // forms.
    const bool records = version >= 10;
    ok = ok && readColor(in, grid.solidColor, records);
    ok = ok && in.readU8(grid.textureBOn);
    for (std::uint8_t& b : grid.keyColorOn)
        ok = ok && in.readU8(b);
    for (QColor& c : grid.keyColors)
        ok = ok && readColor(in, c, records);
    for (std::int32_t& t : grid.keyTolerance)
        ok = ok && in.readI32(t);
    if (version >= 10) {
        for (QPoint& p : grid.anchorPoints)
            ok = ok && readPoint(in, p);
    } else {
        // Versions 1 to 3 store only the two shifts.
        ok = ok && readPoint(in, grid.anchorPoints[0]);
        // A version 3 record thus fills slots 0 and 2 and leaves 1 and 3 at their defaults, while
        // versions 4 to 9 fill 0, 1, 2, 3 in turn, the same order as the loop above.
        if (version >= 4)
            ok = ok && readPoint(in, grid.anchorPoints[1]);
        ok = ok && readPoint(in, grid.anchorPoints[2]);
        if (version >= 4)
            ok = ok && readPoint(in, grid.anchorPoints[3]);
    }
    // The version tests from here on add up: a version 6 record holds the mirror flags,
    // visibility, extra flag and depth group, and ends before the photo modulation. They must stay
    // in rising order, since later versions append.
    if (version >= 2)
        for (std::uint8_t* b :
             {&grid.textureMirrorX, &grid.textureMirrorY, &grid.textureBMirrorX, &grid.textureBMirrorY})
            ok = ok && in.readU8(*b);
    if (version >= 3)
        ok = ok && in.readU8(grid.textureVisible);
    if (version >= 5)
        ok = ok && in.readU8(grid.extraFlag);
    if (version >= 6) {
        // The modes take one byte each in the file, so they are read into bytes and then handed to
        // the grid's fields.
        std::uint8_t mode = 0, modeB = 0;
        ok = ok && in.readF64(grid.depth) && in.readU8(mode) && in.readU8(modeB);
        grid.scaleMode = mode;
        grid.scaleModeB = modeB;
        ok = ok && in.readI32(grid.refWidth) && in.readI32(grid.refWidthB) && in.readI32(grid.textureDpi) &&
             in.readI32(grid.textureBDpi);
    } else {
        grid.textureDpi = oldResolution;
        grid.textureBDpi = oldResolution;
    }
    if (version >= 7)
        ok = ok && in.readI32(grid.photoModulation) && in.readI32(grid.photoModulationStrength);
    // Settled before the folds are read, because a count is worth reading only if everything
    // before it was there.
    if (!ok)
        return fail(QStringLiteral("grid record cut short"));
    if (version >= 8) {
        // Cleared before the count is read, so a failure leaves no folds of an earlier read
        // behind.
        grid.pointTriples.clear();
        std::int32_t folds;
        if (!in.readI32(folds))
            return fail(QStringLiteral("fold count cut short"));
        // Checked ahead of the resize, which would otherwise allocate whatever count the file
        // claims.
        if (!countFits(in, folds, Limits::maxPointTriples, foldBytes))
            return fail(QStringLiteral("fold count %1 is negative or beyond the file").arg(folds));
        grid.pointTriples.resize(std::size_t(folds));
        for (PointTriple& t : grid.pointTriples)
            if (!readPoint(in, t.apex) || !readPoint(in, t.second) || !readPoint(in, t.third) ||
                !in.readI32(t.kind))
                return fail(QStringLiteral("folds cut short"));
    }
    if (version >= 9 && !in.readI32(grid.textureSlot))
        return fail(QStringLiteral("texture slot cut short"));
    return true;
}

// Reads one layer with its grids into layer. The document's size must be known already, since it
// bounds the layer's. later may be null; otherwise the pictures of the grids and the retouch
// images may be filled after the return.
bool readLayerRecord(ByteReader& in, TLayer& layer, int documentWidth, int documentHeight, QString* reason,
                     DeferredInflates* later)
{
    Failure fail{reason};
    layer.grids.clear();
    std::int32_t version;
    if (!in.readI32(version))
        return fail(QStringLiteral("layer record cut short"));
    // Such a record is the version alone; the layer keeps its defaults and has no grids.
    if (version < 1)
        return true;
    std::int32_t width, height;
    if (!in.readI32(width) || !in.readI32(height) || !in.readF64(layer.shadowAngle) ||
        !in.readF64(layer.shadowDirX) || !in.readF64(layer.shadowDirY))
        return fail(QStringLiteral("layer record head cut short"));
    // A layer covers the document: its coverage mask and shadow image are never larger.
    if (width < 0 || height < 0 || width > documentWidth || height > documentHeight)
        return fail(QStringLiteral("layer of %1 x %2 is larger than the document").arg(width).arg(height));
    // The shadow image is made when a render casts the shadow (TN3D::prepareRenderFrames).
    layer.setSize(width, height, false);
    std::int32_t nameLength;
    if (!in.readU8(layer.shadowOn) || !in.readF64(layer.shadowStrength) ||
        !in.readF64(layer.shadowDistance) || !in.readI32(layer.shadowSoftness) ||
        !in.readF64(layer.shadowScale) || !in.readI32(nameLength))
        return fail(QStringLiteral("layer shadow settings cut short"));
    QByteArray name;
    if (!readRawField(in, name, nameLength, 1))
        return fail(QStringLiteral("layer name of %1 bytes does not read").arg(nameLength));
    // An empty name is stored as one zero byte; a name ends at its first zero byte.
    int end = name.indexOf('\0');
    // An end below zero means no zero byte was found and the whole field is the name; the bytes
    // "abc", zero, "xy" give "abc". The text is decoded in the system's 8-bit encoding.
    layer.name = QString::fromLocal8Bit(end < 0 ? name : name.left(end));
    if (!in.readU8(layer.visible))
        return fail(QStringLiteral("layer record cut short"));
    // Version 1 kept the shadow in an older form. The conversion works on the layer's settings, so
    // it must come after they have been read.
    if (version < 2)
        layer.convertOldShadow();
    std::int32_t gridCount;
    if (!in.readI32(gridCount))
        return fail(QStringLiteral("grid count cut short"));
    // 4 is the least a grid record takes: its version number alone.
    if (!countFits(in, gridCount, Limits::maxGridsPerLayer, 4))
        return fail(QStringLiteral("grid count %1 is negative or beyond the file").arg(gridCount));
    for (int i = 0; i < gridCount; ++i) {
        auto grid = std::make_unique<Data3D3>();
        if (!readGridRecord(in, *grid, reason, later))
            return fail(QStringLiteral("grid %1 does not read").arg(i));
        // Added once complete, so a grid that failed to read does not appear in the layer.
        layer.grids.push_back(std::move(grid));
    }
    if (version >= 3 && !in.readU8(layer.useModelMask))
        return fail(QStringLiteral("layer record cut short"));
    if (version >= 4 && !in.readI32(layer.extraInt))
        return fail(QStringLiteral("layer record cut short"));
    if (version >= 5) {
        std::uint8_t hasRetouch;
        if (!in.readU8(hasRetouch))
            return fail(QStringLiteral("layer record cut short"));
        // Both are reset before the flag is looked at, so a layer without retouching ends up with
        // null images.
        layer.retouchImage = QImage();
        layer.retouchMask = QImage();
        if (hasRetouch) {
            std::int32_t rw, rh;
            // From version 10 on the two sizes are read just to get past them, as each block
            // brings its own; older records need them to read the bitmaps.
            if (!in.readI32(rw) || !in.readI32(rh))
                return fail(QStringLiteral("retouch size cut short"));
            if (version >= 10) {
                if (!readImageBlock(in, layer.retouchImage, reason, later) ||
                    !readImageBlock(in, layer.retouchMask, reason, later))
                    return fail(QStringLiteral("retouch images do not read"));
            } else if (!readStoredBitmap(in, rw, rh, 24, nullptr, PackMode::zlib, layer.retouchImage, reason,
                                         later) ||
                       !readStoredBitmap(in, rw, rh, 8, nullptr, PackMode::zlib, layer.retouchMask, reason,
                                         later)) {
                return fail(QStringLiteral("retouch bitmaps do not read"));
            }
        }
    }
    if (version >= 6) {
        // Whatever the count, a single length follows when it is 1 or more, and that many bytes
        // are passed over unread.
        std::int32_t extensions;
        if (!in.readI32(extensions))
            return fail(QStringLiteral("extension count cut short"));
        if (extensions >= 1) {
            // The length is stored as a double. The upper bound of 9.2e18 lies just under the
            // largest 64-bit integer (about 9.223e18), so the conversion below is defined; a
            // fraction is cut off, 12.7 skipping 12 bytes.
            double length;
            if (!in.readF64(length))
                return fail(QStringLiteral("extension length cut short"));
            // The comparison is false for a NaN as well.
            if (!(length >= 0 && length < 9.2e18) || !in.skip(std::int64_t(std::trunc(length))))
                return fail(QStringLiteral("extension of %1 bytes does not fit the file").arg(length));
        }
    }
    return true;
}

// Reads the layers and the ruler, and builds the retouched photo in between. The document's size
// and photo must be in place: the size bounds the layers and the photo is the ground the
// retouching is laid on. sectionVersion and later may both be null.
bool readLayerSection(ByteReader& in, TN3D& document, QString* reason, std::int32_t* sectionVersion,
                      DeferredInflates* later)
{
    Failure fail{reason};
    document.layers.clear();
    std::int32_t version;
    if (!in.readI32(version))
        return fail(QStringLiteral("layer section cut short"));
    // Reported before the version is acted on, so the caller learns it even if the section fails
    // further on.
    if (sectionVersion)
        *sectionVersion = version;
    if (version < 1)
        return true;
    if (!in.readU8(document.docFlag))
        return fail(QStringLiteral("layer section cut short"));
    for (QColor& c : document.displayColors)
        if (!readColor(in, c, version > 3))
            return fail(QStringLiteral("display colours cut short"));
    std::int32_t layerCount;
    if (!in.readI32(layerCount))
        return fail(QStringLiteral("layer count cut short"));
    // 4 is again the version number, the least a layer record takes.
    if (!countFits(in, layerCount, Limits::maxLayers, 4))
        return fail(QStringLiteral("layer count %1 is negative or beyond the file").arg(layerCount));
    // Each layer is held to the document's size, but many full-size layers still add up: three of
    // 4000 x 3000 make 36 million pixels. The sum is tested after each layer, so the read stops at
    // the one that passes the limit instead of making all the rest.
    std::int64_t layerPixels = 0;
    for (int i = 0; i < layerCount; ++i) {
        auto layer = std::make_unique<TLayer>();
        if (!readLayerRecord(in, *layer, document.width, document.height, reason, later))
            return fail(QStringLiteral("layer %1 does not read").arg(i));
        layerPixels += std::int64_t(layer->width) * layer->height;
        if (layerPixels > Limits::maxLayerPixelsTotal)
            return fail(
                QStringLiteral("the layers hold more than %1 pixels").arg(Limits::maxLayerPixelsTotal));
        document.layers.push_back(std::move(layer));
    }
    // The retouched photo is built from the pixels of the photo and the retouch images.
    const bool retouched = std::any_of(document.layers.begin(), document.layers.end(),
                                       [](const auto& layer) { return layer->retouchesPhoto(); });
    // Without the wait the blend could copy rows that are still being inflated. When no layer
    // retouches, buildRetouchedPhoto just drops the old picture and reads no pixels, so the parse
    // goes on without pausing.
    if (later && retouched)
        later->wait();
    // No render is asked for, as the document is still being read.
    document.buildRetouchedPhoto(false);
    if (version >= 2 && !in.readI32(document.selectedLayerIndex))
        return fail(QStringLiteral("selected layer cut short"));
    if (version >= 3)
        for (std::int32_t* v : {&document.rulerLength, &document.rulerX1, &document.rulerY1,
                                &document.rulerX2, &document.rulerY2})
            if (!in.readI32(*v))
                return fail(QStringLiteral("ruler cut short"));
    return true;
}

namespace {

// The document's fields with the pictures' inflates left to later; layerJobs receives how many
// of later's jobs came before the layer section.
int readDocumentFields(ByteReader& in, TN3D& document, Palette& palette, std::uint8_t* headerOut,
                       QString* reason, DocumentReadInfo* info, StoredCanvas canvasRead,
                       DeferredInflates& later, int& layerJobs)
{
    Failure fail{reason};
    // For failures that share the general code; those of the version checks use fail directly and
    // return their own.
    auto readError = [&](const QString& text) {
        fail(text);
        return DocumentResult::readError;
    };
    std::uint8_t bytes[FileHeader::size];
    if (!in.readRaw(bytes, sizeof bytes))
        return readError(QStringLiteral("file header cut short"));
    // Copied out before the header is judged, so the caller has it even when the version is
    // refused.
    if (headerOut)
        std::memcpy(headerOut, bytes, sizeof bytes);
    const FileHeader header = FileHeader::fromBytes(bytes);
    if (header.version > DocumentVersion::newestFile) {
        fail(QStringLiteral("file version %1 is newer than %2")
                 .arg(header.version)
                 .arg(DocumentVersion::newestFile));
        return DocumentResult::versionTooNew;
    }
    std::uint16_t paletteIndex;
    if (!in.readU16(paletteIndex))
        return readError(QStringLiteral("palette index cut short"));
    palette.setCurrentIndex(paletteIndex);
    // The palette has two stored forms, picked by the file version. The reader's own state is
    // asked as well as the returned value, so a cut noticed by either ends the read here.
    if (!palette.read(in, header.version < DocumentVersion::paletteForm2File ? 1 : 2) || in.failed())
        return readError(QStringLiteral("palette cut short"));
    // Entry 255 becomes white whatever the file stored for it.
    palette.setEntryRgb(255, 255, 255, 255);
    std::uint16_t reservedKind;
    if (!in.readU16(reservedKind) || !in.skip(reservedKind == 8 ? 8000 : 24000))
        return readError(QStringLiteral("reserved block cut short"));

    // The header's size is u32; the images of a size beyond the limits are never made. Such a
    // size is refused only after the version checks, which give their own codes first.
    const std::uint32_t width = std::uint32_t(header.width), height = std::uint32_t(header.height);
    const bool sizeAllowed = imageSizeAllowed(width, height);
    // A size that is refused leaves the document's former size and pictures alone, since nothing
    // else touches the document before the refusal below.
    if (sizeAllowed)
        setDocumentSize(document, int(width), int(height));

    std::int32_t version;
    if (!in.readI32(version))
        return readError(QStringLiteral("document version cut short"));
    // Noted before the range checks, so a refused version can still be shown.
    if (info)
        info->documentVersion = version;
    if (version < DocumentVersion::oldestDocument) {
        fail(QStringLiteral("document version %1 is older than %2")
                 .arg(version)
                 .arg(DocumentVersion::oldestDocument));
        return DocumentResult::versionTooOld;
    }
    if (version > DocumentVersion::newestDocument) {
        fail(QStringLiteral("document version %1 is newer than %2")
                 .arg(version)
                 .arg(DocumentVersion::newestDocument));
        return DocumentResult::versionTooNew;
    }
    if (!sizeAllowed)
        return readError(QStringLiteral("document of %1 x %2 is beyond the limits").arg(width).arg(height));

    const bool inflateCanvas = canvasRead == StoredCanvas::inflate;
    // Newer versions were refused above, so this is the newest one alone. There the pictures are
    // blocks with their own size and format; older documents hold 24-bit planes of the header's
    // size, packed as the header says. In both forms the canvas comes first, and passing it over
    // must use up exactly its bytes for the photo to be found.
    if (version >= DocumentVersion::newestDocument) {
        if (!(inflateCanvas ? readImageBlock(in, document.canvas, reason, &later)
                            : passOverCanvasBlock(in, document, reason, later)) ||
            !readImageBlock(in, document.photo, reason, &later))
            return readError(QStringLiteral("canvas or photo does not read"));
    } else if (!(inflateCanvas ? readStoredBitmap(in, int(width), int(height), 24, nullptr, header.packMode,
                                                  document.canvas, reason, &later)
                               : passOverCanvasBitmap(in, document, header.packMode, reason, later)) ||
               !readStoredBitmap(in, int(width), int(height), 24, nullptr, header.packMode, document.photo,
                                 reason, &later)) {
        return readError(QStringLiteral("canvas or photo does not read"));
    }
    // The render starts from both at the document's size, 32 bits per pixel.
    if (!isDocumentImage(document.canvas, int(width), int(height)) ||
        !isDocumentImage(document.photo, int(width), int(height)))
        return readError(
            QStringLiteral("canvas or photo is not a %1 x %2 picture of 32 bits").arg(width).arg(height));

    // Jobs numbered below this belong to the canvas or photo. readWithInflates needs the boundary
    // to tell whether a failed one came before the layer section.
    layerJobs = later.count();
    if (!readLayerSection(in, document, reason, info ? &info->sectionVersion : nullptr, &later))
        return readError(QStringLiteral("layer section does not read"));
    // readPointMaps has already given its reason through fail, so only the code is returned.
    if (version >= DocumentVersion::pointMapsFrom && !readPointMaps(in, document, fail))
        return DocumentResult::readError;
    if (version >= DocumentVersion::newestDocument) {
        if (!readImageBlock(in, document.modelMask, reason, &later))
            return readError(QStringLiteral("model mask does not read"));
        // The render reads the mask at every document pixel.
        if (document.modelMask.depth() != 1 || document.modelMask.width() != int(width) ||
            document.modelMask.height() != int(height))
            return readError(
                QStringLiteral("model mask is not a %1 x %2 one-bit picture").arg(width).arg(height));
    } else if (version >= DocumentVersion::bitmapModelMaskFrom) {
        // The plane is stored raw and so has nothing to inflate, which is why the queue is not
        // passed on.
        if (!readStoredBitmap(in, int(width), int(height), 1, nullptr, PackMode::raw, document.modelMask,
                              reason))
            return readError(QStringLiteral("model mask does not read"));
    } else {
        // Older documents store no mask: the whole document is model. It is made only now that
        // the pictures have shown the document's size to be real.
        document.modelMask = newWhiteMask(int(width), int(height));
    }
    // The position just past the last document field, where the data after the document begins. It
    // is set only when the parse got through to the end.
    if (info)
        info->vectorStart = in.pos();
    return DocumentResult::ok;
}

// The read with its inflates on later; a failed inflate wins over whatever the parse gave,
// being the first failure in file order, and leaves what a read stopped at it would.
int readWithInflates(ByteReader& in, TN3D& document, Palette& palette, std::uint8_t* headerOut,
                     QString* reason, DocumentReadInfo* info, StoredCanvas canvasRead,
                     DeferredInflates& later)
{
    // Kept so that info can be put back to what a read without a queue would have left at the
    // failed picture.
    const DocumentReadInfo before = info ? *info : DocumentReadInfo{};
    int layerJobs = 0;
    // A failure code does not end matters here: the jobs queued up to that point must still be
    // finished, and one of them may hold the earlier failure.
    int code =
        readDocumentFields(in, document, palette, headerOut, reason, info, canvasRead, later, layerJobs);
    QString inflateReason;
    int failedJob = 0;
    // Every queued job was met before the parse stopped, so a failed one is earlier in the file
    // than the parse's own failure. Its text goes to a separate string because reason may already
    // hold the later one, which it then replaces.
    if (!later.finish(&inflateReason, &failedJob)) {
        if (reason)
            *reason = inflateReason;
        if (info) {
            // With two jobs ahead of the layers, failed job 1 is the canvas or photo, and a read
            // in place would not have reached the section version, so that is put back; failed job
            // 2 came after it and the version stays. documentVersion stays in both cases, being
            // read before the first picture.
            info->vectorStart = before.vectorStart;
            if (failedJob < layerJobs)
                info->sectionVersion = before.sectionVersion;
        }
        code = DocumentResult::readError;
    }
    return code;
}

} // namespace

// Reads the whole document part and returns a DocumentResult code. headerOut, reason and info may
// be null. The outcome is meant to be the same with and without a team; on a failure the document
// may be partly filled and should not be used as if it had been read.
int readDocument(ByteReader& in, TN3D& document, Palette& palette, std::uint8_t* headerOut, QString* reason,
                 DocumentReadInfo* info, StoredCanvas canvasRead)
{
    // On one thread every inflate runs where it is met.
    const int threads = DeferredInflates::teamSize();
    if (threads <= 1) {
        DeferredInflates inPlace(false);
        return readWithInflates(in, document, palette, headerOut, reason, info, canvasRead, inPlace);
    }
    // The parse stays on the calling thread, the device's own; the others take the inflates it
    // hands on, at the region's closing barrier.
    int code = DocumentResult::readError;
    // An exception may not leave an OpenMP region, so one thrown by the parse is carried out in
    // this pointer and thrown again after the team has ended.
    std::exception_ptr thrown;
#pragma omp parallel num_threads(threads)
#pragma omp master
    {
        try {
            // Made inside the region, as its jobs become tasks of this team, and inside the try,
            // so that it is destroyed before the handler runs and while the team still exists.
            DeferredInflates later(true);
            code = readWithInflates(in, document, palette, headerOut, reason, info, canvasRead, later);
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    // Comes before the return because code still holds its starting value when the read was broken
    // off by an exception.
    if (thrown)
        std::rethrow_exception(thrown);
    return code;
}

// The stream serves just to reach its device: ByteReader does the decoding, so the stream's own
// byte order and version settings play no part. No reason or read info is asked for, which leaves
// the caller the code alone.
int TN3D::read(QDataStream& stream, Palette& palette, std::uint8_t* header, StoredCanvas canvas)
{
    ByteReader in(stream.device());
    return readDocument(in, *this, palette, header, nullptr, nullptr, canvas);
}
