#include "input/imaging_bitmap.h"

bool ImagingBitmap::loadFromFile(const QString& path)
{
    Q_UNUSED(path);
    free();
    return false;
}
