#include "vector/arrows.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "vector/bezier_path.h"
#include "vector/compositing.h"
#include "vector/vector_object.h"

namespace {

// A point of the path: segment and parameter.
struct CurvePlace {
    int segment = 0;
    double t = 0;
    QPointF point;
};

class Curve {
public:
    explicit Curve(std::vector<QPointF> pts) : pts(std::move(pts)) {}

    int segments() const { return pts.size() >= 4 ? int((pts.size() - 1) / 3) : 0; }
    const QPointF& start() const { return pts.front(); }
    const QPointF& end() const { return pts.back(); }
    // Near the anchors the heads are measured a little inside the segment.
    static double limited(double t) { return std::min(0.999, std::max(0.001, t)); }
    QPointF at(int segment, double t) const { return cubicPoint(&pts[3 * std::size_t(segment)], limited(t)); }
    const QPointF* segment(int i) const { return &pts[3 * std::size_t(i)]; }

    // The first point, walking away from the tip in hundredths of each segment's parameter
    // and then in thousandths, at least `length` from the tip.
    std::optional<CurvePlace> baseFromStart(double length) const
    {
        const QPointF tip = start();
        for (int s = 0; s < segments(); ++s) {
            for (int k = 1; k <= 100; ++k) {
                if (distance(at(s, k / 100.0), tip) < length)
                    continue;
                for (int j = 1; j <= 10; ++j) {
                    const double t = ((k - 1) * 10 + j) / 1000.0;
                    const QPointF q = at(s, t);
                    if (distance(q, tip) >= length)
                        return CurvePlace{s, limited(t), q};
                }
            }
        }
        return std::nullopt;
    }

    std::optional<CurvePlace> baseFromEnd(double length) const
    {
        const QPointF tip = end();
        for (int s = segments() - 1; s >= 0; --s) {
            for (int k = 1; k <= 100; ++k) {
                if (distance(at(s, 1 - k / 100.0), tip) < length)
                    continue;
                for (int j = 1; j <= 10; ++j) {
                    const double t = 1 - ((k - 1) * 10 + j) / 1000.0;
                    const QPointF q = at(s, t);
                    if (distance(q, tip) >= length)
                        return CurvePlace{s, limited(t), q};
                }
            }
        }
        return std::nullopt;
    }

    // The path between the two cuts (either may be absent), split at the cut points by de
    // Casteljau subdivision. Empty when the cuts cross.
    QPainterPath between(const std::optional<CurvePlace>& from, const std::optional<CurvePlace>& to) const
    {
        QPainterPath path;
        const int first = from ? from->segment : 0;
        const int last = to ? to->segment : segments() - 1;
        if (last < first || (from && to && first == last && to->t <= from->t))
            return path;
        for (int s = first; s <= last; ++s) {
            QPointF seg[4];
            std::copy(segment(s), segment(s) + 4, seg);
            double startT = 0;
            if (from && s == first) {
                QPointF right[4];
                splitCubic(seg, from->t, nullptr, right);
                std::copy(right, right + 4, seg);
                startT = from->t;
            }
            if (to && s == last) {
                // The end cut, in the parameter of what is left of the segment.
                const double t = (to->t - startT) / (1 - startT);
                QPointF left[4];
                splitCubic(seg, t, left, nullptr);
                std::copy(left, left + 4, seg);
            }
            if (path.elementCount() == 0)
                path.moveTo(seg[0]);
            path.cubicTo(seg[1], seg[2], seg[3]);
        }
        return path;
    }

    QPainterPath whole() const { return between(std::nullopt, std::nullopt); }

