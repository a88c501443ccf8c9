#include "vector/shape_mask.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>

#include "document/document.h"
#include "raster/picture_memory.h"
#include "raster/raster_ops.h"
#include "vector/arrows.h"
#include "vector/text_mask.h"
#include "vector/vector_object.h"

QImage createObjectMask(int width, int height)
{
    return newWhiteMask(width, height);
}

void restrictMaskToModel(const TN3D& document, QImage& mask, bool restrictToModel)
{
    if (!restrictToModel || !document.useModelMask || document.modelMask.isNull())
        return;
    rasterOp(mask, document.modelMask, RasterCode::MergePaint);
}

void drawObjectMask(TN3D& document, VectorObject& object, QImage& mask, const std::vector<QPoint>& intPoints,
                    bool restrictToModel)
{
    // A path that carries a text is only the text's baseline.
    if (object.pathText)
        return;
    if (object.kind == VectorObject::Path)
        drawPathMask(object, mask, intPoints);
    else if (object.kind == VectorObject::Text) {
        // The runs are composited and wiped one by one; what the caller gets back is the
        // coverage of all of them.
        QImage coverage = copyPicture(mask);
        drawTextMask(document, object, mask, restrictToModel, &coverage);
        rasterOp(mask, coverage, RasterCode::And);
    } else
        return;
    restrictMaskToModel(document, mask, restrictToModel);
}

void drawPathMask(VectorObject& object, QImage& mask, const std::vector<QPoint>& intPoints)
{
    // The outline is the object's own segments. The caller's array may hold closing points
    // beyond them (a filled solid path, whose last segment then ends at the start); drawing
    // those as one more segment would repeat the first and fill what it bows away from.
    const std::size_t stored = intPoints.size() >= 4 ? (intPoints.size() - 1) / 3 : 0;
    const std::size_t segments =
        object.segmentCount > 0 ? std::min(stored, std::size_t(object.segmentCount)) : 0;
    if (segments == 0 || mask.isNull())
        return;
    QPainterPath outline;
    outline.setFillRule(Qt::WindingFill);
    outline.moveTo(intPoints[0]);
    for (std::size_t i = 0; i < segments; ++i)
        outline.cubicTo(intPoints[3 * i + 1], intPoints[3 * i + 2], intPoints[3 * i + 3]);

    QPainter painter(&mask);
    if (object.filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawPath(outline);
        return;
    }
    QPen pen(Qt::black);
    pen.setWidthF(object.penWidth);
    pen.setCapStyle(object.roundPen ? Qt::RoundCap : Qt::FlatCap);
    pen.setJoinStyle(object.roundPen ? Qt::RoundJoin : Qt::BevelJoin);
    applyPenStyle(object, pen);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (object.arrowFlags[0] > 0)
        drawArrowedPath(painter, object, 1, 1, 0, 0, 0, 0);
    else
        painter.drawPath(outline);
}

QVector<qreal> customDashPattern(const VectorObject& object)
{
    QVector<qreal> pattern;
    const double count = object.dashCount;
    // Only six entries exist; a larger count (or a NaN) cannot reach past them.
    const int k =
        std::isfinite(count) ? int(std::min(std::max(count, 0.0), double(object.dashes.size()))) : 0;
    const double w = object.penWidth;
    for (int i = 0; i < k; ++i) {
        const double v = object.dashes[std::size_t(i)] * w;
        double entry;
        if (i % 2 == 0)
            entry = object.roundPen ? (v > w ? v - w : 1.0) : v;
        else
            entry = object.roundPen ? v + w : v;
        // Negative or non-finite lengths from a damaged file would make the toolkit's dasher
        // misbehave; they become empty dashes.
        pattern.push_back(std::isfinite(entry) && entry > 0 ? entry : 0.0);
    }
    return pattern;
}

void applyPenStyle(const VectorObject& object, QPen& pen)
{
    switch (object.penStyle) {
    case 0:
        pen.setStyle(Qt::SolidLine);
        break;
    case 1:
        pen.setStyle(Qt::DashLine);
        break;
    case 2:
        pen.setStyle(Qt::DotLine);
        break;
    case 3:
        pen.setStyle(Qt::DashDotLine);
        break;
    case 4:
        pen.setStyle(Qt::DashDotDotLine);
        break;
    case 5: {
        // The pen completes a pattern of odd length with a gap of 1, and writes a warning on
        // the console when it does; the same completion is made here, silently.
        QVector<qreal> pattern = customDashPattern(object);
        if (pattern.size() % 2 == 1)
            pattern.push_back(1.0);
        pen.setDashPattern(pattern);
        break;
    }
    default:
        break;
    }
}
