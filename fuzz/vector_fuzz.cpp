// libFuzzer target: a vector block, its objects written back and read again (old texts are
// measured in their fonts).
#include "fuzz/gui_fuzz_target.h"
#include "vector/vector_fuzz_entry.h"

QORVA_GUI_FUZZ_TARGET(fuzzVectorRead)
