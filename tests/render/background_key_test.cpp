#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "render/background_key.h"

namespace {

bool differs(QRgb pixel, QRgb key)
{
    return qRed(pixel) != qRed(key) || qGreen(pixel) != qGreen(key) || qBlue(pixel) != qBlue(key);
}

} // namespace

// Rows of every width up to a few mask bytes past the vector width, with pixels that differ
// from the key in one channel only, in alpha only, or not at all, over mask bytes that are
// already partly clear: each pixel's bit is cleared exactly when its colour differs.
TEST(BackgroundKey, ClearsTheBitsOfThePixelsOffTheKeyColour)
{
    const QRgb key = 0xFF405060u;
    const QRgb near[] = {key,         0x00405060u, 0x80405060u, 0xFF415060u,
                         0xFF405160u, 0xFF405061u, 0xFF404060u, 0x7FC0D0E0u};
    std::mt19937 random(7);
    for (int width = 1; width <= 41; ++width) {
        SCOPED_TRACE(width);
        for (int round = 0; round < 20; ++round) {
            std::vector<QRgb> pixels(static_cast<std::size_t>(width));
            for (QRgb& p : pixels)
                p = near[random() % 8];
            std::vector<uchar> bits(static_cast<std::size_t>((width + 7) / 8));
            for (uchar& b : bits)
                b = uchar(random() % 4 == 0 ? random() : 0xFF);
            std::vector<uchar> expected = bits;
            QRgb all = 0xFFFFFFFFu;
            for (int x = 0; x < width; ++x) {
                if (differs(pixels[std::size_t(x)], key))
                    expected[std::size_t(x >> 3)] &= uchar(~(0x80 >> (x & 7)));
                all &= pixels[std::size_t(x)];
            }
            std::vector<uchar> alone = bits;
            EXPECT_EQ(keyBackgroundRow(pixels.data(), alone.data(), nullptr, width, key), 0xFFFFFFFFu);
            EXPECT_EQ(alone, expected);

            std::vector<QRgb> copy(static_cast<std::size_t>(width), 0x12345678u);
            EXPECT_EQ(keyBackgroundRow(pixels.data(), bits.data(), copy.data(), width, key), all);
            EXPECT_EQ(bits, expected);
            EXPECT_EQ(copy, pixels);
        }
    }
}
