#include "mapping/grid_overlap.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "document/grid.h"
#include "input/checked_math.h"
#include "input/limits.h"
#include "raster/picture_memory.h"

namespace {

// The outline keeps at most 1024 points: the first node, three per further node and a
// closing point.
constexpr int maxOutlineNodes = 1 + (1024 - 2) / 3;
constexpr int commonPixelThreshold = 10;

// Truncation toward zero, held to a range the painter handles; a wild node position from a
// damaged file cannot overflow the conversion.
int truncated(double v)
{
    if (std::isnan(v))
        return 0;
    return int(std::max(-1e8, std::min(1e8, v)));
}

std::vector<QPoint> borderOutline(const Data3D3& grid)
{
    std::vector<QPoint> outline;
    const int nx = grid.xUnitCount;
    const int ny = grid.yUnitCount;
    if (nx < 1 || ny < 1 || grid.nodes.size() < std::size_t(nx) * std::size_t(ny))
        return outline;
    auto visit = [&](int column, int row) {
        const GridNode& node = grid.nodes[std::size_t(row) * std::size_t(nx) + std::size_t(column)];
        if (node.keyNode && int(outline.size()) < maxOutlineNodes)
            outline.emplace_back(truncated(node.x), truncated(node.y));
    };
    for (int i = 0; i < nx; ++i)
        visit(i, 0);
    for (int j = 1; j < ny; ++j)
        visit(nx - 1, j);
    for (int i = nx - 2; i >= 0; --i)
        visit(i, ny - 1);
    for (int j = ny - 2; j >= 1; --j)
        visit(0, j);
    return outline;
}

QImage clearedMask(int width, int height)
{
    QImage mask = newPicture(width, height, QImage::Format_Mono, PictureBytes::zeroed);
    // Index 1 is what the fill paints; the count reads set bits.
    mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mask.fill(0);
    return mask;
}

void fillPath(QImage& mask, const QPainterPath& path)
{
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPath(path);
}

} // namespace

bool overlapsGrid(const Data3D3& grid, const std::vector<QPoint>& points, int count, int width, int height)
{
    const std::vector<QPoint> outline = borderOutline(grid);
    if (outline.empty() || points.empty() || width < 1 || height < 1)
        return false;
    const auto pixels = checkedMul(width, height);
    if (!pixels || *pixels > Limits::maxImagePixels)
        return false;

    QPainterPath gridPath;
    gridPath.setFillRule(Qt::WindingFill);
    gridPath.moveTo(outline[0]);
    // Straight edges: cubic segments whose control points sit on their end points.
    for (std::size_t i = 1; i < outline.size(); ++i)
        gridPath.lineTo(outline[i]);
    gridPath.closeSubpath();

    // Only segments whose three points exist are drawn.
    const int available = int(std::min<std::size_t>(points.size() - 1, std::size_t(std::max(count, 0))));
    QPainterPath objectPath;
    objectPath.setFillRule(Qt::WindingFill);
    objectPath.moveTo(points[0]);
    for (int k = 0; k < available / 3; ++k)
        objectPath.cubicTo(points[std::size_t(3 * k + 1)], points[std::size_t(3 * k + 2)],
                           points[std::size_t(3 * k + 3)]);

    QImage gridMask = clearedMask(width, height);
    QImage objectMask = clearedMask(width, height);
    fillPath(gridMask, gridPath);
    fillPath(objectMask, objectPath);

    // Pixels past the width in a row's last byte are padding and never count.
    const int fullBytes = width / 8;
    const int restBits = width % 8;
    const std::uint8_t restMask = std::uint8_t(0xFF00 >> restBits);
    int common = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* a = gridMask.constScanLine(y);
        const std::uint8_t* b = objectMask.constScanLine(y);
        for (int x = 0; x < fullBytes; ++x) {
            common += __builtin_popcount(unsigned(a[x] & b[x]));
            if (common > commonPixelThreshold)
                return true;
        }
        if (restBits) {
            common += __builtin_popcount(unsigned(a[fullBytes] & b[fullBytes] & restMask));
            if (common > commonPixelThreshold)
                return true;
        }
    }
    return false;
}
