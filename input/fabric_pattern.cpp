#include "input/fabric_pattern.h"

#include <array>
#include <vector>

#include "input/checked_math.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"

namespace {

// Yarn colours, dark and light in turn so that neighbouring bands stand apart.
constexpr std::array<std::array<int, 3>, maxFabricColours> yarns = {{
    {28, 44, 84},
    {214, 196, 160},
    {150, 30, 40},
    {240, 236, 224},
    {46, 96, 60},
    {200, 150, 60},
    {70, 70, 76},
    {170, 200, 220},
    {110, 60, 110},
    {230, 210, 90},
    {20, 20, 22},
    {190, 110, 90},
    {60, 120, 140},
    {220, 220, 210},
    {100, 80, 50},
    {160, 170, 120},
}};

// Band widths of the warp and weft sequences (repeated), in pixels.
constexpr std::array<int, 6> bands = {12, 4, 8, 4, 20, 6};

// The colour of the band at position p across a repeat of the band sequence.
int bandColour(int p, int colours, int offset)
{
    int repeat = 0;
    for (int b : bands)
        repeat += b;
    int q = p % repeat;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (q < bands[i])
            return int((i + std::size_t(offset)) % std::size_t(colours));
        q -= bands[i];
    }
    return 0;
}

} // namespace

std::optional<FabricKind> fabricKindOf(const QString& name)
{
    if (name == QLatin1String("stripes"))
        return FabricKind::stripes;
    if (name == QLatin1String("check"))
        return FabricKind::check;
    if (name == QLatin1String("twill"))
        return FabricKind::twill;
    return std::nullopt;
}

bool makeFabricDesign(FabricKind kind, int width, int height, int colours, Palette& palette,
                      ImagingBitmap& picture)
{
    if (colours < 2 || colours > maxFabricColours || !imageSizeAllowed(width, height))
        return false;
    for (int i = 0; i < Palette::entryCount; ++i) {
        if (i < colours)
            palette.setEntryRgb(i, yarns[std::size_t(i)][0], yarns[std::size_t(i)][1],
                                yarns[std::size_t(i)][2]);
        else if (i == 255)
            palette.setEntryRgb(i, 255, 255, 255);
        else
            palette.setEntryRgb(i, 0, 0, 0);
    }
    palette.setCurrentIndex(1);
    palette.setColourCount(colours);
    std::vector<quint8> table(256 * 4);
    palette.rgbTable(table.data(), 256);
    if (!picture.create(width, height, 8, table.data()))
        return false;

    for (int y = 0; y < height; ++y) {
        quint8* row = picture.scanLine(y);
        const int weft = bandColour(y, colours, 1);
        for (int x = 0; x < width; ++x) {
            const int warp = bandColour(x, colours, 0);
            int v = warp;
            switch (kind) {
            case FabricKind::stripes:
                break;
            case FabricKind::check:
                // Plain weave: warp and weft show on alternate pixels.
                v = ((x + y) & 1) ? weft : warp;
                break;
            case FabricKind::twill:
                // 2/2 twill: the warp floats over two picks, shifted by one each row.
                v = (((x + y) >> 1) & 1) ? weft : warp;
                break;
            }
            row[x] = quint8(v);
        }
    }
    return true;
}
