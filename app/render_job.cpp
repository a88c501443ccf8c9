#include "app/render_job.h"

#include "app/document_cache.h"
#include "app/file_identity.h"
#include "app/output_picture.h"
#include "app/settings.h"
#include "document/document.h"
#include "document/document_copy.h"
#include "document/document_reader.h"
#include "input/checked_math.h"
#include "input/file_header.h"
#include "input/image_loader.h"
#include "input/palette.h"
#include "render/render_pipeline.h"
#include "vector/vector_draw.h"

#include <QBuffer>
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

namespace {

void setReason(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
}

QString resultCodeText(int code)
{
    const char* name = code == DocumentResult::readError        ? "read error"
                       : code == DocumentResult::versionTooOld ? "version too old"
                       : code == DocumentResult::versionTooNew ? "version too new"
                                                                : "failure";
    return QStringLiteral("0x%1 (%2)").arg(quint32(code), 8, 16, QLatin1Char('0')).arg(QLatin1String(name));
}

} // namespace

bool RenderJob::loadDocument(QString* reason)
{
    StageClock clock(timings);
    Palette palette;
    vectorStore = std::make_unique<VectorLayerSet>();
    vectorDraw = std::make_unique<VectorDraw>(settingsFolder());
    currentVectorDraw = vectorDraw.get();
    vectorDraw->document = document.get();
    vectorDraw->store = vectorStore.get();
    document->vectorObjects = &vectorStore->objects;

    auto failed = [&](const QString& why) {
        setReason(reason, why);
        document->vectorObjects = nullptr;
        currentVectorDraw = nullptr;
        vectorDraw.reset();
        vectorStore.reset();
        clock.lap(&JobTimings::read);
        return false;
    };

    // A hit: the document as its read left it, and its overlay read again from the bytes
    // that followed it, so that nothing a render changes can reach the cached state.
    if (const std::optional<FileIdentity> seen = regularFileIdentity(documentPath)) {
        if (const auto snapshot = findCachedDocument(documentPath, *seen)) {
            document = copyDocument(*snapshot->document);
            document->vectorObjects = &vectorStore->objects;
            vectorDraw->document = document.get();
            QByteArray block = snapshot->vectorBlock; // shares the bytes
            QBuffer buffer(&block);
            buffer.open(QIODevice::ReadOnly);
            QDataStream stream(&buffer);
            vectorDraw->read(stream);
            vectorStore->resetEditorState();
            documentFromCache = true;
            clock.lap(&JobTimings::read);
            return true;
        }
    }

    const qint64 readStart = wallClockNs();
    QFile file;
    FileIdentity identity;
    QString openReason;
    if (!openRegularFile(documentPath, file, &identity, &openReason))
        return failed(QStringLiteral("document %1 could not be opened: %2").arg(documentPath, openReason));
    QDataStream stream(&file);
    // The header the document hands back is not needed here.
    std::array<std::uint8_t, FileHeader::size> header{};
    ByteReader in(&file);
    QString readReason;
    DocumentReadInfo info;
    // The render starts its canvas from the photograph, so the stored canvas is passed over.
    const int code = readDocument(in, *document, palette, header.data(), &readReason, &info, StoredCanvas::passOver);
    if (code != DocumentResult::ok) {
        return failed(QStringLiteral("document %1 could not be read: %2%3")
                          .arg(documentPath, resultCodeText(code),
                               readReason.isEmpty() ? QString() : QStringLiteral(": ") + readReason));
    }
    // The overlay follows the document's part in the same stream; a short overlay keeps the
    // objects read before the cut.
    vectorDraw->read(stream);
    vectorStore->resetEditorState();

    // Kept only when the file is still the one whose read began: a change while it was read
    // moves its change time.
    if (cacheLimitBytes() > 0 && info.vectorStart >= 0 && file.size() - info.vectorStart <= cacheLimitBytes() &&
        file.seek(info.vectorStart)) {
        const QByteArray vectorBlock = file.readAll();
        const std::optional<FileIdentity> after = openFileIdentity(file);
        if (after && *after == identity && vectorBlock.size() == identity.size - info.vectorStart)
            storeCachedDocument(documentPath, identity, readStart, *document, vectorBlock);
    }
    clock.lap(&JobTimings::read);
    return true;
}

