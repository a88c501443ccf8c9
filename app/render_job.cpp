#include "app/render_job.h"

#include "app/output_picture.h"
#include "app/settings.h"
#include "document/document.h"
#include "input/checked_math.h"
#include "input/file_header.h"
#include "input/image_loader.h"
#include "input/palette.h"
#include "render/render_pipeline.h"
#include "vector/vector_draw.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>

#include <array>

RenderJob* currentJob = nullptr;
VectorDraw* currentVectorDraw = nullptr;

namespace {

// Adds the time since the last lap to one stage of a job's timings, when it keeps any.
class StageClock {
public:
    explicit StageClock(JobTimings* timings) : timings(timings)
    {
        if (timings)
            clock.start();
    }
    void lap(std::int64_t JobTimings::*stage)
    {
        if (timings)
            timings->*stage += clock.nsecsElapsed(), clock.restart();
    }

private:
    JobTimings* timings;
    QElapsedTimer clock;
};

} // namespace

int designResolution(int given, int pictureDotsPerMeterX)
{
    if (given == 0)
        return int(pictureDotsPerMeterX * 0.0254);
    if (given < 1 || given > 500)
        return 160;
    return given;
}

RenderJob::RenderJob(const QString& documentPath, const QString& outputPath)
    : document(std::make_unique<TN3D>(nullptr)), documentPath(documentPath), outputPath(outputPath)
{
    currentVectorDraw = nullptr;
}

RenderJob::~RenderJob()
{
    releaseJob();
}

bool RenderJob::loadDocument()
{
    StageClock clock(timings);
    Palette palette;
    vectorStore = std::make_unique<VectorLayerSet>();
    vectorDraw = std::make_unique<VectorDraw>(settingsFolder());
    currentVectorDraw = vectorDraw.get();
    vectorDraw->document = document.get();
    vectorDraw->store = vectorStore.get();
    document->vectorObjects = &vectorStore->objects;

    QFile file(documentPath);
    bool read = false;
    if (file.open(QIODevice::ReadOnly)) {
        QDataStream stream(&file);
        // The header the document hands back is not needed here.
        std::array<std::uint8_t, FileHeader::size> header{};
        read = document->read(stream, palette, header.data()) == 0;
        if (read) {
            // The overlay follows the document's part in the same stream; a short overlay
            // keeps the objects read before the cut.
            vectorDraw->read(stream);
            vectorStore->resetEditorState();
        }
    }
    if (!read) {
        document->vectorObjects = nullptr;
        currentVectorDraw = nullptr;
        vectorDraw.reset();
        vectorStore.reset();
    }
    clock.lap(&JobTimings::read);
    return read;
}

bool RenderJob::assignDesignItem(int layerIndex, const QString& gridList, const QString& designPath,
                                 int resolution)
{
    StageClock clock(timings);
    struct Lap {
        StageClock& clock;
        ~Lap() { clock.lap(&JobTimings::designs); }
    } lap{clock};

    if (layerIndex < 0 || std::size_t(layerIndex) >= document->layers.size())
        return false;
    const std::optional<QImage> picture = loadImage(designPath);
    if (!picture || picture->isNull())
        return false;
    const int dpi = designResolution(resolution, picture->dotsPerMeterX());
    FileHeader header;
    header.resolution = std::uint16_t(dpi);
    const std::array<std::uint8_t, FileHeader::size> headerBytes = header.toBytes();

    TLayer& layer = *document->layers[std::size_t(layerIndex)];
    for (const QString& part : gridList.split(QLatin1Char(','))) {
        bool isInteger = false;
        const int k = part.toInt(&isInteger, 10);
        if (!isInteger)
            return false;
        if (k < 0 || std::size_t(k) >= layer.grids.size())
            continue;
        Data3D3* grid = layer.grids[std::size_t(k)].get();
        if (!grid || grid->textureSlot <= 0)
            continue;
        grid->assignDesign(*picture, headerBytes.data());
        grid->textureDpi = dpi;
    }
    return true;
}

bool RenderJob::saveOutput(int width, int height)
{
    StageClock clock(timings);
    // Programs install the pipeline at start; a test may have put its own render in place.
    if (!TN3D::renderHook)
        installRenderPipeline();
    // A render that could not run leaves the canvas unfinished; writing it would report a
    // wrong picture as a finished one.
    const bool rendered = document->render();
    clock.lap(&JobTimings::render);
    if (!rendered)
        return false;

    const QImage& canvas = document->canvas;
    // A size beyond the picture limits from a configured preset is a scaled save that fails,
    // not a request for gigabytes: the canvas is then saved as it is.
    if (width >= 1 && height >= 1 && !canvas.isNull() && imageSizeAllowed(width, height)) {
        const QImage scaled = canvas.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        clock.lap(&JobTimings::scale);
        const bool written = writePictureWhole(scaled, outputPath, outputQuality);
        clock.lap(&JobTimings::encode);
        if (written)
            return true;
    }
    const bool written = writePictureWhole(canvas, outputPath, outputQuality);
    clock.lap(&JobTimings::encode);
    return written;
}

void RenderJob::releaseJob()
{
    document.reset();
    vectorStore.reset();
    if (currentVectorDraw == vectorDraw.get())
        currentVectorDraw = nullptr;
    vectorDraw.reset();
}
