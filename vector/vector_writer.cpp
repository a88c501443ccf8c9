/*
 * Serialises a list of vector objects into one flat block: version, object count, then for each
 * object a common head, a path body or text section, and its opacity. Storable objects are picked
 * out first, since a text refers to its path by position among the objects actually written. Path
 * bodies can nest, because motives are themselves written as heads and bodies. Nothing marks field
 * boundaries, so the order of the write calls is the format.
 */
#include "vector/vector_writer.h"

#include <QDataStream>
#include <cstring>

#include "document/stored_color.h"
#include "vector/vector_draw.h"
#include "vector/vector_object.h"
#include "vector/vector_reader.h"

namespace {
constexpr int outlinePoints = 5;

void writePoint(ByteWriter& out, const QPointF& p)
{
    out.writeF64(p.x());
    out.writeF64(p.y());
}

// The stored placement keeps the low 32 bits of each value.
void writeLowHalf(ByteWriter& out, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    out.writeU32(std::uint32_t(bits));
}

// Declared early because writeBody and writeChild call each other to write nested motives.
void writeBody(ByteWriter& out, const VectorObject& o, bool child);

void writeHead(ByteWriter& out, const VectorObject& o)
{
    out.writeI32(o.kind);
    writePoint(out, o.corner1);
    writePoint(out, o.corner2);
    out.writeU8(o.markByte);
}

// A child whose kind is above Path ends after its head. Unlike listed objects, children are not
// tested by vectorObjectStorable and get no opacity.
void writeChild(ByteWriter& out, const VectorObject& o)
{
    writeHead(out, o);
    if (o.kind <= VectorObject::Path)
        writeBody(out, o, true);
}

void writeBody(ByteWriter& out, const VectorObject& o, bool child)
{
    out.writeI32(o.penStyle);
    out.writeF64(o.penWidth);
    // A negative count is stored as 0, so the count written always agrees with the number of
    // points that follow.
    const std::int32_t n = std::max(o.segmentCount, 0);
    out.writeI32(n);
    out.writeU8(o.roundPen);
    out.writeU8(o.extraFlag);
    out.writeU8(o.windingFill);
    writeColorRecord(out, o.penColor);
    writeColorRecord(out, o.fillColor);
    out.writeU8(o.filled);
    out.writeI32(o.objectCode);
    // Each segment adds three points to one starting point: 2 segments give 7 points, 0 still give
    // 1. The 64-bit product keeps a large count from overflowing.
    const std::size_t count = std::size_t(3 * std::int64_t(n) + 1);
    // Missing points are padded with (0, 0) and surplus ones dropped. This matters for motives,
    // whose point count was never checked.
    for (std::size_t i = 0; i < count; ++i)
        writePoint(out, i < o.points.size() ? o.points[i] : QPointF());
    out.writeU8(0); // no bitmap
    if (!child) {
        out.writeI32(o.layerIndex);
        for (std::int32_t id : o.linkIds)
            out.writeI32(id);
        out.writeI32(o.linkCount);
    }
    out.writeF64(o.dashCount);
    for (double d : o.dashes)
        out.writeF64(d);
    out.writeI32(o.arrowFlags[0]);
    out.writeI32(o.arrowFlags[1]);
    out.writeU32(o.gradientOn);
    // The flag word is written as it stands, but gradientEnabled() decides whether the fields
    // below follow; motives work the same way.
    if (o.gradientEnabled()) {
        out.writeI32(o.gradientKind);
        out.writeI32(o.gradientParam);
        out.writeI32(std::int32_t(o.gradientColors.size()));
        for (QRgb c : o.gradientColors)
            out.writeU32(c);
    }
    out.writeU32(o.motiveOn);
    if (o.motiveEnabled()) {
        out.writeI32(o.motiveMode);
        out.writeF64(o.motiveSpacing);
        out.writeI32(o.motiveRepeat);
        out.writeF64(o.motiveScale);
        out.writeF64(o.motiveWidth);
        out.writeF64(o.motiveHeight);
        out.writeF64(o.motiveOriginX);
        out.writeF64(o.motiveOriginY);
        out.writeI32(std::int32_t(o.motives.size()));
        for (const auto& m : o.motives)
            writeChild(out, *m);
    }
}

// The length counts UTF-16 units without the closing zero: "Arial" writes 5, five units, then 0.
void writeFont(ByteWriter& out, const QFont& font)
{
    const QString family = font.family();
    out.writeI32(family.size());
    for (QChar ch : family)
        out.writeU16(ch.unicode());
    out.writeU16(0);
    out.writeU8(font.bold() ? 1 : 0);
    out.writeU8(font.italic() ? 1 : 0);
    out.writeI32(font.weight());
    out.writeF64(font.pointSizeF());
}

void writeCharacter(ByteWriter& out, const TextChar& c)
{
    out.writeU8(c.charFlag);
    out.writeF64(c.charWidth);
    out.writeF64(c.charHeight);
    writeFont(out, c.font);
    out.writeI32(std::int32_t(c.code));
    out.writeI32(c.charMode);
    writeColorRecord(out, c.color);
    out.writeI32(c.advance);
    out.writeF32(c.heightScale);
    out.writeF32(c.widthScale);
    out.writeI32(c.rotation);
    out.writeU8(c.charFlag2);
    for (double v : {c.posX, c.posY, c.tangentX, c.tangentY, c.normalX, c.normalY})
        writeLowHalf(out, v);
}

void writeText(ByteWriter& out, const VectorObject& o, std::int32_t pathIndex)
{
    out.writeI32(o.textParam1);
    out.writeI32(o.textParam2);
    out.writeF64(o.textAngle);
    writePoint(out, o.textOrigin);
    writePoint(out, o.textCenter);
    out.writeI32(pathIndex);
    const std::vector<TextLine> none;
    const std::vector<TextLine>& lines = o.textBlock ? o.textBlock->lines : none;
    out.writeI32(std::int32_t(lines.size()));
    for (const TextLine& line : lines) {
        out.writeI32(std::int32_t(line.chars.size()));
        for (const TextChar& c : line.chars)
            writeCharacter(out, c);
        out.writeI32(line.lineHeight);
    }
    // Always five points, padded with (0, 0), whatever segmentCount says.
    for (int i = 0; i < outlinePoints; ++i)
        writePoint(out, std::size_t(i) < o.points.size() ? o.points[std::size_t(i)] : QPointF());
    out.writeI32(o.segmentCount);
    out.writeI32(o.layerIndex);
}
} // namespace

