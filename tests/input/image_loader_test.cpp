// The three routes of the image loader, the conversion of bitmaps to pictures, and pictures
// of the imaging library's formats made at test time with Magick++ read back to their pixels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Magick++.h>

#include <vector>

#include "input/design_writer.h"
#include "input/fabric_pattern.h"
#include "input/image_loader.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"

using Route = ImageLoadDetail::Route;

TEST(ImageLoader, RouteByCompleteSuffixWithoutRegardToCase)
{
    const std::vector<std::pair<const char*, Route>> cases = {
        {"a.jpg", Route::toolkit},      {"A.JPG", Route::toolkit},       {"a.jpeg", Route::toolkit},
        {"a.tiff", Route::toolkit},     {"a.xpm", Route::toolkit},       {"a.tif", Route::library},
        {"a.psd", Route::library},      {"a.tex", Route::design},        {"a.TFC", Route::design},
        {"dir.x/a.wea", Route::design}, {"a.knt", Route::design},        {"a.b.tex", Route::library},
        {"a.tar.png", Route::library},  {"noextension", Route::library}, {"a.qlw", Route::library},
    };
    for (const auto& [path, route] : cases)
        EXPECT_EQ(imageRouteOf(QString::fromLatin1(path)), route) << path;
}

TEST(ImageLoader, DesignFilesBecomeOpaquePicturesOfTheirPalette)
{
    QTemporaryDir dir;
    Palette palette;
    ImagingBitmap design;
    ASSERT_TRUE(makeFabricDesign(FabricKind::twill, 70, 40, 5, palette, design));
    const QString path = dir.filePath(QStringLiteral("fabric.Tex"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(writeDesignFile(&f, palette, design));
    }
    const std::optional<QImage> image = loadImage(path);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), QSize(70, 40));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 70; ++x) {
            const tagRGBQUAD c = palette.entry(design.constScanLine(y)[x])->rgb();
            ASSERT_EQ(image->pixel(x, y), qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
        }

    // A file its reader rejects gives none, with the reader's code.
    const QString bad = dir.filePath(QStringLiteral("bad.tex"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PT\x30\x01", 4); // version 304
        f.write(QByteArray(100, '\0'));
    }
    ImageLoadDetail detail;
    EXPECT_FALSE(loadImage(bad, &detail));
    EXPECT_EQ(detail.route, Route::design);
    EXPECT_EQ(detail.code, 0x10000104u);
    EXPECT_FALSE(loadImage(dir.filePath(QStringLiteral("missing.tex"))));
}

TEST(ImageLoader, ToolkitRouteReturnsANullImageForUnreadableFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.PNG"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    ImageLoadDetail detail;
    const std::optional<QImage> image = loadImage(path, &detail);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isNull());
    EXPECT_FALSE(detail.reason.isEmpty());
}

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// A picture with detail in every row, so that a cut file loses rows that matter.
QImage gradient(int w, int h, QImage::Format format)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 5 % 256, y * 7 % 256, (x ^ y) % 256));
    return image.convertToFormat(format);
}

struct Written {
    const char* name;
    const char* format;
    QImage::Format pixels;
};

// Every toolkit format the system reads and the toolkit writes, in the forms it writes them.
const Written writtenWhole[] = {
    {"rgb.bmp", "bmp", QImage::Format_RGB32},    {"mono.bmp", "bmp", QImage::Format_Mono},
    {"rgb.jpg", "jpeg", QImage::Format_RGB32},   {"grey.jpeg", "jpeg", QImage::Format_Grayscale8},
    {"rgb.png", "png", QImage::Format_RGB32},    {"mono.png", "png", QImage::Format_Mono},
    {"mono.pbm", "pbm", QImage::Format_Mono},    {"grey.pgm", "pgm", QImage::Format_Grayscale8},
    {"rgb.ppm", "ppm", QImage::Format_RGB32},    {"mono.xbm", "xbm", QImage::Format_Mono},
    {"rgb.xpm", "xpm", QImage::Format_Indexed8}, {"rgb.tiff", "tiff", QImage::Format_RGB32},
};

} // namespace

