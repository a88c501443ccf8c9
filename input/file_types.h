#pragma once
// The one table that turns a file's extension into a file-type code, and the two maps from a
// type code to the header versions the native readers compare against.
#include <QString>
#include <cstdint>

// The type of a file by its extension (0 for an unknown extension).
using FileTypeCode = int;

namespace FileType {
constexpr FileTypeCode unknown = 0;
constexpr FileTypeCode tex = 1;
constexpr FileTypeCode tfc = 2;
constexpr FileTypeCode vrq = 3;
constexpr FileTypeCode n3d = 4;
constexpr FileTypeCode wea = 5;
constexpr FileTypeCode wav = 6;
constexpr FileTypeCode knt = 7;
constexpr FileTypeCode bmp = 8;
constexpr FileTypeCode jpg = 9;
constexpr FileTypeCode pct = 10;
constexpr FileTypeCode pcx = 11;
constexpr FileTypeCode png = 12;
constexpr FileTypeCode psd = 13;
constexpr FileTypeCode ras = 14;
constexpr FileTypeCode tga = 15;
constexpr FileTypeCode tif = 16;
constexpr FileTypeCode eps = 17;
constexpr FileTypeCode qlw = 18;
constexpr FileTypeCode vst = 19;
constexpr FileTypeCode dxf = 20;
constexpr FileTypeCode lay = 21;
constexpr FileTypeCode grd = 22;
constexpr FileTypeCode any = 99;
} // namespace FileType

// The type of the last four characters of a path (dot included). The match is exact and
// case-sensitive: callers lower-case first. ".*" gives 99, anything else unknown gives 0.
FileTypeCode fileTypeOf(const QString& extension);

// The highest header version accepted for a file of that type.
std::uint16_t newestVersion(FileTypeCode code);

// The header version from which a file of that type stores its colour table in the second
// (newer) record layout; files of a lower version use the first layout.
std::uint16_t colorTableLayoutVersion(FileTypeCode code);
