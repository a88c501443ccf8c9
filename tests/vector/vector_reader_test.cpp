// Vector blocks as other writers of the format lay them out (versions 120, 150, 179, 300), read
// to their objects; short blocks, hostile counts and the rules for dropped objects.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFontMetrics>

#include "document/document.h"
#include "tests/fixtures/qlw_fixture.h"
#include "tests/fixtures/vector_block.h"
#include "vector/vector_draw.h"
#include "vector/vector_object.h"
#include "vector/vector_reader.h"

namespace {

using Block = VectorBlock;

struct ReadResult {
    bool ok = false;
    qint64 pos = 0;
};

ReadResult readBlock(const QByteArray& bytes, VectorLayerSet& store, const TN3D* doc = nullptr)
{
    auto buf = openBuffer(bytes);
    ByteReader in(buf.get());
    ReadResult r;
    r.ok = readVectorBlock(in, store, doc);
    r.pos = buf->pos();
    return r;
}

void expectPath(const VectorObject& o, int v)
{
    SCOPED_TRACE(testing::Message() << "path of version " << v);
    EXPECT_EQ(o.kind, VectorObject::Path);
    EXPECT_EQ(o.corner1, QPointF(1, 2));
    EXPECT_EQ(o.corner2, QPointF(30, 40));
    EXPECT_EQ(o.markByte, v >= 150 ? 9 : 0);
    EXPECT_EQ(o.penStyle, 2);
    EXPECT_EQ(o.penWidth, v >= 150 ? 3.5 : 3.0);
    EXPECT_EQ(o.segmentCount, 1);
    EXPECT_EQ(o.roundPen, 1);
    EXPECT_EQ(o.extraFlag, 4);
    EXPECT_EQ(o.windingFill, 0);
    EXPECT_EQ(o.penColor, QColor(10, 20, 30));
    EXPECT_EQ(o.fillColor, QColor(40, 50, 60));
    // Before 110 the body ends at the colours: no fill flag, code, layer or links.
    const bool full = v >= 110;
    EXPECT_EQ(o.filled, full ? 1 : 0);
    EXPECT_EQ(o.objectCode, v >= 160 ? 12345 : full ? 10005 : 0);
    if (v > 110) {
        ASSERT_EQ(o.points.size(), 4u);
        EXPECT_EQ(o.points[3], QPointF(30, 15.5));
        EXPECT_EQ(o.pointFlags, std::vector<std::uint8_t>{0});
    } else {
        // The oldest layouts store no points; the path is kept with its segment count alone.
        EXPECT_TRUE(o.points.empty());
        EXPECT_TRUE(o.pointFlags.empty());
    }
    EXPECT_EQ(o.layerIndex, full ? 2 : 0);
    EXPECT_EQ(o.linkIds[1], full ? 5 : -1);
    EXPECT_EQ(o.linkIds[2], -1);
    EXPECT_EQ(o.linkCount, full ? 2 : 0);
    EXPECT_EQ(o.opacity, v >= 130 ? 70 : 100);
    EXPECT_EQ(o.dashCount, v >= 150 ? 2.0 : 0.0);
    EXPECT_EQ(o.dashes[2], v >= 150 ? 1.0 : 0.0);
}

void expectText(const VectorObject& o, int v, const char* chars)
{
    SCOPED_TRACE(testing::Message() << "text of version " << v);
    EXPECT_EQ(o.kind, VectorObject::Text);
    EXPECT_EQ(o.textParam2, 12);
    EXPECT_EQ(o.textOrigin, QPointF(100, 130));
    EXPECT_EQ(o.textCenter, QPointF(130, 120));
    ASSERT_TRUE(o.textBlock);
    ASSERT_EQ(o.textBlock->lines.size(), 1u);
    const TextLine& line = o.textBlock->lines[0];
    ASSERT_EQ(line.chars.size(), std::strlen(chars));
    int height = 0;
    for (std::size_t k = 0; k < line.chars.size(); ++k) {
        const TextChar& c = line.chars[k];
        EXPECT_EQ(c.code, std::uint32_t(chars[k]));
        EXPECT_EQ(c.font.family(), QStringLiteral("Liberation Sans"));
        EXPECT_TRUE(c.font.italic());
        EXPECT_EQ(c.font.weight(), 75);
        EXPECT_EQ(c.color, QColor(1, 2, 3));
        EXPECT_EQ(c.advance, 5);
        EXPECT_EQ(c.heightScale, 1.5f);
        EXPECT_EQ(c.widthScale, 2.0f);
        EXPECT_EQ(c.charFlag2, v >= 150 ? 4 : 0);
        if (v >= 300) {
            EXPECT_EQ(c.font.pointSizeF(), 10.5);
            EXPECT_EQ(c.charWidth, 7.5);
            EXPECT_EQ(c.charHeight, 11.25);
            EXPECT_EQ(c.charMode, 7);
            EXPECT_EQ(c.rotation, 900);
        } else {
            // Height -16 gives 13 points; the box comes from the font's own metrics.
            EXPECT_EQ(c.font.pointSize(), 13);
            EXPECT_TRUE(c.font.underline());
            EXPECT_EQ(c.rotation, 450);
            // Only the layouts before the character code field reset the mode to 1.
            EXPECT_EQ(c.charMode, v >= 180 ? 7 : 1);
            QFontMetrics metrics(c.font);
            const QRect box = metrics.boundingRect(QString(QChar(chars[k])));
            EXPECT_EQ(c.charWidth, box.width());
            EXPECT_EQ(c.charHeight, box.height());
            height = std::max(height, metrics.height());
        }
    }
    EXPECT_EQ(line.lineHeight, v >= 300 ? 33 : height);
    EXPECT_EQ(o.segmentCount, int(std::strlen(chars)));
    EXPECT_EQ(o.layerIndex, 1);
    EXPECT_EQ(o.points.size(), 5u);
    EXPECT_EQ(o.pointFlags, std::vector<std::uint8_t>{0});
}

} // namespace

