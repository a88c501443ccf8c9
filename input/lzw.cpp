#include "input/lzw.h"

#include <algorithm>
#include <array>

namespace {

constexpr int clearCode = 256;
constexpr int endCode = 257;
constexpr int firstFreeCode = 258;
constexpr int tableSize = 4096;
constexpr int maxCodeWidth = 12;
constexpr int chunkSize = 4096;

// Bytes of the stream in chunks of up to 4096, never more than `limit` in total.
class ChunkSource {
public:
    ChunkSource(ByteReader& in, std::int64_t limit) : in_(in), limit_(limit) {}

    // Next byte, or -1 when the stream (or the limit) is exhausted.
    int next()
    {
        if (pos_ == len_ && !refill())
            return -1;
        ++taken_;
        return chunk_[pos_++];
    }
    std::int64_t taken() const { return taken_; }

private:
    bool refill()
    {
        std::int64_t want = chunkSize;
        if (limit_ >= 0)
            want = std::min<std::int64_t>(want, limit_ - fetched_);
        // A chunk cut short by the end of the stream is used as far as it goes.
        const qint64 left = in_.remaining();
        if (left >= 0)
            want = std::min<std::int64_t>(want, left);
        if (want <= 0)
            return false;
        qint64 n = want;
        if (left >= 0) {
            if (!in_.readRaw(chunk_.data(), want))
                return false;
        } else if (!in_.device() ||
                   (n = in_.device()->read(reinterpret_cast<char*>(chunk_.data()), want)) <= 0) {
            return false;
        }
        fetched_ += n;
        len_ = int(n);
        pos_ = 0;
        return true;
    }

    ByteReader& in_;
    std::int64_t limit_;
    std::int64_t fetched_ = 0;
    std::int64_t taken_ = 0;
    std::array<std::uint8_t, chunkSize> chunk_{};
    int len_ = 0;
    int pos_ = 0;
};

// The data bytes of the sub-blocks as one bit stream, least significant bit of each byte first.
class BitStream {
public:
    enum class State { data, terminated, truncated };

    explicit BitStream(ChunkSource& src) : src_(src) {}

    // `count` (1..8) bits, the first bit taken as the lowest; -1 when the data ends.
    int bits(int count)
    {
        while (held_ < count) {
            const int b = dataByte();
            if (b < 0)
                return -1;
            buffer_ |= std::uint32_t(b) << held_;
            held_ += 8;
        }
        const int v = int(buffer_ & ((1u << count) - 1));
        buffer_ >>= count;
        held_ -= count;
        return v;
    }

    // Passes over the rest of the current sub-block and every following one up to and
    // including the empty sub-block that closes the data.
    void skipToEnd()
    {
        while (state_ == State::data) {
            while (left_ > 0) {
                if (src_.next() < 0) {
                    state_ = State::truncated;
                    return;
                }
                --left_;
            }
            nextBlock();
        }
    }

    State state() const { return state_; }

private:
    int dataByte()
    {
        while (state_ == State::data && left_ == 0)
            nextBlock();
        if (state_ != State::data)
            return -1;
        const int b = src_.next();
        if (b < 0) {
            state_ = State::truncated;
            return -1;
        }
        --left_;
        return b;
    }

    void nextBlock()
    {
        const int n = src_.next();
        if (n < 0)
            state_ = State::truncated;
        else if (n == 0)
            state_ = State::terminated;
        else
            left_ = n;
    }

    ChunkSource& src_;
    State state_ = State::data;
    int left_ = 0;
    std::uint32_t buffer_ = 0;
    int held_ = 0;
};

struct CodeTable {
    std::array<std::uint16_t, tableSize> prefix{};
    std::array<std::uint8_t, tableSize> suffix{};
    std::array<std::uint8_t, tableSize> first{};
    std::array<std::uint8_t, tableSize> stack{};
};

} // namespace

LzwResult decodeLzwStream(ByteReader& in, std::uint8_t* destination, std::int64_t capacity,
                          std::int64_t limit)
{
    ChunkSource src(in, limit);
    BitStream bits(src);
    CodeTable t;
    for (int i = 0; i < 256; ++i) {
        t.suffix[i] = std::uint8_t(i);
        t.first[i] = std::uint8_t(i);
    }

    LzwResult r;
    int width = 9;
    int widthLimit = 512;
    int nextFree = firstFreeCode;
    int previous = -1;
    bool cleared = false;

    for (;;) {
        const int high = bits.bits(width - 8);
        const int low = high < 0 ? -1 : bits.bits(8);
        if (low < 0) {
            // The data closed without an end code: whole so far, but only after a clear.
            r.ok = cleared && bits.state() == BitStream::State::terminated;
            r.truncated = cleared && bits.state() == BitStream::State::truncated;
            break;
        }
        const int code = high * 256 + low;

        if (code == clearCode) {
            cleared = true;
            width = 9;
            widthLimit = 512;
            nextFree = firstFreeCode;
            previous = -1;
            continue;
        }
        if (!cleared)
            return {false, src.taken(), r.written};
        if (code == endCode) {
            bits.skipToEnd();
            // Input that ends while the rest is passed over still held every code.
            r.ok = true;
            break;
        }

        if (previous < 0) {
            if (code >= 256)
                return {false, src.taken(), r.written};
        } else {
            if (code > nextFree || nextFree >= tableSize)
                return {false, src.taken(), r.written};
            // A code not yet in the table is the one being defined now: the previous string
            // followed by its own first byte.
            const int firstByte = code == nextFree ? t.first[previous] : t.first[code];
            t.prefix[nextFree] = std::uint16_t(previous);
            t.suffix[nextFree] = std::uint8_t(firstByte);
            t.first[nextFree] = t.first[previous];
            ++nextFree;
            if (nextFree == widthLimit && width < maxCodeWidth) {
                ++width;
                widthLimit *= 2;
            }
        }

        // The string of the code, last byte first, then written out in order.
        int depth = 0;
        int c = code;
        while (c >= firstFreeCode) {
            t.stack[depth++] = t.suffix[c];
            c = t.prefix[c];
        }
        t.stack[depth++] = std::uint8_t(c);
        if (capacity - r.written < depth)
            return {false, src.taken(), r.written};
        while (depth > 0)
            destination[r.written++] = t.stack[--depth];
        previous = code;
    }
    r.consumed = src.taken();
    return r;
}

std::int64_t decodeLzw(ByteReader& in, std::uint8_t* destination, std::int64_t capacity)
{
    const LzwResult r = decodeLzwStream(in, destination, capacity, -1);
    // Old writers could stop at the last code of a whole plane, leaving out the end code and
    // the closing sub-block; the data then ends with the stream, and only a full destination
    // shows that nothing was lost.
    if (r.truncated && r.written == capacity)
        return r.consumed;
    return r.ok ? r.consumed : -1;
}

std::int64_t decodeLzwBounded(ByteReader& in, std::uint8_t* destination, std::int64_t capacity,
                              std::int64_t limit)
{
    if (limit < 0)
        return -1;
    const LzwResult r = decodeLzwStream(in, destination, capacity, limit);
    // A length that ends the data early leaves the plane short unless every byte was decoded;
    // the count tells the caller which.
    return r.ok || r.truncated ? r.written : -1;
}
