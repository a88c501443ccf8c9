#include "document/document.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdlib>

#include "raster/picture_memory.h"
#include "raster/raster_ops.h"

namespace {

// A name in the temporary folder that no file has yet. The C runtime's generator is never
// seeded, so every run tries the same sequence of names.
QString freeTemporaryName()
{
    QString folder = QDir::tempPath();
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    QString name;
    // Bounded by the number of distinct names, so a folder full of them cannot hang us.
    for (int attempt = 0; attempt <= 0xFFFFF; ++attempt) {
        name = folder + QString::asprintf("/qlw%05X.TMP", unsigned(std::rand() & 0xFFFFF));
        if (!QFile::exists(name))
            break;
    }
    return name;
}

QImage asArgb32(const QImage& image)
{
    return image.depth() == 32 ? image : image.convertToFormat(QImage::Format_ARGB32);
}

bool isPureWhite(QRgb pixel)
{
    return (pixel & 0x00FFFFFFu) == 0x00FFFFFFu;
}

// Below this many pixels a fill stays on the calling thread.
constexpr long long parallelFillPixels = 64 * 1024;

// What QImage::fill does to a fresh 32-bit ARGB picture, rows on every thread: a picture of
// the document's size takes its pages as it is first written, and on one thread that costs
// more than the fill itself.
void fillFreshArgb32(QImage& image, QRgb pixel)
{
    uchar* bits = image.bits();
    if (!bits)
        return;
    const qsizetype stride = image.bytesPerLine();
    const int width = image.width();
    const int height = image.height();
#pragma omp parallel for schedule(static) if ((long long)width * height >= parallelFillPixels)
    for (int y = 0; y < height; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(bits + y * stride), width, pixel);
}

} // namespace

TN3D::TN3D(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<Data3D3*>("Data3D3*");
    qRegisterMetaType<TLayer*>("TLayer*");
    tempFileName = freeTemporaryName();
}

TN3D::~TN3D()
{
    if (!tempFileName.isEmpty() && QFile::exists(tempFileName))
        QFile::remove(tempFileName);
}

void TN3D::setSize(int newWidth, int newHeight)
{
    width = newWidth;
    height = newHeight;
    for (QImage* image : {&photo, &canvas, &result}) {
        *image = newPicture(newWidth, newHeight, QImage::Format_ARGB32);
        image->fill(0xFFFFFFFFu);
    }
    modelMask = newPicture(newWidth, newHeight, QImage::Format_Mono, PictureBytes::zeroed);
    modelMask.fill(1);
    for (const auto& layer : layers) {
        layer->setSize(newWidth, newHeight);
        for (const auto& grid : layer->grids)
            grid->resetRegionMask(newWidth, newHeight);
    }
}

TLayer* TN3D::selectedLayer() const
{
    if (selectedLayerIndex < 0 || std::size_t(selectedLayerIndex) >= layers.size())
        return nullptr;
    return layers[std::size_t(selectedLayerIndex)].get();
}

Data3D3* TN3D::selected() const
{
    TLayer* layer = selectedLayer();
    if (!layer || layer->selectedGrid < 0 || std::size_t(layer->selectedGrid) >= layer->grids.size())
        return nullptr;
    return layer->grids[std::size_t(layer->selectedGrid)].get();
}

void TN3D::buildRetouchedPhoto(bool renderAfterwards)
{
    retouchedPhoto.reset();
    for (const auto& layer : layers) {
        if (!layer->retouchesPhoto())
            continue;
        if (!retouchedPhoto) {
            retouchedPhoto =
                std::make_unique<QImage>(newPicture(photo.width(), photo.height(), photo.format()));
            if (showPhoto) {
                // Cleared first: a fresh image holds whatever the allocation held.
                retouchedPhoto->fill(0);
                rasterOp(*retouchedPhoto, photo, RasterCode::Copy);
            } else {
                retouchedPhoto->fill(0xFFFFFFFFu);
            }
        }
        // Both retouch images are read as 32-bit pixels whatever layout the file gave them
        // (a stored image block may hold 24-bit or palette pixels); the mask is only read
        // where it exists.
        if (retouchedPhoto->depth() != 32 || layer->retouchMask.isNull())
            continue;
        const QImage image = asArgb32(layer->retouchImage);
        const QImage selector = asArgb32(layer->retouchMask);
        const int rows = std::min({image.height(), retouchedPhoto->height(), selector.height()});
        const int columns = std::min({image.width(), retouchedPhoto->width(), selector.width()});
        for (int y = 0; y < rows; ++y) {
            auto* out = reinterpret_cast<QRgb*>(retouchedPhoto->scanLine(y));
            const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            const auto* sel = reinterpret_cast<const QRgb*>(selector.constScanLine(y));
            for (int x = 0; x < columns; ++x)
                if (isPureWhite(sel[x]))
                    out[x] = 0xFF000000u | in[x];
        }
    }
    if (renderAfterwards)
        render();
}

void TN3D::prepareRenderFrames()
{
    if (result.width() != width || result.height() != height || result.format() != QImage::Format_ARGB32) {
        result = newPicture(width, height, QImage::Format_ARGB32);
        fillFreshArgb32(result, 0xFFFFFFFFu);
    }
    // The shadow is worked out without a shadow image, so the render makes none.
}

bool TN3D::render()
{
    return renderHook ? renderHook(*this) : false;
}
