/*
 * Moves the canvas pixels under a one-bit mask towards one colour or towards a gradient image
 * painted to the mask's size. composite chooses the box and the source, then leaves the pixel work
 * to blendMask. The gradient image is filled by drawGradient, once for a plain object or once per
 * motive copy, after the corners it reads have been set to the point box. Bounds pass through
 * truncatedCoordinate before they become integers. Painting a gradient changes the object passed
 * in, so composite takes it as non-const.
 */
#include "vector/compositing.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "document/document.h"
#include "vector/motives.h"
#include "vector/vector_object.h"

namespace {

bool gradientSet(const VectorObject& object)
{
    return object.gradientEnabled();
}

bool hasMotives(const VectorObject& object)
{
    return object.motiveEnabled() && object.hasMotives();
}

// The gradient image is painted when the object's own gradient is on and it has no
// motives, or when an outline object's first motive object has its gradient on.
bool usesGradientSource(const VectorObject& object)
{
    if (!hasMotives(object))
        return gradientSet(object);
    // A filled object with motives takes the flat colour, even when its own gradient is on.
    if (object.filled)
        return false;
    return gradientSet(*object.motives.front());
}

// Sets the corners to the box of the object's points. The running minimum starts at 59999
// and the running maximum at 0, as the editor does; the truncated bounds are returned.
QRect setCornersToPointBox(VectorObject& object)
{
    // Points wholly on the negative side still give a box reaching 0: x from -30 to -10 gives
    // -30..0. With no points the minimum stays above the maximum.
    double minX = 59999, minY = 59999, maxX = 0, maxY = 0;
    for (const QPointF& p : object.points) {
        minX = std::min(minX, p.x());
        minY = std::min(minY, p.y());
        maxX = std::max(maxX, p.x());
        maxY = std::max(maxY, p.y());
    }
    // The corners keep their fractions and steer the linear gradients, while the truncated box
    // returned below serves for clipping and for the radial gradient.
    object.corner1 = QPointF(minX, minY);
    object.corner2 = QPointF(maxX, maxY);
    return QRect(QPoint(truncatedCoordinate(minX), truncatedCoordinate(minY)),
                 QPoint(truncatedCoordinate(maxX), truncatedCoordinate(maxY)));
}

void paintGradientSource(QPainter& painter, VectorObject& object, const std::vector<QPoint>& intPoints)
{
    if (!hasMotives(object)) {
        const QRect bounds = setCornersToPointBox(object);
        // A path of n segments uses 3n + 1 points, so 2 segments take the first 7. The smaller of
        // the two counts keeps the copy below inside intPoints.
        const std::size_t used =
            std::min<std::size_t>(intPoints.size(), 3 * std::size_t(std::max(0, object.segmentCount)) + 1);
        std::vector<QPointF> points(intPoints.begin(), intPoints.begin() + used);
        drawGradient(painter, object, points, bounds.left(), bounds.top(), bounds.right(), bounds.bottom());
        return;
    }
    std::vector<std::unique_ptr<VectorObject>> copies;
    // Expansion also writes the spacing or repeat count back into the object. An empty result
    // leaves the gradient image as it was.
    expandMotives(object, copies);
    for (const auto& copy : copies) {
        // drawGradient turns opacity into the alpha of the stops, so each copy takes the outline
        // object's value instead of its motive's own.
        copy->opacity = object.opacity;
        const QRect bounds = setCornersToPointBox(*copy);
        drawGradient(painter, *copy, copy->points, bounds.left(), bounds.top(), bounds.right(),
                     bounds.bottom());
    }
}

// The box of a text: its stored corners, or for a rotated straight text the extent of its
// outline points.
void textBox(const VectorObject& text, int& left, int& top, int& right, int& bottom)
{
    const bool onPath = text.textBlock && text.textBlock->path;
    if (onPath || text.textAngle == 0 || text.points.empty()) {
        left = truncatedCoordinate(text.corner1.x());
        top = truncatedCoordinate(text.corner1.y());
        right = truncatedCoordinate(text.corner2.x());
        bottom = truncatedCoordinate(text.corner2.y());
        return;
    }
    // At most the first five points count towards the extent; later ones are ignored.
    const std::size_t count = std::min<std::size_t>(text.points.size(), 5);
    double minX = text.points[0].x(), maxX = minX, minY = text.points[0].y(), maxY = minY;
    for (std::size_t i = 1; i < count; ++i) {
        minX = std::min(minX, text.points[i].x());
        maxX = std::max(maxX, text.points[i].x());
        minY = std::min(minY, text.points[i].y());
        maxY = std::max(maxY, text.points[i].y());
    }
    left = truncatedCoordinate(minX);
    top = truncatedCoordinate(minY);
    right = truncatedCoordinate(maxX);
    bottom = truncatedCoordinate(maxY);
}

inline std::uint32_t mixChannel(int c, int s, float opacity)
{
    const float v = float(c) + opacity * float(s - c) / 100.0f;
    if (v > 255.0f)
        return 255;
    if (v < 0.0f)
        return 0;
    return std::uint32_t(v + 0.5f);
}

// The alpha of both inputs is ignored, and the result is opaque.
inline QRgb mixPixel(QRgb target, QRgb source, float opacity)
{
    const std::uint32_t b = mixChannel(int(target & 0xff), int(source & 0xff), opacity);
    const std::uint32_t g = mixChannel(int((target >> 8) & 0xff), int((source >> 8) & 0xff), opacity);
    const std::uint32_t r = mixChannel(int((target >> 16) & 0xff), int((source >> 16) & 0xff), opacity);
    return 0xff000000u | (r << 16) | (g << 8) | b;
}

// Chooses the start and end of the gradient line from two opposite corners. Kind 2 runs along a
// diagonal from any of the four corners; other kinds run across, down or along two diagonals. For
// corners (10, 20) and (110, 60), kind 0 with param 0 runs from (10, 40) to (110, 40). A param
// outside 0..3 clears ok, and the returned gradient must then not be used.
QLinearGradient linearGeometry(int kind, int param, double x1, double y1, double x2, double y2, bool& ok)
{
    const double xm = (x1 + x2) / 2, ym = (y1 + y2) / 2;
    ok = true;
    if (kind == 2) {
        switch (param) {
        case 0:
            return QLinearGradient(x1, y1, x2, y2);
        case 1:
            return QLinearGradient(x2, y1, x1, y2);
        case 2:
            return QLinearGradient(x2, y2, x1, y1);
        case 3:
            return QLinearGradient(x1, y2, x2, y1);
        }
    } else {
        switch (param) {
        case 0:
            return QLinearGradient(x1, ym, x2, ym);
        case 1:
            return QLinearGradient(x1, y1, x2, y2);
        case 2:
            return QLinearGradient(xm, y1, xm, y2);
        case 3:
            return QLinearGradient(x2, y1, x1, y2);
        }
    }
    ok = false;
    return QLinearGradient();
}

} // namespace

