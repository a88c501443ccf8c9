/*
 * Appends fields in chained calls, splitting wider integers into single bytes by shifts so that
 * the result does not depend on the host's byte order, and offers the finished array as an open
 * device.
 */
#pragma once
// Builds byte fixtures field by field, in the stored little-endian forms.
#include <QBuffer>
#include <QByteArray>
#include <cstdint>
#include <cstring>
#include <memory>

class Bytes {
public:
    Bytes& u8(std::uint8_t v)
    {
        b.append(char(v));
        return *this;
    }
    Bytes& u16(std::uint16_t v) { return u8(std::uint8_t(v)).u8(std::uint8_t(v >> 8)); }
    Bytes& u16be(std::uint16_t v) { return u8(std::uint8_t(v >> 8)).u8(std::uint8_t(v)); }
    Bytes& u32(std::uint32_t v) { return u16(std::uint16_t(v)).u16(std::uint16_t(v >> 16)); }
    Bytes& f64(double v)
    {
        std::uint64_t u;
        // Copies the bit pattern, not the rounded value: -2.5 is 0xC004000000000000 and is stored
        // as six zero bytes, then 04 C0.
        std::memcpy(&u, &v, 8);
        return u32(std::uint32_t(u)).u32(std::uint32_t(u >> 32));
    }
    Bytes& text(const char* s)
    {
        // strlen stops at the first zero byte, so the terminator is not stored.
        b.append(s, int(std::strlen(s)));
        return *this;
    }
    Bytes& raw(const QByteArray& a)
    {
        b.append(a);
        return *this;
    }
    Bytes& fill(int n, char c = 0)
    {
        b.append(QByteArray(n, c));
        return *this;
    }
    const QByteArray& data() const { return b; }
    int size() const { return b.size(); }

private:
    QByteArray b;
};

// A read-only buffer over a copy of the bytes.
inline std::unique_ptr<QBuffer> readBuffer(const QByteArray& bytes)
{
    auto buf = std::make_unique<QBuffer>();
    buf->setData(bytes);
    buf->open(QIODevice::ReadOnly);
    return buf;
}
