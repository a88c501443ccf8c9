#include "mapping/warp_memo.h"

#include <QColor>
#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "mapping/grid_warp.h"
#include "raster/kept_entries.h"
#include "raster/picture_memory.h"

namespace {

// Everything the warp reads that is not a picture, laid out byte after byte, so that one
// comparison covers all of it and floating-point values compare bit for bit (0 and -0 divide
// differently).
class Scalars {
public:
    template <typename T> void add(const T& value)
    {
        static_assert(std::is_trivially_copyable<T>::value, "added by its bytes");
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof(T));
    }
    // The channels as the warp reads them, through the colour's 16-bit RGB form.
    void add(const QColor& c)
    {
        add(std::uint8_t(c.isValid()));
        add(quint64(c.rgba64()));
    }
    void add(const QImage& image)
    {
        add(std::uint8_t(image.isNull()));
        add(int(image.format()));
        add(image.width());
        add(image.height());
    }
    template <typename T> void addAll(const std::vector<T>& values)
    {
        add(std::uint64_t(values.size()));
        if (!values.empty())
            bytes_.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The sampler puts the canvas in place of key-coloured design.
bool readsCanvas(const Data3D3& grid)
{
    return !grid.solidFill && !grid.texture.isNull() && grid.keyColoursOn();
}

// The key colours' switch is left out: the warp sets it before reading it.
std::string scalarsOf(const Data3D3& grid, const TN3D& document, const QImage& target, int width, int height)
{
    Scalars s;
    s.add(grid.tintColor);
    s.add(std::uint64_t(grid.pointTriples.size()));
    for (const PointTriple& t : grid.pointTriples)
        for (int v :
             {t.apex.x(), t.apex.y(), t.second.x(), t.second.y(), t.third.x(), t.third.y(), int(t.kind)})
            s.add(v);
    s.add(grid.enabled);
    s.add(grid.texture);
    s.add(grid.textureB);
    s.add(grid.regionMask);
    for (std::int32_t v : {grid.repeatWidth, grid.repeatHeight, grid.blurRadius, grid.threshold,
                           grid.scaleMode, grid.scaleModeB, grid.refWidth, grid.refWidthB, grid.textureDpi,
                           grid.textureBDpi, grid.photoModulation, grid.photoModulationStrength,
                           grid.textureSlot, grid.xUnitCount, grid.yUnitCount})
        s.add(v);
    for (double v : {grid.scaleX, grid.scaleY, grid.scaleBX, grid.scaleBY, grid.shadeStrength,
                     grid.textureBStrength, grid.depth})
        s.add(v);
    for (std::uint8_t v : {grid.textureMirrorX, grid.textureMirrorY, grid.textureBMirrorX,
                           grid.textureBMirrorY, grid.solidFill, grid.textureNoRepeatY, grid.textureNoRepeatX,
                           grid.textureBNoRepeatY, grid.textureBNoRepeatX, grid.keepShade, grid.useThreshold,
                           grid.textureBOn, grid.textureVisible, grid.extraFlag, grid.dirty, grid.hasGrid})
        s.add(v);
    s.add(grid.solidColor);
    s.add(grid.keyColorOn);
    for (const QColor& c : grid.keyColors)
        s.add(c);
    s.add(grid.keyTolerance);
    for (const QPoint& p : grid.anchorPoints) {
        s.add(p.x());
        s.add(p.y());
    }
    s.add(grid.transform);
    // A blur is lost off the application's thread: a warp kept there is not this thread's.
    s.add(std::uint8_t(grid.blurRadius > 0 && designBlurTakesEffect()));
    s.addAll(grid.nodes);
    s.addAll(grid.nodeFlags);

    for (std::int32_t v : {document.width, document.height, document.rulerLength, document.rulerX1,
                           document.rulerY1, document.rulerX2, document.rulerY2})
        s.add(v);
    s.add(std::uint8_t(document.intensityBuffer.empty()));
    s.add(document.canvas);
    s.add(target);
    s.add(width);
    s.add(height);
    for (const QImage* mask : {grid.workA, grid.workB}) {
        s.add(std::uint8_t(mask != nullptr));
        if (mask)
            s.add(*mask);
    }
    return s.bytes();
}

// The bytes of the rows that anything reads: each row's pixels, without the padding.
bool sameRows(const QImage& a, const QImage& b)
{
    const std::size_t rowBytes = usedRowBytes(a);
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), rowBytes) != 0)
            return false;
    return true;
}

