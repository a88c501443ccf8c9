#pragma once
// One visible layer composed onto the document's canvas: its grids draped and shaded, its
// vector objects placed on the grids they belong to or drawn flat, the coverage masks kept,
// the drop shadow cast and the background mask narrowed for the layers that follow.
#include <QPoint>
#include <vector>

class Data3D3;
class TLayer;
class TN3D;
struct VectorObject;

// The integer outline the mask drawing and the overlap test read. A text gives 5 points
// (0, 0). A path gives its 3n + 1 points rounded as QPointF::toPoint rounds (halves upward,
// -2.5 to -2; NaN as 0, coordinates beyond +-2^29 pinned there first); a filled object with the solid pen
// gets 3 more, a closing segment that starts where the path started (points 3n .. 3n + 3 repeat points 0 ..
// 3). n is held to the points the object actually has.
std::vector<QPoint> prepareObjectPoints(const VectorObject& object);

// Drapes one grid (mapping it again while it is dirty), shades it into the canvas and cuts
// its area into the document's layerMask and the layer's mask. A grid that cannot be
// mapped draws nothing. Needs the render's scratch masks.
void drawGrid(TN3D& document, TLayer& layer, Data3D3& grid);

// Composes layer `index` of the document. Needs the render's scratch masks; an index
// outside the layer list does nothing.
void renderLayer(TN3D& document, int index);
