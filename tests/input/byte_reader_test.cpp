/*
 * Holds the reader and the writer to one shared byte array, so both must agree on the same stored
 * layout. readFields takes the values in the order in which the array was built, then asks for one
 * more than there is; it runs over a buffer, plain memory and a sequential device. Further tests
 * ask for more bytes than the data holds and write to a null device.
 */
#include "input/byte_reader.h"

#include "input/byte_writer.h"
#include "tests/input/byte_fixture.h"

#include <gtest/gtest.h>

namespace {
// A device that cannot tell its size, like a pipe.
class PipeDevice : public QIODevice {
public:
    explicit PipeDevice(const QByteArray& d) : data(d) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    // The base class counts the bytes QIODevice has already fetched into its own buffer; at has
    // moved past those, so they would be missing from the sum.
    qint64 bytesAvailable() const override { return data.size() - at + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        qint64 n = std::min<qint64>(max, data.size() - at);
        memcpy(out, data.constData() + at, size_t(n));
        at += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data;
    qint64 at = 0;
};

// 0x1234 is stored as 34 12 and again as 12 34, which tells the two byte orders apart. The array
// is 1 + 2 + 2 + 4 + 8 + 3 = 20 bytes long.
const QByteArray fields =
    Bytes().u8(0xAB).u16(0x1234).u16be(0x1234).u32(0xDEADBEEF).f64(-2.5).text("xyz").data();

void readFields(ByteReader& in)
{
    std::uint8_t a = 0, p = 0;
    std::uint16_t b = 0, c = 0;
    std::int32_t d = 0;
    double e = 0;
    // Peeking must not consume the byte: readU8 below has to return the same 0xAB.
    EXPECT_TRUE(in.peekU8(p));
    EXPECT_EQ(p, 0xAB);
    EXPECT_TRUE(in.readU8(a));
    EXPECT_TRUE(in.readU16(b));
    EXPECT_TRUE(in.readU16BE(c));
    EXPECT_TRUE(in.readI32(d));
    EXPECT_TRUE(in.readF64(e));
    EXPECT_EQ(a, 0xAB);
    EXPECT_EQ(b, 0x1234);
    EXPECT_EQ(c, 0x1234);
    EXPECT_EQ(d, std::int32_t(0xDEADBEEF));
    EXPECT_EQ(e, -2.5);
    QByteArray t;
    EXPECT_TRUE(in.readBytes(t, 3));
    EXPECT_EQ(t, QByteArray("xyz"));
    EXPECT_FALSE(in.failed());
    // A short read keeps the target, marks the reader and leaves it at the end.
    std::uint32_t keep = 7;
    EXPECT_FALSE(in.readU32(keep));
    EXPECT_EQ(keep, 7u);
    EXPECT_TRUE(in.failed());
    EXPECT_TRUE(in.atEnd());
    EXPECT_FALSE(in.peekU8(p));
}

TEST(ByteReader, SameFieldsFromDeviceMemoryAndPipe)
{
    auto buf = readBuffer(fields);
    ByteReader device(buf.get());
    EXPECT_EQ(device.remaining(), fields.size());
    readFields(device);

    ByteReader memory(fields.constData(), fields.size());
    readFields(memory);

    PipeDevice pipe(fields);
    ByteReader sequential(&pipe);
    EXPECT_EQ(sequential.remaining(), -1);
    readFields(sequential);
}

TEST(ByteReader, HostileLengthsAllocateNothing)
{
    const QByteArray data(10, 'a');
    auto buf = readBuffer(data);
    ByteReader in(buf.get());
    QByteArray out("kept");
    EXPECT_FALSE(in.readBytes(out, qint64(1) << 40));
    EXPECT_EQ(out, QByteArray("kept"));
    EXPECT_TRUE(in.atEnd()); // as after any short read

    ByteReader mem(data.constData(), data.size());
    EXPECT_FALSE(mem.skip(11));
    EXPECT_TRUE(mem.atEnd());
    ByteReader mem2(data.constData(), data.size());
    EXPECT_TRUE(mem2.skip(4));
    EXPECT_EQ(mem2.pos(), 4);
    EXPECT_TRUE(mem2.seek(9));
    EXPECT_FALSE(mem2.seek(11));
    // Position 9 of 10 leaves one byte. This also shows that the refused seek(11) did not move the
    // reader, since at the end fits(1) would fail.
    EXPECT_FALSE(mem2.fits(2));
    EXPECT_TRUE(mem2.fits(1));

    // From a pipe the buffer grows with what arrives, and a long claim fails at the end.
    PipeDevice pipe(QByteArray(3 << 20, 'p'));
    ByteReader seq(&pipe);
    EXPECT_FALSE(seq.readBytes(out, qint64(1) << 30));
    EXPECT_EQ(out, QByteArray("kept"));
}

TEST(ByteWriter, FieldsToDeviceAndArray)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QByteArray array;
    // out is a copy of a writer, yet the bytes still reach buf and array, because the writers were
    // given their addresses.
    for (ByteWriter out : {ByteWriter(&buf), ByteWriter(&array)}) {
        out.writeU8(0xAB);
        out.writeU16(0x1234);
        out.writeU16BE(0x1234);
        out.writeU32(0xDEADBEEF);
        out.writeF64(-2.5);
        out.writeRaw("xyz", 3);
        EXPECT_TRUE(out.ok());
    }
    EXPECT_EQ(buf.data(), fields);
    EXPECT_EQ(array, fields);
    // The cast selects the constructor that takes a device; a bare nullptr would not name a
    // pointer type.
    ByteWriter none(static_cast<QIODevice*>(nullptr));
    EXPECT_FALSE(none.writeU8(1));
    EXPECT_FALSE(none.ok());
}
} // namespace
