/*
 * Packed blocks are built in memory, then read whole, read row by row or passed over, and checked
 * for result, content and stream position. Modes 0 and 7 hold the plane's bytes bare. Mode 2 puts
 * a four-byte length L, low byte first, in front: L below the plane's size announces a zlib stream
 * of L bytes, a larger or equal L the raw plane. The reader takes that size from the caller, so
 * writer and reader must be given the same one.
 */
#include "input/packed_block.h"

#include "input/limits.h"
#include "tests/input/byte_fixture.h"
#include <zlib.h>

#include <gtest/gtest.h>

namespace {
// Runs of seven equal bytes step through 0 to 4, so the sequence repeats after 35: a[6] is 0, a[7]
// is 1, a[35] is 0 again. Such data shrinks well.
QByteArray pattern(int n)
{
    QByteArray a(n, 0);
    for (int i = 0; i < n; ++i)
        a[i] = char((i / 7) % 5);
    return a;
}

// n goes in as the room available and comes back as the length written. compressBound covers the
// worst case, so room cannot run out, and the resize drops the unused rest.
QByteArray zlibOf(const QByteArray& a)
{
    uLongf n = compressBound(uLong(a.size()));
    QByteArray out(int(n), 0);
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &n,
                       reinterpret_cast<const Bytef*>(a.constData()), uLong(a.size())),
              Z_OK);
    out.resize(int(n));
    return out;
}

TEST(PackedBlock, ModeOneFailsWithoutConsuming)
{
    auto buf = readBuffer(Bytes().u32(4).text("abcd").data());
    ByteReader in(buf.get());
    char dst[4];
    EXPECT_FALSE(readPackedBlock(in, dst, 4, PackMode::invalid));
    // The refusal has to come before the length is read, or the position would already be 4.
    EXPECT_EQ(buf->pos(), 0);
    ByteWriter out(buf.get());
    EXPECT_FALSE(writePackedBlock(out, dst, 4, PackMode::invalid));
}

TEST(PackedBlock, RawModesAndStoredLengthEqualToSize)
{
    const QByteArray body("abcdefgh");
    struct Case {
        const char* name;
        int mode;
        QByteArray stored;
    };
    const Case cases[] = {{"mode 0", 0, body},
                          {"mode 7", 7, body},
                          {"mode 2, L = size", 2, Bytes().u32(8).raw(body).data()},
                          // A hostile L above size still means size raw bytes.
                          {"mode 2, L > size", 2, Bytes().u32(1000).raw(body).data()}};
    for (const Case& c : cases) {
        // The tail gives a reader room to go too far. In mode 2 the position must be 12, four
        // length bytes and eight of the body, even where L says 1000.
        auto buf = readBuffer(c.stored + "tail");
        ByteReader in(buf.get());
        QByteArray out;
        ASSERT_TRUE(readPackedBlock(in, out, 8, c.mode)) << c.name;
        EXPECT_EQ(out, body) << c.name;
        EXPECT_EQ(buf->pos(), c.stored.size()) << c.name;
    }
}

TEST(PackedBlock, InflatesWhenStoredLengthIsBelowSize)
{
    const QByteArray plane = pattern(5000);
    const QByteArray packed = zlibOf(plane);
    // Without this the block would take the raw path, since only an L below the size leads to
    // inflating.
    ASSERT_LT(packed.size(), plane.size());
    auto buf = readBuffer(Bytes().u32(quint32(packed.size())).raw(packed).data());
    ByteReader in(buf.get());
    QByteArray out(5000, 'x');
    ASSERT_TRUE(readPackedBlock(in, out.data(), 5000, PackMode::zlib));
    EXPECT_EQ(out, plane);
    EXPECT_TRUE(buf->atEnd());
}

TEST(PackedBlock, ShortCorruptAndHostileBlocksFail)
{
    const QByteArray plane = pattern(5000);
    const QByteArray packed = zlibOf(plane);
    QByteArray corrupt = packed;
    corrupt[packed.size() / 2] = char(corrupt[packed.size() / 2] ^ 0x55);
    struct Case {
        const char* name;
        QByteArray stored;
        std::int64_t size;
        int mode;
    };
    // Deflate yields at most about 1032 bytes for each byte of input, so ten bytes give some 10
    // KB, far from 2^29. The 5001 case asks for one byte more than its stream holds.
    const Case cases[] = {
        {"no length", Bytes().u16(1).data(), 5000, 2},
        {"compressed bytes cut short", Bytes().u32(quint32(packed.size())).raw(packed.left(20)).data(), 5000,
         2},
        {"corrupt stream", Bytes().u32(quint32(corrupt.size())).raw(corrupt).data(), 5000, 2},
        {"stream inflates to less than size", Bytes().u32(quint32(packed.size())).raw(packed).data(), 5001,
         2},
        {"raw bytes cut short", Bytes().u32(5000).raw(plane.left(100)).data(), 5000, 2},
        {"raw mode cut short", plane.left(100), 5000, 0},
        {"size beyond the limit", Bytes().u32(4).text("abcd").data(), Limits::maxPackedBlockBytes + 1, 2},
        // Ten bytes cannot inflate to 512 MiB: refused before anything is allocated.
        {"impossible ratio", Bytes().u32(10).fill(10).data(), std::int64_t(1) << 29, 2},
        {"negative size", Bytes().u32(4).text("abcd").data(), -1, 0},
    };
    for (const Case& c : cases) {
        auto buf = readBuffer(c.stored);
        ByteReader in(buf.get());
        // A failed read must leave the caller's array as it was, even when the failure shows up
        // halfway through the stream.
        QByteArray out("unchanged");
        EXPECT_FALSE(readPackedBlock(in, out, c.size, c.mode)) << c.name;
        EXPECT_EQ(out, QByteArray("unchanged")) << c.name;
    }
}

