#pragma once
// What the image loader sees in a picture file: the route its suffix takes, what the file's
// header says (format, size, depth, frames) and what the loader makes of it (the picture a
// request's design would be, with the resolution a design item of resolution 0 takes).
#include "input/image_loader.h"

#include <QJsonObject>
#include <QSize>
#include <QString>

#include <cstdint>

struct PictureInfo {
    ImageLoadDetail::Route route = ImageLoadDetail::Route::toolkit;
    // From the file's header, read by the toolkit from the content: empty, invalid or 0 when
    // the toolkit cannot tell (formats only the imaging library decodes).
    QString format;
    QSize headerSize;
    int headerDepth = 0; // bits per pixel as stored
    int frames = 0;      // pictures in the file
    // What the loader gives.
    bool loaded = false;
    ImageLoadDetail detail; // why not, when not loaded
    QSize size;
    int depth = 0;
    QString pictureFormat; // "ARGB32", "mono", ...
    int dpiX = 0, dpiY = 0;
    int designDpi = 0; // the resolution a design item of resolution 0 takes
};

PictureInfo describePicture(const QString& path);

const char* imageRouteName(ImageLoadDetail::Route route);
// "toolkit", "design" or "library".
const char* imageRouteKey(ImageLoadDetail::Route route);

// The loader's reason for a failed load: the reader's result code when it has one.
QString loadFailureText(const ImageLoadDetail& detail);

// The lines `qorva inspect` prints, and the same values as JSON under the same keys.
QString pictureInfoText(const QString& path, const PictureInfo& info);
QJsonObject pictureInfoJson(const QString& path, const PictureInfo& info);
