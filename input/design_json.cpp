/*
 * Turns design headers, palettes and picture properties into JSON objects, which designJson nests
 * into one. Palette entries all pass through colorDataJson, so a single colour and a whole palette
 * show the same fields. A picture is described by its size and format name, without its pixels.
 * The functions keep no state and only read their arguments.
 */
#include "input/design_json.h"

#include <QJsonArray>

#include "input/color_data.h"
#include "input/file_header.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"

namespace {

// Latin-1 has a character for every byte value, so decoding cannot fail. Null marks a missing text
// and stays distinct from an empty string.
QJsonValue textJson(const std::optional<QByteArray>& text)
{
    return text ? QJsonValue(QString::fromLatin1(*text)) : QJsonValue(QJsonValue::Null);
}

// The zero-filled width of 2 keeps six digits: red 255, green 8, blue 0 gives #ff0800. The
// reserved byte is left out.
QString rgbHex(const tagRGBQUAD& c)
{
    return QStringLiteral("#%1%2%3")
        .arg(c.rgbRed, 2, 16, QLatin1Char('0'))
        .arg(c.rgbGreen, 2, 16, QLatin1Char('0'))
        .arg(c.rgbBlue, 2, 16, QLatin1Char('0'));
}

} // namespace

QJsonObject headerJson(const FileHeader& h)
{
    // The magic bytes are shown as text when printable, else as their hexadecimal value.
    QString magic;
    // The cast to quint8 stops a negative char from being sign-extended, so byte 0xFE is shown as
    // \xfe.
    for (char c : h.magic)
        magic += (c >= 0x20 && c < 0x7F) ? QString(QLatin1Char(c))
                                         : QStringLiteral("\\x%1").arg(quint8(c), 2, 16, QLatin1Char('0'));
    return {{"magic", magic},     {"version", int(h.version)},           {"width", h.width},
            {"height", h.height}, {"bitsPerPixel", int(h.bitsPerPixel)}, {"packMode", int(h.packMode)}};
}

QJsonObject colorDataJson(const ColorData& c)
{
    QJsonArray extensions;
    // The 32-bit unsigned fields go through qint64, so values above the int range stay positive.
    for (const ColorExtension& e : c.extensions())
        extensions.append(QJsonObject{{"tag", qint64(e.tag)},
                                      {"type", qint64(e.type)},
                                      {"count", qint64(e.count)},
                                      {"data", QString::fromLatin1(e.data.toHex())}});
    return {{"textA", textJson(c.textA())}, {"textB", textJson(c.textB())},
            {"extensions", extensions},     {"colorMode", int(c.colorMode())},
            {"infor", int(c.infor())},      {"page", int(c.page())},
            {"number", int(c.number())},    {"reserved", int(c.reserved())},
            {"code", int(c.code())},        {"extend", int(c.extend())},
            {"base", int(c.base())},        {"rgb", rgbHex(c.rgb())},
            {"value1", c.value1()},         {"value2", c.value2()},
            {"value3", c.value3()},         {"value4", c.value4()}};
}

QJsonObject paletteJson(const Palette& p)
{
    QJsonArray entries;
    // Entries are appended in palette order, so the array position is the colour index.
    for (int i = 0; i < Palette::entryCount; ++i)
        entries.append(colorDataJson(*p.entry(i)));
    return {{"currentIndex", int(p.currentIndex())}, {"colourCount", p.colourCount()}, {"entries", entries}};
}

QString pictureFormatName(const ImagingBitmap& b)
{
    // Tested before the depth, so an empty bitmap is "none" whatever depth it reports.
    if (!b.isAllocated())
        return QStringLiteral("none");
    switch (b.bitsPerPixel()) {
    case 1:
        return QStringLiteral("mono1");
    case 4:
        return QStringLiteral("indexed4");
    case 8:
        return QStringLiteral("indexed8");
    case 24:
        return QStringLiteral("bgr24");
    default:
        // Other depths keep their number in the name: 16 gives "depth16".
        return QStringLiteral("depth%1").arg(b.bitsPerPixel());
    }
}

QJsonObject pictureJson(const ImagingBitmap& b)
{
    return {{"width", b.width()}, {"height", b.height()}, {"format", pictureFormatName(b)}};
}

QJsonObject designJson(const FileHeader& header, const Palette& palette, const ImagingBitmap& bitmap)
{
    return {
        {"header", headerJson(header)}, {"palette", paletteJson(palette)}, {"picture", pictureJson(bitmap)}};
}
