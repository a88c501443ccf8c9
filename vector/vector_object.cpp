/*
 * Copies, empties and looks up the contents of vector objects and their text blocks. copyFrom
 * calls release and then rebuilds the owned parts, so that source and copy can be changed or
 * deleted separately. The TextBlock functions find a line by number, or treat all lines as one
 * sequence of characters.
 */
#include "vector/vector_object.h"

VectorObject::VectorObject() : font(QStringLiteral("Arial"), 12) {}

VectorObject::~VectorObject() = default;

// Only flag 0 governs the heads: 1 creates them with defaults unless they exist, 0 deletes them,
// and other values leave them as they are. An index other than 0 or 1 is ignored.
void VectorObject::setLineEndFlag(int i, std::int32_t value)
{
    if (i == 0) {
        arrowFlags[0] = value;
        if (value == 1 && !arrowStyle)
            arrowStyle = std::make_unique<ArrowStyle>();
        else if (value == 0)
            arrowStyle.reset();
    } else if (i == 1) {
        arrowFlags[1] = value;
    }
}

std::int32_t VectorObject::lineEndFlag(int i) const
{
    return i == 0 || i == 1 ? arrowFlags[std::size_t(i)] : 0;
}

void VectorObject::copyFrom(const VectorObject& source)
{
    // In a self-copy, release would empty the source before it is read. For the same reason source
    // must not be one of this object's own motives.
    if (&source == this)
        return;
    // gradientColors and motives are appended to below, and arrowStyle and textBlock are set only
    // if the source has them, so all four must start empty.
    release();
    arrowFlags = source.arrowFlags;
    kind = source.kind;
    penStyle = source.penStyle;
    reservedA = source.reservedA;
    dashCount = source.dashCount;
    dashes = source.dashes;
    penWidth = source.penWidth;
    markByte = source.markByte;
    if (source.arrowFlags[0] >= 1 && source.arrowStyle)
        arrowStyle = std::make_unique<ArrowStyle>(*source.arrowStyle);
    opacity = source.opacity;
    segmentCount = source.segmentCount;
    roundPen = source.roundPen;
    extraFlag = source.extraFlag;
    windingFill = source.windingFill;
    filled = source.filled;
    spareFlag = source.spareFlag;
    objectCode = source.objectCode;
    penColor = source.penColor;
    fillColor = source.fillColor;
    corner1 = source.corner1;
    corner2 = source.corner2;
    points = source.points;
    label = source.label;
    font = source.font;
    bitmapFlag = source.bitmapFlag;
    reserved = source.reserved;
    linkState = source.linkState;
    pointFlags = source.pointFlags;
    layerIndex = source.layerIndex;
    linkIds = source.linkIds;
    linkCount = source.linkCount;
    reservedB = source.reservedB;
    gradientOn = source.gradientOn;
    gradientKind = source.gradientKind;
    gradientParam = source.gradientParam;
    gradientColorCount = source.gradientColorCount;
    gradientColors.reserve(source.gradientColors.size());
    // Alpha is forced to opaque: 0x00112233 becomes 0xFF112233.
    for (QRgb c : source.gradientColors)
        gradientColors.push_back(c | 0xFF000000u);
    // No drawing path copies a text; the block is copied whole all the same, so that a copy
    // never points into its source.
    if (source.textBlock)
        textBlock = std::make_unique<TextBlock>(*source.textBlock);
    // Only the pointer is copied: both objects now refer to the same text.
    pathText = source.pathText;
    textParam1 = source.textParam1;
    textParam2 = source.textParam2;
    textOrigin = source.textOrigin;
    textAngle = source.textAngle;
    textCenter = source.textCenter;
    spareListA = source.spareListA;
    spareListB = source.spareListB;
    motiveOn = source.motiveOn;
    motives.reserve(source.motives.size());
    for (const auto& child : source.motives) {
        auto copy = std::make_unique<VectorObject>();
        copy->copyFrom(*child);
        motives.push_back(std::move(copy));
    }
    motiveCount = source.motiveCount;
    motiveMode = source.motiveMode;
    motiveSpacing = source.motiveSpacing;
    motiveRepeat = source.motiveRepeat;
    motiveScale = source.motiveScale;
    motiveWidth = source.motiveWidth;
    motiveHeight = source.motiveHeight;
    motiveOriginX = source.motiveOriginX;
    motiveOriginY = source.motiveOriginY;
    spareBytes = {source.spareBytes[0], source.spareBytes[1], 0};
}

// Counts such as segmentCount and motiveCount keep their values, so after a bare release they may
// not match the emptied lists; copyFrom overwrites them.
void VectorObject::release()
{
    points = {};
    pointFlags = {};
    gradientColors = {};
    arrowStyle.reset();
    textBlock.reset();
    motives.clear();
}

// An index past the end gives the last line: with two lines, 5 returns the second.
TextLine* TextBlock::lineAt(int i)
{
    if (i < 0 || lines.empty())
        return nullptr;
    if (std::size_t(i) >= lines.size())
        return &lines.back();
    return &lines[std::size_t(i)];
}

// Line breaks count as characters. With lines of 3 and 2 characters, index 4 leaves a rest of 1
// and gives the second character of the second line.
TextChar* TextBlock::charAt(int i)
{
    if (i < 0)
        return nullptr;
    std::size_t rest = std::size_t(i);
    for (TextLine& line : lines) {
        if (rest < line.chars.size())
            return &line.chars[rest];
        rest -= line.chars.size();
    }
    return nullptr;
}

int TextBlock::charCount() const
{
    std::size_t n = 0;
    for (const TextLine& line : lines)
        n += line.chars.size();
    return int(n);
}
