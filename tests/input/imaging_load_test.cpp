/*
 * Checks loading of picture files into the bitmap holder by writing small files with Qt, Magick++
 * or by hand and comparing what loadFromFile makes of them with the source picture. The fixture
 * sets up the library and a temporary directory for each test, and its helpers return the path
 * that is then given to the loader. Results are compared as colours through pixelOf, which hides
 * whether the bitmap has a palette. The tests expect 8 bits for palette, grey and mono files, 24
 * bits for the colour files, and an empty holder after a failure.
 */
#include "input/imaging_bitmap.h"

#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <zlib.h>

#include <Magick++.h>
#include <gtest/gtest.h>

namespace {
class ImagingLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs before each test, so this call is repeated when several tests share a process
        // and has to bear that.
        ImagingBitmap::initialiseLibrary();
        ASSERT_TRUE(dir.isValid());
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString save(const QImage& image, const char* name)
    {
        QString p = path(name);
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function
        // returning void. The suffix of the name picks the format written.
        EXPECT_TRUE(image.save(p)) << name;
        return p;
    }
    QString writeBytes(const QByteArray& bytes, const char* name)
    {
        QString p = path(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // The file is closed, and so flushed, when f goes out of scope, before the caller can hand
        // the path to the loader.
        return p;
    }
    QTemporaryDir dir;
};

// The colour of pixel (x, y) of an 8- or 24-bit bitmap.
QRgb pixelOf(const ImagingBitmap& b, int x, int y)
{
    const quint8* row = b.constScanLine(y);
    // Pixels are stored blue first. Any depth other than 24 is read as one palette index per byte,
    // so the result means nothing for 1, 4, 16 or 32 bits.
    if (b.bitsPerPixel() == 24)
        return qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    quint8 entry[4];
    b.colours(row[x], 1, entry);
    return qRgb(entry[2], entry[1], entry[0]);
}

QImage indexedPicture(int w, int h, int colours)
{
    QImage image(w, h, QImage::Format_Indexed8);
    image.setColorCount(colours);
    // Green is 255 - i, so up to 256 colours are all different even where red or blue repeats.
    for (int i = 0; i < colours; ++i)
        image.setColor(i, qRgb(i * 37 % 256, 255 - i, (i * 11) % 256));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.scanLine(y)[x] = quint8((x + y * w) % colours);
    return image;
}

TEST_F(ImagingLoad, PalettePngKeepsItsColours)
{
    const QImage picture = indexedPicture(7, 3, 5);
    ImagingBitmap b;
    ASSERT_TRUE(b.loadFromFile(save(picture, "palette.png")));
    EXPECT_EQ(b.bitsPerPixel(), 8);
    EXPECT_EQ(b.width(), 7);
    EXPECT_EQ(b.height(), 3);
    EXPECT_EQ(b.bytesPerLine(), 8);
    // Compared by colour and not by index, so the loader is free to renumber the palette.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(pixelOf(b, x, y), picture.pixel(x, y)) << x << "," << y;
}

TEST_F(ImagingLoad, FilesOfAtMostEightBitsBecomeEightBits)
{
    QImage mono(9, 2, QImage::Format_Mono);
    mono.fill(0);
    mono.setPixel(3, 1, 1);
    QImage grey(5, 5, QImage::Format_Grayscale8);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            grey.scanLine(y)[x] = quint8(10 * (x + 5 * y));
    for (const auto& [image, name] : {std::pair{mono, "mono.png"}, std::pair{grey, "grey.png"}}) {
        ImagingBitmap b;
        ASSERT_TRUE(b.loadFromFile(save(image, name))) << name;
        EXPECT_EQ(b.bitsPerPixel(), 8) << name;
        const QImage want = image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                EXPECT_EQ(pixelOf(b, x, y), want.pixel(x, y)) << name << " " << x << "," << y;
    }
}

TEST_F(ImagingLoad, ManyColoursAreReducedToAtMost250)
{
    // 256 distinct palette colours, as GIF (written by Magick++) and as palette PNG.
    const QImage picture = indexedPicture(16, 16, 256);
    QString png = save(picture, "full.png");
    Magick::Image gifImage;
    gifImage.read(png.toStdString());
    QString gif = path("full.gif");
    gifImage.write(gif.toStdString());
    for (const QString& p : {png, gif}) {
        ImagingBitmap b;
        ASSERT_TRUE(b.loadFromFile(p)) << p.toStdString();
        EXPECT_EQ(b.bitsPerPixel(), 8);
        QSet<int> used;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                used.insert(b.constScanLine(y)[x]);
        EXPECT_LE(used.size(), 250);
        // Most colours survive exactly; the merged ones stay near.
        int exact = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                QRgb got = pixelOf(b, x, y), want = picture.pixel(x, y);
                exact += got == want;
                EXPECT_LE(std::abs(qRed(got) - qRed(want)) + std::abs(qGreen(got) - qGreen(want)) +
                              std::abs(qBlue(got) - qBlue(want)),
                          96);
            }
        }
        // Each of the 256 colours occurs on exactly one pixel, so this counts colours: at most 56
        // may be changed by the reduction, each by no more than 96 summed over red, green and
        // blue.
        EXPECT_GE(exact, 200);
    }
}

