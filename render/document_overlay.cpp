/*
 * Builds an annotated copy of a document's photograph by drawing ever more legible layers over it.
 * The photo is first converted to 32-bit and paled, then region outlines are written straight into
 * its pixels, and after that a single painter adds lattices, vector objects, labels and the
 * legend, so later items cover earlier ones. One scale factor, derived from the picture's longer
 * side, sizes pens, dots, text and spacing. Label placement is computed apart from the drawing,
 * from the document alone, and each layer's colour comes from one shared lookup, which ties
 * outlines, lattices, objects, labels and legend together.
 */
#include "render/document_overlay.h"

#include "document/document.h"
#include "vector/vector_object.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Region outline: the inside pixels (bit 0) with an outside 4-neighbour, in the colour.
void outlineRegion(QImage& picture, const QImage& region, QRgb colour)
{
    // The equal-size test lets one x and y index both images; a region of any other size or depth
    // is skipped without drawing.
    if (region.isNull() || region.depth() != 1 || region.size() != picture.size())
        return;
    const int w = region.width(), h = region.height();
    // Bits run from the most significant down, and a clear bit means inside: x = 10 reads byte 1
    // with mask 0x20.
    auto inside = [&](const uchar* row, int x) { return !(row[x >> 3] & (0x80 >> (x & 7))); };
    for (int y = 0; y < h; ++y) {
        const uchar* row = region.constScanLine(y);
        const uchar* above = y > 0 ? region.constScanLine(y - 1) : nullptr;
        const uchar* below = y + 1 < h ? region.constScanLine(y + 1) : nullptr;
        // The cast needs 32-bit pixels, which the caller ensures by converting to ARGB32 first.
        // The colour replaces the pixel and is not blended.
        QRgb* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (!inside(row, x))
                continue;
            // The order matters: the border tests come first, so x - 1 and x + 1 stay within the
            // row and a missing row above or below is never read. An inside pixel on the picture's
            // border therefore always counts as edge.
            const bool edge = x == 0 || x == w - 1 || !above || !below || !inside(row, x - 1) ||
                              !inside(row, x + 1) || !inside(above, x) || !inside(below, x);
            if (edge)
                out[x] = colour;
        }
    }
}

void drawLattice(QPainter& p, const Data3D3& grid, const QColor& colour, double scale)
{
    // The node pointers below are dereferenced without a test, so a grid without a lattice has to
    // leave here.
    if (!grid.hasLattice())
        return;
    const int columns = grid.xUnitCount, rows = grid.yUnitCount;
    auto at = [&](int c, int r) {
        const GridNode* n = grid.nodeAt(c, r);
        return QPointF(n->x, n->y);
    };
    QColor line = colour;
    line.setAlpha(190);
    p.setPen(QPen(line, std::max(1.0, scale)));
    // QPainter also fills open paths, so without this the brush left by the previous grid's dots
    // would flood the lattice rows and columns.
    p.setBrush(Qt::NoBrush);
    for (int r = 0; r < rows; ++r) {
        QPainterPath path(at(0, r));
        for (int c = 1; c < columns; ++c)
            path.lineTo(at(c, r));
        p.drawPath(path);
    }
    for (int c = 0; c < columns; ++c) {
        QPainterPath path(at(c, 0));
        for (int r = 1; r < rows; ++r)
            path.lineTo(at(c, r));
        p.drawPath(path);
    }
    // Key nodes as rings with a white core, the others as small dots.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const GridNode* n = grid.nodeAt(c, r);
            const QPointF q(n->x, n->y);
            if (n->keyNode) {
                p.setPen(QPen(colour, std::max(1.0, scale)));
                p.setBrush(Qt::white);
                p.drawEllipse(q, 3.0 * scale, 3.0 * scale);
            } else {
                p.setPen(Qt::NoPen);
                p.setBrush(colour);
                p.drawEllipse(q, 1.3 * scale, 1.3 * scale);
            }
        }
    }
}

// Cubic segments share their end points: point 0 starts the path and each segment takes three
// more. Kinds other than Path become a polyline through all their points, closed only if the
// points themselves return to the start.
QPainterPath objectPath(const VectorObject& o)
{
    QPainterPath path;
    if (o.points.empty())
        return path;
    path.moveTo(o.points[0]);
    if (o.kind == VectorObject::Path) {
        // Caps the stored count by the points present. With 8 points and a count of 5, (8 - 1) / 3
        // gives 2 segments, which read points 0 to 6; a negative count gives none.
        const std::size_t n =
            std::min<std::size_t>(std::size_t(std::max(o.segmentCount, 0)), (o.points.size() - 1) / 3);
        for (std::size_t i = 0; i < n; ++i)
            path.cubicTo(o.points[3 * i + 1], o.points[3 * i + 2], o.points[3 * i + 3]);
        if (o.filled)
            path.closeSubpath();
    } else {
        for (std::size_t i = 1; i < o.points.size(); ++i)
            path.lineTo(o.points[i]);
    }
    return path;
}

