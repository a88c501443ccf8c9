#pragma once
// Raster-operation blits between 32-bit ARGB pictures and one-bit masks (most significant
// bit first). The codes are the classic desktop raster-operation numbers; here they are
// plain integers and mean only what these functions do with them.
#include <QImage>
#include <cstdint>

namespace RasterCode {
constexpr std::uint32_t Copy = 0x00CC0020;
constexpr std::uint32_t And = 0x008800C6;
constexpr std::uint32_t MergePaint = 0x00BB0226;
constexpr std::uint32_t NotCopy = 0x00330008;
constexpr std::uint32_t Invert = 0x00660046;
} // namespace RasterCode

// Whole source onto whole destination. Always returns true.
bool rasterOp(QImage& destination, const QImage& source, std::uint32_t code);
// The source's top-left pixel lands on destination pixel (x, y); callers pass x, y >= 0.
void rasterOpAt(QImage& destination, int x, int y, const QImage& source, std::uint32_t code);
// Copies the source rectangle at (x, y) with the destination's size into the whole
// destination. Always returns true.
bool copyRegion(QImage& destination, int x, int y, const QImage& source);
