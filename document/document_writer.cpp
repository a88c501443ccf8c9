/*
 * Streams a document from the outside in: file header and palette, canvas and photo, the layers
 * with their grids, then point maps and the model mask. writeDocument drives the order, handing
 * layers to writeLayerRecord, which hands grids to writeGridRecord, and all of them append to one
 * ByteWriter. Plain fields go out without tags, so the sequence of calls is itself the format and
 * must stay in step with the reader. The results of nested calls are dropped; success rests on
 * out.ok() at the end.
 */
#include "document/document_writer.h"

#include <QDataStream>
#include <cstring>

#include "document/document.h"
#include "document/document_reader.h"
#include "document/image_block.h"
#include "document/raw_field.h"
#include "document/stored_color.h"
#include "input/file_header.h"
#include "input/packed_block.h"
#include "input/palette.h"

namespace {
constexpr int gridNodeBytes = 40;
constexpr std::uint16_t shortReservedKind = 8;
constexpr int shortReservedBytes = 8000;

void writePoint(ByteWriter& out, const QPoint& p)
{
    out.writeI32(p.x());
    out.writeI32(p.y());
}

void writeNodeSection(ByteWriter& out, const Data3D3& grid)
{
    out.writeI32(DocumentVersion::newestNode);
    out.writeU8(grid.hasGrid);
    // Widened before multiplying, so two large 32-bit counts cannot overflow.
    const std::int64_t count = std::int64_t(grid.xUnitCount) * grid.yUnitCount;
    // The reader derives the node array's length from the two counts, so they must agree with what
    // follows. A 3 x 4 grid holding 10 nodes is stored as 0 x 0 without nodes, while hasGrid keeps
    // its value.
    const bool consistent =
        grid.xUnitCount >= 0 && grid.yUnitCount >= 0 && std::int64_t(grid.nodes.size()) == count;
    out.writeI32(consistent ? grid.xUnitCount : 0);
    out.writeI32(consistent ? grid.yUnitCount : 0);
    if (!consistent || count == 0) {
        // An empty array is still written as zero filler of the length storedLength gives for no
        // elements; leaving it out would shift the fields after it.
        out.writeZeros(storedLength(0, gridNodeBytes));
        return;
    }
    // Four doubles, the key byte and 7 padding bytes make 4 * 8 + 1 + 7 = 40, the raw GridNode
    // layout. The padding comes from the node, so its bytes survive a round trip.
    for (const GridNode& node : grid.nodes) {
        out.writeF64(node.x);
        out.writeF64(node.y);
        out.writeF64(node.z);
        out.writeF64(node.light);
        out.writeU8(node.keyNode);
        out.writeRaw(node.padding, sizeof node.padding);
    }
}
} // namespace

bool writeGridRecord(ByteWriter& out, const Data3D3& grid)
{
    out.writeI32(DocumentVersion::newestGrid);
    writeNodeSection(out, grid);
    out.writeU8(grid.enabled);
    // No presence byte here, unlike the two textures: a null mask goes out as an image block
    // without pixels.
    writeImageBlock(out, grid.regionMask);
    out.writeU8(grid.texture.isNull() ? 0 : 1);
    if (!grid.texture.isNull())
        writeImageBlock(out, grid.texture);
    out.writeU8(grid.textureB.isNull() ? 0 : 1);
    if (!grid.textureB.isNull())
        writeImageBlock(out, grid.textureB);
    for (double t : grid.transform)
        out.writeF64(t);
    out.writeI32(grid.repeatWidth);
    out.writeI32(grid.repeatHeight);
    for (double d :
         {grid.scaleX, grid.scaleY, grid.scaleBX, grid.scaleBY, grid.shadeStrength, grid.textureBStrength})
        out.writeF64(d);
    out.writeI32(grid.blurRadius);
    // The no-repeat flags go Y before X, whereas the mirror flags further down go X before Y.
    for (std::uint8_t b : {grid.solidFill, grid.textureNoRepeatY, grid.textureNoRepeatX,
                           grid.textureBNoRepeatY, grid.textureBNoRepeatX, grid.keepShade, grid.useThreshold})
        out.writeU8(b);
    out.writeI32(grid.threshold);
    writeColorRecord(out, grid.solidColor);
    out.writeU8(grid.textureBOn);
    for (std::uint8_t b : grid.keyColorOn)
        out.writeU8(b);
    // All five colours and tolerances are stored even where keyColorOn is 0, which keeps this part
    // of the record free of conditions.
    for (const QColor& c : grid.keyColors)
        writeColorRecord(out, c);
    for (std::int32_t t : grid.keyTolerance)
        out.writeI32(t);
    for (const QPoint& p : grid.anchorPoints)
        writePoint(out, p);
    for (std::uint8_t b :
         {grid.textureMirrorX, grid.textureMirrorY, grid.textureBMirrorX, grid.textureBMirrorY})
        out.writeU8(b);
    out.writeU8(grid.textureVisible);
    out.writeU8(grid.extraFlag);
    out.writeF64(grid.depth);
    // The scale modes are stored as one byte each.
    out.writeU8(std::uint8_t(grid.scaleMode));
    out.writeU8(std::uint8_t(grid.scaleModeB));
    for (std::int32_t v : {grid.refWidth, grid.refWidthB, grid.textureDpi, grid.textureBDpi,
                           grid.photoModulation, grid.photoModulationStrength})
        out.writeI32(v);
    out.writeI32(std::int32_t(grid.pointTriples.size()));
    for (const PointTriple& t : grid.pointTriples) {
        writePoint(out, t.apex);
        writePoint(out, t.second);
        writePoint(out, t.third);
        out.writeI32(t.kind);
    }
    out.writeI32(grid.textureSlot);
    return out.ok();
}

