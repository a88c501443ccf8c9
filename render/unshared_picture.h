#pragma once
// Pictures the render is about to overwrite whole. A document copy shares its pictures with
// the document it came from (the document cache hands every request such a copy), and the
// first write into a shared picture copies all of its pixels, on one thread, only for the
// render to replace every one of them.
#include <QImage>

// Makes `picture` its own without copying its pixels when it shares them with another
// image: the caller must then write every byte of it before reading any. A picture that is
// already its own (or null) is left as it is, as is one whose replacement cannot be made:
// its first write then copies it as before.
void ownForOverwrite(QImage& picture);
