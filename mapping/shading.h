#pragma once
// Carries a mapped grid's box into the picture being composed: the design pixels are
// copied, blended by the shade strength or modulated by the photograph's brightness, the
// staircase edges of the covered region are smoothed, and a grid without design darkens
// the picture by its own shading.
#include <QImage>

class Data3D3;
class TN3D;

// How a grid's box reaches the picture; chosen once per call from the grid's settings.
enum class ShadeMode {
    NoDesign,       // subtractive darkening by the grid's shading, then its relief factors
    Copy,           // design replaces the picture where covered
    PhotoModulated, // design scaled by the photograph's (or the picture's) brightness
    Strength,       // design mixed with the picture by the grid's shade strength
};

ShadeMode shadeModeFor(const Data3D3& grid, int photoModulation);

// Writes box pixel (x, y) to target pixel (grid.left + x, grid.top + y) with alpha 255.
// `width` and `height` are the document size; `modelOnly` (set when the document's and the
// layer's model-mask switches both are) leaves alone every pixel outside the document's
// model mask. Only `target` changes.
void shadeGridArea(const Data3D3& grid, const TN3D& document, QImage& target, int width, int height,
                   int photoModulation, int photoModulationStrength, bool modelOnly);