// Size and format are compared with the scalars.
bool samePicture(const QImage& kept, const QImage& now)
{
    if (kept.isNull() || now.isNull())
        return kept.isNull() && now.isNull();
    if (kept.cacheKey() == now.cacheKey())
        return true;
    return kept.colorTable() == now.colorTable() && sameRows(kept, now);
}

// A box of a 32-bit picture, row after row; the part outside the picture is left out.
std::vector<QRgb> boxPixels(const QImage& image, const QRect& box)
{
    if (image.depth() != 32)
        return {};
    const QRect part = box & image.rect();
    std::vector<QRgb> pixels(std::size_t(part.width()) * std::size_t(std::max(part.height(), 0)));
    for (int y = 0; y < part.height(); ++y)
        std::memcpy(pixels.data() + std::size_t(y) * std::size_t(part.width()),
                    reinterpret_cast<const QRgb*>(image.constScanLine(part.top() + y)) + part.left(),
                    std::size_t(part.width()) * sizeof(QRgb));
    return pixels;
}

bool sameBoxPixels(const QImage& image, const QRect& box, const std::vector<QRgb>& kept)
{
    const QRect part = box & image.rect();
    if (image.depth() != 32)
        return kept.empty();
    if (kept.size() != std::size_t(part.width()) * std::size_t(std::max(part.height(), 0)))
        return false;
    for (int y = 0; y < part.height(); ++y)
        if (std::memcmp(kept.data() + std::size_t(y) * std::size_t(part.width()),
                        reinterpret_cast<const QRgb*>(image.constScanLine(part.top() + y)) + part.left(),
                        std::size_t(part.width()) * sizeof(QRgb)) != 0)
            return false;
    return true;
}

// The bits of a row's last mask byte that hold its pixels, for a row w pixels wide.
unsigned lastByteBits(int w)
{
    return w % 8 ? 0xFFu << (8 - w % 8) & 0xFFu : 0xFFu;
}

// What a warp left behind: the grid's box (left, top, width, height as cropPaintedBox set
// them) and the crops it made. The target's pixels that the warp wrote are those of the colour
// crop, as every pixel the warp writes is opaque. The crops are the grid's own pictures, shared
// and never written again (the shading and the masks only read them), so keeping them copies
// nothing.
struct KeptWarp {
    QRect box; // empty when the grid reached no pixel
    std::uint8_t keyColorsActive = 0;
    QImage colour;                       // areaColor
    QImage visited;                      // areaImage: the box of workB, bit 0 = visited
    QImage uncovered;                    // areaMask: the box of workA, bit 1 = no design
    std::vector<std::int32_t> intensity; // the intensity buffer's box; empty when it has none
    bool intensityAfter = false;         // the document has an intensity buffer afterwards
    std::vector<QRgb> canvas;            // the canvas's box, when the warp reads it

    std::size_t bytes() const
    {
        return sizeof(KeptWarp) + std::size_t(colour.sizeInBytes()) + std::size_t(visited.sizeInBytes()) +
               std::size_t(uncovered.sizeInBytes()) + 4 * intensity.size() + 4 * canvas.size();
    }
};

struct Entry {
    std::string scalars;
    QImage texture;
    QImage textureB;
    QImage region; // null unless the grid tests its region
    std::shared_ptr<const KeptWarp> warp;
    std::size_t bytes = 0;
};

// The pixels a picture shows, as one number: equal pixels give equal numbers. Size and
// format are compared with the scalars.
std::uint64_t fingerprint(const QImage& image)
{
    if (image.isNull())
        return 0;
    const std::hash<std::string_view> hash;
    std::uint64_t h =
        image.colorCount() == 0
            ? 1
            : hash(std::string_view(reinterpret_cast<const char*>(image.colorTable().constData()),
                                    std::size_t(image.colorCount()) * sizeof(QRgb)));
    const std::size_t rowBytes = usedRowBytes(image);
    const auto mix = [&](std::string_view bytes) { h = (h ^ hash(bytes)) * 0x9E3779B97F4A7C15ull; };
    if (rowBytes == std::size_t(image.bytesPerLine()))
        mix(std::string_view(reinterpret_cast<const char*>(image.constBits()),
                             rowBytes * std::size_t(image.height())));
    else
        for (int y = 0; y < image.height(); ++y)
            mix(std::string_view(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes));
    return h;
}

