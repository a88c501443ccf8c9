// The image loader's three routes and the checks that keep a file from being taken for more
// than it holds: only regular files are opened, and a toolkit picture is used only when its
// reader finished it and the file's bytes could hold the size its header declares.
#include "input/image_loader.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "input/byte_reader.h"
#include "input/checked_math.h"
#include "input/design_reader.h"
#include "input/file_types.h"
#include "input/imaging_bitmap.h"
#include "input/imaging_load.h"
#include "input/palette.h"

namespace {

const char* const toolkitSuffixes[] = {"jpg", "png", "bmp",  "gif", "jpeg", "pbm",
                                       "pgm", "ppm", "tiff", "xbm", "xpm"};
const char* const designSuffixes[] = {"tex", "tfc", "wea", "knt"};

template <std::size_t N> bool listed(const QString& suffix, const char* const (&list)[N])
{
    for (const char* s : list)
        if (suffix == QLatin1String(s))
            return true;
    return false;
}

void note(ImageLoadDetail* detail, ImageLoadDetail::Route route, std::uint32_t code, const QString& reason)
{
    if (detail) {
        detail->route = route;
        detail->code = code;
        detail->reason = reason;
    }
}

void setReason(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
}

// A file that notes when its reader asked for bytes at its end and got none: a decoder that
// does so ran out of data before its picture was complete, whatever it reports.
class WatchedFile : public QFile {
public:
    bool ranDry = false;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = QFile::readData(data, maxSize);
        if (n == 0 && maxSize > 0)
            ranDry = true;
        return n;
    }
};

// Bytes of the file at an offset, without moving the position its reader works from.
QByteArray bytesAt(QFile& file, qint64 offset, int count)
{
    QByteArray out(count, '\0');
#ifdef Q_OS_UNIX
    const ssize_t n = ::pread(file.handle(), out.data(), std::size_t(count), off_t(offset));
    out.resize(n > 0 ? int(n) : 0);
#else
    Q_UNUSED(file);
    Q_UNUSED(offset);
    out.clear();
#endif
    return out;
}

std::uint32_t le32(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return std::uint16_t(p[0] | p[1] << 8);
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    return (a + b - 1) / b;
}

// Bitmap files: uncompressed rows are stored whole, padded to 4 bytes. Run-length files may
// end the picture early by design, so they give no floor.
qint64 leastBmpBytes(const QByteArray& head, qint64 w, qint64 h)
{
    if (head.size() < 26 || !head.startsWith("BM"))
        return 0;
    const std::uint32_t headerSize = le32(head, 14);
    int bpp = 0;
    std::uint32_t compression = 0;
    if (headerSize == 12) {
        bpp = le16(head, 24);
    } else if (headerSize >= 40 && head.size() >= 34) {
        bpp = le16(head, 28);
        compression = le32(head, 30);
    }
    if (compression != 0 && compression != 3 && compression != 6)
        return 0;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return 0;
    return ceilDiv(w * bpp, 32) * 4 * h;
}

// Portable maps: raw forms hold every sample in at least a byte (a bit for bitmaps), text forms
// need at least one character a sample.
qint64 leastPnmBytes(const QByteArray& head, qint64 w, qint64 h)
{
    if (head.size() < 2 || head[0] != 'P')
        return 0;
    switch (head[1]) {
    case '1':
    case '2':
    case '5':
        return w * h;
    case '3':
    case '6':
        return 3 * w * h;
    case '4':
        return ceilDiv(w, 8) * h;
    default:
        return 0;
    }
}

