/*
 * Renders small documents and checks which colours the layer pass leaves on the canvas and which
 * bits it clears in the layer mask, where a clear bit means covered. Point conversion is tested
 * directly, without a document. The other tests build a document with a layer, add grids or
 * objects and call render. A document only points at the test's object list, so the Objects value
 * has to stay alive until the render returns. Colours are compared as raw 32-bit values, alpha
 * included.
 */
#include <gtest/gtest.h>

#include <QList>
#include <cmath>
#include <limits>

#include "render/layer_pass.h"
#include "tests/render/render_fixtures.h"
#include "vector/text_layout.h"

using namespace renderfixture;

namespace {

constexpr QRgb red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu, yellow = 0xFFFFFF00u;

// Builds a path from a start point followed by three points per segment. The list must not be
// empty: the unsigned size minus one would wrap around.
std::unique_ptr<VectorObject> pathOf(std::vector<QPointF> points, std::uint8_t filled, int penStyle)
{
    auto object = std::make_unique<VectorObject>();
    object->kind = VectorObject::Path;
    object->points = std::move(points);
    // Counted from the object, since the parameter has been moved from by now. Seven points give
    // (7 - 1) / 3 = 2 segments.
    object->segmentCount = int(object->points.size() - 1) / 3;
    object->filled = filled;
    object->penStyle = penStyle;
    return object;
}

} // namespace

TEST(PrepareObjectPoints, CountsClosingAndRounding)
{
    const std::vector<QPointF> seven = {{2.5, -2.5}, {1.49, 0.5}, {-0.5, 3.51}, {10, 10},
                                        {11.5, 9.5}, {12, 12},    {20.4, 20.6}};
    const std::vector<QPoint> p = prepareObjectPoints(*pathOf(seven, 1, 0));
    // Two segments make 7 points, and a filled path with pen style 0 gets 3 more for closing.
    ASSERT_EQ(p.size(), 10u);
    // Halves round upward, negative ones too, as QPointF::toPoint (qRound) does in Qt 5.
    EXPECT_EQ(p[0], QPoint(3, -2));
    EXPECT_EQ(p[1], QPoint(1, 1));
    EXPECT_EQ(p[2], QPoint(0, 4));
    EXPECT_EQ(p[4], QPoint(12, 10));
    // Closing overwrites the last point: index 6 held (20.4, 20.6) and now repeats point 0, while
    // indices 7 to 9 repeat points 1 to 3.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p[std::size_t(6 + i)], p[std::size_t(i)]) << i;

    struct Case {
        const char* name;
        std::uint8_t filled;
        int penStyle;
        std::size_t size;
    };
    // Without a fill, or with another pen style, the path is not closed, so the seventh point
    // keeps its own value, (20.4, 20.6) rounded to (20, 21).
    for (const Case& c : {Case{"stroked", 0, 0, 7}, Case{"filled, dashed pen", 1, 1, 7}}) {
        SCOPED_TRACE(c.name);
        const std::vector<QPoint> q = prepareObjectPoints(*pathOf(seven, c.filled, c.penStyle));
        ASSERT_EQ(q.size(), c.size);
        EXPECT_EQ(q[6], QPoint(20, 21));
    }

    VectorObject text;
    text.kind = VectorObject::Text;
    text.segmentCount = 3;
    text.points = {{5, 5}, {9, 5}, {9, 9}, {5, 9}, {5, 5}};
    // The stored points of a text object are not converted: the result has five entries like the
    // input, each left at (0, 0).
    EXPECT_EQ(prepareObjectPoints(text), std::vector<QPoint>(5, QPoint(0, 0)));

    // A long outline is converted by several threads, with the same result.
    std::vector<QPointF> many;
    // This makes 10000 whole segments. Steps of 0.25 are exact in binary, so x hits true halves on
    // both sides of zero.
    for (int i = 0; i < 3 * 10000 + 1; ++i)
        many.emplace_back(i * 0.25 - 3000.5, (i % 7) * -0.5);
    const std::vector<QPoint> converted = prepareObjectPoints(*pathOf(many, 1, 0));
    ASSERT_EQ(converted.size(), many.size() + 3);
    for (std::size_t i = 0; i + 1 < many.size(); ++i) // the last point is the closing copy
        ASSERT_EQ(converted[i], many[i].toPoint()) << i;

    // Damaged files can hold any double: NaN counts as 0 and the rest is pinned to
    // +-2^29 before rounding, so the conversion cannot overflow.
    const double inf = std::numeric_limits<double>::infinity();
    // Four points are one unfilled segment, so nothing is added for closing. 3e9 exceeds 2^29 =
    // 536870912 and is pinned like infinity, while 2.5 passes through and rounds to 3.
    const std::vector<QPoint> pinned =
        prepareObjectPoints(*pathOf({{1e30, -1e30}, {std::nan(""), inf}, {-inf, 3e9}, {-3e9, 2.5}}, 0, 0));
    const int limit = 1 << 29;
    EXPECT_EQ(pinned, (std::vector<QPoint>{{limit, -limit}, {0, limit}, {-limit, limit}, {-limit, 3}}));

    // A segment count beyond the stored points converts only what exists.
    auto overstated = pathOf(seven, 0, 0);
    overstated->segmentCount = 1000000;
    EXPECT_EQ(prepareObjectPoints(*overstated).size(), 7u);
}

