#pragma once
// Drapes a grid's design over the document: every cell of the node lattice is rasterised,
// each of its pixels is given a texture position, sampled, lit by the lattice's relief and
// written into the target; two one-bit masks record which pixels the grid reached and
// which of them received no design; the result is then cropped to the grid's box.
#include <QImage>

#include "document/document.h"
#include "document/grid.h"
#include "mapping/texture_sampler.h"

// Document pixels per ruler unit: rulerLength over the ruler's length; 0 for a ruler whose
// two end points coincide.
double rulerScale(const TN3D& document);

// Maps the grid into target (the document's `result`, width x height). Does nothing when
// the grid is not dirty; leaves it dirty when it has no usable lattice, or when target or
// the grid's work masks (`workA`, `workB`) do not cover width x height.
void mapTexture(Data3D3& grid, TN3D& document, QImage& target, int width, int height);

// Maps one cell (column i, row j) with its parameter block, in row order, skipping pixels
// that an earlier cell has already processed (unvisited bit 0).
void fillQuad(Data3D3& grid, TN3D& document, const QuadParams& params, int i, int j);

// Whether a grid's design blur takes effect on the calling thread: the toolkit's graphics
// scene renders it only on the thread of a widgets application, and elsewhere the design is
// draped unblurred.
bool designBlurTakesEffect();

// Whether a work mask is a one-bit picture that covers a width x height work area.
bool isWorkMask(const QImage* mask, int width, int height);

// Crops target and the grid's work masks to the box of the pixels the grid reached. A
// colourCrop of the box's size that holds exactly the target's box (opaque) is shared as the
// colour crop instead of copying it.
void cropPaintedBox(Data3D3& grid, const TN3D& document, const QImage& target, int width, int height,
                    const QImage* colourCrop = nullptr);