int truncatedCoordinate(double v)
{
    constexpr double limit = 1 << 29;
    // NaN must be caught first, since clamp would let it through and converting it to int is
    // undefined. The limit is 2^29, so two bounds add up to at most 2^30, which fits an int.
    if (std::isnan(v))
        return 0;
    return int(std::clamp(v, -limit, limit));
}

int coveredMaskBit(const QImage& mask)
{
    // A table with fewer than two entries, or with two equally dark ones, falls through to 0.
    if (mask.colorCount() >= 2 && qGray(mask.color(1)) < qGray(mask.color(0)))
        return 1;
    return 0;
}

void blendMask(QImage& target, const QImage& mask, int left, int top, int right, int bottom, QRgb colour,
               const QImage* source, int opacity)
{
    // Pixels are addressed below as 32-bit words and mask bits highest first, so other depths and
    // the lowest-bit-first format are turned away with the target untouched.
    if (target.depth() != 32 || mask.depth() != 1 || mask.format() == QImage::Format_MonoLSB)
        return;
    // The source is read at the mask's own x and y, so its size must match exactly.
    if (source && (source->depth() != 32 || source->size() != mask.size()))
        return;
    // The mask decides the range; the target may not be smaller than it.
    const int width = std::min(mask.width(), target.width());
    const int height = std::min(mask.height(), target.height());
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    if (left >= right || top >= bottom)
        return;
    const int covered = coveredMaskBit(mask);
    const float weight = float(opacity);
    // Boxes under 16384 pixels, such as 100 x 100, stay on the calling thread. The product is
    // widened to 64 bits before multiplying.
    const bool parallel = std::int64_t(right - left) * (bottom - top) >= 16384;
    // Raw rows taken once: scanLine() on a shared image is not for concurrent callers.
    uchar* targetBits = target.bits();
    const qsizetype targetStride = target.bytesPerLine();
    const uchar* maskBits = mask.constBits();
    const qsizetype maskStride = mask.bytesPerLine();
    const uchar* sourceBits = source ? source->constBits() : nullptr;
    const qsizetype sourceStride = source ? source->bytesPerLine() : 0;

    // Rows on every thread: each row writes only its own target pixels. An object covers a
    // band of rows, so rows are handed out in small batches rather than in one block each.
    // Mask bytes that cover nothing are passed over eight pixels (or sixty-four) at a time.
    const uchar none = covered ? 0x00 : 0xFF;
    // Eight copies of the same byte make the comparison independent of byte order.
    std::uint64_t noneWord;
    std::memset(&noneWord, none, sizeof noneWord);
#pragma omp parallel for schedule(dynamic, 8) if (parallel)
    for (int y = top; y < bottom; ++y) {
        const uchar* maskRow = maskBits + y * maskStride;
        QRgb* row = reinterpret_cast<QRgb*>(targetBits + y * targetStride);
        const QRgb* sourceRow =
            sourceBits ? reinterpret_cast<const QRgb*>(sourceBits + y * sourceStride) : nullptr;
        int x = left;
        while (x < right) {
            // Skipping starts only on a byte boundary: from x = 5, pixels 5 to 7 are tested singly
            // before byte 1 is tried whole.
            if ((x & 7) == 0) {
                std::uint64_t word;
                // The bound on x + 64 keeps the eight-byte read inside the row, and memcpy allows
                // any alignment.
                if (x + 64 <= right && (std::memcpy(&word, maskRow + (x >> 3), 8), word == noneWord)) {
                    x += 64;
                    continue;
                }
                // A last byte only partly inside the box is tested bit by bit, so bits beyond the
                // right edge have no say.
                if (x + 8 <= right && maskRow[x >> 3] == none) {
                    x += 8;
                    continue;
                }
            }
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
            if (((maskRow[x >> 3] >> (7 - (x & 7))) & 1) == covered)
                row[x] = mixPixel(row[x], sourceRow ? sourceRow[x] : colour, weight);
            ++x;
        }
    }
}

