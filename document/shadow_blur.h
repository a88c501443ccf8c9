#pragma once
// The toolkit's image blur (qt_blurImage with quality on, not alpha-only, drawn onto a
// transparent ARGB32 picture of the frame's size) of a shadow picture, computed only
// where its colour can differ from that of the blur of plain black. A shadow picture is
// opaque and grey: black everywhere but in one box, so almost all of the frame blurs to
// black, and the blur's arithmetic lets the box alone be worked out exactly.
#include <QImage>
#include <QRect>
#include <QSize>
#include <cstdint>

struct BlurredShadow {
    // Frame pixels outside `box` blur to red, green and blue 0 (only their alpha, which
    // depends on the frame's size alone, is not given). Empty when the whole frame does.
    QRect box;
    QImage pixels; // ARGB32, box-sized: the blurred frame's pixels inside `box`
};

// `frame` is the size of the shadow picture; its grey levels are `levels` (row-major,
// `stride` bytes a row) inside `box` and 0 outside. `radius` as qt_blurImage takes it.
// With `needed` (a one-bit picture of the frame's size, most significant bit first) only the
// pixels whose bit is 1 there, and 0 in `excluded` when that is given, are drawn; the others
// may stay 0.
BlurredShadow blurShadow(QSize frame, const QRect& box, const std::uint8_t* levels, qsizetype stride,
                         double radius, const QImage* needed = nullptr, const QImage* excluded = nullptr);
