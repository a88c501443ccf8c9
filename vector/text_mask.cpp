#include "vector/text_mask.h"

#include "vector/vector_object.h"

// Texts are laid out and drawn by the text drawing; until it exists a text covers nothing.
void drawTextMask(TN3D&, VectorObject&, QImage&, bool) {}
