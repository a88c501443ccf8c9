#pragma once
// The two stored forms of a colour shared by the document file and its vector block: the
// 16-byte colour record (the toolkit's colour value as it lies in memory) and the 4-byte
// packed colour of older versions.
#include <QColor>
#include <cstdint>

#include "input/byte_reader.h"
#include "input/byte_writer.h"

namespace StoredColor {
constexpr int recordBytes = 16;
constexpr int packedBytes = 4;
} // namespace StoredColor

// i32 colour model, five u16 components (alpha first), two unused bytes. A model the toolkit
// does not know gives an invalid colour; the record is consumed either way.
bool readColorRecord(ByteReader& in, QColor& color);
bool writeColorRecord(ByteWriter& out, const QColor& color);

// u32 with red in bits 0-7, green 8-15, blue 16-23; the colour is opaque.
bool readPackedColor(ByteReader& in, QColor& color);
QColor colorFromPacked(std::uint32_t packed);
bool writePackedColor(ByteWriter& out, const QColor& color);
