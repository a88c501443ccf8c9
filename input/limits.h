#pragma once
// Fixed limits for everything a stored file or a request declares. Readers check each
// declared size against these and against the bytes that remain before they allocate,
// so that a small hostile file cannot make the program allocate gigabytes.
#include <cstddef>
#include <cstdint>

namespace Limits {
// Pictures: per side and in total. 2^28 pixels is a 16384 x 16384 picture, far beyond any
// photograph or design these documents hold, and still 1 GiB at 32 bits per pixel.
constexpr int maxImageSide = 65535;
constexpr std::int64_t maxImagePixels = std::int64_t(1) << 28;
// Bytes of one packed block (compressed or raw) and of its inflated contents.
constexpr std::int64_t maxPackedBlockBytes = std::int64_t(1) << 30;
// Document structure.
constexpr int maxLayers = 1000;
// Every layer keeps a one-bit mask and a 32-bit shadow image of its size: the sum of the
// layers' pixels is bounded too (64 layers of 4096 x 4096).
constexpr std::int64_t maxLayerPixelsTotal = std::int64_t(1) << 30;
constexpr int maxGridsPerLayer = 10000;
constexpr std::int64_t maxGridNodes = std::int64_t(1) << 24;
constexpr int maxPointMaps = 1000;
constexpr int maxPointTriples = 100000;
// Vector overlay.
constexpr int maxVectorObjects = 1000000;
constexpr int maxPathSegments = 1 << 22;
constexpr int maxTextChars = 1 << 20;
constexpr int maxMotiveDepth = 8;
// Host link: one request message.
constexpr std::uint32_t maxRequestBytes = 1u << 20;
} // namespace Limits
