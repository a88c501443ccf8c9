// Whole-document copies. Every field is listed by hand, in declaration order: a field added
// to the document, a layer or a grid must be added here too (the copy test compares the
// record sizes, so a new field cannot be missed silently).
#include "document/document_copy.h"

#include "document/document.h"

#include <QSet>

namespace {

// The new QImage object shares the pixels of the original; Qt copies them only when one side
// writes. None stays none.
std::unique_ptr<QImage> copyOwned(const std::unique_ptr<QImage>& image)
{
    return image ? std::make_unique<QImage>(*image) : nullptr;
}

} // namespace

// The images share their pixels with the source until either side writes, while the vectors are
// copied in full at once.
std::unique_ptr<Data3D3> copyGrid(const Data3D3& s)
{
    auto d = std::make_unique<Data3D3>();
    d->tintColor = s.tintColor;
    d->pointTriples = s.pointTriples;
    d->enabled = s.enabled;
    d->keyColorsActive = s.keyColorsActive;
    d->regionMask = s.regionMask;
    d->texture = s.texture;
    d->textureB = s.textureB;
    d->repeatWidth = s.repeatWidth;
    d->repeatHeight = s.repeatHeight;
    d->scaleX = s.scaleX;
    d->scaleY = s.scaleY;
    d->scaleBX = s.scaleBX;
    d->scaleBY = s.scaleBY;
    d->shadeStrength = s.shadeStrength;
    d->textureBStrength = s.textureBStrength;
    d->blurRadius = s.blurRadius;
    d->textureMirrorX = s.textureMirrorX;
    d->textureMirrorY = s.textureMirrorY;
    d->textureBMirrorX = s.textureBMirrorX;
    d->textureBMirrorY = s.textureBMirrorY;
    d->solidFill = s.solidFill;
    d->textureNoRepeatY = s.textureNoRepeatY;
    d->textureNoRepeatX = s.textureNoRepeatX;
    d->textureBNoRepeatY = s.textureBNoRepeatY;
    d->textureBNoRepeatX = s.textureBNoRepeatX;
    d->keepShade = s.keepShade;
    d->useThreshold = s.useThreshold;
    d->threshold = s.threshold;
    d->solidColor = s.solidColor;
    d->textureBOn = s.textureBOn;
    d->keyColorOn = s.keyColorOn;
    d->keyColors = s.keyColors;
    d->keyTolerance = s.keyTolerance;
    d->anchorPoints = s.anchorPoints;
    d->textureVisible = s.textureVisible;
    d->extraFlag = s.extraFlag;
    d->scaleMode = s.scaleMode;
    d->scaleModeB = s.scaleModeB;
    d->refWidth = s.refWidth;
    d->refWidthB = s.refWidthB;
    d->depth = s.depth;
    d->textureDpi = s.textureDpi;
    d->textureBDpi = s.textureBDpi;
    d->photoModulation = s.photoModulation;
    d->photoModulationStrength = s.photoModulationStrength;
    d->textureSlot = s.textureSlot;
    d->areaMask = s.areaMask;
    d->areaImage = s.areaImage;
    // workA and workB are lent by a running render and stay none.
    d->areaColor = s.areaColor;
    d->shadeMap = s.shadeMap;
    d->left = s.left;
    d->top = s.top;
    d->boxWidth = s.boxWidth;
    d->boxHeight = s.boxHeight;
    d->dirty = s.dirty;
    d->rendered = s.rendered;
    d->nodes = s.nodes;
    d->xUnitCount = s.xUnitCount;
    d->yUnitCount = s.yUnitCount;
    d->hasGrid = s.hasGrid;
    d->transform = s.transform;
    d->nodeFlags = s.nodeFlags;
    return d;
}

std::unique_ptr<TLayer> copyLayer(const TLayer& s)
{
    auto d = std::make_unique<TLayer>();
    d->shadowOn = s.shadowOn;
    d->shadowStrength = s.shadowStrength;
    d->shadowDistance = s.shadowDistance;
    d->shadowSoftness = s.shadowSoftness;
    d->shadowScale = s.shadowScale;
    d->name = s.name;
    d->visible = s.visible;
    d->grids.reserve(s.grids.size());
    // A missing grid keeps its place as a null entry; dropping it would shift the later ones, and
    // selectedGrid would point at another grid.
    for (const auto& grid : s.grids)
        d->grids.push_back(grid ? copyGrid(*grid) : nullptr);
    d->useModelMask = s.useModelMask;
    d->extraInt = s.extraInt;
    d->retouchImage = s.retouchImage;
    d->retouchMask = s.retouchMask;
    d->selectedGrid = s.selectedGrid;
    d->mask = s.mask;
    d->shadowImage = s.shadowImage;
    d->width = s.width;
    d->height = s.height;
    d->shadowAngle = s.shadowAngle;
    d->shadowDirX = s.shadowDirX;
    d->shadowDirY = s.shadowDirY;
    d->centerX = s.centerX;
    d->centerY = s.centerY;
    return d;
}

