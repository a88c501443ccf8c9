/*
 * Checks vector objects in memory, with no block read or written. The object tests follow the
 * arrow style as line-end flag 0 creates and drops it, then show that a copy owns its own points,
 * style and child objects. The lookup tests pin down what an index out of range returns, for
 * lines, characters and layer objects. The last test covers the scratch file that VectorDraw
 * deletes when it is created and destroyed. Each test builds its own data, so their order doesn't
 * matter.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "vector/vector_draw.h"
#include "vector/vector_object.h"

TEST(VectorObject, DefaultsMatchAFreshRecord)
{
    VectorObject o;
    EXPECT_EQ(o.penStyle, 21);
    EXPECT_EQ(o.opacity, 100);
    EXPECT_EQ(o.windingFill, 1);
    EXPECT_EQ(o.penColor, QColor(Qt::black));
    EXPECT_FALSE(o.fillColor.isValid());
    EXPECT_EQ(o.font.family(), QStringLiteral("Arial"));
    EXPECT_EQ(o.font.pointSize(), 12);
    EXPECT_EQ(o.motiveScale, 1.0);
    for (int id : o.linkIds)
        EXPECT_EQ(id, -1);
    EXPECT_EQ(o.arrowStyle, nullptr);
}

TEST(VectorObject, LineEndFlagsOwnTheArrowStyle)
{
    VectorObject o;
    // Flag 1 alone creates no style; the style depends on flag 0.
    o.setLineEndFlag(1, 1);
    EXPECT_EQ(o.lineEndFlag(1), 1);
    EXPECT_EQ(o.arrowStyle, nullptr);

    o.setLineEndFlag(0, 1);
    ASSERT_NE(o.arrowStyle, nullptr);
    ArrowStyle* first = o.arrowStyle.get();
    first->headScale = 3.5;
    // Setting a flag that is already set must keep the same style object, or the head scale of 3.5
    // given above would be lost.
    o.setLineEndFlag(0, 1);
    EXPECT_EQ(o.arrowStyle.get(), first);
    EXPECT_EQ(o.arrowStyle->headScale, 3.5);
    EXPECT_EQ(o.arrowStyle->fill, 1);
    EXPECT_EQ(o.arrowStyle->headLength, 1.0);

    // Clearing flag 0 destroys the style, so the raw pointer in first must not be used after this
    // call.
    o.setLineEndFlag(0, 0);
    EXPECT_EQ(o.arrowStyle, nullptr);
    EXPECT_EQ(o.lineEndFlag(0), 0);
}

TEST(VectorObject, CopySharesNothing)
{
    VectorObject src;
    src.ownerId = 7;
    src.kind = VectorObject::Path;
    src.segmentCount = 1;
    src.points = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    src.pointFlags = {0};
    src.setLineEndFlag(0, 1);
    // Set away from the defaults so that the checks below can tell a copied style from a newly
    // made one.
    src.arrowStyle->bothEnds = 1;
    src.arrowStyle->headWidth = 4;
    src.gradientColors = {0x10203040u, 0x80FF0000u};
    src.gradientColorCount = 2;
    src.spareBytes = {1, 2, 3};
    src.spareListA = {{7, 8}};
    src.spareListB = {{9, 10}, {11, 12}};
    src.motiveCount = 1;
    auto child = std::make_unique<VectorObject>();
    child->points = {{5, 5}};
    child->setLineEndFlag(0, 1);
    src.motives.push_back(std::move(child));

    VectorObject copy;
    // The target gets an id of its own before the copy: copyFrom() must leave 99 in place and not
    // bring over 7.
    copy.ownerId = 99;
    copy.copyFrom(src);
    EXPECT_EQ(copy.ownerId, 99u);
    EXPECT_EQ(copy.points, src.points);
    ASSERT_NE(copy.arrowStyle, nullptr);
    EXPECT_NE(copy.arrowStyle.get(), src.arrowStyle.get());
    EXPECT_EQ(copy.arrowStyle->bothEnds, 1);
    EXPECT_EQ(copy.arrowStyle->headWidth, 4);
    // The copy keeps red, green and blue but makes each colour opaque: 0x10203040 becomes
    // 0xFF203040 and 0x80FF0000 becomes 0xFFFF0000.
    EXPECT_EQ(copy.gradientColors, (std::vector<QRgb>{0xFF203040u, 0xFFFF0000u}));
    // Only the first two spare bytes are carried over; the third keeps the target's 0 instead of
    // the source's 3.
    EXPECT_EQ(copy.spareBytes, (std::array<std::uint8_t, 3>{1, 2, 0}));
    EXPECT_EQ(copy.spareListA, src.spareListA);
    EXPECT_EQ(copy.spareListB, src.spareListB);
    ASSERT_EQ(copy.motives.size(), 1u);
    EXPECT_NE(copy.motives[0].get(), src.motives[0].get());
    // The copy goes down into the children, so a child's arrow style is a separate object too.
    EXPECT_NE(copy.motives[0]->arrowStyle.get(), src.motives[0]->arrowStyle.get());

    // Changing the copy leaves the source as it was, and the source can go first.
    copy.points[0] = {50, 50};
    copy.motives[0]->points[0] = {60, 60};
    EXPECT_EQ(src.points[0], QPointF(0, 0));
    EXPECT_EQ(src.motives[0]->points[0], QPointF(5, 5));
    src.release();
    EXPECT_TRUE(src.points.empty());
    EXPECT_TRUE(src.motives.empty());
    EXPECT_EQ(src.arrowStyle, nullptr);
    EXPECT_EQ(copy.motives[0]->points[0], QPointF(60, 60));
}

TEST(VectorObject, CopyWithoutActiveFlagGetsNoArrowStyle)
{
    VectorObject src;
    src.arrowStyle = std::make_unique<ArrowStyle>(); // left behind by an editor, flag 0 is 0
    VectorObject copy;
    copy.copyFrom(src);
    // Flag 0 decides whether the copy gets a style, not the source's pointer: a style without its
    // flag isn't passed on.
    EXPECT_EQ(copy.arrowStyle, nullptr);
}

TEST(TextBlock, LineAndCharacterAccess)
{
    TextBlock block;
    EXPECT_EQ(block.lineAt(0), nullptr);
    EXPECT_EQ(block.charAt(0), nullptr);

    // The lines hold 2, 0 and 3 characters; the empty one in the middle checks that character
    // indices step over it.
    block.lines.resize(3);
    block.lines[0].chars.resize(2);
    block.lines[2].chars.resize(3);
    block.lines[2].chars[0].code = 'Q';
    block.lines[1].lineHeight = 11;
    block.lines[2].lineHeight = 22;

    EXPECT_EQ(block.lineAt(-1), nullptr);
    EXPECT_EQ(block.lineAt(1)->lineHeight, 11);
    EXPECT_EQ(block.lineAt(5)->lineHeight, 22);
    ASSERT_NE(block.charAt(2), nullptr);
    EXPECT_EQ(block.charAt(2), &block.lines[2].chars[0]);
    EXPECT_EQ(block.charAt(2)->code, std::uint32_t('Q'));
    EXPECT_EQ(block.charAt(4), &block.lines[2].chars[2]);
    // Unlike lineAt(), charAt() doesn't fall back to the last entry: with 5 characters, 4 is the
    // last valid index.
    EXPECT_EQ(block.charAt(5), nullptr);
    EXPECT_EQ(block.charAt(-1), nullptr);
    EXPECT_EQ(block.charCount(), 5);
}

TEST(VectorLayerSet, ObjectAtBoundsAndEditorReset)
{
    VectorLayerSet store;
    store.objects.append(new VectorObject);
    store.objects.append(new VectorObject);
    EXPECT_EQ(store.objectAt(-1), nullptr);
    EXPECT_EQ(store.objectAt(2), nullptr);
    EXPECT_EQ(store.objectAt(1), store.objects.at(1));

    store.showLinks = 1;
    store.selectedObject = 4;
    store.showShapes = 0;
    store.resetEditorState();
    EXPECT_EQ(store.showLinks, 0);
    // -1 stands for no selection, and objectAt() returns null for it.
    EXPECT_EQ(store.selectedObject, -1);
    EXPECT_EQ(store.showShapes, 1);
}

TEST(VectorDraw, RemovesScratchFileOnCreationAndDestruction)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = QDir(dir.path()).filePath("vector.dat");
    // The file is closed when f goes out of scope, so it is on disk before the caller goes on. A
    // failed assertion in here leaves only the lambda, not the test.
    auto touch = [&] {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    touch();
    auto draw = std::make_unique<VectorDraw>(dir.path());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(draw->document, nullptr);
    EXPECT_EQ(draw->store, nullptr);
    touch();
    draw.reset();
    EXPECT_FALSE(QFile::exists(path));

    // Without a folder nothing is touched.
    VectorDraw none{QString()};
    EXPECT_TRUE(none.settingsFolder().isEmpty());
}
