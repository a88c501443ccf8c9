#include "render/layer_pass.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <memory>

#include "document/document.h"
#include "document/grid.h"
#include "document/layer.h"
#include "mapping/grid_overlap.h"
#include "mapping/grid_warp.h"
#include "mapping/node_interpolation.h"
#include "mapping/shading.h"
#include "mapping/warp_memo.h"
#include "raster/raster_ops.h"
#include "render/render_stages.h"
#include "render/unshared_picture.h"
#include "vector/compositing.h"
#include "vector/motives.h"
#include "vector/shape_mask.h"
#include "vector/vector_object.h"

namespace {

// Below this many points starting the threads costs far more than converting the points
// (milliseconds on a busy machine against nanoseconds of work).
constexpr int parallelPoints = 8192;

// A stored point rounded as QPointF::toPoint rounds. A damaged file can hold any double:
// NaN gives 0 and the range is pinned first, so the rounding cannot overflow.
QPoint roundedPoint(const QPointF& p)
{
    constexpr double limit = 1 << 29;
    const auto pinned = [&](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -limit, limit); };
    return QPointF(pinned(p.x()), pinned(p.y())).toPoint();
}

// The segments a path can really draw: a count beyond its stored points (or below 0)
// would make the outline read past them.
int usableSegments(const VectorObject& object)
{
    if (object.points.empty() || object.segmentCount <= 0)
        return 0;
    return int(std::min<long long>(object.segmentCount, (long long)(object.points.size() - 1) / 3));
}

bool closesOutline(const VectorObject& object)
{
    return object.filled && object.penStyle == 0;
}

// Both switches must be set for the model mask to confine anything, coverage and
// shading alike.
bool confinedToModel(const TN3D& document, const TLayer& layer)
{
    return document.useModelMask && layer.useModelMask;
}

void modelCut(const TN3D& document, const TLayer& layer, QImage& mask)
{
    if (confinedToModel(document, layer))
        rasterOp(mask, document.modelMask, RasterCode::MergePaint);
}

bool isValidGridIndex(const TLayer& layer, int index)
{
    return index >= 0 && std::size_t(index) < layer.grids.size() && layer.grids[std::size_t(index)];
}

// Only the first linkCount entries count, and never more than the object stores.
int linkCountOf(const VectorObject& object)
{
    return std::clamp<int>(object.linkCount, 0, int(object.linkIds.size()));
}

bool linksTo(const VectorObject& object, int gridIndex)
{
    const int count = linkCountOf(object);
    for (int k = 0; k < count; ++k)
        if (object.linkIds[std::size_t(k)] == gridIndex)
            return true;
    return false;
}

// A copy of a motive is tested against the grid by its own outline.
bool anyMotiveCopyOverlaps(VectorObject& object, const Data3D3& grid, int width, int height)
{
    std::vector<std::unique_ptr<VectorObject>> copies;
    expandMotives(object, copies);
    for (const auto& copy : copies) {
        copy->opacity = object.opacity;
        const std::vector<QPoint> points = prepareObjectPoints(*copy);
        if (overlapsGrid(grid, points, 3 * usableSegments(*copy), width, height))
            return true;
    }
    return false;
}

// Whether the object lies on any grid it is linked to that has a lattice.
bool placeOnLinkedGrids(const TN3D& document, const TLayer& layer, VectorObject& object,
                        const std::vector<QPoint>& points)
{
    bool placedFlat = true;
    const int count = linkCountOf(object);
    const int segments = object.kind == VectorObject::Text ? 0 : usableSegments(object);
    for (int k = 0; k < count; ++k) {
        const int g = object.linkIds[std::size_t(k)];
        if (!isValidGridIndex(layer, g))
            continue;
        const Data3D3& grid = *layer.grids[std::size_t(g)];
        if (!grid.hasGrid)
            continue;
        if (overlapsGrid(grid, points, 3 * segments, document.width, document.height)) {
            placedFlat = false;
            continue;
        }
        if (placedFlat && object.hasMotives() &&
            anyMotiveCopyOverlaps(object, grid, document.width, document.height))
            placedFlat = false;
    }
    return !placedFlat;
}

// The flat drawing of one object: its mask (with its motive copies), the cut into both
// coverage masks, and, unless it is a text that composited its own runs, the compositing.
void drawFlat(TN3D& document, TLayer& layer, VectorObject& object, const std::vector<QPoint>& points)
{
    QImage mask = createObjectMask(document.width, document.height);
    bool copyHasGradient = false;
    {
        StageTimer timer(RenderStage::Vector);
        if (object.filled || !object.hasMotives())
            drawObjectMask(document, object, mask, points, layer.useModelMask);
        if (object.hasMotives()) {
            std::vector<std::unique_ptr<VectorObject>> copies;
            expandMotives(object, copies);
            for (const auto& copy : copies) {
                copyHasGradient = copyHasGradient || copy->gradientEnabled();
                copy->opacity = object.opacity;
                const std::vector<QPoint> copyPoints = prepareObjectPoints(*copy);
                drawObjectMask(document, *copy, mask, copyPoints, layer.useModelMask);
            }
        }
    }
    {
        StageTimer timer(RenderStage::Masks);
        rasterOp(*document.layerMask, mask, RasterCode::And);
        rasterOp(layer.mask, mask, RasterCode::And);
    }
    if (object.kind == VectorObject::Text)
        return;

    StageTimer timer(RenderStage::Vector);
    const bool gradient = (object.filled && object.gradientEnabled() && !object.hasMotives()) ||
                          (!object.filled && copyHasGradient);
    if (gradient) {
        const QColor colour = object.filled ? object.fillColor : object.penColor;
        composite(document, mask, colour, object.opacity, nullptr, &object, points);
        return;
    }
    // Motive copies carry their own pens; a carrier whose pen was never set lends its
    // fill colour instead.
    if (object.hasMotives() && !object.penColor.isValid())
        object.penColor = object.fillColor;
    const QColor colour = object.filled ? object.fillColor : object.penColor;
    composite(document, mask, colour, object.opacity, nullptr, nullptr, {});
}

