#pragma once
// Recomputes the non-key nodes of a grid from its key nodes with cubic Hermite splines:
// key rows and key columns first, then every column with end tangents interpolated across
// the columns.
#include "document/grid.h"

// One span of a spline. Tangents are per span, already multiplied by the span length.
struct HermiteSegment {
    double p0 = 0;
    double p1 = 0;
    double m0 = 0;
    double m1 = 0;
    double a = 0;
    double b = 0;
    double c = 0;
    double d = 0;
    int length = 1; // span length in nodes
};

// n segments in storage the spline does not own.
struct Spline {
    int n = 0;
    HermiteSegment* segments = nullptr;
};

// Tangents of every segment from the slopes of its neighbours, then their coefficients.
void computeTangents(Spline& spline);
// Coefficients of one segment from its end values and preset tangents.
void computeCoefficients(HermiteSegment& segment);
// The segment's cubic at t in [0, 1].
inline double evaluate(const HermiteSegment& s, double t)
{
    return ((s.a * t + s.b) * t + s.c) * t + s.d;
}

// Sets `dirty`, then fills the nodes between key rows and key columns; with fillInterior
// also the nodes on neither. Fewer than two key rows or key columns change nothing. A call
// while another interpolation is running (the process-wide busy flag) only sets `dirty`.
void interpolateNodes(Data3D3& grid, bool fillInterior);

// Claims the process-wide busy flag for its lifetime when it is free; `claimed` tells
// whether it did. interpolateNodes holds one while it runs.
class InterpolationBusyScope {
public:
    InterpolationBusyScope();
    ~InterpolationBusyScope();
    InterpolationBusyScope(const InterpolationBusyScope&) = delete;
    InterpolationBusyScope& operator=(const InterpolationBusyScope&) = delete;
    bool claimed() const { return claimed_; }

private:
    bool claimed_ = false;
};
