/*
 * Turns the binary vector block into heap-allocated objects appended to a store. readVectorBlock
 * reads the head, then walks the records with one BlockReader, whose methods share the byte
 * reader, the failure text and the motive depth. A record is a head, a path or text body chosen by
 * kind, and from version 130 an opacity. Fields must be read in stored order, since a skipped or
 * extra byte shifts whatever follows. A path's motive calls back into the path body for its
 * children, and a text links itself to a path appended earlier in the same block.
 */
#include "vector/vector_reader.h"

#include <QDataStream>
#include <QFontMetrics>
#include <cmath>
#include <cstdlib>

#include "document/document.h"
#include "document/stored_color.h"
#include "input/checked_math.h"
#include "input/imaging_bitmap.h"
#include "input/limits.h"
#include "input/packed_block.h"
#include "vector/text_layout.h"
#include "vector/vector_draw.h"
#include "vector/vector_object.h"

namespace {

// A stored point of two 8-byte doubles. Points that older versions store as two 32-bit integers
// take 8 bytes and go through readPoint instead.
constexpr int pointBytes = 16;
constexpr int outlinePoints = 5;
constexpr int dashEntries = 6;
// Six 4-byte values per character, skipped as a whole by readCharacter.
constexpr int placementBytes = 6 * 4;
constexpr int childBitmapSkip = 8;
constexpr int faceNameUnits = 32;
constexpr int maxFamilyUnits = 1 << 16;
// A stored point size beyond this is taken as this: the reader measures every old character
// in its font, and the font engine is not to be asked for glyphs of millions of points.
constexpr double maxFontPointSize = 4096;
// Deflate cannot expand data by more than 1032 to 1.
constexpr std::int64_t maxInflateRatio = 1032;
// Allowance taken off before the ratio is applied: a plane of 1,033,024 bytes is 1024 + 1032 x
// 1000, so it needs at least 1000 packed bytes left in the block.
constexpr std::int64_t inflateSlack = 1024;

// Holds what the nested read methods share. Those methods return false to end the current record,
// and the caller decides whether that ends the block too. The byte reader is held by reference and
// must outlive this object.
class BlockReader {
public:
    // document may be null, in which case motive children get layer 0; reason may be null when no
    // text is wanted.
    BlockReader(ByteReader& in, const TN3D* document, QString* reason)
        : in(in), document(document), reason(reason)
    {
    }

    bool fail(const QString& text)
    {
        // The first text wins. A failure often passes through several callers that call fail
        // again, as readFont does after readLogicalFont, and the innermost message is the most
        // exact.
        if (reason && reason->isEmpty())
            *reason = text;
        return false;
    }
    // A count that cannot be held by the bytes that remain ends the block like a short read.
    bool refuse(const QString& text)
    {
        // Marking the reader is what stops enclosing motive loops, which test in.failed() and not
        // the child's result. With a plain fail they would go on reading in the middle of the
        // refused data.
        in.markFailed();
        return fail(text);
    }

    bool readHead(VectorObject& o, int v);
    bool readPathBody(VectorObject& o, int v, bool child);
    bool readTextBody(VectorObject& o, int v, int base, const QList<VectorObject*>& list);
    bool readChild(VectorObject& child, int v);

