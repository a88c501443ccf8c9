/*
 * Runs TN3D::render on 64 by 48 documents and compares what it leaves behind. A test builds a
 * document from the fixtures, adds layers, grids or objects, renders, and then reads the canvas,
 * the masks, the grids' rendered flags or the result picture. Canvases often get a stale colour
 * first, so that written pixels can be told from old ones. In the layer masks a clear bit means
 * covered, so filling one with 0 covers everything. Vector objects stay owned by the test, since
 * the document only points to their list.
 */
#include <gtest/gtest.h>

#include <QList>

#include "document/document_copy.h"
#include "raster/raster_ops.h"
#include "render/render_stages.h"
#include "tests/render/render_fixtures.h"

using namespace renderfixture;

namespace {

// At the test size each pixel gets its own opaque colour, because red grows with x and green with
// y: 63 * 3 = 189 and 47 * 4 = 188 stay below 256. A shifted or partly copied picture therefore
// compares unequal.
void paintGradient(QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 3, y * 4, (x + y) % 256));
}

} // namespace

TEST(RenderPipeline, WithoutVisibleLayersTheCanvasIsThePhotographOverWhite)
{
    auto document = makeDocument();
    paintGradient(document->photo);
    TLayer& hidden = addLayer(*document);
    hidden.visible = 0;
    // Covered everywhere to begin with, so a render that reset the mask of this hidden layer would
    // lower the count from 64 * 48 = 3072.
    hidden.mask.fill(0);
    addMappedGrid(hidden, QRect(0, 0, 10, 10), 0xFFFF0000u);
    document->canvas.fill(0xFF123456u);
    ASSERT_TRUE(document->render());
    EXPECT_EQ(document->canvas, document->photo);
    EXPECT_EQ(coveredCount(hidden.mask), docWidth * docHeight) << "a hidden layer is not touched";
    EXPECT_EQ(hidden.grids[0]->rendered, 0);

    // The same document is rendered again, so white has to replace the gradient that the first
    // render left on the canvas.
    document->showPhoto = 0;
    ASSERT_TRUE(document->render());
    QImage white(docWidth, docHeight, QImage::Format_ARGB32);
    white.fill(0xFFFFFFFFu);
    EXPECT_EQ(document->canvas, white);

    // Retouched pixels are copied even without showPhoto.
    document->retouchedPhoto = std::make_unique<QImage>(document->photo.copy());
    document->retouchedPhoto->fill(0xFF00AA00u);
    ASSERT_TRUE(document->render());
    EXPECT_EQ(document->canvas, *document->retouchedPhoto);
}

// The key is the photograph's pixel at (0, 0). The shadow darkens only pixels that differ from it,
// and one unit in one channel is enough.
TEST(RenderPipeline, ShadowFallsOnlyOffTheBackground)
{
    struct Case {
        const char* name;
        QRgb stripe;      // colour of columns 40..63; the rest is the key colour
        bool inRetouched; // the stripe is in the retouched photograph, the photograph is plain
        bool translucent; // the first row holds a translucent pixel of the key colour
        bool darkened;
    };
    const QRgb key = 0xFF808080u;
    for (const Case& c : {Case{"one colour", key, false, false, false},
                          Case{"one unit off in blue", 0xFF808081u, false, false, true},
                          Case{"retouched stripe, key from the photograph", 0xFF808081u, true, false, true},
                          // The rows after a translucent one are keyed all the same.
                          Case{"translucent pixel in the first row", 0xFF808081u, false, true, true}}) {
        SCOPED_TRACE(c.name);
        auto document = makeDocument(key);
        // The retouched picture is a deep copy, so a stripe painted through this reference leaves
        // the photograph plain: the key then comes from one picture and the pixels compared with
        // it from the other.
        QImage& striped = c.inRetouched
                              ? *(document->retouchedPhoto = std::make_unique<QImage>(document->photo.copy()))
                              : document->photo;
        for (int y = 0; y < docHeight; ++y)
            for (int x = 40; x < docWidth; ++x)
                striped.setPixel(x, y, c.stripe);
        // The mask turns the key into 0x80808080, the same colour at half alpha. It goes to (1, 0)
        // because (0, 0) must stay the opaque key.
        if (c.translucent)
            striped.setPixel(1, 0, key & 0x80FFFFFFu);
        TLayer& layer = addLayer(*document);
        layer.shadowOn = 1;
        layer.shadowStrength = 100;
        layer.shadowSoftness = 0;
        layer.setShadowVector(8, 0);
        Objects objects;
        // The rectangle covers columns 36 to 47 and rows 10 to 29. Moved by (8, 0) without
        // softness, its shadow spans columns 44 to 55, so beyond the object it falls on 48 to 55,
        // wholly within the stripe. The probe at (52, 20) lies there.
        objects.add(filledRect(QRect(36, 10, 12, 20), Qt::green));
        document->vectorObjects = &objects.list;
        ASSERT_TRUE(document->render());

        // Covered pixels are left out, as the green of the object itself would count as a change
        // even where no shadow is expected.
        int changed = 0;
        for (int y = 0; y < docHeight; ++y)
            for (int x = 0; x < docWidth; ++x)
                if (!maskCovered(layer.mask, x, y))
                    changed += pixelAt(document->canvas, x, y) != pixelAt(striped, x, y);
        EXPECT_EQ(changed > 0, c.darkened) << changed;
        EXPECT_EQ(pixelAt(document->canvas, 52, 20) != pixelAt(striped, 52, 20), c.darkened);
    }
}

