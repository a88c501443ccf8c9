// What the vector writer writes reads back to the same objects.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>

#include "vector/vector_draw.h"
#include "vector/vector_object.h"
#include "vector/vector_reader.h"
#include "vector/vector_writer.h"

namespace {

// Compares field by field and goes down into the motives. It returns void because the ASSERT
// macros need that; a failed one ends only the current call, so a mismatch in a child doesn't stop
// the comparison of its siblings.
void expectSameObject(const VectorObject& a, const VectorObject& b)
{
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.corner1, b.corner1);
    EXPECT_EQ(a.corner2, b.corner2);
    EXPECT_EQ(a.markByte, b.markByte);
    EXPECT_EQ(a.opacity, b.opacity);
    EXPECT_EQ(a.segmentCount, b.segmentCount);
    EXPECT_EQ(a.points, b.points);
    EXPECT_EQ(a.pointFlags, b.pointFlags);
    EXPECT_EQ(a.layerIndex, b.layerIndex);
    if (a.kind == VectorObject::Text) {
        EXPECT_EQ(a.textParam1, b.textParam1);
        EXPECT_EQ(a.textParam2, b.textParam2);
        EXPECT_EQ(a.textAngle, b.textAngle);
        EXPECT_EQ(a.textOrigin, b.textOrigin);
        EXPECT_EQ(a.textCenter, b.textCenter);
        // Both blocks must exist before they are dereferenced, and the size checks that follow
        // keep the shared indices within both lists.
        ASSERT_TRUE(a.textBlock && b.textBlock);
        ASSERT_EQ(a.textBlock->lines.size(), b.textBlock->lines.size());
        for (std::size_t l = 0; l < a.textBlock->lines.size(); ++l) {
            const TextLine& la = a.textBlock->lines[l];
            const TextLine& lb = b.textBlock->lines[l];
            EXPECT_EQ(la.lineHeight, lb.lineHeight);
            ASSERT_EQ(la.chars.size(), lb.chars.size());
            for (std::size_t i = 0; i < la.chars.size(); ++i) {
                const TextChar& ca = la.chars[i];
                const TextChar& cb = lb.chars[i];
                EXPECT_EQ(ca.charFlag, cb.charFlag);
                EXPECT_EQ(ca.charWidth, cb.charWidth);
                EXPECT_EQ(ca.charHeight, cb.charHeight);
                EXPECT_EQ(ca.font.family(), cb.font.family());
                EXPECT_EQ(ca.font.weight(), cb.font.weight());
                EXPECT_EQ(ca.font.italic(), cb.font.italic());
                EXPECT_EQ(ca.font.pointSizeF(), cb.font.pointSizeF());
                EXPECT_EQ(ca.code, cb.code);
                EXPECT_EQ(ca.charMode, cb.charMode);
                EXPECT_EQ(ca.color, cb.color);
                EXPECT_EQ(ca.advance, cb.advance);
                EXPECT_EQ(ca.widthScale, cb.widthScale);
                EXPECT_EQ(ca.heightScale, cb.heightScale);
                EXPECT_EQ(ca.rotation, cb.rotation);
                EXPECT_EQ(ca.charFlag2, cb.charFlag2);
            }
        }
        // A text is done here: the pen, fill, link, gradient and motive fields below are compared
        // only for the other kinds.
        return;
    }
    EXPECT_EQ(a.penStyle, b.penStyle);
    EXPECT_EQ(a.penWidth, b.penWidth);
    EXPECT_EQ(a.roundPen, b.roundPen);
    EXPECT_EQ(a.extraFlag, b.extraFlag);
    EXPECT_EQ(a.windingFill, b.windingFill);
    EXPECT_EQ(a.penColor, b.penColor);
    EXPECT_EQ(a.fillColor, b.fillColor);
    EXPECT_EQ(a.filled, b.filled);
    EXPECT_EQ(a.objectCode, b.objectCode);
    EXPECT_EQ(a.linkIds, b.linkIds);
    EXPECT_EQ(a.linkCount, b.linkCount);
    EXPECT_EQ(a.dashCount, b.dashCount);
    EXPECT_EQ(a.dashes, b.dashes);
    EXPECT_EQ(a.arrowFlags, b.arrowFlags);
    // Compares whether each side has a style, not what the style contains.
    EXPECT_EQ(bool(a.arrowStyle), bool(b.arrowStyle));
    EXPECT_EQ(a.gradientOn, b.gradientOn);
    EXPECT_EQ(a.gradientKind, b.gradientKind);
    EXPECT_EQ(a.gradientParam, b.gradientParam);
    EXPECT_EQ(a.gradientColors, b.gradientColors);
    EXPECT_EQ(a.motiveOn, b.motiveOn);
    EXPECT_EQ(a.motiveMode, b.motiveMode);
    EXPECT_EQ(a.motiveSpacing, b.motiveSpacing);
    EXPECT_EQ(a.motiveRepeat, b.motiveRepeat);
    EXPECT_EQ(a.motiveScale, b.motiveScale);
    EXPECT_EQ(a.motiveWidth, b.motiveWidth);
    EXPECT_EQ(a.motiveHeight, b.motiveHeight);
    EXPECT_EQ(a.motiveOriginX, b.motiveOriginX);
    EXPECT_EQ(a.motiveOriginY, b.motiveOriginY);
    // Must stop on unequal sizes, since the loop indexes both lists by the size of the first.
    ASSERT_EQ(a.motives.size(), b.motives.size());
    for (std::size_t i = 0; i < a.motives.size(); ++i)
        expectSameObject(*a.motives[i], *b.motives[i]);
}