// The boxes overlap: grid 0 takes columns 0 to 31, grid 1 columns 40 to 63 and grid 2 columns 16
// to 47. Columns 32 to 39 belong to grid 2 alone, so its drape and the flat object stay visible
// there after grids 0 and 1 have painted over the rest.
TEST(LayerPass, GridsDrapeWhenTheirFirstPlacedObjectComesUp)
{
    auto document = makeDocument();
    TLayer& layer = addLayer(*document);
    addMappedGrid(layer, QRect(0, 0, 32, 48), red);
    addMappedGrid(layer, QRect(40, 0, 24, 48), yellow);
    addMappedGrid(layer, QRect(16, 0, 32, 48), blue, true);

    Objects objects;
    // Lies on grid 2: grid 2 drapes now, and the object itself is never drawn.
    linkTo(objects.add(filledRect(QRect(20, 30, 24, 10), Qt::magenta)), {2});
    // Flat, after grid 2 and before the remaining grids 0 and 1.
    objects.add(filledRect(QRect(8, 10, 48, 10), Qt::green));
    // Placed on grid 2 again: no second drape.
    linkTo(objects.add(filledRect(QRect(18, 2, 8, 6), Qt::cyan)), {2});
    document->vectorObjects = &objects.list;
    layer.grids[2]->shadeStrength = 50; // a second drape would show as a darker mix
    ASSERT_TRUE(document->render());

    const QImage& canvas = document->canvas;
    EXPECT_EQ(pixelAt(canvas, 20, 5), red) << "grid 0 after grid 2";
    EXPECT_EQ(pixelAt(canvas, 28, 15), red) << "grid 0 after the flat object";
    EXPECT_EQ(pixelAt(canvas, 50, 15), yellow) << "grid 1 after the flat object";
    EXPECT_EQ(pixelAt(canvas, 36, 15), green) << "the flat object after grid 2";
    // Grid 2 alone, once at half strength over white: (0 - 255) / 2 + 255 rounds to 128.
    EXPECT_EQ(pixelAt(canvas, 36, 35), qRgb(128, 128, 255));
    EXPECT_EQ(pixelAt(canvas, 36, 5), qRgb(128, 128, 255));
    for (const auto& grid : layer.grids)
        EXPECT_EQ(grid->rendered, 1);
    EXPECT_TRUE(maskCovered(layer.mask, 36, 15));
    // The three boxes together span all 64 columns at full height, so every bit of the mask is
    // cut, 3072 in all.
    EXPECT_EQ(coveredCount(layer.mask), docWidth * docHeight);
}

// An object is placed, and so not drawn itself, only when its grid has hasGrid set, the link names
// an existing grid and the two overlap. Each case after the first breaks one of these conditions.
TEST(LayerPass, ObjectStaysFlatUnlessALinkedGridHasALatticeAndIsOverlapped)
{
    struct Case {
        const char* name;
        bool hasGrid;
        int link;
        QRect object;
        bool flat;
    };
    const QRect inside(20, 20, 12, 12);
    for (const Case& c :
         {Case{"placed", true, 0, inside, false}, Case{"hasGrid clear", false, 0, inside, true},
          Case{"link outside the grids", true, 7, inside, true},
          Case{"no overlap", true, 0, QRect(50, 2, 10, 10), true}}) {
        SCOPED_TRACE(c.name);
        auto document = makeDocument();
        TLayer& layer = addLayer(*document);
        Data3D3& grid = addMappedGrid(layer, QRect(16, 16, 24, 24), red, true);
        grid.hasGrid = c.hasGrid;
        Objects objects;
        linkTo(objects.add(filledRect(c.object, Qt::green)), {c.link});
        document->vectorObjects = &objects.list;
        ASSERT_TRUE(document->render());
        const QPoint probe = c.object.center();
        // A flat object is drawn before the remaining grid, so it shows only outside it.
        const bool outsideGrid = !QRect(16, 16, 24, 24).contains(probe);
        EXPECT_EQ(pixelAt(document->canvas, probe.x(), probe.y()), outsideGrid ? green : red);
        EXPECT_EQ(maskCovered(layer.mask, probe.x(), probe.y()), true);
        // The grid covers 24 * 24 = 576 bits. An object inside its box adds none; the one at (50,
        // 2) adds its own 10 x 10, making 676.
        EXPECT_EQ(coveredCount(layer.mask), 24 * 24 + (c.flat && outsideGrid ? 100 : 0));
    }
}

