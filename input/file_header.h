#pragma once
// The 32-byte header at the start of native design files and mapping document files,
// little-endian as stored.
#include <array>
#include <cstdint>

struct FileHeader {
    static constexpr int size = 32;

    // "PT" in current files; in old files byte 1 is the generation letter.
    std::array<char, 2> magic{};
    std::uint16_t version = 0;
    // Bytes 4 and 5: old files set byte 4 to 5 (except letter 'T' from version 201, whose
    // bytes 4-7 come from the file); the system does not use them.
    std::uint8_t byte4 = 0;
    std::uint8_t byte5 = 0;
    // Bytes 6-7: the design's resolution when a job hands a design to a grid.
    std::uint16_t resolution = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // 8 for an indexed picture; other values give a picture of that depth without colours.
    std::int16_t bitsPerPixel = 0;
    // Current files: mode of the packed blocks (0 raw, 2 zlib); old files: 1 when the plane
    // is LZW-compressed.
    std::uint8_t packMode = 0;
    // Bytes 19-31, kept as read.
    std::array<std::uint8_t, 13> tail{};

    static FileHeader fromBytes(const std::uint8_t* bytes);
    std::array<std::uint8_t, size> toBytes() const;

    // Bytes 4-7 as one little-endian word (old 'T' files from version 201 store it whole).
    void setWord4(std::uint32_t v);
    std::uint32_t word4() const;

    // Current files start with "PT" and a version of 210 or more; every other header is an
    // old file whose letter is magic[1].
    bool isCurrent() const { return magic[0] == 'P' && magic[1] == 'T' && version >= 210; }
};
