/*
 * Checks how text objects are laid out and drawn. A text block is filled with characters, and a
 * path or a pair of corners says where it stands; layoutText then stores each character's place,
 * or the turned outline box, in the object. drawTextMask draws runs of characters into a mask and
 * composites them onto the document's canvas. The drawing tests call layoutText first, since text
 * on a path is drawn from the places stored there. Pictures are judged by counting pixels of a
 * colour and by the box around them, or by comparing two canvases drawn the same way.
 */
#include <gtest/gtest.h>

#include <QDataStream>
#include <QFont>
#include <cmath>
#include <limits>

#include "document/document.h"
#include "vector/shape_mask.h"
#include "vector/text_layout.h"
#include "vector/text_mask.h"
#include "vector/vector_object.h"

namespace {

struct Glyph {
    char16_t code;
    int advance = 10;
    QColor color = Qt::black;
    float widthScale = 1.0f;
    int rotation = 0;
};

// Code 13 stays as the last character of the line it ends and opens a new line, so a trailing 13
// leaves an empty line behind it. Only lines opened this way get height 20. segmentCount counts
// line breaks too. The text block is replaced by a new one, so its path has to be set after this
// call.
void setText(VectorObject& text, const std::vector<Glyph>& glyphs, int pointSize = 16)
{
    text.kind = 5;
    text.textBlock = std::make_unique<TextBlock>();
    text.textBlock->lines.emplace_back();
    for (const Glyph& g : glyphs) {
        TextChar ch;
        ch.code = g.code;
        ch.advance = g.advance;
        ch.color = g.color;
        ch.widthScale = g.widthScale;
        ch.rotation = g.rotation;
        ch.font = QFont("Arial", pointSize);
        text.textBlock->lines.back().chars.push_back(ch);
        if (g.code == 13) {
            text.textBlock->lines.emplace_back();
            text.textBlock->lines.back().lineHeight = 20;
        }
    }
    text.segmentCount = int(glyphs.size());
}

// A straight path of one segment from `a` to `b`.
void setLine(VectorObject& path, QPointF a, QPointF b)
{
    path.kind = 1;
    path.segmentCount = 1;
    path.points = {a, a + (b - a) / 3, a + (b - a) * 2 / 3, b};
}

// The box is empty until a pixel is found. QRect's right and bottom name the last covered pixel,
// not the one after it.
struct Coverage {
    int count = 0;
    QRect box;
};

// Pixels of `image` that have colour `colour` (any non-white pixel when invalid).
Coverage coverage(const QImage& picture, QColor colour = QColor())
{
    // One format serves both the canvas and the one-bit masks, whose covered pixels come out
    // black. Setting the alpha to opaque below makes the comparison with QColor::rgb, which is
    // opaque too, depend on colour alone.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    Coverage c;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x] | 0xff000000;
            if (colour.isValid() ? p == colour.rgb() : p != qRgb(255, 255, 255)) {
                ++c.count;
                c.box |= QRect(x, y, 1, 1);
            }
        }
    }
    return c;
}

// White is the background that coverage does not count. The model mask is switched off here, so a
// test that wants it has to switch it on after this call.
void makeWhite(TN3D& document, int width, int height)
{
    document.canvas = QImage(width, height, QImage::Format_ARGB32);
    document.canvas.fill(Qt::white);
    document.useModelMask = 0;
}

} // namespace