bool writeLayerRecord(ByteWriter& out, const TLayer& layer)
{
    out.writeI32(DocumentVersion::newestLayer);
    out.writeI32(layer.width);
    out.writeI32(layer.height);
    out.writeF64(layer.shadowAngle);
    out.writeF64(layer.shadowDirX);
    out.writeF64(layer.shadowDirY);
    out.writeU8(layer.shadowOn);
    out.writeF64(layer.shadowStrength);
    out.writeF64(layer.shadowDistance);
    out.writeI32(layer.shadowSoftness);
    out.writeF64(layer.shadowScale);
    const QByteArray name = layer.name.toLocal8Bit();
    // Counts encoded bytes, not characters: in a UTF-8 locale a name of one "é" stores 2.
    out.writeI32(name.size());
    writeRawField(out, name.constData(), name.size(), 1);
    out.writeU8(layer.visible);
    out.writeI32(std::int32_t(layer.grids.size()));
    // Entries are dereferenced unchecked, so the list must hold no null pointers.
    for (const auto& grid : layer.grids)
        writeGridRecord(out, *grid);
    out.writeU8(layer.useModelMask);
    out.writeI32(layer.extraInt);
    // The image alone decides: with it, a null mask still gets its empty block; without it, the
    // mask is not stored.
    const bool hasRetouch = !layer.retouchImage.isNull();
    out.writeU8(hasRetouch ? 1 : 0);
    if (hasRetouch) {
        out.writeI32(layer.retouchImage.width());
        out.writeI32(layer.retouchImage.height());
        writeImageBlock(out, layer.retouchImage);
        writeImageBlock(out, layer.retouchMask);
    }
    out.writeI32(0); // no extensions
    return out.ok();
}

bool writeDocument(ByteWriter& out, const TN3D& document, const Palette& palette,
                   const std::uint8_t* headerIn)
{
    FileHeader header;
    if (headerIn) {
        header = FileHeader::fromBytes(headerIn);
    } else {
        header.magic = {'P', 'T'};
    }
    // These fields replace the caller's because they describe what follows. Version 250 is past
    // paletteForm2File (243), so the palette below is read as form 2.
    header.version = DocumentVersion::newestFile;
    header.width = document.width;
    header.height = document.height;
    header.packMode = PackMode::zlib;
    const auto headerBytes = header.toBytes();
    out.writeRaw(headerBytes.data(), headerBytes.size());
    out.writeU16(palette.currentIndex());
    palette.write(out);
    out.writeU16(shortReservedKind);
    out.writeZeros(shortReservedBytes);
    // Version 300 is above pointMapsFrom and bitmapModelMaskFrom, so both closing parts must be
    // written even when empty.
    out.writeI32(DocumentVersion::newestDocument);
    writeImageBlock(out, document.canvas);
    writeImageBlock(out, document.photo);

    out.writeI32(DocumentVersion::newestSection);
    out.writeU8(document.docFlag);
    for (const QColor& c : document.displayColors)
        writeColorRecord(out, c);
    out.writeI32(std::int32_t(document.layers.size()));
    for (const auto& layer : document.layers)
        writeLayerRecord(out, *layer);
    out.writeI32(document.selectedLayerIndex);
    for (std::int32_t v :
         {document.rulerLength, document.rulerX1, document.rulerY1, document.rulerX2, document.rulerY2})
        out.writeI32(v);

    out.writeI32(std::int32_t(document.pointMaps.size()));
    for (const PointMap& map : document.pointMaps) {
        out.writeI32(map.mapWidth);
        out.writeI32(map.mapHeight);
        // Negative sides count as 0, so -1 x 5 stores its sizes and no records.
        const std::size_t n =
            std::size_t(std::max(0, map.mapWidth)) * std::size_t(std::max(0, map.mapHeight));
        // The sizes, not the vectors, set the record count: a 2 x 3 map with 4 points writes 6
        // records, the last two at (0, 0). Surplus entries are ignored.
        for (std::size_t i = 0; i < n; ++i) {
            const QPoint p = i < map.mapPoints.size() ? map.mapPoints[i] : QPoint();
            writePoint(out, p);
            out.writeF64(i < map.mapValues.size() ? map.mapValues[i] : 0.0);
            out.writeU8(i < map.mapFlags.size() ? map.mapFlags[i] : 0);
        }
    }
    writeImageBlock(out, document.modelMask);
    return out.ok();
}

bool TN3D::write(QDataStream& stream, const Palette& palette, const std::uint8_t* header) const
{
    // Writes straight to the device at its current position, so the stream's byte order and
    // version settings have no effect.
    ByteWriter out(stream.device());
    return writeDocument(out, *this, palette, header);
}