// JPEG: a Huffman-coded file spends at least one bit on every 8 x 8 block of its full-size
// component (the DC scan codes each block). Arithmetic coding has no such floor.
qint64 leastJpegBytes(QFile& file, qint64 w, qint64 h)
{
    qint64 pos = 2;
    for (int markers = 0; markers < 1024; ++markers) {
        const QByteArray m = bytesAt(file, pos, 4);
        if (m.size() < 2 || uchar(m[0]) != 0xFF)
            return 0;
        const uchar marker = uchar(m[1]);
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9 || m.size() < 4)
            return 0;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker >= 0xC9 ? 0 : ceilDiv(ceilDiv(w, 8) * ceilDiv(h, 8), 8);
        pos += 2 + (uchar(m[2]) << 8 | uchar(m[3]));
    }
    return 0;
}

// The fewest bytes in which a file of the toolkit's format can hold a whole w x h picture, or 0
// where the format sets no floor (GIF frames may cover less than the declared screen, TIFF
// strips compress without a fixed ratio). Every floor is one no real file can go below.
qint64 leastFileBytes(const QByteArray& format, QFile& file, qint64 w, qint64 h)
{
    const QByteArray head = bytesAt(file, 0, 64);
    if (format == "bmp")
        return leastBmpBytes(head, w, h);
    if (format == "pbm" || format == "pgm" || format == "ppm")
        return leastPnmBytes(head, w, h);
    if (format == "jpeg" || format == "jpg")
        return leastJpegBytes(file, w, h);
    // Rows of at least one bit a pixel and a filter byte, through deflate's largest ratio.
    if (format == "png")
        return ceilDiv(h * (1 + ceilDiv(w, 8)), 1032);
    // Every byte of eight pixels is written out as at least "0x" and a digit.
    if (format == "xbm")
        return 2 * ceilDiv(w, 8) * h;
    // At least one character a pixel.
    if (format == "xpm")
        return w * h;
    return 0;
}