TEST(LayoutText, PlacesGlyphCentresAlongThePath)
{
    // The advance of 99 must not count: B still lands at 20, the same as without the break.
    const Glyph lineBreak{13, 99};
    struct Case {
        const char* name;
        double pathLength;
        std::vector<Glyph> glyphs;
        std::vector<int> placed;
        // A centre is the sum of the advances before it plus half its own: 10 + 20 / 2 = 20 for B.
        // Width scale 2 makes A 20 wide, so A is at 10 and B at 20 + 10 = 30. On a path of 25, C
        // would stand at 30 + 10 = 40 and stays unplaced; -1 means its position is not checked.
        std::vector<double> centres; // expected posX of placed characters and line breaks
    } cases[] = {
        {"twoGlyphs", 300, {{'A', 10}, {'B', 20}}, {1, 1}, {5, 20}},
        {"lineBreakSharesThePlaceBefore", 300, {{'A', 10}, lineBreak, {'B', 20}}, {1, 0, 1}, {5, 5, 20}},
        {"widthScaleWidens", 300, {{'A', 10, Qt::black, 2.0f}, {'B', 20}}, {1, 1}, {10, 30}},
        {"pastTheEndIsUnplaced", 25, {{'A', 10}, {'B', 20}, {'C', 20}}, {1, 1, 0}, {5, 20, -1}},
    };
    for (const Case& c : cases) {
        VectorObject path;
        setLine(path, QPointF(0, 7), QPointF(c.pathLength, 7));
        VectorObject text;
        setText(text, c.glyphs);
        text.textBlock->path = &path;
        for (int i = 0; i < text.textBlock->charCount(); ++i)
            text.textBlock->charAt(i)->placed = 1; // stale state from reading
        layoutText(text);
        for (int i = 0; i < int(c.placed.size()); ++i) {
            const TextChar& ch = *text.textBlock->charAt(i);
            EXPECT_EQ(ch.placed, c.placed[i]) << c.name << " char " << i;
            if (c.centres[i] < 0)
                continue;
            EXPECT_NEAR(ch.posX, c.centres[i], 1e-6) << c.name << " char " << i;
            EXPECT_NEAR(ch.posY, 7, 1e-9);
            EXPECT_NEAR(ch.tangentX, 1, 1e-9);
            EXPECT_NEAR(ch.tangentY, 0, 1e-9);
            // The normal is the tangent turned by 90 degrees towards +y, which is down on the
            // canvas.
            EXPECT_NEAR(ch.normalX, 0, 1e-9);
            EXPECT_NEAR(ch.normalY, 1, 1e-9);
        }
    }
}

TEST(LayoutText, StraightOutlineFollowsTheCornersTurnedAboutTheCentre)
{
    // Corner (10, 20) lies (-20, -10) from the centre (30, 30). Turned by -30 degrees that is
    // (-22.3, 1.3), which gives (7.7, 31.3) and, truncated, (7, 31). The outline has five points,
    // the last equal to the first. In the last case the centre 30.9 counts as 30, so the result is
    // the same as in the second.
    struct Case {
        double angle;
        QPointF corner1, corner2, centre;
        std::vector<QPointF> outline;
    } cases[] = {
        {0, {10, 20}, {50, 40}, {30, 30}, {{10, 20}, {10, 40}, {50, 40}, {50, 20}, {10, 20}}},
        // a = -30 degrees about (30, 30), each coordinate truncated.
        {30, {10, 20}, {50, 40}, {30, 30}, {{7, 31}, {17, 48}, {52, 28}, {42, 11}, {7, 31}}},
        // The centre counts in whole pixels: (40.5, 20.5) turns the box about (40, 20).
        {180, {4, 12}, {50, 34}, {40.5, 20.5}, {{76, 28}, {76, 6}, {30, 6}, {30, 28}, {76, 28}}},
        {30, {10, 20}, {50, 40}, {30.9, 30.9}, {{7, 31}, {17, 48}, {52, 28}, {42, 11}, {7, 31}}},
    };
    for (const Case& c : cases) {
        VectorObject text;
        setText(text, {{'A'}});
        text.corner1 = c.corner1;
        text.corner2 = c.corner2;
        text.textCenter = c.centre;
        text.textAngle = c.angle;
        layoutText(text);
        EXPECT_EQ(text.points, c.outline) << c.angle << " about " << c.centre.x();
    }
}

