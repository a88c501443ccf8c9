/*
 * Converts colour records between three stored layouts and one in-memory form, and keeps the shown
 * RGB value in step with the colour-model components. read() picks a layout reader, fills the
 * fields in stream order and then renumbers old chart kinds; write() produces layout 2 alone, so
 * reading and writing upgrades an older record. In layout 2 the two text flags in infor_ decide
 * whether a text field is present, so they have to agree with textA_ and textB_. Editing a
 * component recomputes rgb_ and then drops the chart data.
 */
#include "input/color_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Chart pages of kind-1 colours, in ascending order; a page found here is renumbered to its
// position + 20.
const quint16 pageTable[] = {
    11,  12,  13,  20,  30,  40,  50,  55,  60,  70,  75,  80,  90,   95,   100, 105, 110, 115, 120,
    130, 135, 137, 140, 150, 155, 160, 170, 180, 190, 200, 210, 220,  225,  230, 240, 250, 252, 253,
    257, 260, 265, 270, 275, 276, 277, 278, 280, 290, 300, 305, 310,  315,  320, 330, 335, 340, 350,
    352, 355, 358, 360, 370, 375, 380, 390, 400, 410, 420, 430, 440,  450,  455, 460, 470, 480, 490,
    500, 510, 520, 521, 522, 523, 524, 530, 535, 540, 550, 555, 560,  565,  570, 580, 590, 600, 605,
    610, 620, 625, 630, 635, 640, 645, 650, 660, 665, 670, 673, 677,  680,  685, 690, 695, 700, 710,
    713, 717, 720, 725, 730, 740, 750, 760, 770, 780, 790, 800, 810,  820,  830, 840, 850, 860, 870,
    880, 890, 900, 910, 920, 930, 940, 950, 960, 970, 980, 990, 1000, 1010, 1020};
constexpr int pageTableSize = int(sizeof pageTable / sizeof pageTable[0]);
static_assert(pageTableSize == 148, "the chart page table has 148 entries");

// A colour component from a double: truncated toward zero and kept within 0..255 (a value
// outside the range, or not a number, must not wrap or reach undefined conversions).
quint8 componentOf(double v)
{
    // The negated comparison also catches NaN, which compares false with everything and so lands
    // on 0.
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return quint8(int(v));
}

// One channel of the HLS conversion: climbs from m1 to m2 over the first 60 degrees, holds m2 up
// to 180 and falls back to m1 at 240. With m1 = 0 and m2 = 1, a hue of 30 gives 0.5. The hue is
// wrapped by one turn at most, enough for 0..360 shifted by 120 either way.
double hlsValue(double m1, double m2, double hue)
{
    if (hue > 360.0)
        hue -= 360.0;
    else if (hue < 0.0)
        hue += 360.0;
    if (hue < 60.0)
        return m1 + (m2 - m1) * hue / 60.0;
    if (hue < 180.0)
        return m2;
    if (hue < 240.0)
        return m1 + (m2 - m1) * (240.0 - hue) / 60.0;
    return m1;
}

// Expects components within 0..255, as higher bits are cut off; the reserved byte stays 0.
tagRGBQUAD quadOf(int red, int green, int blue)
{
    tagRGBQUAD q;
    q.rgbBlue = quint8(blue);
    q.rgbGreen = quint8(green);
    q.rgbRed = quint8(red);
    return q;
}

bool readRgb(ByteReader& in, tagRGBQUAD& rgb)
{
    // Read into a local buffer first, so a short read leaves rgb as it was.
    quint8 b[4];
    if (!in.readRaw(b, 4))
        return false;
    rgb.rgbBlue = b[0];
    rgb.rgbGreen = b[1];
    rgb.rgbRed = b[2];
    rgb.rgbReserved = b[3];
    return true;
}

// A text of n bytes; the stored form has no terminator.
std::optional<QByteArray> readText(ByteReader& in, qint64 n)
{
    QByteArray text;
    if (!in.readBytes(text, n))
        return std::nullopt;
    return text;
}

// Tags and types keep only their low byte; a few low bytes stand for wider values.
quint32 tagFromStored(quint16 stored)
{
    // The high byte is ignored: a stored 0x0114 has the low byte 20 and becomes tag 100.
    switch (stored & 0xFF) {
    case 20:
        return 100;
    case 21:
        return 101;
    case 22:
        return 102;
    case 23:
        return 103;
    case 40:
        return 200;
    case 50:
        return 65535;
    default:
        return stored & 0xFF;
    }
}

