#include "mapping/quad_mask.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Set bits of every byte value: the baseline instruction set has no bit count of its own.
constexpr std::array<std::uint8_t, 256> bitsInByte = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v)
        t[std::size_t(v)] = std::uint8_t((v & 1) + ((v >> 1) & 1) + ((v >> 2) & 1) + ((v >> 3) & 1) +
                                         ((v >> 4) & 1) + ((v >> 5) & 1) + ((v >> 6) & 1) + ((v >> 7) & 1));
    return t;
}();

} // namespace

namespace {

void setBit(std::uint8_t* row, int x)
{
    row[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
}

// Sets bits a..b inclusive.
void setRange(std::uint8_t* row, int a, int b)
{
    if (a > b)
        return;
    const int firstByte = a >> 3;
    const int lastByte = b >> 3;
    const std::uint8_t head = std::uint8_t(0xFF >> (a & 7));
    const std::uint8_t tail = std::uint8_t(0xFF << (7 - (b & 7)));
    if (firstByte == lastByte) {
        row[firstByte] |= std::uint8_t(head & tail);
        return;
    }
    row[firstByte] |= head;
    std::fill(row + firstByte + 1, row + lastByte, std::uint8_t(0xFF));
    row[lastByte] |= tail;
}

} // namespace

void QuadMask::setBounds(QPoint p0, QPoint p1, QPoint p2, QPoint p3)
{
    corners = {p0, p1, p2, p3};
    xmin = std::min({p0.x(), p1.x(), p2.x(), p3.x()});
    xmax = std::max({p0.x(), p1.x(), p2.x(), p3.x()});
    ymin = std::min({p0.y(), p1.y(), p2.y(), p3.y()});
    ymax = std::max({p0.y(), p1.y(), p2.y(), p3.y()});
}

void QuadMask::buildWithoutBitmap(QPoint p0, QPoint p1, QPoint p2, QPoint p3)
{
    std::lock_guard<std::mutex> lock(buildMutex_);
    setBounds(p0, p1, p2, p3);
    bits_.clear();
    rowFirst_.clear();
    rowLast_.clear();
}

// The bitmap is the union of three passes: the edge pass (one bit per row and edge, both
// end points of a horizontal edge), spans between the first four edge bits of each inner
// row, and the inner bits of horizontal edges. Every pass works row by row on the edge
// bits of that row alone, so each row is built on its own from its edge columns.
void QuadMask::build(QPoint p0, QPoint p1, QPoint p2, QPoint p3)
{
    std::lock_guard<std::mutex> lock(buildMutex_);
    setBounds(p0, p1, p2, p3);
    bits_.clear();
    const std::int64_t w = std::int64_t(xmax) - xmin + 1;
    const std::int64_t h = std::int64_t(ymax) - ymin + 1;
    const std::int64_t stride = (w + 31) / 32 * 4;
    if (stride * h > maxBitmapBytes)
        return;
    try {
        bits_.assign(std::size_t(stride * h), 0);
        rowFirst_.assign(std::size_t(h), 0);
        rowLast_.assign(std::size_t(h), -1);
        rowSolid_.assign(std::size_t(h), 0);
    } catch (const std::bad_alloc&) {
        bits_.clear();
        rowFirst_.clear();
        rowLast_.clear();
        rowSolid_.clear();
        return;
    }
    stride_ = std::size_t(stride);

    struct Edge {
        int x0, y0, x1, y1;
        double m;
    };
    std::array<Edge, 4> edges;
    std::array<QPoint, 4> rel;
    for (int k = 0; k < 4; ++k)
        rel[k] = QPoint(corners[k].x() - xmin, corners[k].y() - ymin);
    for (int k = 0; k < 4; ++k) {
        const QPoint a = rel[k];
        const QPoint b = rel[(k + 1) % 4];
        Edge& e = edges[k];
        e = {a.x(), a.y(), b.x(), b.y(), 0.0};
        if (e.x1 != e.x0 && e.y1 != e.y0)
            e.m = double(e.y1 - e.y0) / double(e.x1 - e.x0);
    }

    const int lastRow = int(h) - 1;
    const int maxX = int(w) - 1;
    bool anyHorizontal = false;
    for (const Edge& e : edges)
        anyHorizontal = anyHorizontal || (e.y1 == e.y0 && e.x1 != e.x0);
    for (int r = 0; r <= lastRow; ++r) {
        int cols[8];
        int n = 0;
        for (const Edge& e : edges) {
            if (r < std::min(e.y0, e.y1) || r > std::max(e.y0, e.y1))
                continue;
            if (e.x1 != e.x0 && e.y1 != e.y0) {
                const int x = int(double(r - e.y0) / e.m + e.x0 + 0.5);
                cols[n++] = std::clamp(x, 0, maxX);
            } else if (e.x1 == e.x0) {
                cols[n++] = e.x0;
            } else {
                cols[n++] = e.x0;
                cols[n++] = e.x1;
            }
        }
        if (n == 0)
            continue;
        // At most eight columns: an insertion sort that drops repeats.
        int m = 0;
        for (int k = 0; k < n; ++k) {
            const int v = cols[k];
            int at = m;
            while (at > 0 && cols[at - 1] > v)
                --at;
            if (at > 0 && cols[at - 1] == v)
                continue;
            for (int q = m; q > at; --q)
                cols[q] = cols[q - 1];
            cols[at] = v;
            ++m;
        }
        n = m;
        std::uint8_t* row = bits_.data() + std::size_t(r) * stride_;
        for (int k = 0; k < n; ++k)
            setBit(row, cols[k]);
        rowFirst_[std::size_t(r)] = cols[0] + xmin;
        rowLast_[std::size_t(r)] = cols[n - 1] + xmin;

        const bool inner = r >= 1 && r <= lastRow - 1;
        if (inner) {
            const int c = std::min(n, 4);
            int cornerIndex = -1;
            if (r == rel[0].y() || r == rel[1].y() || r == rel[2].y() || r == rel[3].y())
                for (int k = 0; k < c; ++k)
                    for (const QPoint& q : rel)
                        if (q.x() == cols[k] && q.y() == r)
                            cornerIndex = k;
            if (c == 2 || c == 4) {
                setRange(row, cols[0], cols[1]);
                if (c == 4)
                    setRange(row, cols[2], cols[3]);
            } else if (c == 3) {
                if (cornerIndex == 0)
                    setRange(row, cols[1], cols[2]);
                else if (cornerIndex == 1)
                    setRange(row, cols[0], cols[2]);
                else
                    setRange(row, cols[0], cols[cornerIndex == 2 ? 1 : 2]);
            }
        }
        for (const Edge& e : edges)
            if (anyHorizontal && e.y1 == e.y0 && e.x1 != e.x0 && e.y0 == r)
                setRange(row, std::min(e.x0, e.x1) + 1, std::max(e.x0, e.x1) - 1);
        // A row that is one run of set bits lets callers test its columns by range. One
        // column, or an inner row between two, is one run: a horizontal edge has both its
        // ends among the columns, so what it adds lies between them.
        if (n == 1 || (inner && n == 2)) {
            rowSolid_[std::size_t(r)] = 1;
            continue;
        }
        int count = 0;
        for (int b = cols[0] >> 3; b <= cols[n - 1] >> 3; ++b)
            count += bitsInByte[row[b]];
        rowSolid_[std::size_t(r)] = count == cols[n - 1] - cols[0] + 1;
    }
}

bool QuadMask::containsGeometric(int x, int y) const
{
    for (int k = 0; k < 4; ++k) {
        const QPoint a = corners[std::size_t(k)];
        const QPoint b = corners[std::size_t((k + 3) % 4)];
        if (x < std::min(a.x(), b.x()) || x > std::max(a.x(), b.x()) || y < std::min(a.y(), b.y()) ||
            y > std::max(a.y(), b.y()))
            continue;
        const std::int64_t cross =
            std::int64_t(b.x() - a.x()) * (y - a.y()) - std::int64_t(b.y() - a.y()) * (x - a.x());
        if (cross == 0)
            return true;
    }
    static constexpr int pairs[4][2] = {{0, 3}, {3, 2}, {2, 1}, {1, 0}};
    double sum = 0;
    for (const auto& pr : pairs) {
        const double ax = double(corners[std::size_t(pr[0])].x()) - x;
        const double ay = double(corners[std::size_t(pr[0])].y()) - y;
        const double bx = double(corners[std::size_t(pr[1])].x()) - x;
        const double by = double(corners[std::size_t(pr[1])].y()) - y;
        // Rounding can carry the normalised dot product just past 1; arccos is kept defined.
        const double cosine = std::clamp(
            (ax * bx + ay * by) / (std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by)), -1.0, 1.0);
        const double angle = std::acos(cosine);
        sum += (ax * by - ay * bx) <= 0 ? -angle : angle;
    }
    return std::fabs(std::fabs(sum) - 2 * M_PI) < 1e-10;
}