TEST(VectorReader, Version120PathsAndTextsWithOldFonts)
{
    Block block(120);
    block.path().text("Ab");
    VectorLayerSet store;
    const QByteArray bytes = block.bytes(2);
    const ReadResult r = readBlock(bytes, store);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.pos, bytes.size());
    ASSERT_EQ(store.objects.size(), 2);
    expectPath(*store.objects[0], 120);
    expectText(*store.objects[1], 120, "Ab");
    EXPECT_EQ(store.objects[0]->arrowFlags, (std::array<std::int32_t, 2>{0, 0}));
}

TEST(VectorReader, Version150LineEndsPathLinksAndDroppedObjects)
{
    Block block(150);
    block.path(1, 1, 5);
    block.head(3, 0, 0, 5, 5).trailer();   // no body: dropped
    block.head(1, 0, 0, 0, 0).pathHead(0); // no segments: read whole and dropped
    block.b.u8(0);
    block.links().dashesAndEnds(0, 0).trailer();
    block.text("xy", 0).text("z", 7);
    VectorLayerSet store;
    VectorObject* before = new VectorObject;
    before->kind = VectorObject::Path;
    store.objects.append(before);
    const QByteArray bytes = block.bytes(5);
    const ReadResult r = readBlock(bytes, store);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.pos, bytes.size());
    ASSERT_EQ(store.objects.size(), 4);
    const VectorObject& path = *store.objects[1];
    expectPath(path, 150);
    // Before 181 only the values 0 and 1 apply: flag 1 keeps its 0.
    EXPECT_EQ(path.arrowFlags, (std::array<std::int32_t, 2>{1, 0}));
    ASSERT_TRUE(path.arrowStyle);
    EXPECT_EQ(path.arrowStyle->headScale, 2.0);
    // Path indices count from the first object of this read.
    const VectorObject& onPath = *store.objects[2];
    expectText(onPath, 150, "xy");
    EXPECT_EQ(onPath.textBlock->path, &path);
    EXPECT_EQ(path.pathText, &onPath);
    // An index past the end leaves a straight text.
    EXPECT_EQ(store.objects[3]->textBlock->path, nullptr);
}

