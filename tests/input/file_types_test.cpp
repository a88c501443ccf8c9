/*
 * Pins the lookup from file extension to numeric type code, and the two version numbers that
 * follow from each code. The codes are written out as plain numbers, so renumbering an entry fails
 * here.
 */
#include "input/file_types.h"

#include <gtest/gtest.h>

namespace {
struct ExtensionCase {
    const char* extension;
    FileTypeCode code;
};

TEST(FileTypes, TableInOrder)
{
    const ExtensionCase cases[] = {
        {".tex", 1},  {".tfc", 2},  {".vrq", 3},  {".n3d", 4},  {".wea", 5},  {".wav", 6},
        {".knt", 7},  {".bmp", 8},  {".jpg", 9},  {".pct", 10}, {".pcx", 11}, {".png", 12},
        {".psd", 13}, {".ras", 14}, {".tga", 15}, {".tif", 16}, {".eps", 17}, {".qlw", 18},
        {".vst", 19}, {".dxf", 20}, {".lay", 21}, {".grd", 22}, {".*", 99},
    };
    for (const ExtensionCase& c : cases)
        EXPECT_EQ(fileTypeOf(QString::fromLatin1(c.extension)), c.code) << c.extension;
}

// Case, the leading dot and the full length all count, and anything else gives 0. The table's ".*"
// is matched as literal text, not as a wildcard, so ".gif" stays unknown.
TEST(FileTypes, ExactMatchOnly)
{
    const char* const unknown[] = {".QLW", ".Tex", "jpeg", "atex", "", ".te", ".tex ", ".**", "*", ".gif"};
    for (const char* e : unknown)
        EXPECT_EQ(fileTypeOf(QString::fromLatin1(e)), 0) << e;
}

TEST(FileTypes, VersionMaps)
{
    struct Case {
        FileTypeCode code;
        std::uint16_t newest, layout;
    };
    // Codes 23 and 24 have versions although no extension in the table above leads to them.
    // Unknown codes such as 0 and -1 get 303 and 302, the same pair as code 1.
    const Case cases[] = {{18, 250, 243}, {21, 250, 243}, {22, 250, 243}, {23, 250, 243},
                          {24, 250, 243}, {1, 303, 302},  {2, 303, 302},  {3, 303, 302},
                          {19, 303, 302}, {5, 270, 270},  {6, 270, 270},  {7, 280, 280},
                          {0, 303, 302},  {4, 303, 302},  {99, 303, 302}, {-1, 303, 302}};
    for (const Case& c : cases) {
        EXPECT_EQ(newestVersion(c.code), c.newest) << c.code;
        EXPECT_EQ(colorTableLayoutVersion(c.code), c.layout) << c.code;
    }
}
} // namespace
