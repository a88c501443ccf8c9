// The crafted documents of tests/data/document, each showing one fault, read to the failure their
// manifest gives; and the generator that wrote them.
#include <gtest/gtest.h>

#include <QFile>

#include <cstring>

#include "document/document.h"
#include "document/document_reader.h"
#include "input/palette.h"
#include "tests/fixtures/fixture_folder.h"
#include "tests/fixtures/qlw_fixture.h"

namespace {

constexpr int docW = 5;
constexpr int docH = 3;
constexpr int hugeSide = 16384; // 16384 x 16384 is the most pixels a picture may have

using Part = std::function<void(QlwBytes&)>;

QImage filled(int w, int h, QImage::Format format, QRgb colour)
{
    return filledImage(w, h, format, colour);
}

void canvas(QlwBytes& b)
{
    b.imageBlock(filled(docW, docH, QImage::Format_ARGB32, 0xFF102030u));
}

void photo(QlwBytes& b)
{
    b.imageBlock(filled(docW, docH, QImage::Format_RGB32, 0xFF405060u));
}

// A document of version `docVersion` whose parts after the version can be replaced one by one.
QByteArray document(const Part& images = {}, const Part& section = {}, const Part& tail = {},
                    int fileVersion = 242, int docVersion = 300, int width = docW, int height = docH)
{
    return craftedDocument(images, section, tail, fileVersion, docVersion, width, height, docW, docH);
}

// A layer section of version 4 with one layer of version 10 of the given size, its fields up to
// its one grid, then `grid`.
Part oneLayer(const Part& grid, int width = docW, int height = docH)
{
    return [=](QlwBytes& b) {
        b.i32(4).u8(0);
        for (int i = 0; i < 3; ++i)
            b.rgbRecord(0, 0, 0);
        b.i32(1);
        b.i32(10).i32(width).i32(height).f64(315).f64(0.7).f64(-0.7);
        b.u8(0).f64(20).f64(10).i32(4).f64(100).i32(0).u8(0);
        b.u8(1).i32(1);
        grid(b);
    };
}

// A grid of version 10 whose node section starts with the given lattice counts.
Part nodeCounts(std::int32_t columns, std::int32_t rows, int storedBytes)
{
    return [=](QlwBytes& b) { b.i32(10).i32(1).u8(1).i32(columns).i32(rows).zeros(storedBytes); };
}

std::vector<fixturefolder::Crafted> craftedDocuments()
{
    const QString readError = QStringLiteral("readError"), tooOld = QStringLiteral("versionTooOld"),
                  tooNew = QStringLiteral("versionTooNew");
    return {
        // Header, palette and versions.
        {"empty.qlw", QByteArray(), readError},
        {"truncated-palette.qlw", document().left(32 + 2 + 1000), readError},
        {"version-too-new.qlw", document({}, {}, {}, 251), tooNew},
        {"document-version-too-new.qlw", document({}, {}, {}, 242, 301), tooNew},
        {"version-too-old.qlw", document({}, {}, {}, 242, 99), tooOld},
        {"zero-width.qlw", document({}, {}, {}, 242, 300, 0, docH), readError},
        {"huge-size.qlw", document({}, {}, {}, 242, 300, 70000, 70000), readError},
        // The largest document the limits allow, declared by files that cannot fill it: nothing
        // of its size is made before a stored picture has shown that it can be.
        {"huge-header-cut-after-version.qlw",
         document([](QlwBytes&) {}, [](QlwBytes&) {}, [](QlwBytes&) {}, 242, 300, hugeSide, hugeSide), readError},
        {"huge-header-small-pictures.qlw", document({}, {}, {}, 242, 300, hugeSide, hugeSide), readError},
        {"huge-header-claims-canvas.qlw", document(
                                              [](QlwBytes& b) {
                                                  b.i32(hugeSide).i32(hugeSide).i32(QImage::Format_ARGB32);
                                                  b.i32(10000).zeros(10000);
                                              },
                                              {}, {}, 242, 300, hugeSide, hugeSide),
         readError},
        {"huge-header-stored-bitmaps.qlw",
         document([](QlwBytes& b) { b.u32(100).zeros(100).u32(100).zeros(100); }, {}, {}, 242, 200, hugeSide,
                  hugeSide),
         readError},
        // Canvas and photograph.
        {"photo-wrong-size.qlw", document([](QlwBytes& b) {
             canvas(b);
             b.imageBlock(filled(docW - 1, docH, QImage::Format_RGB32, 0xFF000000u));
         }),
         readError},
        {"one-bit-canvas.qlw", document([](QlwBytes& b) {
             b.imageBlock(filled(docW, docH, QImage::Format_Mono, 0));
             photo(b);
         }),
         readError},
        {"canvas-claims-huge-picture.qlw", document([](QlwBytes& b) {
             b.i32(16000).i32(16000).i32(QImage::Format_ARGB32).i32(100).zeros(100);
             photo(b);
         }),
         readError},
        {"photo-row-inflates-short.qlw", document([](QlwBytes& b) {
             canvas(b);
             rowBlock(b, docW, docH, QImage::Format_RGB32, docW * 4, docW * 4 - 1);
         }),
         readError},
        // Layers and their grids.
        {"huge-layer-count.qlw", document({}, [](QlwBytes& b) { b.i32(1).u8(0).zeros(12).i32(1000); }),
         readError},
        // A layer cut inside its fields, 20 bytes before its grid count.
        {"truncated-layer.qlw",
         document({}, oneLayer([](QlwBytes&) {}), [](QlwBytes&) {}).chopped(1 + 4 + 20), readError},
        {"layer-larger-than-document.qlw", document({}, oneLayer(nodeCounts(2, 2, 160), 70000, 70000)),
         readError},
        {"negative-node-count.qlw", document({}, oneLayer(nodeCounts(-1, 2, 80))), readError},
        {"overflowing-node-count.qlw", document({}, oneLayer(nodeCounts(0x7FFFFFFF, 0x7FFFFFFF, 80))),
         readError},
        {"node-array-beyond-file.qlw", document({}, oneLayer(nodeCounts(1000, 1000, 0))), readError},
        // Point maps.
        {"too-many-point-maps.qlw", document({}, {}, [](QlwBytes& b) { b.i32(1001).zeros(1001 * 8 + 64); }),
         readError},
        {"negative-point-map-size.qlw",
         document({}, {}, [](QlwBytes& b) { b.i32(1).i32(-1).i32(-1).zeros(64); }), readError},
    };
}

} // namespace