TEST(VectorReader, Version179GradientsMotivesAndChildRules)
{
    Block block(179);
    block.head(1, 1, 2, 30, 40, 9).pathHead(1);
    block.b.u8(0);
    block.links().dashesAndEnds(1, 0);
    block.b.u32(0x101).i32(2).i32(1).i32(2).u8(30).u8(20).u8(10).u8(99).u8(60).u8(50).u8(40).u8(0);
    block.b.u32(1).i32(1).f64(12.5).i32(4).f64(0.5).f64(20).f64(21).f64(3).f64(4).i32(2);
    // Child 1: a path with a stored picture, which is passed over.
    block.head(1, 0, 0, 8, 8, 1).pathHead(1, true);
    block.b.u8(1).zeros(8).i32(2).i32(1).zlibBlock(QByteArray(8, '\x40'), false);
    block.dashesAndEnds(2, 1);
    block.b.u32(0).u32(0);
    // Child 2: a kind carrying only its head.
    block.head(3, 0, 0, 1, 1, 2);
    block.trailer();
    block.text("Q");
    TN3D doc;
    doc.selectedLayerIndex = 3;
    VectorLayerSet store;
    const QByteArray bytes = block.bytes(2);
    const ReadResult r = readBlock(bytes, store, &doc);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.pos, bytes.size());
    ASSERT_EQ(store.objects.size(), 2);
    const VectorObject& o = *store.objects[0];
    expectPath(o, 179);
    ASSERT_TRUE(o.gradientEnabled());
    EXPECT_EQ(o.gradientKind, 2);
    EXPECT_EQ(o.gradientParam, 1);
    ASSERT_EQ(o.gradientColorCount, 2);
    EXPECT_EQ(o.gradientColors[0], 0xFF0A141Eu);
    EXPECT_EQ(o.gradientColors[1], 0xFF28323Cu);
    EXPECT_EQ(o.motiveMode, 1);
    EXPECT_EQ(o.motiveSpacing, 12.5);
    EXPECT_EQ(o.motiveRepeat, 4);
    EXPECT_EQ(o.motiveOriginY, 4.0);
    ASSERT_EQ(o.motiveCount, 2);
    ASSERT_EQ(o.motives.size(), 2u);
    const VectorObject& child = *o.motives[0];
    EXPECT_EQ(child.layerIndex, 3);
    EXPECT_EQ(child.bitmapFlag, 0);
    EXPECT_EQ(child.points.size(), 4u);
    // Child line ends before 181: each applies only when 0 or 1, without the reset.
    EXPECT_EQ(child.arrowFlags, (std::array<std::int32_t, 2>{0, 1}));
    EXPECT_EQ(o.motives[1]->kind, 3);
    EXPECT_EQ(o.motives[1]->markByte, 2);
    // Before 180 the character code is the first of the two character bytes.
    expectText(*store.objects[1], 179, "Q");
}

