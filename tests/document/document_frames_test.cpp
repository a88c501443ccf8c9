// What a read makes of the document's pictures: each stored picture inflated straight into
// itself (stored bitmaps converted row by row as the imaging bitmap would), the stored canvas
// passed over for a job that renders, the render's own frames left to the render, and a read's
// peak memory bounded by what the file can decode to.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "document/document.h"
#include "document/document_reader.h"
#include "document/document_writer.h"
#include "document/image_block.h"
#include "document/sample_document.h"
#include "input/image_loader.h"
#include "input/imaging_bitmap.h"
#include "input/packed_block.h"
#include "input/palette.h"
#include "tests/fixtures/document_compare.h"
#include "tests/fixtures/qlw_fixture.h"

namespace {

QByteArray written(const TN3D& doc)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    ByteWriter out(&buf);
    Palette palette;
    EXPECT_TRUE(writeDocument(out, doc, palette));
    return buf.data();
}

int readBytes(const QByteArray& bytes, TN3D& doc, StoredCanvas canvas = StoredCanvas::inflate,
              qint64* end = nullptr)
{
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    ByteReader in(&buf);
    Palette palette;
    std::uint8_t header[32];
    DocumentReadInfo info;
    const int rc = readDocument(in, doc, palette, header, nullptr, &info, canvas);
    if (end)
        *end = info.vectorStart;
    return rc;
}

TEST(StoredBitmap, RowByRowGivesWhatTheImagingBitmapGives)
{
    const int w = 13, h = 5;
    quint8 colours[256 * 4];
    for (int i = 0; i < 256 * 4; ++i)
        colours[i] = quint8(i * 7 + 3);
    struct Case {
        int depth;
        bool withColours;
        int mode;
    };
    const Case cases[] = {{1, false, PackMode::zlib},  {1, false, PackMode::raw},
                          {4, false, PackMode::zlib},  {8, false, PackMode::zlib},
                          {8, true, PackMode::zlib},   {8, true, PackMode::raw},
                          {16, false, PackMode::zlib}, {24, false, PackMode::zlib},
                          {24, false, PackMode::raw},  {32, false, PackMode::zlib}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.depth << " bits, colours " << c.withColours << ", mode " << c.mode);
        const std::int64_t line = ImagingBitmap::rowBytes(w, c.depth);
        QByteArray plane(int(line * h), '\0');
        for (int i = 0; i < plane.size(); ++i)
            plane[i] = char(i * 37 + 11);
        QlwBytes b;
        if (c.mode == PackMode::zlib)
            b.zlibBlock(plane);
        else
            b.raw(plane);
        b.raw("tail");

        ImagingBitmap bitmap;
        ASSERT_TRUE(bitmap.create(w, h, c.depth, c.withColours ? colours : nullptr));
        bitmap.putPlane(reinterpret_cast<const quint8*>(plane.constData()), line, false);
        const std::optional<QImage> expected = bitmapToImage(bitmap);
        ASSERT_TRUE(expected);

        QBuffer buf;
        buf.setData(b.data());
        buf.open(QIODevice::ReadOnly);
        ByteReader in(&buf);
        QImage image;
        ASSERT_TRUE(readStoredBitmap(in, w, h, c.depth, c.withColours ? colours : nullptr, c.mode, image));
        EXPECT_EQ(buf.pos(), b.size() - 4);
        ASSERT_EQ(image.format(), expected->format());
        // Whole rows, padding included: a one-bit plane is taken as stored.
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(
                std::memcmp(image.constScanLine(y), expected->constScanLine(y), size_t(image.bytesPerLine())),
                0)
                << "row " << y;
    }
}

