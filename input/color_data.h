#pragma once
// One entry of a colour table: the RGB value that is shown, and everything the design editor
// keeps beside it (chart page and number, codes, texts, typed extra data, the colour model
// and its components). Only rgb is used for rendering; the rest is kept as read so that the
// stream stays in step and a writer can store it again.
#include "input/byte_reader.h"
#include "input/byte_writer.h"
#include <QByteArray>
#include <QColor>
#include <QMetaType>
#include <QObject>
#include <QVector>
#include <cstdint>
#include <optional>

// Colour model of value1..value3. Stored as a byte, so any value 0..255 may occur.
enum TColorMode : qint32 {
    ColorModeRgb = 0,      // red, green, blue, 0-255 each
    ColorModeInverted = 1, // each value is 255 minus the colour component
    ColorModeHls = 2,      // hue in degrees, lightness and saturation 0-1
};
Q_DECLARE_METATYPE(TColorMode)

// Four bytes in memory order blue, green, red, reserved.
struct tagRGBQUAD {
    quint8 rgbBlue = 0;
    quint8 rgbGreen = 0;
    quint8 rgbRed = 0;
    quint8 rgbReserved = 0;
    friend bool operator==(const tagRGBQUAD& a, const tagRGBQUAD& b)
    {
        return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed &&
               a.rgbReserved == b.rgbReserved;
    }
    friend bool operator!=(const tagRGBQUAD& a, const tagRGBQUAD& b) { return !(a == b); }
};
Q_DECLARE_METATYPE(tagRGBQUAD)

// A chart reference; declared for completeness, unused by the system.
struct PrinterColor {
    Q_GADGET
    Q_PROPERTY(quint16 page MEMBER page)
    Q_PROPERTY(quint8 number MEMBER number)
public:
    quint16 page = 0;
    quint8 number = 0;
};
Q_DECLARE_METATYPE(PrinterColor)

// Typed extra data of a colour: count elements of the type's element size.
struct ColorExtension {
    quint32 tag = 0;
    quint32 type = 0;
    quint32 count = 0;
    QByteArray data;
    // Bytes of one element: types 1, 2 -> 1; 3, 6 -> 2; 4, 5 -> 4; any other type 0 (unknown).
    static int elementSize(quint32 type);
    friend bool operator==(const ColorExtension& a, const ColorExtension& b)
    {
        return a.tag == b.tag && a.type == b.type && a.count == b.count && a.data == b.data;
    }
};

class ColorData : public QObject {
    Q_OBJECT
    Q_PROPERTY(TColorMode colorMode READ colorMode WRITE setColorMode)
    Q_PROPERTY(quint16 infor READ infor WRITE setInfor)
    Q_PROPERTY(quint16 page READ page WRITE setPage)
    Q_PROPERTY(quint8 number READ number WRITE setNumber)
    Q_PROPERTY(quint8 reserved READ reserved WRITE setReserved)
    Q_PROPERTY(quint16 code READ code WRITE setCode)
    Q_PROPERTY(quint16 extend READ extend WRITE setExtend)
    Q_PROPERTY(quint16 base READ base WRITE setBase)
    Q_PROPERTY(tagRGBQUAD rgb READ rgb WRITE setRgb)
    Q_PROPERTY(double value1 READ value1 WRITE setValue1)
    Q_PROPERTY(double value2 READ value2 WRITE setValue2)
    Q_PROPERTY(double value3 READ value3 WRITE setValue3)
    Q_PROPERTY(double value4 READ value4 WRITE setValue4)
    Q_PROPERTY(quint16 knid READ knid WRITE setKnid)
    Q_PROPERTY(quint16 protect READ protect WRITE setProtect)
    Q_PROPERTY(QColor color READ color)
    Q_PROPERTY(int clipboardSize READ clipboardSize)

public:
    // infor bits.
    static constexpr quint16 kindMask = 0x000F;
    static constexpr quint16 textBFlag = 0x1000;
    static constexpr quint16 textAFlag = 0x2000;
    static constexpr quint16 flag4000 = 0x4000;
    static constexpr quint16 protectFlag = 0x8000;

    explicit ColorData(QObject* parent = nullptr);
    ~ColorData() override;