TEST_F(ImagingLoad, ColourFilesBecome24Bits)
{
    QImage rgb(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            rgb.setPixel(x, y, qRgb(40 * x, 70 * y, 200 - 13 * x * y));
    QImage argb = rgb.convertToFormat(QImage::Format_ARGB32);
    argb.setPixel(0, 0, qRgba(1, 2, 3, 100));
    for (const auto& [image, name] : {std::pair{rgb, "rgb.png"}, std::pair{argb, "argb.png"},
                                      std::pair{rgb, "rgb.bmp"}, std::pair{rgb, "rgb.ppm"}}) {
        ImagingBitmap b;
        ASSERT_TRUE(b.loadFromFile(save(image, name))) << name;
        EXPECT_EQ(b.bitsPerPixel(), 24) << name;
        // Five pixels take 15 bytes, padded to 16.
        EXPECT_EQ(b.bytesPerLine(), 16) << name;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // The one pixel with alpha 100 is left out, so nothing is fixed about how partial
                // transparency turns into a colour. The other pixels of that file are opaque and
                // must match.
                if (x == 0 && y == 0 && image.hasAlphaChannel())
                    continue;
                EXPECT_EQ(pixelOf(b, x, y), image.pixel(x, y)) << name << " " << x << "," << y;
            }
    }
}

TEST_F(ImagingLoad, TiffAndPsdInBothDepths)
{
    Magick::Image image(Magick::Geometry(5, 3), Magick::Color("white"));
    // The two marked pixels sit at unlike positions and have three unlike channels, so a mirrored
    // picture or swapped red and blue would show.
    image.pixelColor(1, 2, Magick::Color("#102030"));
    image.pixelColor(4, 0, Magick::Color("#a0b0c0"));
    // (A palette PSD written by Magick++ 6 is not readable by it, so that form is left out.)
    for (const char* name : {"true.tif", "true.psd", "palette.tif"}) {
        const bool palette = QByteArray(name).startsWith("palette");
        image.type(palette ? Magick::PaletteType : Magick::TrueColorType);
        QString p = path(name);
        image.write(p.toStdString());
        ImagingBitmap b;
        ASSERT_TRUE(b.loadFromFile(p)) << name;
        EXPECT_EQ(b.bitsPerPixel(), palette ? 8 : 24) << name;
        EXPECT_EQ(pixelOf(b, 0, 0), qRgb(255, 255, 255)) << name;
        EXPECT_EQ(pixelOf(b, 1, 2), qRgb(0x10, 0x20, 0x30)) << name;
        EXPECT_EQ(pixelOf(b, 4, 0), qRgb(0xa0, 0xb0, 0xc0)) << name;
    }
}

