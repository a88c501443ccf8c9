// The crafted design files of tests/data/input, each showing one fault, read to the failure their
// manifest gives; and the generator that wrote them.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "input/design_reader.h"
#include "input/file_types.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"
#include "tests/fixtures/fixture_folder.h"
#include "tests/input/design_fixture.h"

using fixture::Bytes;

namespace {

// A current "PT" file: header, paletteIndex, the colour table in the layout of its version, a
// reserved block of kind 8, then `plane`.
QByteArray currentFile(int version, int w, int h, int bpp, int packMode, const QByteArray& plane)
{
    Bytes f = fixture::header("PT", version, w, h, bpp, packMode);
    f.u16(7);
    f.raw(version < colorTableLayoutVersion(FileType::tex) ? fixture::paletteLayout1().b
                                                           : fixture::paletteLayout2(1, 2).b);
    return f.u16(8).zeros(8000).raw(plane).b;
}

// An old file of letter 'C' (an LZW plane without a length) or 'T' of version 150 (flags 1: an
// LZW plane with its length), with 16-bit sizes and the old colour records.
QByteArray oldFile(char letter, int w, int h, const QByteArray& plane)
{
    Bytes f;
    f.u8('X').u8(letter).u16(letter == 'T' ? 150 : 0).zeros(8000).u16(4).raw(fixture::oldRecords().b);
    if (letter == 'T')
        f.u32(1).u16(0x1234);
    return f.u16(w).u16(h).raw(plane).b;
}

// The start of a tiled plane: tile size and level count; the flags and tiles follow.
Bytes tileStart(int tileSize, int levels)
{
    return Bytes().i32(tileSize).i32(levels);
}

std::vector<fixturefolder::Crafted> craftedDesigns()
{
    const QString readError = QStringLiteral("readError"), invalid = QStringLiteral("invalid");
    const QByteArray tile4 = tileStart(4, 1).u8(0).zeros(16).b;
    return {
        // The header and the blocks before the plane.
        {"empty.tex", QByteArray(), readError},
        {"truncated-header.tex", QByteArray("PT\x2f\x01", 4), readError},
        {"version-304.tex", currentFile(304, 4, 4, 8, 0, tile4), readError},
        {"no-palette-index.tex", fixture::header("PT", 301, 4, 4, 8, 0).b, readError},
        {"short-reserved-block.tex", currentFile(301, 4, 4, 8, 0, QByteArray()).chopped(7900), invalid},
        // Sizes no bitmap can have.
        {"zero-width.tex", currentFile(301, 0, 4, 8, 0, tile4), readError},
        {"huge-width.tex", currentFile(301, 65536, 1, 8, 0, tile4), readError},
        {"too-many-pixels.tex", currentFile(301, 65535, 65535, 8, 0, tile4), readError},
        {"depth-17.tex", currentFile(301, 4, 4, 17, 0, tile4), readError},
        // Planes.
        {"raw-rows-short.tex", currentFile(215, 5, 3, 8, 0, QByteArray(23, '\0')), invalid},
        {"packed-length-beyond-file.tex", currentFile(250, 4, 4, 8, 2, Bytes().u32(15).raw("abc").b),
         invalid},
        {"zlib-corrupt.tex", currentFile(250, 4, 4, 8, 2, Bytes().u32(6).raw("xxxxxx").b), invalid},
        {"zlib-claims-huge-picture.tex",
         currentFile(250, 60000, 4000, 8, 2, fixture::packed(QByteArray(100, '\0'), 2).b), invalid},
        {"zero-tile-size.tex", currentFile(301, 4, 4, 8, 0, tileStart(0, 1).u8(0).zeros(16).b), invalid},
        {"huge-level-count.tex", currentFile(301, 4, 4, 8, 0, tileStart(4, 0x7FFFFFFF).u8(1).b), invalid},
        {"tile-short.tex", currentFile(301, 4, 4, 8, 0, tileStart(4, 1).u8(0).zeros(15).b), invalid},
        // Old files and their LZW planes.
        {"old-zero-width.tex", oldFile('C', 0, 4, testlzw::encode("a")), invalid},
        {"lzw-no-clear.tex", oldFile('C', 2, 1, testlzw::pack({{{'a', 9}, {'b', 9}, {257, 9}}})), invalid},
        {"lzw-code-beyond-next-free.tex",
         oldFile('C', 2, 2, testlzw::pack({{{256, 9}, {'A', 9}, {259, 9}, {257, 9}}})), invalid},
        {"lzw-table-overflow.tex", oldFile('C', 100, 100, testlzw::repeatedCodes(4000)), invalid},
        {"lzw-output-past-plane.tex", oldFile('C', 3, 3, testlzw::encode(QByteArray(10, 'q'))), invalid},
        {"lzw-truncated.tex", oldFile('C', 30, 30, testlzw::encode(fixture::indexRows(30, 30, 30)).left(100)),
         invalid},
        {"lzw-length-beyond-file.tex",
         oldFile('T', 3, 3, Bytes().u32(5000).raw(testlzw::encode("abcdefghi")).b), invalid},
    };
}

} // namespace

TEST(DesignFixtureFiles, EveryFileFailsWithTheCodeOfItsManifest)
{
    const QMap<QString, qint64> codes = {{QStringLiteral("readError"), DesignResult::readError},
                                         {QStringLiteral("invalid"), DesignResult::invalid}};
    fixturefolder::expectEveryFileFails("input", codes, [](QFile& f, const QString& name, QString& reason) {
        ByteReader in(&f);
        Palette palette;
        FileHeader header;
        ImagingBitmap bitmap;
        const FileTypeCode type = fileTypeOf(QLatin1Char('.') + QFileInfo(name).suffix().toLower());
        return qint64(readDesignFile(in, palette, header, &bitmap, type, true, &reason));
    });
}

// Not a check: with QORVA_WRITE_FIXTURES set to a folder, the crafted design files and their
// manifest are written there (tests/data/input holds what it wrote).
TEST(DesignFixtureFiles, WrittenWhenAsked)
{
    const QString folder = qEnvironmentVariable("QORVA_WRITE_FIXTURES");
    if (folder.isEmpty())
        GTEST_SKIP();
    ASSERT_TRUE(fixturefolder::write(folder, craftedDesigns(),
                                     QStringLiteral("Crafted design files, each named for its fault; written "
                                                    "by DesignFixtureFiles.WrittenWhenAsked.")));
}
