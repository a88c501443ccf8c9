// Decoding of picture files into an ImagingBitmap through Magick++. Only coders that decode
// inside this process are used: the format is chosen here, from the file's first bytes or,
// for formats without a signature, its suffix, and handed to Magick++ explicitly, so no
// delegate program (PostScript interpreters, video tools, ...) and no filename pseudo-format
// is ever reached. Resource limits make an oversized or hostile file fail instead of
// exhausting memory or disk.
#include "input/imaging_load.h"
#include "input/imaging_bitmap.h"

#include "input/checked_math.h"
#include "input/image_loader.h"
#include "input/limits.h"
#include <QFile>
#include <QFileInfo>

#include <Magick++.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

namespace {
// The limits Magick++ applies to every decode. Memory and map are the pixel cache in RAM and in
// mapped files; beyond both a decode fails rather than spill further onto disk.
constexpr MagickCore::MagickSizeType cacheBytes = MagickCore::MagickSizeType(1) << 30;
constexpr MagickCore::MagickSizeType diskBytes = MagickCore::MagickSizeType(1) << 30;
// Files larger than this are not read at all.
constexpr qint64 maxFileBytes = Limits::maxPackedBlockBytes;
// Colours of the optimised palette of an indexed file.
constexpr size_t indexedColours = 250;
// Resolution reported when a file states none.
constexpr int defaultDpi = 72;

void initialiseMagick()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        Magick::ResourceLimits::width(Limits::maxImageSide);
        Magick::ResourceLimits::height(Limits::maxImageSide);
        Magick::ResourceLimits::area(MagickCore::MagickSizeType(Limits::maxImagePixels));
        Magick::ResourceLimits::memory(cacheBytes);
        Magick::ResourceLimits::map(cacheBytes);
        Magick::ResourceLimits::disk(diskBytes);
    });
}

bool startsWith(const QByteArray& data, const char* magic, int n)
{
    return data.size() >= n && std::memcmp(data.constData(), magic, size_t(n)) == 0;
}

// The coder for a file: by signature first, then by suffix for the formats that have none.
// Anything else is refused.
std::string coderFor(const QByteArray& data, const QString& path)
{
    if (startsWith(data, "\x89PNG\r\n\x1a\n", 8))
        return "PNG";
    if (startsWith(data, "\xff\xd8\xff", 3))
        return "JPEG";
    if (startsWith(data, "GIF87a", 6) || startsWith(data, "GIF89a", 6))
        return "GIF";
    if (startsWith(data, "BM", 2))
        return "BMP";
    if (startsWith(data, "II*\0", 4) || startsWith(data, "MM\0*", 4))
        return "TIFF";
    if (startsWith(data, "8BPS", 4))
        return "PSD";
    if (startsWith(data, "\x59\xa6\x6a\x95", 4))
        return "SUN";
    if (data.size() >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6')
        return "PNM";
    if (data.size() >= 3 && data[0] == 0x0a && (data[1] == 0 || (data[1] >= 2 && data[1] <= 5)) &&
        (data[2] == 0 || data[2] == 1))
        return "PCX";
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("tga") || suffix == QLatin1String("vda") || suffix == QLatin1String("icb") ||
        suffix == QLatin1String("vst"))
        return "TGA";
    if (suffix == QLatin1String("pct") || suffix == QLatin1String("pict"))
        return "PICT";
    return std::string();
}

bool isGrey(MagickCore::ColorspaceType space)
{
    return space == MagickCore::GRAYColorspace || space == MagickCore::Rec601LumaColorspace ||
           space == MagickCore::Rec709LumaColorspace;
}

quint8 toByte(MagickCore::Quantum q)
{
    return MagickCore::ScaleQuantumToChar(q);
}
} // namespace

void ImagingBitmap::initialiseLibrary()
{
    initialiseMagick();
}

bool ImagingBitmap::loadFromFile(const QString& path)
{
    free();
    QFile file;
    return openRegularFile(file, path) && loadPictureFile(*this, file, path);
}

namespace {

bool refuse(QString* reason, const QString& why)
{
    if (reason)
        *reason = why;
    return false;
}

QString sizeText(std::int64_t w, std::int64_t h)
{
    return QStringLiteral("%1 x %2").arg(w).arg(h);
}

} // namespace

