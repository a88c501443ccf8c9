/*
 * Checks the bitmap holder in memory, with no image files involved: creation and release, the
 * colour table, locking, row copies, whole planes, filling and blitting. Each test makes its own
 * holders, so no state passes from one test to another. Pixels are mostly read back as raw bytes
 * through constScanLine, so the expected values fix the memory layout as well as the result. Many
 * of the widths leave padding at the end of a row, which makes a mix-up of width and row length
 * show.
 */
#include "input/imaging_bitmap.h"

#include "input/packed_block.h"
#include "tests/input/byte_fixture.h"

#include <gtest/gtest.h>

namespace {
TEST(ImagingBitmap, RowLengthsAtOddWidths)
{
    struct Case {
        int width, depth, bytes;
    };
    // A row is rounded up to whole groups of 32 bits: 33 pixels at 1 bit need two groups, so 8
    // bytes, and 1001 pixels at 24 bits need 3003 bytes, so 3004.
    const Case cases[] = {{1, 1, 4},        {32, 1, 4}, {33, 1, 8},  {3, 4, 4},      {9, 4, 8},   {1, 8, 4},
                          {4, 8, 4},        {5, 8, 8},  {7, 8, 8},   {1, 24, 4},     {3, 24, 12}, {5, 24, 16},
                          {1001, 24, 3004}, {3, 16, 8}, {3, 32, 12}, {1000, 8, 1000}};
    for (const Case& c : cases) {
        EXPECT_EQ(ImagingBitmap::rowBytes(c.width, c.depth), c.bytes) << c.width << "x" << c.depth;
        ImagingBitmap b;
        ASSERT_TRUE(b.create(c.width, 3, c.depth));
        EXPECT_EQ(b.bytesPerLine(), c.bytes);
        EXPECT_EQ(b.scanLine(1) - b.scanLine(0), c.bytes);
        EXPECT_EQ(b.bitsPerPixel(), c.depth);
        EXPECT_EQ(b.width(), c.width);
        EXPECT_EQ(b.height(), 3);
    }
}

TEST(ImagingBitmap, CreateRefusesImpossibleBitmaps)
{
    const int cases[][3] = {{0, 5, 8}, {5, 0, 8},     {-1, 5, 8},        {5, 5, 7},
                            {5, 5, 0}, {70000, 1, 8}, {20000, 20000, 24}};
    for (const auto& c : cases) {
        ImagingBitmap b;
        EXPECT_FALSE(b.create(c[0], c[1], c[2])) << c[0] << "x" << c[1] << "x" << c[2];
        EXPECT_FALSE(b.isAllocated());
        EXPECT_EQ(b.bitsPerPixel(), 0);
    }
}

TEST(ImagingBitmap, CreateWithColoursAndFree)
{
    quint8 table[1024];
    for (int i = 0; i < 1024; ++i)
        table[i] = quint8(i * 7);
    ImagingBitmap b;
    b.free(); // a new holder stays as it is
    EXPECT_FALSE(b.isAllocated());
    EXPECT_EQ(b.width(), 0);
    ASSERT_TRUE(b.create(3, 2, 8, table));
    quint8 back[1024] = {};
    b.colours(0, 256, back);
    EXPECT_EQ(0, memcmp(back, table, 1024));
    quint8 two[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Only entries 254 and 255 exist from here on, so two of the five asked for are taken and 8
    // source bytes are enough. Entry 255 gets the second group of four, which starts with 5.
    b.setColours(254, 5, two); // clipped to the table
    b.colours(255, 1, back);
    EXPECT_EQ(back[0], 5);
    b.free();
    EXPECT_FALSE(b.isAllocated());
    EXPECT_EQ(b.bitsPerPixel() + b.width() + b.height(), 0);
    std::fill(std::begin(back), std::end(back), 0x5A);
    b.colours(0, 256, back);
    EXPECT_EQ(back[0], 0x5A);
    EXPECT_FALSE(b.lock());
}

TEST(ImagingBitmap, LockNesting)
{
    ImagingBitmap b;
    ASSERT_TRUE(b.create(5, 2, 8));
    // row gives a pointer only while a lock is held. Locks are counted, so the row buffer outlives
    // the inner unlock and goes with the last one.
    EXPECT_EQ(b.row(0), nullptr);
    ASSERT_TRUE(b.lock());
    ASSERT_TRUE(b.lock());
    EXPECT_EQ(b.lockCount(), 2);
    b.unlock();
    EXPECT_EQ(b.lockCount(), 1);
    EXPECT_NE(b.rowBuffer(), nullptr);
    b.unlock();
    EXPECT_EQ(b.lockCount(), 0);
    EXPECT_EQ(b.rowBuffer(), nullptr);
    b.unlock();
    EXPECT_EQ(b.lockCount(), 0);
}

TEST(ImagingBitmap, RowCopiesAndPutRowWritesBack)
{
    ImagingBitmap b;
    ASSERT_TRUE(b.create(5, 3, 8));
    ASSERT_TRUE(b.lock());
    quint8* r = b.row(1);
    ASSERT_NE(r, nullptr);
    r[0] = 9;
    EXPECT_EQ(b.constScanLine(1)[0], 0); // a copy until it is put
    b.putRow(2);
    EXPECT_EQ(b.constScanLine(2)[0], 9);
    EXPECT_EQ(b.row(3), nullptr);
    EXPECT_EQ(b.row(-1), nullptr);
    b.unlock();
}

TEST(ImagingBitmap, PutPlaneBothOrders)
{
    // Three rows of 5 bytes in a source 6 bytes apart; the bitmap rows are 8 bytes.
    QByteArray data;
    for (int y = 0; y < 3; ++y)
        data.append(QByteArray(5, char('a' + y))).append('#');
    for (bool bottomUp : {false, true}) {
        ImagingBitmap b;
        ASSERT_TRUE(b.create(5, 3, 8));
        b.putPlane(reinterpret_cast<const quint8*>(data.constData()), 6, bottomUp);
        for (int y = 0; y < 3; ++y) {
            char want = char('a' + (bottomUp ? 2 - y : y));
            // All 6 bytes of a source row are copied, the '#' past the width included, because the
            // bitmap row has room for 8; the last two bytes stay zero.
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(b.constScanLine(y)), 8),
                      QByteArray(5, want) + '#' + QByteArray(2, 0))
                << y << bottomUp;
        }
    }
}

