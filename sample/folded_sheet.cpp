/*
 * Computes the folded cloth from its few parameters. theta gives the fold phase, height and hemAt
 * take the cosine of it, and point carries (t, v) into the picture. locate runs point backwards by
 * iteration, and coverage measures edge distances from its result. shade works from small
 * differences of point and height, while materialWidth and tAtMaterial add up the same surface in
 * 256 chords. No result is cached, so a changed field takes effect at the next call.
 */
#include "sample/folded_sheet.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int arcSteps = 256;

// Length of the folded surface of row v from t0 up to each of arcSteps equal steps of t.
std::array<double, arcSteps + 1> arcLengths(const FoldedSheet& sheet, double v, double t0, double t1)
{
    // Entry 0 stays 0 and the sums never fall, which the binary search in tAtMaterial depends on.
    std::array<double, arcSteps + 1> arc{};
    QPointF previous = sheet.point(t0, v);
    double previousZ = sheet.height(t0, v);
    for (int k = 1; k <= arcSteps; ++k) {
        const double t = t0 + (t1 - t0) * k / arcSteps;
        const QPointF p = sheet.point(t, v);
        const double z = sheet.height(t, v);
        arc[std::size_t(k)] =
            arc[std::size_t(k - 1)] +
            std::hypot(std::hypot(p.x() - previous.x(), p.y() - previous.y()), z - previousZ);
        previous = p;
        previousZ = z;
    }
    return arc;
}

} // namespace

double FoldedSheet::theta(double t, double v) const
{
    // The meander term grows with t, from 0.4 to 1.4 times, so the folds drift further toward the
    // right edge.
    return 2 * pi * folds * t + phase + meander * std::sin(2.3 * v + 0.6) * (0.4 + t);
}

double FoldedSheet::height(double t, double v) const
{
    const double amplitude = amplitudeTop + (amplitudeBottom - amplitudeTop) * v;
    return amplitude * std::cos(theta(t, v));
}

double FoldedSheet::hemAt(double t) const
{
    // Taken at v = 1, so with a positive hemWave the hem hangs lowest under a crest.
    return hem + hemWave * std::cos(theta(t, 1.0));
}

QPointF FoldedSheet::point(double t, double v) const
{
    const double x = left(v) + t * (right(v) - left(v));
    const double y = top + v * (hemAt(t) - top);
    return QPointF(x, y);
}

bool FoldedSheet::locate(double x, double y, double& t, double& v) const
{
    // The hem depends on t and the edges on v; two rounds settle both well enough.
    v = (y - top) / (hem - top);
    t = (x - left(v)) / (right(v) - left(v));
    for (int round = 0; round < 2; ++round) {
        v = (y - top) / (hemAt(t) - top);
        t = (x - left(v)) / (right(v) - left(v));
    }
    // t and v are left unclamped even when the answer is false; coverage needs the values beyond
    // 0..1.
    return t >= 0 && t <= 1 && v >= 0 && v <= 1;
}

double FoldedSheet::coverage(double x, double y) const
{
    double t = 0, v = 0;
    locate(x, y, t, v);
    const double width = right(std::clamp(v, 0.0, 1.0)) - left(std::clamp(v, 0.0, 1.0));
    // Negative off the cloth: t = -0.01 on a width of 600 gives -6, hence no coverage.
    const double toSide = std::min(t, 1 - t) * width;
    const double toEnd = std::min(v * (hemAt(t) - top), (1 - v) * (hemAt(t) - top));
    // An edge through the pixel's centre gives 0.5; half a pixel further in gives 1, half a pixel
    // out 0.
    return std::clamp(std::min(toSide, toEnd) + 0.5, 0.0, 1.0);
}

double FoldedSheet::shade(double t, double v) const
{
    const double dt = 1e-3, dv = 1e-3;
    const QPointF p = point(t, v);
    const QPointF pt = point(t + dt, v), pv = point(t, v + dv);
    const double z = height(t, v);
    // Surface tangents in pixels, and the normal facing the viewer.
    const double ax = pt.x() - p.x(), ay = pt.y() - p.y(), az = height(t + dt, v) - z;
    const double bx = pv.x() - p.x(), by = pv.y() - p.y(), bz = height(t, v + dv) - z;
    double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    const double n = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Tangents that are parallel or zero leave no normal to scale, so a fixed brightness stands
    // in.
    if (n <= 0)
        return 0.8;
    nx /= n, ny /= n, nz /= n;
    if (nz < 0)
        nx = -nx, ny = -ny, nz = -nz;
    // Light from the upper left, in front of the cloth.
    const double lx = -0.45, ly = -0.55, lz = 0.70;
    const double l = std::sqrt(lx * lx + ly * ly + lz * lz);
    const double diffuse = std::max(0.0, (nx * lx + ny * ly + nz * lz) / l);
    // Valleys get less of the room's light than crests.
    const double amplitude = std::max(1.0, amplitudeTop + (amplitudeBottom - amplitudeTop) * v);
    // With an amplitude of at least 1, a crest gives 1.0, mid-height 0.89 and a valley 0.78; the
    // floor of 1 above keeps a flat sheet from dividing by zero.
    const double openness = 0.78 + 0.22 * (z / amplitude + 1) / 2;
    return (0.28 + 0.82 * diffuse) * openness;
}

double FoldedSheet::materialWidth(double v, double t0, double t1) const
{
    return arcLengths(*this, v, t0, t1)[arcSteps];
}

double FoldedSheet::tAtMaterial(double u, double v, double t0, double t1) const
{
    const std::array<double, arcSteps + 1> arc = arcLengths(*this, v, t0, t1);
    const double target = std::clamp(u, 0.0, 1.0) * arc[arcSteps];
    const auto it = std::lower_bound(arc.begin(), arc.end(), target);
    // A target of 0 is found at entry 0, so k is held to 1 to keep a step below it. If the target
    // lies halfway between entries 2 and 3, k is 3, f is 0.5 and t lies 2.5 / 256 of the way from
    // t0 to t1.
    const int k = std::clamp(int(it - arc.begin()), 1, arcSteps);
    const double a = arc[std::size_t(k - 1)], b = arc[std::size_t(k)];
    const double f = b > a ? (target - a) / (b - a) : 0;
    return t0 + (t1 - t0) * (k - 1 + f) / arcSteps;
}
