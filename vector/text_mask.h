#pragma once
// Texts drawn glyph by glyph into an object mask, composited run by run.
#include <QImage>

class TN3D;
struct VectorObject;

void drawTextMask(TN3D& document, VectorObject& object, QImage& mask, bool restrictToModel);