    ByteReader& in;
    const TN3D* document;
    QString* reason;
    // Number of readMotive calls now in progress; 0 while a top-level record's own fields are
    // read.
    int depth = 0;

private:
    bool readPoint(QPointF& p, int v);
    bool readColor(QColor& c, int v)
    {
        return v >= VectorVersion::newest ? readColorRecord(in, c) : readPackedColor(in, c);
    }
    bool readPoints(VectorObject& o);
    bool readLineEnds(VectorObject& o, int v, bool child);
    bool readGradient(VectorObject& o, int v);
    bool readMotive(VectorObject& o, int v);
    bool readChildBitmap(int v);
    bool readCharacter(TextChar& c, int v, int& lineHeight);
    bool readFont(TextChar& c, int v);
    bool readLogicalFont(TextChar& c, bool wide);
};

bool BlockReader::readPoint(QPointF& p, int v)
{
    // Version 300 stores 16 bytes per point, earlier ones 8. The point is assigned after both
    // coordinates have arrived, so a short read leaves its old value.
    if (v >= VectorVersion::newest) {
        double x, y;
        if (!in.readF64(x) || !in.readF64(y))
            return false;
        p = QPointF(x, y);
        return true;
    }
    std::int32_t x, y;
    if (!in.readI32(x) || !in.readI32(y))
        return false;
    p = QPointF(x, y);
    return true;
}

bool BlockReader::readHead(VectorObject& o, int v)
{
    // The kind is a 32-bit integer from version 300 and a single byte before, so a head takes 36
    // bytes at 300 but 9 below 150 and 10 from 150 on, where the mark byte joins.
    if (v >= VectorVersion::newest) {
        if (!in.readI32(o.kind))
            return fail(QStringLiteral("object kind cut short"));
    } else {
        std::uint8_t kind;
        if (!in.readU8(kind))
            return fail(QStringLiteral("object kind cut short"));
        o.kind = kind;
    }
    if (!readPoint(o.corner1, v) || !readPoint(o.corner2, v))
        return fail(QStringLiteral("object corners cut short"));
    if (v >= VectorVersion::doublePenWidth && !in.readU8(o.markByte))
        return fail(QStringLiteral("object mark cut short"));
    return true;
}

bool BlockReader::readPoints(VectorObject& o)
{
    // Widened to 64 bits so that the byte count cannot overflow. Two segments give 7 points, or
    // 112 bytes. The check comes before the resize, so a false count cannot cause a large
    // allocation. Zero segments still read one point, the start.
    const std::int64_t n = o.segmentCount;
    if (n < 0 || n > Limits::maxPathSegments || !in.fits((3 * n + 1) * pointBytes))
        return refuse(QStringLiteral("%1 path segments do not fit the block").arg(n));
    o.points.resize(std::size_t(3 * n + 1));
    for (QPointF& p : o.points) {
        double x, y;
        if (!in.readF64(x) || !in.readF64(y))
            return fail(QStringLiteral("path points cut short"));
        p = QPointF(x, y);
    }
    // Rounded up to whole bytes: 7 points need 1 byte of flags, 10 points need 2. The flags are
    // not stored in the block and start cleared.
    o.pointFlags.assign(std::size_t((3 * n + 1 + 7) / 8), 0);
    return true;
}

bool BlockReader::readLineEnds(VectorObject& o, int v, bool child)
{
    // Both values are read for children too, though a child's result may not use them, because the
    // bytes are present in the record.
    std::int32_t flags[2];
    if (!in.readI32(flags[0]) || !in.readI32(flags[1]))
        return fail(QStringLiteral("line ends cut short"));
    if (v >= VectorVersion::lineEndsAsRead) {
        if (child) {
            // From version 181 a motive child ignores its stored flags and gets no heads: flag 0
            // set to 0 means no ArrowStyle exists, and flag 1 is merely stored.
            o.setLineEndFlag(0, 0);
            o.setLineEndFlag(1, 1);
        } else {
            o.setLineEndFlag(0, flags[0]);
            o.setLineEndFlag(1, flags[1]);
        }
        return true;
    }
    // Below version 181 a value other than 0 or 1 is passed over and leaves the flag as it was,
    // which is 0 for a new object.
    for (int i = 0; i < 2; ++i)
        if (flags[i] == 0 || flags[i] == 1)
            o.setLineEndFlag(i, flags[i]);
    if (!child && o.lineEndFlag(0) && o.arrowStyle)
        *o.arrowStyle = ArrowStyle();
    return true;
}

bool BlockReader::readGradient(VectorObject& o, int v)
{
    std::int32_t count;
    if (!in.readI32(o.gradientKind) || !in.readI32(o.gradientParam) || !in.readI32(count))
        return fail(QStringLiteral("gradient cut short"));
    // Four bytes per colour must remain before the list is sized; a negative count is refused as
    // well.
    if (count < 0 || !in.fits(std::int64_t(count) * 4))
        return refuse(QStringLiteral("%1 gradient colours do not fit the block").arg(count));
    o.gradientColorCount = count;
    o.gradientColors.resize(std::size_t(count));
    for (QRgb& c : o.gradientColors) {
        std::uint32_t value;
        if (!in.readU32(value))
            return fail(QStringLiteral("gradient colours cut short"));
        // Old colours are bytes blue, green, red and an unused byte: the same word, made opaque.
        c = v >= VectorVersion::newest ? value : (0xFF000000u | (value & 0x00FFFFFFu));
    }
    return true;
}

bool BlockReader::readMotive(VectorObject& o, int v)
{
    std::int32_t count;
    if (!in.readI32(o.motiveMode) || !in.readF64(o.motiveSpacing) || !in.readI32(o.motiveRepeat) ||
        !in.readF64(o.motiveScale) || !in.readF64(o.motiveWidth) || !in.readF64(o.motiveHeight) ||
        !in.readF64(o.motiveOriginX) || !in.readF64(o.motiveOriginY) || !in.readI32(count))
        return fail(QStringLiteral("motive cut short"));
    // Nesting is recursive, through readChild and readPathBody, so this bound keeps the call stack
    // finite. refuse marks the reader failed, which also ends the loops of the enclosing motives.
    if (depth >= Limits::maxMotiveDepth)
        return refuse(QStringLiteral("motives nest deeper than %1").arg(Limits::maxMotiveDepth));
    ++depth;
    // The count needs no check of its own: children are made one at a time, each takes bytes for
    // its head, and the loop stops once the reader has failed. A zero or negative count gives no
    // children.
    for (int i = 0; i < count && !in.failed(); ++i) {
        auto child = std::make_unique<VectorObject>();
        child->layerIndex = document ? document->selectedLayerIndex : 0;
        // The parent goes on whatever the child reports; a short read shows at its next field.
        if (readChild(*child, v))
            o.motives.push_back(std::move(child));
    }
    --depth;
    // Counts the children kept, not the stored number: if 5 are stored and one reports failure
    // while the reader itself stays good, this is 4.
    o.motiveCount = std::int32_t(o.motives.size());
    return !in.failed() || fail(QStringLiteral("motive children cut short"));
}

bool BlockReader::readChildBitmap(int v)
{
    if (v >= VectorVersion::opacity && !in.skip(childBitmapSkip))
        return fail(QStringLiteral("child bitmap cut short"));
    std::int32_t w, h;
    if (!in.readI32(w) || !in.readI32(h))
        return fail(QStringLiteral("child bitmap size cut short"));
    // The picture is not kept; it is made only to pass its plane, and only when the block can
    // hold a plane of that size.
    auto plane = checkedMul(ImagingBitmap::rowBytes(w, 24), h);
    // Compares the plane with the least packed data that could produce it. If rows take 3000
    // bytes, 1000 rows make 3,000,000 bytes, and (3,000,000 - 1024) / 1032 = 2905 bytes must
    // remain. This runs before create so that a few bytes cannot ask for a huge bitmap.
    if (imageSizeAllowed(w, h) && plane && !in.fits((*plane - inflateSlack) / maxInflateRatio))
        return refuse(QStringLiteral("child bitmap of %1 x %2 does not fit the block").arg(w).arg(h));
    ImagingBitmap bitmap;
    // Uses fail and not refuse, so the reader is not marked: this child is dropped while the
    // parent's motive loop carries on.
    if (!bitmap.create(w, h, 24))
        return fail(QStringLiteral("child bitmap of %1 x %2 cannot be made").arg(w).arg(h));
    // Called for its effect on the reader's position, which has to move past the packed data; the
    // pixels are dropped on the next line.
    bitmap.readPackedPlane(in, PackMode::zlib);
    bitmap.free();
    return true;
}

// Used for top-level paths and motive children, which differ in a few fields. The version tests
// run in ascending order and each early return true is a complete record: version 155 ends after
// the line ends, 165 after the gradient, and 170 is the first that can hold a motive.
bool BlockReader::readPathBody(VectorObject& o, int v, bool child)
{
    bool ok = true;
    if (v >= VectorVersion::newest) {
        ok = in.readI32(o.penStyle);
    } else {
        std::uint8_t style = 0;
        ok = in.readU8(style);
        o.penStyle = style;
    }
    if (v < VectorVersion::doublePenWidth) {
        std::int32_t width = 0;
        ok = ok && in.readI32(width);
        o.penWidth = width;
    } else {
        ok = ok && in.readF64(o.penWidth);
    }
    // The chained ok stops reading at the first short field, so one message covers this group.
    ok = ok && in.readI32(o.segmentCount) && in.readU8(o.roundPen) && in.readU8(o.extraFlag) &&
         in.readU8(o.windingFill) && readColor(o.penColor, v) && readColor(o.fillColor, v);
    if (!ok)
        return fail(QStringLiteral("path head cut short"));
    // Top-level records of the oldest layouts end here; child records go on without the fill
    // flag and the code.
    if (v < VectorVersion::filledAndCode && !child)
        return true;
    if (v >= VectorVersion::filledAndCode && !in.readU8(o.filled))
        return fail(QStringLiteral("path fill flag cut short"));
    if (v >= VectorVersion::objectCode) {
        if (!in.readI32(o.objectCode))
            return fail(QStringLiteral("object code cut short"));
    } else if (v >= VectorVersion::filledAndCode) {
        std::uint32_t mask;
        if (!in.readU32(mask))
            return fail(QStringLiteral("object code cut short"));
        o.objectCode = objectCodeFromMask(mask);
    }
    // Strictly above 110: version 110 has the fill flag and the code but no points, so
    // segmentCount can be nonzero while points is empty. Code using the points must not derive
    // their number from segmentCount alone.
    if (v > VectorVersion::filledAndCode && !readPoints(o))
        return false;
    if (!in.readU8(o.bitmapFlag))
        return fail(QStringLiteral("bitmap flag cut short"));
    if (child && o.bitmapFlag && !readChildBitmap(v))
        return false;
    // Cleared because no picture is kept with the object, whatever the stored flag said.
    o.bitmapFlag = 0;
    // Children store no layer or links; their layerIndex is set by the caller before the record is
    // read.
    if (!child) {
        if (!in.readI32(o.layerIndex))
            return fail(QStringLiteral("layer index cut short"));
        for (std::int32_t& id : o.linkIds)
            if (!in.readI32(id))
                return fail(QStringLiteral("links cut short"));
        if (!in.readI32(o.linkCount))
            return fail(QStringLiteral("link count cut short"));
    }
    if (v < VectorVersion::doublePenWidth)
        return true;
    if (!in.readF64(o.dashCount))
        return fail(QStringLiteral("dashes cut short"));
    for (int i = 0; i < dashEntries; ++i)
        if (!in.readF64(o.dashes[std::size_t(i)]))
            return fail(QStringLiteral("dashes cut short"));
    if (!readLineEnds(o, v, child))
        return false;
    if (v < VectorVersion::objectCode)
        return true;
    if (!in.readU32(o.gradientOn))
        return fail(QStringLiteral("gradient switch cut short"));
    if (o.gradientEnabled() && !readGradient(o, v))
        return false;
    if (v < VectorVersion::motives)
        return true;
    if (!in.readU32(o.motiveOn))
        return fail(QStringLiteral("motive switch cut short"));
    // A low byte of zero in motiveOn ends the record here, with no motive fields after it.
    return !o.motiveEnabled() || readMotive(o, v);
}

bool BlockReader::readChild(VectorObject& child, int v)
{
    if (v > VectorVersion::newest)
        return false;
    child.kind = VectorObject::Polyline;
    if (!readHead(child, v))
        return false;
    // A child of a higher kind, such as a text, consists of its head alone and counts as read. A
    // Polyline child does go through the path body, unlike a top-level Polyline, for which nothing
    // but the head is read.
    if (child.kind > VectorObject::Path)
        return true;
    return readPathBody(child, v, true);
}

// Weight of an old logical font on the toolkit's scale.
int toolkitWeight(std::int32_t weight)
{
    // Weights not listed fall back to normal: 500 and 800 both give 50, just as 400 does.
    switch (weight) {
    case 300:
        return 25;
    case 400:
        return 50;
    case 600:
        return 63;
    case 700:
        return 75;
    case 900:
        return 87;
    default:
        return 50;
    }
}

void setPointSize(QFont& font, double size)
{
    // A size that is not a number, infinite, zero or negative leaves the font at its default size,
    // as QFont accepts only positive sizes.
    if (std::isfinite(size) && size > 0)
        font.setPointSizeF(std::min(size, maxFontPointSize));
}

bool BlockReader::readLogicalFont(TextChar& c, bool wide)
{
    std::int32_t height, width, escapement, orientation, weight;
    std::uint8_t flags[8];
    if (!in.readI32(height) || !in.readI32(width) || !in.readI32(escapement) || !in.readI32(orientation) ||
        !in.readI32(weight) || !in.readRaw(flags, sizeof flags))
        return fail(QStringLiteral("character font cut short"));
    QString face;
    // All 32 units are read even after a terminating zero, because the name field has a fixed
    // length and the next field starts behind it.
    for (int i = 0; i < faceNameUnits; ++i) {
        if (wide) {
            std::uint16_t unit;
            if (!in.readU16(unit))
                return fail(QStringLiteral("character font cut short"));
            face.append(QChar(unit));
        } else {
            std::uint8_t byte;
            if (!in.readU8(byte))
                return fail(QStringLiteral("character font cut short"));
            face.append(QChar(byte));
        }
    }
    int end = face.indexOf(QChar(0));
    if (end >= 0)
        face.truncate(end);
    // Each byte was held as one Latin-1 character, so toLatin1 gives back the original bytes,
    // which are then decoded in the system's local encoding.
    if (!wide)
        face = QString::fromLocal8Bit(face.toLatin1());
    QFont font;
    font.setFamily(face);
    font.setWeight(toolkitWeight(weight));
    font.setItalic(flags[0] != 0);
    font.setUnderline(flags[1] != 0);
    font.setStrikeOut(flags[2] != 0);
    font.setOverline(false);
    // Height to points is 5/6, with the sign dropped: -16 gives -80 / 6 = -13, so 13 points. The
    // 64-bit product keeps extreme heights from overflowing, and a height of 0 leaves the default
    // size.
    setPointSize(font, double(std::llabs(std::int64_t(height) * 5 / 6)));
    c.font = font;
    c.rotation = escapement;
    return true;
}

bool BlockReader::readFont(TextChar& c, int v)
{
    // Three layouts: below 180 a font with byte-wide names followed by two code bytes, of which
    // the first is used; from 180 to 299 the same font with 16-bit names; at 300 a record with a
    // name of variable length.
    if (v < VectorVersion::wideFonts) {
        std::uint8_t code[2];
        if (!readLogicalFont(c, false) || !in.readRaw(code, sizeof code))
            return fail(QStringLiteral("character cut short"));
        // Bytes above 127 are taken as Latin-1: the code page they were written in is unknown.
        c.code = code[0];
        return true;
    }
    if (v < VectorVersion::newest)
        return readLogicalFont(c, true);
    std::int32_t length;
    if (!in.readI32(length))
        return fail(QStringLiteral("font name cut short"));
    // The name is followed by one extra unit that the length does not count: a length of 5 takes 6
    // units, or 12 bytes. The loop below reads that unit too but does not append it.
    if (length < 0 || length > maxFamilyUnits || !in.fits((std::int64_t(length) + 1) * 2))
        return refuse(QStringLiteral("font name of %1 units does not fit the block").arg(length));
    QString family;
    family.reserve(length);
    for (int i = 0; i <= length; ++i) {
        std::uint16_t unit;
        if (!in.readU16(unit))
            return fail(QStringLiteral("font name cut short"));
        if (i < length)
            family.append(QChar(unit));
    }
    std::uint8_t bold, italic;
    std::int32_t weight;
    double size;
    if (!in.readU8(bold) || !in.readU8(italic) || !in.readI32(weight) || !in.readF64(size))
        return fail(QStringLiteral("font cut short"));
    QFont font;
    font.setFamily(family);
    font.setBold(bold != 0);
    font.setItalic(italic != 0);
    // Must be considered together with setBold above: both set the font's weight, so this later
    // call decides. Clamped to 0..99, the toolkit's range on this scale.
    font.setWeight(std::clamp(weight, 0, 99));
    setPointSize(font, size);
    c.font = font;
    return true;
}

// lineHeight is a running maximum shared by the characters of one line; it is raised only for
// versions below 300, where the stored heights are not used.
bool BlockReader::readCharacter(TextChar& c, int v, int& lineHeight)
{
    if (!in.readU8(c.charFlag))
        return fail(QStringLiteral("character cut short"));
    QPointF box;
    if (!readPoint(box, v))
        return fail(QStringLiteral("character box cut short"));
    c.charWidth = box.x();
    c.charHeight = box.y();
    if (!readFont(c, v))
        return false;
    if (v >= VectorVersion::wideFonts) {
        std::int32_t code;
        if (!in.readI32(code))
            return fail(QStringLiteral("character code cut short"));
        c.code = std::uint32_t(code);
    }
    // heightScale is stored before widthScale, the reverse of their order in TextChar.
    if (!in.readI32(c.charMode) || !readColor(c.color, v) || !in.readI32(c.advance) ||
        !in.readF32(c.heightScale) || !in.readF32(c.widthScale))
        return fail(QStringLiteral("character cut short"));
    // The stored mode was read to keep the position but is replaced by 1 for these versions.
    if (v < VectorVersion::wideFonts)
        c.charMode = 1;
    if (v >= VectorVersion::newest && !in.readI32(c.rotation))
        return fail(QStringLiteral("character rotation cut short"));
    if (v >= VectorVersion::doublePenWidth) {
        // The stored placement is the low half of each value; the layout computes them again.
        if (!in.readU8(c.charFlag2) || !in.skip(placementBytes))
            return fail(QStringLiteral("character placement cut short"));
    }
    if (v < VectorVersion::newest) {
        // Old boxes and line heights came from another font engine: measure them here.
        QFontMetrics metrics(c.font);
        // A line-break character is measured like the others, so an old line holding just a break
        // still gets the height of that character's font.
        const QRect rect = metrics.boundingRect(QString(QChar(ushort(c.code & 0xFFFF))));
        c.charWidth = rect.width();
        c.charHeight = rect.height();
        lineHeight = std::max(lineHeight, metrics.height());
    }
    return true;
}

// base is the size of the store before this block and list is the store's objects so far. On
// failure o may already be linked to a path, so the caller must remove it through discard.
bool BlockReader::readTextBody(VectorObject& o, int v, int base, const QList<VectorObject*>& list)
{
    std::int32_t pathIndex = -1, lineCount;
    if (!in.readI32(o.textParam1) || !in.readI32(o.textParam2) || !in.readF64(o.textAngle) ||
        !readPoint(o.textOrigin, v) || !readPoint(o.textCenter, v))
        return fail(QStringLiteral("text head cut short"));
    if (v >= VectorVersion::doublePenWidth && !in.readI32(pathIndex))
        return fail(QStringLiteral("text path cut short"));
    if (!in.readI32(lineCount))
        return fail(QStringLiteral("line count cut short"));
    // Every line holds at least its character count and its height.
    if (lineCount < 0 || !in.fits(std::int64_t(lineCount) * 8))
        return refuse(QStringLiteral("%1 text lines do not fit the block").arg(lineCount));
    o.textBlock = std::make_unique<TextBlock>();
    // Every character holds at least its flag, its box and its colour.
    const int minCharBytes = v >= VectorVersion::newest ? 1 + 16 + 16 : 1 + 8 + 4;
    for (int l = 0; l < lineCount; ++l) {
        std::int32_t charCount;
        if (!in.readI32(charCount))
            return fail(QStringLiteral("text line cut short"));
        if (charCount < 0 || charCount > Limits::maxTextChars ||
            !in.fits(std::int64_t(charCount) * minCharBytes))
            return refuse(QStringLiteral("%1 characters do not fit the block").arg(charCount));
        TextLine line;
        int measured = 0;
        line.chars.reserve(std::size_t(charCount));
        for (int i = 0; i < charCount; ++i) {
            TextChar c;
            if (!readCharacter(c, v, measured))
                return false;
            line.chars.push_back(std::move(c));
        }
        if (!in.readI32(line.lineHeight))
            return fail(QStringLiteral("line height cut short"));
        // The stored height has been read just above and is replaced by the tallest font met in
        // the line; an old line without characters gets 0.
        if (v < VectorVersion::newest)
            line.lineHeight = measured;
        o.textBlock->lines.push_back(std::move(line));
    }
    // The outline is stored as doubles in every version, so readPoint, which would take integers
    // below 300, is not used.
    o.points.resize(outlinePoints);
    for (QPointF& p : o.points) {
        double x, y;
        if (!in.readF64(x) || !in.readF64(y))
            return fail(QStringLiteral("text outline cut short"));
        p = QPointF(x, y);
    }
    o.pointFlags.assign(1, 0);
    if (!in.readI32(o.segmentCount) || !in.readI32(o.layerIndex))
        return fail(QStringLiteral("text tail cut short"));
    // A text follows only a path; an index naming a text or a dropped position leaves it straight.
    const std::int64_t at = std::int64_t(base) + pathIndex;
    // With 10 objects in the store before the block, path index 2 means list position 12. The text
    // itself is not in the list yet, so a path can be found only if it was appended earlier. An
    // index of -1, also the default below version 150, means no path.
    if (pathIndex >= 0 && at < list.size() && list.at(int(at))->kind == VectorObject::Path) {
        VectorObject* path = list.at(int(at));
        o.textBlock->path = path;
        // Stays valid because objects live on the heap and the list holds pointers. If two texts
        // name the same path, the later one takes over this reference.
        path->pathText = &o;
    }
    // Laid out right away, so that texts on a path have their places before anything is drawn.
    layoutText(o);
    return true;
}

// Deletes an object that is not kept, first taking back the path's reference to it.
void discard(VectorObject* o)
{
    // The path stays in the store when its text goes, so its reference would dangle. The
    // comparison with o leaves the path alone if another text has taken it over since.
    if (o->textBlock && o->textBlock->path && o->textBlock->path->pathText == o)
        o->textBlock->path->pathText = nullptr;
    delete o;
}

// Only a path or a text reads a segment count, so every other kind has none and goes.
// Paths of version 110 and before are kept with their segments but without points: their
// layouts store none, and inventing them would let a few bytes ask for a large allocation.
bool kept(const VectorObject& o)
{
    return o.segmentCount != 0;
}

} // namespace

