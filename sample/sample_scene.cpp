/*
 * Builds the sample document in memory and paints its photograph by calculation. Two FoldedSheets
 * feed both sides: sheetGrid lays the lattices on them, and the pixel loop in makeSampleScene
 * takes the cloth's colour, the model mask and the grids' regions from the same sheets, so picture
 * and lattice agree. Stitching, a label and the path it follows are added as vector objects, which
 * the scene owns while objectList hands out bare pointers. makeDamaskTile stands apart and paints
 * a seamless design.
 */
#include "sample/sample_scene.h"

#include "document/document.h"
#include "sample/folded_sheet.h"
#include "vector/vector_object.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr QRgb wall = 0xFF7E8A8Cu; // the plain background; the render keys on it
constexpr int drapeColumns = 14;   // per panel
constexpr int drapeRows = 22;
constexpr int valanceColumns = 40;
constexpr int valanceRows = 7;

// The lengths are shares of the picture, so the sample scales with it. At 1200 x 900 the cloth
// runs from y = 117 to about 810, and its left edge moves from x = 264 at the top to 198 at the
// hem.
FoldedSheet drapeSheet(double w, double h)
{
    FoldedSheet s;
    s.top = 0.13 * h;
    s.hem = 0.90 * h;
    s.leftTop = 0.22 * w;
    s.leftBottom = 0.165 * w;
    s.rightTop = 0.78 * w;
    s.rightBottom = 0.835 * w;
    s.folds = 6.5;
    s.amplitudeTop = 0.006 * w;
    s.amplitudeBottom = 0.021 * w;
    s.hemWave = 0.011 * h;
    s.phase = 0.3;
    s.meander = 0.5;
    return s;
}

// Wider than the drape and overlapping its top: at 1200 x 900 it starts at x = 228 and spans y =
// 58.5 to about 193.5, while the drape begins at 117.
FoldedSheet valanceSheet(double w, double h)
{
    FoldedSheet s;
    s.top = 0.065 * h;
    s.hem = 0.215 * h;
    s.leftTop = 0.19 * w;
    s.leftBottom = 0.182 * w;
    s.rightTop = 0.81 * w;
    s.rightBottom = 0.818 * w;
    s.folds = 11;
    s.amplitudeTop = 0.003 * w;
    s.amplitudeBottom = 0.008 * w;
    s.hemWave = 0.009 * h;
    s.phase = 1.1;
    s.meander = 0.12;
    return s;
}

// A small fixed grain, so that the cloth has the texture of a photograph.
int grain(int x, int y)
{
    // Unsigned arithmetic wraps by definition, so the same pixel gets the same grain in each run.
    // The result lies in -3..3.
    std::uint32_t k = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
    k ^= k >> 13;
    k *= 0x5bd1e995u;
    k ^= k >> 15;
    return int(k % 7u) - 3;
}

// Lights the base colour, adds the grain and blends the result over what is already there. The
// clamp is needed because shade can exceed 1. With coverage 0.5, 200 over 126 gives 63 + 100 +
// 0.5, cut to 163.
QRgb clothColour(QRgb under, double coverage, double shade, const int (&base)[3], int noise)
{
    int c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = std::clamp(int(base[i] * shade + noise), 0, 255);
    const int r = int(qRed(under) * (1 - coverage) + c[0] * coverage + 0.5);
    const int g = int(qGreen(under) * (1 - coverage) + c[1] * coverage + 0.5);
    const int b = int(qBlue(under) * (1 - coverage) + c[2] * coverage + 0.5);
    return qRgb(r, g, b);
}

void setBit(QImage& mask, int x, int y, bool one)
{
    uchar* row = mask.scanLine(y);
    // The leftmost pixel is the top bit of its byte: x = 10 is bit 0x20 of byte 1. The mask must
    // hold one bit per pixel in that order.
    const uchar bit = uchar(0x80 >> (x & 7));
    if (one)
        row[x >> 3] |= bit;
    else
        row[x >> 3] &= uchar(~bit);
}

