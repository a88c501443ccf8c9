#pragma once
// JSON descriptions of design headers, palettes and pictures, keyed by the field names of
// the records, for `qorva inspect --json` and for anything else that shows a palette.
#include <QJsonObject>

class ColorData;
class ImagingBitmap;
class Palette;
struct FileHeader;

// magic, version, width, height, bitsPerPixel, packMode.
QJsonObject headerJson(const FileHeader& header);
// Every field of the record: texts as strings or null, rgb as "#rrggbb", extensions as
// {"tag", "type", "count", "data"} with the data in hexadecimal.
QJsonObject colorDataJson(const ColorData& colour);
// currentIndex, colourCount and the 256 entries.
QJsonObject paletteJson(const Palette& palette);
// width, height and format ("indexed8", "bgr24", "mono1", ... or "none" for an empty bitmap).
QJsonObject pictureJson(const ImagingBitmap& bitmap);
QString pictureFormatName(const ImagingBitmap& bitmap);
// {"header", "palette", "picture"}.
QJsonObject designJson(const FileHeader& header, const Palette& palette, const ImagingBitmap& bitmap);
