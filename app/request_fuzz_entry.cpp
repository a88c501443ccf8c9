/*
 * Each entry turns raw fuzz bytes into a run of real service code and reports trouble only by
 * aborting, through check or a crash inside the called code. The request and render entries keep
 * their input files in a temporary folder built by the first call that needs it, reused afterwards
 * and deleted at process exit. When that setup fails they return 0, so a full disk doesn't look
 * like a finding. The stream entry works in memory alone and starts each call with a new framer.
 */
#include "app/request_fuzz_entry.h"

#include "app/host_link.h"
#include "app/job_runner.h"
#include "app/render_job.h"
#include "app/request_text.h"
#include "document/document.h"
#include "document/layer.h"
#include "document/sample_document.h"
#include "input/design_writer.h"
#include "input/fabric_pattern.h"
#include "input/file_header.h"
#include "input/imaging_bitmap.h"
#include "input/limits.h"
#include "input/palette.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>

namespace {

// Unlike assert, this still stops the run in builds that define NDEBUG.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The folders of the request target: in/d.qlw, pat/p.tex, and an output folder per mode.
struct RequestFolder {
    QTemporaryDir dir;
    // The order matters: fuzzRequest reads entries 2 and 5 as the two output folders.
    QStringList jobSettings;
    bool ready = false;

    // Any early return leaves ready false, so a half-built folder is never used.
    RequestFolder()
    {
        const QString root = dir.path() + QLatin1Char('/');
        if (!dir.isValid() || !QDir(root).mkpath(QStringLiteral("in")) ||
            !QDir(root).mkpath(QStringLiteral("pat")) || !QDir(root).mkpath(QStringLiteral("sim")) ||
            !QDir(root).mkpath(QStringLiteral("zoom")))
            return;
        TN3D document;
        buildSampleDocument(document, 16, 12);
        Palette palette;
        QFile doc(root + QStringLiteral("in/d.qlw"));
        if (!doc.open(QIODevice::WriteOnly))
            return;
        QDataStream out(&doc);
        if (!document.write(out, palette))
            return;
        doc.close();
        Palette designPalette;
        ImagingBitmap design;
        QFile pattern(root + QStringLiteral("pat/p.tex"));
        if (!makeFabricDesign(FabricKind::check, 12, 10, 3, designPalette, design) ||
            !pattern.open(QIODevice::WriteOnly) || !writeDesignFile(&pattern, designPalette, design))
            return;
        // Design, document and mode 0 folders and size, mode 1 folder and size.
        jobSettings << root + QStringLiteral("pat/") << root + QStringLiteral("in/")
                    << root + QStringLiteral("sim/") << QStringLiteral("8") << QStringLiteral("6")
                    << root + QStringLiteral("zoom/") << QStringLiteral("4") << QStringLiteral("3");
        ready = true;
    }
};

// A small picture for the render target's grids and the folder its files go to.
struct RenderFolder {
    QTemporaryDir dir;
    QString design, document, output;
    bool ready = false;

    RenderFolder()
    {
        design = dir.filePath(QStringLiteral("design.png"));
        document = dir.filePath(QStringLiteral("document.qlw"));
        output = dir.filePath(QStringLiteral("out.jpg"));
        QImage picture(7, 5, QImage::Format_RGB32);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                picture.setPixel(x, y, qRgb(x * 36, y * 50, 128));
        ready = dir.isValid() && picture.save(design);
    }
};

} // namespace

