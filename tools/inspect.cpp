// qorva inspect: a short summary of what a file holds, or with --json the same as JSON. A
// mapping document (.qlw) goes to the document's inspection; a native design file gets its
// header, palette use and picture; any other picture what the image loader sees in it. Exit 0
// when the file reads, 1 when it cannot be read, 2 on bad usage.
#include "tools/commands.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QStringList>

#include <array>
#include <cstdio>

#include "input/byte_reader.h"
#include "input/color_data.h"
#include "input/design_json.h"
#include "input/design_reader.h"
#include "input/file_types.h"
#include "input/image_loader.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"
#include "tools/command_line.h"
#include "tools/inspect.h"
#include "tools/picture_info.h"

namespace {

// Pads each channel to two hex digits: red 255, green 128, blue 0 gives "#ff8000".
QString hexRgb(const tagRGBQUAD& c)
{
    return QStringLiteral("#%1%2%3")
        .arg(c.rgbRed, 2, 16, QLatin1Char('0'))
        .arg(c.rgbGreen, 2, 16, QLatin1Char('0'))
        .arg(c.rgbBlue, 2, 16, QLatin1Char('0'));
}

// Prints the header, palette and picture lines for every design, then, for an 8-bit picture only,
// how often each palette index occurs.
void printSummary(const QString& path, const FileHeader& h, const Palette& palette, const ImagingBitmap& b)
{
    const QString magic = QString::fromLatin1(h.magic.data(), 2);
    std::printf("%s\n", qPrintable(path));
    std::printf("header:  %s version %u, %d x %d, %d bits per pixel, pack mode %u (%s)\n",
                qPrintable(magic.toHtmlEscaped()), unsigned(h.version), h.width, h.height,
                int(h.bitsPerPixel), unsigned(h.packMode), h.isCurrent() ? "current form" : "old form");
    std::printf("palette: current index %u, %d colours in use\n", unsigned(palette.currentIndex()),
                palette.colourCount());
    std::printf("picture: %d x %d, %s\n", b.width(), b.height(), qPrintable(pictureFormatName(b)));
    // The count below takes each byte of a row as one pixel's palette index, which holds only at 8
    // bits per pixel.
    if (b.bitsPerPixel() != 8)
        return;
    // One counter for each value a byte can have, so a pixel can index the array without a range
    // check; the braces set them all to zero.
    std::array<std::int64_t, 256> used{};
    for (int y = 0; y < b.height(); ++y) {
        const quint8* row = b.constScanLine(y);
        for (int x = 0; x < b.width(); ++x)
            ++used[row[x]];
    }
    int distinct = 0;
    for (std::int64_t n : used)
        distinct += n > 0;
    std::printf("indices: %d used\n", distinct);
    // Multiplied as double, so large sides cannot overflow an int. An empty picture makes this 0,
    // but then no counter is above 0 and nothing is divided by it. In a 100 x 50 picture, an index
    // found on 1250 pixels prints as 25.00%.
    const double total = double(b.width()) * b.height();
    for (int i = 0; i < 256; ++i)
        if (used[std::size_t(i)] > 0)
            std::printf("  %3d  %s  %6.2f%%\n", i, qPrintable(hexRgb(palette.entry(i)->rgb())),
                        100.0 * double(used[std::size_t(i)]) / total);
}

} // namespace

// Prints on stdout only after the whole design has been read, so a failure leaves just the message
// on stderr and exit code 1. inspectPicture differs: it prints its description first.
int inspectDesign(const CommandLine& cli, const QString& path, bool json)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cli.fail(1, QStringLiteral("%1: %2").arg(path, file.errorString()));
    ByteReader in(&file);
    Palette palette;
    FileHeader header;
    ImagingBitmap bitmap;
    QString reason;
    // The file type is looked up from the last four characters of the path in lower case:
    // "Rug.ABC" gives ".abc", while a four-letter suffix arrives without its dot.
    const std::uint32_t rc =
        readDesignFile(in, palette, header, &bitmap, fileTypeOf(path.toLower().right(4)), true, &reason);
    // The result code is printed as eight hex digits with leading zeros, so 5 shows as 0x00000005.
    if (rc != DesignResult::ok)
        return cli.fail(1, QStringLiteral("%1: cannot be read (result 0x%2: %3)")
                               .arg(path)
                               .arg(rc, 8, 16, QLatin1Char('0'))
                               .arg(reason));

    if (json) {
        const QByteArray text =
            QJsonDocument(designJson(header, palette, bitmap)).toJson(QJsonDocument::Indented);
        // toJson gives UTF-8, and fwrite passes those bytes on unchanged; qPrintable would convert
        // the text to the local encoding.
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    } else {
        printSummary(path, header, palette, bitmap);
    }
    return 0;
}