TEST(VectorReader, Version300RecordsFontBlocksAndLineEndsAsRead)
{
    for (int version : {300, 301}) {
        SCOPED_TRACE(version);
        Block block(300);
        block.path(1, 1, 7);
        block.head(1, 1, 2, 30, 40, 9).pathHead(1);
        block.b.u8(0);
        block.links().dashesAndEnds(0, 0);
        block.b.u32(256).u32(1).i32(0).f64(0).i32(0).f64(1).f64(0).f64(0).f64(0).f64(0).i32(1);
        block.head(0, 0, 0, 1, 1).pathHead(0, true);
        block.b.u8(0).f64(0).zeros(48).i32(1).i32(0).u32(0x55).i32(0).i32(0).i32(1).u32(0xFF00FF00u).u32(0);
        block.trailer();
        block.text("Hi", 1);
        QByteArray bytes = block.bytes(3);
        bytes[0] = char(version & 0xFF);
        bytes[1] = char(version >> 8);
        VectorLayerSet store;
        const ReadResult r = readBlock(bytes, store);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.pos, bytes.size());
        ASSERT_EQ(store.objects.size(), 3);
        expectPath(*store.objects[0], 300);
        EXPECT_EQ(store.objects[0]->arrowFlags, (std::array<std::int32_t, 2>{1, 7}));
        const VectorObject& carrier = *store.objects[1];
        // gradientOn 256 has a zero low byte: no gradient block.
        EXPECT_FALSE(carrier.gradientEnabled());
        ASSERT_EQ(carrier.motives.size(), 1u);
        const VectorObject& child = *carrier.motives[0];
        EXPECT_EQ(child.kind, 0);
        EXPECT_EQ(child.points.size(), 1u);
        // From 181 a child's line ends are 0 and 1 whatever was stored.
        EXPECT_EQ(child.arrowFlags, (std::array<std::int32_t, 2>{0, 1}));
        ASSERT_EQ(child.gradientColorCount, 1);
        EXPECT_EQ(child.gradientColors[0], 0xFF00FF00u);
        expectText(*store.objects[2], 300, "Hi");
        EXPECT_EQ(store.objects[2]->textBlock->path, &carrier);
    }
}

TEST(VectorReader, ShortAndEmptyBlocks)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        qint64 consumed;
    } cases[] = {
        {"no objects", QlwBytes().i32(300).i32(0).data(), true, 8},
        {"negative count", QlwBytes().i32(300).i32(-4).data(), true, 8},
        {"only a version", QlwBytes().i32(300).data(), false, 4},
        {"kind 3 of version 300", QlwBytes().i32(300).i32(1).i32(3).zeros(33).i32(50).data(), true, 8 + 41},
        {"segments beyond the block",
         QlwBytes().i32(300).i32(1).i32(1).zeros(33).i32(0).f64(1).i32(1 << 20).data(), false, -1},
        {"negative segments",
         QlwBytes().i32(300).i32(1).i32(1).zeros(33).i32(0).f64(1).i32(-2).zeros(100).data(), false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VectorLayerSet store;
        const ReadResult r = readBlock(c.bytes, store);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_TRUE(store.objects.isEmpty());
        if (c.consumed >= 0) {
            EXPECT_EQ(r.pos, c.consumed);
        }
    }
}

TEST(VectorReader, ACutBlockKeepsTheObjectsReadBeforeTheCut)
{
    Block block(300);
    block.path().text("abc").path(2).text("d", 2);
    const QByteArray bytes = block.bytes(4);
    for (int cut = 0; cut < bytes.size(); ++cut) {
        VectorLayerSet store;
        const ReadResult r = readBlock(bytes.left(cut), store);
        ASSERT_FALSE(r.ok) << "cut at " << cut;
        int complete = 0;
        for (int end : block.objectEnds)
            complete += 8 + end <= cut;
        ASSERT_EQ(store.objects.size(), complete) << "cut at " << cut;
        // No path keeps a reference to a text that was not kept.
        for (VectorObject* o : store.objects) {
            if (o->pathText) {
                ASSERT_TRUE(store.objects.contains(o->pathText)) << "cut at " << cut;
            }
        }
    }
}

TEST(VectorReader, OldObjectCodesAreBitMasks)
{
    struct Case {
        std::uint32_t mask;
        std::int32_t code;
    } cases[] = {{0, 0}, {0x405, 10005}, {0x80000000u, 220000}, {0x3FF, 1023}, {0x00000C00, 10000}};
    for (const Case& c : cases)
        EXPECT_EQ(objectCodeFromMask(c.mask), c.code) << std::hex << c.mask;
}

