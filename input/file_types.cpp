#include "input/file_types.h"

FileTypeCode fileTypeOf(const QString& extension)
{
    // In the order of the table; the code is the position plus one.
    static const char* const table[] = {".tex", ".tfc", ".vrq", ".n3d", ".wea", ".wav", ".knt", ".bmp",
                                        ".jpg", ".pct", ".pcx", ".png", ".psd", ".ras", ".tga", ".tif",
                                        ".eps", ".qlw", ".vst", ".dxf", ".lay", ".grd"};
    for (int i = 0; i < int(sizeof table / sizeof table[0]); ++i) {
        if (extension == QLatin1String(table[i]))
            return i + 1;
    }
    if (extension == QLatin1String(".*"))
        return FileType::any;
    return FileType::unknown;
}

namespace {
// The document-like types (the mapping document and the two types grouped with it, plus two
// codes that have no extension) share one row of both maps.
bool documentFamily(FileTypeCode code)
{
    return code == 18 || code == 21 || code == 22 || code == 23 || code == 24;
}
} // namespace

std::uint16_t newestVersion(FileTypeCode code)
{
    if (documentFamily(code))
        return 250;
    switch (code) {
    case 5:
    case 6:
        return 270;
    case 7:
        return 280;
    default:
        return 303; // 1, 2, 3, 19 and every other code
    }
}

std::uint16_t colorTableLayoutVersion(FileTypeCode code)
{
    if (documentFamily(code))
        return 243;
    switch (code) {
    case 5:
    case 6:
        return 270;
    case 7:
        return 280;
    default:
        return 302; // 1, 2, 3, 19 and every other code
    }
}
