#pragma once
// Small mapping documents for the job runner's tests, built in memory and written with the
// document and overlay writers.
#include "document/document.h"
#include "input/palette.h"
#include "vector/vector_draw.h"

#include <QDataStream>
#include <QFile>
#include <QImage>

#include <memory>

// `layers` layers of `grids` grids each; grid g of every layer is a 3 x 3 lattice over its
// own vertical strip of the document and takes designs (textureSlot 1) unless listed in
// `closedGrid` for that layer.
inline std::unique_ptr<TN3D> makeRoomDocument(int width = 120, int height = 90, int layers = 3, int grids = 3,
                                              int closedLayer = -1, int closedGrid = -1)
{
    auto document = std::make_unique<TN3D>();
    for (int l = 0; l < layers; ++l) {
        auto layer = std::make_unique<TLayer>();
        layer->name = QStringLiteral("layer %1").arg(l);
        for (int g = 0; g < grids; ++g) {
            auto grid = std::make_unique<Data3D3>();
            grid->allocateNodes(3, 3);
            const double left = width * g / double(grids) + 2;
            const double right = width * (g + 1) / double(grids) - 2;
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 3; ++column) {
                    GridNode* node = grid->nodeAt(column, row);
                    node->x = left + (right - left) * column / 2.0;
                    node->y = 2 + (height - 4) * row / 2.0;
                    node->keyNode = 1;
                }
            }
            grid->hasGrid = 1;
            grid->textureSlot = (l == closedLayer && g == closedGrid) ? 0 : 1;
            layer->grids.push_back(std::move(grid));
        }
        document->layers.push_back(std::move(layer));
    }
    document->setSize(width, height);
    document->photo.fill(qRgb(180, 170, 160));
    document->canvas.fill(qRgb(180, 170, 160));
    return document;
}

// The document part followed by an overlay block holding `objects` (none by default).
inline bool writeDocumentFile(const QString& path, const TN3D& document,
                              const QList<VectorObject*>& objects = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream stream(&file);
    Palette palette;
    if (!document.write(stream, palette))
        return false;
    VectorLayerSet store;
    store.objects = objects;
    VectorDraw draw{QString()};
    draw.store = &store;
    const bool written = draw.write(stream);
    store.objects.clear(); // the caller's objects
    return written;
}

// A plain picture of one colour with a stored resolution.
inline bool writeDesignPicture(const QString& path, QRgb colour, int dotsPerMeter = 11811, int size = 16)
{
    QImage picture(size, size, QImage::Format_RGB32);
    picture.fill(colour);
    picture.setDotsPerMeterX(dotsPerMeter);
    picture.setDotsPerMeterY(dotsPerMeter);
    return picture.save(path);
}
