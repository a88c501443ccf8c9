// Request messages: their fields, and the request run against a small document and design
// (a request that renders draws text).
#include "app/request_fuzz_entry.h"
#include "fuzz/gui_fuzz_target.h"

QORVA_GUI_FUZZ_TARGET(fuzzRequest)