// Not a check: with QORVA_WRITE_SEEDS set to a folder, hand-made blocks of every layout are
// written there as seeds for the vector fuzz target.
TEST(VectorFixtures, WrittenAsFuzzSeedsWhenAsked)
{
    const QString folder = qEnvironmentVariable("QORVA_WRITE_SEEDS");
    if (folder.isEmpty())
        GTEST_SKIP();
    for (int v : {110, 120, 150, 160, 170, 179, 180, 181, 300}) {
        Block block(v);
        block.path().text("Ab", 0).path(2, 1, 1).text("c");
        QFile file(folder + QStringLiteral("/hand-%1.vec").arg(v));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(block.bytes(4));
    }
}

// The oldest layouts store a path's segment count but no points: such paths are kept (only
// objects without segments go), while a pointless path without segments still goes.
TEST(VectorReader, PathsOfVersion110AndOlderAreKeptWithoutPoints)
{
    for (int v : {100, 110}) {
        SCOPED_TRACE(testing::Message() << "version " << v);
        Block block(v);
        block.path().text("ok").path(0).path(3);
        VectorLayerSet store;
        const QByteArray bytes = block.bytes(4);
        const ReadResult r = readBlock(bytes, store);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.pos, bytes.size());
        ASSERT_EQ(store.objects.size(), 3);
        expectPath(*store.objects[0], v);
        expectText(*store.objects[1], v, "ok");
        EXPECT_EQ(store.objects[2]->segmentCount, 3);
        EXPECT_TRUE(store.objects[2]->points.empty());
    }
}

// Every layout that changes a field, each with a path that carries a gradient (from 160) and a
// text linked to it (from 150): each version consumes exactly its own fields.
TEST(VectorReader, EveryLayoutReadsItsOwnFields)
{
    for (int v : {100, 120, 130, 150, 160, 170, 179, 180, 181, 299, 300}) {
        SCOPED_TRACE(testing::Message() << "version " << v);
        Block block(v);
        block.head(1, 1, 2, 30, 40, 9).pathHead(1);
        if (v >= 110) {
            block.b.u8(0);
            block.links();
        }
        if (v >= 150)
            block.dashesAndEnds(1, 5);
        if (v >= 160) {
            block.b.u32(0x201).i32(3).i32(2).i32(1);
            if (v >= 300)
                block.b.u32(0x80102030u);
            else
                block.b.u8(0x30).u8(0x20).u8(0x10).u8(0x77);
        }
        if (v >= 170)
            block.b.u32(0);
        block.trailer();
        block.text("Ab", 0);
        VectorLayerSet store;
        const QByteArray bytes = block.bytes(2);
        const ReadResult r = readBlock(bytes, store);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.pos, bytes.size());
        ASSERT_EQ(store.objects.size(), 2);
        const VectorObject& text = *store.objects.back();
        expectText(text, v, "Ab");
        const VectorObject& path = *store.objects[0];
        expectPath(path, v);
        // Before 181 a line-end value other than 0 and 1 is passed over.
        if (v >= 150) {
            EXPECT_EQ(path.arrowFlags, (std::array<std::int32_t, 2>{1, v >= 181 ? 5 : 0}));
        }
        EXPECT_EQ(path.gradientEnabled(), v >= 160);
        if (v >= 160) {
            EXPECT_EQ(path.gradientKind, 3);
            EXPECT_EQ(path.gradientParam, 2);
            ASSERT_EQ(path.gradientColors.size(), 1u);
            EXPECT_EQ(path.gradientColors[0], v >= 300 ? 0x80102030u : 0xFF102030u);
        }
        EXPECT_EQ(text.textBlock->path, v >= 150 ? &path : nullptr);
    }
}
