#pragma once
// One layer of a mapping document: its grids, its coverage mask during a render, an
// optional retouch image and the drop shadow it casts onto the photograph.
#include <QImage>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "document/grid.h"

class TLayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int width READ readWidth)
    Q_PROPERTY(int height READ readHeight)

public:
    explicit TLayer(QObject* parent = nullptr);
    ~TLayer() override;

    // withShadowImage clear leaves `shadowImage` unmade, as the reader's layers have it:
    // castShadow does not need it.
    void setSize(int width, int height, bool withShadowImage = true);
    // An opaque black `shadowImage` of the layer's size, unless it has that size already.
    void makeShadowImage();
    void setShadowVector(double dx, double dy);
    void convertOldShadow();
    // Darkens `target` (layer size, 32-bit) where the shadow falls; `backgroundMask` bit 1
    // marks photograph background, which is never darkened.
    void castShadow(QImage& target, const QImage& backgroundMask);

    // Whether the document's retouched photo takes this layer's retouch image.
    bool retouchesPhoto() const { return visible && !retouchImage.isNull(); }
    int readWidth() const { return width; }
    int readHeight() const { return height; }

    // Fields in declaration order.
    std::uint8_t shadowOn = 0;
    double shadowStrength = 20.0;
    double shadowDistance = 10.0;
    std::int32_t shadowSoftness = 4;
    double shadowScale = 100.0;
    QString name;
    std::uint8_t visible = 1;
    std::vector<std::unique_ptr<Data3D3>> grids;
    std::uint8_t useModelMask = 1;
    std::int32_t extraInt = 0;
    QImage retouchImage; // null when none
    QImage retouchMask;  // null when none
    std::int32_t selectedGrid = 0;
    QImage mask;        // one-bit, layer size; bit 0 = covered
    QImage shadowImage; // 32-bit ARGB, layer size
    std::int32_t width = 0;
    std::int32_t height = 0;
    double shadowAngle = 315.0;
    double shadowDirX;
    double shadowDirY;
    std::int32_t centerX = 0;
    std::int32_t centerY = 0;
};
Q_DECLARE_METATYPE(TLayer*)
