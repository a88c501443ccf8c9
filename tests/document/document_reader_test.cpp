// Documents as other writers of the format lay them out, in old and new versions, read to
// their fields and pixels; version errors, cut files and hostile sizes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <cmath>

#include "document/document.h"
#include "document/document_reader.h"
#include "input/palette.h"
#include "tests/fixtures/qlw_fixture.h"

namespace {

// Five columns leave three spare bits in a one-bit row's only pixel byte, and the width differs
// from the height, so a reader that swaps the two or mistakes padding for pixels is noticed.
constexpr int docW = 5;
constexpr int docH = 3;

// The colours change along both axes, so a shifted or transposed canvas does not match. Pixel (2,
// 1) is (20, 20, 7).
QRgb canvasPixel(int x, int y)
{
    return qRgb(10 * x, 20 * y, 7);
}
// The red here stays between 196 and 200 while the canvas's is at most 40, so reading the two
// pictures in the wrong order fails at the first pixel. Pixel (2, 1) is (198, 101, 52).
QRgb photoPixel(int x, int y)
{
    return qRgb(200 - x, 100 + y, 50 + x * y);
}
// A checkerboard: row 0 holds the bits 10101, which is 0xA8 with the leftmost pixel in the highest
// bit.
bool modelBit(int x, int y)
{
    return (x + y) % 2 == 0;
}
// Columns 2 to 4 of rows 0 and 2 are set and row 1 is empty. Row 0 is 00111, or 0x38, so reversed
// bit order or an inverted mask shows up.
bool regionBit(int x, int y)
{
    return x >= 2 && y != 1;
}

using Part = std::function<void(QlwBytes&)>;

// One grid record of the given version with the values that expectGrid checks; nodes, when
// given, writes the node section instead of the 2 x 2 lattice, texture the texture field.
void gridRecord(QlwBytes& b, int v, const Part& nodes = {}, const Part& texture = {})
{
    // The version comes first and decides which of the fields below are present. The thresholds in
    // this function and in expectGrid must change together, and a field written out of order
    // shifts the ones after it.
    b.i32(v);
    if (nodes) {
        nodes(b);
    } else {
        // The lattice counts, 2 by 2, close this prefix, and four node records must follow them.
        b.i32(1).u8(1).i32(2).i32(2);
        // A node takes 40 bytes: four doubles, the key flag and seven bytes of padding. Node 3 is
        // the one that expectGrid looks at most closely: x 30, y 60, z 1.5, light -3 and the key
        // flag 1.
        for (int n = 0; n < 4; ++n)
            b.f64(n * 10.0).f64(n * 20.0).f64(n * 0.5).f64(-n).u8(n == 3 ? 1 : 0).zeros(7);
    }
    b.u8(0); // enabled
    if (v >= 10) {
        QImage mask(docW, docH, QImage::Format_Mono);
        mask.fill(1);
        // The mask starts all ones and the pixels outside the region are cleared. For x = 0 the
        // expression clears 0x80, the highest bit of the byte; the padding bits stay 1.
        for (int y = 0; y < docH; ++y)
            for (int x = 0; x < docW; ++x)
                if (!regionBit(x, y))
                    mask.scanLine(y)[x / 8] &= uchar(~(0x80 >> (x % 8)));
        b.imageBlock(mask);
    } else {
        // Before version 10 the mask has no image block of its own, so its size is written in
        // front of the compressed one-bit plane.
        b.i32(docW).i32(docH).zlibBlock(plane1(docW, docH, regionBit));
    }
    b.u8(1); // hasTexture
    if (texture) {
        texture(b);
    } else if (v >= 10) {
        // Four colours with different alphas. The half-opaque and the fully transparent pixel show
        // that alpha is kept and that the colour beneath a zero alpha is not lost.
        QImage texture(2, 2, QImage::Format_ARGB32);
        texture.setPixel(0, 0, 0xFF112233u);
        texture.setPixel(1, 0, 0x80445566u);
        texture.setPixel(0, 1, 0xFF778899u);
        texture.setPixel(1, 1, 0x00AABBCCu);
        b.imageBlock(texture);
    } else {
        // The older form gives width, height and bit depth, then a table of 256 four-byte colours
        // in blue, green, red order, then the plane. Index 3 lies on the diagonal and index 0
        // elsewhere, so (1, 1) must read as (10, 20, 30) and (1, 0) as black.
        b.i32(2).i32(2).i32(8);
        QByteArray colours(1024, '\0');
        colours[4 * 3 + 0] = char(30); // entry 3: blue 30, green 20, red 10
        colours[4 * 3 + 1] = char(20);
        colours[4 * 3 + 2] = char(10);
        b.raw(colours).zlibBlock(plane8(2, 2, [](int x, int y) { return x == y ? 3 : 0; }), false);
    }
    // With this flag at 0 no second texture follows, and the next bytes are already the transform.
    b.u8(0); // hasTextureB
    for (double t : {30.0, 0.5, 0.25, 45.0, 0.75, 0.125})
        b.f64(t);
    b.i32(11).i32(13);
    // Six different values, so that a swap shows: the fourth, 140, must arrive in scaleBY and the
    // last, 60, in textureBStrength.
    for (double s : {110.0, 120.0, 130.0, 140.0, 50.0, 60.0})
        b.f64(s);
    b.i32(2);
    for (int flag : {1, 1, 0, 0, 1, 1, 1})
        b.u8(std::uint8_t(flag));
    b.i32(99);
    // The layout of a colour changes at version 10 too. The key colours further down follow the
    // same rule.
    if (v >= 10)
        b.rgbRecord(10, 20, 30);
    else
        b.packed(10, 20, 30);
    b.u8(1);
    // Switches, colours and tolerances are three separate runs of five, not five records. Entry 4
    // is therefore on, has the colour (40, 80, 120) and the tolerance 5.
    for (int on : {1, 0, 1, 0, 1})
        b.u8(std::uint8_t(on));
    for (int i = 0; i < 5; ++i)
        if (v >= 10)
            b.rgbRecord(i * 10, i * 20, i * 30);
        else
            b.packed(i * 10, i * 20, i * 30);
    for (int t = 1; t <= 5; ++t)
        b.i32(t);
    // Version 4 put a point after each of the two older ones. In an older file the second stored
    // point, (5, 6), therefore belongs in anchorPoints[2] and not in slot 1.
    b.point(1, 2);
    if (v >= 4)
        b.point(3, 4);
    b.point(5, 6);
    if (v >= 4)
        b.point(7, 8);
    if (v >= 2)
        b.u8(1).u8(0).u8(1).u8(0);
    // Written as 0 because a grid without this field counts as visible; a stored 1 could not be
    // told from that default.
    if (v >= 3)
        b.u8(0);
    if (v >= 5)
        b.u8(7);
    // The values differ from what an older grid gets (depth 5, both resolutions 160), so a reader
    // that skips these fields and keeps the defaults is caught.
    if (v >= 6)
        b.f64(2.5).u8(2).u8(3).i32(100).i32(200).i32(300).i32(72);
    if (v >= 7)
        b.i32(4).i32(15);
    // One triple: the count, its three points and its kind.
    if (v >= 8)
        b.i32(1).point(1, 1).point(2, 1).point(1, 2).i32(3);
    // The last field of the record. Tests that replace the nodes or the texture check this 2 to
    // see that the reader was still in step at the end of the grid.
    if (v >= 9)
        b.i32(2);
}

// Checks a grid against the values of gridRecord, and for fields newer than v against the defaults
// the reader must leave in place.
void expectGrid(const Data3D3& g, int v)
{
    SCOPED_TRACE(testing::Message() << "grid version " << v);
    // The counts are asserted because nodes[3] below exists only in a 2 by 2 lattice. A failed
    // ASSERT returns from this helper only, and the calling test goes on.
    ASSERT_EQ(g.xUnitCount, 2);
    ASSERT_EQ(g.yUnitCount, 2);
    EXPECT_EQ(g.hasGrid, 1);
    EXPECT_EQ(g.nodes[3].x, 30.0);
    EXPECT_EQ(g.nodes[3].y, 60.0);
    EXPECT_EQ(g.nodes[3].z, 1.5);
    EXPECT_EQ(g.nodes[3].light, -3.0);
    EXPECT_EQ(g.nodes[3].keyNode, 1);
    EXPECT_EQ(g.nodes[2].keyNode, 0);
    EXPECT_EQ(g.enabled, 0);
    // The size must hold before the loop reads scan lines directly. Only the five pixel bits of a
    // row are compared, so padding may have any value.
    ASSERT_EQ(g.regionMask.size(), QSize(docW, docH));
    for (int y = 0; y < docH; ++y)
        for (int x = 0; x < docW; ++x)
            EXPECT_EQ((g.regionMask.constScanLine(y)[x / 8] >> (7 - x % 8)) & 1, regionBit(x, y) ? 1 : 0);
    ASSERT_FALSE(g.texture.isNull());
    if (v >= 10) {
        EXPECT_EQ(g.texture.format(), QImage::Format_ARGB32);
        EXPECT_EQ(g.texture.pixel(1, 0), 0x80445566u);
        EXPECT_EQ(g.texture.pixel(1, 1), 0x00AABBCCu);
    } else {
        // An 8-bit plane becomes opaque colours through its colour table.
        EXPECT_EQ(g.texture.pixel(1, 1), qRgb(10, 20, 30));
        EXPECT_EQ(g.texture.pixel(1, 0), qRgb(0, 0, 0));
    }
    EXPECT_TRUE(g.textureB.isNull());
    EXPECT_EQ(g.transform[3], 45.0);
    EXPECT_EQ(g.transform[5], 0.125);
    EXPECT_EQ(g.repeatWidth, 11);
    EXPECT_EQ(g.repeatHeight, 13);
    EXPECT_EQ(g.scaleBY, 140.0);
    EXPECT_EQ(g.textureBStrength, 60.0);
    EXPECT_EQ(g.blurRadius, 2);
    EXPECT_EQ(g.textureNoRepeatX, 0);
    EXPECT_EQ(g.useThreshold, 1);
    EXPECT_EQ(g.threshold, 99);
    EXPECT_EQ(g.solidColor, QColor(10, 20, 30));
    EXPECT_EQ(g.textureBOn, 1);
    EXPECT_EQ(g.keyColorOn[4], 1);
    EXPECT_EQ(g.keyColors[4], QColor(40, 80, 120));
    EXPECT_EQ(g.keyTolerance[4], 5);
    EXPECT_EQ(g.anchorPoints[0], QPoint(1, 2));
    EXPECT_EQ(g.anchorPoints[2], QPoint(5, 6));
    // Slots 1 and 3 are the points added by version 4; in older grids they must stay at the
    // origin.
    EXPECT_EQ(g.anchorPoints[1], v >= 4 ? QPoint(3, 4) : QPoint(0, 0));
    EXPECT_EQ(g.anchorPoints[3], v >= 4 ? QPoint(7, 8) : QPoint(0, 0));
    // The mirrors come with version 2, the visibility with 3 (1 when absent).
    EXPECT_EQ(g.textureMirrorX, v >= 2 ? 1 : 0);
    EXPECT_EQ(g.textureBMirrorX, v >= 2 ? 1 : 0);
    EXPECT_EQ(g.textureVisible, v >= 3 ? 0 : 1);
    EXPECT_EQ(g.extraFlag, v >= 5 ? 7 : 0);
    EXPECT_EQ(g.depth, v >= 6 ? 2.5 : 5.0);
    EXPECT_EQ(g.scaleModeB, v >= 6 ? 3 : 0);
    EXPECT_EQ(g.textureDpi, v >= 6 ? 300 : 160);
    EXPECT_EQ(g.textureBDpi, v >= 6 ? 72 : 160);
    EXPECT_EQ(g.photoModulationStrength, v >= 7 ? 15 : 10);
    if (v >= 8) {
        // The size is asserted first, since an empty vector has no element 0.
        ASSERT_EQ(g.pointTriples.size(), 1u);
        EXPECT_EQ(g.pointTriples[0].third, QPoint(1, 2));
        EXPECT_EQ(g.pointTriples[0].kind, 3);
    } else {
        EXPECT_TRUE(g.pointTriples.empty());
    }
    EXPECT_EQ(g.textureSlot, v >= 9 ? 2 : 0);
}

QImage retouchImage()
{
    // One flat colour that occurs nowhere in photoPixel, so a retouched pixel can be told from an
    // untouched one.
    QImage image(docW, docH, QImage::Format_ARGB32);
    image.fill(qRgb(1, 2, 3));
    return image;
}

// A retouch mask that selects the left two columns.
QImage retouchMask()
{
    QImage mask(docW, docH, QImage::Format_ARGB32);
    mask.fill(qRgb(0, 0, 0));
    for (int y = 0; y < docH; ++y)
        for (int x = 0; x < 2; ++x)
            mask.setPixel(x, y, qRgb(255, 255, 255));
    return mask;
}

// Writes one layer with a single grid. The layer and the grid carry their own versions, so old and
// new forms of the two can be combined.
void layerRecord(QlwBytes& b, int v, int gridVersion)
{
    // The direction (0.6, 0.8) is deliberately not that of 45 degrees, whose sine and cosine are
    // about 0.707. From version 2 on the reader must keep the stored direction, not work it out
    // from the angle.
    b.i32(v).i32(docW).i32(docH).f64(45.0).f64(0.6).f64(0.8);
    // The shadow's switch, strength, distance, softness and scale, then the name, with its length
    // of 4 in front of the bytes.
    b.u8(1).f64(30.0).f64(12.0).i32(3).f64(80.0).i32(4).raw("Body").u8(1);
    b.i32(1);
    gridRecord(b, gridVersion);
    // Stored as 0 because a layer without the field uses the model mask; only a 0 proves that the
    // byte was read.
    if (v >= 3)
        b.u8(0);
    if (v >= 4)
        b.i32(77);
    if (v >= 5) {
        b.u8(1).i32(docW).i32(docH);
        // From version 10 the retouch pictures are image blocks. Before that they are compressed
        // planes, a 24-bit picture and an 8-bit mask, whose 255 and 0 must come out as white and
        // black.
        if (v >= 10) {
            b.imageBlock(retouchImage()).imageBlock(retouchMask());
        } else {
            b.zlibBlock(plane24(docW, docH, [](int, int) { return qRgb(1, 2, 3); }));
            b.zlibBlock(plane8(docW, docH, [](int x, int) { return x < 2 ? 255 : 0; }));
        }
    }
    // expectLayer does not look at these values. They still have to be consumed exactly, or the
    // section's fields after the layer and the final stream position come out wrong.
    if (v >= 6)
        b.i32(1).f64(3.0).raw("xyz");
}

void expectLayer(const TLayer& layer, int v, int gridVersion)
{
    SCOPED_TRACE(testing::Message() << "layer version " << v);
    EXPECT_EQ(layer.width, docW);
    EXPECT_EQ(layer.height, docH);
    EXPECT_EQ(layer.mask.size(), QSize(docW, docH));
    EXPECT_EQ(layer.name, QStringLiteral("Body"));
    EXPECT_EQ(layer.shadowOn, 1);
    EXPECT_EQ(layer.shadowStrength, 30.0);
    EXPECT_EQ(layer.shadowSoftness, 3);
    EXPECT_EQ(layer.shadowScale, 80.0);
    // Worked through: k = 0.25, dx = 0.5 + 7.2 = 7.7 and dy = 9.6 - 0.25 = 9.35. The distance
    // becomes about 12.11 instead of the stored 12, and the horizontal direction about 0.636
    // instead of 0.6.
    if (v < 2) {
        // The old shadow scaled about the centre (2, 1): k = 100 / 80 - 1.
        const double dx = 0.25 * 2 + 0.6 * 12.0, dy = 0.8 * 12.0 - 0.25 * 1;
        EXPECT_DOUBLE_EQ(layer.shadowDistance, std::sqrt(dx * dx + dy * dy));
        EXPECT_DOUBLE_EQ(layer.shadowDirX, dx / std::sqrt(dx * dx + dy * dy));
    } else {
        EXPECT_EQ(layer.shadowDistance, 12.0);
        EXPECT_EQ(layer.shadowAngle, 45.0);
        EXPECT_EQ(layer.shadowDirY, 0.8);
    }
    // Asserted because the next line takes grid 0.
    ASSERT_EQ(layer.grids.size(), 1u);
    expectGrid(*layer.grids[0], gridVersion);
    EXPECT_EQ(layer.useModelMask, v >= 3 ? 0 : 1);
    EXPECT_EQ(layer.extraInt, v >= 4 ? 77 : 0);
    EXPECT_EQ(layer.retouchImage.isNull(), v < 5);
    // One pixel on either side of the mask's edge: column 1 is the last selected one and column 2
    // the first that is not.
    if (v >= 5) {
        EXPECT_EQ(layer.retouchImage.pixel(4, 2), qRgb(1, 2, 3));
        EXPECT_EQ(layer.retouchMask.pixel(1, 2), qRgb(255, 255, 255));
        EXPECT_EQ(layer.retouchMask.pixel(2, 0), qRgb(0, 0, 0));
    }
}

// One combination of versions. File, document, layer section, layer and grid are versioned
// separately, and buildDocument branches on them one by one.
struct DocCase {
    const char* name;
    int fileVersion;
    int docVersion;
    int sectionVersion;
    int layerVersion;
    int gridVersion;
    int planeFlag; // header byte 18: mode of the two old bitmaps
    int reservedKind;
};

// Byte offsets noted while the document is built. The cut test uses them to know where the
// document part ends and which long stretches it may sample.
struct Layout {
    int paletteBegin = 0; // another reader's block
    int paletteEnd = 0;
    int reservedBegin = 0; // the skipped block
    int reservedEnd = 0;
    int docEnd = 0; // where the vector block starts
};

// A whole document of the case's versions, followed by an empty vector block.
QByteArray buildDocument(const DocCase& c, Layout* layout = nullptr)
{
    // Callers that need only the bytes pass no layout; the offsets then go into this throwaway
    // one.
    Layout local;
    Layout& at = layout ? *layout : local;
    QlwBytes b;
    fileHeader(b, c.fileVersion, docW, docH, c.planeFlag);
    // The current colour index for a form 1 palette. A form 2 palette brings its own, 5, and that
    // is the one a reader must end up with.
    b.u16(9);
    at.paletteBegin = b.size();
    if (c.fileVersion < 243)
        paletteForm1(b);
    else
        paletteForm2(b, 5, 40);
    at.paletteEnd = b.size();
    // The block's first two bytes stay outside the range, so the cut test tries a cut at each of
    // them.
    at.reservedBegin = b.size() + 2;
    reservedBlock(b, c.reservedKind);
    at.reservedEnd = b.size();
    b.i32(c.docVersion);
    // From version 300 the pictures are image blocks that state their own size and format. Older
    // ones are bare 24-bit planes whose size comes from the file header alone.
    if (c.docVersion >= 300) {
        QImage canvas(docW, docH, QImage::Format_ARGB32), photo(docW, docH, QImage::Format_RGB32);
        for (int y = 0; y < docH; ++y)
            for (int x = 0; x < docW; ++x) {
                canvas.setPixel(x, y, canvasPixel(x, y));
                photo.setPixel(x, y, photoPixel(x, y));
            }
        b.imageBlock(canvas).imageBlock(photo);
    } else {
        // The canvas goes first, then the photograph. The header's plane flag decides for both: 2
        // means compressed, and the cases with 0 store the bytes as they are.
        for (auto pixel : {canvasPixel, photoPixel}) {
            QByteArray plane = plane24(docW, docH, pixel);
            if (c.planeFlag == 2)
                b.zlibBlock(plane);
            else
                b.raw(plane);
        }
    }
    b.i32(c.sectionVersion);
    // A section of version 0 would end with its version number. The later parts are gated
    // likewise: the selected layer from version 2, the ruler from 3, full colour records from 4.
    if (c.sectionVersion >= 1) {
        b.u8(6);
        for (int i = 0; i < 3; ++i)
            if (c.sectionVersion > 3)
                b.rgbRecord(i, 2 * i, 3 * i);
            else
                b.packed(i, 2 * i, 3 * i);
        b.i32(1);
        layerRecord(b, c.layerVersion, c.gridVersion);
        if (c.sectionVersion >= 2)
            b.i32(1);
        // The length 250 and the second x of 103 differ from the 0 and 100 of a document without a
        // ruler, so a skipped block is noticed.
        if (c.sectionVersion >= 3)
            b.i32(250).i32(3).i32(4).i32(103).i32(4);
    }
    // One map of 2 by 1: two points, each with its value and its flag.
    if (c.docVersion >= 110) {
        b.i32(1).i32(2).i32(1);
        b.point(1, 2).f64(0.5).u8(1).point(3, 4).f64(1.5).u8(0);
    }
    if (c.docVersion >= 300) {
        QImage mask(docW, docH, QImage::Format_Mono);
        mask.fill(0);
        for (int y = 0; y < docH; ++y)
            for (int x = 0; x < docW; ++x)
                if (modelBit(x, y))
                    mask.scanLine(y)[x / 8] |= uchar(0x80 >> (x % 8));
        b.imageBlock(mask);
    } else if (c.docVersion >= 120) {
        // This mask is stored uncompressed whatever the plane flag says; that flag covers only the
        // two pictures.
        b.raw(plane1(docW, docH, modelBit));
    }
    // Taken before the vector block is added, because a reader of the document part must stop
    // exactly here.
    at.docEnd = b.size();
    // The vector block that follows: version 300, no objects.
    b.i32(300).i32(0);
    return b.data();
}

// Reads through TN3D::read and a QDataStream, while readDoc further down calls readDocument
// itself. The optional outputs give the end position, the 32 header bytes and whatever was left
// unread.
int readBytes(const QByteArray& bytes, TN3D& doc, Palette& palette, qint64* pos = nullptr,
              std::uint8_t* header = nullptr, QByteArray* rest = nullptr)
{
    auto buf = openBuffer(bytes);
    QDataStream stream(buf.get());
    std::uint8_t local[32];
    int rc = doc.read(stream, palette, header ? header : local);
    // The position has to be taken before readAll below, which moves it to the end of the buffer.
    if (pos)
        *pos = buf->pos();
    if (rest)
        *rest = buf->readAll();
    return rc;
}

// Between them the cases use the layer versions 1 to 10 and the grid versions 1 to 10. Document
// versions sit on both sides of the format changes (105 and 110, 119 and 120, 299 and 300), as do
// file versions 242 and 243 for the palette. Keep that cover when changing a row.
const DocCase docCases[] = {
    {"v100_layer1_grid3", 242, 100, 1, 1, 3, 2, 24},
    {"v110_layer5_grid5", 243, 110, 2, 5, 5, 2, 8},
    {"v120_layer6_grid9_rawPlanes", 250, 120, 3, 6, 9, 0, 8},
    {"v300_layer10_grid10", 250, 300, 4, 10, 10, 2, 8},
    // The layer and grid versions between, each in a document version of its time.
    {"v105_layer2_grid1", 242, 105, 1, 2, 1, 2, 8},
    {"v119_layer3_grid2", 243, 119, 2, 3, 2, 0, 24},
    {"v150_layer4_grid4", 250, 150, 3, 4, 4, 2, 8},
    {"v200_layer7_grid6", 250, 200, 3, 7, 6, 2, 8},
    {"v299_layer8_grid7", 250, 299, 4, 8, 7, 0, 8},
    {"v300_layer9_grid8", 250, 300, 4, 9, 8, 2, 8},
};

// Holds nothing of its own: it ties the two parameterized tests below to a DocCase, so a new row
// in docCases runs through both.
class OldAndNewDocuments : public testing::TestWithParam<DocCase> {};

} // namespace

