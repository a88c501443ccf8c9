#pragma once
// Field-by-field reads of raw little-endian bytes from a device, as every stored format of
// the system is laid out. A read that comes up short leaves its target unchanged and marks
// the reader failed, so record readers can go on field by field and callers test once.
#include <QByteArray>
#include <QIODevice>
#include <cstdint>

class ByteReader {
public:
    explicit ByteReader(QIODevice* device) : dev(device) {}
    // Reads from memory that outlives the reader (much faster than a device for small fields).
    ByteReader(const char* data, qint64 size) : mem(data), memSize(size < 0 ? 0 : size) {}

    // The device, or nullptr for a reader over memory.
    QIODevice* device() const { return dev; }
    // True once any read came up short (or the device was missing).
    bool failed() const { return bad; }
    void clearFailure() { bad = false; }
    void markFailed() { bad = true; }

    qint64 pos() const;
    bool seek(qint64 position);
    // Bytes left before the end of the device, or -1 when the device cannot tell (sequential).
    qint64 remaining() const;
    // False only when n is negative or more than the bytes known to remain.
    bool fits(qint64 n) const;
    bool atEnd() const;

    bool readU8(std::uint8_t& v);
    bool readU16(std::uint16_t& v);
    bool readU16BE(std::uint16_t& v);
    bool readI16(std::int16_t& v);
    bool readU32(std::uint32_t& v);
    bool readI32(std::int32_t& v);
    bool readF32(float& v);
    bool readF64(double& v);
    // Exactly n bytes into dst; on a short read dst may be partly written.
    bool readRaw(void* dst, qint64 n);
    // n bytes into out. The allocation grows with what the device delivers when its size is
    // unknown, and is refused up front when n is more than the bytes known to remain (the
    // device is then left at its end, as after any short read).
    bool readBytes(QByteArray& out, qint64 n);
    bool skip(qint64 n);
    // The next byte without consuming it.
    bool peekU8(std::uint8_t& v) const;

private:
    bool take(void* dst, qint64 n);
    void toEnd();
    QIODevice* dev = nullptr;
    const char* mem = nullptr;
    qint64 memSize = 0;
    qint64 memPos = 0;
    bool bad = false;
};
