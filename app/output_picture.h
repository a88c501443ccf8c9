#pragma once
// Output pictures are written whole or not at all: the host learns of success by finding
// the file, so it must never see one half written.
#include <QImage>
#include <QString>

// Encodes `image` in the format named by the suffix of `path` (".jpg": JPEG) at `quality`
// (1..100; -1 is the toolkit's default, which for JPEG is 75) into a temporary file beside
// `path` and renames it into place. False, with any earlier file at `path` left exactly as
// it was, when the image is null, the suffix names no format the toolkit writes, or any
// write or the rename fails; `reason` then receives the system's own account (a missing
// folder, no permission, a full disk, no writer).
bool writePictureWhole(const QImage& image, const QString& path, QString* reason = nullptr, int quality = -1);
