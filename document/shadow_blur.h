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
#include <functional>

// Writes the grey levels of frame row y inside the box (box width bytes).
using ShadowRows = std::function<void(int y, std::uint8_t* levels)>;
// Takes the blurred frame's pixels inside `area`, a strip of whole rows of the box that
// blurShadow returns (an ARGB32 picture of the area's size); called on the drawing thread,
// each row of the box once.
using BlurredRows = std::function<void(const QRect& area, const QImage& pixels)>;

// `frame` is the size of the shadow picture; its grey levels come from `levels` inside
// `box` (which lies in the frame) and are 0 outside. `radius` as qt_blurImage takes it.
// Returns the box outside which every blurred pixel has red, green and blue 0 (only their
// alpha, which depends on the frame's size alone, is not given) and hands the pixels inside
// it to `blurred`; empty when the whole frame blurs to black. With `needed` (a one-bit
// picture of the frame's size, most significant bit first) only the pixels whose bit is 1
// there, and 0 in `excluded` when that is given, are drawn; the others may be 0.
QRect blurShadow(QSize frame, const QRect& box, const ShadowRows& levels, double radius,
                 const BlurredRows& blurred, const QImage* needed = nullptr, const QImage* excluded = nullptr);
