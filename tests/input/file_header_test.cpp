/*
 * Pins the stored layout of the 32-byte design header, in both directions, and the rule by which a
 * header counts as current.
 */
#include <gtest/gtest.h>

#include "input/file_header.h"

TEST(FileHeader, FieldsSitAtTheirStoredOffsets)
{
    std::array<std::uint8_t, 32> b{};
    // Bytes left at this filler tell their own offset, so a field read from the wrong place shows
    // up: offset 18 holds 0xB2.
    for (int i = 0; i < 32; ++i)
        b[i] = std::uint8_t(0xA0 + i);
    b[0] = 'P';
    b[1] = 'T';
    b[2] = 0x2F; // version 303
    b[3] = 0x01;
    b[8] = 0xE8; // width 1000
    b[9] = 0x03;
    b[10] = b[11] = 0;
    b[12] = 0xFF; // height -1
    b[13] = b[14] = b[15] = 0xFF;
    b[16] = 8;
    b[17] = 0;
    const FileHeader h = FileHeader::fromBytes(b.data());
    EXPECT_TRUE(h.isCurrent());
    EXPECT_EQ(h.version, 303);
    EXPECT_EQ(h.byte4, 0xA4);
    EXPECT_EQ(h.resolution, 0xA7A6);
    // Spans offsets 4 to 7 with the lowest byte first, so it overlaps byte4 and resolution.
    EXPECT_EQ(h.word4(), 0xA7A6A5A4u);
    EXPECT_EQ(h.width, 1000);
    EXPECT_EQ(h.height, -1);
    EXPECT_EQ(h.bitsPerPixel, 8);
    EXPECT_EQ(h.packMode, 0xB2);
    EXPECT_EQ(h.tail[0], 0xB3);
    EXPECT_EQ(h.toBytes(), b);
}

TEST(FileHeader, CurrentFilesArePtFromVersion210)
{
    FileHeader h;
    h.magic = {'P', 'T'};
    h.version = 209;
    EXPECT_FALSE(h.isCurrent());
    h.version = 210;
    EXPECT_TRUE(h.isCurrent());
    h.magic = {'X', 'T'};
    EXPECT_FALSE(h.isCurrent());
    h.setWord4(0x01020304);
    EXPECT_EQ(h.byte4, 4);
    EXPECT_EQ(h.byte5, 3);
    EXPECT_EQ(h.resolution, 0x0102);
}
