#pragma once
// The mapping document: the model photograph, its layers and grids, the model mask, the
// ruler, and the images a render produces.
#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "document/grid.h"
#include "document/layer.h"

class QDataStream;
class Palette;
struct VectorObject;

// Editor data kept with the document; the render does not use it.
struct PointMap {
    std::int32_t mapWidth = 0;
    std::int32_t mapHeight = 0;
    std::vector<QPoint> mapPoints;
    std::vector<double> mapValues;
    std::vector<std::uint8_t> mapFlags;
};

// Whether a read inflates the stored canvas. A render replaces the canvas whole, so a job that
// renders passes it over: its block is still checked up to its pixels, and the canvas is made
// white at the document's size in the stored format.
enum class StoredCanvas { inflate, passOver };

class TN3D : public QObject {
    Q_OBJECT
    Q_PROPERTY(int width READ readWidth)
    Q_PROPERTY(int height READ readHeight)
    Q_PROPERTY(Data3D3* selected READ selected)
    Q_PROPERTY(TLayer* selectedLayer READ selectedLayer)

public:
    explicit TN3D(QObject* parent = nullptr);
    ~TN3D() override;

    void setSize(int width, int height);
    // Makes the picture a render draws into that a read leaves unmade: `result` (white) at
    // the document's size, as setSize would have left it; one that has its size is kept.
    // A canvas shared with another document gets pixels of its own, left for the render to
    // paint whole. The layers' shadow images stay unmade: the shadow is worked out without
    // them. The render calls it once it has found the document fit to render.
    void prepareRenderFrames();
    Data3D3* selected() const;
    TLayer* selectedLayer() const;
    // Lays the visible layers' retouch images over the photograph into `retouchedPhoto`
    // (none when no layer has one); renders afterwards when asked.
    void buildRetouchedPhoto(bool renderAfterwards);
    // The render pipeline; it lives in the render library, which installs itself through
    // `renderHook` (false while no render library is linked in).
    bool render();
    static inline bool (*renderHook)(TN3D&) = nullptr;
    // Reads the document part of a document file; 0 on success, else the reader's code.
    int read(QDataStream& stream, Palette& palette, std::uint8_t* header,
             StoredCanvas canvas = StoredCanvas::inflate);
    // Writes the document part in the newest versions (file 250, document 300); header, when
    // given, supplies the header bytes the document does not own. False when a write failed.
    bool write(QDataStream& stream, const Palette& palette, const std::uint8_t* header = nullptr) const;

    int readWidth() const { return width; }
    int readHeight() const { return height; }

    // Fields in declaration order. "None" images are null images.
    std::unique_ptr<QImage> layerMask;      // render scratch
    std::unique_ptr<QImage> backgroundMask; // render scratch: bit 1 = photograph background
    std::unique_ptr<QImage> workMaskA;      // render scratch lent to grids
    std::unique_ptr<QImage> workMaskB;
    QList<VectorObject*>* vectorObjects = nullptr; // the job's object list; not owned
    QImage photo;
    QImage canvas;
    QImage modelMask; // bit 1 = model
    QImage result;    // document-size target of the grid warp
    std::unique_ptr<QImage> retouchedPhoto;
    std::vector<std::int32_t> intensityBuffer; // one per document pixel; empty when none
    std::vector<std::unique_ptr<TLayer>> layers;
    std::uint8_t docFlag = 0;
    std::array<QColor, 3> displayColors{QColor(Qt::gray), QColor(Qt::lightGray), QColor(Qt::darkGreen)};
    std::int32_t selectedLayerIndex = 0;
    std::int32_t rulerLength = 0;
    std::int32_t rulerX1 = 0;
    std::int32_t rulerY1 = 0;
    std::int32_t rulerX2 = 100;
    std::int32_t rulerY2 = 0;
    std::vector<PointMap> pointMaps;
    std::int32_t pointMapCount = 0;
    std::uint8_t showPhoto = 1;
    std::uint8_t useModelMask = 1;
    QString tempFileName; // reserved, never created by this system
    std::int32_t width = 0;
    std::int32_t height = 0;
};