// The checks against cut files must never refuse a whole one: every form the toolkit writes,
// and hand-made text maps without a final line end, read at full size with no reason given.
TEST(ImageLoader, WholeToolkitPicturesAreRead)
{
    QTemporaryDir dir;
    for (const Written& w : writtenWhole) {
        SCOPED_TRACE(w.name);
        const QString path = dir.filePath(QLatin1String(w.name));
        ASSERT_TRUE(gradient(61, 37, w.pixels).save(path, w.format));
        ImageLoadDetail detail;
        const std::optional<QImage> image = loadImage(path, &detail);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(61, 37)) << detail.reason.toStdString();
        EXPECT_TRUE(detail.reason.isEmpty()) << detail.reason.toStdString();
    }
    for (const char* text : {"P1 3 1 1 0 1", "P2 2 1 255 0 255", "P3 1 1 255 1 2 3"}) {
        SCOPED_TRACE(text);
        const std::optional<QImage> image =
            loadImage(writeFile(dir, QStringLiteral("plain.ppm"), QByteArray(text)));
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->isNull());
    }
}

// A toolkit picture counts only when it was read whole: a header that declares more than the
// file's bytes could hold, or a decoder that runs out of data, gives no picture and says why.
TEST(ImageLoader, ToolkitPicturesCutShortGiveNoPicture)
{
    const QString data = QStringLiteral(QORVA_TEST_DATA "/input/pictures/");
    struct Fixture {
        const char* file;
        const char* reason;
    };
    const Fixture fixtures[] = {
        {"bmp-16384-square-in-70-bytes.bmp", "cannot hold the 16384 x 16384 picture"},
        {"xbm-16384-square-in-76-bytes.xbm", "cannot hold the 16384 x 16384 picture"},
        {"xbm-32767-square-in-76-bytes.xbm", "cannot hold the 32767 x 32767 picture"},
    };
    for (const Fixture& f : fixtures) {
        ImageLoadDetail detail;
        const std::optional<QImage> image = loadImage(data + QLatin1String(f.file), &detail);
        ASSERT_TRUE(image) << f.file;
        EXPECT_TRUE(image->isNull()) << f.file;
        EXPECT_THAT(detail.reason.toStdString(), ::testing::HasSubstr(f.reason)) << f.file;
    }

    // Each whole file cut at two thirds: past the header, short of the last rows.
    QTemporaryDir dir;
    for (const Written& w : writtenWhole) {
        SCOPED_TRACE(w.name);
        const QString whole = dir.filePath(QLatin1String(w.name));
        ASSERT_TRUE(gradient(61, 37, w.pixels).save(whole, w.format));
        const QByteArray bytes = fileBytes(whole);
        const QString cut =
            writeFile(dir, QStringLiteral("cut-") + QLatin1String(w.name), bytes.left(bytes.size() * 2 / 3));
        ImageLoadDetail detail;
        const std::optional<QImage> image = loadImage(cut, &detail);
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->isNull()) << "a cut file was taken whole";
        EXPECT_FALSE(detail.reason.isEmpty());
    }
}

TEST(ImageLoader, BitmapToImageByDepth)
{
    ImagingBitmap indexed;
    std::vector<quint8> table(256 * 4, 0);
    table[0] = 10; // blue
    table[1] = 20; // green
    table[2] = 30; // red
    ASSERT_TRUE(indexed.create(3, 2, 8, table.data()));
    const std::optional<QImage> a = bitmapToImage(indexed);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->format(), QImage::Format_ARGB32);
    EXPECT_EQ(a->pixel(2, 1), qRgb(30, 20, 10));

    ImagingBitmap mono;
    ASSERT_TRUE(mono.create(13, 3, 1));
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < mono.bytesPerLine(); ++i)
            mono.scanLine(y)[i] = quint8(0x5A + y * 17 + i);
    const std::optional<QImage> m = bitmapToImage(mono);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->format(), QImage::Format_Mono);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(m->constScanLine(y), mono.constScanLine(y), std::size_t(m->bytesPerLine())));

    ImagingBitmap colour;
    ASSERT_TRUE(colour.create(2, 1, 24));
    const quint8 bgr[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(colour.scanLine(0), bgr, 6);
    const std::optional<QImage> c = bitmapToImage(colour);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->pixel(1, 0), qRgb(6, 5, 4));

    ImagingBitmap empty;
    EXPECT_FALSE(bitmapToImage(empty));
}