// The toolkit finds out whether a file is XBM by decoding all of it, picture included, so its
// declared size is checked here from the text before the toolkit sees the file at all.
qint64 xbmSide(const QByteArray& head, const char* which)
{
    const QRegularExpression define(
        QStringLiteral("#define[ \\t]+\\S*_%1[ \\t]+([0-9]{1,9})").arg(QLatin1String(which)));
    const QRegularExpressionMatch m = define.match(QString::fromLatin1(head));
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

// Readers whose decoders read only as far as their picture goes: asking for bytes past the end
// means the file was cut short. The text formats read to the end of a last line, so for them
// the sign would mean nothing.
bool readsOnlyItsPicture(const QByteArray& format)
{
    return format == "bmp" || format == "jpeg" || format == "jpg" || format == "png" || format == "xbm" ||
           format == "tiff" || format == "tif";
}

// libtiff keeps one set of message handlers for the whole process, and the imaging library
// installs its own when it first decodes a TIFF file. Those report into the state of a decode
// of its own, which a toolkit read does not have (a stale one aborts the process); and the
// default handlers print. So the toolkit reads with none, and the library's come back after.
class QuietTiff {
public:
    QuietTiff()
        : error(TIFFSetErrorHandler(nullptr)), warning(TIFFSetWarningHandler(nullptr)),
          errorExt(TIFFSetErrorHandlerExt(nullptr)), warningExt(TIFFSetWarningHandlerExt(nullptr))
    {
    }
    ~QuietTiff()
    {
        TIFFSetErrorHandler(error);
        TIFFSetWarningHandler(warning);
        TIFFSetErrorHandlerExt(errorExt);
        TIFFSetWarningHandlerExt(warningExt);
    }
    QuietTiff(const QuietTiff&) = delete;
    QuietTiff& operator=(const QuietTiff&) = delete;

private:
    TIFFErrorHandler error, warning;
    TIFFErrorHandlerExt errorExt, warningExt;
};

QImage loadThroughToolkit(const QString& path, ImageLoadDetail* detail)
{
    const QuietTiff quiet;
    const auto fail = [detail](const QString& why) {
        note(detail, ImageLoadDetail::Route::toolkit, 0, why);
        return QImage();
    };
    WatchedFile file;
    QString why;
    // Unbuffered, so that every read the decoder makes reaches the file as it asked for it.
    if (!openRegularFile(file, path, &why, QIODevice::Unbuffered))
        return fail(why);
    const QByteArray head = bytesAt(file, 0, 1024);
    if (head.trimmed().startsWith("#define")) {
        const qint64 w = xbmSide(head, "width"), h = xbmSide(head, "height");
        const qint64 least = 2 * ceilDiv(w, 8) * h;
        if (w > 0 && h > 0 && file.size() < least)
            return fail(QStringLiteral("xbm file of %1 bytes cannot hold the %2 x %3 picture it declares "
                                       "(at least %4 bytes)")
                            .arg(file.size())
                            .arg(w)
                            .arg(h)
                            .arg(least));
    }
    QImageReader reader(&file);
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    if (format.isEmpty())
        return fail(QStringLiteral("not a picture the toolkit can read (%1)").arg(reader.errorString()));
    // The header's size is checked before the toolkit allocates the picture.
    if (size.isValid()) {
        if (!imageSizeAllowed(size.width(), size.height()))
            return fail(QStringLiteral("%1 picture of %2 x %3 is beyond the limits")
                            .arg(QLatin1String(format))
                            .arg(size.width())
                            .arg(size.height()));
        const qint64 least = leastFileBytes(format, file, size.width(), size.height());
        if (file.size() < least)
            return fail(QStringLiteral("%1 file of %2 bytes cannot hold the %3 x %4 picture it declares "
                                       "(at least %5 bytes)")
                            .arg(QLatin1String(format))
                            .arg(file.size())
                            .arg(size.width())
                            .arg(size.height())
                            .arg(least));
    }
    file.ranDry = false;
    QImage image = reader.read();
    if (image.isNull())
        return fail(QStringLiteral("%1 reader: %2").arg(QLatin1String(format), reader.errorString()));
    if (file.ranDry && readsOnlyItsPicture(format))
        return fail(QStringLiteral("%1 file ends before its %2 x %3 picture does")
                        .arg(QLatin1String(format))
                        .arg(image.width())
                        .arg(image.height()));
    return image;
}

std::optional<QImage> loadDesign(const QString& path, const QString& lowerPath, ImageLoadDetail* detail)
{
    QFile file;
    QString why;
    if (!openRegularFile(file, path, &why)) {
        note(detail, ImageLoadDetail::Route::design, 0, why);
        return std::nullopt;
    }
    ByteReader in(&file);
    Palette palette;
    FileHeader header;
    ImagingBitmap bitmap;
    QString reason;
    const std::uint32_t rc =
        readDesignFile(in, palette, header, &bitmap, fileTypeOf(lowerPath.right(4)), true, &reason);
    if (rc != DesignResult::ok) {
        if (reason.isEmpty())
            reason = QStringLiteral("the design reader refused the file");
        note(detail, ImageLoadDetail::Route::design, rc, reason);
        return std::nullopt;
    }
    file.close();
    std::optional<QImage> image = bitmapToImage(bitmap);
    if (!image)
        note(detail, ImageLoadDetail::Route::design, 0,
             QStringLiteral("no picture can be made of the %1 x %2 design")
                 .arg(bitmap.width())
                 .arg(bitmap.height()));
    return image;
}

std::optional<QImage> loadThroughLibrary(const QString& path, ImageLoadDetail* detail)
{
    QFile file;
    QString why;
    ImagingBitmap bitmap;
    if (!openRegularFile(file, path, &why) || !loadPictureFile(bitmap, file, path, &why)) {
        note(detail, ImageLoadDetail::Route::library, 0, why);
        return std::nullopt;
    }
    file.close();
    std::optional<QImage> image = bitmapToImage(bitmap);
    if (!image)
        note(detail, ImageLoadDetail::Route::library, 0,
             QStringLiteral("no picture can be made of the %1 x %2 bitmap")
                 .arg(bitmap.width())
                 .arg(bitmap.height()));
    return image;
}

} // namespace

