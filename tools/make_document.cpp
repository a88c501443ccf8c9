// qorva make-document: writes a sample mapping document (two layers with grids, a retouch
// image, point maps and a few vector objects) in the newest versions.
#include "tools/commands.h"

#include <QDataStream>
#include <QFile>
#include <QGuiApplication>

#include "document/document.h"
#include "document/sample_document.h"
#include "input/palette.h"
#include "tools/command_line.h"
#include "vector/sample_objects.h"
#include "vector/vector_draw.h"

// Builds the document, its palette and the vector objects in memory for one common width and
// height, then writes them to a single stream. Usage errors are found before the output file is
// opened.
int makeDocumentCommand(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    CommandLine cli(
        QStringLiteral("make-document"), {QStringLiteral("[--size WxH] [--no-objects] OUT.qlw")},
        QStringLiteral("Writes a sample mapping document: two layers with grids, a retouch image, "
                       "point maps and a few vector objects."));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Size, 8x8 to 8192x8192 (default 320x240)."),
                                        QStringLiteral("WxH"));
    const QCommandLineOption noObjectsOption(QStringLiteral("no-objects"),
                                             QStringLiteral("Write no vector objects."));
    cli.add(sizeOption);
    cli.add(noObjectsOption);
    cli.addPositional(QStringLiteral("OUT.qlw"), QStringLiteral("The document file to write."));
    if (const auto code = cli.parse())
        return *code;
    if (cli.positional().size() != 1)
        return cli.usageError(QStringLiteral("one output file is needed"));
    int width = 320, height = 240;
    if (cli.isSet(sizeOption)) {
        QString error;
        // The pixel bound is exactly the product of the two largest sides, 8192 * 8192 = 67108864,
        // so it refuses nothing that the side bounds let through. If the side limit is raised,
        // this product has to be raised with it.
        const auto size = parseSize(cli.value(sizeOption), QSize(8, 8), QSize(8192, 8192),
                                    std::int64_t(8192) * 8192, &error);
        if (!size)
            return cli.usageError(error);
        width = size->width();
        height = size->height();
    }
    const bool noObjects = cli.isSet(noObjectsOption);
    const QString out = cli.positional().first();

    TN3D doc;
    buildSampleDocument(doc, width, height);
    Palette palette;
    palette.setEntryRgb(255, 255, 255, 255);
    VectorLayerSet store;
    // With --no-objects the store stays empty but is still attached and written below, so the file
    // has its vector part either way.
    if (!noObjects)
        buildSampleObjects(store.objects, width, height);
    VectorDraw draw{QString()};
    // The draw object gets the addresses of two locals. Both are declared before it and so outlive
    // it; keep that order when moving these lines.
    draw.store = &store;
    draw.document = &doc;

    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return cli.fail(1, QStringLiteral("%1: %2").arg(out, file.errorString()));
    QDataStream stream(&file);
    // The document goes first and the vector part follows on the same stream, so a reader has to
    // take them in this order. The first failure stops the chain. The flush is part of the test
    // because QFile buffers its writes, and a full disk may show only there.
    if (!doc.write(stream, palette) || !draw.write(stream) || !file.flush())
        return cli.fail(1, QStringLiteral("%1: cannot be written").arg(out));
    return 0;
}
