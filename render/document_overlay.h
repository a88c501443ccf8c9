#pragma once
// A picture of what a mapping document holds, for a designer to see at a glance: the
// photograph with every grid's lattice (key nodes marked), the grids' region outlines and
// the vector objects drawn on top, each layer in its own colour, with a legend.
#include <QImage>
#include <QList>

class TN3D;
struct VectorObject;

// The colour layer i is drawn in.
QColor overlayLayerColour(int layerIndex);

// An ARGB32 picture of the document's size (null for a document without a photograph).
QImage drawDocumentOverlay(const TN3D& document, const QList<VectorObject*>& objects);
