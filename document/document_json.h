#pragma once
// JSON descriptions of a read document, keyed by the field names of the records, for
// `qorva inspect --json`: colours as "#aarrggbb" (or "invalid"), points as [x, y], images as
// {"width", "height", "format", "sha256"}.
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

class TN3D;
class TLayer;
class Data3D3;
struct DocumentReadInfo;

QJsonValue colorJson(const QColor& colour);
QJsonArray pointJson(const QPoint& p);
QJsonArray pointJson(const QPointF& p);
// The hash runs over the pixel rows top to bottom: 32-bit images width x 4 bytes per row as
// they lie in memory (blue, green, red, alpha), one-bit images ceil(width / 8) bytes per row,
// most significant bit first, with the bits past the width cleared; other depths likewise
// ceil(width x depth / 8) bytes with the trailing bits cleared. A null image is null.
QByteArray imageHash(const QImage& image);
QJsonValue imageJson(const QImage& image);
QJsonObject gridJson(const Data3D3& grid);
QJsonObject layerJson(const TLayer& layer);
// Every stored field of the document, with its layers and their grids. The versions the file
// stored ("documentVersion", "sectionVersion") come from info and are null without it.
QJsonObject documentJson(const TN3D& document, const DocumentReadInfo* info = nullptr);