// The characters carry their own colour, red, while the object's pen is green, so a green pixel
// would mean the pass had painted the text in the pen colour.
TEST(LayerPass, TextCompositesItsOwnRunsAndStillCutsTheMasks)
{
    auto document = makeDocument();
    TLayer& layer = addLayer(*document);
    Objects objects;
    auto text = std::make_unique<VectorObject>();
    text->kind = VectorObject::Text;
    text->penColor = Qt::green; // the pass would composite in this colour
    text->textBlock = std::make_unique<TextBlock>();
    text->textBlock->lines.emplace_back();
    for (char16_t code : {u'H', u'M'}) {
        TextChar ch;
        ch.code = code;
        ch.color = Qt::red;
        ch.font = QFont("Liberation Sans", 20);
        text->textBlock->lines.back().chars.push_back(ch);
    }
    text->segmentCount = 2;
    text->textOrigin = QPointF(8, 36);
    text->corner1 = QPointF(0, 0);
    text->corner2 = QPointF(docWidth, docHeight);
    layoutText(*text);
    objects.add(std::move(text));
    document->vectorObjects = &objects.list;
    ASSERT_TRUE(document->render());

    int redPixels = 0, greenPixels = 0;
    for (int y = 0; y < docHeight; ++y)
        for (int x = 0; x < docWidth; ++x) {
            redPixels += pixelAt(document->canvas, x, y) == red;
            greenPixels += pixelAt(document->canvas, x, y) == green;
        }
    EXPECT_GT(redPixels, 20);
    EXPECT_EQ(greenPixels, 0);
    // Over a white photograph only glyph pixels can be red. A blended edge pixel that cut the mask
    // would be counted on the left alone, so the equality also expects hard edges.
    EXPECT_EQ(coveredCount(layer.mask), redPixels);
}

// With either switch clear, the 10 x 10 object and the 8 x 8 grid keep their cuts, 100 + 64 = 164
// bits. With both set, the empty model mask takes them all back.
TEST(LayerPass, ModelCutsNeedBothSwitches)
{
    struct Case {
        const char* name;
        std::uint8_t documentSwitch;
        std::uint8_t layerSwitch;
        int expectedCovered;
    };
    // Nothing of the picture is model: the cut frees every bit of both masks, and the
    // grid's shading leaves the picture alone.
    for (const Case& c : {Case{"document switch clear", 0, 1, 10 * 10 + 8 * 8},
                          Case{"layer switch clear", 1, 0, 10 * 10 + 8 * 8}, Case{"both set", 1, 1, 0}}) {
        SCOPED_TRACE(c.name);
        auto document = makeDocument();
        document->useModelMask = c.documentSwitch;
        document->modelMask.fill(0);
        TLayer& layer = addLayer(*document);
        layer.useModelMask = c.layerSwitch;
        addMappedGrid(layer, QRect(40, 30, 8, 8), red);
        // Cannot be mapped, but still runs its cuts.
        Data3D3& unmapped = *layer.grids.emplace_back(std::make_unique<Data3D3>());
        unmapped.solidFill = 1;
        Objects objects;
        objects.add(filledRect(QRect(4, 4, 10, 10), Qt::green));
        document->vectorObjects = &objects.list;
        ASSERT_TRUE(document->render());
        EXPECT_EQ(coveredCount(layer.mask), c.expectedCovered);
        // The probes lie in the grid's box and in the object. Both stay white when confined, so
        // the model limits the canvas as well as the mask.
        const bool confined = c.documentSwitch && c.layerSwitch;
        EXPECT_EQ(pixelAt(document->canvas, 44, 34), confined ? 0xFFFFFFFFu : red);
        EXPECT_EQ(pixelAt(document->canvas, 8, 8), confined ? 0xFFFFFFFFu : green);
    }
}

TEST(LayerPass, GridThatCannotBeMappedChangesNoPixel)
{
    auto document = makeDocument();
    for (int y = 0; y < docHeight; ++y)
        for (int x = 0; x < docWidth; ++x)
            document->photo.setPixel(x, y, qRgb(x * 4, y * 5, 77));
    TLayer& layer = addLayer(*document);
    Data3D3& grid = *layer.grids.emplace_back(std::make_unique<Data3D3>());
    grid.resetRegionMask(docWidth, docHeight);
    grid.solidFill = 1;
    grid.allocateNodes(1, 5); // no usable lattice
    layer.shadowOn = 1;
    ASSERT_TRUE(document->render());
    EXPECT_EQ(document->canvas, document->photo);
    EXPECT_EQ(grid.dirty, 1);
    EXPECT_EQ(coveredCount(layer.mask), 0);
}

