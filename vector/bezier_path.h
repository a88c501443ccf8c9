#pragma once
// Sampled cubic Bezier paths: the sample lists that text on a path and motives along a
// path walk, and the cubic formulas the arrow heads and motives share.
#include <QPointF>
#include <cstdint>
#include <memory>
#include <vector>

struct VectorObject;

struct PathSample {
    std::int32_t segment = 0;
    double t = 0;
    double x = 0;
    double y = 0;
    double tangentX = 0; // zero in plain samples
    double tangentY = 0;
    double normalX = 0;
    double normalY = 0;
};

// The samples of one segment and a cursor over them.
class PointList {
public:
    virtual ~PointList() = default;

    virtual void reset() { cursor = 0; }
    virtual void next() { ++cursor; }
    virtual bool atEnd() const { return cursor < 0 || std::size_t(cursor) >= samples.size(); }
    // t of the sample at the cursor (0 outside the list).
    virtual double currentT() const;
    // The sample at the cursor, or none outside the list.
    virtual PathSample* current();
    // The sample at the cursor (or none), then the cursor moves on.
    virtual PathSample* takeCurrent();

    std::vector<PathSample> samples;
    std::int32_t cursor = 0;
};

// A path sampled segment by segment (plain samples), and the places found on it (framed
// samples with tangent and normal), each grouped by segment.
class BezierPointList {
public:
    static constexpr int samplesPerSegment = 121;

    virtual ~BezierPointList() = default;

    // Walk over the plain samples.
    virtual void reset();
    virtual void next();
    virtual bool atEnd() const;
    virtual double currentT() const; // 1.0 past the last segment
    virtual PathSample* current();
    // The same walk over the framed samples.
    virtual void resetFramed();
    virtual void nextFramed();
    virtual bool atEndFramed() const;
    virtual double currentTFramed() const;
    virtual PathSample* currentFramed();

    // Samples the object's path: 121 plain samples per segment, forty per leg of the control
    // polygon. Replaces earlier samples and places.
    void build(const VectorObject& object);
    // Sum of the distances between consecutive plain samples (0 for a degenerate path).
    double length() const;
    // Places at the running sums of `gaps` along the path, grouped by segment in path order;
    // targets beyond the end get none. Builds the samples first.
    const std::vector<std::unique_ptr<PointList>>* placeAtDistances(const VectorObject& object,
                                                                    const std::vector<double>& gaps);
    // `count` places at k x L / count, k = 1..count, the last exactly at the end L. None (a
    // null result) when the path has length 0 or count is below 1.
    const std::vector<std::unique_ptr<PointList>>* placeEvenly(const VectorObject& object, int count);
    // Every framed sample in path order.
    std::vector<PathSample> places() const;

    std::vector<std::unique_ptr<PointList>> plain; // one per segment
    std::int32_t plainSegment = 0;
    std::vector<std::unique_ptr<PointList>> framed; // one per segment
    std::int32_t framedSegment = 0;
    PathSample previous;
    PathSample currentSample;
    const VectorObject* source = nullptr;
    std::vector<QPointF> points; // the source's points, copied by build

private:
    void placeAtTargets(const std::vector<double>& targets);
    void appendPlace(int segment, double t);
};

// Cubic segment formulas; `p` points at the segment's four points.
QPointF cubicPoint(const QPointF* p, double t);
QPointF cubicDerivative(const QPointF* p, double t);
// Unit tangent at t. Where the derivative vanishes t is nudged (up from the start, down
// elsewhere) until it does not; a segment whose four points coincide gives (0, 0).
QPointF unitTangent(const QPointF* p, double t);
// de Casteljau split at t: `left` gets the part [0, t], `right` the part [t, 1].
void splitCubic(const QPointF* p, double t, QPointF* left, QPointF* right);
