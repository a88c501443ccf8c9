#pragma once
// QORVA_ROW_LOOP marks a row loop to be built twice, for the baseline and for AVX2, the wider
// form picked at run time where the processor has it. Both compute the same IEEE operations
// in the same order (no contraction), so the results are identical.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QORVA_ROW_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define QORVA_ROW_LOOP
#endif
