#pragma once
// The blurred shadows of the last few renders, kept between the requests of one process. A
// colourway run renders one document with design after design, and a layer's coverage mask
// seldom depends on the designs, so its blurred shadow comes out the same every time; only
// the darkening, which depends on the picture, runs again.
//
// An entry is found only for the same key and the very same pixels of the layer's mask and of
// the background mask (kept copies of each row's bytes compared whole, so no hash is trusted;
// the padding after a row, which nothing reads and QImage leaves unset, is not compared). The background
// mask decides which pixels get drawn at all, and the runs they are drawn in: the toolkit's
// store rounds the last pixels of a run on another path, which for a few translucent levels
// gives another byte, so the drawn pixels depend on it too. The memo is bounded in bytes, the
// least recently used going first, and off until a bound is set.
#include <QImage>
#include <QRect>
#include <QSize>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What the blurred shadow depends on besides the mask's bytes, as castShadow derives it.
struct ShadowKey {
    QSize frame;
    float offsetX = 0;
    float offsetY = 0;
    float scale = 1;
    double radius = 0;

    bool operator==(const ShadowKey& o) const
    {
        return frame == o.frame && offsetX == o.offsetX && offsetY == o.offsetY && scale == o.scale &&
               radius == o.radius;
    }
};

// A blurred shadow in strips of whole rows of its box: the grey level of each pixel (red,
// green and blue of the blurred picture, which are equal; 0 where not drawn), area.width()
// bytes to a row.
struct BlurredShadow {
    struct Strip {
        QRect area;
        std::vector<std::uint8_t> levels;
    };
    QRect box; // frame pixels outside it darken nothing; empty when none darkens
    std::vector<Strip> strips;

    std::size_t bytes() const;
};

// The bound in bytes; 0 (the default) turns the memo off and empties it. A smaller bound
// evicts at once.
void setShadowMemoBytes(std::size_t bytes);
std::size_t shadowMemoBytes();
void clearShadowMemo();

// The kept shadow of this key, layer mask and background mask (null when none), or none;
// counts a hit or a miss while the memo is on.
std::shared_ptr<const BlurredShadow> findBlurredShadow(const ShadowKey& key, const QImage& mask,
                                                       const QImage& background);
// Keeps `shadow` with copies of the masks' bytes when the memo is on and the entry fits.
void keepBlurredShadow(const ShadowKey& key, const QImage& mask, const QImage& background,
                       std::shared_ptr<const BlurredShadow> shadow);

struct ShadowMemoCounters {
    qint64 hits = 0;
    qint64 misses = 0;
    qint64 evictions = 0;
    int entries = 0;
    std::size_t bytes = 0;
};
ShadowMemoCounters shadowMemoCounters();
void resetShadowMemoCounters();