// A lattice over the part t0..t1 of a sheet: columns at equal steps of material, so that
// the weave crowds where the cloth turns away; heights follow the folds. Every column is
// a key column (the folds are narrower than a spline through fewer nodes could follow);
// every third row, and the last, is a key row.
std::unique_ptr<Data3D3> sheetGrid(const FoldedSheet& s, double t0, double t1, int columns, int rows,
                                   int repeat)
{
    auto grid = std::make_unique<Data3D3>();
    // Needs at least two columns and two rows, since the steps below divide by one less than each.
    grid->allocateNodes(columns, rows);
    for (int r = 0; r < rows; ++r) {
        const double v = double(r) / (rows - 1);
        // With 22 rows the key rows are 0, 3 .. 21, with 7 rows 0, 3 and 6; the second test
        // matters for counts where the last row is not a multiple of 3.
        const bool keyRow = r % 3 == 0 || r == rows - 1;
        for (int c = 0; c < columns; ++c) {
            // The stretch is measured anew for each row, so a column keeps its share of the
            // material and not a fixed t as the folds deepen and wander.
            const double t = s.tAtMaterial(double(c) / (columns - 1), v, t0, t1);
            const QPointF p = s.point(t, v);
            GridNode* node = grid->nodeAt(c, r);
            node->x = p.x();
            node->y = p.y();
            node->z = s.height(t, v);
            node->keyNode = keyRow ? 1 : 0;
        }
    }
    grid->hasGrid = 1;
    grid->textureSlot = 1;
    grid->repeatWidth = repeat;
    grid->repeatHeight = repeat;
    // The photograph's own light and dark carry the folds into the design.
    grid->photoModulation = 50;
    grid->photoModulationStrength = 100;
    return grid;
}

// A cubic path through the points (Catmull-Rom tangents).
void setSmoothPath(VectorObject& path, const std::vector<QPointF>& through)
{
    // Needs at least one point. n segments give 3n + 1 stored points, the ends shared between
    // neighbours: 49 points make 48 segments and 145 stored points.
    const int n = int(through.size()) - 1;
    path.kind = VectorObject::Path;
    path.segmentCount = n;
    path.points.clear();
    path.points.push_back(through[0]);
    for (int i = 0; i < n; ++i) {
        // At the ends the missing neighbour is replaced by the end point itself, which keeps the
        // index in range and halves the tangent there.
        const QPointF p0 = through[std::size_t(std::max(i - 1, 0))];
        const QPointF p1 = through[std::size_t(i)];
        const QPointF p2 = through[std::size_t(i + 1)];
        const QPointF p3 = through[std::size_t(std::min(i + 2, n))];
        // The tangent at p1 is (p2 - p0) / 2 and a cubic's handle is a third of its tangent, hence
        // the division by 6.
        path.points.push_back(p1 + (p2 - p0) / 6.0);
        path.points.push_back(p2 - (p3 - p1) / 6.0);
        path.points.push_back(p2);
    }
    // One bit per point, rounded up to whole bytes: 145 points take 19.
    path.pointFlags.assign(std::size_t((path.points.size() + 7) / 8), 0);
    // The box is taken over the handles too. A cubic stays within the hull of its four points, so
    // the curve cannot leave the box, though the box may be larger.
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (const QPointF& p : path.points) {
        minX = std::min(minX, p.x()), minY = std::min(minY, p.y());
        maxX = std::max(maxX, p.x()), maxY = std::max(maxY, p.y());
    }
    path.corner1 = QPointF(minX, minY);
    path.corner2 = QPointF(maxX, maxY);
}

} // namespace

// The pointers are borrowed: they hold only while the scene keeps its objects, and the caller must
// not delete them.
QList<VectorObject*> SampleScene::objectList() const
{
    QList<VectorObject*> list;
    for (const auto& o : objects)
        list.append(o.get());
    return list;
}