    static double distance(const QPointF& a, const QPointF& b)
    {
        return std::hypot(b.x() - a.x(), b.y() - a.y());
    }

private:
    std::vector<QPointF> pts;
};

struct Head {
    QPointF tip;
    QPointF base;
};

// The wings of a head, or none when the head has no length. Width and length come from
// the stored pen width and head scales, which a damaged file can set to anything: they are
// truncated as coordinates are, so NaN gives no head and the conversion cannot overflow.
std::optional<QPolygonF> wings(const Head& head, double width, double length)
{
    const int h = truncatedCoordinate(width) / 2;
    const int l = truncatedCoordinate(length);
    if (l == 0)
        return std::nullopt;
    const double r = double(h) / l;
    const QPointF& t = head.tip;
    const QPointF& b = head.base;
    const QPointF w1(b.x() + r * (t.y() - b.y()), b.y() - r * (t.x() - b.x()));
    const QPointF w2(b.x() - r * (t.y() - b.y()), b.y() + r * (t.x() - b.x()));
    return QPolygonF({w1, t, w2, b});
}

void drawFilledHead(QPainter& painter, const Head& head, double width, double length)
{
    const auto shape = wings(head, width, length);
    if (!shape)
        return;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(*shape, Qt::WindingFill);
    painter.restore();
}

void drawOpenHead(QPainter& painter, const Head& head, double width, double length, double strokeWidth,
                  Qt::PenCapStyle cap)
{
    const auto shape = wings(head, width, length);
    if (!shape)
        return;
    painter.save();
    QPen pen(Qt::black, strokeWidth, Qt::SolidLine, cap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(shape->constData(), 3);
    painter.restore();
}

// The point `length` from `from` towards `towards`; none when the two coincide.
std::optional<QPointF> along(const QPointF& from, const QPointF& towards, double length)
{
    const double d = Curve::distance(from, towards);
    if (!(d > 0))
        return std::nullopt;
    return from + (towards - from) * (length / d);
}

bool offPicture(const Head& head)
{
    return (head.tip.x() < 0 && head.base.x() < 0) || (head.tip.y() < 0 && head.base.y() < 0);
}

} // namespace

void drawArrowedPath(QPainter& painter, const VectorObject& object, double scaleNum, double scaleDen,
                     double originX, double originY, double offsetX, double offsetY)
{
    if (scaleDen == 0 || object.segmentCount <= 0)
        return;
    const std::size_t needed = 3 * std::size_t(object.segmentCount) + 1;
    if (object.points.size() < needed)
        return;
    const double scale = scaleNum / scaleDen;
    std::vector<QPointF> pts;
    pts.reserve(needed);
    for (std::size_t i = 0; i < needed; ++i) {
        const QPointF& p = object.points[i];
        pts.emplace_back((p.x() - originX) * scale - offsetX, (p.y() - originY) * scale - offsetY);
    }
    const Curve curve(std::move(pts));

    // An arrow flag above 1 keeps no style of its own; such heads take the defaults.
    const ArrowStyle style = object.arrowStyle ? *object.arrowStyle : ArrowStyle{};
    const double length = style.headScale * object.penWidth * style.headLength * scale;
    const double width = style.headScale * object.penWidth * style.headWidth * scale;
    const bool bothEnds = style.bothEnds != 0;

    const std::optional<CurvePlace> startBase = curve.baseFromStart(length);
    const std::optional<CurvePlace> endBase = bothEnds ? curve.baseFromEnd(length) : std::nullopt;

    if (style.fill) {
        // Filled heads: the line stops where the heads begin, and a path shorter than its
        // heads shows only the heads, based on the straight line between the path's ends.
        if (startBase && (!bothEnds || endBase)) {
            painter.save();
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(curve.between(startBase, endBase));
            painter.restore();
        }
        const auto startHeadBase =
            startBase ? std::optional<QPointF>(startBase->point) : along(curve.start(), curve.end(), length);
        if (startHeadBase)
            drawFilledHead(painter, {curve.start(), *startHeadBase}, width, length);
        if (bothEnds) {
            const auto endHeadBase =
                endBase ? std::optional<QPointF>(endBase->point) : along(curve.end(), curve.start(), length);
            if (endHeadBase)
                drawFilledHead(painter, {curve.end(), *endHeadBase}, width, length);
        }
        return;
    }

    // Open heads: the whole line, then two strokes per head.
    painter.drawPath(curve.whole());
    const double strokeWidth = object.penWidth * style.headScale * scale;
    const Qt::PenCapStyle cap = object.roundPen ? Qt::RoundCap : Qt::FlatCap;
    const auto startBaseOnLine = along(curve.start(), startBase ? startBase->point : curve.end(), length);
    if (!startBaseOnLine)
        return;
    const Head startHead{curve.start(), *startBaseOnLine};
    if (offPicture(startHead))
        return;
    drawOpenHead(painter, startHead, width, length, strokeWidth, cap);
    if (!bothEnds)
        return;
    const auto endBaseOnLine = along(curve.end(), endBase ? endBase->point : curve.start(), length);
    if (!endBaseOnLine)
        return;
    const Head endHead{curve.end(), *endBaseOnLine};
    const QPaintDevice* device = painter.device();
    const bool fits = !device || (std::abs(endHead.tip.x() - endHead.base.x()) <= device->width() &&
                                  std::abs(endHead.tip.y() - endHead.base.y()) <= device->height());
    if (!offPicture(endHead) && fits)
        drawOpenHead(painter, endHead, width, length, strokeWidth, cap);
}