int fuzzRequest(const std::uint8_t* data, std::size_t size)
{
    // fromRawData doesn't copy, so message is valid only while data is; the fields are decoded
    // into strings of their own.
    const QByteArray message = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const QStringList fields = requestFields(message);
    const int end = message.indexOf('\0');
    // Both sides are decoded from UTF-8, so malformed bytes turn into the same replacement
    // characters and still compare equal. "a", two spaces, "b" gives three fields, the middle one
    // empty, and joining restores both spaces.
    check(!fields.isEmpty() &&
          fields.join(QLatin1Char(' ')) == QString::fromUtf8(end < 0 ? message : message.left(end)));

    static RequestFolder folder;
    if (!folder.ready)
        return 0;
    const JobResult result = runRequestReported(fields, folder.jobSettings);
    if (result.ok()) {
        // Whatever was written went to one of the two output folders.
        check(result.outputPath.startsWith(folder.jobSettings[2]) ||
              result.outputPath.startsWith(folder.jobSettings[5]));
        // Removing the output keeps a long run from filling the folder.
        QFile::remove(result.outputPath);
    }
    return 0;
}

int fuzzHostStream(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // A first byte of 0 gives pieces of 1, 15 gives 16, and 16 wraps round to 1.
    const qint64 piece = 1 + data[0] % 16;
    const char* stream = reinterpret_cast<const char*>(data + 1);
    const qint64 length = qint64(size - 1);
    HostMessageFramer framer;
    QByteArray again;
    qint64 at = 0;
    while (at < length && !framer.refused()) {
        // feed may take less than it is offered, so the position moves by what it took and the
        // rest is offered again.
        const qint64 took = framer.feed(stream + at, std::min(piece, length - at));
        at += took;
        if (framer.ready()) {
            const QByteArray m = framer.take();
            check(m.size() <= qint64(Limits::maxRequestBytes));
            requestFields(m);
            again += encodeHostMessage(m);
        } else {
            // Without a finished message, taking nothing would repeat this loop forever.
            check(took > 0);
        }
    }
    // If the earlier messages encode to 6 bytes, the framer must stop at 10. Testing the position
    // first also ensures that the four count bytes lie inside the stream before they are read.
    if (framer.refused()) {
        // Only the count that was refused, after the messages before it.
        check(at == again.size() + 4 &&
              qFromLittleEndian<quint32>(stream + again.size()) > Limits::maxRequestBytes);
    } else {
        // A stream may end inside a message; then again is only a prefix of it and betweenMessages
        // must be false.
        check(QByteArray(stream, int(again.size())) == again && at == length);
        check(framer.betweenMessages() == (at == again.size()));
    }
    return 0;
}

int fuzzRender(const std::uint8_t* data, std::size_t size)
{
    if (size >= std::size_t(FileHeader::size)) {
        const FileHeader h = FileHeader::fromBytes(data);
        // The unsigned casts make a negative side huge, and the 64-bit product can't overflow. 128
        // x 128 is exactly the limit and runs; 129 x 128 doesn't.
        if (std::uint64_t(std::uint32_t(h.width)) * std::uint32_t(h.height) > std::uint64_t(renderFuzzPixels))
            return 0;
    }
    static RenderFolder folder;
    if (!folder.ready)
        return 0;
    {
        // The block closes the file, flushing its bytes before loadDocument opens the same path.
        QFile file(folder.document);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    RenderJob job(folder.document, folder.output);
    currentJob = &job;
    if (job.loadDocument()) {
        // At most 4 layers and 8 grids in each are filled, which bounds the work per input.
        const int layers = int(std::min<std::size_t>(job.document->layers.size(), 4));
        for (int layer = 0; layer < layers; ++layer) {
            const int grids =
                int(std::min<std::size_t>(job.document->layers[std::size_t(layer)]->grids.size(), 8));
            QStringList list;
            for (int g = 0; g < grids; ++g)
                list << QString::number(g);
            // Three grids give "0,1,2". A layer without grids still names grid 0, which is out of
            // range and passed over.
            job.assignDesignItem(layer, list.isEmpty() ? QStringLiteral("0") : list.join(QLatin1Char(',')),
                                 folder.design, 0);
        }
        job.saveOutput(16, 12);
    }
    // This runs after a failed load too, and before currentJob is cleared, because job is a local
    // that currentJob must not outlive.
    job.releaseJob();
    currentJob = nullptr;
    QFile::remove(folder.output);
    return 0;
}
