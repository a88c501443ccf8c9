#include "raster/picture_memory.h"

#include <sys/mman.h>

#include <QColor>
#include <QColorSpace>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QORVA_POISON_IDLE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QORVA_POISON_IDLE 1
#endif
#endif
#ifdef QORVA_POISON_IDLE
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr std::size_t pageBytes = 4096;
// The size of a transparent huge page on x86-64. A block at least this large starts on
// such a boundary, so that the kernel can back all of it but its tail with huge pages when
// asked to: a 48 MB frame then costs some 23 faults instead of 11,700.
constexpr std::size_t hugeBytes = std::size_t(2) << 20;
// A kept block serves a smaller picture when it is at most this much larger, so that
// pictures of nearly the same size share memory without a small one holding a frame.
constexpr std::size_t fitSlack(std::size_t bytes)
{
    return bytes / 4 + 16 * pageBytes;
}
// The default bound on idle memory: all the pooled pictures of one request on a
// 12-megapixel photograph (three 48 MB frames, two 12 MB mapped areas, some fifteen 1.5 MB
// masks and the shadow's planes: about 190 MiB) with room for a somewhat larger one. A run of
// such requests then faults nothing after its first, while a process that once served a much
// larger document does not keep all of its memory for ever.
constexpr std::int64_t defaultIdleLimit = std::int64_t(256) << 20;

void poison(void* data, std::size_t bytes)
{
#ifdef QORVA_POISON_IDLE
    ASAN_POISON_MEMORY_REGION(data, bytes);
#else
    (void)data, (void)bytes;
#endif
}

void unpoison(void* data, std::size_t bytes)
{
#ifdef QORVA_POISON_IDLE
    ASAN_UNPOISON_MEMORY_REGION(data, bytes);
#else
    (void)data, (void)bytes;
#endif
}

// Fresh anonymous memory: zero, and on a huge-page boundary when it is large enough. The
// advice is only a wish; where transparent huge pages are off it fails and nothing changes.
void* mapBlock(std::size_t capacity)
{
    if (capacity < hugeBytes) {
        void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    const std::size_t span = capacity + hugeBytes;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + hugeBytes - 1) & ~std::uintptr_t(hugeBytes - 1);
    if (aligned > start)
        munmap(p, aligned - start);
    const std::uintptr_t end = start + span;
    if (end > aligned + capacity)
        munmap(reinterpret_cast<void*>(aligned + capacity), end - (aligned + capacity));
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), capacity, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

struct Block {
    uchar* data;
    std::size_t capacity;
    std::uint64_t lastUse; // when it was last given back, for the eviction order
};

class Pool {
public:
    Pool() : scribble(qEnvironmentVariableIntValue("QORVA_SCRIBBLE_PICTURES") == 1) {}

    // A block of at least `bytes`; fresh is set when it came from the system (and so is zero).
    Block* take(std::size_t bytes, bool& fresh)
    {
        const std::size_t capacity = (bytes + pageBytes - 1) / pageBytes * pageBytes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto best = idle.end();
            for (auto it = idle.begin(); it != idle.end(); ++it)
                if (it->capacity >= capacity && it->capacity <= capacity + fitSlack(capacity) &&
                    (best == idle.end() || it->capacity < best->capacity))
                    best = it;
            if (best != idle.end()) {
                auto* block = new Block(*best);
                idle.erase(best);
                idleBytes -= std::int64_t(block->capacity);
                lentBytes += std::int64_t(block->capacity);
                ++reused;
                unpoison(block->data, block->capacity);
                fresh = false;
                return block;
            }
        }
        void* data = mapBlock(capacity);
        if (!data)
            return nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        lentBytes += std::int64_t(capacity);
        ++mapped;
        fresh = true;
        return new Block{static_cast<uchar*>(data), capacity, 0};
    }

    // May run on any thread: the last sharer of a picture lets go wherever it happens to be.
    void give(Block* block)
    {
        std::vector<Block> out;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lentBytes -= std::int64_t(block->capacity);
            if (std::int64_t(block->capacity) > limit) {
                // Keeping it would push out everything else and still be over the bound.
                out.push_back(*block);
                ++unmapped;
            } else {
                block->lastUse = ++clock;
                idle.push_back(*block);
                idleBytes += std::int64_t(block->capacity);
                poison(block->data, block->capacity);
                trim(out);
            }
        }
        delete block;
        unmap(out);
    }

    void setLimit(std::int64_t bytes)
    {
        std::vector<Block> out;
        {
            std::lock_guard<std::mutex> lock(mutex);
            limit = std::max<std::int64_t>(bytes, 0);
            trim(out);
        }
        unmap(out);
    }

    std::int64_t currentLimit()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return limit;
    }

    PictureMemoryCounts counts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        PictureMemoryCounts c;
        c.idleBytes = idleBytes;
        c.idleBlocks = std::int64_t(idle.size());
        c.lentBytes = lentBytes;
        c.reused = reused;
        c.mapped = mapped;
        c.unmapped = unmapped;
        return c;
    }

    void releaseAll()
    {
        std::vector<Block> out;
        {
            std::lock_guard<std::mutex> lock(mutex);
            out.swap(idle);
            idleBytes = 0;
            unmapped += std::int64_t(out.size());
        }
        unmap(out);
    }

    std::atomic<bool> scribble;