// A plane of size 0 still takes one byte of data: 1 in mode 0, 4 + 1 = 5 in mode 2. The read must
// step over that byte and stop before the Z.
TEST(PackedBlock, EmptyBlockMovesOneByteBothWays)
{
    for (int mode : {0, 2}) {
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        ByteWriter out(&buf);
        ASSERT_TRUE(writePackedBlock(out, "", 0, mode));
        buf.close();
        EXPECT_EQ(buf.data().size(), mode == 2 ? 5 : 1) << mode;
        QByteArray stored = buf.data() + "Z";
        auto rd = readBuffer(stored);
        ByteReader in(rd.get());
        QByteArray got("x");
        ASSERT_TRUE(readPackedBlock(in, got, 0, mode)) << mode;
        EXPECT_TRUE(got.isEmpty());
        EXPECT_EQ(rd->pos(), stored.size() - 1) << mode;
    }
}

TEST(PackedBlock, WriterPacksWhatShrinksAndStoresTheRestRaw)
{
    QByteArray noise(3000, 0);
    quint32 seed = 12345;
    for (char& c : noise) {
        // The product wraps modulo 2^32, as unsigned arithmetic does. The low bits of such a
        // generator repeat after short periods, so the byte is taken from the top to keep zlib
        // from shrinking it.
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    for (const QByteArray& plane : {pattern(3000), noise}) {
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        ByteWriter out(&buf);
        ASSERT_TRUE(writePackedBlock(out, plane.constData(), plane.size(), PackMode::zlib));
        buf.close();
        const QByteArray stored = buf.data();
        // quint8 comes before the widening because a plain char of 0x80 or more may be negative,
        // and its sign would spread over the higher bytes.
        quint32 length = quint32(quint8(stored[0])) | quint32(quint8(stored[1])) << 8 |
                         quint32(quint8(stored[2])) << 16 | quint32(quint8(stored[3])) << 24;
        EXPECT_EQ(stored.size(), 4 + int(length));
        // Noise does not shrink, so it is stored raw with L = 3000, the plane's size, which is how
        // the reader tells it from a deflated block.
        if (plane == noise)
            EXPECT_EQ(length, 3000u);
        else
            EXPECT_LT(length, 3000u);
        auto rd = readBuffer(stored);
        ByteReader in(rd.get());
        QByteArray back;
        ASSERT_TRUE(readPackedBlock(in, back, plane.size(), PackMode::zlib));
        EXPECT_EQ(back, plane);
    }
}
} // namespace

// The row-by-row read and the pass-over take the same blocks as the whole read, stop at the same
// byte, and refuse what it refuses.
TEST(PackedBlock, RowsAndPassingOverAgreeWithTheWholeRead)
{
    const QByteArray plane = pattern(5000);
    const QByteArray packed = zlibOf(plane);
    struct Case {
        const char* name;
        QByteArray stored;
        int mode;
    };
    const Case cases[] = {
        {"deflated", Bytes().u32(quint32(packed.size())).raw(packed).data(), 2},
        {"raw in mode 2", Bytes().u32(5000).raw(plane).data(), 2},
        {"raw in mode 0", plane, 0},
        {"deflated, cut short", Bytes().u32(quint32(packed.size())).raw(packed.left(20)).data(), 2},
        {"stream inflates short", Bytes().u32(quint32(packed.size())).raw(zlibOf(plane.left(4900))).data(), 2},
        {"raw, cut short", plane.left(4999), 0},
        {"no length", Bytes().u16(1).data(), 2},
        {"impossible ratio", Bytes().u32(2).fill(10).data(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray stored = c.stored + "tail";
        auto wholeBuf = readBuffer(stored);
        ByteReader wholeIn(wholeBuf.get());
        QByteArray whole;
        const bool wholeRead = readPackedBlock(wholeIn, whole, 5000, c.mode);

        auto rowsBuf = readBuffer(stored);
        ByteReader rowsIn(rowsBuf.get());
        QByteArray rows(5000, '\0');
        const bool rowsRead = readPackedRows(rowsIn, 50, 100, c.mode, [&](int y) {
            return reinterpret_cast<quint8*>(rows.data()) + y * 100;
        });
        EXPECT_EQ(rowsRead, wholeRead);

        auto skipBuf = readBuffer(stored);
        ByteReader skipIn(skipBuf.get());
        const bool skipped = skipPackedBlock(skipIn, 5000, c.mode);
        // The pass-over is held to the whole read only where that succeeds. Elsewhere it may still
        // succeed, as it does not look inside the stream.
        if (wholeRead) {
            EXPECT_EQ(rows, whole);
            EXPECT_EQ(rowsBuf->pos(), wholeBuf->pos());
            EXPECT_TRUE(skipped);
            EXPECT_EQ(skipBuf->pos(), wholeBuf->pos());
        }
    }
    // Passing over does not inflate, so a damaged stream of the right length passes.
    QByteArray corrupt = packed;
    corrupt[corrupt.size() / 2] = char(corrupt[corrupt.size() / 2] ^ 0x55);
    auto buf = readBuffer(Bytes().u32(quint32(corrupt.size())).raw(corrupt).data());
    ByteReader in(buf.get());
    EXPECT_TRUE(skipPackedBlock(in, 5000, 2));
    EXPECT_TRUE(buf->atEnd());
}
