#include "document/stored_color.h"

#include <cstring>

namespace {
// The toolkit's colour value: a 32-bit model followed by a union of five 16-bit components.
// The record is that memory image, so the components are moved as they lie, whatever the model.
static_assert(sizeof(QColor) == 16, "the colour record is the toolkit's colour value as laid out in memory");
constexpr int modelBytes = 4;
constexpr int componentOffset = 4;
constexpr int componentBytes = 10;
} // namespace

bool readColorRecord(ByteReader& in, QColor& color)
{
    std::uint8_t bytes[StoredColor::recordBytes];
    if (!in.readRaw(bytes, sizeof bytes))
        return false;
    std::int32_t colourModel =
        std::int32_t(std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) |
                     (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24));
    if (colourModel <= int(QColor::Invalid) || colourModel > int(QColor::ExtendedRgb)) {
        color = QColor();
        return true;
    }
    // A valid model and its components, laid into the colour value as they lie in memory.
    QColor value(Qt::black);
    auto* raw = reinterpret_cast<std::uint8_t*>(&value);
    std::memcpy(raw, &colourModel, modelBytes);
    std::memcpy(raw + componentOffset, bytes + componentOffset, componentBytes);
    color = value;
    return true;
}

bool writeColorRecord(ByteWriter& out, const QColor& color)
{
    std::uint8_t bytes[StoredColor::recordBytes] = {};
    std::int32_t colourModel;
    std::memcpy(&colourModel, reinterpret_cast<const std::uint8_t*>(&color), modelBytes);
    for (int i = 0; i < 4; ++i)
        bytes[i] = std::uint8_t(std::uint32_t(colourModel) >> (8 * i));
    if (colourModel != QColor::Invalid)
        std::memcpy(bytes + componentOffset, reinterpret_cast<const std::uint8_t*>(&color) + componentOffset,
                    componentBytes);
    return out.writeRaw(bytes, sizeof bytes);
}

QColor colorFromPacked(std::uint32_t packed)
{
    return QColor(int(packed & 0xFF), int((packed >> 8) & 0xFF), int((packed >> 16) & 0xFF));
}

bool readPackedColor(ByteReader& in, QColor& color)
{
    std::uint32_t packed;
    if (!in.readU32(packed))
        return false;
    color = colorFromPacked(packed);
    return true;
}

bool writePackedColor(ByteWriter& out, const QColor& color)
{
    QRgb rgb = color.rgb();
    return out.writeU32(std::uint32_t(qRed(rgb)) | (std::uint32_t(qGreen(rgb)) << 8) |
                        (std::uint32_t(qBlue(rgb)) << 16));
}
