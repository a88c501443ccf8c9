// qorva convert: loads a picture the way a request's design is loaded and writes it in the
// format of the output's suffix (png, ppm, bmp, jpg/jpeg). Exit 0 on success, 1 when the input
// cannot be read or the output written, 2 on bad usage.
#include "tools/commands.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageWriter>
#include <QStringList>

#include <cstdio>

#include "input/image_loader.h"

namespace {

int fail(int code, const QString& message)
{
    std::fprintf(stderr, "qorva convert: %s\n", qPrintable(message));
    return code;
}

const char* routeName(ImageLoadDetail::Route r)
{
    switch (r) {
    case ImageLoadDetail::Route::toolkit:
        return "toolkit reader";
    case ImageLoadDetail::Route::design:
        return "design reader";
    case ImageLoadDetail::Route::library:
        return "imaging library";
    }
    return "";
}

} // namespace

int convertCommand(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2 || args[0].startsWith(QLatin1String("--")))
        return fail(
            2, QStringLiteral("usage: qorva convert IN OUT (OUT ending in .png, .ppm, .bmp, .jpg or .jpeg)"));
    const QString in = args[0], out = args[1];
    const QString suffix = QFileInfo(out).suffix().toLower();
    QByteArray format;
    if (suffix == QLatin1String("png") || suffix == QLatin1String("ppm") || suffix == QLatin1String("bmp"))
        format = suffix.toLatin1();
    else if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        format = "jpeg";
    else
        return fail(2, QStringLiteral("%1: no output format for the suffix '%2'").arg(out, suffix));

    ImageLoadDetail detail;
    const std::optional<QImage> image = loadImage(in, &detail);
    if (!image || image->isNull()) {
        QString why = detail.reason.isEmpty() ? QStringLiteral("no picture") : detail.reason;
        if (detail.code != 0)
            why = QStringLiteral("result 0x%1: %2").arg(detail.code, 8, 16, QLatin1Char('0')).arg(why);
        return fail(1, QStringLiteral("%1: cannot be read by the %2 (%3)")
                           .arg(in, QLatin1String(routeName(detail.route)), why));
    }
    // Pictures are opaque; the writers get them without an alpha channel.
    const QImage opaque =
        image->format() == QImage::Format_Mono ? *image : image->convertToFormat(QImage::Format_RGB32);
    QImageWriter writer(out, format);
    if (format == "jpeg")
        writer.setQuality(95);
    if (!writer.write(opaque))
        return fail(1, QStringLiteral("%1: %2").arg(out, writer.errorString()));
    return 0;
}
