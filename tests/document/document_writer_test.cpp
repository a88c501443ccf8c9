// What the writer writes reads back to the same document, in the newest versions.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>

#include <cstring>

#include "document/document.h"
#include "document/document_reader.h"
#include "document/image_block.h"
#include "document/sample_document.h"
#include "input/byte_reader.h"
#include "input/byte_writer.h"
#include "input/palette.h"
#include "tests/fixtures/document_compare.h"

namespace {

// QDataStream passes its bytes straight to the buffer, so data() is complete while the stream is
// still alive. EXPECT_TRUE does not stop on a failed write: the bytes written so far are returned
// and the test goes on.
QByteArray writeDoc(const TN3D& doc, const Palette& palette)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    EXPECT_TRUE(doc.write(stream, palette));
    return buffer.data();
}

// Returns the code of the read itself. If pos is given, it gets the buffer offset after the read
// whatever that code is, which tells the caller how many bytes were used.
int readDoc(const QByteArray& bytes, TN3D& doc, Palette& palette, qint64* pos = nullptr)
{
    QBuffer buffer;
    // The data has to be set before open, since QBuffer ignores setData on an open buffer.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    std::uint8_t header[32];
    int rc = doc.read(stream, palette, header);
    if (pos)
        *pos = buffer.pos();
    return rc;
}

// Every stored field away from its default.
void makeRich(TN3D& doc)
{
    buildSampleDocument(doc, 13, 9);
    // An HSV colour, an invalid one and a CMYK one: reducing them all to plain RGB would lose the
    // colour model or the validity.
    doc.displayColors = {QColor::fromHsv(120, 30, 40, 50), QColor(), QColor::fromCmyk(1, 2, 3, 4)};
    TLayer& layer = *doc.layers[0];
    layer.visible = 0;
    layer.useModelMask = 0;
    layer.extraInt = 5;
    layer.shadowStrength = 33.5;
    layer.shadowSoftness = 7;
    layer.shadowScale = 90;
    Data3D3& g = *layer.grids[1];
    g.enabled = 0;
    g.textureB = QImage(3, 5, QImage::Format_RGB32);
    g.textureB.fill(0xFF123456u);
    g.transform = {1, 2, 3, 4, 5, 6};
    g.repeatWidth = 3;
    g.repeatHeight = 4;
    g.scaleX = 1.5;
    g.scaleY = 2.5;
    g.scaleBX = 3.5;
    g.scaleBY = 4.5;
    g.shadeStrength = 5.5;
    g.textureBStrength = 6.5;
    g.blurRadius = 3;
    g.textureNoRepeatX = 1;
    g.textureNoRepeatY = 1;
    // These two default to 1, unlike textureNoRepeatX, so here 0 is the value that differs.
    g.textureBNoRepeatX = 0;
    g.textureBNoRepeatY = 0;
    g.keepShade = 1;
    g.useThreshold = 1;
    g.threshold = 17;
    g.textureBOn = 1;
    g.keyColorOn = {1, 0, 1, 1, 0};
    g.keyColors[2] = QColor(1, 2, 3, 4);
    g.keyTolerance = {5, 6, 7, 8, 9};
    // Negative coordinates on both axes show whether the sign survives.
    g.anchorPoints = {QPoint(1, -2), QPoint(3, 4), QPoint(-5, 6), QPoint(7, 8)};
    g.textureMirrorX = g.textureMirrorY = g.textureBMirrorX = g.textureBMirrorY = 1;
    g.textureVisible = 0;
    g.extraFlag = 9;
    g.scaleMode = 2;
    g.scaleModeB = 3;
    g.refWidth = 100;
    g.refWidthB = 200;
    g.textureBDpi = 96;
    g.depth = 1.25;
    g.photoModulation = 3;
    g.photoModulationStrength = 12;
    // If a padding byte is stored but dropped on reading, the second write of the round trip
    // differs from the first.
    g.nodes[4].padding[3] = 0x5A;
}

} // namespace