TEST(DocumentCanvas, PassingItOverReadsEverythingElseAlike)
{
    TN3D doc;
    buildSampleDocument(doc, 40, 30);
    const QByteArray bytes = written(doc) + "tail";

    TN3D whole, passed;
    qint64 wholeEnd = 0, passedEnd = 0;
    ASSERT_EQ(readBytes(bytes, whole, StoredCanvas::inflate, &wholeEnd), DocumentResult::ok);
    ASSERT_EQ(readBytes(bytes, passed, StoredCanvas::passOver, &passedEnd), DocumentResult::ok);
    EXPECT_EQ(passedEnd, wholeEnd);
    // A white canvas of the stored one's size and format, which the render paints over whole.
    QImage white(whole.canvas.size(), whole.canvas.format());
    white.fill(0xFFFFFFFFu);
    expectSameImage(passed.canvas, white, "canvas");
    passed.canvas = whole.canvas;
    expectSameDocument(whole, passed);

    // Passing over checks the block up to its pixels, not the pixels: four bytes that cannot
    // inflate to 5 x 3 pixels fail only the whole read, a damaged length fails both.
    TN3D hostile;
    const auto withCanvas = [](const QByteArray& canvasBlock) {
        return craftedDocument(
            [&](QlwBytes& b) {
                b.raw(canvasBlock);
                b.imageBlock(filledImage(5, 3, QImage::Format_RGB32, 0xFF405060u));
            },
            {}, {}, 242, 300, 5, 3, 5, 3);
    };
    const QByteArray shortPixels =
        withCanvas(QlwBytes().i32(5).i32(3).i32(QImage::Format_ARGB32).i32(4).zeros(4).data());
    EXPECT_EQ(readBytes(shortPixels, hostile, StoredCanvas::inflate), DocumentResult::readError);
    EXPECT_EQ(readBytes(shortPixels, hostile, StoredCanvas::passOver), DocumentResult::ok);
    const QByteArray badLength =
        withCanvas(QlwBytes().i32(5).i32(3).i32(QImage::Format_ARGB32).i32(-1).data());
    EXPECT_EQ(readBytes(badLength, hostile, StoredCanvas::inflate), DocumentResult::readError);
    EXPECT_EQ(readBytes(badLength, hostile, StoredCanvas::passOver), DocumentResult::readError);
}

TEST(DocumentCanvas, PassingOverAStoredBitmapCanvas)
{
    // Version 200: canvas and photo are 24-bit planes of the header's size, then a one-bit mask.
    const int w = 5, h = 3;
    QByteArray canvasPlane(int(ImagingBitmap::rowBytes(w, 24) * h), '\x21');
    QByteArray photoPlane(canvasPlane.size(), '\x42');
    const QByteArray bytes = craftedDocument(
        [&](QlwBytes& b) { b.zlibBlock(canvasPlane).zlibBlock(photoPlane); }, {},
        [&](QlwBytes& b) { b.i32(0).raw(QByteArray(int(ImagingBitmap::rowBytes(w, 1) * h), '\xFF')); }, 242,
        200, w, h, w, h);
    TN3D whole, passed;
    ASSERT_EQ(readBytes(bytes, whole), DocumentResult::ok);
    ASSERT_EQ(readBytes(bytes, passed, StoredCanvas::passOver), DocumentResult::ok);
    EXPECT_EQ(whole.canvas.pixel(2, 1), qRgb(0x21, 0x21, 0x21));
    EXPECT_EQ(passed.canvas.format(), QImage::Format_ARGB32);
    EXPECT_EQ(passed.canvas.pixel(2, 1), 0xFFFFFFFFu);
    expectSameImage(passed.photo, whole.photo, "photo");
    // A plane cut short fails in both.
    TN3D cut;
    EXPECT_EQ(readBytes(bytes.left(bytes.size() - 120), cut, StoredCanvas::passOver),
              DocumentResult::readError);
}

TEST(DocumentFrames, TheRenderTargetsAreMadeForTheRenderNotByTheRead)
{
    TN3D doc;
    buildSampleDocument(doc, 40, 30);
    TN3D back;
    ASSERT_EQ(readBytes(written(doc), back), DocumentResult::ok);
    EXPECT_TRUE(back.result.isNull());
    ASSERT_EQ(back.layers.size(), 2u);
    for (const auto& layer : back.layers) {
        EXPECT_TRUE(layer->shadowImage.isNull());
        EXPECT_EQ(layer->mask.size(), QSize(40, 30));
    }
    back.prepareRenderFrames();
    ASSERT_EQ(back.result.size(), QSize(40, 30));
    EXPECT_EQ(back.result.format(), QImage::Format_ARGB32);
    EXPECT_EQ(back.result.pixel(39, 29), 0xFFFFFFFFu);
    // The shadow needs no shadow image, not even for a layer that casts one.
    ASSERT_TRUE(back.layers[0]->shadowOn);
    EXPECT_TRUE(back.layers[0]->shadowImage.isNull());
    EXPECT_TRUE(back.layers[1]->shadowImage.isNull());
    // What has its size is kept.
    back.result.setPixel(0, 0, 0xFF123456u);
    back.prepareRenderFrames();
    EXPECT_EQ(back.result.pixel(0, 0), 0xFF123456u);
}

