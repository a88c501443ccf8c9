#include "vector/text_mask.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <vector>

#include "document/document.h"
#include "raster/raster_ops.h"
#include "vector/compositing.h"
#include "vector/shape_mask.h"
#include "vector/vector_object.h"

namespace {

// A font stored with point size 0 is drawn at 1 point; the stored font is not touched.
QFont drawingFont(const QFont& stored)
{
    QFont font = stored;
    if (font.pixelSize() <= 0 && font.pointSizeF() <= 0)
        font.setPointSize(1);
    return font;
}

void preparePainter(QPainter& painter, const QFont& font)
{
    painter.setFont(font);
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
}

// The pixels a run's glyphs may touch, one more on every side for their antialiased edge, kept
// within a pixel of the mask. The box only widens the area that is composited, which ends at
// the mask anyway; a damaged origin or width scale can put glyphs beyond the range of int.
QRect glyphPixels(const QRectF& bounds, const QImage& mask)
{
    if (bounds.isEmpty())
        return QRect();
    const double left = std::max(bounds.left(), -1.0);
    const double top = std::max(bounds.top(), -1.0);
    const double right = std::min(bounds.right(), double(mask.width()) + 1);
    const double bottom = std::min(bounds.bottom(), double(mask.height()) + 1);
    if (!(left < right && top < bottom)) // also when a bound is NaN
        return QRect();
    return QRectF(QPointF(left, top), QPointF(right, bottom)).toAlignedRect().adjusted(-1, -1, 1, 1);
}

} // namespace

double glyphAngle(double tangentX, double tangentY)
{
    // A unit tangent can exceed 1 by rounding; acos would give no angle at all.
    const double angle = std::acos(std::clamp(tangentX, -1.0, 1.0)) * 180 / M_PI;
    return tangentY < 0 ? 360 - angle : angle;
}

void drawTextMask(TN3D& document, const VectorObject& object, QImage& mask, bool restrictToModel,
                  QImage* coverage)
{
    TextBlock* block = object.textBlock.get();
    if (!block || mask.isNull())
        return;
    std::vector<const TextChar*> chars;
    for (const TextLine& line : block->lines)
        for (const TextChar& ch : line.chars)
            chars.push_back(&ch);

    const bool onPath = block->path != nullptr;
    const int ox = truncatedCoordinate(object.textOrigin.x());
    const int oy = truncatedCoordinate(object.textOrigin.y());
    float x = float(object.textOrigin.x());
    float y = float(object.textOrigin.y());
    int lineIndex = 0;
    QRectF runBounds; // device pixels the glyphs of the current run may touch

    for (std::size_t i = 0; i < chars.size(); ++i) {
        const TextChar& ch = *chars[i];
        if (ch.isLineBreak()) {
            const TextLine* line = block->lineAt(++lineIndex);
            x = float(object.textOrigin.x());
            y += ch.heightScale * float(line ? line->lineHeight : 0);
        } else if (!onPath || ch.placed == 1) {
            const QString glyph(QChar(ushort(ch.code & 0xffff)));
            QPainter painter(&mask);
            preparePainter(painter, drawingFont(ch.font));
            const QFontMetrics metrics = painter.fontMetrics();
            if (!onPath) {
                const QRect bounds = metrics.boundingRect(glyph);
                const int gw = bounds.width(), gh = bounds.height();
                if (ch.rotation != 0) {
                    painter.translate(object.textCenter);
                    painter.rotate(-object.textAngle);
                    painter.translate(-object.textCenter);
                }
                const QRectF box(x, y - gh, ch.widthScale * gw, gh);
                painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, glyph);
                runBounds |= painter.transform().mapRect(box);
                x += ch.widthScale * gw;
            } else {
                // Centred on its place, standing on the path, turned with the path.
                const float w = float(ch.advance) * ch.widthScale;
                const int ascent = metrics.ascent();
                const float left = float(ch.posX) - w / 2 - float(ox);
                const float top = float(ch.posY) - float(ascent) - float(oy);
                const QPointF centre(ch.posX - ox, ch.posY - oy);
                painter.translate(centre);
                painter.rotate(glyphAngle(ch.tangentX, ch.tangentY));
                painter.translate(-centre);
                const QRectF box(left, top, w, ascent);
                painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, glyph);
                runBounds |= painter.transform().mapRect(box);
            }
        }

        const bool runEnds = i + 1 == chars.size() || chars[i + 1]->color != ch.color;
        if (!runEnds)
            continue;
        restrictMaskToModel(document, mask, restrictToModel);
        const QRect glyphBox = glyphPixels(runBounds, mask);
        composite(document, mask, object.filled ? object.fillColor : ch.color, object.opacity, &object,
                  nullptr, {}, glyphBox);
        runBounds = QRectF();
        if (coverage)
            rasterOp(*coverage, mask, RasterCode::And);
        mask.fill(uint(1 - coveredMaskBit(mask)));
    }
}
