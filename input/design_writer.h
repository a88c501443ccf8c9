#pragma once
// Writer of the newest native design form: header "PT" version 303, the palette block in
// layout 2, the short reserved block and a tiled plane of one level.
#include <QIODevice>

#include <cstdint>

#include "input/file_header.h"

class ImagingBitmap;
class Palette;

constexpr std::uint16_t writtenDesignVersion = 303;
constexpr int defaultDesignTileSize = 256;

// The header writeDesignFile stores for a picture of that size and depth.
FileHeader designHeader(int width, int height, int bitsPerPixel, int packMode);

// Writes `picture` (an allocated bitmap; 8 bits per pixel for an indexed design) with
// `palette` to `out`, every tile stored as a packed block in `packMode` (2: zlib where it is
// shorter). Returns whether every write succeeded.
bool writeDesignFile(QIODevice* out, const Palette& palette, const ImagingBitmap& picture, int packMode = 2,
                     int tileSize = defaultDesignTileSize);
