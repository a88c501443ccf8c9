#include "document/layer.h"

#include <QPainter>
#include <QtWidgets/qtwidgetsglobal.h>
#include <algorithm>
#include <cmath>

// The widgets module's image blur; Qt exports it without a public header.
Q_WIDGETS_EXPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                   int transposed = 0);

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr QRgb opaqueBlack = 0xFF000000u;
constexpr QRgb opaqueWhite = 0xFFFFFFFFu;

bool maskBit(const uchar* row, int x)
{
    return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// Truncation toward zero into the int range; what does not fit (or is not a number)
// lands on a value that every range check below rejects.
int truncated(double v)
{
    if (!(v > -2147483648.0 && v < 2147483648.0))
        return v > 0 ? 2147483647 : -2147483647 - 1;
    return static_cast<int>(v);
}

// A source coordinate is valid when its truncation lies in 0..limit-1.
bool sourceIndex(double v, int limit, int& index)
{
    if (!(v > -1.0 && v < double(limit)))
        return false;
    index = static_cast<int>(v);
    return true;
}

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
    mask = QImage(newWidth, newHeight, QImage::Format_Mono);
    shadowImage = QImage();
    if (withShadowImage)
        makeShadowImage();
    mask.fill(1);
    extraInt = 0;
}

void TLayer::makeShadowImage()
{
    if (shadowImage.width() == width && shadowImage.height() == height &&
        shadowImage.format() == QImage::Format_ARGB32)
        return;
    shadowImage = QImage(width, height, QImage::Format_ARGB32);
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
    if (dx == 0)
        shadowAngle = dy > 0 ? 90.0 : -90.0;
    else
        shadowAngle = std::atan(dy / dx) * 180.0 / pi + (dx < 0 ? 180.0 : 0.0);
}

void TLayer::convertOldShadow()
{
    const double k = 100.0 / shadowScale - 1.0;
    setShadowVector(k * centerX + shadowDirX * shadowDistance, shadowDirY * shadowDistance - k * centerY);
}

void TLayer::castShadow(QImage& target, const QImage& backgroundMask)
{
    if (shadowImage.isNull() || shadowImage.depth() != 32 || mask.isNull())
        return;
    const float ox = float(truncated(shadowDirX * shadowDistance));
    const float oy = float(truncated(shadowDirY * shadowDistance));
    const float s = float(100.0 / shadowScale);

    // The coverage, shifted and scaled, white where covered. Source bits are looked up in
    // `mask` itself, so a mask of another size is never read outside.
    shadowImage.fill(opaqueBlack);
    const int shadowWidth = shadowImage.width();
    for (int y = 0; y < shadowImage.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(shadowImage.scanLine(y));
        int sy = 0;
        if (!sourceIndex(double(y) * double(s) + double(oy) + 0.5, mask.height(), sy))
            continue; // already opaque black
        const uchar* bits = mask.constScanLine(sy);
        for (int x = 0; x < shadowWidth; ++x) {
            int sx = 0;
            if (sourceIndex(double(x) * double(s) - double(ox) + 0.5, mask.width(), sx))
                row[x] = maskBit(bits, sx) ? opaqueBlack : opaqueWhite;
        }
    }

    QImage blurred(shadowImage.size(), QImage::Format_ARGB32);
    blurred.fill(0);
    {
        QImage source = shadowImage.copy();
        QPainter painter(&blurred);
        qt_blurImage(&painter, source, 6.0 * double(shadowSoftness), true, false);
    }

    if (target.depth() != 32)
        return;
    const float f = float(shadowStrength / -25500.0);
    const bool hasBackground = !backgroundMask.isNull();
    int columns = std::min({target.width(), mask.width(), blurred.width()});
    int rows = std::min({target.height(), mask.height(), blurred.height()});
    if (hasBackground) {
        columns = std::min(columns, backgroundMask.width());
        rows = std::min(rows, backgroundMask.height());
    }
    // Each channel is scaled by (b * f + 1); the factor leaves 0..1 when the strength leaves
    // 0..100, so the channel is held to a byte rather than wrapped.
    auto darken = [f](QRgb t, QRgb b, int shift) -> QRgb {
        const double tc = double((t >> shift) & 0xFF);
        const double bc = double((b >> shift) & 0xFF);
        const int v = std::clamp(truncated(tc * (bc * double(f) + 1.0)), 0, 255);
        return QRgb(v) << shift;
    };
    for (int y = 0; y < rows; ++y) {
        auto* pixels = reinterpret_cast<QRgb*>(target.scanLine(y));
        const auto* shade = reinterpret_cast<const QRgb*>(blurred.constScanLine(y));
        const uchar* free = mask.constScanLine(y);
        const uchar* background = hasBackground ? backgroundMask.constScanLine(y) : nullptr;
        for (int x = 0; x < columns; ++x) {
            if ((background && maskBit(background, x)) || !maskBit(free, x) || shade[x] == 0)
                continue;
            const QRgb t = pixels[x];
            const QRgb b = shade[x];
            pixels[x] = 0xFF000000u | darken(t, b, 16) | darken(t, b, 8) | darken(t, b, 0);
        }
    }
}
