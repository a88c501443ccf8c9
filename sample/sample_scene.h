#pragma once
// The bundled sample: a photograph of a curtain (two panels hanging in soft folds under a
// gathered valance, against a plain wall), and the mapping document laid over it: a drape
// layer with one grid per panel, a valance layer with its grid and drop shadow, stitching
// along the hem and a label on a curved path.
#include <QImage>
#include <QList>
#include <QSize>

#include <memory>
#include <vector>

#include "document/document.h"
#include "vector/vector_object.h"

struct SampleScene {
    std::unique_ptr<TN3D> document;
    // The overlay, in stored order (a text's path before the text).
    std::vector<std::unique_ptr<VectorObject>> objects;
    QList<VectorObject*> objectList() const;
};

// The scene at a document size of size (default 1200 x 900; any size from 120 x 90 on
// keeps the same picture, scaled).
SampleScene makeSampleScene(QSize size = QSize(1200, 900));

// The sample's second design; the first, an indexed stripe of four yarn colours for the
// curtain, comes from the generated fabric designs. This one is a damask tile for the valance.
QImage makeDamaskTile(int size = 96);
