#include "mapping/node_interpolation.h"

#include <atomic>
#include <vector>

namespace {

// A single flag for the whole process: a second interpolation returns at once instead of
// waiting, so it is not a lock.
std::atomic<bool> interpolationBusy{false};

constexpr double GridNode::*components[3] = {&GridNode::x, &GridNode::y, &GridNode::z};

// The spline of one coordinate through the nodes at `keys` along a line of the lattice:
// node(keys[k]) to node(keys[k + 1]) for every segment k.
template <typename NodeOf>
void loadSpline(Spline& spline, const std::vector<int>& keys, NodeOf nodeOf, int component)
{
    spline.n = int(keys.size()) - 1;
    for (int k = 0; k < spline.n; ++k) {
        HermiteSegment& s = spline.segments[k];
        s.p0 = nodeOf(keys[k]).*components[component];
        s.p1 = nodeOf(keys[k + 1]).*components[component];
        s.length = keys[k + 1] - keys[k];
    }
    computeTangents(spline);
}

// Writes the spline's values to the nodes strictly between consecutive key positions.
template <typename NodeOf>
void storeSpline(const Spline& spline, const std::vector<int>& keys, NodeOf nodeOf, int component)
{
    for (int k = 0; k < spline.n; ++k) {
        const int q0 = keys[k];
        const int q1 = keys[k + 1];
        for (int q = q0 + 1; q < q1; ++q)
            nodeOf(q).*components[component] = evaluate(spline.segments[k], double(q - q0) / double(q1 - q0));
    }
}

} // namespace

InterpolationBusyScope::InterpolationBusyScope()
{
    bool expected = false;
    claimed_ = interpolationBusy.compare_exchange_strong(expected, true);
}

InterpolationBusyScope::~InterpolationBusyScope()
{
    if (claimed_)
        interpolationBusy.store(false);
}

void computeCoefficients(HermiteSegment& s)
{
    s.a = 2 * s.p0 - 2 * s.p1 + s.m0 + s.m1;
    s.b = 3 * s.p1 - 3 * s.p0 - 2 * s.m0 - s.m1;
    s.c = s.m0;
    s.d = s.p0;
}

void computeTangents(Spline& spline)
{
    const int n = spline.n;
    HermiteSegment* seg = spline.segments;
    auto slope = [seg](int k) { return (seg[k].p1 - seg[k].p0) / seg[k].length; };
    if (n < 2) {
        if (n == 1) {
            seg[0].m0 = seg[0].m1 = seg[0].p1 - seg[0].p0;
            computeCoefficients(seg[0]);
        }
        return;
    }
    for (int k = 0; k < n; ++k) {
        const double len = seg[k].length;
        const double sk = slope(k);
        if (k == 0) {
            const double s1 = slope(1);
            seg[k].m0 = len * (1.25 * sk - 0.25 * s1);
            seg[k].m1 = len * (sk + s1) * 0.5;
        } else if (k == n - 1) {
            const double sp = slope(k - 1);
            seg[k].m0 = len * (sp + sk) * 0.5;
            seg[k].m1 = len * (1.25 * sk - 0.25 * sp);
        } else {
            seg[k].m0 = len * (slope(k - 1) + sk) * 0.5;
            seg[k].m1 = len * (sk + slope(k + 1)) * 0.5;
        }
    }
    for (int k = 0; k < n; ++k)
        computeCoefficients(seg[k]);
}

