#include <QRect>
#include <gtest/gtest.h>

#include "document/grid.h"
#include "mapping/grid_overlap.h"

namespace {

// A grid of `columns` x `rows` nodes spread evenly over `area`, key nodes on the corners.
void layGrid(Data3D3& grid, int columns, int rows, QRect area)
{
    grid.allocateNodes(columns, rows);
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            GridNode* n = grid.nodeAt(i, j);
            n->x = area.left() + double(area.width()) * i / (columns - 1);
            n->y = area.top() + double(area.height()) * j / (rows - 1);
            n->keyNode = (i == 0 || i == columns - 1) && (j == 0 || j == rows - 1);
        }
    }
}

// A closed outline of straight cubic segments around the rectangle with corners (x0, y0) and
// (x1, y1), walked `turns` times.
std::vector<QPoint> boxOutline(int x0, int y0, int x1, int y1, int turns = 1)
{
    std::vector<QPoint> p{{x0, y0}};
    for (int t = 0; t < turns; ++t) {
        for (QPoint c : {QPoint(x1, y0), QPoint(x1, y1), QPoint(x0, y1), QPoint(x0, y0)}) {
            p.push_back(c);
            p.push_back(c);
            p.push_back(c);
        }
    }
    return p;
}

bool overlaps(const Data3D3& grid, const std::vector<QPoint>& outline)
{
    return overlapsGrid(grid, outline, int(outline.size()) - 1, 200, 150);
}

} // namespace

TEST(GridOverlap, MoreThanTenCommonPixelsDecide)
{
    // The grid covers the pixels 0..99 in both directions.
    Data3D3 grid;
    layGrid(grid, 3, 3, QRect(0, 0, 100, 100));
    struct Case {
        const char* name;
        QRect box; // left, top, right, bottom of the object outline
        bool expected;
    };
    const Case cases[] = {
        {"one column, ten rows", QRect(QPoint(99, 20), QPoint(105, 30)), false},
        {"one column, eleven rows", QRect(QPoint(99, 20), QPoint(105, 31)), true},
        {"two columns, five rows", QRect(QPoint(98, 20), QPoint(105, 25)), false},
        {"outside", QRect(QPoint(120, 20), QPoint(150, 60)), false},
        {"entirely inside", QRect(QPoint(30, 30), QPoint(40, 40)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect& b = c.box;
        EXPECT_EQ(overlaps(grid, boxOutline(b.left(), b.top(), b.right(), b.bottom())), c.expected);
    }
}

TEST(GridOverlap, DoubleWoundOutlineIsFilled)
{
    // Walked twice, the interior has winding number 2: filled under the non-zero rule, empty
    // under the even-odd rule.
    Data3D3 grid;
    layGrid(grid, 2, 2, QRect(0, 0, 100, 100));
    EXPECT_TRUE(overlaps(grid, boxOutline(20, 20, 60, 60, 2)));
}

TEST(GridOverlap, BorderWalkSkipsNonKeyNodes)
{
    // The middle node of the top row lies far above the rest but is not a key node, so the
    // outline stays the corner square and an object above it does not belong to the grid.
    Data3D3 grid;
    layGrid(grid, 3, 3, QRect(0, 50, 100, 100));
    grid.nodeAt(1, 0)->y = 0;
    const std::vector<QPoint> above = boxOutline(40, 10, 60, 45);
    EXPECT_FALSE(overlaps(grid, above));
    grid.nodeAt(1, 0)->keyNode = 1;
    EXPECT_TRUE(overlaps(grid, above));
}

TEST(GridOverlap, EmptyOutlinesGiveFalse)
{
    Data3D3 grid;
    layGrid(grid, 3, 3, QRect(0, 0, 100, 100));
    for (GridNode& n : grid.nodes)
        n.keyNode = 0;
    EXPECT_FALSE(overlaps(grid, boxOutline(10, 10, 50, 50)));

    Data3D3 noNodes;
    EXPECT_FALSE(overlaps(noNodes, boxOutline(10, 10, 50, 50)));

    layGrid(grid, 3, 3, QRect(0, 0, 100, 100));
    EXPECT_FALSE(overlapsGrid(grid, {}, 0, 200, 150));
    // A count beyond the array draws only the segments that exist.
    EXPECT_TRUE(overlapsGrid(grid, boxOutline(10, 10, 50, 50), 1000, 200, 150));
    EXPECT_FALSE(overlapsGrid(grid, boxOutline(10, 10, 50, 50), 12, 0, 150));
}

TEST(GridOverlap, CountsPaddingBitsOfNoRow)
{
    // Width 13: each row's second byte holds three padding bits. An object covering the
    // whole picture overlaps a grid that covers columns 0..12 of rows 0..1 only: 26 pixels.
    Data3D3 grid;
    layGrid(grid, 2, 2, QRect(0, 0, 13, 2));
    EXPECT_TRUE(overlapsGrid(grid, boxOutline(0, 0, 13, 30), 12, 13, 30));
    layGrid(grid, 2, 2, QRect(10, 0, 10, 3)); // columns 10..12 of rows 0..2: 9 pixels
    EXPECT_FALSE(overlapsGrid(grid, boxOutline(0, 0, 13, 30), 12, 13, 30));
}
