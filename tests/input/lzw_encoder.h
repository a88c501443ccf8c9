#pragma once
// Test-side LZW encoder in the old design files' form (sub-blocks, high bits of each code
// before its low byte), for building fixtures the way the editor's old writers did.
#include <QByteArray>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace testlzw {

// Codes and their widths, before packing into bits.
struct CodeList {
    std::vector<std::pair<int, int>> codes; // (code, width)
};

// Packs codes into the bit stream (each code: width - 8 high bits, then 8 low bits, every
// group least significant bit first) and splits it into sub-blocks of at most `blockSize`
// bytes, closed by an empty one.
inline QByteArray pack(const CodeList& list, int blockSize = 255, bool closingBlock = true)
{
    std::vector<std::uint8_t> bytes;
    std::uint32_t acc = 0;
    int held = 0;
    auto put = [&](int value, int count) {
        acc |= std::uint32_t(value & ((1 << count) - 1)) << held;
        held += count;
        while (held >= 8) {
            bytes.push_back(std::uint8_t(acc));
            acc >>= 8;
            held -= 8;
        }
    };
    for (auto [code, width] : list.codes) {
        put(code >> 8, width - 8);
        put(code & 255, 8);
    }
    if (held > 0)
        bytes.push_back(std::uint8_t(acc));
    QByteArray out;
    for (std::size_t i = 0; i < bytes.size(); i += blockSize) {
        const int n = int(std::min<std::size_t>(blockSize, bytes.size() - i));
        out.append(char(n));
        out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
    }
    if (closingBlock)
        out.append(char(0));
    return out;
}

// Greedy LZW of `data`: clear first, a clear whenever the table is nearly full, end last.
inline CodeList encodeCodes(const QByteArray& data)
{
    CodeList out;
    std::map<std::pair<int, int>, int> dict;
    int width = 9, limit = 512;
    int decoderNext = 258; // the decoder's next free code, which sets the width it reads with
    int encoderNext = 258;
    int emitted = 0; // codes since the last clear
    auto emitCode = [&](int code) {
        out.codes.push_back({code, width});
        if (emitted++ > 0) {
            ++decoderNext;
            if (decoderNext == limit && width < 12) {
                ++width;
                limit *= 2;
            }
        }
    };
    auto clear = [&] {
        out.codes.push_back({256, width});
        dict.clear();
        width = 9;
        limit = 512;
        decoderNext = encoderNext = 258;
        emitted = 0;
    };
    clear();
    int w = -1;
    for (char ch : data) {
        const int c = std::uint8_t(ch);
        if (w < 0) {
            w = c;
            continue;
        }
        auto it = dict.find({w, c});
        if (it != dict.end()) {
            w = it->second;
            continue;
        }
        emitCode(w);
        dict[{w, c}] = encoderNext++;
        w = c;
        if (encoderNext >= 4094) {
            emitCode(w);
            w = -1;
            clear();
        }
    }
    if (w >= 0)
        emitCode(w);
    out.codes.push_back({257, width});
    return out;
}

inline QByteArray encode(const QByteArray& data, int blockSize = 255)
{
    return pack(encodeCodes(data), blockSize);
}

// A clear code, then count codes of one letter each one longer than the last: the table
// fills, and the codes widen to 12 bits and stay there.
inline QByteArray repeatedCodes(int count)
{
    CodeList l{{{256, 9}, {'a', 9}}};
    int width = 9, limit = 512, next = 258;
    for (int i = 0; i < count; ++i) {
        l.codes.push_back({'a', width});
        if (++next == limit && width < 12) {
            ++width;
            limit *= 2;
        }
    }
    l.codes.push_back({257, width});
    return pack(l);
}

} // namespace testlzw
