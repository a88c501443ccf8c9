/*
 * Rounds a picture's buffer inward to 2 MiB boundaries and passes that span to madvise on Linux.
 */
#include "document/huge_pages.h"

#include <cstdint>
#if defined(__linux__)
#include <sys/mman.h>
#endif

void offerHugePages(QImage& fresh)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (fresh.isNull())
        return;
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(fresh.bits());
    const std::uintptr_t end = begin + std::uintptr_t(fresh.sizeInBytes());
    // A buffer from 3 to 9 MiB gives 4 to 8.
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = end & ~(huge - 1);
    // In a small buffer last can fall below first, and the unsigned length would wrap.
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)fresh;
#endif
}