bool loadPictureFile(ImagingBitmap& bitmap, QFile& file, const QString& name, QString* reason)
{
    bitmap.free();
    initialiseMagick();
    if (file.size() <= 0)
        return refuse(reason, QStringLiteral("empty file"));
    if (file.size() > maxFileBytes)
        return refuse(
            reason,
            QStringLiteral("file of %1 bytes is beyond the limit of %2").arg(file.size()).arg(maxFileBytes));
    const QByteArray data = file.readAll();
    if (data.size() != file.size())
        return refuse(reason, QStringLiteral("cannot read the file: %1").arg(file.errorString()));
    const std::string coder = coderFor(data, name);
    if (coder.empty())
        return refuse(reason, QStringLiteral("not a picture format the imaging library is let read"));

    try {
        const Magick::Blob blob(data.constData(), size_t(data.size()));
        // The first picture of a multi-picture file only, with its size checked from the header
        // before any pixels are decoded.
        auto prepare = [&coder](Magick::Image& image) {
            image.quiet(true);
            image.subImage(0);
            image.subRange(1);
            image.magick(coder);
        };
        {
            Magick::Image probe;
            prepare(probe);
            try {
                probe.ping(blob);
            } catch (const Magick::Warning&) {
            }
            if (!imageSizeAllowed(std::int64_t(probe.columns()), std::int64_t(probe.rows())))
                return refuse(reason,
                              QStringLiteral("%1 picture of %2 is beyond the limits")
                                  .arg(QString::fromStdString(coder),
                                       sizeText(std::int64_t(probe.columns()), std::int64_t(probe.rows()))));
        }
        Magick::Image image;
        prepare(image);
        try {
            image.read(blob);
        } catch (const Magick::Warning&) {
            // A warning leaves a usable picture.
        }
        if (!image.isValid())
            return refuse(reason,
                          QStringLiteral("%1 file holds no picture").arg(QString::fromStdString(coder)));
        // Orientation is metadata in these formats; the other coders (targa's bottom-up rows
        // among them) already deliver the top row first, whatever orientation they report.
        if (coder == "TIFF" || coder == "JPEG" || coder == "PNG")
            image.autoOrient();
        const std::int64_t cols = std::int64_t(image.columns()), rows = std::int64_t(image.rows());
        if (!imageSizeAllowed(cols, rows))
            return refuse(reason, QStringLiteral("%1 picture of %2 is beyond the limits")
                                      .arg(QString::fromStdString(coder), sizeText(cols, rows)));

        // A file stored with at most 8 bits per pixel (bilevel, grey, palette) becomes 8 bits.
        const bool indexed = (image.classType() == MagickCore::PseudoClass && image.colorMapSize() <= 256) ||
                             (isGrey(image.colorSpace()) && image.depth() <= 8 && !image.matte());
        if (!isGrey(image.colorSpace()) && image.colorSpace() != MagickCore::sRGBColorspace &&
            image.colorSpace() != MagickCore::RGBColorspace)
            image.colorSpace(MagickCore::sRGBColorspace);

        if (indexed) {
            // An exact palette when the file has at most 250 colours (tree depth 8 keeps every
            // 8-bit colour apart), otherwise the optimised reduction, without dithering.
            image.quantizeColors(indexedColours);
            image.quantizeDither(false);
            image.quantizeTreeDepth(8);
            image.quantize();
            if (image.classType() != MagickCore::PseudoClass || image.colorMapSize() > 256)
                return refuse(reason, QStringLiteral("the picture cannot be reduced to 256 colours"));
            if (!bitmap.create(int(cols), int(rows), 8))
                return refuse(reason,
                              QStringLiteral("no bitmap of %1 can be made").arg(sizeText(cols, rows)));
            const MagickCore::Image* core = image.constImage();
            std::vector<quint8> table(256 * 4, 0);
            for (size_t i = 0; i < core->colors && i < 256; ++i) {
                table[4 * i] = toByte(core->colormap[i].blue);
                table[4 * i + 1] = toByte(core->colormap[i].green);
                table[4 * i + 2] = toByte(core->colormap[i].red);
            }
            bitmap.setColours(0, 256, table.data());
            const size_t colours = core->colors;
            for (std::int64_t y = 0; y < rows; ++y) {
                image.getConstPixels(0, ssize_t(y), size_t(cols), 1);
                const MagickCore::IndexPacket* index = image.getConstIndexes();
                if (!index) {
                    bitmap.free();
                    return refuse(reason, QStringLiteral("row %1 of the picture cannot be read").arg(y));
                }
                quint8* dst = bitmap.scanLine(int(y));
                for (std::int64_t x = 0; x < cols; ++x) {
                    size_t v = size_t(index[x]);
                    dst[x] = quint8(v < colours ? v : 0);
                }
            }
        } else {
            if (!bitmap.create(int(cols), int(rows), 24))
                return refuse(reason,
                              QStringLiteral("no bitmap of %1 can be made").arg(sizeText(cols, rows)));
            for (std::int64_t y = 0; y < rows; ++y)
                image.write(0, ssize_t(y), size_t(cols), 1, "BGR", Magick::CharPixel,
                            bitmap.scanLine(int(y)));
        }

        double x = image.xResolution();
        if (image.resolutionUnits() == MagickCore::PixelsPerCentimeterResolution)
            x *= 2.54;
        bitmap.setResolution((std::isfinite(x) && x >= 0.5) ? int(std::lround(std::min(x, 1e6)))
                                                            : defaultDpi);
        return true;
    } catch (const std::exception& error) {
        bitmap.free();
        return refuse(reason, QStringLiteral("%1 decoder: %2")
                                  .arg(QString::fromStdString(coder), QString::fromLocal8Bit(error.what())));
    }
}
