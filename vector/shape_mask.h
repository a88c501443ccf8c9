#pragma once
// Drawing of one vector object into its one-bit object mask. The mask has the canvas's
// size, colour index 0 black and 1 white, starts white, and drawing only turns pixels black
// (covered).
#include <QImage>
#include <QPoint>
#include <QVector>
#include <vector>

class QPen;
class TN3D;
struct VectorObject;

// A one-bit image of that size, black at index 0 and white at index 1, filled white.
QImage createObjectMask(int width, int height);

// The per-object entry: paths draw through drawPathMask, texts through drawTextMask, other
// kinds and paths that carry a text draw nothing. With `restrictToModel` and the document's
// own model switch set, pixels outside the model area are turned white again afterwards.
// A text composites its runs itself and leaves in the mask the coverage of all its runs.
void drawObjectMask(TN3D& document, VectorObject& object, QImage& mask, const std::vector<QPoint>& intPoints,
                    bool restrictToModel);
// The outline through the integer points (one cubic per three points after the first),
// filled, or stroked with the object's pen, style and arrow heads.
void drawPathMask(VectorObject& object, QImage& mask, const std::vector<QPoint>& intPoints);
// Sets the pen's style from penStyle and, for the custom style 5, its dash pattern. Width
// and colour are the caller's.
void applyPenStyle(const VectorObject& object, QPen& pen);
// The custom dash pattern of style 5, in the units the pen interprets.
QVector<qreal> customDashPattern(const VectorObject& object);
// Turns mask pixels white where the document's model mask says "not model", when both the
// document's switch and `restrictToModel` are set.
void restrictMaskToModel(const TN3D& document, QImage& mask, bool restrictToModel);