TEST(LayerPass, DirtyGridIsMappedThenDrapedAndStaysMapped)
{
    auto document = makeDocument();
    TLayer& layer = addLayer(*document);
    Data3D3& grid = *layer.grids.emplace_back(std::make_unique<Data3D3>());
    grid.resetRegionMask(docWidth, docHeight);
    grid.allocateNodes(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // nodeAt takes the column first. The nodes sit at 8, 24 and 40 on both axes, so the
            // lattice spans 8 to 40.
            GridNode& node = *grid.nodeAt(c, r);
            node.x = 8 + 16 * c;
            node.y = 8 + 16 * r;
            node.keyNode = 1;
        }
    grid.hasGrid = 1;
    grid.solidFill = 1;
    grid.solidColor = QColor(200, 40, 40);
    // An object on the grid: the grid drapes for it, once.
    Objects objects;
    linkTo(objects.add(filledRect(QRect(16, 16, 12, 12), Qt::green)), {0});
    document->vectorObjects = &objects.list;
    ASSERT_TRUE(document->render());

    EXPECT_EQ(grid.dirty, 0);
    EXPECT_NE(pixelAt(document->canvas, 24, 24), 0xFFFFFFFFu);
    EXPECT_NE(pixelAt(document->canvas, 24, 24), green) << "the placed object is not drawn";
    EXPECT_EQ(pixelAt(document->canvas, 50, 5), 0xFFFFFFFFu);
    EXPECT_TRUE(maskCovered(layer.mask, 24, 24));
    EXPECT_FALSE(maskCovered(layer.mask, 50, 5));

    // A second render drapes the kept mapping again: the same picture.
    const QImage first = document->canvas.copy();
    ASSERT_TRUE(document->render());
    // Equality also needs each render to start again from the photograph: draping over the first
    // result could shade it twice.
    EXPECT_EQ(document->canvas, first);
}

// The carrier is a straight line at y = 24, and the motive's rows run from -4 to 3, so copies set
// on the line straddle it.
TEST(LayerPass, MotiveCarrierDrawsItsCopiesInItsFillColourWhenItHasNoPen)
{
    auto document = makeDocument();
    TLayer& layer = addLayer(*document);
    Objects objects;
    auto carrier = pathOf({{4, 24}, {20, 24}, {40, 24}, {60, 24}}, 0, 0);
    carrier->penColor = QColor(); // never set
    carrier->fillColor = Qt::blue;
    carrier->motiveOn = 1;
    carrier->motiveMode = 1;
    carrier->motiveRepeat = 3;
    auto square = filledRect(QRect(0, -4, 8, 8), Qt::red);
    carrier->motives.push_back(std::move(square));
    VectorObject& placedCarrier = objects.add(std::move(carrier));
    document->vectorObjects = &objects.list;
    ASSERT_TRUE(document->render());

    EXPECT_EQ(placedCarrier.penColor, QColor(Qt::blue));
    int bluePixels = 0;
    for (int y = 0; y < docHeight; ++y)
        for (int x = 0; x < docWidth; ++x)
            bluePixels += pixelAt(document->canvas, x, y) == blue;
    EXPECT_GE(bluePixels, 3 * 40);
    EXPECT_EQ(coveredCount(layer.mask), bluePixels);
}

TEST(LayerPass, ModelMaskStoredLeastSignificantBitFirstCutsTheSamePixels)
{
    for (QImage::Format format : {QImage::Format_Mono, QImage::Format_MonoLSB}) {
        SCOPED_TRACE(format);
        auto document = makeDocument();
        // Model only in columns 0..3: the object next to it lies wholly outside.
        QImage model(docWidth, docHeight, QImage::Format_Mono);
        model.fill(0);
        // In Format_Mono the leftmost pixel is the highest bit, so 0xF0 marks columns 0 to 3 of
        // the row's first byte.
        for (int y = 0; y < docHeight; ++y)
            model.scanLine(y)[0] = 0xF0;
        // Converting keeps the pixels but reverses the bits in each byte, so 0xF0 becomes 0x0F in
        // Format_MonoLSB. Read with the highest bit first, that would mark columns 4 to 7 and let
        // the object show at the probe (6, 6).
        document->modelMask = model.convertToFormat(format);
        TLayer& layer = addLayer(*document);
        Objects objects;
        objects.add(filledRect(QRect(4, 4, 10, 10), Qt::green));
        document->vectorObjects = &objects.list;
        ASSERT_TRUE(document->render());
        EXPECT_EQ(coveredCount(layer.mask), 0);
        EXPECT_EQ(pixelAt(document->canvas, 6, 6), 0xFFFFFFFFu);
    }
}