// Round-trips every tag that tagFromStored can return. Other tags lose their high bits, so 300
// would be stored as 44.
quint16 tagToStored(quint32 tag)
{
    switch (tag) {
    case 100:
        return 20;
    case 101:
        return 21;
    case 102:
        return 22;
    case 103:
        return 23;
    case 200:
        return 40;
    case 65535:
        return 50;
    default:
        return quint16(tag & 0xFF);
    }
}

// 65535 has no element size, so readColorExtensions accepts such an entry only with a count of 0.
quint32 typeFromStored(quint16 stored)
{
    return (stored & 0xFF) == 50 ? 65535u : quint32(stored & 0xFF);
}

quint16 typeToStored(quint32 type)
{
    return type == 65535 ? 50 : quint16(type & 0xFF);
}

// The layout-2 text form: u16 length, the bytes; an empty text is followed by one pad byte.
bool writeText(ByteWriter& out, const std::optional<QByteArray>& text)
{
    // Cut to 65535 bytes, otherwise the u16 length would wrap and disagree with the bytes after
    // it. A missing text is written as an empty one, because a set flag makes the reader expect
    // the field.
    QByteArray t = text.value_or(QByteArray()).left(0xFFFF);
    out.writeU16(quint16(t.size()));
    if (t.isEmpty())
        return out.writeU8(0);
    return out.writeBytes(t);
}

std::optional<QByteArray> readLayout2Text(ByteReader& in)
{
    quint16 n;
    if (!in.readU16(n))
        return std::nullopt;
    // The pad byte has to be consumed, or every later field would shift by one. The result is an
    // empty text, which is distinct from no text.
    if (n == 0) {
        quint8 pad;
        in.readU8(pad);
        return QByteArray("");
    }
    return readText(in, n);
}
} // namespace

int ColorExtension::elementSize(quint32 type)
{
    switch (type) {
    case 1:
    case 2:
        return 1;
    case 3:
    case 6:
        return 2;
    case 4:
    case 5:
        return 4;
    default:
        return 0;
    }
}

void readColorExtensions(ByteReader& in, QVector<ColorExtension>& list)
{
    list.clear();
    quint8 marker;
    // Peeked rather than read: without a marker this byte belongs to whatever follows and must
    // stay in the stream.
    if (!in.peekU8(marker) || (marker != 50 && marker != 255))
        return;
    in.readU8(marker);
    quint32 entries;
    if (!in.readU32(entries))
        return;
    // Each entry takes at least 9 bytes, so a count the stream cannot hold ends early anyway;
    // nothing is reserved from the stored count.
    for (quint32 i = 0; i < entries; ++i) {
        quint16 tag, type;
        quint32 count;
        if (!in.readU16(tag) || !in.readU16(type) || !in.readU32(count))
            return;
        ColorExtension e;
        e.tag = tagFromStored(tag);
        e.type = typeFromStored(type);
        e.count = count;
        // A type without an element size leaves the length of its data unknown: the list ends
        // (unless there are no elements, whose form is the same for every type).
        int elem = ColorExtension::elementSize(e.type);
        if (elem == 0 && count > 0)
            return;
        // Widened before multiplying, since a count of 0x40000000 times 4 would wrap to 0 in 32
        // bits.
        qint64 bytes = qint64(count) * elem;
        if (bytes == 0) {
            quint8 pad;
            if (!in.readU8(pad))
                return;
        } else if (!in.readBytes(e.data, bytes)) {
            return;
        }
        // Appended once the data is complete, so a list cut short keeps the entries before the
        // break.
        list.append(e);
    }
}

bool writeColorExtensions(ByteWriter& out, const QVector<ColorExtension>& list)
{
    out.writeU8(255);
    out.writeU32(quint32(list.size()));
    for (const ColorExtension& e : list) {
        out.writeU16(tagToStored(e.tag));
        out.writeU16(typeToStored(e.type));
        int elem = ColorExtension::elementSize(e.type);
        qint64 bytes = qint64(e.count) * elem;
        // Only what a reader can take back is stored: a count that matches the data.
        quint32 count = e.count;
        // For example, type 3 with count 5 but 7 bytes of data is stored as count 3 and 6 bytes. A
        // type without an element size is stored with count 0, which keeps the reader from ending
        // the list there.
        if (elem == 0 || bytes != e.data.size()) {
            count = elem ? quint32(e.data.size() / elem) : 0;
            bytes = qint64(count) * elem;
        }
        out.writeU32(count);
        if (bytes == 0)
            out.writeU8(0);
        else
            out.writeRaw(e.data.constData(), bytes);
    }
    // The results of the single writes can be ignored, because ok() stays false after one has
    // failed.
    return out.ok();
}