TEST_F(ImagingLoad, FormatsWithoutSignatureBySuffix)
{
    Magick::Image image(Magick::Geometry(3, 2), Magick::Color("red"));
    image.pixelColor(1, 1, Magick::Color("blue"));
    image.type(Magick::TrueColorType);
    QString tga = path("picture.tga");
    image.write(tga.toStdString());
    ImagingBitmap b;
    ASSERT_TRUE(b.loadFromFile(tga));
    EXPECT_EQ(b.bitsPerPixel(), 24);
    EXPECT_EQ(pixelOf(b, 0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(pixelOf(b, 1, 1), qRgb(0, 0, 255));

    image.type(Magick::PaletteType);
    QString pcx = path("picture.pcx");
    image.write(pcx.toStdString());
    // The holder still has the 24-bit bitmap of the file above, so this also checks that a load
    // replaces it.
    ASSERT_TRUE(b.loadFromFile(pcx));
    EXPECT_EQ(b.bitsPerPixel(), 8);
    EXPECT_EQ(pixelOf(b, 1, 1), qRgb(0, 0, 255));
    EXPECT_EQ(pixelOf(b, 2, 1), qRgb(255, 0, 0));
}

TEST_F(ImagingLoad, ResolutionInDotsPerInch)
{
    Magick::Image tiff(Magick::Geometry(4, 4), Magick::Color("green"));
    tiff.type(Magick::TrueColorType);
    // Magick++ images share their data between copies; modifyImage makes this one the sole owner
    // before fields are written directly through image().
    tiff.modifyImage();
    tiff.image()->units = MagickCore::PixelsPerCentimeterResolution;
    tiff.image()->x_resolution = 118.11;
    tiff.image()->y_resolution = 50;
    QString p = path("cm.tif");
    tiff.write(p.toStdString());
    ImagingBitmap b;
    ASSERT_TRUE(b.loadFromFile(p));
    // 118.11 per centimetre times 2.54 is 299.9994, reported as 300. The vertical 50, which is 127
    // per inch, plays no part in the result.
    EXPECT_EQ(b.resolution(), 300);

    QImage png(3, 3, QImage::Format_RGB32);
    png.fill(Qt::white);
    png.setDotsPerMeterX(7874); // 200 dpi
    png.setDotsPerMeterY(3937);
    ASSERT_TRUE(b.loadFromFile(save(png, "dpm.png")));
    // Again the horizontal value: 7874 * 0.0254 is 199.9996, while the vertical one would give
    // 100.
    EXPECT_EQ(b.resolution(), 200);
}

TEST_F(ImagingLoad, TurnedToTopLeft)
{
    Magick::Image image(Magick::Geometry(2, 1), Magick::Color("red"));
    image.pixelColor(1, 0, Magick::Color("blue"));
    image.type(Magick::TrueColorType);
    // This only tags the stored row of red, blue as starting at the bottom right; the loader has
    // to turn it by 180 degrees, which gives blue, red.
    image.orientation(Magick::BottomRightOrientation);
    QString p = path("turned.tif");
    image.write(p.toStdString());
    ImagingBitmap b;
    ASSERT_TRUE(b.loadFromFile(p));
    EXPECT_EQ(pixelOf(b, 0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(pixelOf(b, 1, 0), qRgb(255, 0, 0));
}

QByteArray pngChunk(const char* type, const QByteArray& body)
{
    QByteArray c;
    // The length counts the body alone, while the checksum covers type and body; both are written
    // high byte first. With a wrong checksum the oversized file could be refused for that and not
    // for its size.
    quint32 n = quint32(body.size());
    c.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    QByteArray typed = QByteArray(type) + body;
    c.append(typed);
    quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size())));
    c.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
    return c;
}

TEST_F(ImagingLoad, UnreadableFilesLeaveTheHolderEmpty)
{
    QFile good(save(indexedPicture(20, 20, 7), "good.png"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray png = good.readAll();

    // A valid header claiming 30000 x 30000 pixels (over the pixel limit), with no pixel data.
    QByteArray ihdr;
    for (quint32 v : {30000u, 30000u})
        ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    ihdr.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    QByteArray huge = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IEND", {});

    // A bitmap header claiming 70000 x 70000 pixels.
    QByteArray bmp("BM");
    bmp.append(QByteArray::fromHex("0000000000000000360000002800000070110100701101000100180000000000"));
    bmp.append(QByteArray(40, 0));

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The rows fail for different reasons: data cut off, no known signature, sides too large, or
    // text that describes a drawing instead of holding pixels. The last two depend on the suffix,
    // as TGA has no leading signature; cut.tga has 14 bytes where the header takes 18.
    const Case cases[] = {
        {"truncated.png", png.left(png.size() / 2)},
        {"garbage.png", QByteArray(300, 'g')},
        {"header-only.png", png.left(8)},
        {"huge.png", huge},
        {"huge.bmp", bmp},
        {"script.eps", QByteArray("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n")},
        {"picture.svg", QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>")},
        {"empty.tga", QByteArray()},
        {"cut.tga", QByteArray::fromHex("000002000000000000000000ffff")},
    };
    for (const Case& c : cases) {
        ImagingBitmap b;
        // The holder starts with a bitmap, so the checks below show that a failed load drops the
        // old one and does not keep it.
        ASSERT_TRUE(b.create(2, 2, 8));
        EXPECT_FALSE(b.loadFromFile(writeBytes(c.bytes, c.name))) << c.name;
        EXPECT_FALSE(b.isAllocated()) << c.name;
        EXPECT_EQ(b.width(), 0) << c.name;
        EXPECT_FALSE(b.lock()) << c.name;
    }
    ImagingBitmap b;
    EXPECT_FALSE(b.loadFromFile(path("missing.png")));
}
} // namespace