    TColorMode colorMode() const { return colorMode_; }
    void setColorMode(TColorMode mode) { colorMode_ = mode; }
    quint16 infor() const { return infor_; }
    // v < 16 is stored as it is; 16..127 as (v & 15) | 0x4000; 128 and above as (v & 15) | 0xC000.
    void setInfor(quint16 v);
    quint16 page() const { return page_; }
    void setPage(quint16 v) { page_ = v; }
    quint8 number() const { return number_; }
    void setNumber(quint8 v) { number_ = v; }
    quint8 reserved() const { return reserved_; }
    void setReserved(quint8 v) { reserved_ = v; }
    quint16 code() const { return code_; }
    void setCode(quint16 v) { code_ = v; }
    quint16 extend() const { return extend_; }
    void setExtend(quint16 v) { extend_ = v; }
    quint16 base() const { return base_; }
    void setBase(quint16 v) { base_ = v; }
    tagRGBQUAD rgb() const { return rgb_; }
    void setRgb(tagRGBQUAD v) { rgb_ = v; }
    double value1() const { return value_[0]; }
    double value2() const { return value_[1]; }
    double value3() const { return value_[2]; }
    double value4() const { return value_[3]; }
    // Value setters: store the value, update rgb from the colour model (value1..3), then turn
    // the entry into a plain colour (see clearChartData).
    void setValue1(double v) { setValue(0, v); }
    void setValue2(double v) { setValue(1, v); }
    void setValue3(double v) { setValue(2, v); }
    void setValue4(double v) { setValue(3, v); }
    // infor without bit 15; writing replaces those 15 bits.
    quint16 knid() const { return infor_ & 0x7FFF; }
    void setKnid(quint16 v) { infor_ = quint16((infor_ & 0x8000) | (v & 0x7FFF)); }
    // Bit 15 of infor; writing v stores v << 15 over bit 15.
    quint16 protect() const { return infor_ >> 15; }
    void setProtect(quint16 v) { infor_ = quint16((infor_ & 0x7FFF) | ((v << 15) & 0x8000)); }
    // Opaque colour of rgb.
    QColor color() const { return QColor(rgb_.rgbRed, rgb_.rgbGreen, rgb_.rgbBlue); }
    // 87, plus length + 9 per present text, plus 12 + sum(12 + count x element size) when
    // there are extensions.
    int clipboardSize() const;

    // Texts: none, or an 8-bit text (possibly empty). Setting one also sets or clears its
    // infor flag (0x2000 for textA, 0x1000 for textB) so that a writer stores it.
    const std::optional<QByteArray>& textA() const { return textA_; }
    const std::optional<QByteArray>& textB() const { return textB_; }
    void setTextA(const std::optional<QByteArray>& text);
    void setTextB(const std::optional<QByteArray>& text);
    const QVector<ColorExtension>& extensions() const { return extensions_; }
    void setExtensions(const QVector<ColorExtension>& list) { extensions_ = list; }

    // Reads one colour record of layout 0, 1 or 2 (2 and above all mean 2), after freeing the
    // texts and emptying the extensions. A field whose bytes cannot be read keeps its value;
    // returns false when any read came up short.
    bool read(ByteReader& in, int layout);
    // Writes the record in layout 2, the form read(in, 2) reads back.
    bool write(ByteWriter& out) const;

    // A plain colour: no texts, no extensions, only bit 15 of infor kept, chart and code fields
    // and colorMode 0, rgb (blue, green, red, 0), value1..3 = red, green, blue, value4 = 999.
    void resetToRgb(int red, int green, int blue);
    // From an 8-byte colour record of the oldest design files: kind, 6-bit red, green, blue,
    // u16 page, number, unused.
    void setFromOldRecord(const quint8* record);
    // Kind 1 becomes kind 3 with its chart page renumbered through the page table; kind 2
    // becomes kind 4 with page + 1000; other kinds are left alone.
    void normaliseKind();

    // The chart page table used by normaliseKind (148 ascending entries).
    static const quint16* kindOnePageTable(int* count);

private:
    void setValue(int i, double v);
    void clearChartData();
    bool readLayout0(ByteReader& in);
    bool readLayout1(ByteReader& in);
    bool readLayout2(ByteReader& in);

    std::optional<QByteArray> textA_;
    std::optional<QByteArray> textB_;
    QVector<ColorExtension> extensions_;
    TColorMode colorMode_ = ColorModeRgb;
    quint16 infor_ = 0;
    quint16 page_ = 0;
    quint8 number_ = 0;
    quint8 reserved_ = 0;
    quint16 code_ = 0;
    quint16 extend_ = 0;
    quint16 base_ = 0;
    tagRGBQUAD rgb_;
    double value_[4] = {999.0, 999.0, 999.0, 999.0};
};

// Reads an extension list (marker byte 50 or 255, u32 count, entries) into list. Any other
// marker, or no byte at all, leaves the stream where it was and the list empty.
void readColorExtensions(ByteReader& in, QVector<ColorExtension>& list);
// Writes the list with marker 255 (also when empty, so the reader never mistakes the next
// record's first byte for a marker).
bool writeColorExtensions(ByteWriter& out, const QVector<ColorExtension>& list);
