#pragma once
// Small documents for the render tests: grids that are already mapped (so the order in
// which they drape shows in the colours they leave), flat objects and masks to count.
#include <QImage>
#include <QList>
#include <memory>
#include <vector>

#include "document/document.h"
#include "document/grid.h"
#include "document/layer.h"
#include "render/render_pipeline.h"
#include "vector/vector_object.h"

namespace renderfixture {

constexpr int docWidth = 64;
constexpr int docHeight = 48;

// A document of the test size whose photograph is `photoColour` everywhere; the render
// pipeline is installed so that TN3D::render reaches it.
inline std::unique_ptr<TN3D> makeDocument(QRgb photoColour = 0xFFFFFFFFu)
{
    installRenderPipeline();
    auto document = std::make_unique<TN3D>();
    document->setSize(docWidth, docHeight);
    document->photo.fill(photoColour);
    return document;
}

inline TLayer& addLayer(TN3D& document)
{
    document.layers.push_back(std::make_unique<TLayer>());
    TLayer& layer = *document.layers.back();
    layer.setSize(document.width, document.height);
    return layer;
}

// A grid whose mapping is done: its box is painted `colour` everywhere, with a solid fill
// so that its design counts for the layer's coverage. With `lattice` it also has key
// nodes on the box corners and hasGrid set, so objects can be placed on it.
inline Data3D3& addMappedGrid(TLayer& layer, QRect box, QRgb colour, bool lattice = false)
{
    layer.grids.push_back(std::make_unique<Data3D3>());
    Data3D3& grid = *layer.grids.back();
    grid.resetRegionMask(layer.width, layer.height);
    if (lattice) {
        grid.allocateNodes(2, 2);
        const QPoint corners[4] = {box.topLeft(), box.topRight() + QPoint(1, 0),
                                   box.bottomLeft() + QPoint(0, 1), box.bottomRight() + QPoint(1, 1)};
        for (int i = 0; i < 4; ++i) {
            grid.nodes[std::size_t(i)].x = corners[i].x();
            grid.nodes[std::size_t(i)].y = corners[i].y();
            grid.nodes[std::size_t(i)].keyNode = 1;
        }
        grid.hasGrid = 1;
    }
    grid.left = box.left();
    grid.top = box.top();
    grid.boxWidth = box.width();
    grid.boxHeight = box.height();
    grid.areaColor = QImage(box.size(), QImage::Format_ARGB32);
    grid.areaColor.fill(colour);
    grid.areaMask = QImage(box.size(), QImage::Format_Mono);
    grid.areaMask.fill(0); // design painted everywhere
    grid.areaImage = QImage(box.size(), QImage::Format_Mono);
    grid.areaImage.fill(0);
    grid.solidFill = 1;
    grid.dirty = 0;
    return grid;
}

// A filled rectangle path with the solid pen.
inline std::unique_ptr<VectorObject> filledRect(QRect r, QColor colour, int layerIndex = 0)
{
    auto object = std::make_unique<VectorObject>();
    object->kind = VectorObject::Path;
    object->filled = 1;
    object->penStyle = 0;
    object->fillColor = colour;
    object->layerIndex = layerIndex;
    const QPointF corners[4] = {r.topLeft(), QPointF(r.right() + 1, r.top()),
                                QPointF(r.right() + 1, r.bottom() + 1), QPointF(r.left(), r.bottom() + 1)};
    object->points.push_back(corners[0]);
    for (int i = 1; i <= 4; ++i) {
        const QPointF a = corners[i - 1], b = corners[i % 4];
        object->points.push_back(a + (b - a) / 3);
        object->points.push_back(a + (b - a) * 2 / 3);
        object->points.push_back(b);
    }
    object->segmentCount = 4;
    return object;
}

inline void linkTo(VectorObject& object, std::initializer_list<int> grids)
{
    int k = 0;
    for (int g : grids)
        object.linkIds[std::size_t(k++)] = g;
    object.linkCount = k;
}

inline bool maskCovered(const QImage& mask, int x, int y)
{
    return (mask.constScanLine(y)[x >> 3] & (0x80 >> (x & 7))) == 0;
}

inline int coveredCount(const QImage& mask)
{
    int count = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            count += maskCovered(mask, x, y);
    return count;
}

inline QRgb pixelAt(const QImage& image, int x, int y)
{
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}

// The objects of a test and the list the document renders from.
struct Objects {
    std::vector<std::unique_ptr<VectorObject>> owned;
    QList<VectorObject*> list;

    VectorObject& add(std::unique_ptr<VectorObject> object)
    {
        owned.push_back(std::move(object));
        list.append(owned.back().get());
        return *owned.back();
    }
};

} // namespace renderfixture
