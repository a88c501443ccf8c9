// A whole render of a document file, as a job renders it (the overlay draws text).
#include "app/request_fuzz_entry.h"
#include "fuzz/gui_fuzz_target.h"

QORVA_GUI_FUZZ_TARGET(fuzzRender)