// A path with 2 segments needs exactly 7 points; a text only needs a nonzero segmentCount.
bool vectorObjectStorable(const VectorObject& o)
{
    if (o.segmentCount == 0)
        return false;
    if (o.kind == VectorObject::Path)
        return o.segmentCount > 0 && o.points.size() == std::size_t(3 * std::int64_t(o.segmentCount) + 1);
    return o.kind == VectorObject::Text;
}

bool writeVectorBlock(ByteWriter& out, const QList<VectorObject*>& objects)
{
    QList<const VectorObject*> stored;
    for (const VectorObject* o : objects)
        if (o && vectorObjectStorable(*o))
            stored.append(o);
    out.writeI32(VectorVersion::newest);
    out.writeI32(stored.size());
    for (const VectorObject* o : stored) {
        writeHead(out, *o);
        if (o->kind == VectorObject::Path) {
            writeBody(out, *o, false);
        } else {
            // If an unstorable path precedes path B in the list, a text on B gets index 0, not 1.
            // A text without a path, or whose path was left out, gets -1.
            const VectorObject* path = o->textBlock ? o->textBlock->path : nullptr;
            writeText(out, *o, path ? stored.indexOf(path) : -1);
        }
        out.writeI32(o->opacity);
    }
    return out.ok();
}

// Writes straight to the stream's device, so the stream's byte order setting plays no part.
// Without a store, the block is just the version and a count of 0.
bool VectorDraw::write(QDataStream& stream) const
{
    ByteWriter out(stream.device());
    return writeVectorBlock(out, store ? store->objects : QList<VectorObject*>());
}
