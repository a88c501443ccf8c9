// The in-place inflate answers every stream as zlib's one-call uncompress does (a full
// destination is accepted whether or not the stream goes on; a corrupt or short one is not),
// whichever of its two inflaters takes the stream, whole or row by row.
#include "input/inflate.h"

#include <QByteArray>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

QByteArray pattern(int n)
{
    QByteArray a(n, 0);
    for (int i = 0; i < n; ++i)
        a[i] = char((i / 7) % 5);
    return a;
}

QByteArray noise(int n)
{
    std::mt19937 rng(7);
    QByteArray a(n, 0);
    for (char& c : a)
        c = char(rng() & 0x3F); // some redundancy, so the stream mixes literals and matches
    return a;
}

QByteArray zlibOf(const QByteArray& a, int level = Z_DEFAULT_COMPRESSION)
{
    uLongf n = compressBound(uLong(a.size()));
    QByteArray out(int(n), 0);
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                        reinterpret_cast<const Bytef*>(a.constData()), uLong(a.size()), level),
              Z_OK);
    out.resize(int(n));
    return out;
}

QByteArray flipped(QByteArray a, int at)
{
    a[at] = char(a[at] ^ 0x55);
    return a;
}

const quint8* bytes(const QByteArray& a)
{
    return reinterpret_cast<const quint8*>(a.constData());
}

// What uncompress makes of the stream for a destination of size bytes.
bool reference(const QByteArray& stream, std::int64_t size, QByteArray& out)
{
    out = QByteArray(int(size), '\0');
    uLongf produced = uLongf(size);
    const int rc =
        uncompress(reinterpret_cast<Bytef*>(out.data()), &produced, bytes(stream), uLong(stream.size()));
    return (rc == Z_OK && std::int64_t(produced) == size) || rc == Z_BUF_ERROR;
}

struct Case {
    const char* name;
    QByteArray stream;
    std::int64_t size;
    bool accepted;
};

std::vector<Case> cases()
{
    const QByteArray plane = pattern(5000);
    const QByteArray packed = zlibOf(plane);
    const QByteArray big = noise(300000);
    return {
        {"whole stream", packed, 5000, true},
        {"stream longer than the destination", packed, 4000, true},
        {"stream shorter than the destination", packed, 5100, false},
        {"stored blocks", zlibOf(plane, 0), 5000, true},
        {"several hundred kilobytes", zlibOf(big), big.size(), true},
        {"corrupt in the middle", flipped(packed, packed.size() / 2), 5000, false},
        {"wrong check value", flipped(packed, packed.size() - 1), 5000, false},
        // The check value lies past what the destination needs and is never looked at.
        {"wrong check value, destination full before it", flipped(packed, packed.size() - 1), 4000, true},
        {"check value cut off", packed.left(packed.size() - 4), 5000, true},
        {"cut inside the data", packed.left(packed.size() / 2), 5000, false},
        {"bytes after the stream", packed + QByteArray(40, 'x'), 5000, true},
        {"bad header", flipped(packed, 0), 5000, false},
        {"no input", QByteArray(), 5000, false},
    };
}

TEST(Inflate, WholeAndRowByRowAnswerAsUncompressDoes)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        QByteArray expected;
        ASSERT_EQ(reference(c.stream, c.size, expected), c.accepted);

        QByteArray whole(int(c.size), '\0');
        EXPECT_EQ(
            inflateInto(bytes(c.stream), c.stream.size(), reinterpret_cast<quint8*>(whole.data()), c.size),
            c.accepted);
        if (c.accepted) {
            EXPECT_EQ(whole, expected);
        }

        // Rows of 100 bytes (the sizes above are multiples of it), each complete before the next.
        const int rowBytes = 100;
        const int rows = int(c.size / rowBytes);
        QByteArray byRows(int(c.size), '\0');
        int done = 0;
        const bool accepted = inflateRows(
            bytes(c.stream), c.stream.size(), rows, rowBytes,
            [&](int y) { return reinterpret_cast<quint8*>(byRows.data()) + std::int64_t(y) * rowBytes; },
            [&](int y) { EXPECT_EQ(y, done++); });
        EXPECT_EQ(accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(done, rows);
            EXPECT_EQ(byRows, expected);
        }
    }
}

TEST(Inflate, EmptyDestinationsNeedNoStream)
{
    EXPECT_TRUE(inflateInto(nullptr, 0, nullptr, 0));
    EXPECT_FALSE(inflateInto(nullptr, 0, nullptr, -1));
    EXPECT_TRUE(inflateRows(nullptr, 0, 0, 100, [](int) { return nullptr; }));
    EXPECT_FALSE(inflateRows(nullptr, 0, -1, 100, [](int) { return nullptr; }));
}

} // namespace
