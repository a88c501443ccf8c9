#pragma once
// Writes the document part of a document file in the newest versions: file version 250,
// document 300, layer section 4, layer 10, grid 10, node section 1. What it writes reads back
// through readDocument to the same stored fields.
#include <cstdint>

#include "input/byte_writer.h"

class TN3D;
class TLayer;
class Data3D3;
class Palette;

// header, when given, supplies the 32 header bytes; the version, width, height and the flag
// byte 18 are set from the document in any case.
bool writeDocument(ByteWriter& out, const TN3D& document, const Palette& palette,
                   const std::uint8_t* header = nullptr);
bool writeLayerRecord(ByteWriter& out, const TLayer& layer);
bool writeGridRecord(ByteWriter& out, const Data3D3& grid);