TEST(RenderPipeline, ShadowComesLastAndSeesTheWholeCoverage)
{
    // The returned document still points to the caller's list, so the objects are passed in and
    // have to outlive the call.
    auto build = [](std::uint8_t shadowOn, Objects& objects) {
        auto document = makeDocument(0xFF000000u);
        paintGradient(document->photo);
        // Red in the gradient is a multiple of 3, so a red of 1 matches no other pixel.
        document->photo.setPixel(0, 0, qRgb(1, 2, 3)); // the key colour occurs only there
        TLayer& layer = addLayer(*document);
        layer.shadowOn = shadowOn;
        layer.shadowStrength = 60;
        layer.shadowSoftness = 1;
        layer.setShadowVector(6, -4);
        addMappedGrid(layer, QRect(30, 8, 20, 20), 0xFF0000FFu); // remaining grid, after the object
        objects.add(filledRect(QRect(6, 6, 14, 14), Qt::green));
        document->vectorObjects = &objects.list;
        // ASSERT_TRUE would return without a value, which a lambda that returns the document
        // cannot do.
        EXPECT_TRUE(document->render());
        return document;
    };
    Objects a, b;
    auto withShadow = build(1, a);
    auto without = build(0, b);
    // The reference is made by hand: a shadow cast on the finished canvas, using the mask that
    // already holds both the object and the remaining grid. A shadow drawn before the grid, or
    // from the object's coverage alone, would not match it.
    QImage expected = without->canvas.copy();
    QImage background(docWidth, docHeight, QImage::Format_Mono);
    // Here a set bit marks a pixel of the key colour, which takes no shadow.
    background.fill(0);
    background.setPixel(0, 0, 1);
    without->layers[0]->castShadow(expected, background);
    EXPECT_EQ(withShadow->canvas, expected);
    EXPECT_NE(withShadow->canvas, without->canvas);
}

TEST(RenderPipeline, ScratchMasksLiveOnlyDuringTheRender)
{
    auto document = makeDocument();
    TLayer& layer = addLayer(*document);
    addMappedGrid(layer, QRect(4, 4, 8, 8), 0xFFFF0000u);
    // constBits gives the address without detaching the picture, so reading it cannot itself move
    // the pixels.
    const uchar* resultBits = document->result.constBits();
    ASSERT_TRUE(document->render());
    EXPECT_FALSE(document->layerMask);
    EXPECT_FALSE(document->backgroundMask);
    EXPECT_FALSE(document->workMaskA);
    EXPECT_FALSE(document->workMaskB);
    EXPECT_EQ(layer.grids[0]->workA, nullptr);
    EXPECT_EQ(layer.grids[0]->workB, nullptr);
    EXPECT_EQ(document->result.constBits(), resultBits) << "a result of the right size is reused";

    document->result = QImage(3, 3, QImage::Format_ARGB32);
    ASSERT_TRUE(document->render());
    EXPECT_EQ(document->result.size(), QSize(docWidth, docHeight));
    EXPECT_EQ(document->result.format(), QImage::Format_ARGB32);
    EXPECT_GE(renderStageTimes().total, 0.0);
}

