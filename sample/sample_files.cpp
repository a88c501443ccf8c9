/*
 * Writes a sample that is ready to render: the folders, then the document, the two designs, the
 * settings and the request text. writeSample sets the paths in SampleFiles before it writes the
 * first file, and stops at the first failure, leaving what was already written. The document, the
 * stripes and the texts go through QSaveFile, so a failed write leaves no partial file under the
 * final name; the damask tile is saved by QImage directly.
 */
#include "sample/sample_files.h"

#include "document/document.h"
#include "input/design_writer.h"
#include "input/fabric_pattern.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"
#include "sample/sample_scene.h"
#include "vector/vector_draw.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace {

// Returns false in each case, so that a caller can report and leave in one statement; a null
// reason is allowed.
bool fail(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}

bool writeDocument(const QString& path, const SampleScene& scene)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream stream(&file);
    Palette palette;
    // Returning before commit discards the temporary file, and a file already at this path stays
    // as it was.
    if (!scene.document->write(stream, palette))
        return false;
    VectorLayerSet store;
    store.objects = scene.objectList();
    VectorDraw draw{QString()};
    draw.store = &store;
    // The result is kept instead of returned at once, so that the borrowed pointers leave the
    // store whether or not the write succeeds.
    const bool written = draw.write(stream);
    store.objects.clear(); // owned by the scene
    return written && file.commit();
}

bool writeStripes(const QString& path)
{
    Palette palette;
    ImagingBitmap picture;
    // 216 is four repeats of the yarn bands, so the design tiles without a seam.
    if (!makeFabricDesign(FabricKind::stripes, 216, 216, 4, palette, picture))
        return false;
    QSaveFile file(path);
    // The order matters: commit runs last, and only after the design was written in full.
    return file.open(QIODevice::WriteOnly) && writeDesignFile(&file, palette, picture) && file.commit();
}

bool writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.write(text.toUtf8());
    // The result of write needs no check of its own, because commit returns false after an earlier
    // write error.
    return file.commit();
}

} // namespace

bool writeSample(const QString& folder, SampleFiles& files, QString* reason, QSize documentSize)
{
    QDir dir(folder);
    // Creates the folder itself with any missing parents, and succeeds when it already exists.
    if (!dir.mkpath(QStringLiteral(".")))
        return fail(reason, QStringLiteral("cannot create %1").arg(folder));
    // The paths below are joined by plain concatenation, so the closing slash is required.
    files.folder = QFileInfo(dir.absolutePath()).absoluteFilePath() + QLatin1Char('/');
    for (const char* sub : {"in", "designs", "out-sim", "out-zoom"}) {
        if (!QDir(files.folder).mkpath(QLatin1String(sub)))
            return fail(reason, QStringLiteral("cannot create %1%2").arg(files.folder, QLatin1String(sub)));
    }
    files.settings = files.folder + QStringLiteral("sim.ini");
    files.document = files.folder + QStringLiteral("in/sample.qlw");
    // Names the document and the designs without their folders; the names must match the files
    // written below.
    files.request = QStringLiteral("1 0 sample.qlw stripes.tex;150;0;0,1 damask.png;0;1;0");
    files.simOutput = files.folder + QStringLiteral("out-sim/1.jpg");
    files.zoomOutput = files.folder + QStringLiteral("out-zoom/1.jpg");

    // Sizes below 120 x 90 are raised there. The scene owns the vector objects, so it has to
    // outlive writeDocument.
    const SampleScene scene = makeSampleScene(documentSize);
    if (!writeDocument(files.document, scene))
        return fail(reason, QStringLiteral("cannot write %1").arg(files.document));
    if (!writeStripes(files.folder + QStringLiteral("designs/stripes.tex")))
        return fail(reason, QStringLiteral("cannot write %1designs/stripes.tex").arg(files.folder));
    if (!makeDamaskTile().save(files.folder + QStringLiteral("designs/damask.png")))
        return fail(reason, QStringLiteral("cannot write %1designs/damask.png").arg(files.folder));

    QString ini;
    QTextStream out(&ini);
    out << "[Company]\nName=" << sampleCompany() << "\n"
        << "[Directory]\n"
        << "Pattern=" << files.folder + QStringLiteral("designs/") << "\n"
        << "InPath=" << files.folder + QStringLiteral("in/") << "\n"
        << "OutPathForSim=" << files.folder + QStringLiteral("out-sim/") << "\n"
        << "OutPathForZoom=" << files.folder + QStringLiteral("out-zoom/") << "\n"
        << "[Size]\nSimWidth=800\nSimHeight=600\nZoomWidth=1600\nZoomHeight=1200\n";
    out.flush();
    if (!writeText(files.settings, ini))
        return fail(reason, QStringLiteral("cannot write %1").arg(files.settings));
    if (!writeText(files.folder + QStringLiteral("request.txt"), files.request + QLatin1Char('\n')))
        return fail(reason, QStringLiteral("cannot write %1request.txt").arg(files.folder));
    return true;
}
