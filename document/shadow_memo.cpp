#include "document/shadow_memo.h"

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

    static std::size_t rowBytesOf(const QImage& image)
    {
        return (std::size_t(image.width()) * std::size_t(image.depth()) + 7) / 8;
    }
    static MaskCopy of(const QImage& image)
    {
        MaskCopy c;
        c.present = !image.isNull();
        if (!c.present)
            return c;
        c.size = image.size();
        c.rowBytes = rowBytesOf(image);
        c.bytes.resize(c.rowBytes * std::size_t(image.height()));
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(c.bytes.data() + std::size_t(y) * c.rowBytes, image.constScanLine(y), c.rowBytes);
        return c;
    }
    bool sameAs(const QImage& image) const
    {
        if (image.isNull() || !present)
            return image.isNull() == !present;
        if (image.size() != size || rowBytesOf(image) != rowBytes)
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
    std::list<Entry> entries; // most recently used first
    std::size_t limit = 0;
    std::size_t bytes = 0;
    ShadowMemoCounters counters;

    void evictToFit()
    {
        while (bytes > limit && !entries.empty()) {
            bytes -= entries.back().bytes;
            entries.pop_back();
            ++counters.evictions;
        }
    }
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
    for (const Strip& s : strips)
        n += sizeof(Strip) + s.levels.size();
    return n;
}

void setShadowMemoBytes(std::size_t bytes)
{
    Memo& m = memo();
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> hold(m.lock);
    m.limit = bytes;
    if (bytes == 0) {
        dropped.swap(m.entries);
        m.bytes = 0;
    }
    m.evictToFit();
}

std::size_t shadowMemoBytes()
{
    Memo& m = memo();
    std::lock_guard<std::mutex> hold(m.lock);
    return m.limit;
}

void clearShadowMemo()
{
    Memo& m = memo();
    std::list<Entry> dropped;
    {
        std::lock_guard<std::mutex> hold(m.lock);
        dropped.swap(m.entries);
        m.bytes = 0;
    }
    // The pixels are freed outside the lock.
}

std::shared_ptr<const BlurredShadow> findBlurredShadow(const ShadowKey& key, const QImage& mask,
                                                       const QImage& background)
{
    Memo& m = memo();
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.limit == 0)
        return nullptr;
    for (auto it = m.entries.begin(); it != m.entries.end(); ++it)
        if (it->key == key && it->mask.sameAs(mask) && it->background.sameAs(background)) {
            m.entries.splice(m.entries.begin(), m.entries, it);
            ++m.counters.hits;
            return m.entries.front().shadow;
        }
    ++m.counters.misses;
    return nullptr;
}

void keepBlurredShadow(const ShadowKey& key, const QImage& mask, const QImage& background,
                       std::shared_ptr<const BlurredShadow> shadow)
{
    if (!shadow)
        return;
    Memo& m = memo();
    {
        std::lock_guard<std::mutex> hold(m.lock);
        if (m.limit == 0)
            return;
    }
    // The masks are copied outside the lock.
    Entry entry{key, MaskCopy::of(mask), MaskCopy::of(background), std::move(shadow), 0};
    entry.bytes =
        sizeof(Entry) + entry.mask.bytes.size() + entry.background.bytes.size() + entry.shadow->bytes();
    std::lock_guard<std::mutex> hold(m.lock);
    if (entry.bytes > m.limit)
        return;
    // Another thread may have kept the same shadow meanwhile.
    for (auto it = m.entries.begin(); it != m.entries.end(); ++it)
        if (it->key == key && it->mask == entry.mask && it->background == entry.background) {
            m.bytes -= it->bytes;
            m.entries.erase(it);
            break;
        }
    m.bytes += entry.bytes;
    m.entries.push_front(std::move(entry));
    m.evictToFit();
}

ShadowMemoCounters shadowMemoCounters()
{
    Memo& m = memo();
    std::lock_guard<std::mutex> hold(m.lock);
    ShadowMemoCounters c = m.counters;
    c.entries = int(m.entries.size());
    c.bytes = m.bytes;
    return c;
}

void resetShadowMemoCounters()
{
    Memo& m = memo();
    std::lock_guard<std::mutex> hold(m.lock);
    m.counters = ShadowMemoCounters();
}
