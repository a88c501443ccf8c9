#pragma once
// Lays a one-bit object mask onto the document's canvas, in a flat colour or through the
// object's gradient, weighted by the object's opacity; and the gradient fill itself.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRgb>
#include <vector>

class QPainter;
class TN3D;
struct VectorObject;

// Pixels of `mask` whose bit is the covered one (black) move the canvas towards the source
// by `opacity` percent. `textObject` only narrows the box of pixels considered to the text's
// box; `glyphBox`, the pixels the text drawing actually touched, widens it again where the
// stored box is too small for the glyphs. `gradientObject` (with `intPoints`, its integer
// points) selects the gradient source when its gradient or its first motive's gradient is
// on. Corners of the gradient object (and of its motive copies) are set to the bounding box
// of their points.
void composite(TN3D& document, const QImage& mask, const QColor& colour, int opacity,
               const VectorObject* textObject, VectorObject* gradientObject,
               const std::vector<QPoint>& intPoints, const QRect& glyphBox = QRect());

// Fills the object's path, clipped to (minX, minY)-(maxX, maxY), with its gradient on the
// painter. Nothing is drawn for a kind or direction without a geometry.
void drawGradient(QPainter& painter, const VectorObject& object, const std::vector<QPointF>& points, int minX,
                  int minY, int maxX, int maxY);

// A stored coordinate truncated toward zero to a pixel index. Damaged files can hold any
// double: NaN gives 0 and the range is pinned so that sums of two bounds cannot overflow.
int truncatedCoordinate(double v);

// The bit value of a covered (black) mask pixel: 0 in object masks, whose colour table is
// black at index 0, but taken from the table so that a reversed table means the same.
int coveredMaskBit(const QImage& mask);

// The blend itself: rows top..bottom-1 and columns left..right-1 (clipped to both images) of
// `target` (32-bit) where `mask` is covered become
// c + opacity * (s - c) / 100 in single precision, rounded, with alpha 255. The source is
// `colour`, or the pixel of `source` at the same place when `source` is not null.
void blendMask(QImage& target, const QImage& mask, int left, int top, int right, int bottom, QRgb colour,
               const QImage* source, int opacity);