void composite(TN3D& document, const QImage& mask, const QColor& colour, int opacity,
               const VectorObject* textObject, VectorObject* gradientObject,
               const std::vector<QPoint>& intPoints, const QRect& glyphBox)
{
    if (mask.isNull() || document.canvas.isNull())
        return;
    int left = 0, top = 0, right = mask.width() - 1, bottom = mask.height() - 1;
    if (textObject) {
        // The text's corners are read before any gradient painting, which would overwrite them if
        // both pointers name the same object.
        textBox(*textObject, left, top, right, bottom);
        // The editor recomputes a text's corners from its own view before drawing; stored
        // corners may not enclose every glyph here, so the box grows to what was drawn.
        if (glyphBox.isValid()) {
            left = std::min(left, glyphBox.left());
            top = std::min(top, glyphBox.top());
            // QRect's right and bottom are the last pixels inside, while blendMask stops before
            // its bounds, hence the + 1: a box 10 wide from x = 5 has right() 14 and needs 15.
            right = std::max(right, glyphBox.right() + 1);
            bottom = std::max(bottom, glyphBox.bottom() + 1);
        }
    }

    // Stays null for a flat colour, which is how the blendMask call below tells the two cases
    // apart.
    QImage gradient;
    if (gradientObject && usesGradientSource(*gradientObject)) {
        gradient = QImage(mask.size(), QImage::Format_ARGB32);
        if (gradient.isNull())
            return;
        // A new image has undefined contents. White is what covered pixels outside the gradient's
        // path move towards.
        gradient.fill(Qt::white);
        // The painter lives only in this block, so it has finished with the image before blendMask
        // reads it.
        QPainter painter(&gradient);
        painter.setPen(Qt::NoPen);
        paintGradientSource(painter, *gradientObject, intPoints);
    }
    blendMask(document.canvas, mask, left, top, right, bottom, colour.rgb(),
              gradient.isNull() ? nullptr : &gradient, opacity);
}

