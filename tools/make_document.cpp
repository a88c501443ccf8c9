// qorva make-document: writes a sample mapping document (two layers with grids, a retouch
// image, point maps and a few vector objects) in the newest versions.
#include "tools/commands.h"

#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

#include "document/document.h"
#include "document/sample_document.h"
#include "input/palette.h"
#include "vector/sample_objects.h"
#include "vector/vector_draw.h"

namespace {
int fail(int code, const QString& message)
{
    std::fprintf(stderr, "qorva make-document: %s\n", qPrintable(message));
    return code;
}
} // namespace

int makeDocumentCommand(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int width = 320, height = 240;
    const int sizeAt = args.indexOf(QStringLiteral("--size"));
    if (sizeAt >= 0) {
        const QStringList parts = args.value(sizeAt + 1).split(QLatin1Char('x'));
        bool okW = false, okH = false;
        if (parts.size() == 2) {
            width = parts[0].toInt(&okW);
            height = parts[1].toInt(&okH);
        }
        if (!okW || !okH || width < 8 || height < 8 || width > 8192 || height > 8192)
            return fail(2, QStringLiteral("--size wants WxH between 8x8 and 8192x8192"));
        args.removeAt(sizeAt + 1);
        args.removeAt(sizeAt);
    }
    const bool noObjects = args.removeAll(QStringLiteral("--no-objects")) > 0;
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--")))
        return fail(2, QStringLiteral("usage: qorva make-document [--size WxH] [--no-objects] OUT.qlw"));

    TN3D doc;
    buildSampleDocument(doc, width, height);
    Palette palette;
    palette.setEntryRgb(255, 255, 255, 255);
    VectorLayerSet store;
    if (!noObjects)
        buildSampleObjects(store.objects, width, height);
    VectorDraw draw{QString()};
    draw.store = &store;
    draw.document = &doc;

    QFile file(args.first());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(1, QStringLiteral("%1: %2").arg(args.first(), file.errorString()));
    QDataStream stream(&file);
    if (!doc.write(stream, palette) || !draw.write(stream) || !file.flush())
        return fail(1, QStringLiteral("%1: cannot be written").arg(args.first()));
    return 0;
}
