/*
 * Places a text before it is drawn. layoutText picks one of two ways by whether the text block has
 * a path: a straight text gets a fresh outline in points, while on a path each character gets a
 * position, tangent and normal as far as the path has room. The corners, widths and path it works
 * from are not changed.
 */
#include "vector/text_layout.h"

#include <QPointF>
#include <cmath>
#include <vector>

#include "vector/bezier_path.h"
#include "vector/vector_object.h"

namespace {

std::vector<TextChar*> charactersInOrder(TextBlock& block)
{
    std::vector<TextChar*> chars;
    for (TextLine& line : block.lines)
        for (TextChar& ch : line.chars)
            chars.push_back(&ch);
    return chars;
}

void layoutStraight(VectorObject& object)
{
    const double x1 = object.corner1.x(), y1 = object.corner1.y();
    const double x2 = object.corner2.x(), y2 = object.corner2.y();
    object.points = {QPointF(x1, y1), QPointF(x1, y2), QPointF(x2, y2), QPointF(x2, y1), QPointF(x1, y1)};
    if (object.textAngle == 0)
        return;
    // The centre is taken in whole pixels, as the glyphs' compositing box is.
    const double cx = std::trunc(object.textCenter.x()), cy = std::trunc(object.textCenter.y());
    // The minus sign makes a positive angle turn counter-clockwise where y runs down: at 90
    // degrees about (10, 10), the point (20, 10) goes to (10, 0).
    const double a = -object.textAngle * M_PI / 180;
    const double c = std::cos(a), s = std::sin(a);
    for (QPointF& p : object.points) {
        const double dx = p.x() - cx, dy = p.y() - cy;
        p = QPointF(std::trunc(cx + c * dx - s * dy), std::trunc(cy + s * dx + c * dy));
    }
}

void layoutOnPath(VectorObject& object, VectorObject& path)
{
    const std::vector<TextChar*> chars = charactersInOrder(*object.textBlock);
    // Each glyph centre lies half its own width past the previous centre plus half the
    // previous width; a line break adds nothing and keeps the previous width.
    std::vector<double> gaps;
    gaps.reserve(chars.size());
    double previous = 0;
    for (const TextChar* ch : chars) {
        if (ch->isLineBreak()) {
            gaps.push_back(0);
            continue;
        }
        const double w = ch->advance * ch->widthScale;
        // Widths 10 and 6 with a line break between them give the gaps 5, 0 and 8.
        gaps.push_back((previous + w) / 2);
        previous = w;
    }

    std::size_t next = 0;
    BezierPointList sampled;
    if (const auto* framed = sampled.placeAtDistances(path, gaps)) {
        for (const auto& segment : *framed) {
            for (const PathSample& sample : segment->samples) {
                const PathSample* place = &sample;
                if (next == chars.size())
                    break;
                TextChar& ch = *chars[next++];
                ch.posX = place->x;
                ch.posY = place->y;
                ch.tangentX = place->tangentX;
                ch.tangentY = place->tangentY;
                ch.normalX = place->normalX;
                ch.normalY = place->normalY;
                // A line break uses up a sample too, which keeps samples and characters in step,
                // but it has no glyph to draw.
                ch.placed = ch.isLineBreak() ? 0 : 1;
            }
        }
    }
    // Without any samples next is still 0, and the whole text becomes unplaced.
    for (; next < chars.size(); ++next)
        chars[next]->placed = 0;
}

} // namespace

void layoutText(VectorObject& object)
{
    if (!object.textBlock)
        return;
    if (object.textBlock->path)
        layoutOnPath(object, *object.textBlock->path);
    else
        layoutStraight(object);
}
