/*
 * Turns cubic Bezier paths into samples and finds places at given walking distances along them.
 * build must come first: it copies the object's points, fills plain with dense samples and gives
 * framed one empty list per segment. placeAtTargets then walks plain, adding up chord lengths, and
 * appendPlace stores each place it finds in framed. placeAtDistances and placeEvenly run these
 * steps in that order and return a pointer to framed itself, whose contents the next build
 * discards. The plain and framed walks keep separate segment cursors, so one does not disturb the
 * other.
 */
#include "vector/bezier_path.h"

#include <algorithm>
#include <cmath>

#include "vector/vector_object.h"

namespace {

double sampleDistance(const PathSample& a, const PathSample& b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double d = std::sqrt(dx * dx + dy * dy);
    // Samples of a damaged path can be NaN; they add nothing to the length.
    return std::isnan(d) ? 0.0 : d;
}

double pointDistance(const QPointF& a, const QPointF& b)
{
    return std::hypot(b.x() - a.x(), b.y() - a.y());
}

} // namespace

// The four weights add up to 1; at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8. At t = 0 and t = 1
// three of them are exactly 0, so finite end points come back without rounding.
QPointF cubicPoint(const QPointF* p, double t)
{
    const double s = 1 - t;
    const double a = s * s * s;
    const double b = 3 * s * s * t;
    const double c = 3 * s * t * t;
    const double d = t * t * t;
    return {a * p[0].x() + b * p[1].x() + c * p[2].x() + d * p[3].x(),
            a * p[0].y() + b * p[1].y() + c * p[2].y() + d * p[3].y()};
}

// At t = 0 this is 3 * (p[1] - p[0]), which is zero when the first handle sits on its anchor.
// unitTangent has to step around that case.
QPointF cubicDerivative(const QPointF* p, double t)
{
    const double s = 1 - t;
    const double a = 3 * s * s;
    const double b = 6 * s * t;
    const double c = 3 * t * t;
    return {a * (p[1].x() - p[0].x()) + b * (p[2].x() - p[1].x()) + c * (p[3].x() - p[2].x()),
            a * (p[1].y() - p[0].y()) + b * (p[2].y() - p[1].y()) + c * (p[3].y() - p[2].y())};
}

// Gives the direction at t, or at a nearby parameter where the derivative is not zero. The zero
// vector comes back when no direction is found, so callers cannot rely on length 1.
QPointF unitTangent(const QPointF* p, double t)
{
    if (p[0] == p[1] && p[1] == p[2] && p[2] == p[3])
        return {0, 0};
    // The derivative of a segment whose points do not all coincide vanishes at most at a
    // few isolated parameters, so the walk ends long before this bound; the bound only
    // keeps a pathological input (NaN points) from spinning.
    for (int attempt = 0; attempt < 200000; ++attempt) {
        const QPointF d = cubicDerivative(p, t);
        const double len = std::sqrt(d.x() * d.x() + d.y() * d.y());
        if (len > 0)
            return {d.x() / len, d.y() / len};
        // An end point jumps inwards at once, and other parameters creep back by 0.00001. With
        // p[0] == p[1] and t = 0, the second try at 0.0001 already sees the direction towards
        // p[2].
        if (t < 0.0001)
            t = 0.0001;
        else if (t > 0.9999)
            t = 0.9999;
        else
            t -= 0.00001;
    }
    return {0, 0};
}

// De Casteljau subdivision: left covers 0 to t, right covers t to 1, and either may be null. Both
// halves share mid, so they join without a gap. For x values 0, 0, 8, 8 and t = 0.5, left gets 0,
// 0, 2, 4 and right gets 4, 6, 8, 8.
void splitCubic(const QPointF* p, double t, QPointF* left, QPointF* right)
{
    const QPointF p01 = p[0] + (p[1] - p[0]) * t;
    const QPointF p12 = p[1] + (p[2] - p[1]) * t;
    const QPointF p23 = p[2] + (p[3] - p[2]) * t;
    const QPointF p012 = p01 + (p12 - p01) * t;
    const QPointF p123 = p12 + (p23 - p12) * t;
    const QPointF mid = p012 + (p123 - p012) * t;
    if (left) {
        left[0] = p[0];
        left[1] = p01;
        left[2] = p012;
        left[3] = mid;
    }
    if (right) {
        right[0] = mid;
        right[1] = p123;
        right[2] = p23;
        right[3] = p[3];
    }
}

// A finished list answers 0.0, which a real sample can also have, so test atEnd first.
double PointList::currentT() const
{
    return atEnd() ? 0.0 : samples[std::size_t(cursor)].t;
}

// The pointer leads into the samples vector; adding samples to the list can invalidate it.
PathSample* PointList::current()
{
    return atEnd() ? nullptr : &samples[std::size_t(cursor)];
}

