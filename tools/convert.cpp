// qorva convert: loads a picture the way a request's design is loaded and writes it in the
// format of the output's suffix (png, ppm, bmp, jpg/jpeg). Exit 0 on success, 1 when the input
// cannot be read or the output written, 2 on bad usage.
#include "tools/commands.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageWriter>

#include "input/image_loader.h"
#include "tools/command_line.h"
#include "tools/picture_info.h"

int convertCommand(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CommandLine cli(
        QStringLiteral("convert"), {QStringLiteral("IN OUT")},
        QStringLiteral("Loads IN exactly as a request loads a design and writes it as OUT, in the "
                       "format of its suffix (.png, .ppm, .bmp, .jpg or .jpeg)."));
    cli.addPositional(QStringLiteral("IN"), QStringLiteral("The picture or design file to load."));
    cli.addPositional(QStringLiteral("OUT"), QStringLiteral("The file to write."));
    if (const auto code = cli.parse())
        return *code;
    if (cli.positional().size() != 2)
        return cli.usageError(QStringLiteral("an input and an output are needed"));
    const QString in = cli.positional()[0], out = cli.positional()[1];
    const QString suffix = QFileInfo(out).suffix().toLower();
    QByteArray format;
    if (suffix == QLatin1String("png") || suffix == QLatin1String("ppm") || suffix == QLatin1String("bmp"))
        format = suffix.toLatin1();
    else if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        format = "jpeg";
    else
        return cli.usageError(QStringLiteral("%1: no output format for the suffix '%2'").arg(out, suffix));

    ImageLoadDetail detail;
    const std::optional<QImage> image = loadImage(in, &detail);
    if (!image || image->isNull()) {
        return cli.fail(1,
                        QStringLiteral("%1: cannot be read by the %2 (%3)")
                            .arg(in, QLatin1String(imageRouteName(detail.route)), loadFailureText(detail)));
    }
    // Pictures are opaque; the writers get them without an alpha channel.
    const QImage opaque =
        image->format() == QImage::Format_Mono ? *image : image->convertToFormat(QImage::Format_RGB32);
    QImageWriter writer(out, format);
    if (format == "jpeg")
        writer.setQuality(95);
    if (!writer.write(opaque))
        return cli.fail(1, QStringLiteral("%1: %2").arg(out, writer.errorString()));
    return 0;
}