TEST(DocumentFixtureFiles, EveryFileFailsWithTheCodeOfItsManifest)
{
    const QMap<QString, qint64> codes = {{QStringLiteral("readError"), DocumentResult::readError},
                                         {QStringLiteral("versionTooOld"), DocumentResult::versionTooOld},
                                         {QStringLiteral("versionTooNew"), DocumentResult::versionTooNew}};
    fixturefolder::expectEveryFileFails("document", codes, [](QFile& f, const QString&, QString& reason) {
        ByteReader in(&f);
        TN3D doc;
        Palette palette;
        std::uint8_t header[32];
        return qint64(readDocument(in, doc, palette, header, &reason));
    });
}

// Not a check: with QORVA_WRITE_FIXTURES set to a folder, the crafted documents and their manifest
// are written there (tests/data/document holds what it wrote).
TEST(DocumentFixtureFiles, WrittenWhenAsked)
{
    const QString folder = qEnvironmentVariable("QORVA_WRITE_FIXTURES");
    if (folder.isEmpty())
        GTEST_SKIP();
    ASSERT_TRUE(fixturefolder::write(folder, craftedDocuments(),
                                     QStringLiteral("Crafted documents, each named for its fault; written by "
                                                    "DocumentFixtureFiles.WrittenWhenAsked.")));
}
