#pragma once
// Copies of an object's motive placed along its path.
#include <memory>
#include <vector>

struct VectorObject;

// Appends to `out` one copy of every motive object per place along the object's path,
// scaled about the motive origin, moved onto the place and turned with the path. Writes the
// spacing or repeat count it used back into the object. A path of length 0 gives no copies.
void expandMotives(VectorObject& object, std::vector<std::unique_ptr<VectorObject>>& out);