namespace {

// The description goes to stdout whether or not the picture loaded, and the failure is reported
// after it. A script can therefore get complete JSON together with exit code 1 and has to check
// both.
int inspectPicture(const CommandLine& cli, const QString& path, bool json)
{
    // Tested first, so that a missing file gets a plain message and no description.
    if (!QFileInfo::exists(path))
        return cli.fail(1, QStringLiteral("%1: no such file").arg(path));
    const PictureInfo info = describePicture(path);
    if (json) {
        const QByteArray text = QJsonDocument(pictureInfoJson(path, info)).toJson(QJsonDocument::Indented);
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    } else {
        // fputs rather than printf, because the text may hold a path with a "%" in it.
        std::fputs(qPrintable(pictureInfoText(path, info)), stdout);
    }
    if (!info.loaded)
        return cli.fail(
            1, QStringLiteral("%1: cannot be read by the %2 (%3)")
                   .arg(path, QLatin1String(imageRouteName(info.route)), loadFailureText(info.detail)));
    return 0;
}

} // namespace

int inspectCommand(int argc, char** argv)
{
    // Font metrics of a document's old texts need the GUI side of the toolkit.
    QGuiApplication app(argc, argv);
    CommandLine cli(QStringLiteral("inspect"),
                    {QStringLiteral("FILE [--json]"),
                     QStringLiteral("DOC.qlw [--json] [--images DIR] [--overlay OUT.png]")},
                    QStringLiteral("Describes a file: a mapping document (.qlw) with its layers, grids and "
                                   "objects; a native design file with its header and palette; any other "
                                   "picture as the image loader sees it (route, format, size, depth, frames, "
                                   "resolution)."));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print JSON."));
    const QCommandLineOption imagesOption(QStringLiteral("images"),
                                          QStringLiteral("Also write every image of the document as a PNG "
                                                         "into DIR."),
                                          QStringLiteral("DIR"));
    const QCommandLineOption overlayOption(
        QStringLiteral("overlay"),
        QStringLiteral("Also write a picture of the photograph with every grid (labelled with its layer and "
                       "grid number), region and object drawn on it."),
        QStringLiteral("OUT.png"));
    cli.add(jsonOption);
    // The value names DIR and OUT.png make add() record this option and the next as taking a
    // value; --json has none and is a flag.
    cli.add(imagesOption);
    cli.add(overlayOption);
    cli.addPositional(QStringLiteral("FILE"), QStringLiteral("The file to describe."));
    if (const auto code = cli.parse())
        return *code;
    if (cli.positional().size() != 1)
        return cli.usageError(QStringLiteral("one file is needed"));
    const QString path = cli.positional().first();
    const bool json = cli.isSet(jsonOption);
    // The suffix alone selects the document reader, in upper or lower case. An option that was not
    // given yields an empty value, which inspectDocument takes as not asked for; an explicit empty
    // value has the same effect.
    if (path.endsWith(QLatin1String(".qlw"), Qt::CaseInsensitive))
        return inspectDocument(cli, path, json, cli.value(imagesOption), cli.value(overlayOption));
    // Only reached for other files, so asking for document extras here ends with exit code 2
    // before the file is read.
    if (cli.isSet(imagesOption) || cli.isSet(overlayOption))
        return cli.usageError(QStringLiteral("--images and --overlay take a mapping document (.qlw)"));
    // Asks the image loader's own routing, so a file counts as a native design here exactly when
    // the loader would route it as one. Everything else is described as a picture.
    if (imageRouteOf(path) == ImageLoadDetail::Route::design)
        return inspectDesign(cli, path, json);
    return inspectPicture(cli, path, json);
}
