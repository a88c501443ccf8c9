/*
 * Turns a read document into a tree of JSON values, from the document down through its layers to
 * their grids, with each picture reduced to its size, format number and a SHA-256 of its pixels.
 * The functions take what they describe by const reference and keep no state between calls.
 * Control runs downwards, from documentJson to layerJson to gridJson, with the colour, point and
 * image helpers at the leaves. Layers and grids are held by pointer and are dereferenced
 * unchecked, so none may be null.
 */
#include "document/document_json.h"

#include <QCryptographicHash>
#include <cstring>

#include "document/document.h"
#include "document/document_reader.h"

QJsonValue colorJson(const QColor& c)
{
    // Without this test an invalid colour would print as black, just like a real one.
    if (!c.isValid())
        return QStringLiteral("invalid");
    return c.name(QColor::HexArgb);
}

QJsonArray pointJson(const QPoint& p)
{
    return {p.x(), p.y()};
}

QJsonArray pointJson(const QPointF& p)
{
    return {p.x(), p.y()};
}

QByteArray imageHash(const QImage& image)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A one-bit row 13 pixels wide has 13 bits, so it takes 2 bytes with 3 bits to spare; 0xFF <<
    // 3 cut to a byte is 0xF8, which keeps the top five bits. At 32 bits per pixel nothing is
    // spare and no mask is applied.
    const std::int64_t bits = std::int64_t(image.width()) * image.depth();
    const int bytes = int((bits + 7) / 8);
    const int spare = int(bytes * 8 - bits);
    // Each row is copied out because scan lines may be padded and the image is const: the copy
    // takes the pixel bytes alone, and its last byte can be masked without changing the picture.
    // Padding in the hash could make equal pictures differ.
    QByteArray row(bytes, '\0');
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(row.data(), image.constScanLine(y), size_t(bytes));
        if (spare > 0)
            row[bytes - 1] = char(uchar(row[bytes - 1]) & uchar(0xFF << spare));
        hash.addData(row);
    }
    return hash.result().toHex();
}

QJsonValue imageJson(const QImage& image)
{
    // For a null picture imageHash would run over no rows and give the digest of empty input, so
    // it is told apart here.
    if (image.isNull())
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{"width", image.width()},
                       {"height", image.height()},
                       {"format", int(image.format())},
                       {"sha256", QString::fromLatin1(imageHash(image))}};
}

namespace {
// Widening to qint64 lets one helper serve the byte flags and the 32-bit tolerances, both written
// as plain numbers.
template <typename T, std::size_t N> QJsonArray intArray(const std::array<T, N>& values)
{
    QJsonArray out;
    for (T v : values)
        out.append(qint64(v));
    return out;
}
} // namespace

QJsonObject gridJson(const Data3D3& g)
{
    QJsonArray nodes;
    // A node becomes a bare array in the order x, y, z, light, key flag; its padding bytes are
    // left out.
    for (const GridNode& n : g.nodes)
        nodes.append(QJsonArray{n.x, n.y, n.z, n.light, int(n.keyNode)});
    QJsonArray triples;
    for (const PointTriple& t : g.pointTriples)
        triples.append(QJsonObject{{"apex", pointJson(t.apex)},
                                   {"second", pointJson(t.second)},
                                   {"third", pointJson(t.third)},
                                   {"kind", t.kind}});
    QJsonArray transform, keyColors, anchors;
    for (double t : g.transform)
        transform.append(t);
    for (const QColor& c : g.keyColors)
        keyColors.append(colorJson(c));
    for (const QPoint& p : g.anchorPoints)
        anchors.append(pointJson(p));
    // Byte flags go out as the numbers they hold, not as true or false, so a stored 2 shows as 2.
    // QJsonObject sorts its keys, so the order of this list does not affect the output.
    return {{"hasGrid", int(g.hasGrid)},
            {"xUnitCount", g.xUnitCount},
            {"yUnitCount", g.yUnitCount},
            {"nodes", nodes},
            {"enabled", int(g.enabled)},
            {"regionMask", imageJson(g.regionMask)},
            {"texture", imageJson(g.texture)},
            {"textureB", imageJson(g.textureB)},
            {"transform", transform},
            {"repeatWidth", g.repeatWidth},
            {"repeatHeight", g.repeatHeight},
            {"scaleX", g.scaleX},
            {"scaleY", g.scaleY},
            {"scaleBX", g.scaleBX},
            {"scaleBY", g.scaleBY},
            {"shadeStrength", g.shadeStrength},
            {"textureBStrength", g.textureBStrength},
            {"blurRadius", g.blurRadius},
            {"solidFill", int(g.solidFill)},
            {"textureNoRepeatY", int(g.textureNoRepeatY)},
            {"textureNoRepeatX", int(g.textureNoRepeatX)},
            {"textureBNoRepeatY", int(g.textureBNoRepeatY)},
            {"textureBNoRepeatX", int(g.textureBNoRepeatX)},
            {"keepShade", int(g.keepShade)},
            {"useThreshold", int(g.useThreshold)},
            {"threshold", g.threshold},
            {"solidColor", colorJson(g.solidColor)},
            {"textureBOn", int(g.textureBOn)},
            {"keyColorOn", intArray(g.keyColorOn)},
            {"keyColors", keyColors},
            {"keyTolerance", intArray(g.keyTolerance)},
            {"anchorPoints", anchors},
            {"textureMirrorX", int(g.textureMirrorX)},
            {"textureMirrorY", int(g.textureMirrorY)},
            {"textureBMirrorX", int(g.textureBMirrorX)},
            {"textureBMirrorY", int(g.textureBMirrorY)},
            {"textureVisible", int(g.textureVisible)},
            {"extraFlag", int(g.extraFlag)},
            {"depth", g.depth},
            {"scaleMode", g.scaleMode},
            {"scaleModeB", g.scaleModeB},
            {"refWidth", g.refWidth},
            {"refWidthB", g.refWidthB},
            {"textureDpi", g.textureDpi},
            {"textureBDpi", g.textureBDpi},
            {"photoModulation", g.photoModulation},
            {"photoModulationStrength", g.photoModulationStrength},
            {"pointTriples", triples},
            {"textureSlot", g.textureSlot}};
}

