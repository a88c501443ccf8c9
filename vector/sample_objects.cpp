/*
 * Builds a small fixed set of vector objects and appends them to the caller's list: a closed
 * gradient shape, an open stroke carrying motives, a guide curve with text along it, and a turned
 * straight text. Path objects and text objects each start from a helper that fills the common
 * fields; the builder then sets what differs. Coordinates are fractions of the given width and
 * height, so the paths scale with the page while pen widths and font size do not. The list
 * receives released raw pointers, so ownership passes to whoever holds it.
 */
#include "vector/sample_objects.h"

#include <QRectF>
#include <memory>

#include "vector/text_layout.h"
#include "vector/vector_object.h"

namespace {

std::unique_ptr<VectorObject> pathThrough(const std::vector<QPointF>& points, int layer)
{
    auto o = std::make_unique<VectorObject>();
    o->kind = VectorObject::Path;
    o->points = points;
    // Cubic segments share their end points: 4 points give 1 segment, 7 give 2.
    o->segmentCount = int(points.size() - 1) / 3;
    o->pointFlags.assign((points.size() + 7) / 8, 0);
    o->layerIndex = layer;
    o->penStyle = 0;
    o->penWidth = 2;
    QRectF box;
    // The tiny size matters: uniting with a null rectangle ignores it, so a bare point would not
    // widen the box.
    for (const QPointF& p : points)
        box |= QRectF(p, QSizeF(0.001, 0.001));
    o->corner1 = box.topLeft();
    o->corner2 = box.bottomRight();
    return o;
}

std::unique_ptr<VectorObject> textOf(const QString& text, QPointF origin, int layer)
{
    auto o = std::make_unique<VectorObject>();
    o->kind = VectorObject::Text;
    o->layerIndex = layer;
    o->textOrigin = origin;
    o->textCenter = origin;
    o->corner1 = origin - QPointF(0, 14);
    o->corner2 = origin + QPointF(10 * text.size(), 0);
    o->textBlock = std::make_unique<TextBlock>();
    TextLine line;
    line.lineHeight = 16;
    for (QChar ch : text) {
        TextChar c;
        c.code = ch.unicode();
        c.font = QFont(QStringLiteral("Liberation Sans"));
        c.font.setPointSizeF(11);
        c.charWidth = 8;
        c.charHeight = 14;
        c.advance = 8;
        c.color = QColor(20, 20, 120);
        c.charMode = 1;
        line.chars.push_back(c);
    }
    o->textBlock->lines.push_back(line);
    // For text this counts UTF-16 units, not cubic segments.
    o->segmentCount = text.size();
    o->points.assign(5, origin);
    o->pointFlags.assign(1, 0);
    return o;
}

} // namespace

void buildSampleObjects(QList<VectorObject*>& list, int width, int height)
{
    const double w = width, h = height;
    // The last point repeats the first, which closes the two-segment outline.
    auto filled =
        pathThrough({QPointF(w * 0.1, h * 0.1), QPointF(w * 0.3, h * 0.05), QPointF(w * 0.4, h * 0.2),
                     QPointF(w * 0.3, h * 0.3), QPointF(w * 0.2, h * 0.35), QPointF(w * 0.05, h * 0.2),
                     QPointF(w * 0.1, h * 0.1)},
                    0);
    filled->filled = 1;
    filled->fillColor = QColor(230, 180, 40);
    filled->gradientOn = 1;
    filled->gradientKind = 2;
    filled->gradientColors = {0xFFE6B428u, 0xFF2850E6u};
    filled->gradientColorCount = 2;
    filled->opacity = 80;
    list.append(filled.release());

    auto stroked = pathThrough({QPointF(w * 0.5, h * 0.8), QPointF(w * 0.6, h * 0.6),
                                QPointF(w * 0.8, h * 0.9), QPointF(w * 0.9, h * 0.7)},
                               1);
    stroked->penColor = QColor(200, 30, 30);
    stroked->penWidth = 3;
    stroked->setLineEndFlag(0, 1);
    stroked->motiveOn = 1;
    // Mode 1 keeps the repeat count and derives the spacing as length / 4: expandMotives puts one
    // copy at the start and the others at 1/4, 1/2 and 3/4 of the path.
    stroked->motiveMode = 1;
    stroked->motiveRepeat = 4;
    stroked->motiveScale = 0.5;
    stroked->motiveWidth = 10;
    stroked->motiveHeight = 10;
    auto dot = pathThrough({QPointF(0, 0), QPointF(10, 0), QPointF(10, 10), QPointF(0, 10)}, 0);
    dot->filled = 1;
    dot->fillColor = QColor(30, 160, 30);
    dot->setLineEndFlag(1, 1);
    stroked->motives.push_back(std::move(dot));
    stroked->motiveCount = 1;
    list.append(stroked.release());

    auto guide = pathThrough({QPointF(w * 0.1, h * 0.6), QPointF(w * 0.2, h * 0.5),
                              QPointF(w * 0.35, h * 0.5), QPointF(w * 0.45, h * 0.6)},
                             0);
    // Kept before release() empties the pointer, because text and guide must refer to each other.
    VectorObject* guidePath = guide.get();
    list.append(guide.release());
    auto onPath = textOf(QStringLiteral("along"), QPointF(0, 0), 0);
    onPath->textBlock->path = guidePath;
    guidePath->pathText = onPath.get();
    layoutText(*onPath);
    list.append(onPath.release());

    auto straight = textOf(QStringLiteral("Qorva"), QPointF(w * 0.6, h * 0.2), 1);
    straight->textAngle = 15;
    layoutText(*straight);
    list.append(straight.release());
}
