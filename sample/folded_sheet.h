#pragma once
// A piece of cloth hanging in soft vertical folds, as a height field over two parameters:
// t runs across the cloth (0 at its left edge, 1 at its right), v down it (0 at the top,
// 1 at the hem). The bundled sample paints its photograph from it and lays its grids on it,
// so that the lattice and the picture show the same folds.
#include <QPointF>

struct FoldedSheet {
    double top = 0;                       // y of the top edge
    double hem = 0;                       // y of the hem where the fold phase is neutral
    double leftTop = 0, leftBottom = 0;   // x of the left edge at v = 0 and v = 1
    double rightTop = 0, rightBottom = 0; // x of the right edge
    double folds = 5;                     // waves across the whole width
    double amplitudeTop = 0;              // fold depth in pixels at the top
    double amplitudeBottom = 0;           // and at the hem
    double hemWave = 0;                   // how far the hem follows the folds, pixels
    double phase = 0;
    double meander = 0; // how much the folds wander as they fall, radians

    double left(double v) const { return leftTop + (leftBottom - leftTop) * v; }
    double right(double v) const { return rightTop + (rightBottom - rightTop) * v; }
    double theta(double t, double v) const;
    // Height toward the viewer, pixels.
    double height(double t, double v) const;
    // y of the hem below t.
    double hemAt(double t) const;
    QPointF point(double t, double v) const;
    // The parameters of an image point; false when it lies off the cloth.
    bool locate(double x, double y, double& t, double& v) const;
    // How much of the pixel centred at (x, y) the cloth covers, 0..1 (a one-pixel ramp
    // at the edges).
    double coverage(double x, double y) const;
    // Brightness of the lit cloth at (t, v), about 0.3 in the deepest valley to 1.1 on
    // a crest turned to the light.
    double shade(double t, double v) const;
    // The t at which the material, measured along the folded surface of row v from t0,
    // has covered the share u of the stretch from t0 to t1. Equal steps of u give nodes
    // that crowd where the cloth turns away, as the weave does in a photograph.
    double tAtMaterial(double u, double v, double t0, double t1) const;
    // Length of the folded surface of row v from t0 to t1, pixels.
    double materialWidth(double v, double t0, double t1) const;
};