TEST(RenderPipeline, PicturesOfTheWrongKindRenderNothing)
{
    struct Case {
        const char* name;
        void (*spoil)(TN3D&);
    };
    // Each entry spoils one picture and leaves the others valid. The lambdas capture nothing, so
    // they convert to the plain function pointer in Case.
    const Case cases[] = {
        {"no photo", [](TN3D& d) { d.photo = QImage(); }},
        {"photo of another size", [](TN3D& d) { d.photo = d.photo.copy(0, 0, 10, 10); }},
        {"photo of 24 bits", [](TN3D& d) { d.photo = d.photo.convertToFormat(QImage::Format_RGB888); }},
        {"no canvas", [](TN3D& d) { d.canvas = QImage(); }},
        {"canvas of 8 bits", [](TN3D& d) { d.canvas = d.canvas.convertToFormat(QImage::Format_Indexed8); }},
        {"canvas of another size", [](TN3D& d) { d.canvas = d.canvas.copy(0, 0, 100, 10); }},
        {"retouched photo of another size",
         [](TN3D& d) { d.retouchedPhoto = std::make_unique<QImage>(d.photo.copy(0, 0, 5, 5)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = makeDocument(0xFF000000u);
        TLayer& layer = addLayer(*document);
        addMappedGrid(layer, QRect(4, 4, 8, 8), 0xFFFF0000u);
        document->canvas.fill(0xFF445566u);
        // A successful render would replace this size, so finding it unchanged shows that the
        // refusal comes before the result is allocated.
        document->result = QImage(2, 2, QImage::Format_ARGB32);
        c.spoil(*document);
        // Taken after the spoiling, to compare with the canvas as the render receives it. With no
        // canvas, two null pictures compare equal.
        const QImage canvasBefore = document->canvas.copy();
        EXPECT_FALSE(document->render());
        EXPECT_EQ(document->canvas, canvasBefore);
        EXPECT_EQ(document->result.size(), QSize(2, 2));
        EXPECT_EQ(layer.grids[0]->rendered, 0);
        EXPECT_FALSE(document->layerMask);
    }
}

// Opaque photographs are copied row by row; one translucent pixel sends the whole canvas
// through the painter, as the copy over white always was.
TEST(RenderPipeline, TranslucentPhotographIsPaintedOverWhite)
{
    auto document = makeDocument();
    paintGradient(document->photo);
    for (QRgb alpha : {0xFF000000u, 0x80000000u}) {
        // This is the last pixel of the last row, so a search for alpha that stopped early would
        // miss it. The first pass leaves it opaque, the second gives it alpha 0x80.
        document->photo.setPixel(docWidth - 1, docHeight - 1, alpha | 0x00336699u);
        QImage expected(docWidth, docHeight, QImage::Format_ARGB32);
        expected.fill(0xFFFFFFFFu);
        rasterOp(expected, document->photo, RasterCode::Copy);
        document->canvas.fill(0xFF123456u);
        ASSERT_TRUE(document->render());
        EXPECT_EQ(document->canvas, expected) << std::hex << alpha;
    }
}

// A cached document hands each request a copy that shares its pictures. The render of the
// copy must leave the shared pictures as they were and give what a render of a document of
// its own gives, the canvas's resolution and texts included.
TEST(RenderPipeline, RenderOfACopyLeavesTheSharedPicturesAlone)
{
    for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_RGB32}) {
        SCOPED_TRACE(format);
        auto original = makeDocument(0xFF808080u);
        paintGradient(original->photo);
        original->canvas = original->canvas.convertToFormat(format);
        original->canvas.fill(0xFF123456u);
        original->canvas.setDotsPerMeterX(5905);
        original->canvas.setDotsPerMeterY(3937);
        original->canvas.setText(QStringLiteral("Comment"), QStringLiteral("kept"));
        TLayer& layer = addLayer(*original);
        addMappedGrid(layer, QRect(4, 4, 20, 12), 0xFFFF0000u);
        layer.mask.fill(0);
        Objects objects;
        objects.add(filledRect(QRect(30, 20, 10, 10), Qt::green));

        // Deep copies, because a plain assignment would share the very pixels whose change is to
        // be detected.
        const QImage canvasBefore = original->canvas.copy();
        const QImage maskBefore = layer.mask.copy();
        auto copy = copyDocument(*original);
        copy->vectorObjects = &objects.list;
        ASSERT_TRUE(copy->render());
        EXPECT_EQ(original->canvas, canvasBefore);
        EXPECT_EQ(layer.mask, maskBefore);

        // The original is rendered only after its pictures have been checked, and then serves as
        // the reference for the copy.
        original->vectorObjects = &objects.list;
        ASSERT_TRUE(original->render());
        EXPECT_EQ(copy->canvas, original->canvas);
        EXPECT_EQ(copy->canvas.format(), format);
        // QImage equality ignores resolution and texts, so they are checked separately. The two
        // resolutions differ, which makes a swap of the axes show.
        EXPECT_EQ(copy->canvas.dotsPerMeterX(), 5905);
        EXPECT_EQ(copy->canvas.dotsPerMeterY(), 3937);
        EXPECT_EQ(copy->canvas.text(QStringLiteral("Comment")), QStringLiteral("kept"));
        EXPECT_EQ(copy->layers[0]->mask, original->layers[0]->mask);
    }
}
