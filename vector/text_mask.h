#pragma once
// Drawing of a text object's glyphs into its object mask, composited onto the canvas one
// run of equally coloured characters at a time.
#include <QImage>

class TN3D;
struct VectorObject;

// Draws every character of the text into `mask` (white background, black = covered); at
// the end of each run the mask is cut to the model area (when `restrictToModel` and the
// document's own switch are set), composited in the run's colour with the object's
// opacity, and cleared to white again. With `coverage` (a mask of the same size and kind),
// each run's covered pixels are also cut into it before the clearing, so that the caller
// still learns the text's whole coverage.
void drawTextMask(TN3D& document, const VectorObject& object, QImage& mask, bool restrictToModel,
                  QImage* coverage = nullptr);

// The angle in degrees, 0 up to 360, that turns a glyph to a path's unit tangent
// (y downward, so (0, -1), a path going up the screen, gives 270).
double glyphAngle(double tangentX, double tangentY);
