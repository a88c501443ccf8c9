#include <gtest/gtest.h>

#include "document/grid.h"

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