SampleScene makeSampleScene(QSize size)
{
    // The lower bounds also turn an empty or invalid QSize into a usable picture.
    const int w = std::max(size.width(), 120);
    const int h = std::max(size.height(), 90);
    const FoldedSheet drape = drapeSheet(w, h);
    const FoldedSheet valance = valanceSheet(w, h);

    SampleScene scene;
    scene.document = std::make_unique<TN3D>();
    TN3D& doc = *scene.document;

    auto drapeLayer = std::make_unique<TLayer>();
    drapeLayer->name = QStringLiteral("curtain");
    // Both panels are halves of one sheet, so the folds run on across the gap and the two lattices
    // meet at t = 0.5.
    drapeLayer->grids.push_back(sheetGrid(drape, 0.0, 0.5, drapeColumns, drapeRows, 24));
    drapeLayer->grids.push_back(sheetGrid(drape, 0.5, 1.0, drapeColumns, drapeRows, 24));
    auto valanceLayer = std::make_unique<TLayer>();
    valanceLayer->name = QStringLiteral("valance");
    valanceLayer->grids.push_back(sheetGrid(valance, 0.0, 1.0, valanceColumns, valanceRows, 22));
    // The valance casts its shadow down onto the curtain; its stitching and label lie
    // partly on the wall, so the layer is not confined to the model.
    valanceLayer->shadowOn = 1;
    valanceLayer->shadowStrength = 60;
    valanceLayer->shadowSoftness = 3;
    valanceLayer->setShadowVector(0.006 * w, -0.022 * h);
    valanceLayer->useModelMask = 0;
    // The render composes layers in list order, so the drape goes in first and the valance lies
    // over it. The indices used below, 0 for the drape and 1 for the valance, depend on this
    // order.
    doc.layers.push_back(std::move(drapeLayer));
    doc.layers.push_back(std::move(valanceLayer));
    doc.setSize(w, h);

    // The photograph, the model mask and the grids' regions, pixel by pixel.
    static const int linen[3] = {214, 206, 192};
    static const int valanceLinen[3] = {220, 210, 194};
    QImage& photo = doc.photo;
    // Reached through the document, because the local layer pointers were emptied by the moves
    // above.
    Data3D3& leftPanel = *doc.layers[0]->grids[0];
    Data3D3& rightPanel = *doc.layers[0]->grids[1];
    Data3D3& valanceGrid = *doc.layers[1]->grids[0];
    for (Data3D3* grid : {&leftPanel, &rightPanel, &valanceGrid})
        grid->resetRegionMask(w, h);
    // The two kinds of mask have opposite senses here: a set bit marks the model in modelMask,
    // while a cleared bit marks a grid's own area in its regionMask.
    doc.modelMask.fill(0);
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            QRgb colour = wall;
            bool model = false;
            double t = 0, v = 0;
            const double drapeCover = drape.coverage(px, py);
            if (drapeCover > 0) {
                // The return value is not needed: a partly covered edge pixel may lie just off the
                // cloth, so the parameters are clamped before shading.
                drape.locate(px, py, t, v);
                const double tc = std::clamp(t, 0.0, 1.0), vc = std::clamp(v, 0.0, 1.0);
                // The panels meet in a narrow shadowed gap.
                const double seam = std::clamp(std::abs(tc - 0.5) * 160.0, 0.0, 1.0);
                // On the seam the brightness drops to 55 %, and it is back to full at 1 / 160 of
                // the width to either side, about 4 pixels at the top of a 1200 pixel picture.
                colour = clothColour(colour, drapeCover, drape.shade(tc, vc) * (0.55 + 0.45 * seam), linen,
                                     grain(x, y));
                // Colour blends over the whole edge ramp, but a mask bit is all or nothing, so a
                // pixel belongs to the cloth from half coverage on.
                if (drapeCover >= 0.5) {
                    model = true;
                    // The strict comparison puts t = 0.5 in the right panel, so no pixel falls
                    // into both.
                    setBit(tc < 0.5 ? leftPanel.regionMask : rightPanel.regionMask, x, y, false);
                }
            }
            const double valanceCover = valance.coverage(px, py);
            if (valanceCover > 0) {
                valance.locate(px, py, t, v);
                const double tc = std::clamp(t, 0.0, 1.0), vc = std::clamp(v, 0.0, 1.0);
                // Blends over the drape's colour where the two overlap; the drape's region keeps
                // those pixels as well. The swapped arguments give this cloth a grain unlike the
                // drape's.
                colour = clothColour(colour, valanceCover, valance.shade(tc, vc), valanceLinen, grain(y, x));
                if (valanceCover >= 0.5) {
                    model = true;
                    setBit(valanceGrid.regionMask, x, y, false);
                }
            }
            // Nothing of the wall may keep the key colour by chance once cloth covers it.
            if (colour == wall && (drapeCover > 0 || valanceCover > 0))
                colour ^= 0x00000001u;
            row[x] = colour;
            if (model)
                setBit(doc.modelMask, x, y, true);
        }
    }
    // The render refuses a canvas that is not a 32-bit picture of the document's size; a copy of
    // the photograph has the right form.
    doc.canvas = photo.copy();

    // Stitching a little above the hem, across both panels.
    auto stitches = std::make_unique<VectorObject>();
    {
        std::vector<QPointF> through;
        const double inset = 0.028 * h;
        for (int k = 0; k <= 48; ++k) {
            const double t = 0.012 + 0.976 * k / 48.0;
            // Dividing by the local cloth length turns the inset into a step of v, so the point
            // lands exactly inset pixels above hemAt(t), 25.2 at a height of 900, and the line
            // follows the wavy hem.
            const double v = 1 - inset / (drape.hemAt(t) - drape.top);
            through.push_back(drape.point(t, v));
        }
        setSmoothPath(*stitches, through);
        // Index 1 is the valance's layer, the one not confined to the model mask, although the
        // stitching runs along the drape.
        stitches->layerIndex = 1;
        stitches->penStyle = 5;
        stitches->dashCount = 2;
        stitches->dashes = {3, 2, 0, 0, 0, 0};
        stitches->penWidth = std::max(1.5, 0.0022 * w);
        stitches->roundPen = 1;
        stitches->penColor = QColor(240, 232, 210);
        stitches->opacity = 90;
    }

    // A label on a gentle arc on the wall below the hem.
    auto labelPath = std::make_unique<VectorObject>();
    auto label = std::make_unique<VectorObject>();
    {
        std::vector<QPointF> through;
        for (int k = 0; k <= 12; ++k) {
            const double s = k / 12.0;
            const double x = (0.30 + 0.40 * s) * w;
            // The sine lifts the middle and leaves the ends: at a height of 900 the path goes from
            // y = 877.5 up to 861.3 and back.
            const double y = (0.975 - 0.018 * std::sin(3.14159265358979 * s)) * h;
            through.push_back(QPointF(x, y));
        }
        setSmoothPath(*labelPath, through);
        labelPath->layerIndex = 1;

        QFont font(QStringLiteral("Liberation Sans"));
        font.setBold(true);
        // At a height of 900 this is 23.4 pixels, or 17.55 points.
        font.setPointSizeF(0.026 * h * 0.75); // pixels at 96 dots per inch
        const QFontMetricsF metrics(font);
        const QString text = QStringLiteral("SAMPLE CURTAIN  \u00B7  LINEN DRAPE");
        label->kind = VectorObject::Text;
        label->layerIndex = 1;
        label->textBlock = std::make_unique<TextBlock>();
        TextLine line;
        line.lineHeight = int(metrics.height() + 0.5);
        for (const QChar ch : text) {
            TextChar c;
            c.code = ch.unicode();
            c.font = font;
            c.color = QColor(44, 48, 52);
            // Each character is measured alone and given 12 % more room, then rounded: 15 pixels
            // become 16.8 and are stored as 17.
            c.advance = int(metrics.horizontalAdvance(ch) * 1.12 + 0.5);
            line.chars.push_back(c);
        }
        // For a text this holds the number of characters. It has to be read before the line is
        // moved away below.
        label->segmentCount = int(line.chars.size());
        label->textBlock->lines.push_back(std::move(line));
        // Label and path point at each other without owning. Moving the unique_ptrs into the scene
        // leaves both addresses valid, but neither object may be removed alone without clearing
        // the other's pointer.
        label->textBlock->path = labelPath.get();
        labelPath->pathText = label.get();
        // The path's box is widened for the glyphs, more above than below because the letters
        // stand on the path.
        label->corner1 = labelPath->corner1 - QPointF(0.05 * w, 0.06 * h);
        label->corner2 = labelPath->corner2 + QPointF(0.05 * w, 0.02 * h);
        label->penColor = QColor(44, 48, 52);
        label->font = font;
    }
    scene.objects.push_back(std::move(stitches));
    scene.objects.push_back(std::move(labelPath));
    scene.objects.push_back(std::move(label));
    return scene;
}

