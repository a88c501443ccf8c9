#pragma once
// The body of POST /v1/render, read into the items of a request: the same document name,
// design items "FILE;DPI;LAYER;GRIDS" and output size that a request text carries, plus
// the output's format and quality.
#include <QByteArray>
#include <QString>
#include <QStringList>

struct RenderRequest {
    QString document;
    QStringList designFiles; // the "file" of every design, in order
    QStringList designItems; // FILE;DPI;LAYER;GRIDS, as a request text writes them
    int width = 0;           // 0: the document's own size, as a size of 0 in a request
    int height = 0;
    bool png = false; // else JPEG
    int quality = 75; // 1..100; JPEG only
    // Test hooks, passed on only when the server runs with them turned on.
    bool testCrash = false;
    int testDelayMs = 0;
};

// Largest number of design items one request may carry.
constexpr int maxRenderDesigns = 256;

// Reads the body; false, with the reason for a 400 answer, when it is not a JSON object of
// the right fields: "document" (text), "designs" (a list of {"file": text, "dpi": integer,
// "layer": integer, "grids": [integer, ...]}; dpi 0 when absent), "width" and "height"
// (integers from 0, both optional), "format" ("jpeg" or "png") and "quality" (1..100).
bool parseRenderRequest(const QByteArray& body, RenderRequest& request, QString& reason);
