#pragma once
// The last step of the shadow's blur written out: the blurred plane drawn back at the frame's
// scale, pixel for pixel what the toolkit's raster painter gives for a smooth drawImage of it
// onto a transparent ARGB32 picture.
//
// A non-premultiplied target takes the painter's 16-bit path. At a scale of 1 it copies,
// each channel widened to 16 bits (times 257). At a scale of 2 it maps each device pixel
// centre through the inverse of its matrix, nudged by 1/65536 before inverting, to 16.16 fixed
// point; reads two rows and two columns there, clamped to the plane; and mixes each column of
// the two rows, then the two columns, with the high half of 16-bit products. The store onto
// the target unpremultiplies what is not opaque (opaque pixels mix to an alpha of 65533, so
// nearly everything): four pixels at a time from the start of each run of 2048, with the
// processor's reciprocal estimate of the alpha refined by one Newton step and the product
// rounded to 8 bits, and the last (up to three) of a run one at a time, rounded to 16 bits
// and then to 8. The same instructions on the same processor give the same bytes. Where the
// painter takes another path (a one-pixel picture, a matrix past its fixed-point range, no
// SSE4.1 or processor features turned off, floating-point exceptions unmasked), the run is
// left to the painter.
#include <QImage>
#include <QPoint>
#include <QRgb>
#include <QtGlobal>

// Draws `plane` (ARGB32_Premultiplied and grey: red, green and blue equal) scaled by `scale`
// (1 or 2) with its top-left corner at the device point `origin` (a multiple of the scale)
// into the strip columns `from` to `to` of `rows` rows of `strip`: its pixel (0, 0) is the
// device point `stripOrigin` and its rows are `stride` pixels apart. The strip must be
// transparent there; pixels the plane does not cover stay so. Returns false, leaving those
// columns transparent, where the painter's arithmetic is not the one written out here.
bool drawBack(const QImage& plane, QPoint origin, int scale, QRgb* strip, qsizetype stride,
              QPoint stripOrigin, int rows, int from, int to);