// The function-local static makes the registration run once, on the first construction, even when
// several threads create colours.
ColorData::ColorData(QObject* parent) : QObject(parent)
{
    // The property types are known by name, and a colour model can be written as a plain number.
    static const bool registered = [] {
        qRegisterMetaType<TColorMode>("TColorMode");
        qRegisterMetaType<tagRGBQUAD>("tagRGBQUAD");
        qRegisterMetaType<PrinterColor>("PrinterColor");
        QMetaType::registerConverter<int, TColorMode>([](int v) { return TColorMode(v); });
        QMetaType::registerConverter<TColorMode, int>([](TColorMode v) { return int(v); });
        return true;
    }();
    Q_UNUSED(registered);
}

ColorData::~ColorData() = default;

// 5 stays 5, 0x25 becomes 0x4005 and 0x83 becomes 0xC003. Each branch drops both text flags, so
// set the texts after this call: write() skips a text whose flag is off.
void ColorData::setInfor(quint16 v)
{
    if (v < 16)
        infor_ = v;
    else if (v < 128)
        infor_ = quint16((v & 15) | 0x4000);
    else
        infor_ = quint16((v & 15) | 0xC000);
}

// A 4-byte textA and one extension of type 3 with count 5 give 87 + 13 + 12 + 12 + 10 = 134. The
// sum runs in 64 bits and is capped, since the data size computed from one large count can already
// exceed an int.
int ColorData::clipboardSize() const
{
    qint64 size = 87;
    if (textA_)
        size += textA_->size() + 9;
    if (textB_)
        size += textB_->size() + 9;
    if (!extensions_.isEmpty()) {
        size += 12;
        for (const ColorExtension& e : extensions_)
            size += 12 + qint64(e.count) * ColorExtension::elementSize(e.type);
    }
    return int(std::min<qint64>(size, std::numeric_limits<int>::max()));
}

// A present but empty text still sets the flag, so it comes back as empty rather than missing.
void ColorData::setTextA(const std::optional<QByteArray>& text)
{
    textA_ = text;
    infor_ = text ? quint16(infor_ | textAFlag) : quint16(infor_ & ~textAFlag);
}

void ColorData::setTextB(const std::optional<QByteArray>& text)
{
    textB_ = text;
    infor_ = text ? quint16(infor_ | textBFlag) : quint16(infor_ & ~textBFlag);
}

void ColorData::clearChartData()
{
    // Drops the kind and the text flags together with the texts below, so that write() does not
    // emit fields for texts that are gone.
    infor_ &= protectFlag;
    page_ = 0;
    number_ = 0;
    reserved_ = 0;
    code_ = 0;
    extend_ = 0;
    base_ = 0;
    textA_.reset();
    textB_.reset();
    extensions_.clear();
}

// i must be 0..3. In the RGB and inverted models a component maps to one channel, so the other two
// channels stay untouched; an inverted 55 gives 200. In a model without a branch here, rgb_ keeps
// its value.
void ColorData::setValue(int i, double v)
{
    value_[i] = v;
    if (i < 3) {
        if (colorMode_ == ColorModeRgb || colorMode_ == ColorModeInverted) {
            quint8 c = componentOf(colorMode_ == ColorModeRgb ? v : 255.0 - v);
            if (i == 0)
                rgb_.rgbRed = c;
            else if (i == 1)
                rgb_.rgbGreen = c;
            else
                rgb_.rgbBlue = c;
        } else if (colorMode_ == ColorModeHls) {
            // Hue, lightness, saturation to RGB (Foley and van Dam).
            double hue = value_[0], l = value_[1], s = value_[2];
            // Hue 0, lightness 0.5 and saturation 1 give m2 = 1 and m1 = 0; the channels are then
            // taken at hues 120, 0 and 240, which yields 255, 0, 0.
            double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
            double m1 = 2.0 * l - m2;
            // Without saturation m1 and m2 both equal the lightness, so the hue has no effect.
            if (s == 0.0) {
                quint8 grey = componentOf(std::floor(l * 255.0));
                rgb_.rgbRed = rgb_.rgbGreen = rgb_.rgbBlue = grey;
            } else {
                rgb_.rgbRed = componentOf(std::floor(255.0 * hlsValue(m1, m2, hue + 120.0)));
                rgb_.rgbGreen = componentOf(std::floor(255.0 * hlsValue(m1, m2, hue)));
                rgb_.rgbBlue = componentOf(std::floor(255.0 * hlsValue(m1, m2, hue - 120.0)));
            }
        }
    }
    // Runs for value4 and for every model too; colorMode_, rgb_ and the values survive it.
    clearChartData();
}