TEST(DocumentWriter, WhatIsWrittenReadsBackToAnEqualDocument)
{
    TN3D doc;
    makeRich(doc);
    Palette palette;
    palette.setCurrentIndex(17);
    palette.setEntryRgb(3, 1, 2, 3);
    // The reader makes colour 255 white.
    palette.setEntryRgb(255, 255, 255, 255);
    const QByteArray bytes = writeDoc(doc, palette);

    TN3D back;
    Palette backPalette;
    qint64 pos = 0;
    // The four extra bytes give a reader that goes too far something to consume; pos would then
    // lie beyond bytes.size().
    ASSERT_EQ(readDoc(bytes + QByteArray("tail"), back, backPalette, &pos), DocumentResult::ok);
    EXPECT_EQ(pos, bytes.size());
    expectSameDocument(doc, back);
    EXPECT_EQ(backPalette.currentIndex(), 17);
    EXPECT_EQ(backPalette.entry(3)->color(), QColor(1, 2, 3));
    // Reading and writing again gives the same bytes.
    const QByteArray again = writeDoc(back, backPalette);
    // Equal sizes are asserted first because the loop below indexes both arrays up to
    // bytes.size().
    ASSERT_EQ(again.size(), bytes.size());
    // Ends as the offset of the first differing byte, or as the full size when there is none, so a
    // failure prints where the two diverge.
    int differ = 0;
    while (differ < bytes.size() && bytes[differ] == again[differ])
        ++differ;
    EXPECT_EQ(differ, bytes.size());
}

TEST(DocumentWriter, WritesTheNewestVersions)
{
    TN3D doc;
    buildSampleDocument(doc, 4, 4);
    Palette palette;
    const QByteArray bytes = writeDoc(doc, palette);
    // Copies four bytes in the host's byte order; memcpy is used because the offset need not be
    // aligned.
    auto at = [&](int offset) {
        std::int32_t v;
        std::memcpy(&v, bytes.constData() + offset, 4);
        return v;
    };
    EXPECT_EQ(bytes.at(0), 'P');
    // The casts keep a byte of 0x80 or more from being sign-extended and spoiling the OR.
    EXPECT_EQ(std::uint8_t(bytes.at(2)) | (std::uint8_t(bytes.at(3)) << 8), DocumentVersion::newestFile);
    EXPECT_EQ(at(8), 4);
    EXPECT_EQ(at(12), 4);
    QBuffer paletteBytes;
    paletteBytes.open(QIODevice::WriteOnly);
    palette.write(&paletteBytes);
    // The palette is written alone to measure its length, so later offsets follow it. If it took
    // 100 bytes, paletteEnd would be 134 and the document version would be read at 8136.
    const int paletteEnd = 32 + 2 + paletteBytes.data().size();
    EXPECT_EQ(std::uint8_t(bytes.at(paletteEnd)), 8); // the short reserved block
    EXPECT_EQ(at(paletteEnd + 2 + 8000), DocumentVersion::newestDocument);
}

// The toolkit leaves row padding uninitialised; what lies there must not reach the file.
TEST(DocumentWriter, ImageBlocksWriteRowPaddingAsZeros)
{
    auto written = [](std::uint8_t padding) {
        // Three one-bit pixels need one byte, but QImage aligns rows to four, so bytes 1 to 3 of
        // each row are padding.
        QImage mask(3, 2, QImage::Format_Mono);
        for (int y = 0; y < mask.height(); ++y) {
            std::uint8_t* row = mask.scanLine(y);
            std::memset(row, padding, std::size_t(mask.bytesPerLine()));
            // Set after the memset, so the pixel byte is the same for every padding value: 0xA0 is
            // pixels 1, 0, 1 and five zero bits.
            row[0] = 0xA0;
        }
        QByteArray bytes;
        ByteWriter out(&bytes);
        EXPECT_TRUE(writeImageBlock(out, mask));
        return bytes;
    };
    EXPECT_EQ(written(0x00), written(0xFF));

    QByteArray bytes = written(0x5A);
    ByteReader in(bytes.constData(), bytes.size());
    QImage back;
    ASSERT_TRUE(readImageBlock(in, back));
    ASSERT_EQ(back.size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(back.constScanLine(y)[0], 0xA0);
        for (int i = 1; i < back.bytesPerLine(); ++i)
            EXPECT_EQ(back.constScanLine(y)[i], 0) << i;
    }
}