TEST(ImagingBitmap, ReadPackedPlane)
{
    ImagingBitmap b;
    ASSERT_TRUE(b.create(7, 4, 24)); // 21 pixel bytes in rows of 24
    const int size = b.bytesPerLine() * b.height();
    QByteArray plane(size, 0);
    for (int i = 0; i < size; ++i)
        plane[i] = char(i / 3);
    for (int mode : {0, 2}) {
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        ByteWriter out(&buf);
        ASSERT_TRUE(writePackedBlock(out, plane.constData(), size, mode));
        auto rd = readBuffer(buf.data());
        ByteReader in(rd.get());
        ASSERT_TRUE(b.readPackedPlane(in, mode));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(b.constScanLine(0)), size), plane);
        // Cut short: false, and the bitmap keeps what it had.
        b.fillRect(0, 0, 7, 4, 0x000000);
        auto cut = readBuffer(buf.data().left(buf.data().size() - 3));
        ByteReader shortIn(cut.get());
        EXPECT_FALSE(b.readPackedPlane(shortIn, mode));
        EXPECT_EQ(b.constScanLine(3)[20], 0);
    }
    ImagingBitmap empty;
    auto rd = readBuffer(QByteArray(100, 0));
    ByteReader in(rd.get());
    EXPECT_FALSE(empty.readPackedPlane(in, 0));
}

