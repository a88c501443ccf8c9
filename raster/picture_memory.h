#pragma once
// Pixel memory for pictures. A render makes the same large pictures request after request
// (the frames of the document's size, its one-bit masks); from the C heap each would come as a
// fresh mapping that the kernel must fault in and zero page by page, and that goes back to the
// system when the picture is dropped. The pictures made here keep their memory when the last
// sharer lets go, and the next picture of a fitting size takes it again, so a run of
// requests in one process touches no fresh pages after its first.
//
// The pictures behave as QImage(width, height, format) does: the same row length, colour
// table and resolution, a null picture when the size is beyond the limits or memory fails,
// copy on write when shared. What differs is what the pixels hold: a reused block holds what
// its last picture left, where the heap's large blocks were fresh and zero. A maker that does
// not write every byte (a one-bit picture's row padding included) asks for zeroed memory.
#include <QImage>
#include <cstdint>

enum class PictureBytes {
    unset,  // the maker writes every byte itself
    zeroed, // every byte zero, row padding included
};

QImage newPicture(int width, int height, QImage::Format format, PictureBytes bytes = PictureBytes::unset);
// A one-bit picture of every pixel 1, black at index 0 and white at 1, its row padding 0: each
// byte written once, so that a reused block's bytes never show.
QImage newWhiteMask(int width, int height);
// The same as image.copy(), in pooled memory.
QImage copyPicture(const QImage& image);
// The bytes of a row that hold its pixels, without the padding that ends the row, which the
// toolkit leaves as the memory had it (a one-bit fill sets only the bytes with pixels).
inline std::size_t usedRowBytes(const QImage& image)
{
    return (std::size_t(image.width()) * std::size_t(image.depth()) + 7) / 8;
}
// Gives `to` what a copy of `from` keeps beside its pixels: the colour table (when `from` has
// one), the resolution, the offset, the device pixel ratio, the colour space and the texts.
void copyPictureMetadata(const QImage& from, QImage& to);

struct PictureMemoryCounts {
    std::int64_t idleBytes = 0; // kept for the next pictures
    std::int64_t idleBlocks = 0;
    std::int64_t lentBytes = 0; // held by pictures alive now
    std::int64_t reused = 0;    // pictures served from kept memory
    std::int64_t mapped = 0;    // pictures that needed fresh memory
    std::int64_t unmapped = 0;  // blocks given back to the system
};
PictureMemoryCounts pictureMemoryCounts();

// The idle memory kept is bounded; the blocks used longest ago go back first. Lowering the
// bound gives back what is above it at once; 0 keeps nothing.
void setPictureMemoryIdleLimit(std::int64_t bytes);
std::int64_t pictureMemoryIdleLimit();
// Gives every idle block back to the system.
void releaseIdlePictureMemory();
// Pictures below this many bytes come from the C heap as they always did: its small blocks
// are reused already, and a mapping of their own would cost more than it saves.
constexpr std::int64_t pooledPictureMinBytes = 256 * 1024;

// For tests: memory handed out without zeroing is filled with a pattern first, so that a
// maker that reads what it did not write shows in its output. Also on when the environment
// sets QORVA_SCRIBBLE_PICTURES=1.
void setPictureMemoryScribble(bool on);
