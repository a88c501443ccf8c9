/*
 * Reads the input twice, first for header and palette alone and then with a bitmap, and puts an
 * accepted design through a round trip of writing, rereading and comparing. Input refused by the
 * second read ends quietly, while a broken expectation after that point aborts the process.
 */
#include "input/design_fuzz_entry.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdlib>
#include <cstring>

#include "input/byte_reader.h"
#include "input/design_reader.h"
#include "input/design_writer.h"
#include "input/image_loader.h"
#include "input/imaging_bitmap.h"
#include "input/palette.h"

namespace {

std::uint32_t readFrom(const QByteArray& bytes, Palette& palette, FileHeader& header, ImagingBitmap* bitmap)
{
    ByteReader in(bytes.constData(), bytes.size());
    return readDesignFile(in, palette, header, bitmap, FileType::tex, true, nullptr, fuzzDesignMaxPixels);
}

// Works in every build, unlike assert, which NDEBUG removes.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

int fuzzDesignRead(const std::uint8_t* data, std::size_t size)
{
    // Wraps the caller's memory without copying, so data must stay valid until the function
    // returns.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    {
        // Own objects in an inner scope, so nothing from this pass reaches the second one.
        Palette palette;
        FileHeader header;
        readFrom(bytes, palette, header, nullptr);
    }
    Palette palette;
    FileHeader header;
    ImagingBitmap bitmap;
    if (readFrom(bytes, palette, header, &bitmap) != DesignResult::ok)
        return 0;
    check(bitmap.isAllocated() && bitmap.width() == header.width && bitmap.height() == header.height);
    check(bitmapToImage(bitmap).has_value());

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    check(writeDesignFile(&out, palette, bitmap, 2, 64));
    Palette again;
    FileHeader header2;
    ImagingBitmap bitmap2;
    // The writer's output has to be readable, so a refusal here is a failure, unlike a refusal of
    // the input.
    check(readFrom(out.data(), again, header2, &bitmap2) == DesignResult::ok);
    check(header2.width == header.width && header2.height == header.height &&
          bitmap2.bitsPerPixel() == bitmap.bitsPerPixel());
    // Entry 255 is white in every current file, whatever an old file held there.
    for (int i = 0; i < Palette::entryCount - 1; ++i)
        check(again.entry(i)->rgb() == palette.entry(i)->rgb());
    // Whole bytes of each row; the bits past the width at 1 and 4 bits per pixel are padding.
    const std::size_t rowBytes = std::size_t(std::int64_t(bitmap.width()) * bitmap.bitsPerPixel() / 8);
    for (int y = 0; y < bitmap.height(); ++y)
        check(std::memcmp(bitmap.constScanLine(y), bitmap2.constScanLine(y), rowBytes) == 0);
    return 0;
}