// For example 0x1005 has low bits 5 and bit 12 set, giving 5 + 3 x 10000 = 30005. 0x3005 gives the
// same, since the search stops at the lowest set bit; a mask without high bits returns its low ten
// bits.
std::int32_t objectCodeFromMask(std::uint32_t mask)
{
    std::int32_t code = std::int32_t(mask & 0x3FF);
    for (int i = 10; i < 32; ++i)
        if (mask & (1u << i))
            return code + (i - 9) * 10000;
    return code;
}

bool readChildObject(ByteReader& in, VectorObject& parent, VectorObject& child, int version,
                     const TN3D* document)
{
    Q_UNUSED(parent);
    // A new reader starts at depth 0, so motives nested in this child are counted from here, and
    // no failure text is kept.
    BlockReader reader(in, document, nullptr);
    return reader.readChild(child, version);
}

bool readVectorBlock(ByteReader& in, VectorLayerSet& store, const TN3D* document, QString* reason)
{
    BlockReader reader(in, document, reason);
    std::int32_t version, count;
    if (!in.readI32(version) || !in.readI32(count))
        return reader.fail(QStringLiteral("vector block head cut short"));
    // No writer produces a newer layout; it is read as the newest, motive children included.
    const int v = std::min(version, VectorVersion::newest);
    // Taken before anything is appended, as path indices in the block count from its own first
    // object while the store may already hold others.
    const int base = store.objects.size();
    for (int i = 0; i < count; ++i) {
        auto* o = new VectorObject;
        // Kinds other than Path and Text have no body: their head and opacity are read to reach
        // the next record, and kept then drops them.
        bool ok = reader.readHead(*o, v);
        if (ok && o->kind == VectorObject::Path)
            ok = reader.readPathBody(*o, v, false);
        else if (ok && o->kind == VectorObject::Text)
            ok = reader.readTextBody(*o, v, base, store.objects);
        // The opacity follows the body for top-level records of any kind; below version 130 the
        // default of 100 percent stays.
        if (ok && v >= VectorVersion::opacity && !in.readI32(o->opacity))
            ok = reader.fail(QStringLiteral("opacity cut short"));
        if (!ok) {
            discard(o);
            return false;
        }
        // Past the object limit, records are still read to the end of the block and then
        // discarded, so the result and the reader's position do not depend on how full the store
        // is.
        if (kept(*o) && store.objects.size() < Limits::maxVectorObjects)
            store.objects.append(o);
        else
            discard(o);
    }
    return true;
}

// Reads directly from the stream's device and passes no reason, so a failure shows as false alone.
// Without a store nothing is read.
bool VectorDraw::read(QDataStream& stream)
{
    if (!store)
        return false;
    ByteReader in(stream.device());
    return readVectorBlock(in, *store, document);
}
