#pragma once
// Texture positions of a row of pixels of one cell, from their positions in the cell.
#include "mapping/texture_sampler.h"

namespace warp {

// The texture positions of n pixels of cell (i, j) from their cell positions (u, v) and fold
// displacements (dx, dy; both null for a cell without folds): the arithmetic of
// sampler::texturePositionAt, laid out for a row.
void texelRow(const sampler::Setup& st, int i, int j, int n, const float* u, const float* v, const double* dx,
              const double* dy, int* __restrict texelX, int* __restrict texelY);

} // namespace warp
