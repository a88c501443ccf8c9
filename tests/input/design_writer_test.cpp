/*
 * Checks the design writer by sending its output through the design reader: pictures are written
 * to memory, read back with readDesignFile and compared in header, palette and pixels. Fabric
 * patterns supply 8-bit pictures at several tile sizes and pack modes, while computed byte
 * patterns cover 24-bit and 1-bit depths. The last test holds the input that the writer and the
 * pattern maker must turn down by returning false.
 */
#include <gtest/gtest.h>

#include <QBuffer>

#include <cstring>

#include "input/byte_reader.h"
#include "input/design_reader.h"
#include "input/design_writer.h"
#include "input/fabric_pattern.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"

namespace {

// A failed write is recorded with EXPECT_TRUE, since gtest's ASSERT macros need a function that
// returns void; the caller still gets whatever bytes were written.
QByteArray writeToBytes(const Palette& p, const ImagingBitmap& b, int packMode = 2, int tileSize = 256)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writeDesignFile(&out, p, b, packMode, tileSize));
    return out.data();
}

// Compares only the bytes that hold pixels, so padding at the end of a scan line cannot fail a
// test. A failed ASSERT leaves just this helper, and the caller runs on.
void expectSamePicture(const ImagingBitmap& a, const ImagingBitmap& b)
{
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    ASSERT_EQ(a.bitsPerPixel(), b.bitsPerPixel());
    // Rounds up to whole bytes: 45 pixels at 1 bit give (45 + 7) / 8 = 6. The 64-bit product keeps
    // a wide picture from overflowing int.
    const int rowBytes = int((std::int64_t(a.width()) * a.bitsPerPixel() + 7) / 8);
    for (int y = 0; y < a.height(); ++y)
        ASSERT_EQ(0, std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(rowBytes)))
            << "row " << y;
}

} // namespace

TEST(DesignWriter, WritesTheNewestFormThatReadsBack)
{
    struct Case {
        FabricKind kind;
        int w, h, colours, packMode, tileSize;
    };
    // 64 by 64 fits its tile size exactly; the other sizes leave a remainder, such as 513 rows
    // being two times 256 plus one.
    for (const Case& c :
         {Case{FabricKind::stripes, 300, 200, 4, 2, 256}, Case{FabricKind::check, 64, 64, 2, 2, 64},
          Case{FabricKind::twill, 1, 513, 16, 0, 256}, Case{FabricKind::twill, 77, 31, 6, 2, 16}}) {
        SCOPED_TRACE(c.w);
        Palette palette;
        ImagingBitmap picture;
        ASSERT_TRUE(makeFabricDesign(c.kind, c.w, c.h, c.colours, palette, picture));
        const QByteArray file = writeToBytes(palette, picture, c.packMode, c.tileSize);
        // Version 303 is 0x012F, stored low byte first after the two magic letters.
        EXPECT_EQ(file.left(4), QByteArray("PT\x2f\x01", 4));

        QByteArray copy = file;
        QBuffer in(&copy);
        in.open(QIODevice::ReadOnly);
        ByteReader reader(&in);
        Palette back;
        FileHeader header;
        ImagingBitmap read;
        ASSERT_EQ(readDesignFile(reader, back, header, &read, FileType::tex, true), 0u);
        // Reading must use up the whole file, so surplus bytes after the picture would fail here.
        EXPECT_TRUE(in.atEnd());
        EXPECT_EQ(header.version, 303);
        EXPECT_EQ(header.width, c.w);
        EXPECT_EQ(header.bitsPerPixel, 8);
        EXPECT_EQ(header.packMode, c.packMode);
        EXPECT_EQ(back.currentIndex(), palette.currentIndex());
        EXPECT_EQ(back.colourCount(), c.colours);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(back.entry(i)->rgb(), palette.entry(i)->rgb()) << "entry " << i;
        expectSamePicture(read, picture);
    }
}

TEST(DesignWriter, ColourAndOneBitPicturesKeepTheirPixels)
{
    for (int depth : {24, 1}) {
        SCOPED_TRACE(depth);
        ImagingBitmap picture;
        ASSERT_TRUE(picture.create(45, 19, depth));
        for (int y = 0; y < 19; ++y) {
            quint8* row = picture.scanLine(y);
            for (int i = 0; i < picture.bytesPerLine(); ++i)
                row[i] = quint8(i * 31 + y * 7);
        }
        Palette palette;
        const QByteArray file = writeToBytes(palette, picture, 2, 16);
        QByteArray copy = file;
        QBuffer in(&copy);
        in.open(QIODevice::ReadOnly);
        ByteReader reader(&in);
        FileHeader header;
        ImagingBitmap read;
        ASSERT_EQ(readDesignFile(reader, palette, header, &read, FileType::tex, true), 0u);
        // At one bit the bits past the width are not part of the picture.
        if (depth == 1) {
            // The leftmost pixel is the top bit: x = 10 sits in byte 1, shifted down by 5. A row
            // of 45 pixels ends five bits into its sixth byte, so the last three bits go
            // unchecked.
            for (int y = 0; y < 19; ++y)
                for (int x = 0; x < 45; ++x)
                    ASSERT_EQ((read.constScanLine(y)[x / 8] >> (7 - x % 8)) & 1,
                              (picture.constScanLine(y)[x / 8] >> (7 - x % 8)) & 1);
        } else {
            expectSamePicture(read, picture);
        }
    }
}

TEST(DesignWriter, RefusesWhatItCannotStore)
{
    Palette palette;
    ImagingBitmap empty;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_FALSE(writeDesignFile(&out, palette, empty));
    ImagingBitmap picture;
    ASSERT_TRUE(makeFabricDesign(FabricKind::check, 8, 8, 3, palette, picture));
    // The picture itself is valid here, so the refusal comes from the pack mode alone, and on the
    // next line from the zero tile size.
    EXPECT_FALSE(writeDesignFile(&out, palette, picture, 1));
    EXPECT_FALSE(writeDesignFile(&out, palette, picture, 2, 0));
    EXPECT_FALSE(makeFabricDesign(FabricKind::check, 8, 8, 1, palette, picture));
    EXPECT_FALSE(makeFabricDesign(FabricKind::check, 0, 8, 3, palette, picture));
}