void drawGradient(QPainter& painter, const VectorObject& object, const std::vector<QPointF>& points, int minX,
                  int minY, int maxX, int maxY)
{
    if (points.empty())
        return;
    // The stops' alpha comes from the opacity (single precision, so that 100 gives 255),
    // kept within the colour range for opacities outside 0..100.
    const int alpha = int(std::clamp(float(object.opacity) * 2.55f, 0.0f, 255.0f));
    const std::size_t colourCount = object.gradientColors.size();
    // With no stored colours both ends are black; with one, both ends share it and the fill is
    // even.
    const QRgb first = colourCount > 0 ? QRgb(object.gradientColors[0]) : qRgb(0, 0, 0);
    const QRgb second = colourCount > 1 ? QRgb(object.gradientColors[1]) : first;
    const QColor c0(qRed(first), qGreen(first), qBlue(first), alpha);
    const QColor c1(qRed(second), qGreen(second), qBlue(second), alpha);

    const int kind = object.gradientKind;
    const int param = object.gradientParam;
    QBrush brush;
    if (kind >= 0 && kind <= 2) {
        bool ok = false;
        QLinearGradient linear = linearGeometry(kind, param, object.corner1.x(), object.corner1.y(),
                                                object.corner2.x(), object.corner2.y(), ok);
        if (!ok)
            return;
        linear.setColorAt(0.0, c0);
        // Kind 1 runs to the second colour at the middle and back to the first.
        if (kind == 1) {
            linear.setColorAt(0.5, c1);
            linear.setColorAt(1.0, c0);
        } else {
            linear.setColorAt(1.0, c1);
        }
        brush = QBrush(linear);
    } else if (kind == 3 && param == 0) {
        // Integer division drops halves: bounds 10 and 15 centre on 12. The radius is half the
        // height whatever the width, and pixels beyond it keep the second colour.
        const QPointF centre((minX + maxX) / 2, (minY + maxY) / 2);
        QRadialGradient radial(centre, (maxY - minY) / 2, centre);
        radial.setColorAt(0.0, c0);
        radial.setColorAt(1.0, c1);
        brush = QBrush(radial);
    } else {
        return;
    }

    QPainterPath path(points[0]);
    path.setFillRule(Qt::WindingFill);
    const std::size_t segments = std::size_t(std::max(0, object.segmentCount));
    // A segment is added only if its end point exists: 3 segments with 8 points give 2, because
    // the third needs index 9.
    for (std::size_t i = 0; i < segments && 3 * i + 3 < points.size(); ++i)
        path.cubicTo(points[3 * i + 1], points[3 * i + 2], points[3 * i + 3]);
    QPainterPath clip;
    clip.addRect(QRectF(minX, minY, maxX - minX, maxY - minY));
    painter.fillPath(path.intersected(clip), brush);
}
