/*
 * Checks the grid record by itself: allocating and looking up nodes, the defaults of a new record,
 * taking over a design image, and destruction. The tests that change a record first clear dirty or
 * set fields to the opposite value, so that an assignment made by the method can be seen. Images
 * are built in the test and altered or inspected afterwards, which shows what the record copies
 * and what it merely points to.
 */
#include <gtest/gtest.h>

#include <QVariant>

#include "document/grid.h"

// A count of 1 is refused and leaves the grid empty, yet dirty is still set. With 3 by 2 there are
// six nodes, and a position outside them gives null.
TEST(Data3D3, AllocateNodesIgnoresCountsBelowTwo)
{
    Data3D3 g;
    g.dirty = 0;
    g.allocateNodes(1, 5);
    EXPECT_EQ(g.xUnitCount, 0);
    EXPECT_TRUE(g.nodes.empty());
    EXPECT_EQ(g.dirty, 1);
    g.allocateNodes(3, 2);
    EXPECT_EQ(g.nodes.size(), 6u);
    EXPECT_EQ(g.nodeAt(0, 0), &g.nodes[0]);
    EXPECT_EQ(g.nodeAt(3, 0), nullptr);
    EXPECT_EQ(g.nodeAt(0, -1), nullptr);
}

TEST(Data3D3, NewRecordHasTheDefaults)
{
    const Data3D3 g;
    EXPECT_EQ(g.property("xUnitCount").toInt(), 0);
    EXPECT_EQ(g.property("yUnitCount").toInt(), 0);
    EXPECT_EQ(g.dirty, 1);
    EXPECT_EQ(g.enabled, 1);
    EXPECT_EQ(g.textureVisible, 1);
    EXPECT_EQ(g.repeatWidth, 9);
    EXPECT_EQ(g.repeatHeight, 9);
    EXPECT_EQ(g.depth, 5.0);
    EXPECT_EQ(g.threshold, 128);
    EXPECT_EQ(g.photoModulationStrength, 10);
    EXPECT_EQ(g.textureBNoRepeatX, 1);
    EXPECT_EQ(g.textureBNoRepeatY, 1);
    EXPECT_EQ(g.textureNoRepeatX, 0);
    EXPECT_EQ(g.solidColor, QColor(Qt::lightGray));
    EXPECT_EQ(g.keyColors[4], QColor(Qt::white));
    EXPECT_EQ(g.transform, (std::array<double, 6>{0, 1, 0, 0, 1, 0}));
    EXPECT_TRUE(g.texture.isNull());
    EXPECT_EQ(g.hasGrid, 0);
}

TEST(Data3D3, SetTextureTakesACopy)
{
    QImage design(5, 3, QImage::Format_RGB888);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // RGB888 keeps three bytes per pixel in the order red, green, blue.
            uchar* p = design.scanLine(y) + 3 * x;
            p[0] = uchar(40 * x);
            p[1] = uchar(70 * y);
            p[2] = 9;
        }
    Data3D3 g;
    g.solidFill = 1;
    g.textureVisible = 0;
    g.dirty = 0;
    g.setTexture(design);
    EXPECT_EQ(g.texture.format(), QImage::Format_RGB888);
    EXPECT_EQ(g.texture.size(), design.size());
    EXPECT_EQ(g.texture, design);
    EXPECT_EQ(g.solidFill, 0);
    EXPECT_EQ(g.textureVisible, 1);
    EXPECT_EQ(g.dirty, 1);
    design.fill(Qt::red);
    // Repainting the source must not reach the texture: pixel (4, 2) keeps 40 * 4 = 160, 70 * 2 =
    // 140 and 9.
    EXPECT_EQ(g.texture.pixel(4, 2), qRgb(160, 140, 9));
}

TEST(Data3D3, AssignDesignReadsTheResolutionFromTheHeader)
{
    std::uint8_t header[32] = {};
    // 0x2C is 44 and the next byte adds 1 * 256.
    header[6] = 0x2C; // 300, little-endian
    header[7] = 0x01;
    QImage design(2, 2, QImage::Format_ARGB32);
    design.fill(0xFF102030);
    Data3D3 g;
    g.dirty = 0;
    g.assignDesign(design, header);
    EXPECT_EQ(g.textureDpi, 300);
    EXPECT_EQ(g.dirty, 1);
    EXPECT_EQ(g.texture.pixel(1, 1), 0xFF102030u);
}

TEST(Data3D3, DestructionLeavesTheBorrowedWorkMasks)
{
    QImage workA(9, 4, QImage::Format_Mono);
    QImage workB(9, 4, QImage::Format_Mono);
    workA.fill(0);
    workB.fill(1);
    {
        // The masks live on the test's stack and outlast this scope, so the record must not delete
        // them when it ends.
        Data3D3 g;
        g.workA = &workA;
        g.workB = &workB;
        g.resetRegionMask(9, 4);
    }
    EXPECT_EQ(workA.size(), QSize(9, 4));
    EXPECT_EQ(workA.pixelIndex(3, 2), 0);
    EXPECT_EQ(workB.pixelIndex(8, 3), 1);
}