TEST_P(OldAndNewDocuments, ReadToTheirFieldsAndPixels)
{
    const DocCase& c = GetParam();
    Layout layout;
    const QByteArray bytes = buildDocument(c, &layout);
    const int docEnd = layout.docEnd;
    TN3D doc;
    Palette palette;
    qint64 pos = 0;
    std::uint8_t header[32] = {};
    QByteArray rest;
    // Asserted, since after a failed read the position, the rest and the fields say nothing
    // useful.
    ASSERT_EQ(readBytes(bytes, doc, palette, &pos, header, &rest), DocumentResult::ok);
    // The vector block begins right after the last field of the version.
    EXPECT_EQ(pos, docEnd);
    // The eight bytes of the empty vector block must still be there, untouched, for the next
    // reader.
    EXPECT_EQ(rest, QlwBytes().i32(300).i32(0).data());
    EXPECT_EQ(std::memcmp(header, bytes.constData(), 32), 0);

    EXPECT_EQ(doc.width, docW);
    EXPECT_EQ(doc.height, docH);
    // Palette: form 1 below file version 243, form 2 from it; colour 255 is white.
    EXPECT_EQ(palette.currentIndex(), c.fileVersion < 243 ? 9 : 5);
    EXPECT_EQ(palette.colourCount(), c.fileVersion < 243 ? 256 : 40);
    EXPECT_EQ(palette.entry(7)->color(), QColor(248, 7, 7));
    EXPECT_EQ(palette.entry(255)->color(), QColor(255, 255, 255));

    ASSERT_EQ(doc.canvas.size(), QSize(docW, docH));
    ASSERT_EQ(doc.photo.size(), QSize(docW, docH));
    for (int y = 0; y < docH; ++y)
        for (int x = 0; x < docW; ++x) {
            EXPECT_EQ(doc.canvas.pixel(x, y), canvasPixel(x, y));
            EXPECT_EQ(doc.photo.pixel(x, y), photoPixel(x, y));
        }

    EXPECT_EQ(doc.docFlag, 6);
    EXPECT_EQ(doc.displayColors[2], QColor(2, 4, 6));
    ASSERT_EQ(doc.layers.size(), 1u);
    expectLayer(*doc.layers[0], c.layerVersion, c.gridVersion);
    // The visible layer's retouch image applies over the photograph's left two columns.
    if (c.layerVersion >= 5) {
        // The retouched picture is separate from doc.photo, which the loop above has just found
        // unchanged. With the mask's edge between columns 1 and 2, pixel (1, 1) is the retouch
        // colour and (2, 1) still the photograph's (198, 101, 52).
        ASSERT_TRUE(doc.retouchedPhoto);
        EXPECT_EQ(doc.retouchedPhoto->pixel(1, 1), qRgb(1, 2, 3));
        EXPECT_EQ(doc.retouchedPhoto->pixel(2, 1), photoPixel(2, 1));
    } else {
        EXPECT_FALSE(doc.retouchedPhoto);
    }
    // Sections older than the field leave the default: no selected index before version 2, no
    // ruler values before version 3.
    EXPECT_EQ(doc.selectedLayerIndex, c.sectionVersion >= 2 ? 1 : 0);
    EXPECT_EQ(doc.rulerX2, c.sectionVersion >= 3 ? 103 : 100);
    EXPECT_EQ(doc.rulerLength, c.sectionVersion >= 3 ? 250 : 0);

    if (c.docVersion >= 110) {
        ASSERT_EQ(doc.pointMapCount, 1);
        ASSERT_EQ(doc.pointMaps.size(), 1u);
        EXPECT_EQ(doc.pointMaps[0].mapPoints[1], QPoint(3, 4));
        EXPECT_EQ(doc.pointMaps[0].mapValues[1], 1.5);
        EXPECT_EQ(doc.pointMaps[0].mapFlags[0], 1);
    } else {
        EXPECT_EQ(doc.pointMapCount, 0);
    }
    ASSERT_EQ(doc.modelMask.size(), QSize(docW, docH));
    for (int y = 0; y < docH; ++y)
        for (int x = 0; x < docW; ++x) {
            const int bit = (doc.modelMask.constScanLine(y)[x / 8] >> (7 - x % 8)) & 1;
            // Before version 120 no mask is stored: it stays all 1.
            EXPECT_EQ(bit, c.docVersion >= 120 ? int(modelBit(x, y)) : 1);
        }
}

