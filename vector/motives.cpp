#include "vector/motives.h"

#include <QPointF>
#include <cmath>

#include "vector/bezier_path.h"
#include "vector/vector_object.h"

namespace {

// More copies than this along one path would be invisible dust; a damaged repeat count or
// spacing cannot make the drawing allocate without bound.
constexpr int maxCopies = 1 << 16;

// A count of copies from a ratio: at least one, at most maxCopies; NaN and infinities (a
// spacing, width or scale of 0) give one copy.
int copiesFrom(double ratio)
{
    if (!std::isfinite(ratio) || ratio < 1)
        return 1;
    return ratio >= maxCopies ? maxCopies : int(ratio);
}

struct Place {
    QPointF point;
    double angle = 0;
};

double angleAt(const VectorObject& object, int segment, double t)
{
    const double limited = std::min(0.999, std::max(0.001, t));
    const QPointF d = cubicDerivative(&object.points[3 * std::size_t(segment)], limited);
    return std::atan2(d.y(), d.x());
}

void transformPoints(VectorObject& o, const QPointF& origin, double scale)
{
    for (QPointF& p : o.points)
        p = (p - origin) * scale + origin;
}

} // namespace

void expandMotives(VectorObject& object, std::vector<std::unique_ptr<VectorObject>>& out)
{
    if (object.motives.empty())
        return;
    BezierPointList path;
    path.build(object);
    if (path.plain.empty())
        return;
    const double length = path.length();
    if (!(length > 0))
        return;

    int count = 1;
    switch (object.motiveMode) {
    case 1:
        count = object.motiveRepeat <= 0 ? 1 : std::min(object.motiveRepeat, maxCopies);
        object.motiveSpacing = length / count;
        break;
    case 2:
        count = copiesFrom(length / object.motiveSpacing);
        object.motiveRepeat = count;
        break;
    case 0:
        count = copiesFrom(length / (object.motiveWidth * object.motiveScale));
        object.motiveSpacing = length / count;
        object.motiveRepeat = count;
        break;
    default:
        // No known rule: one copy at the start, stored values left alone.
        break;
    }

    std::vector<Place> places;
    places.reserve(std::size_t(count));
    places.push_back({object.points[0], angleAt(object, 0, 0.001)});
    if (count > 1 && path.placeEvenly(object, count)) {
        for (const PathSample& s : path.places()) {
            if (int(places.size()) >= count)
                break;
            places.push_back({QPointF(s.x, s.y), angleAt(object, s.segment, s.t)});
        }
    }

    const QPointF origin(object.motiveOriginX, object.motiveOriginY);
    std::vector<std::unique_ptr<VectorObject>> scaled;
    scaled.reserve(object.motives.size());
    for (const auto& motive : object.motives) {
        auto copy = std::make_unique<VectorObject>();
        copy->copyFrom(*motive);
        transformPoints(*copy, origin, object.motiveScale);
        scaled.push_back(std::move(copy));
    }

    out.reserve(out.size() + places.size() * scaled.size());
    for (const Place& place : places) {
        const double c = std::cos(place.angle);
        const double s = std::sin(place.angle);
        for (const auto& motive : scaled) {
            auto copy = std::make_unique<VectorObject>();
            copy->copyFrom(*motive);
            for (QPointF& p : copy->points) {
                // Moved so that the origin lands on the place, then turned about the place.
                const QPointF moved = p - origin + place.point;
                const double dx = moved.x() - place.point.x();
                const double dy = moved.y() - place.point.y();
                p = QPointF(c * dx - s * dy + place.point.x(), c * dy + s * dx + place.point.y());
            }
            out.push_back(std::move(copy));
        }
    }
}