// Builds a path whose fields mostly differ from their defaults, so that a field lost on the way
// shows up. The fractions are multiples of a quarter, which binary floating point holds exactly,
// so they can be compared with ==.
std::unique_ptr<VectorObject> makePath(int segments)
{
    auto o = std::make_unique<VectorObject>();
    o->kind = VectorObject::Path;
    o->corner1 = QPointF(1.25, 2.5);
    o->corner2 = QPointF(80, 60.75);
    o->markByte = 3;
    o->opacity = 55;
    o->segmentCount = segments;
    // A path has one start point and three more for each segment: 1 segment gives 4 points, 2 give
    // 7.
    for (int i = 0; i < 3 * segments + 1; ++i)
        o->points.push_back(QPointF(i * 3.5, 60 - i));
    // One bit for each of the 3 * segments + 1 points, rounded up to whole bytes: 7 points need (6
    // + 8) / 8 = 1 byte, and 10 points need (9 + 8) / 8 = 2.
    o->pointFlags.assign(std::size_t((3 * segments + 8) / 8), 0);
    o->penStyle = 3;
    o->penWidth = 2.25;
    o->roundPen = 1;
    o->windingFill = 0;
    o->penColor = QColor(1, 2, 3, 4);
    // QColor equality also compares the colour spec, so this one must come back as HSV; the same
    // colour converted to RGB would fail.
    o->fillColor = QColor::fromHsv(200, 100, 50);
    o->filled = 1;
    o->objectCode = 30007;
    o->layerIndex = 1;
    o->linkIds[0] = 2;
    o->linkCount = 1;
    o->dashCount = 2;
    o->dashes = {3, 1, 0, 0, 0, 0};
    // Goes through the setter because flag 0 also creates the arrow style; writing the flag
    // directly would leave the style null.
    o->setLineEndFlag(0, 1);
    o->setLineEndFlag(1, 1);
    o->gradientOn = 1;
    o->gradientKind = 3;
    o->gradientParam = 2;
    // The first colour has an alpha of 0x80. The reader keeps alpha from version 300 on and makes
    // older colours opaque, so this also checks that the layout written keeps it.
    o->gradientColors = {0x80FF0000u, 0xFF00FF00u};
    o->gradientColorCount = 2;
    return o;
}

} // namespace