void ColorData::resetToRgb(int red, int green, int blue)
{
    clearChartData();
    colorMode_ = ColorModeRgb;
    // Masking wraps instead of clamping: 256 becomes 0.
    rgb_ = quadOf(red & 0xFF, green & 0xFF, blue & 0xFF);
    value_[0] = red & 0xFF;
    value_[1] = green & 0xFF;
    value_[2] = blue & 0xFF;
    value_[3] = 999.0;
}

// record must point to at least 7 readable bytes. Kinds of 3 and above become plain colours
// without a chart reference.
void ColorData::setFromOldRecord(const quint8* record)
{
    textA_.reset();
    textB_.reset();
    extensions_.clear();
    quint8 kind = record[0];
    if (kind < 3) {
        infor_ = kind;
        page_ = quint16(record[4] | (record[5] << 8));
        number_ = record[6];
        // Runs once kind and page are both set: kind 2 with page 5 ends as kind 4 with page 1005.
        normaliseKind();
    } else {
        infor_ = 0;
        page_ = 0;
        number_ = 0;
    }
    reserved_ = 0;
    code_ = 0;
    extend_ = 0;
    base_ = 0;
    colorMode_ = ColorModeRgb;
    // 6-bit components widened to 8 bits so that 63 becomes 255.
    auto widen = [](quint8 v) { return quint8((v << 2) | (v >> 4)); };
    // The top two bits are repeated at the bottom, so 32 becomes 128 + 2 = 130.
    quint8 red = widen(record[1]), green = widen(record[2]), blue = widen(record[3]);
    rgb_ = quadOf(red, green, blue);
    value_[0] = red;
    value_[1] = green;
    value_[2] = blue;
    value_[3] = 999.0;
}

// A second call changes nothing, because the resulting kinds 3 and 4 match neither branch. Adding
// 2 cannot carry out of the kind bits, so the flags above them are kept.
void ColorData::normaliseKind()
{
    int kind = infor_ & kindMask;
    if (kind == 1) {
        infor_ = quint16(infor_ + 2);
        // The scan goes on with the renumbered page, so 11 becomes 20 and then 23.
        for (int i = 0; i < pageTableSize; ++i) {
            if (page_ == pageTable[i])
                page_ = quint16(i + 20);
        }
    } else if (kind == 2) {
        page_ = quint16(page_ + 1000);
        infor_ = quint16(infor_ + 2);
    }
}

// count may be null. The table is static, so the pointer stays valid.
const quint16* ColorData::kindOnePageTable(int* count)
{
    if (count)
        *count = pageTableSize;
    return pageTable;
}

bool ColorData::read(ByteReader& in, int layout)
{
    textA_.reset();
    textB_.reset();
    extensions_.clear();
    // The reader's failure mark is sticky; this record's own result is whether it added one.
    bool failedBefore = in.failed();
    in.clearFailure();
    if (layout <= 0)
        readLayout0(in);
    else if (layout == 1)
        readLayout1(in);
    else
        readLayout2(in);
    // Applied to all layouts and also after a short read, so kinds 1 and 2 do not remain in
    // memory.
    normaliseKind();
    // Taken from the reader's mark, because the layout readers' own results leave out the text and
    // extension reads.
    bool ok = !in.failed();
    if (failedBefore)
        in.markFailed();
    return ok;
}

// Ten bytes in all. Colour model, codes and components are not part of this layout and keep their
// earlier values.
bool ColorData::readLayout0(ByteReader& in)
{
    quint8 ignored;
    bool ok = in.readU16(infor_);
    ok &= in.readU16(page_);
    ok &= in.readU8(number_);
    ok &= in.readU8(ignored);
    ok &= readRgb(in, rgb_);
    return ok;
}