bool openRegularFile(QFile& file, const QString& path, QString* reason, QIODevice::OpenMode mode)
{
    file.close();
    file.setFileName(path);
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    const auto systemError = [&](int error) {
        setReason(reason,
                  QStringLiteral("cannot open: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
        return false;
    };
    const auto notRegular = [&] {
        setReason(reason, QStringLiteral("not a regular file"));
        return false;
    };
    // Refused by its type before an open could wait on a FIFO or wake a device; the type is
    // checked again on what was opened, in case the name changed meanwhile.
    struct stat info;
    if (::stat(name.constData(), &info) != 0)
        return systemError(errno);
    if (!S_ISREG(info.st_mode))
        return notRegular();
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return systemError(errno);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    // Reads of a regular file never wait; the flag was for the open alone.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly | mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setReason(reason, QStringLiteral("cannot open: %1").arg(file.errorString()));
        return false;
    }
    return true;
#else
    if (!QFileInfo(path).isFile()) {
        setReason(reason, QFileInfo::exists(path) ? QStringLiteral("not a regular file")
                                                  : QStringLiteral("cannot open: no such file"));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly | mode)) {
        setReason(reason, QStringLiteral("cannot open: %1").arg(file.errorString()));
        return false;
    }
    return true;
#endif
}

ImageLoadDetail::Route imageRouteOf(const QString& path)
{
    const QString suffix = QFileInfo(path.toLower()).completeSuffix();
    if (listed(suffix, toolkitSuffixes))
        return ImageLoadDetail::Route::toolkit;
    if (listed(suffix, designSuffixes))
        return ImageLoadDetail::Route::design;
    return ImageLoadDetail::Route::library;
}

std::optional<QImage> loadImage(const QString& path, ImageLoadDetail* detail)
{
    const ImageLoadDetail::Route route = imageRouteOf(path);
    note(detail, route, 0, QString());
    switch (route) {
    case ImageLoadDetail::Route::toolkit:
        return loadThroughToolkit(path, detail);
    case ImageLoadDetail::Route::design:
        return loadDesign(path, path.toLower(), detail);
    case ImageLoadDetail::Route::library:
        break;
    }
    return loadThroughLibrary(path, detail);
}

std::optional<QImage> bitmapToImage(ImagingBitmap& bitmap)
{
    if (!bitmap.lock())
        return std::nullopt;
    const int w = bitmap.width(), h = bitmap.height();
    const int bpp = bitmap.bitsPerPixel();
    QImage image;
    if (bpp == 1) {
        image = QImage(w, h, QImage::Format_Mono);
        if (!image.isNull())
            image.fill(1);
    } else {
        image = QImage(w, h, QImage::Format_ARGB32);
        if (!image.isNull())
            image.fill(Qt::white);
    }
    if (image.isNull()) {
        bitmap.unlock();
        return std::nullopt;
    }
    std::array<quint8, 256 * 4> table{};
    if (bpp == 8)
        bitmap.colours(0, 256, table.data());
    const int rowLength = bitmap.bytesPerLine();
    for (int y = 0; y < h; ++y) {
        const quint8* src = bitmap.row(y);
        if (!src) {
            bitmap.unlock();
            return std::nullopt;
        }
        if (bpp == 1) {
            std::memcpy(image.scanLine(y), src, std::size_t(std::min(image.bytesPerLine(), rowLength)));
            continue;
        }
        QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (bpp == 8) {
            for (int x = 0; x < w; ++x) {
                const quint8* c = &table[std::size_t(src[x]) * 4];
                dst[x] = qRgb(c[2], c[1], c[0]);
            }
        } else {
            // Three bytes a pixel as far as the row holds them; a narrower depth leaves the
            // rest white rather than reading past the row.
            const int n = std::min(w, rowLength / 3);
            for (int x = 0; x < n; ++x)
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
        }
    }
    bitmap.unlock();
    return image;
}
