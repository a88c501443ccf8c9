/*
 * Runs arbitrary bytes through read, write, read and write, with rewrite giving the bytes that the
 * two passes compare. Input that the first read refuses is a normal end with 0; from then on a
 * failure means that reader and writer disagree, and it aborts.
 */
#include "document/document_fuzz_entry.h"

#include <QBuffer>
#include <QByteArray>
#include <cstdlib>

#include "document/document.h"
#include "document/document_reader.h"
#include "document/document_writer.h"
#include "input/file_header.h"
#include "input/palette.h"

namespace {
QByteArray rewrite(const TN3D& doc, const Palette& palette, const std::uint8_t* header)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ByteWriter writer(&out);
    if (!writeDocument(writer, doc, palette, header))
        std::abort();
    return out.data();
}
} // namespace

int fuzzDocumentRead(const std::uint8_t* data, std::size_t size)
{
    // Shorter input goes on to the reader, so its short-header path is tried too. Taken as
    // unsigned, a width of -1 with a height of 1 counts as 4294967295 pixels and is passed over.
    if (size >= std::size_t(FileHeader::size)) {
        const FileHeader h = FileHeader::fromBytes(data);
        if (std::uint64_t(std::uint32_t(h.width)) * std::uint32_t(h.height) > std::uint64_t(maxFuzzPixels))
            return 0;
    }
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    ByteReader reader(&in);
    TN3D doc;
    Palette palette;
    std::uint8_t header[FileHeader::size];
    if (readDocument(reader, doc, palette, header) != DocumentResult::ok)
        return 0;

    const QByteArray once = rewrite(doc, palette, header);
    QBuffer again(const_cast<QByteArray*>(&once));
    again.open(QIODevice::ReadOnly);
    ByteReader reader2(&again);
    TN3D doc2;
    Palette palette2;
    std::uint8_t header2[FileHeader::size];
    // Bytes the second read leaves over count as a disagreement as well.
    if (readDocument(reader2, doc2, palette2, header2) != DocumentResult::ok || !again.atEnd())
        std::abort();
    if (rewrite(doc2, palette2, header2) != once)
        std::abort();
    return 0;
}
