// qorva inspect: a short summary of a native design file (header, palette use, picture), or
// with --json its header, whole palette and picture size. Exit 0 when the file reads, 1 when
// it cannot be read, 2 on bad usage.
#include "tools/commands.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringList>

#include <array>
#include <cstdio>

#include "input/byte_reader.h"
#include "input/color_data.h"
#include "input/design_json.h"
#include "input/design_reader.h"
#include "input/file_types.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"

namespace {

int fail(int code, const QString& message)
{
    std::fprintf(stderr, "qorva inspect: %s\n", qPrintable(message));
    return code;
}

QString hexRgb(const tagRGBQUAD& c)
{
    return QStringLiteral("#%1%2%3")
        .arg(c.rgbRed, 2, 16, QLatin1Char('0'))
        .arg(c.rgbGreen, 2, 16, QLatin1Char('0'))
        .arg(c.rgbBlue, 2, 16, QLatin1Char('0'));
}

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
    if (b.bitsPerPixel() != 8)
        return;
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
    const double total = double(b.width()) * b.height();
    for (int i = 0; i < 256; ++i)
        if (used[std::size_t(i)] > 0)
            std::printf("  %3d  %s  %6.2f%%\n", i, qPrintable(hexRgb(palette.entry(i)->rgb())),
                        100.0 * double(used[std::size_t(i)]) / total);
}

} // namespace

int inspectCommand(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (QString::fromLocal8Bit(argv[i]).endsWith(QLatin1String(".qlw"), Qt::CaseInsensitive))
            return inspectDocumentCommand(argc, argv);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool json = args.removeAll(QStringLiteral("--json")) > 0;
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--")))
        return fail(2, QStringLiteral("usage: qorva inspect FILE [--json]"));
    const QString path = args.first();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(1, QStringLiteral("%1: %2").arg(path, file.errorString()));
    ByteReader in(&file);
    Palette palette;
    FileHeader header;
    ImagingBitmap bitmap;
    QString reason;
    const std::uint32_t rc =
        readDesignFile(in, palette, header, &bitmap, fileTypeOf(path.toLower().right(4)), true, &reason);
    if (rc != DesignResult::ok)
        return fail(1, QStringLiteral("%1: cannot be read (result 0x%2: %3)")
                           .arg(path)
                           .arg(rc, 8, 16, QLatin1Char('0'))
                           .arg(reason));

    if (json) {
        const QByteArray text =
            QJsonDocument(designJson(header, palette, bitmap)).toJson(QJsonDocument::Indented);
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    } else {
        printSummary(path, header, palette, bitmap);
    }
    return 0;
}