namespace {

// A picture of distinct colours, truecolour or of twelve colours.
std::vector<quint8> rgbPixels(int w, int h, bool fewColours)
{
    std::vector<quint8> rgb(std::size_t(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            quint8* p = &rgb[std::size_t((y * w + x) * 3)];
            if (fewColours) {
                const int k = (x / 3 + y / 2) % 12;
                p[0] = quint8(k * 20);
                p[1] = quint8(255 - k * 17);
                p[2] = quint8((k * 97) % 256);
            } else {
                p[0] = quint8(x * 11);
                p[1] = quint8(y * 13);
                p[2] = quint8((x * y) % 256);
            }
        }
    return rgb;
}

} // namespace

TEST(ImageLoader, LibraryFormatsGiveTheFilesPixels)
{
    Magick::InitializeMagick(nullptr);
    QTemporaryDir dir;
    const int w = 23, h = 17;
    // Stored 8-bit files (palette or grey) pass the 250-colour rule with their twelve colours
    // intact. An indexed PSD is left out: this Magick++ generation cannot read indexed PSD
    // files back (not even its own), so a grey one stands for the 8-bit PSD.
    enum Kind { truecolour, palette, grey };
    struct Case {
        const char* file;
        const char* magick;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"rgb.tif", "TIFF", truecolour}, {"rgb.tiff", "TIFF", truecolour}, {"rgb.psd", "PSD", truecolour},
        {"rgb.tga", "TGA", truecolour},  {"rgb.pcx", "PCX", truecolour},   {"pal.tif", "TIFF", palette},
        {"pal.tiff", "TIFF", palette},   {"grey.psd", "PSD", grey},        {"pal.tga", "TGA", palette},
        {"pal.pcx", "PCX", palette},     {"grey.tif", "TIFF", grey},       {"grey.pcx", "PCX", grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<quint8> rgb = rgbPixels(w, h, c.kind != truecolour);
        if (c.kind == grey)
            for (std::size_t i = 0; i < rgb.size(); i += 3)
                rgb[i + 1] = rgb[i + 2] = rgb[i];
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        {
            Magick::Image image(std::size_t(w), std::size_t(h), "RGB", Magick::CharPixel, rgb.data());
            image.depth(8);
            if (c.kind != truecolour)
                image.type(c.kind == grey ? Magick::GrayscaleType : Magick::PaletteType);
            image.magick(c.magick);
            image.write(path.toStdString());
        }
        const std::optional<QImage> image = loadImage(path);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->size(), QSize(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const quint8* p = &rgb[std::size_t((y * w + x) * 3)];
                ASSERT_EQ(image->pixel(x, y), qRgb(p[0], p[1], p[2])) << "pixel " << x << ", " << y;
            }
    }
}

// Only regular files are opened, on every route, and a FIFO with no writer is refused at once
// rather than waited on (a blocking open would hang this test).
TEST(ImageLoader, OnlyRegularFilesAreOpened)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
    for (const char* suffix : {".png", ".tex", ".tif"}) {
        const QString link = dir.filePath(QStringLiteral("pipe") + QLatin1String(suffix));
        ASSERT_TRUE(QFile::link(fifo, link));
        const QString device = dir.filePath(QStringLiteral("null") + QLatin1String(suffix));
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), device));
        for (const QString& path : {link, device, dir.filePath(QStringLiteral("folder.png"))}) {
            SCOPED_TRACE(path.toStdString());
            ImageLoadDetail detail;
            const std::optional<QImage> image = loadImage(path, &detail);
            EXPECT_TRUE(!image || image->isNull());
            EXPECT_EQ(detail.reason, QStringLiteral("not a regular file"));
        }
    }
    ImageLoadDetail missing;
    EXPECT_FALSE(loadImage(dir.filePath(QStringLiteral("missing.tex")), &missing));
    EXPECT_THAT(missing.reason.toStdString(), ::testing::HasSubstr("cannot open"));
}

namespace {

// Peak resident memory, in bytes, of a child process that runs `work` and exits; -1 when the
// child failed (work exits with a nonzero code to say so).
std::int64_t childPeakBytes(const std::function<void()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return std::int64_t(usage.ru_maxrss) * 1024;
}

} // namespace

