#pragma once
// Reader of the design editor's native indexed design files (".tex", ".tfc", ".wea", ".knt"):
// a 32-byte header, a colour table, a reserved block and one pixel plane, in every generation
// of the form (old files named by a letter, current "PT" files with raw, packed or tiled
// planes).
#include <QString>

#include <cstdint>

#include "input/byte_reader.h"
#include "input/file_header.h"
#include "input/file_types.h"
#include "input/limits.h"

class ImagingBitmap;
class Palette;

namespace DesignResult {
constexpr std::uint32_t ok = 0;
// The header cannot be read, a current file is newer than 303, its palette index or reserved
// kind is missing, or its bitmap cannot be created.
constexpr std::uint32_t readError = 0x10000104;
// Every other failure: short or invalid plane data, old files' fields, tiles.
constexpr std::uint32_t invalid = 0x10000010;
} // namespace DesignResult

// The newest version of the form this reader accepts, whatever the file type.
constexpr std::uint16_t newestDesignVersion = 303;

// Reads a design file from `in` into `palette`, `header` (the stored 32 bytes, with the fields
// of old files filled in) and `bitmap`. Without a bitmap the file is read up to its plane and
// the result is 0. `fileType` chooses the colour record layout of current files; `topDown`
// keeps old files' first stored row at the top.
//
// Every size is checked against Limits (and against `maxPixels`, which the fuzz target lowers)
// and against the bytes that remain before anything is allocated. On failure `reason`, when
// given, says what was wrong; the palette and bitmap are then in an unspecified state and the
// caller releases them.
std::uint32_t readDesignFile(ByteReader& in, Palette& palette, FileHeader& header, ImagingBitmap* bitmap,
                             FileTypeCode fileType, bool topDown, QString* reason = nullptr,
                             std::int64_t maxPixels = Limits::maxImagePixels);
