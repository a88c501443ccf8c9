#include <gtest/gtest.h>

#include <QBuffer>

#include <random>
#include <vector>

#include "input/lzw.h"
#include "tests/input/lzw_encoder.h"

namespace {

struct Decoded {
    std::int64_t result;
    QByteArray out;
    qint64 devicePos;
};

Decoded decode(const QByteArray& data, std::int64_t capacity, std::int64_t limit = -1)
{
    QByteArray copy = data;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    ByteReader in(&buf);
    std::vector<std::uint8_t> dest(std::size_t(capacity) + 1, 0xEE);
    const std::int64_t r =
        limit < 0 ? decodeLzw(in, dest.data(), capacity) : decodeLzwBounded(in, dest.data(), capacity, limit);
    EXPECT_EQ(dest[std::size_t(capacity)], 0xEE) << "wrote past the capacity";
    QByteArray out(reinterpret_cast<const char*>(dest.data()), int(capacity));
    return {r, out, buf.pos()};
}

QByteArray sample(int n, int alphabet, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char(rng() % alphabet));
    return b;
}

} // namespace

// Each 9-bit code is its high bit followed by its low byte, least significant bit first:
// clear, 'A', end.
TEST(Lzw, NineBitCodesTakeTheHighBitFirst)
{
    const QByteArray data("\x04\x01\x04\x0D\x00\x00", 6);
    const Decoded d = decode(data, 1);
    EXPECT_EQ(d.result, 6);
    EXPECT_EQ(d.out, QByteArray("A"));
}

TEST(Lzw, RoundTripsThroughEveryCodeWidth)
{
    // Random bytes of a small alphabet grow the table through 10, 11 and 12 bits and past a
    // clear; repetitive data exercises codes defined by the code just read.
    for (const QByteArray& plain :
         {sample(200000, 7, 1), sample(5000, 256, 2), QByteArray(30000, 'x'), QByteArray("abababababab")}) {
        const QByteArray data = testlzw::encode(plain);
        const Decoded d = decode(data, plain.size());
        EXPECT_EQ(d.result, data.size());
        EXPECT_EQ(d.out, plain);
        const Decoded b = decode(data, plain.size(), data.size());
        EXPECT_EQ(b.result, plain.size());
        EXPECT_EQ(b.out, plain);
    }
}

TEST(Lzw, UnboundedCountsWhatItTookAndBoundedStopsAtTheLimit)
{
    const QByteArray plain = sample(3000, 5, 3);
    const QByteArray data = testlzw::encode(plain, 100);
    const QByteArray trailing(10000, '\x55');
    // The unbounded variant reads ahead in chunks but reports only the bytes of the data.
    const Decoded d = decode(data + trailing, plain.size());
    EXPECT_EQ(d.result, data.size());
    EXPECT_GT(d.devicePos, data.size());
    // The bounded variant never fetches past its limit.
    const Decoded b = decode(data + trailing, plain.size(), data.size());
    EXPECT_EQ(b.result, plain.size());
    EXPECT_EQ(b.devicePos, data.size());
}

TEST(Lzw, EndCodeSkipsTheRestOfTheSubBlocks)
{
    testlzw::CodeList codes{{{256, 9}, {'Q', 9}, {257, 9}, {'R', 9}, {'S', 9}}};
    QByteArray data = testlzw::pack(codes, 2); // the end code is followed by more blocks
    data += QByteArray("\x03xyz\x00", 5);      // and a further sub-block after the first end
    const Decoded d = decode(data, 1);
    // Everything up to the first empty sub-block is consumed.
    EXPECT_EQ(d.out, QByteArray("Q"));
    EXPECT_EQ(d.result, testlzw::pack(codes, 2).size());
}

TEST(Lzw, InvalidStreamsAreRefused)
{
    using testlzw::CodeList;
    struct Case {
        const char* name;
        QByteArray data;
        std::int64_t capacity;
    };
    CodeList overflow{{{256, 9}, {'a', 9}}};
    {
        int width = 9, limit = 512, next = 258;
        for (int i = 0; i < 4000; ++i) { // 'a' again and again: each defines one more code
            overflow.codes.push_back({'a', width});
            if (++next == limit && width < 12) {
                ++width;
                limit *= 2;
            }
        }
        overflow.codes.push_back({257, width});
    }
    const std::vector<Case> cases = {
        {"no-clear-first", testlzw::pack(CodeList{{{'A', 9}, {257, 9}}}), 4},
        {"empty-data", QByteArray(1, '\0'), 4},
        {"first-code-after-clear-not-a-byte", testlzw::pack(CodeList{{{256, 9}, {300, 9}, {257, 9}}}), 4},
        {"first-code-after-clear-is-next-free", testlzw::pack(CodeList{{{256, 9}, {258, 9}, {257, 9}}}), 4},
        {"code-beyond-next-free", testlzw::pack(CodeList{{{256, 9}, {'A', 9}, {259, 9}, {257, 9}}}), 8},
        {"table-overflow", testlzw::pack(overflow), 8000},
        {"output-past-plane", testlzw::encode(QByteArray(100, 'z')), 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.data, c.capacity).result, -1) << c.name;
        EXPECT_EQ(decode(c.data, c.capacity, c.data.size()).result, -1) << c.name << " (bounded)";
    }
}

// Data that ends before its end code: the unbounded variant takes it only when the stream ends
// with a full destination; the bounded variant reports what it decoded, which the caller
// compares with the plane's size.
TEST(Lzw, DataEndingBeforeTheEndCode)
{
    const QByteArray plain = sample(500, 4, 9);
    const QByteArray whole = testlzw::encode(plain);
    const QByteArray cut = whole.left(200);
    EXPECT_EQ(decode(cut, 500).result, -1);
    const Decoded partial = decode(cut, 500, cut.size());
    EXPECT_GT(partial.result, 0);
    EXPECT_LT(partial.result, 500);
    EXPECT_EQ(partial.out.left(int(partial.result)), plain.left(int(partial.result)));
    EXPECT_LT(decode(whole, 500, whole.size() - 10).result, 500);
    EXPECT_EQ(decode(QByteArray("\x20\x01\x04", 3), 4).result, -1); // clear, then the sub-block is short
    EXPECT_EQ(decode(QByteArray("\x20\x01\x04", 3), 4, 3).result, 0);

    // Every code but the end code and the closing empty sub-block: the whole plane is there.
    testlzw::CodeList codes = testlzw::encodeCodes(plain);
    codes.codes.pop_back();
    const QByteArray noEnd = testlzw::pack(codes, 255, false);
    const Decoded all = decode(noEnd + QByteArray(20, '\x07'), 500, noEnd.size());
    EXPECT_EQ(all.result, 500);
    EXPECT_EQ(all.out, plain);
    // Unbounded, the data runs to the end of the stream: everything is taken when the plane is
    // full, also when the last sub-block's length promises more than the stream holds.
    QByteArray promising = testlzw::pack(codes, 40, false);
    int last = 0;
    for (int at = 0; at < promising.size(); at += 1 + std::uint8_t(promising[at]))
        last = at;
    promising[last] = char(std::uint8_t(promising[last]) + 1);
    for (const QByteArray& data : {noEnd, promising}) {
        const Decoded whole = decode(data, 500);
        EXPECT_EQ(whole.result, data.size());
        EXPECT_EQ(whole.out, plain);
    }
    // A plane larger than the data is left short and refused.
    EXPECT_EQ(decode(noEnd, 501).result, -1);
}