// Texts are handled first and return. A text without a text block falls through to the kind test
// and, like any other kind that is not Path, draws nothing.
void drawObject(QPainter& p, const VectorObject& o, const QColor& colour, double scale)
{
    QPen pen(colour, 1.5 * scale, Qt::DashLine);
    p.setBrush(Qt::NoBrush);
    if (o.kind == VectorObject::Text && o.textBlock) {
        // A text on a path shows the places of its glyphs; a straight text its outline.
        if (o.textBlock->path) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            for (const TextLine& line : o.textBlock->lines)
                for (const TextChar& c : line.chars)
                    if (c.placed)
                        p.drawEllipse(QPointF(c.posX, c.posY), 1.8 * scale, 1.8 * scale);
        } else {
            p.setPen(pen);
            p.drawPath(objectPath(o));
        }
        return;
    }
    if (o.kind != VectorObject::Path)
        return;
    // A path that carries a text is drawn thin and solid: it is the text's baseline.
    if (o.pathText)
        pen = QPen(colour, scale, Qt::SolidLine);
    p.setPen(pen);
    p.drawPath(objectPath(o));
}

// The middle of the inside (bit 0) pixels' bounding box; none for an empty region.
std::optional<QPointF> regionMiddle(const QImage& region)
{
    if (region.isNull() || region.depth() != 1)
        return std::nullopt;
    // Right starts at -1 and stays there if no inside pixel turns up, which is the test for an
    // empty region after the loops.
    int left = region.width(), right = -1, top = -1, bottom = -1;
    for (int y = 0; y < region.height(); ++y) {
        const uchar* row = region.constScanLine(y);
        for (int x = 0; x < region.width(); ++x) {
            if (row[x >> 3] & (0x80 >> (x & 7)))
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    if (right < 0)
        return std::nullopt;
    // The + 1 takes the far edge of the last pixel: columns 2 to 5 cover 2.0 to 6.0, so the middle
    // is 4.0.
    return QPointF((left + right + 1) / 2.0, (top + bottom + 1) / 2.0);
}

// The box is measured with the painter's current font, so the caller must set the font before
// calling. It is centred on the label's point and not kept within the picture.
void drawLabel(QPainter& p, const OverlayGridLabel& label, const QColor& colour, double scale)
{
    const QFontMetricsF metrics(p.font());
    const QSizeF size(metrics.horizontalAdvance(label.text) + 6 * scale, metrics.height() + 2 * scale);
    const QRectF box(label.at - QPointF(size.width() / 2, size.height() / 2), size);
    p.setPen(QPen(Qt::black, std::max(1.0, scale * 0.75)));
    p.setBrush(colour);
    p.drawRoundedRect(box, 3 * scale, 3 * scale);
    p.setPen(Qt::black);
    p.drawText(box, Qt::AlignCenter, label.text);
}

} // namespace

std::vector<OverlayGridLabel> overlayGridLabels(const TN3D& document, double legendScale)
{
    std::vector<OverlayGridLabel> labels;
    int unplaced = 0;
    // With two layers at scale 1 this is 44, so the labels without a place are centred at y = 56,
    // 74 and so on.
    const double legendBottom = (8 + 18.0 * double(document.layers.size())) * legendScale;
    for (std::size_t l = 0; l < document.layers.size(); ++l) {
        const TLayer& layer = *document.layers[l];
        for (std::size_t g = 0; g < layer.grids.size(); ++g) {
            const Data3D3* grid = layer.grids[g].get();
            // A null grid gets a label too, so the numbers stay equal to the indices in the
            // layer's grid list.
            OverlayGridLabel label;
            label.layer = int(l);
            label.grid = int(g);
            label.text = QStringLiteral("L%1 G%2").arg(l).arg(g);
            std::optional<QPointF> at;
            if (grid && grid->hasLattice()) {
                // The middle of the nodes' bounding box: where the fabric of the grid lies.
                double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
                for (int r = 0; r < grid->yUnitCount; ++r)
                    for (int c = 0; c < grid->xUnitCount; ++c) {
                        const GridNode* n = grid->nodeAt(c, r);
                        x0 = std::min(x0, double(n->x));
                        x1 = std::max(x1, double(n->x));
                        y0 = std::min(y0, double(n->y));
                        y1 = std::max(y1, double(n->y));
                    }
                at = QPointF((x0 + x1) / 2, (y0 + y1) / 2);
            } else if (grid) {
                at = regionMiddle(grid->regionMask);
            }
            // The counter advances only when the fallback is taken, so placed grids leave no gaps
            // in the corner column.
            label.at =
                at ? *at : QPointF(40 * legendScale, legendBottom + (12 + 18.0 * unplaced++) * legendScale);
            labels.push_back(label);
        }
    }
    return labels;
}

QColor overlayLayerColour(int layerIndex)
{
    static const std::array<QColor, 6> colours = {QColor(255, 64, 64),  QColor(40, 200, 255),
                                                  QColor(255, 200, 0),  QColor(80, 230, 90),
                                                  QColor(240, 90, 255), QColor(255, 140, 40)};
    // Colours repeat after six layers, so layer 7 shares layer 1's; a negative index takes the
    // first colour.
    return colours[std::size_t(std::max(layerIndex, 0)) % colours.size()];
}

QImage drawDocumentOverlay(const TN3D& document, const QList<VectorObject*>& objects)
{
    if (document.photo.isNull())
        return QImage();
    // The copy is detached from the document's photo on the first write, so the document keeps its
    // own pixels.
    QImage picture = document.photo.convertToFormat(QImage::Format_ARGB32);
    // A paler photograph lets the lines read on dark and light parts alike.
    {
        QPainter p(&picture);
        p.fillRect(picture.rect(), QColor(255, 255, 255, 90));
    }
    // Up to 1200 pixels on the longer side the scale stays 1; 3000 pixels give 2.5, and a label
    // font of 32 pixels.
    const double scale = std::max(1.0, std::max(picture.width(), picture.height()) / 1200.0);
    for (std::size_t l = 0; l < document.layers.size(); ++l) {
        const TLayer& layer = *document.layers[l];
        for (const auto& grid : layer.grids)
            if (grid)
                outlineRegion(picture, grid->regionMask, overlayLayerColour(int(l)).rgba());
    }
    // Opened only after the outlines, which write through scanLine; the paling painter has already
    // ended with its block.
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // Hidden layers are drawn like the others; only the legend tells them apart.
    for (std::size_t l = 0; l < document.layers.size(); ++l) {
        const TLayer& layer = *document.layers[l];
        for (const auto& grid : layer.grids)
            if (grid)
                drawLattice(p, *grid, overlayLayerColour(int(l)), scale);
    }
    for (const VectorObject* o : objects)
        if (o)
            drawObject(p, *o, overlayLayerColour(o->layerIndex), scale);

    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(int(13 * scale));
    font.setBold(true);
    p.setFont(font);
    // The labels get the same scale as the legend, which keeps the corner labels below its last
    // line.
    for (const OverlayGridLabel& label : overlayGridLabels(document, scale))
        drawLabel(p, label, overlayLayerColour(label.layer), scale);

    // Legend: one line per layer, with its grid and object counts.
    font.setBold(false);
    p.setFont(font);
    const int lineHeight = int(18 * scale);
    for (std::size_t l = 0; l < document.layers.size(); ++l) {
        const TLayer& layer = *document.layers[l];
        // An object whose layer index matches no layer is still drawn above but is counted in no
        // line.
        const int objectCount = int(std::count_if(objects.begin(), objects.end(), [&](const VectorObject* o) {
            return o && o->layerIndex == int(l);
        }));
        const QString text =
            QStringLiteral("layer %1 %2: %3 grids, %4 objects%5")
                .arg(l)
                .arg(layer.name.isEmpty() ? QString() : QStringLiteral("\"%1\"").arg(layer.name))
                .arg(layer.grids.size())
                .arg(objectCount)
                .arg(layer.visible ? QString() : QStringLiteral(" (hidden)"));
        const QRect box(int(8 * scale), int(8 * scale) + int(l) * lineHeight, int(12 * scale),
                        int(12 * scale));
        p.setPen(Qt::black);
        p.setBrush(overlayLayerColour(int(l)));
        p.drawRect(box);
        const QPointF at(box.right() + 6 * scale, box.bottom());
        // A dark copy one pixel down and right goes under the white text so that it reads on pale
        // ground.
        p.setPen(QColor(0, 0, 0, 200));
        p.drawText(at + QPointF(1, 1), text);
        p.setPen(Qt::white);
        p.drawText(at, text);
    }
    return picture;
}
