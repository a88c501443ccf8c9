#pragma once
// One object of the vector overlay (a Bezier path shape or a text) with its arrow settings,
// its text lines and characters, and its motive: the objects repeated along its path.
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRgb>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct VectorObject;

// Line-end heads of a path; exists while the object's arrowFlags[0] is 1.
struct ArrowStyle {
    std::uint8_t fill = 1;     // nonzero: filled heads and the line stops at the head
    std::uint8_t bothEnds = 0; // nonzero: a head at the end of the path too
    double headScale = 2.0;    // multiplies the pen width
    double headWidth = 1.0;    // head width = headScale x penWidth x headWidth
    double headLength = 1.0;   // head length = headScale x penWidth x headLength
};

struct TextChar {
    std::uint8_t charFlag = 0;
    double charWidth = 0;
    double charHeight = 0;
    QFont font;
    std::uint32_t code = 0; // UTF-16 unit in the low 16 bits; 13 ends a line
    std::int32_t charMode = 0;
    QColor color = Qt::black;
    std::int32_t advance = 0; // pixels, text on a path
    float widthScale = 1.0f;  // multiplies the glyph's advance
    float heightScale = 1.0f; // multiplies the next line's height at a line break
    std::uint8_t charFlag2 = 0;
    std::uint8_t placed = 0;   // layout: 1 when the character has a place on its path
    std::int32_t rotation = 0; // tenths of a degree; nonzero marks a rotated straight text
    double posX = 0;
    double posY = 0;
    double tangentX = 0;
    double tangentY = 0;
    double normalX = 0;
    double normalY = 0;

    static constexpr std::uint32_t lineBreak = 13;
    bool isLineBreak() const { return (code & 0xFFFF) == lineBreak; }
};

struct TextLine {
    std::int32_t lineHeight = 0; // pixels
    std::vector<TextChar> chars;
};

struct TextBlock {
    std::vector<TextLine> lines;
    VectorObject* path = nullptr; // the path the text follows; not owned

    // Line i; an index at or past the end gives the last line; none for a negative index or
    // an empty block.
    TextLine* lineAt(int i);
    // The i-th character counting through the lines in order; none outside.
    TextChar* charAt(int i);
    int charCount() const;
};

struct VectorObject {
    enum Kind : std::int32_t { Polyline = 0, Path = 1, Text2 = 4, Text = 5 };

    VectorObject();
    ~VectorObject();
    VectorObject(const VectorObject&) = delete;
    VectorObject& operator=(const VectorObject&) = delete;

    // Flag 0 set to 1 creates the ArrowStyle (kept when one exists), set to 0 deletes it;
    // flag 1 only stores its value. Indices other than 0 and 1 are ignored (0 on reading).
    void setLineEndFlag(int i, std::int32_t value);
    std::int32_t lineEndFlag(int i) const;
    // Makes this object a deep copy of `source` (every field but ownerId); the two share
    // nothing owned afterwards. Gradient colours are copied opaque.
    void copyFrom(const VectorObject& source);
    // Frees points, point flags, gradient colours, the ArrowStyle, the text block and the
    // motive objects.
    void release();

    bool gradientEnabled() const { return (gradientOn & 0xFF) != 0; }
    bool motiveEnabled() const { return (motiveOn & 0xFF) != 0; }
    // The object carries motive objects (its motive list exists and is not empty).
    bool hasMotives() const { return !motives.empty(); }

    // Fields in declaration order.
    std::uint32_t ownerId = 0; // editor view id; not stored, not copied
    std::array<std::int32_t, 2> arrowFlags{0, 0};
    std::int32_t kind = Polyline;
    std::int32_t penStyle = 21; // 0..5; any other value applies no style
    std::array<std::uint32_t, 2> reservedA{0, 0};
    double dashCount = 0;           // valid dash entries, truncated to an integer when used
    std::array<double, 6> dashes{}; // dash and gap lengths in pen widths
    double penWidth = 0;            // pixels
    std::uint8_t markByte = 0;
    std::unique_ptr<ArrowStyle> arrowStyle;
    std::int32_t opacity = 100;    // percent
    std::int32_t segmentCount = 0; // path: cubic segments; text: characters
    std::uint8_t roundPen = 0;     // nonzero: round caps and joins; zero: flat caps, bevel joins
    std::uint8_t extraFlag = 0;
    std::uint8_t windingFill = 1;
    std::uint8_t filled = 0;
    std::uint8_t spareFlag = 0;
    std::int32_t objectCode = 0;
    QColor penColor = Qt::black;
    QColor fillColor; // invalid until set
    QPointF corner1;
    QPointF corner2;
    // Path: 3n + 1 points (start, then control 1, control 2, end of each segment); text: the
    // 5-point outline. Doubles, as stored.
    std::vector<QPointF> points;
    QString label;
    QFont font;
    std::uint8_t bitmapFlag = 0;
    std::uint32_t reserved = 0;
    std::uint8_t linkState = 0;
    std::vector<std::uint8_t> pointFlags; // one bit per point, most significant first, zeroed
    std::int32_t layerIndex = 0;
    std::array<std::int32_t, 8> linkIds{-1, -1, -1, -1, -1, -1, -1, -1};
    std::int32_t linkCount = 0;
    std::array<std::uint32_t, 2> reservedB{0, 0};
    std::uint32_t gradientOn = 0;   // low byte nonzero: gradient fill
    std::int32_t gradientKind = 0;  // 0, 1, 2 linear, 3 radial
    std::int32_t gradientParam = 0; // direction variant 0..3
    std::int32_t gradientColorCount = 0;
    std::vector<QRgb> gradientColors;     // 32-bit ARGB
    std::unique_ptr<TextBlock> textBlock; // lines of a text
    VectorObject* pathText = nullptr;     // the text this path carries; not owned
    std::int32_t textParam1 = 0;
    std::int32_t textParam2 = 0;
    QPointF textOrigin;
    double textAngle = 0; // degrees
    QPointF textCenter;
    std::vector<QPointF> spareListA; // unused by the renderer
    std::vector<QPointF> spareListB;
    std::uint32_t motiveOn = 0; // low byte nonzero: the object carries a motive
    std::vector<std::unique_ptr<VectorObject>> motives;
    std::int32_t motiveCount = 0;
    std::int32_t motiveMode = 0; // 0 by motive width, 1 by repeat count, 2 by spacing
    double motiveSpacing = 0;
    std::int32_t motiveRepeat = 0;
    double motiveScale = 1.0;
    double motiveWidth = 0;
    double motiveHeight = 0;
    double motiveOriginX = 0;
    double motiveOriginY = 0;
    std::array<std::uint8_t, 3> spareBytes{0, 0, 0};
};
