#pragma once
// The document part of a document file: header, palette, images, the layer section with its
// layers and grids, point maps and the model mask. TN3D::read is the entry; the inner readers
// are open for tests and tools.
#include <QString>
#include <cstdint>

#include "input/byte_reader.h"

#include "document/document.h"

class TN3D;
class TLayer;
class Data3D3;
class Palette;
class DeferredInflates;

namespace DocumentResult {
constexpr int ok = 0;
constexpr int readError = 0x10000104;
constexpr int versionTooOld = 0x10000106;
constexpr int versionTooNew = 0x30000017;
} // namespace DocumentResult

namespace DocumentVersion {
constexpr int newestFile = 250;
constexpr int paletteForm2File = 243; // file versions from here on store palette form 2
constexpr int oldestDocument = 100;
constexpr int newestDocument = 300;
constexpr int pointMapsFrom = 110;
constexpr int bitmapModelMaskFrom = 120;
constexpr int newestSection = 4;
constexpr int newestLayer = 10;
constexpr int newestGrid = 10;
constexpr int newestNode = 1;
} // namespace DocumentVersion

// What the reader saw besides the document's fields, for tools.
struct DocumentReadInfo {
    int documentVersion = 0; // 0 until read
    int sectionVersion = 0;  // the layer section's, once the document has read
    qint64 vectorStart = -1; // stream position of the vector block on success
};

// The document's part of the stream, leaving the reader at the first byte of the vector block
// on success. Returns a DocumentResult code; reason, when given, receives a text on failure.
// A picture of the header's size is made only once its stored block has shown that it can
// fill it; the render's own targets are left to TN3D::prepareRenderFrames.
int readDocument(ByteReader& in, TN3D& document, Palette& palette, std::uint8_t* header,
                 QString* reason = nullptr, DocumentReadInfo* info = nullptr,
                 StoredCanvas canvas = StoredCanvas::inflate);

// Inner readers: each reads its record from the current position and reports success.
// With later (a queue that defers), the inflates of the image blocks are handed to it, and a
// reader's true says only that the rest of the record read; later.finish() gives the verdict.
bool readLayerSection(ByteReader& in, TN3D& document, QString* reason = nullptr,
                      std::int32_t* sectionVersion = nullptr, DeferredInflates* later = nullptr);
// A layer larger than documentWidth x documentHeight is refused.
bool readLayerRecord(ByteReader& in, TLayer& layer, int documentWidth, int documentHeight,
                     QString* reason = nullptr, DeferredInflates* later = nullptr);
bool readGridRecord(ByteReader& in, Data3D3& grid, QString* reason = nullptr,
                    DeferredInflates* later = nullptr);
bool readNodeSection(ByteReader& in, Data3D3& grid, QString* reason = nullptr);