bool ColorData::readLayout1(ByteReader& in)
{
    // Held apart from infor_ because bits 0x10 and 0x80 have their own meaning in this layout;
    // starting from infor_ gives a failed read a defined value.
    quint16 stored = infor_;
    bool ok = in.readU16(stored);
    ok &= in.readU16(page_);
    ok &= in.readU8(number_);
    ok &= readRgb(in, rgb_);
    // One bit announces both text fields; a zero length then means no text, without a pad byte.
    if (stored & 0x10) {
        quint16 n1 = 0, n2 = 0;
        ok &= in.readU16(n1);
        if (n1 > 0)
            textA_ = readText(in, n1);
        // The one big-endian field of the stored colour forms.
        ok &= in.readU16BE(n2);
        if (n2 > 0)
            textB_ = readText(in, n2);
    }
    quint16 kind = stored & kindMask;
    std::optional<QByteArray> legacy;
    if (kind == 6) {
        // A clear 0x80 bit puts one more text before the extensions, and it has to be read to
        // reach them.
        if (!(stored & 0x80)) {
            quint16 n3 = 0;
            ok &= in.readU16(n3);
            if (n3 > 0)
                legacy = readText(in, n3);
        }
        readColorExtensions(in, extensions_);
    }
    // Translates the layout's bits to the in-memory ones: 0x16 becomes 0x4006, 0x86 becomes 0x8006
    // and 0x96 becomes 0xC006. The text flags are added afterwards, from the texts that were
    // really read.
    if (stored & 0x10)
        infor_ = quint16(kind | ((stored & 0x80) ? 0xC000 : 0x4000));
    else if (stored & 0x80)
        infor_ = quint16(kind | 0x8000);
    else
        infor_ = stored;
    if (textB_)
        infor_ |= textBFlag;
    if (textA_)
        infor_ |= textAFlag;
    // The legacy text survives only as an extension (tag 101, bytes with their terminator).
    if (legacy && extensions_.isEmpty()) {
        ColorExtension e;
        e.tag = 101;
        e.type = 2;
        // The count includes the terminator, so "abc" is stored as 4 elements of one byte and
        // matches the data size that writeColorExtensions checks.
        e.count = quint32(legacy->size() + 1);
        e.data = *legacy;
        e.data.append('\0');
        extensions_.append(e);
    }
    return ok;
}

bool ColorData::readLayout2(ByteReader& in)
{
    quint32 ignored;
    quint8 mode = 0;
    bool ok = in.readU32(ignored);
    ok &= in.readU8(mode);
    colorMode_ = TColorMode(mode);
    ok &= in.readU16(infor_);
    ok &= in.readU16(page_);
    ok &= in.readU8(number_);
    ok &= in.readU8(reserved_);
    ok &= in.readU16(code_);
    ok &= in.readU16(extend_);
    ok &= in.readU16(base_);
    ok &= readRgb(in, rgb_);
    for (double& v : value_)
        ok &= in.readF64(v);
    // textB comes before textA here, the reverse of layout 1; write() uses the same order.
    if (infor_ & textBFlag)
        textB_ = readLayout2Text(in);
    if (infor_ & textAFlag)
        textA_ = readLayout2Text(in);
    readColorExtensions(in, extensions_);
    return ok;
}

// The fixed part takes 53 bytes, and its field order must match readLayout2 exactly, since nothing
// in the stream names the fields.
bool ColorData::write(ByteWriter& out) const
{
    out.writeU32(0);
    out.writeU8(quint8(colorMode_));
    out.writeU16(infor_);
    out.writeU16(page_);
    out.writeU8(number_);
    out.writeU8(reserved_);
    out.writeU16(code_);
    out.writeU16(extend_);
    out.writeU16(base_);
    const quint8 rgb[4] = {rgb_.rgbBlue, rgb_.rgbGreen, rgb_.rgbRed, rgb_.rgbReserved};
    out.writeRaw(rgb, 4);
    for (double v : value_)
        out.writeF64(v);
    // The flag decides, not the text itself, because the reader has only the flag to go by.
    if (infor_ & textBFlag)
        writeText(out, textB_);
    if (infor_ & textAFlag)
        writeText(out, textA_);
    return writeColorExtensions(out, extensions_);
}
