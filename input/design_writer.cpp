/*
 * Stores a bitmap and its palette as header, palette block, reserved block and one level of tiles,
 * in the order in which the design reader takes them back. writeDesignFile gets its header from
 * designHeader and sends everything through one ByteWriter, whose state is asked for once at the
 * end. The header's pack mode must be the one used for the tiles, since it is what tells a reader
 * how to unpack them.
 */
#include "input/design_writer.h"

#include <vector>

#include "input/byte_writer.h"
#include "input/imaging_bitmap.h"
#include "input/packed_block.h"
#include "input/palette.h"

namespace {
// Reserved kind 8 keeps the reserved block at its short length.
constexpr std::uint16_t shortReservedKind = 8;
constexpr int shortReservedBytes = 8000;
} // namespace

FileHeader designHeader(int width, int height, int bitsPerPixel, int packMode)
{
    FileHeader h;
    h.magic = {'P', 'T'};
    h.version = writtenDesignVersion;
    h.width = width;
    h.height = height;
    h.bitsPerPixel = std::int16_t(bitsPerPixel);
    h.packMode = std::uint8_t(packMode);
    return h;
}

bool writeDesignFile(QIODevice* out, const Palette& palette, const ImagingBitmap& picture, int packMode,
                     int tileSize)
{
    if (!picture.isAllocated() || tileSize <= 0 || packMode == PackMode::invalid)
        return false;
    const int w = picture.width(), h = picture.height(), bpp = picture.bitsPerPixel();
    ByteWriter bw(out);
    const auto header = designHeader(w, h, bpp, packMode).toBytes();
    bw.writeRaw(header.data(), FileHeader::size);
    bw.writeU16(palette.currentIndex());
    palette.write(bw);
    bw.writeU16(shortReservedKind);
    bw.writeZeros(shortReservedBytes);

    const int tilesX = (w + tileSize - 1) / tileSize, tilesY = (h + tileSize - 1) / tileSize;
    bw.writeI32(tileSize);
    bw.writeI32(1);
    // Every tile is stored: a tile without data would be filled with one colour.
    bw.writeZeros(std::int64_t(tilesX) * tilesY);
    std::vector<quint8> tile;
    for (int ty = 0; ty < tilesY; ++ty) {
        // Edge tiles are cut to the picture and not padded: with a height of 600 and tiles of 256,
        // the third row has 600 - 512 = 88 lines.
        const int y0 = ty * tileSize, th = std::min(tileSize, h - y0);
        for (int tx = 0; tx < tilesX; ++tx) {
            const int x0 = tx * tileSize, tw = std::min(tileSize, w - x0);
            const std::int64_t stride = ImagingBitmap::rowBytes(tw, bpp);
            // Clears the reused buffer as well as sizing it, which the bitwise copy below needs
            // because it only ORs pixels in.
            tile.assign(std::size_t(stride * th), 0);
            // Tiles start on whole bytes at every depth of 8 bits or more; below that the
            // picture's rows are copied bit by bit.
            for (int y = 0; y < th; ++y) {
                const quint8* src = picture.constScanLine(y0 + y);
                quint8* dst = tile.data() + std::size_t(y) * std::size_t(stride);
                if (bpp >= 8) {
                    std::copy_n(src + std::size_t(x0) * std::size_t(bpp / 8),
                                std::size_t(tw) * std::size_t(bpp / 8), dst);
                    continue;
                }
                for (int x = 0; x < tw; ++x) {
                    const std::int64_t bit = std::int64_t(x0 + x) * bpp;
                    // The first pixel of a byte sits in its highest bits. At 4 bits, pixel 3
                    // starts at bit 12, so it is read from byte 1 with a shift of 8 - 4 - 4 = 0
                    // and a mask of 15.
                    const int v = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1);
                    const std::int64_t obit = std::int64_t(x) * bpp;
                    dst[obit / 8] = quint8(dst[obit / 8] | (v << (8 - bpp - obit % 8)));
                }
            }
            writePackedBlock(bw, tile.data(), std::int64_t(tile.size()), packMode);
        }
    }
    return bw.ok();
}