// A warp seen once: the key alone, with the pictures as their fingerprints and no reference
// to them, so that a design shown once holds nothing of its memory. The warp is kept the
// second time its inputs come. Two different inputs that happen to give the same numbers only
// keep a warp that may not come again: a replay still compares everything.
struct Sighting {
    std::uint64_t scalars = 0;
    std::size_t scalarsSize = 0;
    std::uint64_t texture = 0;
    std::uint64_t textureB = 0;
    std::uint64_t region = 0;

    bool operator==(const Sighting& o) const
    {
        return scalars == o.scalars && scalarsSize == o.scalarsSize && texture == o.texture &&
               textureB == o.textureB && region == o.region;
    }
};

// Enough for the grids of a few requests: a colourway run brings a grid's inputs back two
// requests later.
constexpr std::size_t sightingsKept = 48;

class Memo {
public:
    std::mutex lock;
    KeptEntries<Entry> kept;
    std::list<Sighting> sightings; // most recently seen first
    WarpMemoCounters counters;

    // Whether the warp was seen before; it is the most recently seen now.
    bool seenBefore(const Sighting& seen)
    {
        for (auto it = sightings.begin(); it != sightings.end(); ++it)
            if (*it == seen) {
                sightings.splice(sightings.begin(), sightings, it);
                return true;
            }
        sightings.push_front(seen);
        if (sightings.size() > sightingsKept)
            sightings.pop_back();
        return false;
    }
};

Memo& memo()
{
    static Memo instance;
    return instance;
}

// Only a grid that is not enabled tests its region.
QImage regionRead(const Data3D3& grid)
{
    return grid.enabled == 0 ? grid.regionMask : QImage();
}

Sighting sightingOf(const std::string& scalars, const Data3D3& grid)
{
    return {std::hash<std::string>()(scalars), scalars.size(), fingerprint(grid.texture),
            fingerprint(grid.textureB), fingerprint(regionRead(grid))};
}

bool matches(const Entry& e, const std::string& scalars, const Data3D3& grid, const TN3D& document)
{
    return e.scalars == scalars && samePicture(e.texture, grid.texture) &&
           samePicture(e.textureB, grid.textureB) && samePicture(e.region, regionRead(grid)) &&
           (!readsCanvas(grid) || sameBoxPixels(document.canvas, e.warp->box, e.warp->canvas));
}

// The bits of a mask box row at box column `from` onwards, eight of them, as one byte; bits
// past the box's `columns` read as set.
inline unsigned boxBits(const std::uint8_t* row, int columns, int from)
{
    const int bytes = (columns + 7) / 8;
    auto byteAt = [&](int k) -> unsigned { return k < 0 || k >= bytes ? 0xFFu : row[k]; };
    const int k = from >> 3; // rounds down for the columns before the box
    const int shift = from & 7;
    unsigned v = (byteAt(k) << 8 | byteAt(k + 1)) << shift >> 8 & 0xFFu;
    if (from >= 0 && from + 8 <= columns)
        return v;
    // Columns past the box in its last byte are not the box's.
    for (int bit = 0; bit < 8; ++bit) {
        const int c = from + bit;
        if (c < 0 || c >= columns)
            v |= 0x80u >> bit;
    }
    return v;
}

// Clears in the row of a work mask, whose bits are all set, the box columns at `left` onwards
// that are clear in the box row.
void restoreMaskRow(std::uint8_t* row, int left, const std::uint8_t* box, int columns)
{
    for (int k = left >> 3; k <= (left + columns - 1) >> 3; ++k)
        row[k] = std::uint8_t(row[k] & boxBits(box, columns, k * 8 - left));
}

