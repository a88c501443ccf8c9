#pragma once
// A copy of a whole mapping document, for keeping a document as its read left it and
// handing each request its own. Pictures are the toolkit's implicitly shared images, so a
// copy costs little until one side paints into a picture, which then becomes its own: code
// that writes a picture from a parallel loop must take its raw rows (bits()) once, on one
// thread, before the loop, for the first write into a shared picture copies it.
#include <QtGlobal>

#include <memory>

class TN3D;
class TLayer;
class Data3D3;

// Every field of `source`, its layers and their grids, with two exceptions: the copy
// reserves its own temporary file name, as a new document does, and its `vectorObjects` is
// none (the object list belongs to the job). Borrowed work masks of the grids stay none.
std::unique_ptr<TN3D> copyDocument(const TN3D& source);
std::unique_ptr<TLayer> copyLayer(const TLayer& source);
std::unique_ptr<Data3D3> copyGrid(const Data3D3& source);

// The bytes the pictures and arrays of a document hold, each shared picture counted once.
qint64 documentBytes(const TN3D& document);