TEST(VectorWriter, WhatIsWrittenReadsBackToTheSameObjects)
{
    VectorLayerSet store;
    auto carrier = makePath(2);
    carrier->motiveOn = 1;
    carrier->motiveMode = 2;
    carrier->motiveSpacing = 7.5;
    carrier->motiveRepeat = 3;
    carrier->motiveScale = 0.5;
    carrier->motiveWidth = 12;
    carrier->motiveHeight = 8;
    carrier->motiveOriginX = 1;
    carrier->motiveOriginY = 2;
    for (int i = 0; i < 2; ++i) {
        auto child = makePath(1);
        // A child record has no layer, links or opacity of its own.
        child->layerIndex = 0;
        // What the record doesn't hold comes back as the default, so the expected child is set to
        // those defaults: opacity 100 and -1 in every link.
        child->opacity = 100;
        child->linkIds.fill(-1);
        child->linkCount = 0;
        // Clearing the flag also drops the style made by makePath(), so that both sides agree on
        // having none.
        child->setLineEndFlag(0, 0); // children always read with line ends 0 and 1
        child->motiveOn = 0;
        carrier->motives.push_back(std::move(child));
    }
    carrier->motiveCount = 2;
    // The list holds raw pointers; carrier is null from here on, and the object is reached through
    // the store.
    store.objects.append(carrier.release());
    auto empty = makePath(0); // dropped by the reader, so left out by the writer
    empty->segmentCount = 0;
    // Placed between the two objects that are kept, so the test also shows that leaving one out
    // doesn't disturb the next.
    store.objects.append(empty.release());

    auto text = std::make_unique<VectorObject>();
    text->kind = VectorObject::Text;
    text->corner1 = QPointF(10, 10);
    text->corner2 = QPointF(50, 30);
    text->textParam1 = 4;
    text->textOrigin = QPointF(10, 30);
    text->textCenter = QPointF(30, 20);
    text->textBlock = std::make_unique<TextBlock>();
    TextLine line;
    line.lineHeight = 21;
    for (char ch : {'o', 'k'}) {
        TextChar c;
        c.code = std::uint32_t(ch);
        c.font = QFont(QStringLiteral("Liberation Serif"));
        c.font.setPointSizeF(14.5);
        c.font.setItalic(true);
        // Set by hand, not measured from the font: the values must come back as stored, and a
        // reader that measured the glyphs again would most likely give others.
        c.charWidth = 8;
        c.charHeight = 16.5;
        c.color = QColor(9, 8, 7);
        c.advance = 9;
        c.widthScale = 1.25f;
        c.charMode = 2;
        line.chars.push_back(c);
    }
    text->textBlock->lines.push_back(line);
    // For a text this is the number of characters, here the two of "ok". It can't stay 0, because
    // objects without segments are dropped.
    text->segmentCount = 2;
    // A text that has been read has five outline points and one flag byte; the positions are
    // filled in before the comparison at the end.
    text->points.assign(5, QPointF());
    text->pointFlags.assign(1, 0);
    text->layerIndex = 1;
    store.objects.append(text.release());

    // With an empty folder no scratch file is touched. Being declared after store, draw is also
    // destroyed before it.
    VectorDraw draw{QString()};
    draw.store = &store;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    ASSERT_TRUE(draw.write(out));
    // Closing and opening again puts the position back to the start, while the buffer keeps the
    // bytes written.
    buffer.close();

    VectorLayerSet back;
    VectorDraw reader{QString()};
    reader.store = &back;
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    ASSERT_TRUE(reader.read(in));
    // The reader must use up exactly what the writer produced; bytes left over would mean that the
    // two disagree on the layout.
    EXPECT_TRUE(buffer.atEnd());
    // Three objects went in and two come back: the path without segments is gone, so the text
    // moves from index 2 to index 1.
    ASSERT_EQ(back.objects.size(), 2);
    expectSameObject(*store.objects[0], *back.objects[0]);
    // The straight text's outline is laid out again from its corners, on both sides alike.
    VectorObject& original = *store.objects[2];
    // Takes over the points that were read, so the comparison below says nothing about their
    // positions but still checks the other fields of the text.
    original.points = back.objects[1]->points;
    expectSameObject(original, *back.objects[1]);
}
