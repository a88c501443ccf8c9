// qorva inspect DOC.qlw: a short summary of a mapping document (size, versions, layers with
// their grids and designs, objects per layer), or with --json the whole read document and its
// vector objects; --images DIR also writes every image of the document as a PNG, and --overlay OUT.png a
// picture of the photograph with every grid's lattice, region outline and vector object on top. Exit 0 when
// the document reads, 1 when it does not (the result code is printed), 2 on bad usage.
#include "tools/inspect.h"

#include "tools/command_line.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>
#include <map>

#include "document/document.h"
#include "document/document_json.h"
#include "document/document_reader.h"
#include "input/design_json.h"
#include "input/file_header.h"
#include "input/palette.h"
#include "render/document_overlay.h"
#include "vector/vector_draw.h"
#include "vector/vector_json.h"
#include "vector/vector_object.h"
#include "vector/vector_reader.h"

namespace {

// A null image reads "none"; a 640 x 480 image of 8-bit pixels reads "640 x 480 at 8 bits".
QString imageText(const QImage& image)
{
    if (image.isNull())
        return QStringLiteral("none");
    return QStringLiteral("%1 x %2 at %3 bits").arg(image.width()).arg(image.height()).arg(image.depth());
}

// One-bit images carry no colour table in the document: bit 1 is shown white, bit 0 black.
bool savePng(const QImage& image, const QString& path)
{
    // Setting the colour table detaches this copy from the shared pixels, so the document's own
    // image keeps its state for the overlay and the JSON that follow.
    QImage out = image;
    if (out.depth() == 1)
        out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    return out.save(path, "PNG");
}

// Writes every image that is not null, named by its place in the document with indexes from 0: the
// texture of the second grid in the first layer becomes layer0-grid1-texture.png. Files of the
// same name in the folder are replaced. The result is false if the folder cannot be made or at
// least one image cannot be written.
bool saveImages(const TN3D& doc, const QString& folder)
{
    QDir dir(folder);
    // mkpath also creates missing parent folders.
    if (!dir.exists() && !QDir().mkpath(folder))
        return false;
    bool ok = true;
    auto save = [&](const QImage& image, const QString& name) {
        // savePng stands to the left of && so that it runs even after an earlier failure. The
        // other way round, the first failed image would stop all later ones from being written.
        if (!image.isNull())
            ok = savePng(image, dir.filePath(name + QStringLiteral(".png"))) && ok;
    };
    save(doc.canvas, QStringLiteral("canvas"));
    save(doc.photo, QStringLiteral("photo"));
    save(doc.modelMask, QStringLiteral("modelMask"));
    for (std::size_t l = 0; l < doc.layers.size(); ++l) {
        // Layers and grids are held by pointer and dereferenced directly, here and in
        // printSummary, so neither list may hold a null entry.
        const TLayer& layer = *doc.layers[l];
        const QString prefix = QStringLiteral("layer%1-").arg(l);
        save(layer.retouchImage, prefix + QStringLiteral("retouchImage"));
        save(layer.retouchMask, prefix + QStringLiteral("retouchMask"));
        for (std::size_t g = 0; g < layer.grids.size(); ++g) {
            const Data3D3& grid = *layer.grids[g];
            const QString gridPrefix = prefix + QStringLiteral("grid%1-").arg(g);
            save(grid.regionMask, gridPrefix + QStringLiteral("regionMask"));
            save(grid.texture, gridPrefix + QStringLiteral("texture"));
            save(grid.textureB, gridPrefix + QStringLiteral("textureB"));
        }
    }
    return ok;
}

void printSummary(const QString& path, const FileHeader& header, int documentVersion, const TN3D& doc,
                  const VectorLayerSet& store, int vectorVersion, long long vectorStart, bool vectorRead)
{
    std::printf("%s\n", qPrintable(path));
    std::printf("document: %d x %d, file version %u, document version %d\n", doc.width, doc.height,
                unsigned(header.version), documentVersion);
    std::printf("images:   canvas %s, photo %s, model mask %s\n", qPrintable(imageText(doc.canvas)),
                qPrintable(imageText(doc.photo)), qPrintable(imageText(doc.modelMask)));
    std::printf("ruler:    length %d, (%d, %d) to (%d, %d); %d point maps\n", doc.rulerLength, doc.rulerX1,
                doc.rulerY1, doc.rulerX2, doc.rulerY2, doc.pointMapCount);
    // Counts the objects by layer in one pass. An object whose layerIndex matches no layer shows
    // up under none of them, yet is part of the total on the vector line, so the layer counts may
    // add up to less than that total.
    std::map<int, int> objectsPerLayer;
    for (const VectorObject* o : store.objects)
        ++objectsPerLayer[o->layerIndex];
    std::printf("layers:   %zu (selected %d)\n", doc.layers.size(), doc.selectedLayerIndex);
    for (std::size_t l = 0; l < doc.layers.size(); ++l) {
        const TLayer& layer = *doc.layers[l];
        // Indexing the map adds a missing key with the value 0, so a layer without objects prints
        // 0. This is why the map cannot be const.
        std::printf("  layer %zu \"%s\": %s, shadow %s, retouch %s, %zu grids, %d objects\n", l,
                    qPrintable(layer.name), layer.visible ? "visible" : "hidden",
                    layer.shadowOn ? "on" : "off", layer.retouchImage.isNull() ? "none" : "yes",
                    layer.grids.size(), objectsPerLayer[int(l)]);
        for (std::size_t g = 0; g < layer.grids.size(); ++g) {
            const Data3D3& grid = *layer.grids[g];
            std::printf("    grid %zu: %d x %d nodes%s, slot %d, design %s at %d dpi%s\n", g, grid.xUnitCount,
                        grid.yUnitCount, grid.hasLattice() ? "" : " (no lattice)", grid.textureSlot,
                        qPrintable(imageText(grid.texture)), grid.textureDpi,
                        grid.solidFill ? ", solid colour" : "");
        }
    }
    // The count is of the objects that reached the store, also when the block could not be read to
    // its end.
    std::printf("vector:   version %d at byte %lld, %d objects%s\n", vectorVersion, vectorStart,
                int(store.objects.size()), vectorRead ? "" : " (block cut short)");
}

} // namespace

