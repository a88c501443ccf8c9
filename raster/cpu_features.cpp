/*
 * Tests the environment, then the processor, on the first call and keeps that answer.
 */
#include "raster/cpu_features.h"

#include <cstdlib>

bool cpuHasAvx2()
{
    // Concurrent first callers wait for one evaluation.
    static const bool avx2 = [] {
        const char* off = std::getenv("QORVA_NO_AVX2");
        if (off && *off)
            return false;
#if defined(__x86_64__) || defined(__i386__)
        return bool(__builtin_cpu_supports("avx2"));
#else
        return false;
#endif
    }();
    return avx2;
}
