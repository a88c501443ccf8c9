// A copy of a document is that document in every field, and painting into either side
// leaves the other as it was.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QPainter>

#include <cstring>

#include "document/document.h"
#include "document/document_copy.h"
#include "document/sample_document.h"
#include "input/palette.h"
#include "tests/fixtures/document_compare.h"

namespace {

QByteArray written(const TN3D& doc)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    Palette palette;
    EXPECT_TRUE(doc.write(stream, palette));
    return buffer.data();
}

std::unique_ptr<TN3D> readBack(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    Palette palette;
    std::uint8_t header[32];
    auto doc = std::make_unique<TN3D>();
    EXPECT_EQ(doc->read(stream, palette, header), 0);
    return doc;
}

QByteArray sampleFile()
{
    TN3D built;
    buildSampleDocument(built, 48, 36);
    return written(built);
}

TEST(DocumentCopy, CopyOfAReadDocumentIsTheRead)
{
    const QByteArray file = sampleFile();
    const auto read = readBack(file);
    ASSERT_FALSE(read->layers.empty());
    const auto copy = copyDocument(*read);
    expectSameDocument(*copy, *read);
    expectSameUnstored(*copy, *read);
    EXPECT_EQ(written(*copy), file);
    EXPECT_EQ(copy->vectorObjects, nullptr);
}

TEST(DocumentCopy, PaintingIntoTheCopyLeavesTheOriginal)
{
    const QByteArray file = sampleFile();
    const auto read = readBack(file);
    const auto fresh = readBack(file);
    const auto copy = copyDocument(*read);

    // Every way the render writes: painters, scan lines, fills, arrays.
    {
        QPainter painter(&copy->canvas);
        painter.fillRect(copy->canvas.rect(), Qt::magenta);
    }
    std::memset(copy->result.bits(), 0x5A, std::size_t(copy->result.sizeInBytes()));
    copy->photo.scanLine(3)[5] ^= 0xFF;
    copy->modelMask.fill(0);
    copy->intensityBuffer.assign(std::size_t(copy->width) * std::size_t(copy->height), 7);
    for (auto& layer : copy->layers) {
        layer->mask.fill(0);
        layer->shadowImage.fill(0xFF00FF00u);
        for (auto& grid : layer->grids) {
            grid->regionMask.fill(0);
            if (!grid->texture.isNull())
                grid->texture.fill(0xFF0000FFu);
            if (!grid->nodes.empty())
                grid->nodes[0].x += 3;
            grid->pointTriples.clear();
            grid->areaColor = QImage(4, 4, QImage::Format_ARGB32);
            grid->dirty = 0;
        }
        layer->grids.pop_back();
    }
    copy->layers.pop_back();

    expectSameDocument(*read, *fresh);
    expectSameUnstored(*read, *fresh);
    EXPECT_EQ(written(*read), file);
}

TEST(DocumentCopy, RecordSizesAreThoseTheCopyKnows)
{
    // The copy lists every field by hand: a field added to one of these records must be
    // copied too, and this fails until the copy (and then this size) is brought up to date.
    EXPECT_EQ(sizeof(TN3D), 368u) << "copy the new field in copyDocument";
    EXPECT_EQ(sizeof(TLayer), 280u) << "copy the new field in copyLayer";
    EXPECT_EQ(sizeof(Data3D3), 720u) << "copy the new field in copyGrid";
}

} // namespace
