#pragma once
// Paths with arrow heads at their start (and optionally their end).
class QPainter;
struct VectorObject;

// Draws the object's path with its heads through p' = (p - origin) x scaleNum / scaleDen -
// offset, with the painter's current pen for the line.
void drawArrowedPath(QPainter& painter, const VectorObject& object, double scaleNum, double scaleDen,
                     double originX, double originY, double offsetX, double offsetY);