QJsonObject layerJson(const TLayer& l)
{
    QJsonArray grids;
    for (const auto& g : l.grids)
        grids.append(gridJson(*g));
    return {{"width", l.width},
            {"height", l.height},
            {"shadowAngle", l.shadowAngle},
            {"shadowDirX", l.shadowDirX},
            {"shadowDirY", l.shadowDirY},
            {"shadowOn", int(l.shadowOn)},
            {"shadowStrength", l.shadowStrength},
            {"shadowDistance", l.shadowDistance},
            {"shadowSoftness", l.shadowSoftness},
            {"shadowScale", l.shadowScale},
            {"name", l.name},
            {"visible", int(l.visible)},
            {"grids", grids},
            {"useModelMask", int(l.useModelMask)},
            {"extraInt", l.extraInt},
            {"retouchImage", imageJson(l.retouchImage)},
            {"retouchMask", imageJson(l.retouchMask)}};
}

QJsonObject documentJson(const TN3D& d, const DocumentReadInfo* info)
{
    QJsonArray displayColors, layers, pointMaps;
    for (const QColor& c : d.displayColors)
        displayColors.append(colorJson(c));
    for (const auto& l : d.layers)
        layers.append(layerJson(*l));
    // The three lists of a map run in parallel: item i of mapPoints, mapValues and mapFlags
    // belongs to one entry, as readPointMaps fills them.
    for (const PointMap& m : d.pointMaps) {
        QJsonArray points, values, flags;
        for (const QPoint& p : m.mapPoints)
            points.append(pointJson(p));
        for (double v : m.mapValues)
            values.append(v);
        for (std::uint8_t f : m.mapFlags)
            flags.append(int(f));
        pointMaps.append(QJsonObject{{"mapWidth", m.mapWidth},
                                     {"mapHeight", m.mapHeight},
                                     {"mapPoints", points},
                                     {"mapValues", values},
                                     {"mapFlags", flags}});
    }
    // A missing info gives null rather than 0, since 0 is a number that a file could hold as its
    // section version.
    const QJsonValue none(QJsonValue::Null);
    // pointMapCount is the document's own member and is not derived from the list beside it, so a
    // difference between the two would show.
    return {{"width", d.width},
            {"height", d.height},
            {"documentVersion", info ? QJsonValue(info->documentVersion) : none},
            {"sectionVersion", info ? QJsonValue(info->sectionVersion) : none},
            {"canvas", imageJson(d.canvas)},
            {"photo", imageJson(d.photo)},
            {"docFlag", int(d.docFlag)},
            {"displayColors", displayColors},
            {"layers", layers},
            {"selectedLayerIndex", d.selectedLayerIndex},
            {"rulerLength", d.rulerLength},
            {"rulerX1", d.rulerX1},
            {"rulerY1", d.rulerY1},
            {"rulerX2", d.rulerX2},
            {"rulerY2", d.rulerY2},
            {"pointMapCount", d.pointMapCount},
            {"pointMaps", pointMaps},
            {"modelMask", imageJson(d.modelMask)}};
}