TEST(DocumentFrames, OldDocumentsWithoutAStoredMaskAreAllModel)
{
    const int w = 5, h = 3;
    const QByteArray plane(int(ImagingBitmap::rowBytes(w, 24) * h), '\x30');
    // Version 110: point maps, no model mask.
    const QByteArray bytes = craftedDocument([&](QlwBytes& b) { b.zlibBlock(plane).zlibBlock(plane); }, {},
                                             [](QlwBytes& b) { b.i32(0); }, 242, 110, w, h, w, h);
    TN3D doc;
    ASSERT_EQ(readBytes(bytes, doc), DocumentResult::ok);
    ASSERT_EQ(doc.modelMask.size(), QSize(w, h));
    EXPECT_EQ(doc.modelMask.depth(), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(doc.modelMask.pixelIndex(x, y), 1);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool measuredMemory = false; // the sanitizer's shadow memory would be counted
#else
constexpr bool measuredMemory = true;
#endif

// Peak resident memory, in bytes, of a child that runs work and exits, above that of a child
// that does nothing: what work itself costs.
std::int64_t childPeak(const std::function<void()>& work)
{
    auto peakOf = [](const std::function<void()>& body) -> std::int64_t {
        const pid_t pid = fork();
        if (pid == 0) {
            body();
            _exit(0);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
            return -1;
        return std::int64_t(usage.ru_maxrss) * 1024;
    };
    const std::int64_t idle = peakOf([] {});
    const std::int64_t busy = peakOf(work);
    return idle < 0 || busy < 0 ? -1 : busy - idle;
}

constexpr std::int64_t MiB = 1 << 20;

// Tiny files that declare the largest allowed document fail before anything of that size is
// made: within 64 MiB above twice what their bytes could decode to.
TEST(DocumentMemory, TinyFilesDeclaringHugeDocumentsAllocateNothingOfTheirSize)
{
    if (!measuredMemory)
        GTEST_SKIP() << "resident memory is not measured under the sanitizer";
    for (const char* name : {"huge-header-cut-after-version.qlw", "huge-header-small-pictures.qlw",
                             "huge-header-stored-bitmaps.qlw", "huge-header-claims-canvas.qlw"}) {
        SCOPED_TRACE(name);
        QFile file(QStringLiteral(QORVA_TEST_DATA "/document/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::int64_t decodable = file.size() * 1032;
        const std::int64_t peak = childPeak([&] {
            ByteReader in(&file);
            TN3D doc;
            Palette palette;
            std::uint8_t header[32];
            readDocument(in, doc, palette, header);
        });
        ASSERT_GE(peak, 0);
        EXPECT_LT(peak, 64 * MiB + 2 * decodable) << peak / MiB << " MiB";
    }
}

// A read holds each picture once: the pictures, the compressed bytes of the one being read, and
// little else.
TEST(DocumentMemory, AReadPeaksAtItsPicturesNotTwice)
{
    if (!measuredMemory)
        GTEST_SKIP() << "resident memory is not measured under the sanitizer";
    const int w = 2000, h = 1500;
    TN3D doc;
    doc.setSize(w, h);
    for (int y = 0; y < h; ++y) {
        auto* canvas = reinterpret_cast<QRgb*>(doc.canvas.scanLine(y));
        auto* photo = reinterpret_cast<QRgb*>(doc.photo.scanLine(y));
        for (int x = 0; x < w; ++x) {
            canvas[x] = qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
            photo[x] = qRgb((x * 3) & 0xFF, (y * 5) & 0xFF, (x + y) & 0xFF);
        }
    }
    TLayer* layer = doc.layers.emplace_back(std::make_unique<TLayer>()).get();
    layer->setSize(w, h);
    layer->shadowOn = 1;
    const QByteArray bytes = written(doc);
    const std::int64_t pictures =
        2 * std::int64_t(w) * h * 4 + 2 * std::int64_t(w / 8) * h; // canvas, photo, masks
    const std::int64_t peak = childPeak([&] {
        TN3D back;
        readBytes(bytes, back);
    });
    ASSERT_GE(peak, 0);
    // Before, the frames of the header's size were made and filled first, and each picture
    // inflated into a buffer of its own size and copied: twice the pictures and more.
    EXPECT_LT(peak, pictures + bytes.size() + 16 * MiB)
        << peak / MiB << " MiB for " << pictures / MiB << " MiB of pictures";
}

} // namespace
