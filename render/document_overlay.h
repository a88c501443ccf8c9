#pragma once
// A picture of what a mapping document holds, for a designer to see at a glance: the
// photograph with every grid's lattice (key nodes marked), the grids' region outlines and
// the vector objects drawn on top, each layer in its own colour, every grid labelled with its
// layer and grid number, and a legend.
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>

#include <vector>

class TN3D;
struct VectorObject;

// The label of one grid: its layer and grid number, the two numbers a request's design item
// names (FILE;DPI;LAYER;GRIDS), at the middle of its lattice or, without one, of its region.
struct OverlayGridLabel {
    int layer = 0;
    int grid = 0;
    QPointF at;   // in document pixels
    QString text; // "L<layer> G<grid>"
};

// One label for every grid of every layer, in layer and grid order. A grid with neither a
// lattice nor a region is labelled in the top-left corner, below the legend drawn at
// legendScale.
std::vector<OverlayGridLabel> overlayGridLabels(const TN3D& document, double legendScale = 1.0);

// The colour layer i is drawn in.
QColor overlayLayerColour(int layerIndex);

// An ARGB32 picture of the document's size (null for a document without a photograph).
QImage drawDocumentOverlay(const TN3D& document, const QList<VectorObject*>& objects);