const QImage* RenderJob::designPicture(const QString& designPath, QString* reason)
{
    const auto known = pictures.constFind(designPath);
    if (known != pictures.constEnd())
        return &known.value();

    QString why;
    const std::optional<FileIdentity> identity = regularFileIdentity(designPath, &why);
    if (!identity) {
        setReason(reason, why);
        return nullptr;
    }
    QImage picture;
    if (findCachedDesign(designPath, *identity, picture)) {
        designs.push_back(DesignSource{designPath, true});
        return &pictures.insert(designPath, picture).value();
    }
    const qint64 readStart = wallClockNs();
    ImageLoadDetail detail;
    const std::optional<QImage> loaded = loadImage(designPath, &detail);
    if (!loaded || loaded->isNull()) {
        setReason(reason, detail.reason.isEmpty()
                              ? QStringLiteral("%1 could not be loaded as a picture").arg(designPath)
                              : QStringLiteral("%1: %2").arg(designPath, detail.reason));
        return nullptr;
    }
    const std::optional<FileIdentity> after = regularFileIdentity(designPath);
    if (after && *after == *identity)
        storeCachedDesign(designPath, *identity, readStart, *loaded);
    designs.push_back(DesignSource{designPath, false});
    return &pictures.insert(designPath, *loaded).value();
}

bool RenderJob::planDesignItem(int layerIndex, const QString& gridList, const QString& designPath, int resolution,
                               QString* reason)
{
    StageClock clock(timings);
    struct Lap {
        StageClock& clock;
        ~Lap() { clock.lap(&JobTimings::designs); }
    } lap{clock};

    if (layerIndex < 0 || std::size_t(layerIndex) >= document->layers.size()) {
        setReason(reason, QStringLiteral("layer %1 is not in the document, which has %2 layers")
                              .arg(layerIndex)
                              .arg(document->layers.size()));
        return false;
    }
    const QImage* picture = designPicture(designPath, reason);
    if (!picture)
        return false;
    const int dpi = designResolution(resolution, picture->dotsPerMeterX());

    TLayer& layer = *document->layers[std::size_t(layerIndex)];
    // References into the text rather than copies: a request may hold a mebibyte of indices.
    for (const QStringRef& part : gridList.splitRef(QLatin1Char(','))) {
        bool isInteger = false;
        const int k = part.toInt(&isInteger, 10);
        if (!isInteger) {
            setReason(reason, QStringLiteral("grid '%1' is not an integer").arg(part.toString()));
            return false;
        }
        if (k < 0 || std::size_t(k) >= layer.grids.size())
            continue;
        Data3D3* grid = layer.grids[std::size_t(k)].get();
        if (!grid || grid->textureSlot <= 0)
            continue;
        // Giving a grid a design replaces all it had of an earlier one, so only the last
        // design a grid is given needs to be copied into it.
        const auto at = pendingAt.constFind(grid);
        if (at == pendingAt.constEnd()) {
            pendingAt.insert(grid, pending.size());
            pending.push_back(Pending{grid, *picture, dpi});
        } else {
            pending[at.value()].picture = *picture;
            pending[at.value()].dpi = dpi;
        }
    }
    return true;
}

void RenderJob::applyDesigns()
{
    StageClock clock(timings);
    for (const Pending& p : pending) {
        FileHeader header;
        header.resolution = std::uint16_t(p.dpi);
        const std::array<std::uint8_t, FileHeader::size> headerBytes = header.toBytes();
        p.grid->assignDesign(p.picture, headerBytes.data());
        p.grid->textureDpi = p.dpi;
        ++gridsAssigned;
    }
    pending.clear();
    pendingAt.clear();
    clock.lap(&JobTimings::designs);
}

bool RenderJob::assignDesignItem(int layerIndex, const QString& gridList, const QString& designPath,
                                 int resolution, QString* reason)
{
    if (!planDesignItem(layerIndex, gridList, designPath, resolution, reason)) {
        pending.clear();
        pendingAt.clear();
        return false;
    }
    applyDesigns();
    return true;
}

bool RenderJob::saveOutput(int width, int height, QString* reason)
{
    StageClock clock(timings);
    // Programs install the pipeline at start; a test may have put its own render in place.
    if (!TN3D::renderHook)
        installRenderPipeline();
    // A render that could not run leaves the canvas unfinished; writing it would report a
    // wrong picture as a finished one.
    const bool rendered = document->render();
    clock.lap(&JobTimings::render);
    if (!rendered) {
        setReason(reason, QStringLiteral("the render could not run"));
        return false;
    }

    const QImage& canvas = document->canvas;
    // A size beyond the picture limits from a configured preset is a scaled save that fails,
    // not a request for gigabytes: the canvas is then saved as it is.
    if (width >= 1 && height >= 1 && !canvas.isNull() && imageSizeAllowed(width, height)) {
        const QImage scaled = canvas.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        clock.lap(&JobTimings::scale);
        const bool written = writePictureWhole(scaled, outputPath, reason, outputQuality);
        clock.lap(&JobTimings::encode);
        if (written)
            return true;
    }
    const bool written = writePictureWhole(canvas, outputPath, reason, outputQuality);
    clock.lap(&JobTimings::encode);
    return written;
}

void RenderJob::releaseJob()
{
    pending.clear();
    pendingAt.clear();
    pictures.clear();
    document.reset();
    vectorStore.reset();
    if (currentVectorDraw == vectorDraw.get())
        currentVectorDraw = nullptr;
    vectorDraw.reset();
}
