#pragma once
// The vector block at the end of a document file: a version, an object count and the object
// records (paths with their gradients and motives, texts with lines and characters) in every
// layout from version 110 to 300.
#include <QString>
#include <cstdint>

#include "input/byte_reader.h"

class TN3D;
struct VectorLayerSet;
struct VectorObject;

namespace VectorVersion {
constexpr int newest = 300;
// The versions from which a field or a form changes.
constexpr int filledAndCode = 110; // filled and objectCode; points from above 110
constexpr int opacity = 130;
constexpr int doublePenWidth = 150; // also markByte, links' dash block, line ends, text path
constexpr int objectCode = 160;     // also the gradient block
constexpr int motives = 170;
constexpr int wideFonts = 180; // also the character code field
constexpr int lineEndsAsRead = 181;
} // namespace VectorVersion

// Reads one vector block, appending the objects it keeps to store.objects. True when the whole
// block was read; false when a read came up short or a count cannot be held by what remains,
// in which case the objects appended before stay and the one being read is deleted. document
// (may be none) gives motive children their layer; reason receives a text on failure.
bool readVectorBlock(ByteReader& in, VectorLayerSet& store, const TN3D* document, QString* reason = nullptr);

// One child record of a motive in the layout of version; false on a short read or a version
// above 300 (then nothing is read). layerIndex of the child is the caller's to set.
bool readChildObject(ByteReader& in, VectorObject& parent, VectorObject& child, int version,
                     const TN3D* document = nullptr);

// objectCode of versions before 160: a bit mask whose bits 0-9 are kept and whose lowest set
// bit i among bits 10-31 adds (i - 9) x 10000.
std::int32_t objectCodeFromMask(std::uint32_t mask);