private:
    // Moves the blocks used longest ago out until the idle memory is within the bound.
    void trim(std::vector<Block>& out)
    {
        while (idleBytes > limit && !idle.empty()) {
            auto oldest = std::min_element(idle.begin(), idle.end(), [](const Block& a, const Block& b) {
                return a.lastUse < b.lastUse;
            });
            idleBytes -= std::int64_t(oldest->capacity);
            out.push_back(*oldest);
            idle.erase(oldest);
            ++unmapped;
        }
    }

    static void unmap(const std::vector<Block>& blocks)
    {
        for (const Block& b : blocks) {
            unpoison(b.data, b.capacity);
            munmap(b.data, b.capacity);
        }
    }

    std::mutex mutex;
    std::vector<Block> idle;
    std::int64_t idleBytes = 0;
    std::int64_t lentBytes = 0;
    std::int64_t limit = defaultIdleLimit;
    std::int64_t reused = 0;
    std::int64_t mapped = 0;
    std::int64_t unmapped = 0;
    std::uint64_t clock = 0;
};

// Never destroyed: a picture that outlives main (a static one) still hands its block back.
Pool& pool()
{
    static Pool* const instance = new Pool;
    return *instance;
}

void giveBack(void* info)
{
    pool().give(static_cast<Block*>(info));
}

// What QImage(width, height, format) would take, or -1 where it would give a null picture.
std::int64_t pictureBytes(int width, int height, QImage::Format format, std::int64_t& bytesPerLine)
{
    if (width <= 0 || height <= 0 || format <= QImage::Format_Invalid || format >= QImage::NImageFormats)
        return -1;
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (depth <= 0 || width > (INT_MAX - 31) / depth)
        return -1;
    bytesPerLine = ((std::int64_t(width) * depth + 31) >> 5) << 2;
    if (bytesPerLine > INT64_MAX / height)
        return -1;
    return bytesPerLine * height;
}

} // namespace

QImage newPicture(int width, int height, QImage::Format format, PictureBytes bytes)
{
    std::int64_t bytesPerLine = 0;
    const std::int64_t total = pictureBytes(width, height, format, bytesPerLine);
    Pool& p = pool();
    if (total < pooledPictureMinBytes) {
        QImage picture(width, height, format);
        if (!picture.isNull() &&
            (bytes == PictureBytes::zeroed || p.scribble.load(std::memory_order_relaxed)))
            std::memset(picture.bits(), bytes == PictureBytes::zeroed ? 0 : 0xA5,
                        std::size_t(picture.sizeInBytes()));
        return picture;
    }
    if (std::uint64_t(total) > std::uint64_t(SIZE_MAX) - hugeBytes - pageBytes)
        return QImage();
    bool fresh = false;
    Block* block = p.take(std::size_t(total), fresh);
    if (!block)
        return QImage();
    if (bytes == PictureBytes::zeroed) {
        if (!fresh)
            std::memset(block->data, 0, std::size_t(total));
    } else if (p.scribble.load(std::memory_order_relaxed)) {
        std::memset(block->data, 0xA5, std::size_t(total));
    }
    QImage picture(block->data, width, height, qsizetype(bytesPerLine), format, &giveBack, block);
    if (picture.isNull()) {
        p.give(block);
        return QImage();
    }
    // QImage(width, height, format) gives one-bit pictures black and white; a picture over
    // memory of its own has no colours until given some.
    if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB)
        picture.setColorTable({QColor(Qt::black).rgba(), QColor(Qt::white).rgba()});
    return picture;
}

QImage newWhiteMask(int width, int height)
{
    // The fill writes each row's pixel bytes and leaves the padding after them as it finds
    // it; only the padding is cleared by hand.
    QImage mask = newPicture(width, height, QImage::Format_Mono);
    if (mask.isNull())
        return mask;
    mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mask.fill(1);
    const std::size_t used = usedRowBytes(mask);
    const std::size_t padding = std::size_t(mask.bytesPerLine()) - used;
    if (padding > 0)
        for (int y = 0; y < height; ++y)
            std::memset(mask.scanLine(y) + used, 0, padding);
    return mask;
}

QImage copyPicture(const QImage& image)
{
    if (image.isNull() || image.sizeInBytes() < pooledPictureMinBytes)
        return image.copy();
    QImage copy = newPicture(image.width(), image.height(), image.format());
    if (copy.isNull())
        return copy;
    if (copy.bytesPerLine() == image.bytesPerLine()) {
        std::memcpy(copy.bits(), image.constBits(), std::size_t(image.sizeInBytes()));
    } else {
        const std::size_t row = std::size_t(std::min(copy.bytesPerLine(), image.bytesPerLine()));
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(copy.scanLine(y), image.constScanLine(y), row);
    }
    copyPictureMetadata(image, copy);
    return copy;
}

void copyPictureMetadata(const QImage& from, QImage& to)
{
    if (!from.colorTable().isEmpty())
        to.setColorTable(from.colorTable());
    to.setDotsPerMeterX(from.dotsPerMeterX());
    to.setDotsPerMeterY(from.dotsPerMeterY());
    to.setOffset(from.offset());
    to.setDevicePixelRatio(from.devicePixelRatio());
    to.setColorSpace(from.colorSpace());
    for (const QString& key : from.textKeys())
        to.setText(key, from.text(key));
}

PictureMemoryCounts pictureMemoryCounts()
{
    return pool().counts();
}

void setPictureMemoryIdleLimit(std::int64_t bytes)
{
    pool().setLimit(bytes);
}

std::int64_t pictureMemoryIdleLimit()
{
    return pool().currentLimit();
}

void releaseIdlePictureMemory()
{
    pool().releaseAll();
}

void setPictureMemoryScribble(bool on)
{
    pool().scribble.store(on);
}