void drawOnce(TN3D& document, TLayer& layer, Data3D3& grid)
{
    if (grid.rendered)
        return;
    grid.rendered = 1;
    drawGrid(document, layer, grid);
}

} // namespace

std::vector<QPoint> prepareObjectPoints(const VectorObject& object)
{
    if (object.kind == VectorObject::Text)
        return std::vector<QPoint>(5, QPoint(0, 0));
    const int n = usableSegments(object);
    const bool closed = closesOutline(object);
    std::vector<QPoint> points(std::size_t(3 * n + (closed ? 4 : 1)), QPoint(0, 0));
    if (object.kind == VectorObject::Path && !object.points.empty()) {
        const QPointF* source = object.points.data();
        QPoint* target = points.data();
        const int last = 3 * n;
        // Each point on its own: the split over threads cannot change the result.
#pragma omp parallel for schedule(static) if (last >= parallelPoints)
        for (int i = 0; i <= last; ++i)
            target[i] = roundedPoint(source[i]);
    }
    if (closed)
        std::copy_n(points.begin(), 4, points.begin() + 3 * n);
    return points;
}

void drawGrid(TN3D& document, TLayer& layer, Data3D3& grid)
{
    QImage& layerMask = *document.layerMask;
    {
        StageTimer timer(RenderStage::Masks);
        document.workMaskA->fill(1);
        document.workMaskB->fill(1);
    }
    grid.workA = document.workMaskA.get();
    grid.workB = document.workMaskB.get();

    if (grid.dirty == 1) {
        StageTimer timer(RenderStage::Warp);
        // The nodes are interpolated every time: the memo's key is the lattice they give.
        interpolateNodes(grid, true);
        mapTextureRemembered(grid, document, document.result, document.width, document.height);
    }

    if (grid.dirty == 0) {
        {
            StageTimer timer(RenderStage::Shading);
            shadeGridArea(grid, document, document.canvas, document.width, document.height,
                          grid.photoModulation, grid.photoModulationStrength,
                          confinedToModel(document, layer));
        }
        StageTimer timer(RenderStage::Masks);
        rasterOpAt(layerMask, grid.left, grid.top, grid.areaMask, RasterCode::And);
        modelCut(document, layer, layerMask);
        if (grid.paintsDesign()) {
            if (grid.keepShade) {
                rasterOpAt(layer.mask, grid.left, grid.top, grid.areaImage, RasterCode::And);
            } else {
                rasterOpAt(layer.mask, grid.left, grid.top, grid.areaMask, RasterCode::And);
                modelCut(document, layer, layer.mask);
            }
        }
    } else {
        StageTimer timer(RenderStage::Masks);
        modelCut(document, layer, layerMask);
        if (grid.paintsDesign() && !grid.keepShade)
            modelCut(document, layer, layer.mask);
    }

    // The loan ends with the drawing: the masks are released when the render ends, and a
    // grid must not keep pointing at them.
    grid.workA = nullptr;
    grid.workB = nullptr;
}

void renderLayer(TN3D& document, int index)
{
    if (index < 0 || std::size_t(index) >= document.layers.size() || !document.layers[std::size_t(index)])
        return;
    TLayer& layer = *document.layers[std::size_t(index)];
    {
        StageTimer timer(RenderStage::Masks);
        document.layerMask->fill(1);
        // The fill replaces every pixel: a mask shared with the document this one was copied
        // from is not copied first.
        ownForOverwrite(layer.mask);
        layer.mask.fill(1);
    }
    for (auto& grid : layer.grids)
        if (grid)
            grid->rendered = 0;

    if (document.vectorObjects) {
        for (VectorObject* object : *document.vectorObjects) {
            if (!object || object->layerIndex != index)
                continue;
            std::vector<QPoint> points;
            bool placed = false;
            {
                StageTimer timer(RenderStage::Vector);
                points = prepareObjectPoints(*object);
                placed = placeOnLinkedGrids(document, layer, *object, points);
            }
            if (!placed) {
                drawFlat(document, layer, *object, points);
                continue;
            }
            // The grids it lies on drape now, in their own order; the object itself is
            // carried by the grids' designs and not drawn.
            for (std::size_t j = 0; j < layer.grids.size(); ++j)
                if (layer.grids[j] && linksTo(*object, int(j)))
                    drawOnce(document, layer, *layer.grids[j]);
        }
    }

    for (auto& grid : layer.grids)
        if (grid)
            drawOnce(document, layer, *grid);

    if (layer.shadowOn) {
        StageTimer timer(RenderStage::Shadow);
        layer.castShadow(document.canvas, *document.backgroundMask);
    }
    StageTimer timer(RenderStage::Masks);
    rasterOp(*document.backgroundMask, *document.layerMask, RasterCode::And);
}