void interpolateNodes(Data3D3& grid, bool fillInterior)
{
    grid.dirty = 1;
    const int cols = grid.xUnitCount;
    const int rows = grid.yUnitCount;
    // A node array that does not match the counts is treated as absent.
    if (grid.nodes.empty() || cols < 1 || rows < 1 ||
        grid.nodes.size() != std::size_t(cols) * std::size_t(rows))
        return;
    InterpolationBusyScope busy;
    if (!busy.claimed())
        return;

    GridNode* nodes = grid.nodes.data();
    auto node = [nodes, cols](int c, int r) -> GridNode& { return nodes[std::size_t(cols) * r + c]; };

    // Only the flags of row 0 and column 0 decide the lattice.
    std::vector<int> keyRows;
    std::vector<int> keyCols;
    for (int r = 0; r < rows; ++r)
        if (node(0, r).keyNode)
            keyRows.push_back(r);
    for (int c = 0; c < cols; ++c)
        if (node(c, 0).keyNode)
            keyCols.push_back(c);
    const int ky = int(keyRows.size());
    const int kx = int(keyCols.size());
    if (kx <= 1 || ky <= 1)
        return;

    std::vector<HermiteSegment> scratch(std::size_t(std::max(kx, ky)) + 1);
    Spline spline{0, scratch.data()};

    // Key rows, then key columns.
    for (int r : keyRows) {
        auto along = [&node, r](int c) -> GridNode& { return node(c, r); };
        for (int comp = 0; comp < 3; ++comp) {
            loadSpline(spline, keyCols, along, comp);
            storeSpline(spline, keyCols, along, comp);
        }
    }
    for (int c : keyCols) {
        auto down = [&node, c](int r) -> GridNode& { return node(c, r); };
        for (int comp = 0; comp < 3; ++comp) {
            loadSpline(spline, keyRows, down, comp);
            storeSpline(spline, keyRows, down, comp);
        }
    }
    if (!fillInterior)
        return;

    // Column splines of every column: ky - 1 segments for each of x, y, z, zero-filled.
    const int segs = ky - 1;
    std::vector<HermiteSegment> columnSegs(std::size_t(cols) * 3 * segs,
                                           HermiteSegment{0, 0, 0, 0, 0, 0, 0, 0, 0});
    auto colSeg = [&columnSegs, segs](int c, int comp, int a) -> HermiteSegment& {
        return columnSegs[(std::size_t(c) * 3 + comp) * segs + a];
    };

    // The key columns' own tangents.
    for (int c : keyCols) {
        auto down = [&node, c](int r) -> GridNode& { return node(c, r); };
        for (int comp = 0; comp < 3; ++comp) {
            loadSpline(spline, keyRows, down, comp);
            for (int a = 0; a < segs; ++a) {
                colSeg(c, comp, a).m0 = spline.segments[a].m0;
                colSeg(c, comp, a).m1 = spline.segments[a].m1;
            }
        }
    }

    // Tangents of the other columns, interpolated along each key row from the key columns.
    enum End { Start, Finish };
    auto spreadTangent = [&](int a, End end, int comp) {
        spline.n = kx - 1;
        auto at = [&](int c) -> double& {
            return end == Start ? colSeg(c, comp, a).m0 : colSeg(c, comp, a).m1;
        };
        for (int b = 0; b < kx - 1; ++b) {
            HermiteSegment& s = spline.segments[b];
            s.p0 = at(keyCols[b]);
            s.p1 = at(keyCols[b + 1]);
            s.length = keyCols[b + 1] - keyCols[b];
        }
        computeTangents(spline);
        for (int b = 0; b < kx - 1; ++b) {
            const int c0 = keyCols[b];
            const int c1 = keyCols[b + 1];
            for (int c = c0 + 1; c < c1; ++c)
                at(c) = evaluate(spline.segments[b], double(c - c0) / double(c1 - c0));
        }
    };
    for (int a = 0; a < ky; ++a) {
        for (int comp = 0; comp < 3; ++comp) {
            if (a > 0)
                spreadTangent(a - 1, Finish, comp);
            if (a < ky - 1)
                spreadTangent(a, Start, comp);
        }
    }

    // Every column between consecutive key rows, from its key-row values and its tangents.
    for (int c = 0; c < cols; ++c) {
        for (int a = 0; a < segs; ++a) {
            const int r0 = keyRows[a];
            const int r1 = keyRows[a + 1];
            for (int comp = 0; comp < 3; ++comp) {
                HermiteSegment& s = colSeg(c, comp, a);
                s.p0 = node(c, r0).*components[comp];
                s.p1 = node(c, r1).*components[comp];
                s.length = r1 - r0;
                computeCoefficients(s);
                for (int r = r0 + 1; r < r1; ++r)
                    node(c, r).*components[comp] = evaluate(s, double(r - r0) / double(r1 - r0));
            }
        }
    }
}