TEST_P(OldAndNewDocuments, AFileCutInsideTheDocumentPartIsAReadError)
{
    Layout layout;
    const QByteArray bytes = buildDocument(GetParam(), &layout);
    // Tries the lengths from the empty file up to one byte short of the document part. A cut at
    // docEnd itself is left out, because there the document is complete.
    for (int cut = 0; cut < layout.docEnd; ++cut) {
        // The reserved block is skipped whole and the palette is its own reader's: a few cuts
        // inside them stand for all.
        const bool inside = (cut > layout.reservedBegin + 1 && cut < layout.reservedEnd - 1) ||
                            (cut > layout.paletteBegin + 60 && cut < layout.paletteEnd - 60);
        // Inside the two long stretches only multiples of 97 are tried, which keeps the test
        // quick; the bytes near their edges are still cut one at a time.
        if (inside && cut % 97 != 0)
            continue;
        // A fresh document for each cut, so that nothing a previous partial read left behind can
        // affect the result.
        TN3D doc;
        Palette palette;
        ASSERT_EQ(readBytes(bytes.left(cut), doc, palette), DocumentResult::readError) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, OldAndNewDocuments, testing::ValuesIn(docCases),
                         [](const testing::TestParamInfo<DocCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters, digits and underscores only.
                             return std::string(info.param.name);
                         });

namespace {

QImage filled(int w, int h, QImage::Format format, QRgb colour)
{
    return filledImage(w, h, format, colour);
}

// A version-300 document of the test size whose parts can be replaced one by one.
QByteArray doc300(const Part& images = {}, const Part& section = {}, const Part& tail = {},
                  int fileVersion = 250, int docVersion = 300, int width = docW, int height = docH)
{
    // The width and height given go into the header, while the last two arguments keep the
    // pictures at 5 x 3. That is how a test declares a size its pictures do not have.
    return craftedDocument(images, section, tail, fileVersion, docVersion, width, height, docW, docH);
}

// A section of one version-10 layer holding one grid.
Part oneGrid(const Part& nodes, const Part& texture = {})
{
    // Captured by value: the lambda runs after this function has returned, when references to the
    // two parts would be dangling.
    return [=](QlwBytes& b) {
        b.i32(4).u8(0);
        for (int i = 0; i < 3; ++i)
            b.rgbRecord(0, 0, 0);
        b.i32(1);
        b.i32(10)
            .i32(docW)
            .i32(docH)
            .f64(315)
            .f64(0.7)
            .f64(-0.7)
            .u8(0)
            .f64(20)
            .f64(10)
            .i32(4)
            .f64(100)
            .i32(0)
            .u8(0);
        b.u8(1).i32(1);
        gridRecord(b, 10, nodes, texture);
        // The layer's closing fields in the order of layerRecord: model mask on, the extra
        // integer, no retouch pictures, and a last 0 with no data behind it. The selected index
        // and the five ruler integers, as 20 zero bytes, then end the section.
        b.u8(1).i32(0).u8(0).i32(0);
        b.i32(0).zeros(20);
    };
}

// Calls readDocument directly, which also gives the text of the failure. The palette and the
// header are dropped, as the tests that use this look only at the document, the code, the position
// and the reason.
int readDoc(const QByteArray& bytes, TN3D& doc, qint64* pos = nullptr, QString* reason = nullptr)
{
    Palette palette;
    auto buf = openBuffer(bytes);
    ByteReader in(buf.get());
    std::uint8_t header[32];
    int rc = readDocument(in, doc, palette, header, reason);
    if (pos)
        *pos = buf->pos();
    return rc;
}

} // namespace

TEST(DocumentVersions, ErrorsReturnTheirCodesWithoutReadingFurther)
{
    struct Case {
        const char* name;
        int fileVersion;
        int docVersion;
        int code;
        // True when the file version alone settles the matter, so that nothing after the 32 header
        // bytes is touched.
        bool stopsAfterHeader;
        // Rows that leave these out get the normal size; the last three override them to show
        // which check comes first.
        int width = docW;
        int height = docH;
    } cases[] = {
        {"file 251", 251, 300, DocumentResult::versionTooNew, true},
        {"document 99", 250, 99, DocumentResult::versionTooOld, false},
        {"document 301", 250, 301, DocumentResult::versionTooNew, false},
        // A header size that no picture can have fails only after the version checks.
        {"document 99 of no size", 250, 99, DocumentResult::versionTooOld, false, 0, 0},
        {"document 301 beyond the limits", 250, 301, DocumentResult::versionTooNew, false, 70000, 70000},
        {"document 300 of no size", 250, 300, DocumentResult::readError, false, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = doc300({}, {}, {}, c.fileVersion, c.docVersion, c.width, c.height);
        TN3D doc;
        qint64 pos = 0;
        EXPECT_EQ(readDoc(bytes, doc, &pos), c.code);
        // The version is the last field read (the document version sits after the reserved block).
        const qint64 versionEnd = 32 + 2 + 8 + 256 * 53 + 2 + 8000 + 4;
        // The sum is 21616. Stopping there shows that no picture was touched, even where the size
        // in the header is impossible.
        EXPECT_EQ(pos, c.stopsAfterHeader ? 32 : versionEnd);
    }
}

TEST(DocumentSections, AnEmptyLayerSectionIsOneIntegerAndThePointMapsFollow)
{
    const QByteArray bytes = doc300(
        {}, [](QlwBytes& b) { b.i32(0); },
        [](QlwBytes& b) {
            b.i32(1).i32(1).i32(1).point(8, 9).f64(2.0).u8(3);
            b.imageBlock(filled(docW, docH, QImage::Format_Mono, 0));
        });
    TN3D doc;
    qint64 pos = 0;
    ASSERT_EQ(readDoc(bytes, doc, &pos), DocumentResult::ok);
    // With no layers, the section's single integer is followed at once by the point maps; reading
    // anything more for the section would miss the end of the file.
    EXPECT_EQ(pos, bytes.size());
    EXPECT_TRUE(doc.layers.empty());
    EXPECT_FALSE(doc.retouchedPhoto);
    ASSERT_EQ(doc.pointMaps.size(), 1u);
    EXPECT_EQ(doc.pointMaps[0].mapPoints[0], QPoint(8, 9));
    // The five pixels are the top five bits of the byte, hence 0xF8; the low three are padding and
    // may hold anything.
    EXPECT_EQ(doc.modelMask.constScanLine(0)[0] & 0xF8, 0);
}

TEST(DocumentNodes, CountsBelowTwoConsumeTheStoredNodesAndLeaveNoLattice)
{
    struct Case {
        const char* name;
        int columns;
        int rows;
        // A node takes 40 bytes and at least one is stored: 1 x 5 gives 200 bytes, while 0 x 7 and
        // 3 x 0 still give 40.
        int storedBytes;
    } cases[] = {
        {"one column of five", 1, 5, 5 * 40},
        {"no nodes", 0, 7, 40},
        {"no rows", 3, 0, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes =
            doc300({}, oneGrid([&](QlwBytes& b) {
                       // The filler is not zero, so a reader that leaves part of it unread takes
                       // 0x7F bytes for the fields that follow and fails the checks below.
                       b.i32(1).u8(1).i32(c.columns).i32(c.rows).raw(QByteArray(c.storedBytes, '\x7F'));
                   }));
        TN3D doc;
        qint64 pos = 0;
        ASSERT_EQ(readDoc(bytes, doc, &pos), DocumentResult::ok);
        EXPECT_EQ(pos, bytes.size());
        const Data3D3& grid = *doc.layers.at(0)->grids.at(0);
        EXPECT_FALSE(grid.hasLattice());
        // The stored counts are not kept: 1 x 5 becomes 0, so the counts agree with the empty node
        // array.
        EXPECT_EQ(grid.xUnitCount, 0);
        EXPECT_TRUE(grid.nodes.empty());
        // The fields after the nodes are in step.
        EXPECT_EQ(grid.textureSlot, 2);
        EXPECT_EQ(grid.threshold, 99);
    }
}

TEST(DocumentLimits, HostileSizesAndCountsAreReadErrors)
{
    // A sound canvas and photograph, so that in the picture cases the fault is confined to the one
    // block being tested.
    const Part validCanvas = [](QlwBytes& b) {
        b.imageBlock(filled(docW, docH, QImage::Format_ARGB32, 0xFF000000u));
    };
    const Part validPhoto = [](QlwBytes& b) {
        b.imageBlock(filled(docW, docH, QImage::Format_RGB32, 0xFF000000u));
    };
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"null photo", doc300([&](QlwBytes& b) {
             validCanvas(b);
             // The length 4 is right: qCompress turns no data into four zero bytes. The block is
             // well formed, and what is refused is a photograph of no size.
             b.i32(0).i32(0).i32(5).i32(4).raw(qCompress(QByteArray()).prepend(QByteArray()));
         })},
        {"photo of another size", doc300([&](QlwBytes& b) {
             validCanvas(b);
             b.imageBlock(filled(docW - 1, docH, QImage::Format_RGB32, 0xFF000000u));
         })},
        {"one-bit canvas", doc300([&](QlwBytes& b) {
             b.imageBlock(filled(docW, docH, QImage::Format_Mono, 0));
             validPhoto(b);
         })},
        {"picture beyond the limits", doc300([&](QlwBytes& b) {
             validCanvas(b);
             b.i32(70000).i32(1).i32(4).i32(0);
         })},
        {"stored row longer than the picture's", doc300([&](QlwBytes& b) {
             validCanvas(b);
             // Rows of 24 bytes for a picture whose rows hold 5 x 4 = 20.
             rowBlock(b, docW, docH, QImage::Format_RGB32, docW * 4 + 4, docW * 4 + 4);
         })},
        {"row that inflates short", doc300([&](QlwBytes& b) {
             validCanvas(b);
             // The block declares rows of 20 bytes, but the stream yields only 19.
             rowBlock(b, docW, docH, QImage::Format_RGB32, docW * 4, docW * 4 - 1);
         })},
        {"whole data shorter than width x 4 x height", doc300([&](QlwBytes& b) {
             // Two rows' worth of data, 40 bytes, where three rows need 60.
             QByteArray packed = qCompress(QByteArray(docW * 4 * (docH - 1), '\x22'));
             b.i32(docW).i32(docH).i32(QImage::Format_ARGB32).i32(packed.size()).raw(packed);
             validPhoto(b);
         })},
        {"compressed data that claims a huge picture", doc300([&](QlwBytes& b) {
             // A picture of 16000 x 16000 x 4 = 1,024,000,000 bytes backed by 100 bytes, far more
             // than deflate could expand them to.
             b.i32(16000).i32(16000).i32(QImage::Format_ARGB32).i32(100).zeros(100);
             validPhoto(b);
         })},
        {"1001 point maps", doc300({}, {}, [](QlwBytes& b) { b.i32(1001).zeros(1001 * 8 + 64); })},
        {"negative point map size", doc300({}, {}, [](QlwBytes& b) { b.i32(1).i32(-1).i32(-1).zeros(64); })},
        {"point map longer than the file", doc300({}, {}, [](QlwBytes& b) { b.i32(1).i32(1000).i32(1000); })},
        {"negative node count",
         doc300({}, oneGrid([](QlwBytes& b) { b.i32(1).u8(1).i32(-1).i32(2).zeros(80); }))},
        {"overflowing node count",
         doc300({}, oneGrid([](QlwBytes& b) { b.i32(1).u8(1).i32(0x7FFFFFFF).i32(0x7FFFFFFF).zeros(80); }))},
        {"node array longer than the file",
         doc300({}, oneGrid([](QlwBytes& b) { b.i32(1).u8(1).i32(1000).i32(1000); }))},
        {"layer count beyond the file", doc300({}, [](QlwBytes& b) { b.i32(1).u8(0).zeros(12).i32(1000); })},
        {"layer larger than the document",
         doc300(
             {},
             [](QlwBytes& b) { b.i32(4).u8(0).zeros(48).i32(1).i32(10).i32(70000).i32(70000).zeros(64); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TN3D doc;
        QString reason;
        EXPECT_EQ(readDoc(c.bytes, doc, nullptr, &reason), DocumentResult::readError);
        // A refusal must also say why, since callers can ask for the text.
        EXPECT_FALSE(reason.isEmpty());
    }
}

TEST(DocumentLimits, AThousandPointMapsAreAccepted)
{
    const QByteArray bytes = doc300({}, {}, [](QlwBytes& b) {
        // The largest accepted count; the case with 1001 maps above is the first one refused. Maps
        // of size 0 by 0 take only their two counts, which keeps the file small.
        b.i32(1000);
        for (int i = 0; i < 1000; ++i)
            b.i32(0).i32(0);
        b.imageBlock(filled(docW, docH, QImage::Format_Mono, 1));
    });
    TN3D doc;
    ASSERT_EQ(readDoc(bytes, doc), DocumentResult::ok);
    EXPECT_EQ(doc.pointMapCount, 1000);
}

TEST(DocumentImages, StoredRowsShorterThanThePicturesLeaveTheRestZero)
{
    const QByteArray bytes =
        doc300({}, oneGrid({}, [](QlwBytes& b) { rowBlock(b, 2, 2, QImage::Format_RGB32, 4, 4); }));
    TN3D doc;
    ASSERT_EQ(readDoc(bytes, doc), DocumentResult::ok);
    // A row of two pixels needs 8 bytes and only 4 are stored. The first pixel takes the stored
    // 0x11 bytes and the second stays zero; both show an alpha of 0xFF because RGB32 pixels are
    // opaque.
    const QImage& texture = doc.layers.at(0)->grids.at(0)->texture;
    ASSERT_EQ(texture.size(), QSize(2, 2));
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(texture.pixel(0, y), 0xFF111111u);
        EXPECT_EQ(texture.pixel(1, y), 0xFF000000u);
    }
}

// Rows stored as the same bytes as the row before are not inflated again but copied; a
// damaged stream repeated is still refused at its first row.
TEST(DocumentImages, RepeatedRowStreamsReadAsTheirRowsAndFailAtTheFirstDamagedOne)
{
    QImage mask = filled(40, 6, QImage::Format_Mono, 0);
    // Rows 1, 3 and 4 repeat the row before them. Row 5 equals row 0 but not row 4, so a reader
    // that copied the previous row there would be wrong.
    const int pattern[6] = {0, 0, 1, 1, 1, 0};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 40; ++x)
            mask.setPixel(x, y, pattern[y] ? (x % 3 == 0) : (x < 20));
    const QByteArray good = doc300({}, oneGrid({}, [&](QlwBytes& b) { b.imageBlock(mask); }));
    TN3D doc;
    ASSERT_EQ(readDoc(good, doc), DocumentResult::ok);
    // The texture field carries the mask because its size, here 40 x 6, is not tied to that of the
    // document.
    const QImage& texture = doc.layers.at(0)->grids.at(0)->texture;
    ASSERT_EQ(texture.size(), mask.size());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(texture.pixelIndex(x, y), mask.pixelIndex(x, y)) << x << "," << y;

    // Row 0 whole, rows 1 and 2 the same stream of half a row.
    const QByteArray damaged = doc300({}, oneGrid({}, [](QlwBytes& b) {
                                          // Eight one-bit pixels make a row of 4 bytes, as image
                                          // rows are padded to 32 bits. The half stream inflates
                                          // to 2 bytes.
                                          b.i32(8).i32(3).i32(QImage::Format_Mono).i32(4);
                                          const QByteArray whole = qCompress(QByteArray(4, '\x11'));
                                          const QByteArray half = qCompress(QByteArray(2, '\x11'));
                                          b.i32(whole.size()).raw(whole);
                                          b.i32(half.size()).raw(half);
                                          b.i32(half.size()).raw(half);
                                      }));
    TN3D broken;
    QString reason;
    EXPECT_EQ(readDoc(damaged, broken, nullptr, &reason), DocumentResult::readError);
    // The message must name row 1. Naming row 2 would mean that the first damaged row had been
    // accepted and only its repeat refused.
    EXPECT_EQ(reason, QStringLiteral("row 1 of the image block is shorter than 4 bytes"));
}

TEST(DocumentImages, ABlockOfUnknownFormatIsANullImageAndTheReadGoesOn)
{
    // Format 0 is QImage's invalid format, yet the block has a proper size and complete rows, so
    // its end can still be found.
    const QByteArray bytes = doc300({}, oneGrid({}, [](QlwBytes& b) { rowBlock(b, 2, 2, 0, 8, 8); }));
    TN3D doc;
    ASSERT_EQ(readDoc(bytes, doc), DocumentResult::ok);
    const Data3D3& grid = *doc.layers.at(0)->grids.at(0);
    EXPECT_TRUE(grid.texture.isNull());
    // The grid's last field comes out right only if the rows of the unusable block were passed
    // over in full.
    EXPECT_EQ(grid.textureSlot, 2);
}

// Not a check: with QORVA_WRITE_SEEDS set to a folder, the hand-made documents are written there
// as seeds for the document fuzz target.
TEST(DocumentFixtures, WrittenAsFuzzSeedsWhenAsked)
{
    const QString folder = qEnvironmentVariable("QORVA_WRITE_SEEDS");
    if (folder.isEmpty())
        GTEST_SKIP();
    for (const DocCase& c : docCases) {
        // The folder must already exist, because opening a file for writing does not create it. An
        // older seed of the same name is overwritten.
        QFile file(folder + QStringLiteral("/hand-%1.qlw").arg(QLatin1String(c.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(buildDocument(c));
    }
}
