#include "vector/motives.h"

#include "vector/vector_object.h"

void expandMotives(VectorObject&, std::vector<std::unique_ptr<VectorObject>>&) {}
