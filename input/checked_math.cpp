/*
 * Rejects a picture by either side first, then by its overflow-checked pixel count.
 */
#include "input/checked_math.h"

#include "input/limits.h"

bool imageSizeAllowed(std::int64_t w, std::int64_t h)
{
    if (w < 1 || h < 1 || w > Limits::maxImageSide || h > Limits::maxImageSide)
        return false;
    auto n = checkedMul(w, h);
    return n && *n <= Limits::maxImagePixels;
}
