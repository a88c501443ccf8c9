#include "render/render_pipeline.h"

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "document/document.h"
#include "raster/raster_ops.h"
#include "render/layer_pass.h"
#include "render/render_stages.h"

namespace {

bool isPicture(const QImage& image, const TN3D& document)
{
    return !image.isNull() && image.depth() == 32 && image.width() == document.width &&
           image.height() == document.height;
}

// Bit 1 = free. Black at index 0, white at index 1, like the object masks they are
// combined with.
std::unique_ptr<QImage> freeMask(int width, int height)
{
    auto mask = std::make_unique<QImage>(width, height, QImage::Format_Mono);
    mask->setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mask->fill(1);
    return mask;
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

// Clears the bits of the pixels whose colour differs from the key colour in any channel.
void findBackground(QImage& backgroundMask, const QImage& source, QRgb key, int width, int height)
{
    const int keyRed = qRed(key), keyGreen = qGreen(key), keyBlue = qBlue(key);
    for (int y = 0; y < height; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        uchar* bits = backgroundMask.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const QRgb p = pixels[x];
            const int difference =
                std::abs(qRed(p) - keyRed) + std::abs(qGreen(p) - keyGreen) + std::abs(qBlue(p) - keyBlue);
            if (difference > 0)
                bits[x >> 3] &= uchar(~(0x80 >> (x & 7)));
        }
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
    const QImage& source = document.retouchedPhoto ? *document.retouchedPhoto : document.photo;
    {
        StageTimer timer(RenderStage::Masks);
        const QRgb key = reinterpret_cast<const QRgb*>(document.photo.constScanLine(0))[0];
        findBackground(*document.backgroundMask, source, key, width, height);
        document.canvas.fill(0xFFFFFFFFu);
        if (document.retouchedPhoto || document.showPhoto)
            rasterOp(document.canvas, source, RasterCode::Copy);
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