// The cursor moves on even when there was nothing to take and the result is null.
PathSample* PointList::takeCurrent()
{
    PathSample* s = current();
    ++cursor;
    return s;
}

void BezierPointList::reset()
{
    for (auto& list : plain)
        list->reset();
    plainSegment = 0;
}

void BezierPointList::next()
{
    if (plainSegment < 0 || std::size_t(plainSegment) >= plain.size())
        return;
    PointList& list = *plain[std::size_t(plainSegment)];
    list.next();
    // The last segment is never left, because atEnd looks for an exhausted list there.
    if (list.atEnd() && std::size_t(plainSegment) + 1 < plain.size()) {
        ++plainSegment;
        plain[std::size_t(plainSegment)]->reset();
    }
}

bool BezierPointList::atEnd() const
{
    if (plain.empty())
        return true;
    return std::size_t(plainSegment) + 1 >= plain.size() && plain.back()->atEnd();
}

double BezierPointList::currentT() const
{
    if (plainSegment < 0 || std::size_t(plainSegment) >= plain.size())
        return 1.0;
    return plain[std::size_t(plainSegment)]->currentT();
}

PathSample* BezierPointList::current()
{
    if (plainSegment < 0 || std::size_t(plainSegment) >= plain.size())
        return nullptr;
    return plain[std::size_t(plainSegment)]->current();
}

void BezierPointList::resetFramed()
{
    for (auto& list : framed)
        list->reset();
    framedSegment = 0;
}

void BezierPointList::nextFramed()
{
    if (framedSegment < 0 || std::size_t(framedSegment) >= framed.size())
        return;
    PointList& list = *framed[std::size_t(framedSegment)];
    list.next();
    if (list.atEnd() && std::size_t(framedSegment) + 1 < framed.size()) {
        ++framedSegment;
        framed[std::size_t(framedSegment)]->reset();
    }
}

bool BezierPointList::atEndFramed() const
{
    if (framed.empty())
        return true;
    return std::size_t(framedSegment) + 1 >= framed.size() && framed.back()->atEnd();
}

double BezierPointList::currentTFramed() const
{
    if (framedSegment < 0 || std::size_t(framedSegment) >= framed.size())
        return 1.0;
    return framed[std::size_t(framedSegment)]->currentT();
}

// Null does not mean that the walk is over: a segment that received no place gives null while
// later ones may still hold some. atEndFramed tells the end.
PathSample* BezierPointList::currentFramed()
{
    if (framedSegment < 0 || std::size_t(framedSegment) >= framed.size())
        return nullptr;
    return framed[std::size_t(framedSegment)]->current();
}

void BezierPointList::build(const VectorObject& object)
{
    source = &object;
    plain.clear();
    framed.clear();
    plainSegment = 0;
    framedSegment = 0;
    previous = {};
    currentSample = {};
    const std::size_t segments = object.points.size() >= 4 ? (object.points.size() - 1) / 3 : 0;
    // Takes the smaller of what the points allow and what the object claims; a negative claim
    // counts as none. Neighbours share an anchor, so 9 points allow (9 - 1) / 3 = 2 segments,
    // which use 7 of them.
    const std::size_t n = std::min<std::size_t>(segments, object.segmentCount > 0 ? object.segmentCount : 0);
    points.assign(object.points.begin(), object.points.begin() + std::ptrdiff_t(n == 0 ? 0 : 3 * n + 1));
    plain.reserve(n);
    framed.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const QPointF* p = &points[3 * i];
        const double d1 = pointDistance(p[0], p[1]);
        const double d2 = pointDistance(p[1], p[2]);
        const double d3 = pointDistance(p[2], p[3]);
        // Forty steps go to each leg of the control polygon, and t advances in proportion to the
        // leg's length. Legs of 1, 2 and 1 give s = 160, so t is 0.25 at k = 40 and 0.75 at k =
        // 80. The end is set to 1.0 outright because the quotient could round away from it.
        const double s = 40 * (d1 + d2 + d3);
        auto list = std::make_unique<PointList>();
        list->samples.resize(samplesPerSegment);
        for (int k = 0; k < samplesPerSegment; ++k) {
            double t;
            if (k == 120)
                t = 1.0;
            else if (!(s > 0))
                // All four points coincide. Every t gives that point, but only t = 0 and
                // t = 1 give it without rounding, so the path keeps length 0 exactly.
                t = 0.0;
            else if (k < 40)
                t = d1 * k / s;
            else if (k < 80)
                t = (40 * d1 + d2 * (k - 40)) / s;
            else
                t = (40 * d1 + 40 * d2 + d3 * (k - 80)) / s;
            PathSample& sample = list->samples[std::size_t(k)];
            sample.segment = std::int32_t(i);
            sample.t = t;
            const QPointF b = cubicPoint(p, t);
            sample.x = b.x();
            sample.y = b.y();
        }
        // Both vectors grow together, so appendPlace can index framed by segment number.
        plain.push_back(std::move(list));
        framed.push_back(std::make_unique<PointList>());
    }
}