// A QObject cannot be copied as a whole, hence the field-by-field work. The copy has no parent,
// and vectorObjects stays null because the list belongs to the job and not to the document.
std::unique_ptr<TN3D> copyDocument(const TN3D& s)
{
    // The source's name is not taken over: each destructor removes the file of its own
    // tempFileName, so with a shared name the first document to go would delete the other's file.
    auto d = std::make_unique<TN3D>(); // reserves its own tempFileName
    d->layerMask = copyOwned(s.layerMask);
    d->backgroundMask = copyOwned(s.backgroundMask);
    d->workMaskA = copyOwned(s.workMaskA);
    d->workMaskB = copyOwned(s.workMaskB);
    d->photo = s.photo;
    d->canvas = s.canvas;
    d->modelMask = s.modelMask;
    d->result = s.result;
    d->retouchedPhoto = copyOwned(s.retouchedPhoto);
    d->intensityBuffer = s.intensityBuffer;
    d->layers.reserve(s.layers.size());
    // Null layers are kept too, so selectedLayerIndex means the same layer in both documents.
    for (const auto& layer : s.layers)
        d->layers.push_back(layer ? copyLayer(*layer) : nullptr);
    d->docFlag = s.docFlag;
    d->displayColors = s.displayColors;
    d->selectedLayerIndex = s.selectedLayerIndex;
    d->rulerLength = s.rulerLength;
    d->rulerX1 = s.rulerX1;
    d->rulerY1 = s.rulerY1;
    d->rulerX2 = s.rulerX2;
    d->rulerY2 = s.rulerY2;
    // Each PointMap is copied with its own points, values and flags, so nothing is shared here.
    d->pointMaps = s.pointMaps;
    d->pointMapCount = s.pointMapCount;
    d->showPhoto = s.showPhoto;
    d->useModelMask = s.useModelMask;
    d->width = s.width;
    d->height = s.height;
    return d;
}

namespace {

// Running total of bytes for one document. A single instance must see all its images, because it
// remembers which pixel data it has already counted.
class ByteCount {
public:
    void add(const QImage& image)
    {
        // Pictures a copy shares hold their bytes once.
        if (image.isNull() || seen.contains(image.cacheKey()))
            return;
        // Images that share pixels have the same cacheKey, and a write to one gives it a new key.
        // A 1000 x 1000 32-bit texture shared by two grids therefore adds 4,000,000 bytes once,
        // and twice after one of them has been changed.
        seen.insert(image.cacheKey());
        total += qint64(image.sizeInBytes());
    }
    void add(const std::unique_ptr<QImage>& image)
    {
        if (image)
            add(*image);
    }
    // Counts the memory reserved and not just the part in use: 5 items in room for 8 at 4 bytes
    // each add 32. Memory the items themselves point to is not followed.
    template <typename T> void add(const std::vector<T>& items) { total += qint64(items.capacity() * sizeof(T)); }
    qint64 total = 0;

private:
    QSet<qint64> seen;
};

} // namespace

// Each call starts with an empty count, so a document and its fresh copy both report the pixels
// they share in full; adding the two results counts those pixels twice.
qint64 documentBytes(const TN3D& document)
{
    ByteCount count;
    // The size of the object covers its plain fields and the image and vector handles, but not the
    // pixels and items these hold elsewhere.
    count.total += qint64(sizeof(TN3D));
    for (const QImage* image : {&document.photo, &document.canvas, &document.modelMask, &document.result})
        count.add(*image);
    count.add(document.layerMask);
    count.add(document.backgroundMask);
    count.add(document.workMaskA);
    count.add(document.workMaskB);
    count.add(document.retouchedPhoto);
    count.add(document.intensityBuffer);
    for (const PointMap& map : document.pointMaps) {
        // Added one array at a time because the vector overload does not look inside its items.
        count.add(map.mapPoints);
        count.add(map.mapValues);
        count.add(map.mapFlags);
    }
    for (const auto& layer : document.layers) {
        if (!layer)
            continue;
        count.total += qint64(sizeof(TLayer));
        for (const QImage* image : {&layer->retouchImage, &layer->retouchMask, &layer->mask, &layer->shadowImage})
            count.add(*image);
        for (const auto& grid : layer->grids) {
            if (!grid)
                continue;
            count.total += qint64(sizeof(Data3D3));
            // workA and workB are left out because a grid only borrows them.
            for (const QImage* image : {&grid->regionMask, &grid->texture, &grid->textureB, &grid->areaMask,
                                        &grid->areaImage, &grid->areaColor})
                count.add(*image);
            count.add(grid->pointTriples);
            count.add(grid->shadeMap);
            count.add(grid->nodes);
            count.add(grid->nodeFlags);
        }
    }
    return count.total;
}
