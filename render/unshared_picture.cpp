#include "render/unshared_picture.h"

#include "raster/picture_memory.h"

namespace {

// A picture with the size, format, colour table and metadata (resolution, offset, pixel
// ratio, colour space, texts) of `picture` and pixels left unset; null when it could not be
// made.
QImage unsetLike(const QImage& picture)
{
    // Pooled memory: a run of requests over one cached document reuses the same blocks.
    // One-bit masks come zeroed, as their row padding is never written.
    QImage fresh = newPicture(picture.width(), picture.height(), picture.format(),
                              picture.depth() == 1 ? PictureBytes::zeroed : PictureBytes::unset);
    if (fresh.isNull())
        return fresh;
    copyPictureMetadata(picture, fresh);
    return fresh;
}

} // namespace

void ownForOverwrite(QImage& picture)
{
    if (picture.isNull() || picture.isDetached())
        return;
    QImage fresh = unsetLike(picture);
    if (!fresh.isNull())
        picture = std::move(fresh);
}