// A tiny file that declares a huge picture costs no more than the pictures its bytes could
// truly hold: the peak over a child that loads nothing stays under 64 MiB.
TEST(ImageLoader, HugeDeclaredPicturesCostOnlyWhatTheirBytesCouldHold)
{
    const QString data = QStringLiteral(QORVA_TEST_DATA "/input/pictures/");
    const std::int64_t idle = childPeakBytes([] {});
    ASSERT_GT(idle, 0);
    // The toolkit tells an XBM file by decoding it whole: the largest it takes would cost 128 MiB
    // before a reader even had the file.
    for (const char* file : {"bmp-16384-square-in-70-bytes.bmp", "xbm-16384-square-in-76-bytes.xbm",
                             "xbm-32767-square-in-76-bytes.xbm"}) {
        const QString path = data + QLatin1String(file);
        const std::int64_t peak = childPeakBytes([&] {
            const std::optional<QImage> image = loadImage(path);
            ::_exit(image && image->isNull() ? 0 : 1);
        });
        ASSERT_GT(peak, 0) << file << ": loaded as a picture";
        EXPECT_LT(peak - idle, std::int64_t(64) << 20) << file;
    }
}

// A file of two frames gives its first. Samples of 64-bit floating point in separate planes
// are beyond the toolkit's TIFF reader, so the library route decodes it, exactly.
TEST(ImageLoader, FirstFrameOfATwoFrameFloatPlanarTiff)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frames.tif"));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(QORVA_TEST_DATA "/input/pictures/two-frames-float64-planar.tiff"), path));
    ImageLoadDetail detail;
    const std::optional<QImage> image = loadImage(path, &detail);
    ASSERT_TRUE(image) << detail.reason.toStdString();
    ASSERT_EQ(image->size(), QSize(3, 2));
    // Frame 1 holds the levels 0, 0.2 ... 1.0 in turn, each plane one step on from the last;
    // frame 2 starts three steps later.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(image->pixel(i % 3, i / 3), qRgb(51 * (i % 6), 51 * ((i + 1) % 6), 51 * ((i + 2) % 6)))
            << i;
}

// Once the library has decoded a TIFF file, libtiff reports through the library's handlers; a
// broken TIFF read by the toolkit afterwards must still just fail (it used to abort the
// process from inside the library's handler).
TEST(ImageLoader, ToolkitTiffAfterALibraryTiff)
{
    QTemporaryDir dir;
    const QString tif = dir.filePath(QStringLiteral("frames.tif"));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(QORVA_TEST_DATA "/input/pictures/two-frames-float64-planar.tiff"), tif));
    ASSERT_TRUE(loadImage(tif));
    const QByteArray seed = fileBytes(
        QStringLiteral(QORVA_TEST_DATA "/../../fuzz/corpus/image/crash-tiff-after-library-tiff.tiff"));
    ASSERT_FALSE(seed.isEmpty());
    ImageLoadDetail detail;
    const std::optional<QImage> image =
        loadImage(writeFile(dir, QStringLiteral("broken.tiff"), seed.mid(1)), &detail);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isNull());
    EXPECT_FALSE(detail.reason.isEmpty());
}

// Every route says why it gave no picture in its reader's own words: the toolkit's error text,
// the design reader's code and reason, the imaging library's message.
TEST(ImageLoader, EveryRouteSaysWhy)
{
    QTemporaryDir dir;
    QByteArray newDesign("PT\x30\x01", 4); // version 304
    newDesign += QByteArray(100, '\0');
    struct Case {
        const char* name;
        QByteArray bytes;
        Route route;
        std::uint32_t code;
        const char* reason;
    };
    const Case cases[] = {
        {"garbage.png", "not a picture", Route::toolkit, 0, "Unsupported image format"},
        {"new.tex", newDesign, Route::design, 0x10000104u, "version 304"},
        {"cut-bitmap.tif", QByteArray::fromHex("424d00000000000000003600000028000000"), Route::library, 0,
         "BMP decoder: "},
        {"text.tif", "plain text", Route::library, 0, "not a picture format"},
        {"empty.psd", QByteArray(), Route::library, 0, "empty file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageLoadDetail detail;
        const std::optional<QImage> image =
            loadImage(writeFile(dir, QLatin1String(c.name), c.bytes), &detail);
        EXPECT_TRUE(!image || image->isNull());
        EXPECT_EQ(detail.route, c.route);
        EXPECT_EQ(detail.code, c.code);
        EXPECT_THAT(detail.reason.toStdString(), ::testing::HasSubstr(c.reason));
    }
}
