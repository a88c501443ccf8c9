#pragma once
// The 256-entry colour table of a design or document, with its current colour and the number
// of colours in use, and its stored palette block.
#include "input/byte_reader.h"
#include "input/byte_writer.h"
#include "input/color_data.h"
#include <QObject>
#include <array>
#include <cstdint>

class Palette : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint16 currentIndex READ currentIndex)
    Q_PROPERTY(int colourCount READ colourCount)

public:
    static constexpr int entryCount = 256;

    explicit Palette(QObject* parent = nullptr);
    ~Palette() override;

    ColorData* entry(int i) { return (i >= 0 && i < entryCount) ? entries[i] : nullptr; }
    const ColorData* entry(int i) const { return (i >= 0 && i < entryCount) ? entries[i] : nullptr; }

    quint16 currentIndex() const { return current; }
    // currentIndex = i; colourCount grows to i + 1 when it is not above i.
    void setCurrentIndex(quint16 i);
    int colourCount() const { return count; }
    void setColourCount(int n) { count = n; }

    // Reads a palette block: layout 2 is u32 ignored, u16 currentIndex, u16 colourCount and 256
    // records of layout 2; layouts 0 and 1 are 256 records, colourCount becomes 256 and
    // currentIndex stays. Reports nothing on its own (a short field keeps its value); the
    // result says whether every read succeeded, for callers that want a reason.
    bool read(ByteReader& in, int layout);
    bool read(QIODevice* device, int layout);
    // Writes the block in layout 2, the form read(in, 2) reads back.
    bool write(ByteWriter& out) const;
    bool write(QIODevice* device) const;

    // Entry i becomes the plain colour (red, green, blue); i outside 0..255 is ignored.
    void setEntryRgb(int i, int red, int green, int blue);
    // The rgb of entries 0..n-1 as 4-byte values (blue, green, red, reserved) into out, which
    // holds 4 x n bytes; n is clamped to 0..256.
    void rgbTable(quint8* out, int n) const;
    // Entry 0 black, entry i (1..255) old record i-1 (8 bytes each) when i <= n, else the grey
    // (i, i, i). records holds n x 8 bytes.
    void setFromOldRecords(const quint8* records, int n);

private:
    std::array<ColorData*, entryCount> entries{};
    quint16 current = 1;
    int count = 2;
};