// prev carries over from one segment to the next, so a gap at a joint would count too. The
// additions run in the same order as in placeAtTargets, which makes both sums identical to the
// last bit.
double BezierPointList::length() const
{
    double total = 0;
    const PathSample* prev = nullptr;
    for (const auto& list : plain) {
        for (const PathSample& s : list->samples) {
            if (prev)
                total += sampleDistance(*prev, s);
            prev = &s;
        }
    }
    return total;
}

void BezierPointList::appendPlace(int segment, double t)
{
    const QPointF* p = &points[3 * std::size_t(segment)];
    const QPointF b = cubicPoint(p, t);
    const QPointF tangent = unitTangent(p, t);
    PathSample s;
    s.segment = segment;
    s.t = t;
    s.x = b.x();
    s.y = b.y();
    s.tangentX = tangent.x();
    s.tangentY = tangent.y();
    // The normal is the tangent turned by a quarter: (1, 0) gives (0, 1). A zero tangent gives a
    // zero normal.
    s.normalX = -tangent.y();
    s.normalY = tangent.x();
    framed[std::size_t(segment)]->samples.push_back(s);
}

// Expects targets in ascending order, measured from the start of the path. Those beyond its length
// get no place.
void BezierPointList::placeAtTargets(const std::vector<double>& targets)
{
    std::size_t next = 0;
    double walked = 0;
    const PathSample* prev = nullptr;
    for (const auto& list : plain) {
        for (const PathSample& cur : list->samples) {
            if (next >= targets.size())
                return;
            if (!prev) {
                prev = &cur;
                continue;
            }
            const double d = sampleDistance(*prev, cur);
            walked += d;
            // One pair of samples can hold several targets. If it runs from 8 to 12, targets 9 and
            // 11 give e = 1 and e = 3 of d = 4. Pairs without length are passed over, which also
            // keeps the divisions by d valid.
            while (d > 0 && next < targets.size() && walked >= targets[next]) {
                // Targets never lie behind the walk unless a gap was negative; such a place
                // stays at the pair's first sample instead of reaching back along the path.
                const double e = std::min(d, std::max(0.0, d - (walked - targets[next])));
                if (prev->segment == cur.segment) {
                    appendPlace(cur.segment, prev->t + (cur.t - prev->t) * e / d);
                } else {
                    // Across a joint the next segment's parameter counts on from 1. From t = 0.98
                    // to t = 0.02, a quarter of the way gives 0.99 in the old segment and three
                    // quarters give 1.01, which is 0.01 in the new one.
                    const double u = prev->t + (cur.t + 1 - prev->t) * e / d;
                    if (u < 1)
                        appendPlace(prev->segment, u);
                    else
                        appendPlace(cur.segment, u - 1);
                }
                ++next;
            }
            previous = *prev;
            currentSample = cur;
            prev = &cur;
        }
    }
}

// Each gap is measured from the place before: 5, 3, 4 become targets 5, 8, 12. The result can hold
// fewer places than gaps when the path is too short.
const std::vector<std::unique_ptr<PointList>>*
BezierPointList::placeAtDistances(const VectorObject& object, const std::vector<double>& gaps)
{
    build(object);
    std::vector<double> targets;
    targets.reserve(gaps.size());
    double sum = 0;
    for (double g : gaps) {
        sum += g;
        targets.push_back(sum);
    }
    placeAtTargets(targets);
    resetFramed();
    return &framed;
}

// The start gets no place but the end does: a length of 100 with count 4 gives 25, 50, 75 and 100.
// Null means no length or a count below 1; the earlier places are gone by then.
const std::vector<std::unique_ptr<PointList>>* BezierPointList::placeEvenly(const VectorObject& object,
                                                                            int count)
{
    build(object);
    const double total = length();
    if (!(total > 0) || count < 1)
        return nullptr;
    std::vector<double> targets;
    targets.reserve(std::size_t(count));
    for (int k = 1; k < count; ++k)
        targets.push_back(k * total / count);
    // The last target is the total itself, since count * total / count could round above what the
    // walk reaches and lose the end place.
    targets.push_back(total);
    placeAtTargets(targets);
    resetFramed();
    return &framed;
}

// Copies the places out in segment order, so the result outlives the next build.
std::vector<PathSample> BezierPointList::places() const
{
    std::vector<PathSample> out;
    for (const auto& list : framed)
        out.insert(out.end(), list->samples.begin(), list->samples.end());
    return out;
}
