// The overlay's grid labels: every grid gets one, named as a design item names it, where a
// designer looks for the grid.
#include "render/document_overlay.h"

#include "render_fixtures.h"

#include <gtest/gtest.h>

using namespace renderfixture;

TEST(DocumentOverlay, EveryGridIsLabelledWithItsLayerAndGridNumber)
{
    auto document = makeDocument();
    TLayer& first = addLayer(*document);
    addMappedGrid(first, QRect(4, 6, 20, 10), 0xFFFF0000u, true); // lattice: labelled at its middle
    Data3D3& regionOnly = addMappedGrid(addLayer(*document), QRect(0, 0, 8, 8), 0xFF00FF00u);
    for (int y = 30; y < 40; ++y)
        for (int x = 40; x < 50; ++x)
            regionOnly.regionMask.setPixel(x, y, 0);                                // inside
    addMappedGrid(document->layers[1].operator*(), QRect(0, 0, 4, 4), 0xFF0000FFu); // no lattice, no region

    const std::vector<OverlayGridLabel> labels = overlayGridLabels(*document);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0].text, QStringLiteral("L0 G0"));
    EXPECT_EQ(labels[0].at, QPointF(14, 11)); // nodes span 4..24 x 6..16
    EXPECT_EQ(labels[1].text, QStringLiteral("L1 G0"));
    EXPECT_EQ(labels[1].at, QPointF(45, 35));
    EXPECT_EQ(labels[2].text, QStringLiteral("L1 G1"));
    EXPECT_EQ(labels[2].layer, 1);
    EXPECT_EQ(labels[2].grid, 1);
    EXPECT_GT(labels[2].at.y(), 8 + 18.0 * 2); // below the two legend lines

    // The labels are drawn: the lattice's label box is filled with its layer's colour.
    const QImage overlay = drawDocumentOverlay(*document, {});
    ASSERT_EQ(overlay.size(), QSize(docWidth, docHeight));
    int filled = 0;
    for (int y = 8; y <= 14; ++y)
        for (int x = 2; x <= 26; ++x)
            filled += overlay.pixel(x, y) == overlayLayerColour(0).rgba();
    EXPECT_GT(filled, 20);
}
