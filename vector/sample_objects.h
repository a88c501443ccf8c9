#pragma once
// A few vector objects of every stored kind (a filled path with a gradient, a stroked path with
// arrow heads and a motive, a text on a path and a straight text), for the command line's
// sample files, the fuzz seeds and tests.
#include <QList>

struct VectorObject;

// Appends the objects to list (which then owns them), placed within width x height.
void buildSampleObjects(QList<VectorObject*>& list, int width, int height);
