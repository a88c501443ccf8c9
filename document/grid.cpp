#include "document/grid.h"

#include <algorithm>

#include "raster/picture_memory.h"
#include "raster/raster_ops.h"

Data3D3::Data3D3(QObject* parent) : QObject(parent) {}

// Everything owned is held by value; the two borrowed work masks are only pointers and
// are left alone.
Data3D3::~Data3D3() = default;

void Data3D3::allocateNodes(int columns, int rows)
{
    dirty = 1;
    if (columns < 2 || rows < 2)
        return;
    const std::size_t n = std::size_t(columns) * std::size_t(rows);
    nodes.assign(n, GridNode{});
    nodeFlags.assign(n, 0);
    xUnitCount = columns;
    yUnitCount = rows;
}

GridNode* Data3D3::nodeAt(int column, int row)
{
    if (column < 0 || column >= xUnitCount || row < 0 || row >= yUnitCount || nodes.empty())
        return nullptr;
    return &nodes[std::size_t(row) * std::size_t(xUnitCount) + std::size_t(column)];
}

const GridNode* Data3D3::nodeAt(int column, int row) const
{
    return const_cast<Data3D3*>(this)->nodeAt(column, row);
}

void Data3D3::resetRegionMask(int width, int height)
{
    regionMask = newPicture(width, height, QImage::Format_Mono, PictureBytes::zeroed);
    regionMask.fill(1);
}

bool Data3D3::keyColoursOn() const
{
    return std::any_of(keyColorOn.begin(), keyColorOn.end(), [](std::uint8_t k) { return k != 0; });
}

bool Data3D3::hasLattice() const
{
    return xUnitCount >= 2 && yUnitCount >= 2 &&
           nodes.size() == std::size_t(xUnitCount) * std::size_t(yUnitCount);
}

void Data3D3::setTexture(const QImage& image)
{
    dirty = 1;
    if (image.isNull() || image.format() == QImage::Format_Indexed8) {
        // The painter cannot draw onto palette images; a deep copy has the same pixels.
        texture = image.copy();
    } else {
        // A fresh image starts as garbage; clear it so translucent design pixels are not
        // blended onto whatever memory the allocation held.
        texture = QImage(image.size(), image.format());
        if (image.colorCount() > 0)
            texture.setColorTable(image.colorTable());
        texture.fill(0);
        rasterOp(texture, image, RasterCode::Copy);
    }
    solidFill = 0;
    textureVisible = 1;
}

void Data3D3::assignDesign(const QImage& image, const std::uint8_t* designHeader)
{
    dirty = 1;
    setTexture(image);
    if (designHeader)
        textureDpi = designHeader[6] | (designHeader[7] << 8);
}
