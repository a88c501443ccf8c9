#include "render/render_pipeline.h"

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "document/document.h"
#include "raster/raster_ops.h"
#include "render/background_key.h"
#include "render/layer_pass.h"
#include "render/render_stages.h"
#include "render/unshared_picture.h"
#include "vector/shape_mask.h"

namespace {

bool isPicture(const QImage& image, const TN3D& document)
{
    return !image.isNull() && image.depth() == 32 && image.width() == document.width &&
           image.height() == document.height;
}

// Bit 1 = free. Black at index 0, white at index 1, like the object masks they are
// combined with. Their memory comes back from the picture pool when a render ends, so that
// a run of requests does not fault in fresh pages for them.
std::unique_ptr<QImage> freeMask(int width, int height)
{
    return std::make_unique<QImage>(createObjectMask(width, height));
}

// The scratch masks live exactly as long as one render, whichever way it ends.
class ScratchMasks {
public:
    explicit ScratchMasks(TN3D& document) : document_(document)
    {
        document.layerMask = freeMask(document.width, document.height);
        document.backgroundMask = freeMask(document.width, document.height);
        document.workMaskA = freeMask(document.width, document.height);
        document.workMaskB = freeMask(document.width, document.height);
    }
    ~ScratchMasks()
    {
        document_.layerMask.reset();
        document_.backgroundMask.reset();
        document_.workMaskA.reset();
        document_.workMaskB.reset();
    }
    ScratchMasks(const ScratchMasks&) = delete;
    ScratchMasks& operator=(const ScratchMasks&) = delete;

private:
    TN3D& document_;
};

// Below this many pixels a pass runs on the calling thread alone.
constexpr long long parallelPixels = 64 * 1024;

// One pass over the source picture, rows on every thread (each row writes only its own
// mask bytes and canvas pixels):
// - the background mask loses the bits of the pixels whose colour differs from the key
//   colour in any channel;
// - the canvas becomes what the painter leaves after a fill with opaque white and, when
//   asked, the source painted over it. An opaque ARGB32 source painted over anything is
//   the source itself, so its rows are copied; when some source pixel is not opaque (or
//   the formats differ) the canvas is painted afterwards as a whole.
void startRender(QImage& backgroundMask, QImage& canvas, const QImage& source, QRgb key, bool paintSource,
                 int width, int height)
{
    const QRgb keyColour = key & 0x00FFFFFFu;
    uchar* maskBits = backgroundMask.bits();
    const qsizetype maskStride = backgroundMask.bytesPerLine();
    uchar* canvasBits = canvas.bits();
    const qsizetype canvasStride = canvas.bytesPerLine();
    const bool copyRows = paintSource && canvas.format() == QImage::Format_ARGB32 &&
                          source.format() == QImage::Format_ARGB32 && source.size() == canvas.size();
    bool opaque = true;
#pragma omp parallel for schedule(static) reduction(&& : opaque) if ((long long)width * height >= parallelPixels)
    for (int y = 0; y < height; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        uchar* bits = maskBits + y * maskStride;
        auto* row = reinterpret_cast<QRgb*>(canvasBits + y * canvasStride);
        if (copyRows) {
            // Every row is keyed, whatever the rows before it held.
            const QRgb all = keyBackgroundRow(pixels, bits, row, width, keyColour);
            opaque = opaque && (all >> 24) == 0xFF;
            continue;
        }
        keyBackgroundRow(pixels, bits, nullptr, width, keyColour);
        if (!paintSource)
            std::fill_n(row, width, 0xFFFFFFFFu);
    }
    if (paintSource && (!copyRows || !opaque)) {
        canvas.fill(0xFFFFFFFFu);
        rasterOp(canvas, source, RasterCode::Copy);
    }
}

} // namespace

bool renderDocument(TN3D& document)
{
    if (document.width <= 0 || document.height <= 0 || !isPicture(document.photo, document) ||
        !isPicture(document.canvas, document))
        return false;
    if (document.retouchedPhoto && !isPicture(*document.retouchedPhoto, document))
        return false;

    const auto start = std::chrono::steady_clock::now();
    renderStageTimes() = RenderStageTimes();
    const int width = document.width;
    const int height = document.height;

    document.prepareRenderFrames();

    // Every mask of the render is combined byte by byte, most significant bit first; a
    // stored model mask may come least significant bit first. The conversion keeps each
    // pixel's bit value.
    if (document.modelMask.format() == QImage::Format_MonoLSB)
        document.modelMask = document.modelMask.convertToFormat(QImage::Format_Mono);

    ScratchMasks scratch(document);
    // startRender writes every canvas pixel, so a canvas shared with the document this one
    // was copied from is not copied first.
    ownForOverwrite(document.canvas);
    const QImage& source = document.retouchedPhoto ? *document.retouchedPhoto : document.photo;
    {
        StageTimer timer(RenderStage::Masks);
        const QRgb key = reinterpret_cast<const QRgb*>(document.photo.constScanLine(0))[0];
        startRender(*document.backgroundMask, document.canvas, source, key,
                    document.retouchedPhoto || document.showPhoto, width, height);
    }

    for (std::size_t i = 0; i < document.layers.size(); ++i)
        if (document.layers[i] && document.layers[i]->visible)
            renderLayer(document, int(i));

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    renderStageTimes().total = elapsed.count();
    return true;
}

void installRenderPipeline()
{
    TN3D::renderHook = &renderDocument;
}