void replay(const KeptWarp& kept, Data3D3& grid, TN3D& document, QImage& target, int width, int height)
{
    if (!grid.paintsDesign())
        target.fill(0xFFFFFFFFu);
    if (kept.intensityAfter)
        document.intensityBuffer.assign(std::size_t(width) * std::size_t(height), 100);
    grid.keyColorsActive = kept.keyColorsActive;
    // Row addresses from one pointer per picture, taken here: the loop runs on many threads.
    std::uint8_t* frame = target.bits();
    const std::size_t frameStride = std::size_t(target.bytesPerLine());
    const QRect box = kept.box;
    // The pixels of the target's box match the kept colour crop, which the grid then shares;
    // the pixels the warp writes are opaque, so they match it by construction.
    bool sameCrop = true;
    if (!box.isEmpty()) {
        std::uint8_t* visitedMask = grid.workB->bits();
        const std::size_t visitedStride = std::size_t(grid.workB->bytesPerLine());
        std::uint8_t* uncoveredMask = grid.workA->bits();
        const std::size_t uncoveredStride = std::size_t(grid.workA->bytesPerLine());
        const int w = box.width();
        const unsigned lastByte = lastByteBits(w);
        const std::size_t maskBytes = std::size_t((w + 7) / 8);
#pragma omp parallel for schedule(dynamic, 32) reduction(&& : sameCrop)
        for (int y = 0; y < box.height(); ++y) {
            const std::uint8_t* visited = kept.visited.constScanLine(y);
            const std::uint8_t* uncovered = kept.uncovered.constScanLine(y);
            const QRgb* from = reinterpret_cast<const QRgb*>(kept.colour.constScanLine(y));
            QRgb* to = reinterpret_cast<QRgb*>(frame + std::size_t(box.top() + y) * frameStride) + box.left();
            // The warp writes exactly the pixels it visits and paints. Whether the others hold
            // what they held under the kept warp is noted on the way.
            for (std::size_t b = 0; b < maskBytes; ++b) {
                const unsigned inBox = b + 1 == maskBytes ? lastByte : 0xFFu;
                unsigned written = ~unsigned(visited[b]) & ~unsigned(uncovered[b]) & inBox;
                const int x0 = int(b) * 8;
                if (written == 0xFFu) {
                    std::memcpy(to + x0, from + x0, 8 * sizeof(QRgb));
                    continue;
                }
                for (unsigned others = inBox & ~written; sameCrop && others;) {
                    const int bit = __builtin_clz(others) - 24;
                    sameCrop = (to[x0 + bit] | 0xFF000000u) == from[x0 + bit];
                    others &= ~(0x80u >> bit);
                }
                while (written) {
                    const int bit = __builtin_clz(written) - 24;
                    to[x0 + bit] = from[x0 + bit];
                    written &= ~(0x80u >> bit);
                }
            }
            restoreMaskRow(visitedMask + std::size_t(box.top() + y) * visitedStride, box.left(), visited, w);
            restoreMaskRow(uncoveredMask + std::size_t(box.top() + y) * uncoveredStride, box.left(),
                           uncovered, w);
            if (!kept.intensity.empty())
                std::copy_n(kept.intensity.data() + std::size_t(y) * std::size_t(w), w,
                            document.intensityBuffer.data() +
                                std::size_t(box.top() + y) * std::size_t(width) + std::size_t(box.left()));
        }
    }
    cropPaintedBox(grid, document, target, width, height, sameCrop ? &kept.colour : nullptr);
    grid.dirty = 0;
}

// What the warp just left, or none when it cannot be replayed exactly.
std::shared_ptr<const KeptWarp> keepOf(const Data3D3& grid, const TN3D& document, int width)
{
    auto kept = std::make_shared<KeptWarp>();
    kept->keyColorsActive = grid.keyColorsActive;
    kept->intensityAfter = !document.intensityBuffer.empty();
    if (grid.boxWidth <= 0 || grid.boxHeight <= 0)
        return kept;
    const QRect box(grid.left, grid.top, grid.boxWidth, grid.boxHeight);
    kept->box = box;
    kept->colour = grid.areaColor;
    kept->visited = grid.areaImage;
    kept->uncovered = grid.areaMask;
    const int w = box.width();
    // A hole under a relief over design is the target's earlier pixel, lit: it cannot be
    // replayed from what the warp wrote.
    if (grid.reliefOn() && grid.paintsDesign()) {
        const std::size_t maskBytes = std::size_t((w + 7) / 8);
        const unsigned lastByte = lastByteBits(w);
        for (int y = 0; y < box.height(); ++y) {
            const std::uint8_t* visited = kept->visited.constScanLine(y);
            const std::uint8_t* uncovered = kept->uncovered.constScanLine(y);
            for (std::size_t b = 0; b < maskBytes; ++b)
                if (~unsigned(visited[b]) & unsigned(uncovered[b]) & (b + 1 == maskBytes ? lastByte : 0xFFu))
                    return nullptr;
        }
    }
    if (kept->intensityAfter) {
        kept->intensity.resize(std::size_t(w) * std::size_t(box.height()));
        for (int y = 0; y < box.height(); ++y)
            std::copy_n(document.intensityBuffer.data() + std::size_t(box.top() + y) * std::size_t(width) +
                            std::size_t(box.left()),
                        w, kept->intensity.data() + std::size_t(y) * std::size_t(w));
    }
    if (readsCanvas(grid))
        kept->canvas = boxPixels(document.canvas, box);
    return kept;
}

