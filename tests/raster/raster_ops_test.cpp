/*
 * Checks raster operations between one-bit masks and 32-bit pictures, at the origin and at an
 * offset, plus the copying of a rectangle out of a picture. Mask cases start from seeded random
 * masks, work out the expected result one bit or one byte at a time, run the operation on the
 * destination and compare the rows as raw bytes. Colour cases use flat fills or pixels with known
 * values and compare against constants. The source's format and the destination's together decide
 * what a code does, so the same code is tried on several pairings.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raster/raster_ops.h"

namespace {

// Random bytes over whole rows, padding included, so bits past the width are exercised.
QImage randomMask(int width, int height, unsigned seed)
{
    QImage mask(width, height, QImage::Format_Mono);
    // The engine's sequence for a seed is fixed by the standard, so a failing seed gives the same
    // mask again on any platform.
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < mask.bytesPerLine(); ++i)
            mask.scanLine(y)[i] = static_cast<uchar>(random());
    return mask;
}

bool bitAt(const QImage& mask, int x, int y)
{
    // Format_Mono keeps the leftmost pixel in the high bit: x = 10 reads byte 1 with 0x80 >> 2 =
    // 0x20. The width is not checked, so x may also name a padding bit of the row.
    return mask.constScanLine(y)[x / 8] & (0x80 >> (x % 8));
}

void clearBit(QImage& mask, int x, int y)
{
    mask.scanLine(y)[x / 8] &= static_cast<uchar>(~(0x80 >> (x % 8)));
}

int rowBytes(const QImage& image)
{
    // Rounds up to whole bytes, so 13 pixels take 2 and 17 take 3. This is often less than
    // bytesPerLine(), which QImage pads to a multiple of four.
    return (image.width() + 7) / 8;
}

// Compares the meaningful bytes of each row (ceil(width / 8)), padding bits included.
void expectSameRows(const QImage& actual, const QImage& expected)
{
    // The sizes must agree before the loops use the actual picture's bounds to read the expected
    // one. A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (int y = 0; y < actual.height(); ++y)
        for (int i = 0; i < rowBytes(actual); ++i)
            ASSERT_EQ(actual.constScanLine(y)[i], expected.constScanLine(y)[i])
                << "row " << y << " byte " << i;
}

// The offset x, y is where the source's top left pixel lands in the destination. The per-bit
// reference divides and shifts by it directly, so it must not be negative.
struct OffsetCase {
    int sourceWidth, sourceHeight, destinationWidth, destinationHeight, x, y;
};

class MaskAndAt : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(MaskAndAt, MatchesPerBitReference)
{
    const OffsetCase c = GetParam();
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const QImage source = randomMask(c.sourceWidth, c.sourceHeight, seed);
        // A deep copy, compared at the end to show that the operation leaves its source alone,
        // padding bits included.
        const QImage sourceBefore = source.copy();
        QImage destination = randomMask(c.destinationWidth, c.destinationHeight, seed + 100);
        QImage expected = destination.copy();
        // Slow reference: every zero pixel of the source clears the destination bit it
        // lands on, as long as that bit lies inside the destination's row bytes.
        for (int r = 0; r < c.sourceHeight && c.y + r < c.destinationHeight; ++r)
            for (int col = 0; col < c.sourceWidth; ++col) {
                const int X = c.x + col;
                // The limit is the row's bytes, not its width. A 13-wide source at x = 11 on a
                // 21-wide destination reaches bits 11 to 23, and the padding bits 21 to 23 are
                // cleared like the others. Source bits past the source's own width never clear
                // anything, since col stops at sourceWidth.
                if (X < 8 * rowBytes(expected) && !bitAt(source, col, r))
                    clearBit(expected, X, c.y + r);
            }
        rasterOpAt(destination, c.x, c.y, source, RasterCode::And);
        expectSameRows(destination, expected);
        expectSameRows(source, sourceBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OddWidthsAndOffsets, MaskAndAt,
    ::testing::Values(OffsetCase{16, 3, 40, 5, 8, 1},  // byte-aligned, whole bytes
                      OffsetCase{10, 4, 30, 6, 3, 2},  // the 10-wide case at x = 3
                      OffsetCase{13, 5, 21, 5, 11, 0}, // runs past the destination row
                      OffsetCase{1, 2, 9, 3, 7, 1},    // one pixel at the last bit of a byte
                      OffsetCase{17, 6, 17, 4, 0, 0},  // source taller than destination
                      OffsetCase{9, 3, 12, 8, 5, 6},   // rows run past the bottom
                      OffsetCase{24, 2, 20, 2, 16, 0}, // whole bytes beyond the row
                      OffsetCase{7, 3, 50, 3, 44, 0},
                      // Rows long enough to go eight bytes at a time, shifted
                      // and aligned, the end inside or past the row.
                      OffsetCase{203, 3, 300, 4, 5, 1}, OffsetCase{200, 2, 230, 2, 13, 0},
                      OffsetCase{256, 2, 300, 2, 16, 0}, OffsetCase{161, 2, 181, 2, 7, 0},
                      OffsetCase{130, 2, 300, 2, 0, 0}),
    [](const auto& info) {
        const OffsetCase& c = info.param;
        // Test names may hold only letters, digits and underscores and must be unique, as in
        // w16_at8_1_onto40x5. The source height is left out, so two cases that differ in nothing
        // else would clash.
        return "w" + std::to_string(c.sourceWidth) + "_at" + std::to_string(c.x) + "_" + std::to_string(c.y) +
               "_onto" + std::to_string(c.destinationWidth) + "x" + std::to_string(c.destinationHeight);
    });

TEST(RasterOpAt, TenWideMaskAtThreeClearsOnlyUnderItsZeroBits)
{
    QImage source(10, 1, QImage::Format_Mono);
    source.fill(1);
    source.scanLine(0)[0] = static_cast<uchar>(~(0x80 >> 6)); // pixel 6 is 0
    source.scanLine(0)[1] = 0x00; // pixels 8, 9 are 0; the six bits past the width too
    QImage destination(24, 1, QImage::Format_Mono);
    destination.fill(1);
    // Source pixels 6, 8 and 9 land on 9, 11 and 12. The six zero bits past the width would land
    // on 13 to 18 if they were taken for pixels, which the checks of row[1] and row[2] would
    // catch.
    rasterOpAt(destination, 3, 0, source, RasterCode::And);
    const uchar* row = destination.constScanLine(0);
    EXPECT_EQ(row[0], 0xFF);
    EXPECT_EQ(row[1], 0xFF & ~(0x80 >> 1) & ~(0x80 >> 3) & ~(0x80 >> 4)); // pixels 9, 11, 12
    EXPECT_EQ(row[2], 0xFF);
    // The zero bits past the width must still be there: they are to be ignored, not set to one in
    // the source.
    EXPECT_EQ(source.constScanLine(0)[1], 0x00);
}

TEST(RasterOpAt, OtherCodesLeaveMasksAlone)
{
    const QImage source = randomMask(12, 3, 5);
    QImage destination = randomMask(20, 4, 6);
    const QImage before = destination.copy();
    // At an offset these two codes change nothing between masks, whereas rasterOp without an
    // offset does carry out MergePaint on a pair of masks.
    rasterOpAt(destination, 3, 1, source, RasterCode::MergePaint);
    rasterOpAt(destination, 3, 1, source, RasterCode::Invert);
    expectSameRows(destination, before);
}

TEST(RasterOpAt, AndMaskOntoColourClipsAtTheEdges)
{
    QImage destination(6, 4, QImage::Format_ARGB32);
    destination.fill(0x80112233);
    QImage source(4, 3, QImage::Format_Mono);
    source.fill(0); // every bit clears
    rasterOpAt(destination, 4, 2, source, RasterCode::And);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            // The 4 x 3 source at (4, 2) overhangs the 6 x 4 picture, so just columns 4 and 5 of
            // rows 2 and 3 are hit. A zero bit blackens the colour and keeps the alpha of 0x80.
            const QRgb expected = (x >= 4 && y >= 2) ? 0x80000000u : 0x80112233u;
            EXPECT_EQ(reinterpret_cast<const QRgb*>(destination.constScanLine(y))[x], expected)
                << x << "," << y;
        }
}

struct MaskCase {
    const char* name;
    std::uint32_t code;
    int sourceWidth, sourceHeight;
    // Cases that leave this out get a 13-pixel row: two bytes, the last three bits being padding.
    int destinationWidth = 13;
};

class MaskOntoMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskOntoMask, CombinesWholeRowBytes)
{
    const MaskCase c = GetParam();
    const QImage source = randomMask(c.sourceWidth, c.sourceHeight, 11);
    QImage destination = randomMask(c.destinationWidth, 5, 12);
    QImage expected = destination.copy();
    // Only rows and bytes present in both masks are combined; the rest of the destination stays.
    // Unlike the offset form, padding bits of the source count here: a 5-wide source changes all
    // eight bits of the first destination byte and none of the second.
    for (int y = 0; y < std::min(5, c.sourceHeight); ++y)
        for (int i = 0; i < std::min(rowBytes(expected), rowBytes(source)); ++i) {
            uchar& d = expected.scanLine(y)[i];
            const uchar s = source.constScanLine(y)[i];
            if (c.code == RasterCode::And)
                d &= s;
            else if (c.code == RasterCode::MergePaint)
                d |= static_cast<uchar>(~s);
        }
    // Invert matches neither branch above, so its expected mask is the untouched destination, and
    // the call must still return true.
    EXPECT_TRUE(rasterOp(destination, source, c.code));
    expectSameRows(destination, expected);
}

// The two wide cases swap their widths, so the shorter row, 24 bytes against 29, is once the
// source's and once the destination's.
INSTANTIATE_TEST_SUITE_P(Codes, MaskOntoMask,
                         ::testing::Values(MaskCase{"And", RasterCode::And, 13, 5},
                                           MaskCase{"MergePaint", RasterCode::MergePaint, 13, 5},
                                           MaskCase{"MissingSourceRows", RasterCode::And, 13, 2},
                                           MaskCase{"NarrowSource", RasterCode::MergePaint, 5, 5},
                                           MaskCase{"InvertUnsupported", RasterCode::Invert, 13, 5},
                                           // Eight bytes at a time and a tail.
                                           MaskCase{"WideAnd", RasterCode::And, 190, 5, 230},
                                           MaskCase{"WideMergePaint", RasterCode::MergePaint, 230, 5, 190}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RasterOp, MaskSourceOntoColour)
{
    // For And, MergePaint and Invert the colours follow from reading a mask bit as black (0) or
    // white (1): Invert with 1 gives 0x123456 ^ 0xFFFFFF = 0xEDCBA9. And and Invert keep the alpha
    // of 0x40, while MergePaint makes the pixel opaque even where the colour stays. NotCopy from a
    // mask leaves the picture as it was.
    struct Case {
        std::uint32_t code;
        int fill;
        QRgb expected;
    } cases[] = {
        {RasterCode::MergePaint, 0, 0xFFFFFFFF}, {RasterCode::MergePaint, 1, 0xFF123456},
        {RasterCode::And, 0, 0x40000000},        {RasterCode::And, 1, 0x40123456},
        {RasterCode::Invert, 1, 0x40EDCBA9},     {RasterCode::Invert, 0, 0x40123456},
        {RasterCode::NotCopy, 0, 0x40123456},
    };
    for (const Case& c : cases) {
        QImage destination(11, 3, QImage::Format_ARGB32);
        destination.fill(0x40123456);
        QImage source(11, 3, QImage::Format_Mono);
        source.fill(c.fill);
        rasterOp(destination, source, c.code);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x)
                ASSERT_EQ(reinterpret_cast<const QRgb*>(destination.constScanLine(y))[x], c.expected)
                    << std::hex << c.code << " fill " << c.fill;
    }
}

TEST(RasterOp, MaskBitsPickPixels)
{
    QImage destination(10, 1, QImage::Format_ARGB32);
    destination.fill(0x80102030);
    QImage source(10, 1, QImage::Format_Mono);
    source.fill(1);
    // Pixels 7 and 8 lie on either side of a byte boundary, so a wrong bit order or byte step
    // would turn the wrong pixel white.
    source.scanLine(0)[1] = 0x7F; // pixel 8 is 0
    rasterOp(destination, source, RasterCode::MergePaint);
    const auto* row = reinterpret_cast<const QRgb*>(destination.constScanLine(0));
    EXPECT_EQ(row[7], 0xFF102030u);
    EXPECT_EQ(row[8], 0xFFFFFFFFu);
    EXPECT_EQ(row[9], 0xFF102030u);
}

TEST(RasterOp, ColourOntoMaskDoesNothing)
{
    QImage destination = randomMask(9, 2, 3);
    const QImage before = destination.copy();
    QImage source(9, 2, QImage::Format_ARGB32);
    // Opaque black would clear mask bits if And were carried out, so an unchanged mask shows that
    // nothing was drawn.
    source.fill(0xFF000000);
    rasterOp(destination, source, RasterCode::And);
    expectSameRows(destination, before);
}

TEST(RasterOp, ColourCodesUseTheRasterCompositionModes)
{
    // Both colours are opaque and the result must be too, although a plain ~s or s ^ d would zero
    // the top byte; hence the forced 0xFF in the table. For example, And gives 0xFF002000 and
    // Invert 0xFF3F9C5F.
    const QRgb s = 0xFF0F3C55, d = 0xFF30A00A;
    struct Case {
        std::uint32_t code;
        QRgb expected;
    } cases[] = {
        {RasterCode::And, 0xFF000000 | (s & d)},
        {RasterCode::MergePaint, 0xFF000000 | (~s | d)},
        {RasterCode::NotCopy, 0xFF000000 | ~s},
        {RasterCode::Invert, 0xFF000000 | ((s ^ d) & 0xFFFFFF)},
    };
    for (const Case& c : cases) {
        QImage destination(5, 2, QImage::Format_ARGB32);
        destination.fill(d);
        QImage source(5, 2, QImage::Format_ARGB32);
        source.fill(s);
        rasterOp(destination, source, c.code);
        EXPECT_EQ(destination.pixel(4, 1), c.expected) << std::hex << c.code;
    }
}

TEST(RasterOp, CopyScalesTheSourceToTheDestination)
{
    QImage source(2, 2, QImage::Format_ARGB32);
    const QRgb colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (int i = 0; i < 4; ++i)
        reinterpret_cast<QRgb*>(source.scanLine(i / 2))[i % 2] = colours[i];
    QImage destination(6, 6, QImage::Format_ARGB32);
    destination.fill(0xFF000000);
    rasterOp(destination, source, RasterCode::Copy);
    // Each source pixel becomes a 3 x 3 block: (4, 1) takes colours[0 * 2 + 1], green. The exact
    // comparison allows no blended colours where blocks meet.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(destination.pixel(x, y), colours[(y / 3) * 2 + x / 3]) << x << "," << y;
}

// The warp samples an opaque design itself instead of a copy made this way; that is sound
// only while the copy keeps every colour bit, whatever the unused top byte holds. Widths
// around the vector steps of the blit, and a source whose rows carry padding.
TEST(RasterOp, CopyOfAnOpaquePictureOntoAClearedOneKeepsEveryColourBit)
{
    std::mt19937 rng(12);
    for (int width : {1, 3, 7, 16, 33, 1024}) {
        std::vector<std::uint32_t> buffer(std::size_t(width + 5) * 19);
        for (std::uint32_t& v : buffer)
            v = rng();
        // The picture only wraps the buffer, which therefore has to outlive it. The stride of
        // width + 5 pixels leaves five random pixels after each row that must not show up in the
        // copy.
        const QImage source(reinterpret_cast<const uchar*>(buffer.data()), width, 19, (width + 5) * 4,
                            QImage::Format_RGB32);
        QImage copy(source.size(), source.format());
        copy.fill(0);
        rasterOp(copy, source, RasterCode::Copy);
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(reinterpret_cast<const QRgb*>(copy.constScanLine(y))[x] & 0xFFFFFFu,
                          reinterpret_cast<const QRgb*>(source.constScanLine(y))[x] & 0xFFFFFFu)
                    << width << ": " << x << "," << y;
    }
}

TEST(RasterOpAt, CopyPlacesTheSourceAtTheOffset)
{
    QImage source(2, 3, QImage::Format_ARGB32);
    source.fill(0xFFABCDEF);
    QImage destination(5, 5, QImage::Format_ARGB32);
    destination.fill(0xFF000000);
    rasterOpAt(destination, 2, 1, source, RasterCode::Copy);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            // With an offset, Copy keeps the source's size instead of stretching it: 2 x 3 pixels
            // at (2, 1) cover columns 2 and 3 of rows 1 to 3.
            const bool inside = x >= 2 && x < 4 && y >= 1 && y < 4;
            ASSERT_EQ(destination.pixel(x, y), inside ? 0xFFABCDEFu : 0xFF000000u);
        }
}

TEST(CopyRegion, TakesTheRectangleAtTheOffset)
{
    QImage source(6, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            reinterpret_cast<QRgb*>(source.scanLine(y))[x] = 0xFF000000u | (y << 8) | x;
    // The destination's size sets how much is taken, and the offset counts within the source, not
    // the destination as in rasterOpAt. Each source pixel holds its own row in green and column in
    // blue, so destination (0, 0) must read 0xFF000102, from column 2 of row 1.
    QImage destination(3, 2, QImage::Format_ARGB32);
    destination.fill(0);
    EXPECT_TRUE(copyRegion(destination, 2, 1, source));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(destination.pixel(x, y), 0xFF000000u | ((y + 1) << 8) | (x + 2));
}

} // namespace
