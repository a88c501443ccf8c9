#pragma once
// Light, tint and blend of a row of sampled design pixels of one cell.
#include <cstdint>

#include "mapping/texture_sampler.h"

namespace warp {

// The colours of n sampled pixels at cell positions (u, v): the light interpolated from the
// cell's corners (clamped to [0, 510], NaN gives 0); below full light each channel is mixed
// toward the tint, above it is brightened. sample holds red, green, blue in bits 16..23,
// 8..15, 0..7; colour gets opaque pixels. colour may be the picture's row itself: nothing
// is written past n. u, v and sample must be readable 7 elements past n.
void blendRow(const QuadParams& params, int n, const float* __restrict u, const float* __restrict v,
              const std::uint32_t* __restrict sample, std::uint32_t* __restrict colour);

} // namespace warp
