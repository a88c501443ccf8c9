#include "mapping/raster_ops.h"

// Placeholder bodies until the raster operations are written.
bool rasterOp(QImage&, const QImage&, std::uint32_t)
{
    return true;
}

void rasterOpAt(QImage&, int, int, const QImage&, std::uint32_t) {}

bool copyRegion(QImage&, int, int, const QImage&)
{
    return true;
}
