/*
 * Checks the document object in memory, without reading any file: its defaults, resizing,
 * selection, the retouched photo and the temporary file name. Most tests build a small document by
 * hand, add layers through addLayer and compare pixels or mask bits. For the retouch tests the
 * order matters: setSize gives the photo its size and a white fill, the layer's image and mask are
 * set next, and buildRetouchedPhoto then combines them. The temporary name test also depends on
 * process-wide state, the TMPDIR variable and the C random generator.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>
#include <cstdlib>

#include "document/document.h"

namespace {

// Reads the stored 32 bits as they are, alpha included, with no conversion. The image must
// therefore have a 32-bit format and the position must lie inside it.
QRgb pixelAt(const QImage& image, int x, int y)
{
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}

// Also true for an image without pixels, so the size has to be checked separately, as
// SetSizeResizesImagesLayersAndGrids does first.
bool allPixels(const QImage& image, QRgb value)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (pixelAt(image, x, y) != value)
                return false;
    return true;
}

bool allBitsSet(const QImage& mask)
{
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            if (mask.pixelIndex(x, y) != 1)
                return false;
    return true;
}

// The reference stays valid when more layers are added, because the list holds pointers and the
// layer itself does not move.
TLayer& addLayer(TN3D& doc, int grids)
{
    doc.layers.push_back(std::make_unique<TLayer>());
    for (int i = 0; i < grids; ++i)
        doc.layers.back()->grids.push_back(std::make_unique<Data3D3>());
    return *doc.layers.back();
}

QImage filled(int w, int h, QRgb value)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(value);
    return image;
}

// Points the system's temporary folder at a private one for the test's lifetime.
class TemporaryFolder {
public:
    // The folder is a member declared first, so it exists before the variable is changed. On
    // destruction the old value is put back before the folder is deleted, so the variable never
    // names a folder that is gone.
    TemporaryFolder() : saved(qgetenv("TMPDIR")) { qputenv("TMPDIR", dir.path().toLocal8Bit()); }
    ~TemporaryFolder() { qputenv("TMPDIR", saved); }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
    QByteArray saved;
};

// Only the low 20 bits count, written as five hexadecimal digits: 0x12345678 gives qlw45678.TMP.
QString nameFor(const QString& folder, int number)
{
    return folder + QString::asprintf("/qlw%05X.TMP", unsigned(number & 0xFFFFF));
}

} // namespace

TEST(TN3D, NewDocumentHasTheDefaults)
{
    const TN3D doc;
    EXPECT_EQ(doc.property("width").toInt(), 0);
    EXPECT_EQ(doc.property("height").toInt(), 0);
    EXPECT_EQ(doc.selectedLayerIndex, 0);
    EXPECT_EQ(doc.rulerX1, 0);
    EXPECT_EQ(doc.rulerY1, 0);
    EXPECT_EQ(doc.rulerX2, 100);
    EXPECT_EQ(doc.rulerY2, 0);
    EXPECT_EQ(doc.rulerLength, 0);
    EXPECT_EQ(doc.showPhoto, 1);
    EXPECT_EQ(doc.useModelMask, 1);
    EXPECT_TRUE(doc.layers.empty());
    EXPECT_TRUE(doc.photo.isNull());
    EXPECT_FALSE(doc.retouchedPhoto);
    EXPECT_EQ(doc.property("selected").value<Data3D3*>(), nullptr);
    EXPECT_EQ(doc.property("selectedLayer").value<TLayer*>(), nullptr);
}

TEST(TN3D, SetSizeResizesImagesLayersAndGrids)
{
    TN3D doc;
    // The layers are added before the size is set, so setSize has to reach the masks of layers and
    // grids that already exist.
    addLayer(doc, 3);
    addLayer(doc, 3);
    doc.setSize(64, 48);
    EXPECT_EQ(doc.property("width").toInt(), 64);
    EXPECT_EQ(doc.property("height").toInt(), 48);
    for (const QImage* image : {&doc.photo, &doc.canvas, &doc.result}) {
        EXPECT_EQ(image->size(), QSize(64, 48));
        EXPECT_EQ(image->format(), QImage::Format_ARGB32);
        EXPECT_TRUE(allPixels(*image, 0xFFFFFFFF));
    }
    EXPECT_EQ(doc.modelMask.format(), QImage::Format_Mono);
    EXPECT_TRUE(allBitsSet(doc.modelMask));
    for (const auto& layer : doc.layers) {
        EXPECT_EQ(layer->property("width").toInt(), 64);
        EXPECT_EQ(layer->mask.size(), QSize(64, 48));
        EXPECT_TRUE(allBitsSet(layer->mask));
        for (const auto& grid : layer->grids) {
            EXPECT_EQ(grid->regionMask.size(), QSize(64, 48));
            EXPECT_TRUE(allBitsSet(grid->regionMask));
        }
    }
}

TEST(TN3D, SelectionOutsideTheListsIsNone)
{
    TN3D doc;
    TLayer& layer = addLayer(doc, 2);
    layer.selectedGrid = 1;
    EXPECT_EQ(doc.property("selectedLayer").value<TLayer*>(), &layer);
    EXPECT_EQ(doc.property("selected").value<Data3D3*>(), layer.grids[1].get());
    // An index equal to the count is the first one outside: grid 2 of two, and below it layer 1 of
    // one. Without a selected layer there can be no selected grid either.
    layer.selectedGrid = 2;
    EXPECT_EQ(doc.selected(), nullptr);
    doc.selectedLayerIndex = 1;
    EXPECT_EQ(doc.selectedLayer(), nullptr);
    EXPECT_EQ(doc.selected(), nullptr);
}

TEST(TN3D, RetouchAppliesWhereTheMaskIsWhite)
{
    TN3D doc;
    doc.setSize(8, 4);
    doc.photo.fill(0xFF112233);
    TLayer& layer = addLayer(doc, 0);
    layer.retouchImage = filled(8, 4, 0x00AABBCC); // the alpha is not taken over
    layer.retouchMask = filled(8, 4, 0xFF000000);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<QRgb*>(layer.retouchMask.scanLine(y))[x] = 0xFFFFFFFF;
    reinterpret_cast<QRgb*>(layer.retouchMask.scanLine(0))[5] = 0xFFFFFFFE; // not pure white
    doc.buildRetouchedPhoto(false);
    ASSERT_TRUE(doc.retouchedPhoto);
    ASSERT_EQ(doc.retouchedPhoto->size(), QSize(8, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(pixelAt(*doc.retouchedPhoto, x, y), x < 4 ? 0xFFAABBCCu : 0xFF112233u) << x << "," << y;

    // With the photo hidden, the base is white. Pixel (6,2) lies outside the mask and so shows the
    // base.
    doc.showPhoto = 0;
    doc.buildRetouchedPhoto(false);
    EXPECT_EQ(pixelAt(*doc.retouchedPhoto, 6, 2), 0xFFFFFFFFu);
}

TEST(TN3D, RetouchOfAnInvisibleLayerIsIgnored)
{
    TN3D doc;
    doc.setSize(4, 4);
    TLayer& layer = addLayer(doc, 0);
    layer.retouchImage = filled(4, 4, 0xFF000000);
    layer.retouchMask = filled(4, 4, 0xFFFFFFFF);
    layer.visible = 0;
    doc.buildRetouchedPhoto(false);
    // No picture is made at all, not even a plain copy of the photo.
    EXPECT_FALSE(doc.retouchedPhoto);
}

TEST(TN3D, RetouchWithASmallerMaskStaysInsideIt)
{
    TN3D doc;
    doc.setSize(6, 6);
    TLayer& layer = addLayer(doc, 0);
    layer.retouchImage = filled(6, 6, 0xFF000000);
    layer.retouchMask = filled(2, 3, 0xFFFFFFFF);
    doc.buildRetouchedPhoto(false);
    ASSERT_TRUE(doc.retouchedPhoto);
    // The mask covers columns 0 to 1 and rows 0 to 2. The first point is its last corner, and the
    // other two lie one step to the right and one step below.
    EXPECT_EQ(pixelAt(*doc.retouchedPhoto, 1, 2), 0xFF000000u);
    EXPECT_EQ(pixelAt(*doc.retouchedPhoto, 2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(pixelAt(*doc.retouchedPhoto, 1, 3), 0xFFFFFFFFu);
}

// A stored image block keeps whatever layout the editor used; 24-bit and 8-bit retouch
// images are read as 32-bit pixels all the same, not passed over.
TEST(TN3D, RetouchImagesOfOtherLayoutsAreApplied)
{
    TN3D doc;
    doc.setSize(4, 2);
    doc.photo.fill(0xFF112233);
    TLayer& layer = addLayer(doc, 0);
    layer.retouchImage = QImage(4, 2, QImage::Format_RGB888);
    layer.retouchImage.fill(QColor(0xAA, 0xBB, 0xCC));
    layer.retouchMask = QImage(4, 2, QImage::Format_Grayscale8);
    layer.retouchMask.fill(0);
    // Grey 255 becomes pure white as a 32-bit pixel, so exactly this one pixel is selected.
    layer.retouchMask.scanLine(1)[2] = 255;
    doc.buildRetouchedPhoto(false);
    ASSERT_TRUE(doc.retouchedPhoto);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(*doc.retouchedPhoto, x, y), x == 2 && y == 1 ? 0xFFAABBCCu : 0xFF112233u)
                << x << "," << y;
}

TEST(TN3D, RenderWithoutARenderLibraryFails)
{
    TN3D doc;
    EXPECT_FALSE(doc.render());
}

TEST(TN3D, TemporaryNameSkipsTakenNamesAndIsRemovedWithTheDocument)
{
    TemporaryFolder folder;
    // The fixed seed makes the next two random numbers known, and so the first two names the
    // document will try. The first is then occupied by a file.
    std::srand(77);
    const int first = std::rand();
    const int second = std::rand();
    const QString taken = nameFor(folder.path(), first);
    ASSERT_NE(taken, nameFor(folder.path(), second));
    {
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Seeding again rewinds the generator, so the document draws the same two numbers. A further
    // call to rand before its constructor would break the prediction.
    std::srand(77);
    QString reserved;
    {
        TN3D doc;
        reserved = doc.tempFileName;
        EXPECT_EQ(reserved, nameFor(folder.path(), second));
        EXPECT_FALSE(QFile::exists(reserved)); // only reserved, not created
        // The test creates the file itself, so that the destructor has something to remove when
        // the scope ends. The file under the taken name must survive.
        QFile file(reserved);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(QFile::exists(reserved));
    EXPECT_TRUE(QFile::exists(taken));
}
