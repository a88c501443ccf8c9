#pragma once
// The photograph's background as the render finds it: the pixels of the key colour (the
// colour of the photograph's top-left pixel), alpha aside.
#include <QRgb>
#include <QtGlobal>

// One row: clears the bits (most significant first, eight pixels to a byte) of the pixels
// whose colour differs from `keyColour` in red, green or blue, and leaves the others. With
// `out` the row is also copied there. Returns the AND of the row's pixels when it copies
// (its top byte is 0xFF exactly when every pixel is opaque), 0xFFFFFFFF otherwise.
QRgb keyBackgroundRow(const QRgb* pixels, uchar* bits, QRgb* out, int width, QRgb keyColour);