// Runs in a fixed order on one file position: the document, a look at the vector version, the
// vector block, then the images, the overlay and the summary or JSON. The version and the block
// are taken from wherever readDocument leaves the file, so no other read may come between them.
int inspectDocument(const CommandLine& cli, const QString& path, bool json, const QString& imagesDir,
                    const QString& overlayPath)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cli.fail(1, QStringLiteral("%1: %2").arg(path, file.errorString()));
    TN3D doc;
    Palette palette;
    std::uint8_t headerBytes[FileHeader::size] = {};
    QString reason;
    ByteReader in(&file);
    DocumentReadInfo info;
    const int rc = readDocument(in, doc, palette, headerBytes, &reason, &info);
    if (rc != DocumentResult::ok)
        return cli.fail(1, QStringLiteral("%1: cannot be read (result 0x%2: %3)")
                               .arg(path)
                               .arg(std::uint32_t(rc), 8, 16, QLatin1Char('0'))
                               .arg(reason));
    // The header bytes are decoded only after readDocument has succeeded; until then they may
    // still be the zeros they started as.
    const FileHeader header = FileHeader::fromBytes(headerBytes);
    std::int32_t vectorVersion = 0;
    std::uint8_t b[4] = {};
    // peek does not move the position, so readVectorBlock meets the same four bytes again. They
    // are little-endian: 2C 01 00 00 gives 300. The top byte is made unsigned before the shift,
    // since 0x80 or more would not fit a signed int. With fewer than four bytes left the version
    // stays 0.
    if (file.peek(reinterpret_cast<char*>(b), 4) == 4)
        vectorVersion = std::int32_t(b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24));

    VectorLayerSet store;
    // A failure here does not end the command. The objects read so far are still drawn and
    // printed, the exit code stays 0, and only the note in the summary or readResult in the JSON
    // tells of it.
    const bool vectorRead = readVectorBlock(in, store, &doc);
    // The document only borrows the list, which store owns. It is set after the block is read and
    // before the document goes to the steps below.
    doc.vectorObjects = &store.objects;

    // Both kinds of picture are written before anything is printed, so a failed write leaves
    // stdout empty. If the overlay fails, the images already written stay in their folder.
    if (!imagesDir.isEmpty() && !saveImages(doc, imagesDir))
        return cli.fail(1, QStringLiteral("%1: cannot write the images").arg(imagesDir));
    // No format is named, so save() picks it from the suffix of the path.
    if (!overlayPath.isEmpty() && !drawDocumentOverlay(doc, store.objects).save(overlayPath))
        return cli.fail(1, QStringLiteral("%1: cannot write the overlay").arg(overlayPath));
    if (json) {
        QJsonObject out = documentJson(doc, &info);
        out.insert(QStringLiteral("header"), headerJson(header));
        out.insert(QStringLiteral("palette"), paletteJson(palette));
        QJsonObject vector{{"readResult", vectorRead}, {"objects", vectorObjectsJson(store.objects)}};
        out.insert(QStringLiteral("vector"), vector);
        const QByteArray text = QJsonDocument(out).toJson(QJsonDocument::Indented);
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    } else {
        printSummary(path, header, info.documentVersion, doc, store, vectorVersion, info.vectorStart,
                     vectorRead);
    }
    return 0;
}
