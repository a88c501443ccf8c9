#pragma once
// Decoding of picture files through Magick++ into an ImagingBitmap, with the library's own
// account of a failure.
#include <QString>

class ImagingBitmap;
class QFile;

// Decodes the open file into bitmap (see ImagingBitmap::loadFromFile). `name` gives the
// suffix for the formats that have no signature. On failure the bitmap is empty and reason,
// when given, holds why (the library's message where it gave one).
bool loadPictureFile(ImagingBitmap& bitmap, QFile& file, const QString& name, QString* reason = nullptr);
