/*
 * Palette blocks in three layouts are built field by field, read into a Palette and compared entry
 * by entry. Layouts 0 and 1 are 256 bare records, while layout 2 starts with a header holding the
 * current index and colour count. Records have no length of their own, so one misjudged optional
 * part shifts all that follow; the stream position and the late entries are checked for that.
 * Writing is tested in layout 2, and old 8-byte records and the RGB table come last.
 */
#include "input/palette.h"

#include "tests/input/byte_fixture.h"

#include <gtest/gtest.h>

namespace {
tagRGBQUAD quad(int r, int g, int b, int reserved = 0)
{
    tagRGBQUAD q;
    q.rgbRed = quint8(r);
    q.rgbGreen = quint8(g);
    q.rgbBlue = quint8(b);
    q.rgbReserved = quint8(reserved);
    return q;
}

// Layout 0: u16 infor, u16 page, u8 number, u8 ignored, rgb as blue, green, red, reserved.
Bytes& layout0(Bytes& b, quint16 infor, quint16 page, quint8 number, int r, int g, int bl)
{
    // Ten bytes a record, so 256 of them fill the 2560 the test expects. The 0xEE would show up in
    // a field if the ignored byte were taken for data.
    return b.u16(infor).u16(page).u8(number).u8(0xEE).u8(quint8(bl)).u8(quint8(g)).u8(quint8(r)).u8(0);
}

// The fixed 53 bytes of a layout-2 record.
Bytes& layout2Head(Bytes& b, quint8 mode, quint16 infor, int r, int g, int bl)
{
    // 17 bytes up to the colour, 4 of colour and four doubles of 8 make the 53. No test looks at
    // the leading 0xDEADBEEF.
    b.u32(0xDEADBEEF).u8(mode).u16(infor).u16(300).u8(4).u8(5).u16(6).u16(7).u16(8);
    b.u8(quint8(bl)).u8(quint8(g)).u8(quint8(r)).u8(9);
    return b.f64(1.5).f64(2.5).f64(3.5).f64(999.0);
}

Bytes layout1Plain(int i)
{
    // infor 0 (no texts, kind 0): u16 infor, u16 page, u8 number, rgb.
    return Bytes().u16(0).u16(quint16(i)).u8(1).u8(quint8(i)).u8(0).u8(0).u8(0);
}

// The count is one more than the highest index selected so far and does not shrink: index 7 gives
// 8, and going back to 3 leaves it at 8. Indexes outside 0 to 255 have no entry.
TEST(Palette, NewPaletteAndCurrentIndex)
{
    Palette p;
    EXPECT_EQ(p.currentIndex(), 1);
    EXPECT_EQ(p.colourCount(), 2);
    p.setCurrentIndex(1);
    EXPECT_EQ(p.colourCount(), 2);
    p.setCurrentIndex(7);
    EXPECT_EQ(p.currentIndex(), 7);
    EXPECT_EQ(p.colourCount(), 8);
    p.setCurrentIndex(3);
    EXPECT_EQ(p.colourCount(), 8);
    EXPECT_EQ(p.entry(256), nullptr);
    EXPECT_EQ(p.entry(-1), nullptr);
    EXPECT_EQ(p.entry(255)->parent(), &p);
}

TEST(Palette, Layout0Block)
{
    Bytes b;
    for (int i = 0; i < 256; ++i) {
        if (i == 5)
            layout0(b, 1, 12, 7, 10, 20, 30); // a chart colour of kind 1
        else if (i == 6)
            layout0(b, 2, 5, 0, 1, 2, 3);
        else
            layout0(b, 0, quint16(i), 0, i, 255 - i, 0);
    }
    b.text("NEXT");
    auto buf = readBuffer(b.data());
    Palette p;
    // Layout 0 stores no current index, so the 9 set here must outlast the read, while the count
    // rises to 256.
    p.setCurrentIndex(9);
    ASSERT_TRUE(p.read(buf.get(), 0));
    EXPECT_EQ(buf->pos(), 2560);
    EXPECT_EQ(p.currentIndex(), 9);
    EXPECT_EQ(p.colourCount(), 256);
    // Stored kinds 1 and 2 become 3 and 4, and their pages are renumbered with them: 12 turns into
    // 21, and 5 into 1005.
    EXPECT_EQ(p.entry(5)->infor(), 3);
    EXPECT_EQ(p.entry(5)->page(), 21);
    EXPECT_EQ(p.entry(5)->number(), 7);
    EXPECT_EQ(p.entry(5)->rgb(), quad(10, 20, 30));
    EXPECT_EQ(p.entry(6)->infor(), 4);
    EXPECT_EQ(p.entry(6)->page(), 1005);
    EXPECT_EQ(p.entry(200)->rgb(), quad(200, 55, 0));
    EXPECT_EQ(p.entry(200)->value1(), 999.0); // layout 0 carries no values
}

TEST(Palette, Layout1TextsLegacyTextAndExtensions)
{
    Bytes b;
    // Entry 0: stored infor 0x96 (kind 6, bits 4 and 7): two texts, the second length
    // big-endian, no legacy text, an extension list.
    b.u16(0x96).u16(40).u8(2).u8(1).u8(2).u8(3).u8(0);
    b.u16(3).text("abc").u8(0x00).u8(0x05).text("hello");
    // Marker 50, one extension, then its fields: 22 is read as 102, and the last number counts
    // elements, not bytes, so 2 of type 3 take four bytes.
    b.u8(50).u32(1).u16(22).u16(3).u32(2).u16(0x1111).u16(0x2222);
    // Entry 1: stored infor 22 (bit 4, kind 6), two empty texts, a legacy text of three
    // characters and no extension list.
    b.u16(22).u16(0).u8(0).u32(0);
    b.u16(0).u16be(0);
    b.u16(3).text("xyz");
    // Entry 2: kind 6 with bit 7 but not bit 4: no texts, no legacy text, an empty list.
    b.u16(0x86).u16(0).u8(0).u32(0).u8(255).u32(0);
    // Entry 3: kind 1 with bit 4 and only the second text.
    b.u16(0x11).u16(12).u8(0).u32(0).u16(0).u16be(2).text("hi");
    for (int i = 4; i < 256; ++i)
        b.raw(layout1Plain(i).data());
    auto buf = readBuffer(b.data());
    Palette p;
    ASSERT_TRUE(p.read(buf.get(), 1));
    EXPECT_TRUE(buf->atEnd());
    EXPECT_EQ(p.colourCount(), 256);
    EXPECT_EQ(p.currentIndex(), 1);

    const ColorData* e0 = p.entry(0);
    // 0x96 is 0x80 + 0x10 + 6: bit 7 moves to 0x8000, bit 4 to 0x4000, and the kind stays 6.
    // 0x2000 and 0x1000 are added for text A and text B, which were both found non-empty.
    EXPECT_EQ(e0->infor(), 0xC006 | 0x1000 | 0x2000);
    EXPECT_EQ(e0->textA(), QByteArray("abc"));
    EXPECT_EQ(e0->textB(), QByteArray("hello"));
    EXPECT_EQ(e0->page(), 40);
    EXPECT_EQ(e0->rgb(), quad(3, 2, 1));
    ASSERT_EQ(e0->extensions().size(), 1);
    EXPECT_EQ(e0->extensions()[0], (ColorExtension{102, 3, 2, Bytes().u16(0x1111).u16(0x2222).data()}));

    const ColorData* e1 = p.entry(1);
    // In this layout a text of length 0 leaves the entry without one. The legacy text turns into
    // an extension of type 2 whose count of 4 includes the closing zero byte.
    EXPECT_EQ(e1->infor(), 0x4006);
    EXPECT_FALSE(e1->textA());
    EXPECT_FALSE(e1->textB());
    ASSERT_EQ(e1->extensions().size(), 1);
    EXPECT_EQ(e1->extensions()[0], (ColorExtension{101, 2, 4, QByteArray("xyz", 4)}));

    EXPECT_EQ(p.entry(2)->infor(), 0x8006);
    EXPECT_TRUE(p.entry(2)->extensions().isEmpty());

    const ColorData* e3 = p.entry(3);
    EXPECT_EQ(e3->infor(), 0x4003 | 0x1000);
    EXPECT_EQ(e3->page(), 21);
    EXPECT_EQ(e3->textB(), QByteArray("hi"));
    EXPECT_EQ(p.entry(255)->page(), 255);
}

TEST(Palette, Layout2Block)
{
    Bytes b;
    // The header is eight bytes: a u32, the current index 17 and the count 40. The count is taken
    // as stored, although 256 records follow.
    b.u32(0x12345678).u16(17).u16(40);
    // Entry 0: both texts, the second of length 0 with its pad byte, and a list.
    layout2Head(b, 2, 0x3005, 10, 20, 30);
    b.u16(0).u8(0x77);   // textB, empty
    b.u16(2).text("hi"); // textA
    b.u8(255).u32(1).u16(1).u16(1).u32(3).text("abc");
    // Entry 1: kind 1, no texts, no list (the next record's first byte is not a marker).
    layout2Head(b, 0, 0x8001, 1, 2, 3);
    for (int i = 2; i < 256; ++i)
        layout2Head(b, 1, 0, i, i, i);
    b.text("TAIL");
    auto buf = readBuffer(b.data());
    Palette p;
    ASSERT_TRUE(p.read(buf.get(), 2));
    EXPECT_EQ(buf->pos(), b.size() - 4);
    EXPECT_EQ(p.currentIndex(), 17);
    EXPECT_EQ(p.colourCount(), 40);

    const ColorData* e0 = p.entry(0);
    EXPECT_EQ(e0->colorMode(), ColorModeHls);
    EXPECT_EQ(e0->infor(), 0x3005);
    EXPECT_EQ(e0->page(), 300);
    EXPECT_EQ(e0->number(), 4);
    EXPECT_EQ(e0->reserved(), 5);
    EXPECT_EQ(e0->code(), 6);
    EXPECT_EQ(e0->extend(), 7);
    EXPECT_EQ(e0->base(), 8);
    EXPECT_EQ(e0->rgb(), quad(10, 20, 30, 9));
    EXPECT_EQ(e0->value1(), 1.5);
    EXPECT_EQ(e0->value3(), 3.5);
    EXPECT_EQ(e0->value4(), 999.0);
    EXPECT_EQ(e0->textB(), QByteArray(""));
    EXPECT_EQ(e0->textA(), QByteArray("hi"));
    ASSERT_EQ(e0->extensions().size(), 1);
    EXPECT_EQ(e0->extensions()[0].data, QByteArray("abc"));

    // Kind 1 becomes 3 here too, with 0x8000 kept, and its page becomes 20 + 48 = 68. Entry 0, of
    // kind 5, keeps page 300.
    EXPECT_EQ(p.entry(1)->infor(), 0x8003);
    EXPECT_EQ(p.entry(1)->page(), 68); // 300 is at position 48 of the chart table
    EXPECT_EQ(p.entry(128)->colorMode(), ColorModeInverted);
    EXPECT_EQ(p.entry(255)->rgb(), quad(255, 255, 255, 9));
}

// The stream ends after the current index. That index is kept, but the count stays 2, not the 6
// that setCurrentIndex(5) would give, and the entries are untouched.
TEST(Palette, TruncatedBlockKeepsFieldsAndReportsTheShortRead)
{
    Bytes b;
    b.u32(0).u16(5);
    auto buf = readBuffer(b.data());
    Palette p;
    p.entry(3)->setPage(77);
    EXPECT_FALSE(p.read(buf.get(), 2));
    EXPECT_EQ(p.currentIndex(), 5);
    EXPECT_EQ(p.colourCount(), 2);
    EXPECT_EQ(p.entry(3)->page(), 77);
}

TEST(Palette, WriterProducesTheLayout2Form)
{
    Palette p;
    p.setCurrentIndex(12);
    ColorData* e = p.entry(0);
    e->setColorMode(ColorModeHls);
    e->setInfor(5);
    e->setPage(300);
    e->setNumber(4);
    e->setReserved(5);
    e->setCode(6);
    e->setExtend(7);
    e->setBase(8);
    e->setRgb(quad(10, 20, 30, 9));
    e->setTextB(QByteArray(""));
    e->setTextA(QByteArray("hi"));
    e->setExtensions({ColorExtension{1, 1, 3, QByteArray("abc")}});
    // Values through the setters would clear the chart data; set them as read.
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(p.write(&buf));
    buf.close();

    Bytes want;
    want.u32(0).u16(12).u16(13);
    // infor was set to 5 and goes out as 0x3005, because both texts are present. The empty text B
    // counts as present and is written as length 0 and a pad byte.
    want.u32(0).u8(2).u16(0x3005).u16(300).u8(4).u8(5).u16(6).u16(7).u16(8).u8(30).u8(20).u8(10).u8(9);
    want.f64(999).f64(999).f64(999).f64(999);
    want.u16(0).u8(0).u16(2).text("hi").u8(255).u32(1).u16(1).u16(1).u32(3).text("abc");
    // Only the header and the first record are compared byte for byte; the other entries are
    // checked by reading them back.
    EXPECT_EQ(buf.data().left(want.size()), want.data());

    Palette back;
    ASSERT_TRUE(back.read(readBuffer(buf.data()).get(), 2));
    for (int i = 0; i < 256; ++i) {
        const ColorData *a = p.entry(i), *c = back.entry(i);
        EXPECT_EQ(a->infor(), c->infor()) << i;
        EXPECT_EQ(a->rgb(), c->rgb()) << i;
        EXPECT_EQ(a->textA(), c->textA()) << i;
        EXPECT_EQ(a->textB(), c->textB()) << i;
        EXPECT_EQ(a->extensions(), c->extensions()) << i;
        EXPECT_EQ(a->colorMode(), c->colorMode()) << i;
    }
    EXPECT_EQ(back.currentIndex(), 12);
    EXPECT_EQ(back.colourCount(), 13);
}

TEST(Palette, OldRecordsAndRgbTable)
{
    QByteArray records(225 * 8, 0);
    for (int k = 0; k < 225; ++k) {
        records[8 * k] = 0;
        records[8 * k + 1] = char(k % 64);
    }
    records[8 * 4 + 1] = 63;
    records[8 * 4 + 3] = 32;
    Palette p;
    p.setFromOldRecords(reinterpret_cast<const quint8*>(records.constData()), 225);
    // Record k fills entry k + 1, so record 4 lands in entry 5. Components run from 0 to 63 and
    // are stretched to 0 to 255: 63 gives 255, 32 gives 130, 1 gives 4. Entries past the records
    // become greys of their own index.
    EXPECT_EQ(p.entry(0)->rgb(), quad(0, 0, 0));
    EXPECT_EQ(p.entry(5)->rgb(), quad(255, 0, 130));
    EXPECT_EQ(p.entry(2)->rgb(), quad(4, 0, 0));
    for (int i : {226, 240, 255})
        EXPECT_EQ(p.entry(i)->rgb(), quad(i, i, i)) << i;

    p.setEntryRgb(255, 255, 255, 255);
    p.setEntryRgb(256, 1, 1, 1); // ignored
    quint8 table[256 * 4];
    std::fill(std::begin(table), std::end(table), 0xAB);
    // The size is given in entries of four bytes, blue first: entry 5 starts at byte 20 with its
    // blue, 130, and has its red at byte 22.
    p.rgbTable(table, 256);
    EXPECT_EQ(table[4 * 5], 130);
    EXPECT_EQ(table[4 * 5 + 2], 255);
    EXPECT_EQ(table[4 * 255], 255);
    EXPECT_EQ(table[4 * 240 + 1], 240);
    quint8 small[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    p.rgbTable(small, 1);
    EXPECT_EQ(small[4], 7);
}
} // namespace
