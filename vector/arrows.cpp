#include "vector/arrows.h"

#include <QPainter>

#include "vector/vector_object.h"

void drawArrowedPath(QPainter&, const VectorObject&, double, double, double, double, double, double) {}