TEST(ImagingBitmap, FillRectNearestColourLowestIndexOnTie)
{
    quint8 table[1024];
    std::fill(std::begin(table), std::end(table), 255);
    auto setEntry = [&](int i, int r, int g, int b) {
        table[4 * i] = quint8(b);
        table[4 * i + 1] = quint8(g);
        table[4 * i + 2] = quint8(r);
    };
    setEntry(9, 0, 0, 0);
    setEntry(4, 6, 0, 0);
    setEntry(200, 3, 1, 0);
    ImagingBitmap b;
    ASSERT_TRUE(b.create(6, 4, 8, table));
    // The last two numbers are right and bottom edges, themselves not filled, rather than a width
    // and height: columns -2 to 2 are clipped to 0 to 2. The colour has red in its lowest byte,
    // while table entries start with blue.
    b.fillRect(-2, 1, 3, 9, 0x000003); // red 3: entries 4 and 9 are 9 apart, 200 is 1 apart
    EXPECT_EQ(b.constScanLine(1)[0], 200);
    setEntry(200, 255, 255, 255);
    b.setColours(200, 1, table + 4 * 200);
    b.fillRect(-2, 1, 3, 9, 0x000003);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(b.constScanLine(y)[x], (y >= 1 && x < 3) ? 4 : 0) << x << "," << y;

    ImagingBitmap rgb;
    ASSERT_TRUE(rgb.create(3, 2, 24));
    rgb.fillRect(1, 0, 2, 1, 0x00332211);
    const quint8* row = rgb.constScanLine(0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(row), 9), QByteArray("\0\0\0\x33\x22\x11\0\0\0", 9));
}

TEST(ImagingBitmap, BlitCopiesClipped)
{
    ImagingBitmap dst, src;
    ASSERT_TRUE(dst.create(6, 5, 8));
    ASSERT_TRUE(src.create(3, 2, 8));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.scanLine(y)[x] = quint8(10 * (y + 1) + x);
    ASSERT_TRUE(dst.blitFrom(4, 4, src, RasterCode::copy));
    EXPECT_EQ(dst.constScanLine(4)[4], 10);
    EXPECT_EQ(dst.constScanLine(4)[5], 11);
    EXPECT_EQ(dst.constScanLine(3)[5], 0);
    // A negative position drops the source's first row and column, so source pixel (1, 1), which
    // is 10 * 2 + 1 = 21, lands at (0, 0).
    ASSERT_TRUE(dst.blitFrom(-1, -1, src, RasterCode::copy));
    EXPECT_EQ(dst.constScanLine(0)[0], 21);
    EXPECT_EQ(dst.constScanLine(0)[1], 22);
    EXPECT_EQ(dst.constScanLine(0)[2], 0);

    ImagingBitmap rgb;
    ASSERT_TRUE(rgb.create(2, 2, 24));
    EXPECT_FALSE(dst.blitFrom(0, 0, rgb, RasterCode::copy));
    EXPECT_FALSE(dst.blitFrom(0, 0, src, 0x12345678));
    ImagingBitmap empty;
    // An empty holder on either side counts as success with nothing to do, unlike differing depths
    // or an unknown code.
    EXPECT_TRUE(empty.blitFrom(0, 0, src, RasterCode::copy));
    EXPECT_TRUE(dst.blitFrom(0, 0, empty, RasterCode::copy));

    // One bit per pixel at an offset that is not a whole byte.
    ImagingBitmap mono, dot;
    ASSERT_TRUE(mono.create(16, 1, 1));
    ASSERT_TRUE(dot.create(3, 1, 1));
    dot.scanLine(0)[0] = 0xA0; // 1 0 1
    // Pixels 6, 7 and 8 become 1 0 1. The leftmost pixel of a byte is its high bit, so two of them
    // end byte 0 as 0x02 and the third starts byte 1 as 0x80.
    ASSERT_TRUE(mono.blitFrom(6, 0, dot, RasterCode::copy));
    EXPECT_EQ(mono.constScanLine(0)[0], 0x02);
    EXPECT_EQ(mono.constScanLine(0)[1], 0x80);
    // Set source bits flip the target, so repeating the blit clears what the copy drew.
    ASSERT_TRUE(mono.blitFrom(6, 0, dot, RasterCode::invert));
    EXPECT_EQ(mono.constScanLine(0)[0], 0x00);
    EXPECT_EQ(mono.constScanLine(0)[1], 0x00);
}
} // namespace