QImage makeDamaskTile(int size)
{
    QImage tile(size, size, QImage::Format_RGB32);
    tile.fill(qRgb(118, 32, 46));
    QPainter p(&tile);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor gold(214, 176, 98), dark(92, 22, 34);
    const double s = size;
    // Motifs at the corners and the centre, each drawn with its wrapped copies so that the
    // tile repeats without a seam.
    auto flower = [&](QPointF c, double r) {
        // A motif reaches 0.97 r from its centre, far less than a tile, so one ring of copies is
        // enough. The flower at (0, 0) thus shows a quarter in each corner.
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                const QPointF o = c + QPointF(dx * s, dy * s);
                p.setPen(Qt::NoPen);
                p.setBrush(gold);
                for (int k = 0; k < 4; ++k) {
                    const double a = k * 3.14159265358979 / 2;
                    p.drawEllipse(o + QPointF(std::cos(a), std::sin(a)) * r * 0.55, r * 0.42, r * 0.42);
                }
                p.setBrush(dark);
                p.drawEllipse(o, r * 0.22, r * 0.22);
            }
        }
    };
    flower(QPointF(0, 0), 0.22 * s);
    flower(QPointF(0.5 * s, 0.5 * s), 0.16 * s);
    p.setPen(QPen(gold, std::max(1.0, s / 64)));
    p.setBrush(Qt::NoBrush);
    // The ellipses sit on the middles of the top and left edges; their copies supply the missing
    // halves at the bottom and right.
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            const QPointF o(0.5 * s + dx * s, dy * s);
            p.drawEllipse(o, 0.06 * s, 0.12 * s);
            const QPointF q(dx * s, 0.5 * s + dy * s);
            p.drawEllipse(q, 0.12 * s, 0.06 * s);
        }
    }
    // The painter has to finish before the image is changed or returned, since it still refers to
    // the tile.
    p.end();
    // 11811 dots per metre is 300 per inch (300 / 0.0254).
    tile.setDotsPerMeterX(11811);
    tile.setDotsPerMeterY(11811);
    return tile;
}
