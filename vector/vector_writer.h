#pragma once
// Writes a vector block in the newest layout (300), the form readVectorBlock reads back to the
// same stored fields.
#include <QList>

#include "input/byte_writer.h"

struct VectorObject;

// Writes the objects the reader keeps (paths with segments and their points, texts with
// characters) in list order; the others would be dropped on reading and are left out, so that
// the path indices of texts count the same objects on both sides.
bool writeVectorBlock(ByteWriter& out, const QList<VectorObject*>& objects);
// Whether the reader keeps an object of this shape.
bool vectorObjectStorable(const VectorObject& object);
