#pragma once
// Generated indexed fabric designs (stripes, a check, a twill) of a few palette colours, for
// the bundled sample, the seed corpora and the tests.
#include <QString>

#include <optional>

class ImagingBitmap;
class Palette;

enum class FabricKind { stripes, check, twill };

std::optional<FabricKind> fabricKindOf(const QString& name);

constexpr int maxFabricColours = 16;

// Fills `palette` with `colours` (2..maxFabricColours) yarn colours at indices 0..colours-1
// (the rest black, entry 255 white) and `picture` with an 8-bit design of that size. False
// when the size or colour count is out of range.
bool makeFabricDesign(FabricKind kind, int width, int height, int colours, Palette& palette,
                      ImagingBitmap& picture);
