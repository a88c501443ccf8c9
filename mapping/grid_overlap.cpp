#include "mapping/grid_overlap.h"

#include "document/grid.h"

bool overlapsGrid(const Data3D3&, const std::vector<QPoint>&, int, int, int)
{
    return false;
}
