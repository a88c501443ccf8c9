/*
 * Sizes a layer's pictures and keeps its shadow offset as a unit direction times a distance, the
 * form castShadow multiplies back together; the angle is derived alongside.
 */
#include "document/layer.h"

#include <cmath>

#include "raster/picture_memory.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr QRgb opaqueBlack = 0xFF000000u;

} // namespace

TLayer::TLayer(QObject* parent)
    : QObject(parent), shadowDirX(std::cos(5.497787143782138)), shadowDirY(std::sin(5.497787143782138))
{
}

TLayer::~TLayer() = default;

void TLayer::setSize(int newWidth, int newHeight, bool withShadowImage)
{
    width = newWidth;
    height = newHeight;
    centerX = newWidth >> 1;
    centerY = newHeight >> 1;
    mask = newPicture(newWidth, newHeight, QImage::Format_Mono, PictureBytes::zeroed);
    shadowImage = QImage();
    if (withShadowImage)
        makeShadowImage();
    // All bits set means nothing is covered yet.
    mask.fill(1);
    extraInt = 0;
}

void TLayer::makeShadowImage()
{
    if (shadowImage.width() == width && shadowImage.height() == height &&
        shadowImage.format() == QImage::Format_ARGB32)
        return;
    shadowImage = newPicture(width, height, QImage::Format_ARGB32);
    shadowImage.fill(opaqueBlack);
}

void TLayer::setShadowVector(double dx, double dy)
{
    const double distance = std::sqrt(dx * dx + dy * dy);
    shadowDistance = distance;
    // A zero vector has no direction; the previous one is kept so the shadow stays finite.
    if (distance != 0) {
        shadowDirX = dx / distance;
        shadowDirY = dy / distance;
    }
    // atan alone spans -90 to 90, so a leftward vector gets half a turn: (-1, 1) gives -45 + 180 =
    // 135.
    if (dx == 0)
        shadowAngle = dy > 0 ? 90.0 : -90.0;
    else
        shadowAngle = std::atan(dy / dx) * 180.0 / pi + (dx < 0 ? 180.0 : 0.0);
}

void TLayer::convertOldShadow()
{
    // Adds the shift that keeps the layer's centre fixed under scaling: at scale 50, k is 1 and
    // centre (100, 80) adds (100, -80). A second call would add it again.
    const double k = 100.0 / shadowScale - 1.0;
    setShadowVector(k * centerX + shadowDirX * shadowDistance, shadowDirY * shadowDistance - k * centerY);
}
