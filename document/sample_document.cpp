/*
 * Fills a document with fixed, repeatable content that depends only on the requested size. The
 * document is sized first, then the picture, mask and ruler are set, and each layer receives grids
 * built by the same steps: reset the region mask, clear the covered box in it, spread the nodes.
 * coverRegion clips to the mask's current size, so the reset has to come before it. The retouched
 * photo is built last, once the photo and the retouch images are in place.
 */
#include "document/sample_document.h"

#include <memory>

#include "document/document.h"

namespace {

// Pixels are written as whole QRgb values, so format must be a 32-bit one. Red runs 0 to 255
// across and green 0 to 255 down; the max(1, ...) divisors keep a one-pixel side from dividing by
// zero.
QImage gradientImage(int w, int h, QImage::Format format)
{
    QImage image(w, h, format);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgb(255 * x / std::max(1, w - 1), 255 * y / std::max(1, h - 1), (x * 7 + y * 3) & 0xFF);
    }
    return image;
}

// A lattice of columns x rows nodes spread over the box.
void spreadNodes(Data3D3& grid, int columns, int rows, QRect box)
{
    // Both counts must be at least 2, since the spacing divides by count - 1. The last node lands
    // on left + width, one past box.right(): a box 50 wide at 0 with 3 columns gives x = 0, 25,
    // 50.
    grid.allocateNodes(columns, rows);
    grid.hasGrid = 1;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            GridNode* node = grid.nodeAt(i, j);
            node->x = box.left() + box.width() * double(i) / (columns - 1);
            node->y = box.top() + box.height() * double(j) / (rows - 1);
            node->z = (i + j) % 3;
            node->light = i == j ? 0.25 : 0;
            // Only border nodes are key nodes, so a 3 x 3 lattice has one plain node and a 2 x 2
            // lattice has none.
            node->keyNode = (i == 0 || j == 0 || i == columns - 1 || j == rows - 1) ? 1 : 0;
        }
}

// Marks the box as inside the grid's region (bit 0).
void coverRegion(Data3D3& grid, QRect box)
{
    // Only the far edges are clipped, so the box must not start at a negative coordinate. Bits run
    // from the high end of each byte: x = 10 clears 0x20 in byte 1.
    for (int y = box.top(); y <= box.bottom() && y < grid.regionMask.height(); ++y) {
        uchar* row = grid.regionMask.scanLine(y);
        for (int x = box.left(); x <= box.right() && x < grid.regionMask.width(); ++x)
            row[x >> 3] &= uchar(~(0x80 >> (x & 7)));
    }
}

} // namespace

void buildSampleDocument(TN3D& document, int width, int height)
{
    document.layers.clear();
    for (int i = 0; i < 2; ++i)
        document.layers.push_back(std::make_unique<TLayer>());
    document.setSize(width, height);
    document.photo = gradientImage(width, height, QImage::Format_ARGB32);
    document.canvas = document.photo.copy();
    for (int y = 0; y < height; ++y) {
        uchar* row = document.modelMask.scanLine(y);
        for (int x = 0; x < width / 4; ++x)
            row[x >> 3] &= uchar(~(0x80 >> (x & 7)));
    }
    document.docFlag = 1;
    document.selectedLayerIndex = 1;
    document.rulerLength = 50;
    document.rulerX1 = 1;
    document.rulerY1 = 2;
    document.rulerX2 = width - 1;
    document.rulerY2 = 2;

    // Subtracting width / 2 gives the right box the spare column of an odd width: 101 splits into
    // 50 and 51.
    const QRect left(0, 0, width / 2, height), right(width / 2, height / 4, width - width / 2, height / 2);
    TLayer& body = *document.layers[0];
    body.name = QStringLiteral("Body");
    body.shadowOn = 1;
    body.setShadowVector(6, -4);
    for (int g = 0; g < 2; ++g) {
        auto grid = std::make_unique<Data3D3>();
        const QRect box = g == 0 ? left : right;
        grid->resetRegionMask(width, height);
        coverRegion(*grid, box);
        spreadNodes(*grid, 3 + g, 3, box);
        grid->textureSlot = g + 1;
        grid->textureDpi = 150;
        grid->texture = gradientImage(8, 6, QImage::Format_ARGB32);
        grid->pointTriples.push_back(PointTriple{QPoint(1, 1), QPoint(2, 1), QPoint(1, 2), 2});
        body.grids.push_back(std::move(grid));
    }
    TLayer& sleeve = *document.layers[1];
    sleeve.name = QStringLiteral("Sleeve");
    sleeve.retouchImage = gradientImage(width, height, QImage::Format_RGB32);
    sleeve.retouchMask = QImage(width, height, QImage::Format_RGB32);
    sleeve.retouchMask.fill(0xFF000000u);
    auto grid = std::make_unique<Data3D3>();
    grid->resetRegionMask(width, height);
    coverRegion(*grid, right);
    spreadNodes(*grid, 2, 2, right);
    grid->solidFill = 1;
    grid->solidColor = QColor(200, 40, 40);
    grid->textureB = QImage(4, 4, QImage::Format_Mono);
    grid->textureB.fill(0);
    sleeve.grids.push_back(std::move(grid));

    PointMap map;
    map.mapWidth = 2;
    map.mapHeight = 2;
    // Points, values and flags run in parallel, one entry per cell of the 2 x 2 map, row by row.
    map.mapPoints = {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)};
    map.mapValues = {0.0, 0.5, 1.0, 1.5};
    map.mapFlags = {1, 0, 0, 1};
    document.pointMaps.push_back(map);
    document.pointMapCount = 1;
    document.buildRetouchedPhoto(false);
}
