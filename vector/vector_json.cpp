/*
 * Turns vector objects into JSON for inspection, without changing them. vectorObjectsJson walks
 * the list and hands it on to vectorObjectJson, which needs it to express links between objects as
 * list positions instead of pointers. The fields shared by all kinds are built first, and a text
 * then gets its own fields, lines and characters on top. QJsonObject keeps its keys sorted, so the
 * output does not follow the order written here.
 */
#include "vector/vector_json.h"

#include "document/document_json.h"
#include "vector/vector_object.h"

namespace {

// A font sized in pixels shows a pointSize of -1, which is what pointSizeF returns for it.
QJsonObject fontJson(const QFont& f)
{
    return {{"family", f.family()},      {"pointSize", f.pointSizeF()},
            {"weight", f.weight()},      {"italic", f.italic()},
            {"bold", f.bold()},          {"underline", f.underline()},
            {"strikeOut", f.strikeOut()}};
}

// The scales are floats widened to double, so a stored 0.1 shows up as about 0.10000000149. The
// place, tangent and normal may be left from an earlier layout where placed is 0, since layoutText
// does not reset them for characters beyond the path's end.
QJsonObject charJson(const TextChar& c)
{
    return {{"charFlag", int(c.charFlag)},
            {"charWidth", c.charWidth},
            {"charHeight", c.charHeight},
            {"font", fontJson(c.font)},
            {"code", qint64(c.code)},
            {"charMode", c.charMode},
            {"color", colorJson(c.color)},
            {"advance", c.advance},
            {"heightScale", double(c.heightScale)},
            {"widthScale", double(c.widthScale)},
            {"rotation", c.rotation},
            {"charFlag2", int(c.charFlag2)},
            {"placed", int(c.placed)},
            {"posX", c.posX},
            {"posY", c.posY},
            {"tangentX", c.tangentX},
            {"tangentY", c.tangentY},
            {"normalX", c.normalX},
            {"normalY", c.normalY}};
}

// The line-end heads, or null while the object has none.
QJsonValue arrowStyleJson(const ArrowStyle* a)
{
    if (!a)
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{"fill", int(a->fill)},
                       {"bothEnds", int(a->bothEnds)},
                       {"headScale", a->headScale},
                       {"headWidth", a->headWidth},
                       {"headLength", a->headLength}};
}

// The list index of an object, or null when there is none or it is not in the list.
QJsonValue indexJson(const VectorObject* o, const QList<VectorObject*>& list)
{
    // indexOf wants a non-const pointer, hence the cast; the pointer is only compared. A null
    // object and one outside the list both end up as -1.
    const int at = o ? list.indexOf(const_cast<VectorObject*>(o)) : -1;
    return at < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(at);
}

} // namespace

QJsonObject vectorObjectJson(const VectorObject& o, const QList<VectorObject*>& list)
{
    QJsonArray points, dashes, linkIds, gradientColors, motives;
    for (const QPointF& p : o.points)
        points.append(pointJson(p));
    // The arrays show what is held, while dashCount, linkCount and motiveCount are written as
    // stored, so the two can differ: dashes lists all its entries even when dashCount is 2.
    for (double d : o.dashes)
        dashes.append(d);
    for (std::int32_t id : o.linkIds)
        linkIds.append(id);
    // fromRgba keeps the alpha byte, which the plain QColor constructor from a QRgb ignores.
    for (QRgb c : o.gradientColors)
        gradientColors.append(colorJson(QColor::fromRgba(c)));
    // Children are written without the list, so their pathText is null and the pathIndex of a text
    // among them is -1. The recursion ends at objects that have no motives.
    for (const auto& m : o.motives)
        motives.append(vectorObjectJson(*m));
    // Every object has these fields, a text too (with the defaults it was created with).
    QJsonObject json{{"kind", o.kind},
                     {"corner1", pointJson(o.corner1)},
                     {"corner2", pointJson(o.corner2)},
                     {"markByte", int(o.markByte)},
                     {"opacity", o.opacity},
                     {"segmentCount", o.segmentCount},
                     {"layerIndex", o.layerIndex},
                     {"points", points},
                     {"penStyle", o.penStyle},
                     {"penWidth", o.penWidth},
                     {"roundPen", int(o.roundPen)},
                     {"extraFlag", int(o.extraFlag)},
                     {"windingFill", int(o.windingFill)},
                     {"penColor", colorJson(o.penColor)},
                     {"fillColor", colorJson(o.fillColor)},
                     {"filled", int(o.filled)},
                     {"objectCode", o.objectCode},
                     {"bitmapFlag", int(o.bitmapFlag)},
                     {"linkIds", linkIds},
                     {"linkCount", o.linkCount},
                     {"dashCount", o.dashCount},
                     {"dashes", dashes},
                     {"arrowFlags", QJsonArray{o.arrowFlags[0], o.arrowFlags[1]}},
                     {"arrowStyle", arrowStyleJson(o.arrowStyle.get())},
                     {"gradientOn", qint64(o.gradientOn)},
                     {"gradientKind", o.gradientKind},
                     {"gradientParam", o.gradientParam},
                     {"gradientColorCount", o.gradientColorCount},
                     {"gradientColors", gradientColors},
                     {"motiveOn", qint64(o.motiveOn)},
                     {"motiveMode", o.motiveMode},
                     {"motiveSpacing", o.motiveSpacing},
                     {"motiveRepeat", o.motiveRepeat},
                     {"motiveScale", o.motiveScale},
                     {"motiveWidth", o.motiveWidth},
                     {"motiveHeight", o.motiveHeight},
                     {"motiveOriginX", o.motiveOriginX},
                     {"motiveOriginY", o.motiveOriginY},
                     {"motiveCount", o.motiveCount},
                     {"motives", motives},
                     {"pathText", indexJson(o.pathText, list)}};
    if (o.kind != VectorObject::Text)
        return json;
    // A text without a block still gets all the keys below, with an empty lines array and a
    // pathIndex of -1.
    QJsonArray lines;
    if (o.textBlock)
        for (const TextLine& line : o.textBlock->lines) {
            QJsonArray chars;
            for (const TextChar& c : line.chars)
                chars.append(charJson(c));
            lines.append(QJsonObject{{"lineHeight", line.lineHeight}, {"chars", chars}});
        }
    // With a path at index 1 and its text at index 3, the text shows pathIndex 1 and the path
    // shows pathText 3.
    const QJsonValue path = indexJson(o.textBlock ? o.textBlock->path : nullptr, list);
    json.insert("textParam1", o.textParam1);
    json.insert("textParam2", o.textParam2);
    json.insert("textAngle", o.textAngle);
    json.insert("textOrigin", pointJson(o.textOrigin));
    json.insert("textCenter", pointJson(o.textCenter));
    json.insert("pathIndex", path.isNull() ? -1 : path.toInt());
    json.insert("lines", lines);
    return json;
}

QJsonArray vectorObjectsJson(const QList<VectorObject*>& objects)
{
    QJsonArray out;
    // The whole list goes along with each object, so a link's index is also a position in the
    // array returned here. Entries must not be null, as each is dereferenced.
    for (const VectorObject* o : objects)
        out.append(vectorObjectJson(*o, objects));
    return out;
}