std::size_t pictureBytes(const QImage& image)
{
    return image.isNull() ? 0 : std::size_t(image.sizeInBytes());
}

} // namespace

void setWarpMemoBytes(std::size_t bytes)
{
    Memo& m = memo();
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> hold(m.lock);
    m.kept.setLimit(bytes, dropped);
    if (bytes == 0)
        m.sightings.clear();
}

std::size_t warpMemoBytes()
{
    Memo& m = memo();
    std::lock_guard<std::mutex> hold(m.lock);
    return m.kept.limit();
}

void clearWarpMemo()
{
    Memo& m = memo();
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> hold(m.lock);
    m.kept.clear(dropped);
    m.sightings.clear();
}

void mapTextureRemembered(Data3D3& grid, TN3D& document, QImage& target, int width, int height)
{
    Memo& m = memo();
    {
        std::lock_guard<std::mutex> hold(m.lock);
        if (m.kept.limit() == 0) {
            mapTexture(grid, document, target, width, height);
            return;
        }
    }
    // Only a warp over the whole of a 32-bit target of the document's size, with masks that
    // cover it, is replayed; the box arithmetic below relies on it.
    const bool replayable = grid.dirty && width > 0 && height > 0 && target.size() == QSize(width, height) &&
                            target.depth() == 32 && isWorkMask(grid.workA, width, height) &&
                            isWorkMask(grid.workB, width, height) &&
                            (document.intensityBuffer.empty() ||
                             document.intensityBuffer.size() == std::size_t(width) * std::size_t(height));
    if (!replayable) {
        mapTexture(grid, document, target, width, height);
        return;
    }
    std::string scalars = scalarsOf(grid, document, target, width, height);
    std::shared_ptr<const KeptWarp> found;
    {
        std::lock_guard<std::mutex> hold(m.lock);
        if (const Entry* e = m.kept.find([&](const Entry& e) { return matches(e, scalars, grid, document); }))
            found = e->warp;
        ++(found ? m.counters.hits : m.counters.misses);
    }
    if (found) {
        replay(*found, grid, document, target, width, height);
        return;
    }

    // Most designs are shown once: keeping each warp the first time would hold its crops away
    // from the next requests for nothing, and push out the warps that do come again.
    const Sighting seen = sightingOf(scalars, grid);
    bool second = false;
    {
        std::lock_guard<std::mutex> hold(m.lock);
        second = m.seenBefore(seen);
    }
    mapTexture(grid, document, target, width, height);
    if (grid.dirty || !second)
        return; // a grid left dirty had nothing usable to map, and its warp is cheap
    std::shared_ptr<const KeptWarp> kept = keepOf(grid, document, width);
    Entry entry{std::move(scalars), grid.texture, grid.textureB, regionRead(grid), kept, 0};
    if (kept)
        entry.bytes = sizeof(Entry) + entry.scalars.size() + kept->bytes() + pictureBytes(entry.texture) +
                      pictureBytes(entry.textureB) + pictureBytes(entry.region);
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> hold(m.lock);
    const auto same = [&](const Entry& a, const Entry& b) { return matches(a, b.scalars, grid, document); };
    if (!kept || !m.kept.keep(std::move(entry), same, dropped))
        ++m.counters.unkept;
}

WarpMemoCounters warpMemoCounters()
{
    Memo& m = memo();
    std::lock_guard<std::mutex> hold(m.lock);
    WarpMemoCounters c = m.counters;
    c.evictions = m.kept.evictions;
    c.entries = m.kept.count();
    c.sightings = int(m.sightings.size());
    c.bytes = m.kept.bytes();
    return c;
}

void resetWarpMemoCounters()
{
    Memo& m = memo();
    std::lock_guard<std::mutex> hold(m.lock);
    m.counters = WarpMemoCounters();
    m.kept.evictions = 0;
}
