// Design files of every generation, built byte by byte from their stored layouts, read back
// to their header, palette and pixels; and the faults each form can carry.
#include <gtest/gtest.h>

#include <QBuffer>

#include <functional>
#include <memory>

#include "input/design_reader.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"
#include "tests/input/design_fixture.h"

using fixture::Bytes;

namespace {

// What one call of readDesignFile leaves behind. pos is the device position after the call, which
// the tests compare with the place where the plane should end. The unique_ptr members make a Read
// movable but not copyable.
struct Read {
    std::uint32_t code = 0;
    FileHeader header;
    std::unique_ptr<Palette> palette = std::make_unique<Palette>();
    std::unique_ptr<ImagingBitmap> bitmap = std::make_unique<ImagingBitmap>();
    qint64 pos = 0;
    QString reason;
};

// Reads one file through a QBuffer and gathers the results. Without withBitmap the reader is
// handed a null bitmap, and r.bitmap stays the default object. A failed read is reported through
// code and reason, so callers check code before they look at the pixels.
Read readDesign(const QByteArray& file, FileTypeCode type = FileType::tex, bool topDown = true,
                bool withBitmap = true)
{
    Read r;
    QByteArray copy = file;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    ByteReader in(&buf);
    r.code = readDesignFile(in, *r.palette, r.header, withBitmap ? r.bitmap.get() : nullptr, type, topDown,
                            &r.reason);
    r.pos = buf.pos();
    return r;
}

// Indices of the bitmap against fn(x, y).
void expectIndices(const ImagingBitmap& b, int w, int h, const std::function<int(int, int)>& fn)
{
    // These assertions leave only this helper, and the calling test goes on. They must come before
    // the loop, which would otherwise read outside a bitmap smaller than w by h.
    ASSERT_EQ(b.bitsPerPixel(), 8);
    ASSERT_EQ(b.width(), w);
    ASSERT_EQ(b.height(), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(b.constScanLine(y)[x], fn(x, y)) << "pixel " << x << ", " << y;
}

// lastTaken is the last entry expected to come from the file. Current files fill entries up to
// 254, the default; the tests of old files pass 255.
void expectFixturePalette(const Palette& p, const std::function<fixture::Rgb(int)>& colour,
                          int lastTaken = 254)
{
    for (int i = 0; i <= lastTaken; ++i) {
        const tagRGBQUAD c = p.entry(i)->rgb();
        const fixture::Rgb e = colour(i);
        ASSERT_EQ(c.rgbRed, e.r) << "entry " << i;
        ASSERT_EQ(c.rgbGreen, e.g) << "entry " << i;
        ASSERT_EQ(c.rgbBlue, e.b) << "entry " << i;
    }
}

// Current files up to their plane: header, paletteIndex, palette block, reserved block.
Bytes currentStart(int version, int w, int h, int bpp, int packMode, int paletteLayout, int reservedKind = 8)
{
    Bytes f = fixture::header("PT", version, w, h, bpp, packMode);
    // This index stands only with palette layout 1. Layout 2 carries its own, 9 here, and that one
    // wins.
    f.u16(7);
    f.raw(paletteLayout == 2 ? fixture::paletteLayout2(9, 40).b : fixture::paletteLayout1().b);
    // The kind decides the length of the block: 8000 bytes for kind 8, and 24000 for kinds 2 and
    // 3, which other tests use. With a wrong length the plane would be read from the wrong place.
    f.u16(reservedKind).zeros(reservedKind == 8 ? 8000 : 24000);
    return f;
}

// The colour-table entry the reader fills empty tiles with (colour reference 3: red 3).
int nearestToRed3(const Palette& p)
{
    int best = 0;
    long bestD = -1;
    for (int i = 0; i < 256; ++i) {
        const tagRGBQUAD c = p.entry(i)->rgb();
        const long d =
            long(c.rgbRed - 3) * (c.rgbRed - 3) + long(c.rgbGreen) * c.rgbGreen + long(c.rgbBlue) * c.rgbBlue;
        // Squared distance to (3, 0, 0). The strict comparison keeps the first of several equally
        // near entries, and a negative bestD means that none has been seen yet. A matching red
        // alone does not win: (3, 1, 255) is still 65026 away.
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

// A tiled plane: tile size, levels, flags (1 = no data), each stored tile of level 0 holding
// its part of the fixture picture and the smaller levels a constant.
Bytes tiledPlane(int w, int h, int t, int levels, const std::vector<int>& flags, int packMode)
{
    Bytes f;
    // Rounds up so that a partial tile counts: 37 by 21 pixels at tile size 16 gives 3 columns and
    // 2 rows.
    const int tilesX = (w + t - 1) / t, tilesY = (h + t - 1) / t;
    f.i32(t).i32(levels);
    // One flag per tile, row by row, written once for all levels. An empty vector means that every
    // tile has data.
    for (int i = 0; i < tilesX * tilesY; ++i)
        f.u8(flags.empty() ? 0 : flags[std::size_t(i)]);
    for (int l = 0; l < levels; ++l) {
        // Level l divides both the picture and the tile size by 2 to the power l, so the number of
        // tiles stays the same on every level.
        const int d = 1 << l;
        for (int ty = 0; ty < tilesY; ++ty) {
            // The last row takes what the others leave. With height 21 and tile size 16 that is 21
            // - 16 = 5 rows at level 0 and 10 - 8 = 2 at level 1.
            const int th = ty == tilesY - 1 ? h / d - (tilesY - 1) * (t / d) : t / d;
            for (int tx = 0; tx < tilesX; ++tx) {
                const int tw = tx == tilesX - 1 ? w / d - (tilesX - 1) * (t / d) : t / d;
                // A flagged tile stores no bytes on any level, not even a length, so the next
                // stored tile follows directly.
                if (!flags.empty() && flags[std::size_t(ty * tilesX + tx)] != 0)
                    continue;
                // Tile rows are padded to four bytes: a tile 5 pixels wide takes 8 bytes a row.
                const int stride = fixture::dibStride(tw, 8);
                // The offsets tx * t and ty * t continue the pattern across tiles, so the joined
                // picture is indexAt over the whole area. The smaller levels hold 0x77, which
                // indexAt never yields (its largest value is 12), so a pixel taken from the wrong
                // level is noticed.
                const QByteArray rows = l == 0 ? fixture::indexRows(tw, th, stride, tx * t, ty * t)
                                               : QByteArray(stride * th, '\x77');
                f.raw(fixture::packed(rows, packMode).b);
            }
        }
    }
    return f;
}

// Old files: the letter and version, the reserved block (whose first bytes the header
// copies), paletteIndex, the colour table, then the letter's fields.
struct OldFile {
    char letter = 'C';
    int version = 0;
    bool layout0 = false; // palette block instead of old records
    // Written for letter 'T' only. Any of the low four bits asks for an LZW plane; 0x10 asks for
    // raw padded rows and wins over them.
    std::uint32_t flags = 0;
    // Stored in 16 bits below version 201 and in 32 bits from there on.
    int value = 0x1234;
    bool wideSize = false; // i32 width and height
    int w = 0, h = 0;
    QByteArray plane;

    QByteArray bytes() const
    {
        Bytes f;
        f.u8('X').u8(letter).u16(version);
        // Bytes 4 to 31 hold 0xC4 to 0xDF, so a header byte copied from here shows which offset it
        // came from.
        for (int i = 4; i < 32; ++i)
            f.u8(0xC0 + i);
        // The 28 bytes just written are the start of the reserved block: 28 + 7972 = 8000.
        f.zeros(8000 - 28);
        f.u16(4);
        f.raw(layout0 ? fixture::paletteLayout0().b : fixture::oldRecords().b);
        if (letter == 'T')
            f.u32(flags);
        if (letter == 'T' && version < 201)
            f.u16(value);
        else if (letter == 'T')
            f.u32(std::uint32_t(value));
        // The width of the size fields does not follow from the version here; a test that sets
        // version 200 or above has to set wideSize as well, or the reader finds the sizes in the
        // wrong place.
        if (wideSize)
            f.i32(w).i32(h);
        else
            f.u16(w).u16(h);
        f.raw(plane);
        return f.b;
    }
};

} // namespace

// ---- Current files -----------------------------------------------------------------------

TEST(DesignReader, CurrentRawPackedAndLibraryPlanes)
{
    struct Case {
        const char* name;
        int version, w, h, packMode;
        QByteArray plane;
    };
    const int w = 5, h = 3; // a width that needs row padding
    // The row length changes with the version. At width 5, version 215 stores 8 bytes a row and
    // versions 220 and 221 store 5; from 250 on rows are padded again, 67 pixels taking 68 bytes.
    // In the last case the stored length 24 equals the full size 8 * 3, which marks the data as
    // raw although the pack mode is 2.
    const std::vector<Case> cases = {
        {"raw-215", 215, w, h, 0, fixture::indexRows(w, h, 8)},
        {"packed-220-zlib", 220, w, h, 2, fixture::packed(fixture::indexRows(w, h, w), 2).b},
        {"packed-221-raw", 221, w, h, 0, fixture::indexRows(w, h, w)},
        {"library-250-zlib", 250, 67, 40, 2, fixture::packed(fixture::indexRows(67, 40, 68), 2).b},
        {"library-299-length-equals-size", 299, w, h, 2,
         Bytes().u32(8 * h).raw(fixture::indexRows(w, h, 8)).b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = currentStart(c.version, c.w, c.h, 8, c.packMode, 1);
        // The extra byte belongs to no plane. A reader that takes too much would end behind it,
        // and the check on pos would fail.
        f.raw(c.plane).u8(0xAB);
        const Read r = readDesign(f.b);
        ASSERT_EQ(r.code, 0u) << r.reason.toStdString();
        EXPECT_EQ(r.header.version, c.version);
        EXPECT_EQ(r.header.width, c.w);
        EXPECT_EQ(r.header.tail[0], 19);
        EXPECT_EQ(r.palette->currentIndex(), 7);
        // Layout 1 stores no colour count, so the full 256 is reported.
        EXPECT_EQ(r.palette->colourCount(), 256);
        expectFixturePalette(*r.palette, fixture::entryColour);
        // Entry 255 is not taken from the file: the fixture stores blue 0 there, as (255 - 255) &
        // 255.
        EXPECT_EQ(r.palette->entry(255)->rgb().rgbBlue, 255);
        EXPECT_EQ(r.pos, f.size() - 1) << "the plane ends where the file's plane ends";
        expectIndices(*r.bitmap, c.w, c.h, fixture::indexAt);
    }
}

TEST(DesignReader, CurrentColourPlanes)
{
    const int w = 5, h = 4;
    for (int version : {213, 221, 260}) {
        SCOPED_TRACE(version);
        // Five pixels are 15 bytes. Version 213 pads them to 16, version 221 stores them tightly,
        // and version 260 pads to 16 again inside the packed data.
        const int stride = version < 220 ? 16 : version < 222 ? 15 : fixture::dibStride(w, 24);
        Bytes f = currentStart(version, w, h, 24, 2, 1, 3);
        const QByteArray rows = fixture::colourRows(w, h, stride);
        // Version 213 keeps its rows raw even though the header says pack mode 2.
        f.raw(version < 220 ? rows : fixture::packed(rows, 2).b);
        const Read r = readDesign(f.b);
        ASSERT_EQ(r.code, 0u) << r.reason.toStdString();
        ASSERT_EQ(r.bitmap->bitsPerPixel(), 24);
        // Only the 15 pixel bytes of a row are compared; the padding of a scan line is not
        // checked.
        const QByteArray expected = fixture::colourRows(w, h, w * 3);
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(r.bitmap->constScanLine(y)), w * 3),
                      expected.mid(y * w * 3, w * 3));
    }
}

TEST(DesignReader, TiledPlanesReadEveryLevelAndFillEmptyTiles)
{
    struct Case {
        const char* name;
        int version, w, h, t, levels, packMode;
        std::vector<int> flags;
        FileTypeCode type;
    };
    // With the flags 0, 1, 0, 0, 0, 1 on 3 by 2 tiles, the middle tile of the top row and the last
    // tile of the bottom row are empty. A tile size of 64 on a 9 by 9 picture leaves a single tile
    // of 9 by 9.
    const std::vector<Case> cases = {
        {"303-one-level", 303, 37, 21, 16, 1, 2, {}, FileType::tex},
        {"301-layout-1-three-levels", 301, 37, 21, 16, 3, 0, {0, 1, 0, 0, 0, 1}, FileType::tex},
        {"303-wea", 303, 40, 12, 8, 2, 2, {}, FileType::wea},
        {"303-knt-tile-wider-than-picture", 303, 9, 9, 64, 1, 2, {}, FileType::knt},
        // The last tile column of 1000 at tile size 256 is 232 wide at level 0, 116 at level 1.
        {"1000-wide", 303, 1000, 3, 256, 2, 2, {}, FileType::tex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int layout = c.version < colorTableLayoutVersion(c.type) ? 1 : 2;
        Bytes f = currentStart(c.version, c.w, c.h, 8, c.packMode, layout);
        f.raw(tiledPlane(c.w, c.h, c.t, c.levels, c.flags, c.packMode).b).u8(0xAB);
        const Read r = readDesign(f.b, c.type);
        ASSERT_EQ(r.code, 0u) << r.reason.toStdString();
        // The smaller levels never reach the bitmap, but they must be read past: the position has
        // to be just before the extra byte.
        EXPECT_EQ(r.pos, f.size() - 1);
        if (layout == 2) {
            EXPECT_EQ(r.palette->currentIndex(), 9);
            EXPECT_EQ(r.palette->colourCount(), 40);
        }
        expectFixturePalette(*r.palette, fixture::entryColour);
        // Computed from the palette as read, not from the fixture's colours, because entry 255
        // differs between the two.
        const int fill = nearestToRed3(*r.palette);
        const int tilesX = (c.w + c.t - 1) / c.t;
        expectIndices(*r.bitmap, c.w, c.h, [&](int x, int y) {
            const std::size_t tile = std::size_t((y / c.t) * tilesX + x / c.t);
            return !c.flags.empty() && c.flags[tile] ? fill : fixture::indexAt(x, y);
        });
    }
}

TEST(DesignReader, VersionLimitAndLayoutChoice)
{
    // 304 is refused at once, whatever the file type.
    for (FileTypeCode type : {FileType::tex, FileType::wea, FileType::knt}) {
        Bytes f = currentStart(304, 4, 4, 8, 0, 2);
        f.raw(tiledPlane(4, 4, 4, 1, {}, 0).b);
        EXPECT_EQ(readDesign(f.b, type).code, 0x10000104u);
    }
    // A .wea file stores layout 2 from version 270; a .tex file from 302.
    Bytes wea = currentStart(270, 4, 4, 8, 0, 2);
    wea.raw(fixture::packed(fixture::indexRows(4, 4, 4), 0).b);
    EXPECT_EQ(readDesign(wea.b, FileType::wea).code, 0u);
    // Read as .tex, the same bytes are taken for layout 1, whose records here are 9 bytes long,
    // instead of 8 leading bytes and records of 53. Entry 3 then comes from other bytes and gets
    // another colour. Only the palettes are compared, as the plane is no longer found in its
    // place.
    EXPECT_NE(readDesign(wea.b, FileType::tex).palette->entry(3)->rgb(),
              readDesign(wea.b, FileType::wea).palette->entry(3)->rgb());
}

TEST(DesignReader, WithoutABitmapStopsAfterTheReservedBlock)
{
    Bytes f = currentStart(303, 4, 4, 8, 0, 2, 2);
    // Taken before the plane is added, so it is the offset right after the 24000 bytes of reserved
    // kind 2.
    const int planeStart = f.size();
    f.raw(tiledPlane(4, 4, 4, 1, {}, 0).b);
    const Read r = readDesign(f.b, FileType::tex, true, false);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.pos, planeStart);
    EXPECT_EQ(r.palette->currentIndex(), 9);
}

// ---- Old files ---------------------------------------------------------------------------

TEST(DesignReader, OldLetterCIsLzwWithoutLengthAndRaisesIndices)
{
    OldFile o;
    o.letter = 'C';
    o.w = 13;
    o.h = 6;
    QByteArray plain = fixture::indexRows(o.w, o.h, o.w);
    plain[5] = char(255); // becomes 0 once raised in 8 bits
    o.plane = testlzw::encode(plain, 40);
    // Letter C stores no plane length, so only the LZW data itself tells where it ends. The 5000
    // bytes behind it let a reader that fetches ahead go too far, which the position checks would
    // show.
    const QByteArray file = o.bytes() + QByteArray(5000, '\x01');
    {
        // The same through a reader over memory.
        ByteReader in(file.constData(), file.size());
        Palette palette;
        FileHeader header;
        ImagingBitmap bitmap;
        ASSERT_EQ(readDesignFile(in, palette, header, &bitmap, FileType::tex, true), 0u);
        EXPECT_EQ(in.pos(), o.bytes().size());
        EXPECT_EQ(bitmap.constScanLine(0)[5], 0);
    }
    for (bool topDown : {true, false}) {
        SCOPED_TRACE(topDown);
        const Read r = readDesign(file, FileType::tex, topDown);
        ASSERT_EQ(r.code, 0u) << r.reason.toStdString();
        EXPECT_EQ(r.pos, o.bytes().size()) << "the stream continues right after the LZW data";
        EXPECT_EQ(r.header.magic[1], 'C');
        // The stored palette index 4, raised by one like the pixels, appears here and as
        // currentIndex. The block's own byte 4 was 0xC4, while byte 5 below keeps its 0xC5.
        EXPECT_EQ(r.header.byte4, 5);
        EXPECT_EQ(r.header.byte5, 0xC5);
        // Letter C has no value field, and the reader reports 160 instead.
        EXPECT_EQ(r.header.resolution, 160);
        EXPECT_EQ(r.header.width, 13);
        EXPECT_EQ(r.header.height, 6);
        EXPECT_EQ(r.header.packMode, 1);
        EXPECT_EQ(r.header.tail[0], 0xC0 + 19);
        EXPECT_EQ(r.palette->currentIndex(), 5);
        expectFixturePalette(*r.palette, fixture::oldEntryColour, 255);
        expectIndices(*r.bitmap, o.w, o.h, [&](int x, int y) {
            // Without topDown the rows come out in reverse: bitmap row 0 is stored row 5 of 6.
            const int sy = topDown ? y : o.h - 1 - y;
            return std::uint8_t(std::uint8_t(plain[sy * o.w + x]) + 1);
        });
    }
}

TEST(DesignReader, OldLetterTGenerations)
{
    struct Case {
        const char* name;
        int version;
        std::uint32_t flags;
        bool lengthField;
        bool raisedIndices;
    };
    // Below version 200 the indices are raised by one and the palette comes from old records; from
    // 200 on neither holds. LZW data has a length field in versions 150 and 200 but not in 90.
    // Flags 0x11 contain an LZW bit, yet the rows are raw and padded from 7 to 8 bytes.
    const std::vector<Case> cases = {
        {"T-150-lzw-with-length", 150, 1, true, true},     {"T-90-lzw-without-length", 90, 3, false, true},
        {"T-150-raw-padded-rows", 150, 0x11, false, true}, {"T-199-raw-rows", 199, 0, false, true},
        {"T-200-layout-0", 200, 1, true, false},           {"T-205-u32-value", 205, 0, false, false},
    };
    const int w = 7, h = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OldFile o;
        o.letter = 'T';
        o.version = c.version;
        o.layout0 = c.version >= 200;
        o.wideSize = c.version >= 200;
        o.flags = c.flags;
        // Below version 201 only the low 16 bits are written, so the resolution reads 0x0C0D;
        // version 205 stores the whole value, which fills header bytes 4 to 7.
        o.value = 0x0A0B0C0D;
        o.w = w;
        o.h = h;
        const QByteArray plain = fixture::indexRows(w, h, w);
        if (c.flags & 0x10) {
            o.plane = fixture::indexRows(w, h, 8);
        } else if (c.flags & 15) {
            const QByteArray lzw = testlzw::encode(plain, 100);
            o.plane = c.lengthField ? Bytes().u32(std::uint32_t(lzw.size())).raw(lzw).b : lzw;
        } else {
            o.plane = plain;
        }
        const QByteArray file = o.bytes() + QByteArray(64, '\x02');
        const Read r = readDesign(file);
        ASSERT_EQ(r.code, 0u) << r.reason.toStdString();
        EXPECT_EQ(r.pos, o.bytes().size());
        // The pack mode follows the low four flag bits alone, so flags 0x11 report 1 although that
        // plane is raw.
        EXPECT_EQ(r.header.packMode, (c.flags & 15) ? 1 : 0);
        if (c.version >= 201) {
            EXPECT_EQ(r.header.word4(), 0x0A0B0C0Du);
        } else {
            EXPECT_EQ(r.header.byte4, 5);
            EXPECT_EQ(r.header.resolution, 0x0C0D);
        }
        EXPECT_EQ(r.palette->currentIndex(), c.raisedIndices ? 5 : 4);
        if (c.raisedIndices)
            expectFixturePalette(*r.palette, fixture::oldEntryColour, 255);
        else
            expectFixturePalette(*r.palette, fixture::entryColour, 255);
        expectIndices(*r.bitmap, w, h, [&](int x, int y) {
            return std::uint8_t(fixture::indexAt(x, y) + (c.raisedIndices ? 1 : 0));
        });
    }
}

TEST(DesignReader, OldTLengthThatStopsBeforeTheEndCode)
{
    // The stored length covers every code of the plane but not the end code and the closing
    // sub-block: the plane is whole, and the stream goes on right after the stored length.
    const int w = 9, h = 7;
    const QByteArray plain = fixture::indexRows(w, h, w);
    testlzw::CodeList codes = testlzw::encodeCodes(plain);
    // The end code is the last one in the list, so this removes it and keeps every pixel.
    codes.codes.pop_back();
    const QByteArray data = testlzw::pack(codes, 30, false);
    OldFile o;
    o.letter = 'T';
    o.version = 150;
    o.flags = 1;
    o.w = w;
    o.h = h;
    o.plane = Bytes().u32(std::uint32_t(data.size())).raw(data).b;
    // The end code follows outside the stored length. A reader that went on looking for it would
    // move past the end of o.bytes() and fail the position check.
    const QByteArray file = o.bytes() + testlzw::pack({{{257, 9}}}) + QByteArray(8, '\x03');
    const Read r = readDesign(file);
    ASSERT_EQ(r.code, 0u) << r.reason.toStdString();
    EXPECT_EQ(r.pos, o.bytes().size());
    expectIndices(*r.bitmap, w, h, [](int x, int y) { return std::uint8_t(fixture::indexAt(x, y) + 1); });

    // A length two bytes shorter loses at least the last code: the plane comes out short.
    o.plane = Bytes().u32(std::uint32_t(data.size() - 2)).raw(data).b;
    EXPECT_EQ(readDesign(o.bytes()).code, 0x10000010u);
}

// Without a length field the LZW data may run to the end of the file, missing its end code and
// closing sub-block: a whole plane is read, one that the data leaves short is refused.
TEST(DesignReader, OldLzwWithoutLengthEndingWithTheFile)
{
    const int w = 9, h = 7;
    const QByteArray plain = fixture::indexRows(w, h, w);
    testlzw::CodeList codes = testlzw::encodeCodes(plain);
    codes.codes.pop_back();
    const QByteArray whole = testlzw::pack(codes, 30, false);
    // The second removal takes a code that carries pixels, so this plane is short while the first
    // one is whole.
    codes.codes.pop_back();
    const QByteArray short_ = testlzw::pack(codes, 30, false);
    // The two forms without a length field. flags matters only for 'T', as bytes() does not write
    // it for 'C'.
    for (const auto& [letter, version] : {std::pair{'C', 0}, std::pair{'T', 90}}) {
        SCOPED_TRACE(testing::Message() << letter << version);
        OldFile o;
        o.letter = letter;
        o.version = version;
        o.flags = 1;
        o.w = w;
        o.h = h;
        o.plane = whole;
        const Read r = readDesign(o.bytes());
        ASSERT_EQ(r.code, 0u) << r.reason.toStdString();
        EXPECT_EQ(r.pos, o.bytes().size());
        expectIndices(*r.bitmap, w, h, [](int x, int y) { return std::uint8_t(fixture::indexAt(x, y) + 1); });

        o.plane = short_;
        EXPECT_EQ(readDesign(o.bytes()).code, 0x10000010u);
    }
}

TEST(DesignReader, PtBelow210IsAnOldTFile)
{
    // The reserved block starts at byte 4, a layout 0 palette follows, then flags, a u32 into
    // header bytes 4-7 and two i32 sizes.
    Bytes f;
    f.u8('P').u8('T').u16(209).zeros(8000).u16(2).raw(fixture::paletteLayout0().b);
    // Flags 0 mean raw rows, so the plane is 3 * 2 = 6 bytes without padding.
    f.u32(0).u32(0x01020304).i32(3).i32(2).raw(fixture::indexRows(3, 2, 3));
    const Read r = readDesign(f.b);
    ASSERT_EQ(r.code, 0u) << r.reason.toStdString();
    EXPECT_EQ(r.header.word4(), 0x01020304u);
    EXPECT_EQ(r.header.width, 3);
    // Version 209 is not below 200, so the stored index 2 is not raised.
    EXPECT_EQ(r.palette->currentIndex(), 2);
    expectFixturePalette(*r.palette, fixture::entryColour, 255);
    expectIndices(*r.bitmap, 3, 2, fixture::indexAt);
}

// ---- Faults ------------------------------------------------------------------------------

namespace {

// The table layout is chosen for .tex, which is also the type readDesign assumes by default. Read
// as another type, the file could fail for its layout and not for the fault under test.
QByteArray currentFile(int version, int w, int h, int bpp, int packMode, const QByteArray& plane)
{
    return currentStart(version, w, h, bpp, packMode,
                        version < colorTableLayoutVersion(FileType::tex) ? 1 : 2)
        .raw(plane)
        .b;
}

// Sizes go into 16 bits here, so a width of -3 is stored as 65533.
QByteArray oldLzwFile(char letter, int version, int w, int h, const QByteArray& data)
{
    OldFile o;
    o.letter = letter;
    o.version = version;
    o.flags = 1;
    o.w = w;
    o.h = h;
    o.plane = data;
    return o.bytes();
}

} // namespace

TEST(DesignReader, HostileFilesFailWithTheirCode)
{
    // Faults in a current file's header, in its palette index or in the reserved kind give
    // readError. From the contents of the reserved block onward, and for the sizes and planes of
    // old files, the code is invalid.
    const std::uint32_t readError = 0x10000104, invalid = 0x10000010;
    // A complete plane for a 4 by 4 picture, so the cases that use it can fail only for their
    // header values.
    const QByteArray tile4 = tiledPlane(4, 4, 4, 1, {}, 0).b;
    struct Case {
        const char* name;
        QByteArray file;
        std::uint32_t code;
    };
    // Many cases miss by the smallest amount: 5 by 3 pixels at version 215 need 8 * 3 = 24 bytes
    // and get 23. Tile size 4 over four levels goes 4, 2, 1, 0; height 1 is 0 at level 1; and
    // height 3 with tile size 2 leaves the last tile row 3 / 2 - 1 = 0 rows there. Others claim
    // far more than they hold, such as 240 million tile flags with 100 bytes to follow.
    const std::vector<Case> cases = {
        {"empty-file", QByteArray(), readError},
        {"short-header", QByteArray("PT\x2f\x01", 4), readError},
        {"version-304", currentFile(304, 4, 4, 8, 0, tile4), readError},
        {"version-65535", currentFile(65535, 4, 4, 8, 0, tile4), readError},
        {"no-palette-index", fixture::header("PT", 303, 4, 4, 8, 0).b, readError},
        {"no-reserved-kind", fixture::header("PT", 303, 4, 4, 8, 0).u16(1).raw(fixture::paletteLayout2(1, 2).b).b,
         readError},
        {"short-reserved-block", currentFile(303, 4, 4, 8, 0, QByteArray()).left(32 + 2 + fixture::paletteLayout2(1, 2).size() + 2 + 100), invalid},
        {"zero-width", currentFile(303, 0, 4, 8, 0, tile4), readError},
        {"negative-height", currentFile(303, 4, -4, 8, 0, tile4), readError},
        {"width-65536", currentFile(303, 65536, 1, 8, 0, tile4), readError},
        {"too-many-pixels", currentFile(303, 65535, 65535, 8, 0, tile4), readError},
        {"depth-17", currentFile(303, 4, 4, 17, 0, tile4), readError},
        {"depth-negative", currentFile(303, 4, 4, -8, 0, tile4), readError},
        {"raw-rows-short", currentFile(215, 5, 3, 8, 0, QByteArray(23, '\0')), invalid},
        {"raw-rows-claim-huge-picture", currentFile(215, 60000, 4000, 8, 0, QByteArray(100, '\0')), invalid},
        {"pack-mode-1", currentFile(250, 4, 4, 8, 1, QByteArray(16, '\0')), invalid},
        {"packed-length-beyond-file", currentFile(250, 4, 4, 8, 2, Bytes().u32(15).raw("abc").b), invalid},
        {"zlib-claims-huge-picture", currentFile(250, 60000, 4000, 8, 2, fixture::packed(QByteArray(100, '\0'), 2).b),
         invalid},
        {"zlib-corrupt", currentFile(250, 4, 4, 8, 2, Bytes().u32(6).raw("xxxxxx").b), invalid},
        {"packed-220-short", currentFile(220, 5, 3, 8, 0, QByteArray(14, '\0')), invalid},
        {"tile-size-zero", currentFile(303, 4, 4, 8, 0, Bytes().i32(0).i32(1).u8(0).zeros(16).b), invalid},
        {"tile-size-negative", currentFile(303, 4, 4, 8, 0, Bytes().i32(-256).i32(1).u8(0).zeros(16).b), invalid},
        {"tile-size-missing", currentFile(303, 4, 4, 8, 0, Bytes().i32(4).b), invalid},
        {"level-tile-size-reaches-zero", currentFile(303, 4, 4, 8, 0, Bytes().i32(4).i32(4).u8(1).b), invalid},
        {"level-picture-size-reaches-zero", currentFile(303, 4, 1, 8, 0, Bytes().i32(64).i32(2).u8(1).b), invalid},
        {"huge-level-count", currentFile(303, 4, 4, 8, 0, Bytes().i32(4).i32(0x7FFFFFFF).u8(1).b), invalid},
        {"tile-flags-beyond-file", currentFile(303, 60000, 4000, 8, 0, Bytes().i32(1).i32(1).zeros(100).b), invalid},
        {"tile-short", currentFile(303, 4, 4, 8, 0, Bytes().i32(4).i32(1).u8(0).zeros(15).b), invalid},
        {"tile-of-level-1-short", currentFile(303, 4, 4, 8, 0, Bytes().i32(4).i32(2).u8(0).zeros(16).zeros(3).b),
         invalid},
        {"tile-zero-high-at-level-1", currentFile(303, 4, 3, 8, 0, Bytes().i32(2).i32(2).zeros(4).zeros(24).zeros(8).b),
         invalid},
        {"old-fields-short", oldLzwFile('C', 0, 4, 4, QByteArray()).left(8000), invalid},
        {"old-zero-width", oldLzwFile('C', 0, 0, 4, testlzw::encode("a")), invalid},
        {"old-negative-size", oldLzwFile('C', 0, -3, 4, testlzw::encode("a")), invalid},
        {"lzw-no-clear", oldLzwFile('C', 0, 2, 1, testlzw::pack({{{'a', 9}, {'b', 9}, {257, 9}}})), invalid},
        {"lzw-first-code-not-a-byte",
         oldLzwFile('C', 0, 2, 1, testlzw::pack({{{256, 9}, {'a', 9}, {256, 9}, {300, 9}, {257, 9}}})), invalid},
        {"lzw-table-overflow", oldLzwFile('C', 0, 100, 100, testlzw::repeatedCodes(4000)), invalid},
        {"lzw-output-past-plane", oldLzwFile('C', 0, 3, 3, testlzw::encode(QByteArray(10, 'q'))), invalid},
        {"lzw-truncated", oldLzwFile('C', 0, 30, 30, testlzw::encode(fixture::indexRows(30, 30, 30)).left(100)), invalid},
        {"lzw-length-beyond-file", oldLzwFile('T', 150, 3, 3, Bytes().u32(5000).raw(testlzw::encode("abcdefghi")).b),
         invalid},
        {"lzw-bounded-count-short", oldLzwFile('T', 150, 3, 3, [] {
             // The length field is right here and the stream is complete, but it yields 8 pixels
             // where 3 * 3 = 9 are needed.
             const QByteArray l = testlzw::encode("abcdefgh");
             return Bytes().u32(std::uint32_t(l.size())).raw(l).b;
         }()),
         invalid},
        {"lzw-claims-huge-picture", oldLzwFile('C', 0, 16000, 16000, testlzw::encode("ab")), invalid},
        {"old-raw-rows-short", [] {
             // For 'V' no flags are written and the plane is raw: 8 * 8 needs 64 bytes and gets
             // 63.
             OldFile o;
             o.letter = 'V';
             o.w = 8;
             o.h = 8;
             o.plane = QByteArray(63, '\0');
             return o.bytes();
         }(),
         invalid},
    };
    for (const Case& c : cases) {
        const Read r = readDesign(c.file);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.reason.toStdString();
        // A failure must also explain itself, so an empty reason counts as an error even when the
        // code is right.
        EXPECT_FALSE(r.reason.isEmpty()) << c.name;
    }
}

TEST(DesignReader, TruncatedFilesFailCleanly)
{
    OldFile t;
    t.letter = 'T';
    t.version = 150;
    t.flags = 1;
    t.w = 9;
    t.h = 9;
    const QByteArray lzw = testlzw::encode(fixture::indexRows(9, 9, 9));
    // The stored length covers the whole LZW stream, so a cut anywhere in it fails, even one that
    // loses only the last byte. Without a length field such a file could still be read, as
    // OldLzwWithoutLengthEndingWithTheFile shows.
    t.plane = Bytes().u32(std::uint32_t(lzw.size())).raw(lzw).b;
    // These files end exactly with their planes and carry no extra bytes, so every cut removes
    // something the reader needs.
    const std::vector<QByteArray> files = {
        currentFile(215, 5, 3, 8, 0, fixture::indexRows(5, 3, 8)),
        currentFile(221, 5, 3, 8, 2, fixture::packed(fixture::indexRows(5, 3, 5), 2).b),
        currentFile(250, 20, 20, 8, 2, fixture::packed(fixture::indexRows(20, 20, 20), 2).b),
        currentFile(303, 37, 21, 8, 2, tiledPlane(37, 21, 16, 2, {0, 1, 0, 0, 0, 0}, 2).b),
        t.bytes(),
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QByteArray& whole = files[i];
        // The uncut file has to read first; otherwise the failures below would prove nothing about
        // the cuts.
        ASSERT_EQ(readDesign(whole).code, 0u) << "file " << i;
        // Each length up to 36, which spans the 32-byte header and the palette index, is tried.
        // The long middle is sampled every 97 bytes, and near the end the step is 1 again. The
        // last long step can land up to 96 bytes inside the final 300.
        for (int n = 0; n < whole.size(); n += (n > 36 && n < whole.size() - 300) ? 97 : 1)
            EXPECT_NE(readDesign(whole.left(n)).code, 0u) << "file " << i << " cut to " << n;
    }
}
