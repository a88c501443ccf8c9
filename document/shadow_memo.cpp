/*
 * Holds blurred shadows in one process-wide store, each beside its key and private copies of the
 * two masks it came from. A lookup compares the caller's images with those copies under a single
 * mutex, which also guards the limit and the counters. A miss stores nothing: an entry gets in
 * only through keepBlurredShadow. Shadows are handed out as shared pointers, so one that is
 * evicted or cleared stays alive for whoever still holds it.
 */
#include "document/shadow_memo.h"

#include "raster/kept_entries.h"
#include "raster/picture_memory.h"

#include <cstring>
#include <list>
#include <mutex>

namespace {

// The bytes of a mask that anything reads, or of none: each row's pixels, without the
// padding at the end of a row, which QImage leaves as the allocation had it.
struct MaskCopy {
    bool present = false;
    QSize size;
    std::size_t rowBytes = 0;
    std::vector<uchar> bytes;

    static MaskCopy of(const QImage& image)
    {
        MaskCopy c;
        c.present = !image.isNull();
        if (!c.present)
            return c;
        c.size = image.size();
        c.rowBytes = usedRowBytes(image);
        c.bytes.resize(c.rowBytes * std::size_t(image.height()));
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(c.bytes.data() + std::size_t(y) * c.rowBytes, image.constScanLine(y), c.rowBytes);
        return c;
    }
    bool sameAs(const QImage& image) const
    {
        // Two absent masks match; an absent one never matches a present one.
        if (image.isNull() || !present)
            return image.isNull() == !present;
        // Must come before the loop: equal height and row length keep memcmp inside the copied
        // bytes.
        if (image.size() != size || usedRowBytes(image) != rowBytes)
            return false;
        for (int y = 0; y < image.height(); ++y)
            if (std::memcmp(bytes.data() + std::size_t(y) * rowBytes, image.constScanLine(y), rowBytes) != 0)
                return false;
        return true;
    }
    bool operator==(const MaskCopy& o) const
    {
        return present == o.present && size == o.size && rowBytes == o.rowBytes && bytes == o.bytes;
    }
};

struct Entry {
    ShadowKey key;
    MaskCopy mask;
    MaskCopy background;
    std::shared_ptr<const BlurredShadow> shadow;
    std::size_t bytes = 0;
};

class Memo {
public:
    std::mutex lock;
    KeptEntries<Entry> kept;
    ShadowMemoCounters counters;
};

Memo& memo()
{
    static Memo instance;
    return instance;
}

} // namespace

std::size_t BlurredShadow::bytes() const
{
    std::size_t n = sizeof(BlurredShadow);
    // Counts pixels held, not vector capacity: a strip of 100 by 20 pixels adds sizeof(Strip) +
    // 2000.
    for (const Strip& s : strips)
        n += sizeof(Strip) + s.levels.size();
    return n;
}

void setShadowMemoBytes(std::size_t bytes)
{
    Memo& m = memo();
    // Declared before the guard, so it is destroyed after the mutex is released and the entries
    // moved into it are freed without holding up other threads.
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> hold(m.lock);
    m.kept.setLimit(bytes, dropped);
}

std::size_t shadowMemoBytes()
{
    Memo& m = memo();
    std::lock_guard<std::mutex> hold(m.lock);
    return m.kept.limit();
}

void clearShadowMemo()
{
    Memo& m = memo();
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> hold(m.lock);
    m.kept.clear(dropped);
}

std::shared_ptr<const BlurredShadow> findBlurredShadow(const ShadowKey& key, const QImage& mask,
                                                       const QImage& background)
{
    Memo& m = memo();
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.kept.limit() == 0)
        return nullptr;
    const Entry* found = m.kept.find([&](const Entry& e) {
        return e.key == key && e.mask.sameAs(mask) && e.background.sameAs(background);
    });
    ++(found ? m.counters.hits : m.counters.misses);
    // The shared pointer is copied while the lock is still held; the entry itself may go as soon
    // as it is released.
    return found ? found->shadow : nullptr;
}

void keepBlurredShadow(const ShadowKey& key, const QImage& mask, const QImage& background,
                       std::shared_ptr<const BlurredShadow> shadow)
{
    if (!shadow)
        return;
    Memo& m = memo();
    {
        // Spares copying the masks when the memo is off. The limit can change once this lock is
        // released.
        std::lock_guard<std::mutex> hold(m.lock);
        if (m.kept.limit() == 0)
            return;
    }
    // The masks are copied outside the lock.
    Entry entry{key, MaskCopy::of(mask), MaskCopy::of(background), std::move(shadow), 0};
    // Reads the shadow through the entry, since the parameter was moved from and is now null.
    entry.bytes =
        sizeof(Entry) + entry.mask.bytes.size() + entry.background.bytes.size() + entry.shadow->bytes();
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> hold(m.lock);
    m.kept.keep(
        std::move(entry),
        [](const Entry& a, const Entry& b) {
            // Two threads can miss on the same shadow and both arrive here, so equality is tested
            // again under the lock.
            return a.key == b.key && a.mask == b.mask && a.background == b.background;
        },
        dropped);
}

ShadowMemoCounters shadowMemoCounters()
{
    Memo& m = memo();
    std::lock_guard<std::mutex> hold(m.lock);
    ShadowMemoCounters c = m.counters;
    // Evictions, entries and bytes come from the container; the memo itself counts only hits and
    // misses.
    c.evictions = m.kept.evictions;
    c.entries = m.kept.count();
    c.bytes = m.kept.bytes();
    return c;
}

void resetShadowMemoCounters()
{
    Memo& m = memo();
    std::lock_guard<std::mutex> hold(m.lock);
    m.counters = ShadowMemoCounters();
    m.kept.evictions = 0;
}