TEST(GlyphAngle, FollowsTheTangentWithYDownward)
{
    // With y downward, a tangent of (0, 1) is a quarter turn clockwise on screen, and (0, -1) is
    // 270, not -90. The last tangent is a rounding error longer than 1 and must still give 0,
    // although acos of such a value is NaN.
    const struct {
        double tx, ty, degrees;
    } cases[] = {{1, 0, 0}, {0, 1, 90}, {-1, 0, 180}, {0, -1, 270}, {1.0000000002, 0, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(glyphAngle(c.tx, c.ty), c.degrees, 1e-9) << c.tx << "," << c.ty;
}

TEST(DrawTextMask, RunsAreCompositedInTheirColourOrAllInTheFillColour)
{
    for (const bool filled : {false, true}) {
        TN3D document;
        makeWhite(document, 200, 60);
        VectorObject text;
        setText(text, {{'H', 10, Qt::red}, {'H', 10, Qt::red}, {'I', 10, Qt::blue}}, 20);
        text.textOrigin = QPointF(10, 45);
        text.corner2 = QPointF(200, 60);
        text.filled = filled ? 1 : 0;
        text.fillColor = Qt::green;
        layoutText(text);
        QImage mask = createObjectMask(200, 60);
        drawTextMask(document, text, mask, false);

        EXPECT_EQ(coverage(mask, Qt::black).count, 0) << "the mask is cleared after each run";
        const Coverage red = coverage(document.canvas, Qt::red);
        const Coverage blue = coverage(document.canvas, Qt::blue);
        const Coverage green = coverage(document.canvas, Qt::green);
        const Coverage any = coverage(document.canvas);
        if (filled) {
            EXPECT_EQ(red.count + blue.count, 0);
            EXPECT_GT(green.count, 50);
            EXPECT_EQ(green.count, any.count);
        } else {
            EXPECT_GT(red.count, 50);
            EXPECT_GT(blue.count, 10);
            // The sum is exact only if glyph edges are not blended with the white: each non-white
            // pixel has to be pure red or pure blue.
            EXPECT_EQ(red.count + blue.count, any.count);
            EXPECT_LT(red.box.right(), blue.box.left()) << "the two red glyphs come first";
        }
        // The glyph boxes stand on the origin's line.
        EXPECT_LE(any.box.bottom(), 45);
        EXPECT_GE(any.box.left(), 10);
    }
}

TEST(DrawTextMask, StraightTextTurnsOnlyCharactersThatCarryARotation)
{
    auto draw = [](double angle, int rotation) {
        TN3D document;
        makeWhite(document, 120, 120);
        VectorObject text;
        setText(text, {{'M', 10, Qt::black, 1, rotation},
                       {'M', 10, Qt::black, 1, rotation},
                       {'M', 10, Qt::black, 1, rotation},
                       {'M', 10, Qt::black, 1, rotation}});
        text.textOrigin = QPointF(30, 68);
        text.corner2 = QPointF(120, 120);
        text.textCenter = QPointF(60, 60);
        text.textAngle = angle;
        layoutText(text);
        QImage mask = createObjectMask(120, 120);
        drawTextMask(document, text, mask, false);
        return document.canvas;
    };
    const QImage flat = draw(0, 0);
    const Coverage flatCover = coverage(flat);
    EXPECT_GT(flatCover.box.width(), 2 * flatCover.box.height());
    // An angle of 90 without a rotation in the characters changes no pixel. With 900 in them the
    // row becomes a column, more than twice as high as wide.
    EXPECT_EQ(draw(90, 0), flat);
    const Coverage turned = coverage(draw(90, 900));
    EXPECT_GT(turned.box.height(), 2 * turned.box.width());
    // Turned glyphs fall on the pixel grid differently, so the count may be off by up to a fifth.
    EXPECT_NEAR(turned.count, flatCover.count, flatCover.count / 5);
}

TEST(DrawTextMask, GlyphsOnAPathSitOnTheirPlacesAndUnplacedOnesAreNotDrawn)
{
    TN3D document;
    makeWhite(document, 100, 100);
    VectorObject path;
    // The centres are 5, 10 + 10 = 20 and 30 + 10 = 40, so a path of length 25 has no place for
    // the third glyph.
    setLine(path, QPointF(0, 50), QPointF(25, 50));
    VectorObject text;
    setText(text, {{'I', 10}, {'I', 20}, {'I', 20}});
    text.textBlock->path = &path;
    text.corner2 = QPointF(100, 100);
    layoutText(text);
    QImage mask = createObjectMask(100, 100);
    drawTextMask(document, text, mask, false);
    const Coverage c = coverage(document.canvas);
    EXPECT_GT(c.count, 10);
    EXPECT_LE(c.box.bottom(), 50);
    EXPECT_LT(c.box.right(), 25) << "the third glyph, beyond the path's end, is not drawn";
}

TEST(DrawTextMask, GlyphsOnARisingPathAreTurned)
{
    TN3D document;
    makeWhite(document, 100, 100);
    VectorObject path;
    setLine(path, QPointF(50, 90), QPointF(50, 10)); // tangent (0, -1)
    VectorObject text;
    // Four advances of 14 make 56, which fits on the path of 80, so each glyph gets a place.
    setText(text, {{'M', 14}, {'M', 14}, {'M', 14}, {'M', 14}});
    text.textBlock->path = &path;
    text.corner2 = QPointF(100, 100);
    layoutText(text);
    QImage mask = createObjectMask(100, 100);
    drawTextMask(document, text, mask, false);
    const Coverage c = coverage(document.canvas);
    EXPECT_GT(c.box.height(), 2 * c.box.width());
    // Turned by 270 degrees, the glyphs stand left of the path.
    EXPECT_LE(c.box.right(), 50);
}

TEST(DrawTextMask, GlyphsBeyondTheStoredCornersAreStillComposited)
{
    TN3D document;
    makeWhite(document, 120, 60);
    VectorObject text;
    setText(text, {{'H'}, {'H'}, {'H'}}, 20);
    text.textOrigin = QPointF(10, 45);
    text.corner1 = QPointF(0, 0);
    text.corner2 = QPointF(20, 20); // encloses none of the glyphs fully
    layoutText(text);
    QImage mask = createObjectMask(120, 60);
    drawTextMask(document, text, mask, false);
    const Coverage c = coverage(document.canvas);
    // The glyphs start at x = 10 and stand on y = 45, past the corner (20, 20) both ways, so the
    // composited area has to follow what was drawn, not the corners.
    EXPECT_GT(c.box.right(), 50);
    EXPECT_GT(c.box.bottom(), 30);
}

TEST(DrawTextMask, LineBreaksReturnToTheOriginAndDropByTheScaledLineHeight)
{
    auto drawBox = [](std::vector<Glyph> glyphs, int lineHeight, float heightScale) {
        TN3D document;
        makeWhite(document, 100, 140);
        VectorObject text;
        setText(text, glyphs, 20);
        // Replaces the 20 from setText and also covers the first line, which setText leaves at its
        // default.
        for (TextLine& line : text.textBlock->lines)
            line.lineHeight = lineHeight;
        for (TextLine& line : text.textBlock->lines)
            for (TextChar& ch : line.chars)
                ch.heightScale = heightScale;
        text.textOrigin = QPointF(10, 40);
        text.corner2 = QPointF(100, 140);
        layoutText(text);
        QImage mask = createObjectMask(100, 140);
        drawTextMask(document, text, mask, false);
        return coverage(document.canvas).box;
    };
    const QRect single = drawBox({{'H'}}, 0, 1);
    const struct {
        int lineHeight;
        float heightScale;
        int drop;
    } cases[] = {{20, 1.0f, 20}, {30, 1.5f, 45}, {40, 0.5f, 20}};
    // The drop is line height times height scale: 30 * 1.5 = 45 and 40 * 0.5 = 20. Top, left and
    // right match the single glyph drawn at scale 1, so the scale moves the next line but leaves
    // the glyph's own size alone.
    for (const auto& c : cases) {
        const QRect two = drawBox({{'H'}, {13}, {'H'}}, c.lineHeight, c.heightScale);
        EXPECT_EQ(two.left(), single.left()) << c.lineHeight;
        EXPECT_EQ(two.right(), single.right()) << c.lineHeight;
        EXPECT_EQ(two.top(), single.top()) << c.lineHeight;
        EXPECT_EQ(two.bottom(), single.bottom() + c.drop) << c.lineHeight;
    }
}

TEST(DrawTextMask, FontOfPointSizeZeroIsDrawnAtOnePoint)
{
    // A stored font can carry size 0, which the font's setters refuse; the stream keeps it.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QFont("Arial", 12);
    }
    const QByteArray twelve = QByteArray::fromHex("4028000000000000"); // 12.0, big-endian double
    ASSERT_GE(bytes.indexOf(twelve), 0);
    // Eight zero bytes are 0.0 as a double. The data keeps its length, so the fields after the
    // size are still read from their right places.
    bytes.replace(bytes.indexOf(twelve), 8, QByteArray(8, '\0'));
    QFont zero;
    QDataStream in(bytes);
    in >> zero;
    ASSERT_EQ(zero.pointSizeF(), 0);

    auto draw = [](const QFont& font) {
        TN3D document;
        makeWhite(document, 60, 40);
        VectorObject text;
        setText(text, {{'W'}, {'W'}});
        for (TextChar& ch : text.textBlock->lines[0].chars)
            ch.font = font;
        text.textOrigin = QPointF(10, 30);
        text.corner2 = QPointF(60, 40);
        layoutText(text);
        QImage mask = createObjectMask(60, 40);
        drawTextMask(document, text, mask, false);
        return document.canvas;
    };
    QFont one("Arial");
    one.setPointSize(1);
    EXPECT_EQ(draw(zero), draw(one));
    // The size used for drawing must not reach the caller's font.
    EXPECT_EQ(zero.pointSizeF(), 0);
}

TEST(DrawTextMask, EachRunIsCutToTheModelAreaWhenAsked)
{
    for (const bool restrict : {false, true}) {
        TN3D document;
        makeWhite(document, 128, 60);
        document.useModelMask = 1;
        document.modelMask = QImage(128, 60, QImage::Format_Mono);
        // Eight bytes of 0xff are 64 set pixels, x = 0 to 63.
        for (int y = 0; y < 60; ++y)
            for (int i = 0; i < document.modelMask.bytesPerLine(); ++i)
                document.modelMask.scanLine(y)[i] = i < 8 ? 0xff : 0x00; // model left of x = 64
        VectorObject text;
        // Three runs, red, blue and red, so a cut made only for the first run would let later
        // glyphs past x = 64. useModelMask is on in both passes: without the last argument of
        // drawTextMask it cuts nothing.
        setText(text,
                {{'H', 10, Qt::red},
                 {'H', 10, Qt::red},
                 {'H', 10, Qt::blue},
                 {'H', 10, Qt::blue},
                 {'H', 10, Qt::red},
                 {'H', 10, Qt::red}},
                20);
        text.textOrigin = QPointF(4, 45);
        text.corner2 = QPointF(128, 60);
        layoutText(text);
        QImage mask = createObjectMask(128, 60);
        drawTextMask(document, text, mask, restrict);
        const Coverage c = coverage(document.canvas);
        ASSERT_GT(c.count, 0);
        if (restrict)
            EXPECT_LT(c.box.right(), 64);
        else
            EXPECT_GE(c.box.right(), 64);
    }
}

TEST(DrawTextMask, DamagedOriginsAndWidthScalesAreDrawnWithoutOverflow)
{
    // A damaged file can put the glyphs anywhere, even beyond the range of int: the box of
    // what was drawn is held to the mask before it becomes pixels (the sanitizer build
    // checks the conversion). Glyphs far off the canvas paint nothing.
    const auto draw = [](QPointF origin, float widthScale) {
        TN3D document;
        makeWhite(document, 200, 60);
        VectorObject text;
        setText(text, {{'H', 10, Qt::red, widthScale}, {'I', 10, Qt::blue, widthScale}}, 20);
        text.textOrigin = origin;
        text.corner2 = QPointF(200, 60);
        layoutText(text);
        QImage mask = createObjectMask(200, 60);
        drawTextMask(document, text, mask, false);
        return document.canvas;
    };
    // -3e9 is below the smallest 32-bit int, -2147483648, and NaN has no int value at all.
    for (const double o : {1e30, -3e9, std::nan("")})
        EXPECT_EQ(coverage(draw(QPointF(o, o), 1)).count, 0) << "origin " << o;
    // A huge width scale sends every glyph after the first far away.
    for (const float w : {1e30f, -1e30f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        const QImage canvas = draw(QPointF(10, 45), w);
        const int red = coverage(canvas, Qt::red).count;
        // The first glyph stands at the origin whatever its width scale, since the scale only
        // moves those after it. The blue one must leave no pixel, so the total equals the red
        // count.
        EXPECT_GT(red, 50) << "width scale " << w;
        EXPECT_EQ(coverage(canvas).count, red) << "width scale " << w;
    }
}
