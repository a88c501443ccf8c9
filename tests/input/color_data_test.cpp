/*
 * Pins down how the fields of ColorData depend on one another: infor packs protect and knid, the
 * value setters derive rgb through the colour mode, and a value setter or a reset clears the chart
 * fields. The expected numbers are written out by hand, so a change to a packing or rounding rule
 * shows up as a changed number. The extension tests feed stored lists through readColorExtensions,
 * checking both the entries and where the reader stops, and send a written list back through it.
 */
#include "input/color_data.h"

#include "tests/input/byte_fixture.h"
#include <QMetaProperty>

#include <gtest/gtest.h>

namespace {
tagRGBQUAD quad(int r, int g, int b)
{
    tagRGBQUAD q;
    q.rgbRed = quint8(r);
    q.rgbGreen = quint8(g);
    q.rgbBlue = quint8(b);
    return q;
}

TEST(ColorData, PropertiesInOrderWithTheirTypes)
{
    struct Expected {
        const char* name;
        const char* type;
        bool writable;
    };
    const Expected expected[] = {
        {"colorMode", "TColorMode", true}, {"infor", "quint16", true},      {"page", "quint16", true},
        {"number", "quint8", true},        {"reserved", "quint8", true},    {"code", "quint16", true},
        {"extend", "quint16", true},       {"base", "quint16", true},       {"rgb", "tagRGBQUAD", true},
        {"value1", "double", true},        {"value2", "double", true},      {"value3", "double", true},
        {"value4", "double", true},        {"knid", "quint16", true},       {"protect", "quint16", true},
        {"color", "QColor", false},        {"clipboardSize", "int", false},
    };
    ColorData registersTheTypes;
    const QMetaObject& mo = ColorData::staticMetaObject;
    // propertyOffset skips properties inherited from a base class, so the count and the indices
    // below cover only those ColorData declares itself.
    ASSERT_EQ(mo.propertyCount() - mo.propertyOffset(), 17);
    for (int i = 0; i < 17; ++i) {
        QMetaProperty p = mo.property(mo.propertyOffset() + i);
        EXPECT_STREQ(p.name(), expected[i].name) << i;
        EXPECT_EQ(p.userType(), QMetaType::type(expected[i].type)) << i << " " << expected[i].type;
        EXPECT_EQ(p.isWritable(), expected[i].writable) << i;
        EXPECT_TRUE(p.isReadable()) << i;
    }
}

TEST(ColorData, InforWriteRule)
{
    // Values up to 15 are stored as they are. From 16 to 127 the low four bits are kept and 0x4000
    // is added, so 37 = 0x25 gives 0x4005; from 128 on 0xC000 is added, so 0x96 gives 0xC006.
    const std::pair<int, int> cases[] = {{0, 0},           {5, 5},          {15, 15},      {16, 0x4000},
                                         {37, 0x4005},     {127, 0x400F},   {128, 0xC000}, {0x96, 0xC006},
                                         {0x1234, 0xC004}, {0xFFFF, 0xC00F}};
    for (auto [written, stored] : cases) {
        ColorData c;
        c.setProperty("infor", QVariant::fromValue(quint16(written)));
        EXPECT_EQ(c.infor(), stored) << written;
    }
}

TEST(ColorData, KnidAndProtectShareInfor)
{
    // protect is bit 15 of infor and knid the 15 bits below it, so 3 with protect 1 reads 0x8000 |
    // 3 = 0x8003. Setting one part must leave the other alone: knid 0x7FF5 then gives 0xFFF5.
    ColorData c;
    c.setInfor(3);
    c.setProtect(1);
    EXPECT_EQ(c.infor(), 0x8003);
    EXPECT_EQ(c.knid(), 3);
    EXPECT_EQ(c.protect(), 1);
    c.setKnid(0x7FF5);
    EXPECT_EQ(c.infor(), 0xFFF5);
    c.setKnid(0xFFFF); // bit 15 is protect's
    EXPECT_EQ(c.infor(), 0xFFFF);
    c.setProtect(0);
    EXPECT_EQ(c.infor(), 0x7FFF);
    c.setProtect(2); // shifted out of the 16 bits
    EXPECT_EQ(c.protect(), 0);
    EXPECT_EQ(c.property("knid").value<quint16>(), 0x7FFF);
}

TEST(ColorData, ValueSettersByColourModel)
{
    ColorData c;
    // The fraction is cut off, not rounded: 200.9 becomes 200.
    c.setValue1(200.9);
    c.setValue2(3.2);
    c.setValue3(255);
    EXPECT_EQ(c.rgb(), quad(200, 3, 255));
    // value4 is stored but has no share in rgb.
    c.setValue4(12.5);
    EXPECT_EQ(c.value4(), 12.5);
    EXPECT_EQ(c.rgb(), quad(200, 3, 255));
    // Out of range values are held to 0..255.
    c.setValue1(300);
    c.setValue2(-4);
    EXPECT_EQ(c.rgb(), quad(255, 0, 255));

    // In this mode a component is 255 minus its value, so 55, 0, 255 gives 200, 255, 0.
    c.setColorMode(ColorModeInverted);
    c.setValue1(55);
    c.setValue2(0);
    c.setValue3(255);
    EXPECT_EQ(c.rgb(), quad(200, 255, 0));

    // Other models leave rgb alone.
    c.setColorMode(TColorMode(9));
    c.setValue1(1);
    EXPECT_EQ(c.rgb(), quad(200, 255, 0));
    EXPECT_EQ(c.value1(), 1.0);
}

TEST(ColorData, HlsConversion)
{
    struct Case {
        double h, l, s;
        int r, g, b;
    };
    // Hue is in degrees and wraps, so 360 equals 0 and -60 equals 300. For 60, 0.25, 0.5 the high
    // level is 0.25 * 1.5 = 0.375 and the low one 0.5 - 0.375 = 0.125; times 255 and cut off, that
    // is 95 and 31.
    const Case cases[] = {
        {0, 0.5, 1, 255, 0, 0},        {120, 0.5, 1, 0, 255, 0},   {240, 0.5, 1, 0, 0, 255},
        {360, 0.5, 1, 255, 0, 0},      {0, 0.5, 0, 127, 127, 127}, {60, 0.25, 0.5, 95, 95, 31},
        {0, 0.75, 0.5, 223, 159, 159}, {200, 1, 0, 255, 255, 255}, {-60, 0.5, 1, 255, 0, 255},
    };
    for (const Case& c : cases) {
        ColorData d;
        // The mode comes first because each value setter converts with the mode in force. rgb is
        // final only after the third value.
        d.setColorMode(ColorModeHls);
        d.setProperty("value1", c.h);
        d.setProperty("value2", c.l);
        d.setProperty("value3", c.s);
        EXPECT_EQ(d.rgb(), quad(c.r, c.g, c.b)) << c.h << " " << c.l << " " << c.s;
    }
}

TEST(ColorData, ValueSetterAndResetClearChartData)
{
    for (int which = 0; which < 2; ++which) {
        ColorData c;
        // 0xB003 is above 127, so the write rule stores 0xC003. Of that only bit 15, protect,
        // outlives the clearing, which gives the 0x8000 expected below.
        c.setInfor(0x8000 | 0x2000 | 0x1003);
        c.setPage(7);
        c.setNumber(8);
        c.setReserved(9);
        c.setCode(10);
        c.setExtend(11);
        c.setBase(12);
        c.setTextA(QByteArray("a"));
        c.setExtensions({ColorExtension{100, 1, 1, QByteArray("x")}});
        c.setColorMode(ColorModeInverted);
        if (which == 0)
            c.setValue4(1.0);
        else
            c.resetToRgb(1, 2, 3);
        EXPECT_EQ(c.infor(), 0x8000);
        // None of the fields can be negative, so a zero sum means that all six are zero.
        EXPECT_EQ(c.page() + c.number() + c.reserved() + c.code() + c.extend() + c.base(), 0);
        EXPECT_FALSE(c.textA());
        EXPECT_TRUE(c.extensions().isEmpty());
        if (which == 1) {
            EXPECT_EQ(c.colorMode(), ColorModeRgb);
            EXPECT_EQ(c.rgb(), quad(1, 2, 3));
            EXPECT_EQ(c.value3(), 3.0);
            EXPECT_EQ(c.value4(), 999.0);
            EXPECT_EQ(c.color(), QColor(1, 2, 3));
        } else {
            EXPECT_EQ(c.colorMode(), ColorModeInverted);
        }
    }
}

TEST(ColorData, ClipboardSize)
{
    ColorData c;
    // 87 is the size without texts or extensions. A text that is set adds 9 plus its length, so
    // "abc" adds 12 and an empty one still adds 9.
    EXPECT_EQ(c.clipboardSize(), 87);
    c.setTextA(QByteArray("abc"));
    c.setTextB(QByteArray(""));
    EXPECT_EQ(c.clipboardSize(), 87 + 12 + 9);
    c.setExtensions({ColorExtension{100, 3, 2, QByteArray(4, 0)}, ColorExtension{101, 9, 5, QByteArray()}});
    // The list adds 12 once, then 12 plus the data length for each entry. The second entry claims
    // five items but holds no bytes, so it adds just 12.
    EXPECT_EQ(c.clipboardSize(), 87 + 12 + 9 + 12 + (12 + 4) + 12);
}

TEST(ColorData, NormaliseKind)
{
    struct Case {
        quint16 infor, page, wantInfor, wantPage;
    };
    // Kind 1 becomes 3 and kind 2 becomes 4, with protect kept. For kind 2 the page grows by 1000
    // in 16 bits: 65000 gives 66000 - 65536 = 464. For kind 1 a page from the table is renumbered,
    // 1020 at index 147 becoming 147 + 20 = 167, while page 14 stays. Page 11, although at index
    // 0, ends at 23 just as page 20 does.
    const Case cases[] = {
        {1, 12, 3, 21},     {1, 20, 3, 23}, {1, 11, 3, 23},           {1, 14, 1 + 2, 14},
        {1, 1020, 3, 167},  {1, 30, 3, 24}, {0x8001, 13, 0x8003, 22}, {2, 5, 4, 1005},
        {2, 65000, 4, 464}, {0, 12, 0, 12}, {3, 12, 3, 12},           {6, 11, 6, 11},
    };
    for (const Case& c : cases) {
        ColorData d;
        d.setInfor(c.infor & 15);
        d.setProtect(c.infor >> 15); // setInfor would fold the high bits
        d.setPage(c.page);
        d.normaliseKind();
        EXPECT_EQ(d.infor(), c.wantInfor) << c.infor << "/" << c.page;
        EXPECT_EQ(d.page(), c.wantPage) << c.infor << "/" << c.page;
    }
    int n = 0;
    const quint16* table = ColorData::kindOnePageTable(&n);
    EXPECT_EQ(n, 148);
    EXPECT_EQ(table[0], 11);
    EXPECT_EQ(table[147], 1020);
}

TEST(ColorData, OldRecord)
{
    // Byte 0 is the kind, bytes 1 to 3 are 6-bit components, bytes 4 and 5 the page with its low
    // byte first, and byte 6 the number. Components widen by repeating their top bits: 63 gives
    // 255, and 32 gives 128 | 2 = 130.
    const quint8 plain[8] = {0, 63, 0, 32, 0x34, 0x12, 9, 0xEE};
    ColorData c;
    c.setTextB(QByteArray("old"));
    c.setCode(4);
    c.setColorMode(ColorModeHls);
    c.setFromOldRecord(plain);
    EXPECT_EQ(c.rgb(), quad(255, 0, 130));
    EXPECT_EQ(c.infor(), 0);
    EXPECT_EQ(c.page(), 0x1234);
    EXPECT_EQ(c.number(), 9);
    EXPECT_EQ(c.code(), 0);
    EXPECT_EQ(c.colorMode(), ColorModeRgb);
    EXPECT_FALSE(c.textB());
    EXPECT_EQ(c.value1(), 255.0);
    EXPECT_EQ(c.value3(), 130.0);
    EXPECT_EQ(c.value4(), 999.0);

    // Kind 1 goes through the same renumbering as in NormaliseKind: page 12 comes out as kind 3,
    // page 21.
    const quint8 chart[8] = {1, 1, 2, 3, 12, 0, 5, 0};
    c.setFromOldRecord(chart);
    EXPECT_EQ(c.infor(), 3);
    EXPECT_EQ(c.page(), 21);
    EXPECT_EQ(c.rgb(), quad(4, 8, 12));

    // With kind byte 3 the stored page 12 and number 5 are dropped.
    const quint8 other[8] = {3, 0, 0, 0, 12, 0, 5, 0};
    c.setFromOldRecord(other);
    EXPECT_EQ(c.infor(), 0);
    EXPECT_EQ(c.page(), 0);
    EXPECT_EQ(c.number(), 0);
}

TEST(ColorExtensions, ListForms)
{
    struct Case {
        const char* name;
        QByteArray stored;
        QVector<ColorExtension> want;
        qint64 endPos; // -1: end of the data
    };
    // A list is a marker byte, 50 or 255, a u32 count, and entries of tag, type, item count and
    // data. Without a marker nothing is consumed. Under marker 50 only the low byte of tag and
    // type counts: 0x0114 is 20, which maps to tag 100, and 0x0203 is type 3. The 0xAA after the
    // entry of type 50 is consumed but kept nowhere. In the cut entry three items of type 4 need
    // 12 bytes and only 4 follow.
    const Case cases[] = {
        {"no marker", Bytes().u8(7).u32(1).data(), {}, 0},
        {"no byte at all", QByteArray(), {}, 0},
        {"marker 50, tags and types mapped",
         Bytes()
             .u8(50)
             .u32(3)
             .u16(0x0114)
             .u16(0x0203)
             .u32(2)
             .u16(0xBEEF)
             .u16(0xCAFE)
             .u16(40)
             .u16(50)
             .u32(0)
             .u8(0xAA)
             .u16(0x0307)
             .u16(5)
             .u32(1)
             .u32(0x01020304)
             .data(),
         {ColorExtension{100, 3, 2, Bytes().u16(0xBEEF).u16(0xCAFE).data()},
          ColorExtension{200, 65535, 0, QByteArray()},
          ColorExtension{7, 5, 1, Bytes().u32(0x01020304).data()}},
         -1},
        {"marker 255, empty", Bytes().u8(255).u32(0).data(), {}, -1},
        {"count missing", Bytes().u8(255).u16(1).data(), {}, -1},
        {"entry cut short is dropped",
         Bytes().u8(255).u32(2).u16(21).u16(1).u32(1).u8('q').u16(22).u16(4).u32(3).u32(0).data(),
         {ColorExtension{101, 1, 1, QByteArray("q")}},
         -1},
        {"hostile counts end the list",
         Bytes().u8(255).u32(0xFFFFFFFF).u16(23).u16(4).u32(0xFFFFFFFF).u32(1).data(),
         {},
         -1},
    };
    for (const Case& c : cases) {
        auto buf = readBuffer(c.stored);
        ByteReader in(buf.get());
        // The list starts with an entry in it, so the cases that expect an empty list also prove
        // that old content is cleared.
        QVector<ColorExtension> list{ColorExtension{1, 1, 0, QByteArray()}};
        readColorExtensions(in, list);
        EXPECT_EQ(list, c.want) << c.name;
        EXPECT_EQ(buf->pos(), c.endPos < 0 ? c.stored.size() : c.endPos) << c.name;
    }
}

TEST(ColorExtensions, UnknownTypeEndsTheList)
{
    // Type 9 has no known item size, so the start of the next entry cannot be found. Reading stops
    // there, and the valid third entry is not returned either.
    auto buf = readBuffer(Bytes()
                              .u8(255)
                              .u32(3)
                              .u16(1)
                              .u16(2)
                              .u32(1)
                              .u8('a')
                              .u16(2)
                              .u16(9)
                              .u32(1)
                              .u8('b')
                              .u16(3)
                              .u16(1)
                              .u32(1)
                              .u8('c')
                              .data());
    ByteReader in(buf.get());
    QVector<ColorExtension> list;
    readColorExtensions(in, list);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].data, QByteArray("a"));
}

TEST(ColorExtensions, WriterFormReadsBack)
{
    const QVector<ColorExtension> list{ColorExtension{100, 3, 2, QByteArray("abcd")},
                                       ColorExtension{65535, 65535 - 65535 + 1, 0, QByteArray()},
                                       ColorExtension{7, 4, 1, QByteArray("wxyz")}};
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    ByteWriter out(&buf);
    ASSERT_TRUE(writeColorExtensions(out, list));
    // Tag 100 is written as 20, which the reader maps back to 100.
    EXPECT_EQ(buf.data().left(7), Bytes().u8(255).u32(3).u16(20).data());
    auto rd = readBuffer(buf.data());
    ByteReader in(rd.get());
    QVector<ColorExtension> back;
    readColorExtensions(in, back);
    EXPECT_EQ(back, list);
    EXPECT_TRUE(rd->atEnd());
}
} // namespace
