#pragma once
// Field-by-field writes of raw little-endian bytes, the twin of ByteReader.
#include <QByteArray>
#include <QIODevice>
#include <cstdint>

class ByteWriter {
public:
    explicit ByteWriter(QIODevice* device) : dev(device) {}
    // Appends to a byte array instead of a device (a record is built whole, then written once).
    explicit ByteWriter(QByteArray* sink) : bytes(sink) {}

    QIODevice* device() const { return dev; }
    // True while every write so far succeeded.
    bool ok() const { return good; }

    bool writeU8(std::uint8_t v);
    bool writeU16(std::uint16_t v);
    bool writeU16BE(std::uint16_t v);
    bool writeI16(std::int16_t v);
    bool writeU32(std::uint32_t v);
    bool writeI32(std::int32_t v);
    bool writeF32(float v);
    bool writeF64(double v);
    bool writeRaw(const void* src, qint64 n);
    bool writeBytes(const QByteArray& bytes) { return writeRaw(bytes.constData(), bytes.size()); }
    // n zero bytes.
    bool writeZeros(qint64 n);

private:
    QIODevice* dev = nullptr;
    QByteArray* bytes = nullptr;
    bool good = true;
};
