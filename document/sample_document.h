#pragma once
// A small document with every stored part in use (two layers, grids with lattices, textures,
// folds, a retouch image, point maps), for the command line's sample files, the fuzz seeds
// and tests.
class TN3D;

void buildSampleDocument(TN3D& document, int width, int height);
