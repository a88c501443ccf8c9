/*
 * Fills, stores and exports a table of 256 colour objects made once and then changed in place, so
 * pointers from entry() stay valid as long as the palette. The layout 2 read and the write take
 * the same fields in the same order and must change together. The device overloads wrap the device
 * and pass on to the stream ones.
 */
#include "input/palette.h"

#include <algorithm>

Palette::Palette(QObject* parent) : QObject(parent)
{
    for (ColorData*& e : entries)
        e = new ColorData(this);
}

// The entries are children and go with the palette.
Palette::~Palette() = default;

void Palette::setCurrentIndex(quint16 i)
{
    current = i;
    if (count <= int(i))
        count = int(i) + 1;
}

bool Palette::read(ByteReader& in, int layout)
{
    // An earlier failure is set aside so that the result speaks for this block alone, then marked
    // again below so the caller still sees it.
    bool failedBefore = in.failed();
    in.clearFailure();
    if (layout >= 2) {
        quint32 ignored;
        quint16 index = current, colours = quint16(count);
        in.readU32(ignored);
        if (in.readU16(index))
            current = index;
        if (in.readU16(colours))
            count = colours;
    } else {
        count = entryCount;
    }
    for (ColorData* e : entries)
        e->read(in, layout);
    bool ok = !in.failed();
    if (failedBefore)
        in.markFailed();
    return ok;
}

bool Palette::read(QIODevice* device, int layout)
{
    ByteReader in(device);
    return read(in, layout);
}

bool Palette::write(ByteWriter& out) const
{
    out.writeU32(0);
    out.writeU16(current);
    out.writeU16(quint16(count));
    for (const ColorData* e : entries)
        e->write(out);
    return out.ok();
}

bool Palette::write(QIODevice* device) const
{
    // Built whole and written once: a block is some 15 KB of small fields.
    QByteArray block;
    block.reserve(16 * 1024);
    ByteWriter sink(&block);
    ByteWriter out(device);
    // If building the block fails, && stops before any of it reaches the device.
    return write(sink) && out.writeBytes(block);
}

void Palette::setEntryRgb(int i, int red, int green, int blue)
{
    if (ColorData* e = entry(i))
        e->resetToRgb(red, green, blue);
}

void Palette::rgbTable(quint8* out, int n) const
{
    n = std::clamp(n, 0, entryCount);
    for (int i = 0; i < n; ++i) {
        tagRGBQUAD q = entries[i]->rgb();
        out[4 * i] = q.rgbBlue;
        out[4 * i + 1] = q.rgbGreen;
        out[4 * i + 2] = q.rgbRed;
        out[4 * i + 3] = q.rgbReserved;
    }
}

void Palette::setFromOldRecords(const quint8* records, int n)
{
    entries[0]->resetToRgb(0, 0, 0);
    for (int i = 1; i < entryCount; ++i) {
        // With n = 15, entries 1 to 15 take records 0 to 14 and entry 16 becomes grey (16, 16,
        // 16).
        if (i <= n)
            entries[i]->setFromOldRecord(records + 8 * (i - 1));
        else
            entries[i]->resetToRgb(i, i, i);
    }
}
