#pragma once
// Size products of stored dimensions go through these, never through plain int arithmetic.
#include <cstdint>
#include <optional>

// a * b, or nothing when the product overflows 64 bits or either factor is negative.
inline std::optional<std::int64_t> checkedMul(std::int64_t a, std::int64_t b)
{
    std::int64_t r;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

inline std::optional<std::int64_t> checkedMul(std::int64_t a, std::int64_t b, std::int64_t c)
{
    auto ab = checkedMul(a, b);
    return ab ? checkedMul(*ab, c) : std::nullopt;
}

// True when w x h is a picture size the readers accept (both sides at least 1).
bool imageSizeAllowed(std::int64_t w, std::int64_t h);
