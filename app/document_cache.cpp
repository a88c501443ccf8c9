// The process's document cache: one list of entries, most recently used first, under one
// byte bound shared by documents and designs.
#include "app/document_cache.h"

#include "app/file_identity.h"
#include "document/document.h"
#include "document/document_copy.h"
#include "document/shadow_memo.h"
#include "mapping/warp_memo.h"

#include <QHash>

#include <algorithm>
#include <list>
#include <mutex>

namespace {

// Keeps parsed documents and decoded designs in memory, keyed by kind and path, and answers a
// lookup only while the stored FileIdentity equals the caller's. A store weighs the age of the
// file's last change against the start of the read, then insert replaces the entry under the same
// key and evicts from the back until the byte total fits. A hit moves its entry to the front, so
// the back is the least recently used. List, index and byte total must change together under the
// one mutex, which the free functions take and the Cache methods do not.
enum class Kind { document, design };

struct Entry {
    Kind kind;
    QString path;
    FileIdentity identity;
    std::shared_ptr<const DocumentSnapshot> snapshot; // documents
    QImage picture;                                   // designs
    qint64 bytes = 0;
};

using Key = QPair<int, QString>;

// The blurred shadows kept between requests take a small share of the cache's bound, and
// nothing when the cache is off, so that a run with the cache off stays cold throughout.
std::size_t shadowMemoShare(qint64 limit)
{
    constexpr qint64 most = qint64(64) << 20;
    return limit > 0 ? std::size_t(std::min(limit / 8, most)) : 0;
}

// The kept grid warps likewise. An entry holds the grid's crops (its box of the target's
// size in colour), and a colourway run at 4000 x 3000 replays its grids from about 60 MiB of
// them; a larger memo only holds more pictures away from the next requests' reuse.
std::size_t warpMemoShare(qint64 limit)
{
    constexpr qint64 most = qint64(64) << 20;
    return limit > 0 ? std::size_t(std::min(limit / 8, most)) : 0;
}

class Cache {
public:
    std::mutex lock;
    std::list<Entry> entries; // most recently used first
    QHash<Key, std::list<Entry>::iterator> index;
    qint64 limit = qint64(defaultCacheMegabytes) << 20;
    qint64 trustAgeNs = defaultCacheTrustAgeMs * 1000000;
    qint64 bytes = 0;
    bool warps = false; // whether the memo of grid warps keeps any
    CacheCounters counters;

    static Key keyOf(Kind kind, const QString& path) { return Key(int(kind), path); }

    // The live entry of path with this identity, moved to the front; none (and a stale entry
    // dropped) otherwise. The caller holds the lock.
    Entry* find(Kind kind, const QString& path, const FileIdentity& identity)
    {
        const auto found = index.find(keyOf(kind, path));
        if (found == index.end())
            return nullptr;
        const auto it = found.value();
        if (it->identity != identity) {
            erase(it);
            return nullptr;
        }
        // Splicing relinks the node without copying it, so the iterator held in the index still
        // points at this entry.
        entries.splice(entries.begin(), entries, it);
        return &entries.front();
    }

    void erase(std::list<Entry>::iterator it)
    {
        // The size and the key are read from the entry itself, so the list node has to go last.
        bytes -= it->bytes;
        index.remove(keyOf(it->kind, it->path));
        entries.erase(it);
    }

    bool trusted(const FileIdentity& identity, qint64 readStartNs) const
    {
        // With the default of 2000 ms, a file changed 1.5 s before the read is refused and one
        // changed 2 s before is kept. A change time later than the read start gives a negative
        // age, refused even at a trust age of 0.
        return readStartNs - identity.changedNs >= trustAgeNs;
    }

    void insert(Entry entry)
    {
        // The old entry goes before the size check, so a newer version too large to keep still
        // displaces the outdated one.
        const auto old = index.find(keyOf(entry.kind, entry.path));
        if (old != index.end())
            erase(old.value());
        // Without this return, an oversized entry would push out all the others and then itself.
        if (entry.bytes > limit)
            return;
        bytes += entry.bytes;
        entries.push_front(std::move(entry));
        // The key comes from the list's front because the parameter has been moved from.
        index.insert(keyOf(entries.front().kind, entries.front().path), entries.begin());
        evictToFit();
    }

    void evictToFit()
    {
        while (bytes > limit && !entries.empty()) {
            erase(std::prev(entries.end()));
            ++counters.evictions;
        }
    }

    void setLimit(qint64 newLimit)
    {
        limit = newLimit > 0 ? newLimit : 0;
        evictToFit();
        setShadowMemoBytes(shadowMemoShare(limit));
        setWarpMemoBytes(warps ? warpMemoShare(limit) : 0);
    }

    Cache() { setShadowMemoBytes(shadowMemoShare(limit)); }
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

} // namespace

void setCacheMegabytes(qint64 megabytes)
{
    // Past 2^43 megabytes the byte count would not fit; no machine has that much anyway.
    setCacheLimitBytes(megabytes <= 0                   ? 0
                       : megabytes >= (qint64(1) << 43) ? (qint64(1) << 62)
                                                        : megabytes << 20);
}

void setCacheLimitBytes(qint64 bytes)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.setLimit(bytes);
}

void setKeepWarps(bool on)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.warps = on;
    c.setLimit(c.limit);
}

bool keepWarps()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.warps;
}

qint64 cacheLimitBytes()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.limit;
}

void setCacheTrustAgeMs(qint64 milliseconds)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.trustAgeNs = milliseconds > 0 ? milliseconds * 1000000 : 0;
}

CacheCounters cacheCounters()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    CacheCounters counters = c.counters;
    counters.bytes = c.bytes;
    counters.limitBytes = c.limit;
    for (const Entry& entry : c.entries)
        ++(entry.kind == Kind::document ? counters.documents : counters.designs);
    return counters;
}

void resetCacheCounters()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.counters = CacheCounters();
}

void clearCache()
{
    Cache& c = cache();
    std::list<Entry> dropped;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        dropped.swap(c.entries);
        c.index.clear();
        c.bytes = 0;
    }
    clearShadowMemo();
    clearWarpMemo();
    // The documents are destroyed outside the lock.
}

std::shared_ptr<const DocumentSnapshot> findCachedDocument(const QString& path, const FileIdentity& identity)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.limit <= 0)
        return nullptr;
    if (Entry* entry = c.find(Kind::document, path, identity)) {
        ++c.counters.documentHits;
        // The caller shares ownership, so the snapshot outlives a later eviction or clearing.
        return entry->snapshot;
    }
    ++c.counters.documentMisses;
    return nullptr;
}

void storeCachedDocument(const QString& path, const FileIdentity& identity, qint64 readStartNs,
                         const TN3D& document, const QByteArray& vectorBlock)
{
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        // Checked before copying, so that an entry that would not be kept costs no copy.
        if (c.limit <= 0 || !c.trusted(identity, readStartNs))
            return;
    }
    // The copy is made outside the lock; it shares the pictures and copies the rest.
    auto snapshot = std::make_shared<DocumentSnapshot>();
    std::shared_ptr<const TN3D> copy = copyDocument(document);
    // Measured while copy still holds the document; the next line moves it away.
    const qint64 bytes = documentBytes(*copy) + vectorBlock.size();
    snapshot->document = std::move(copy);
    snapshot->vectorBlock = vectorBlock;
    Entry entry{Kind::document, path, identity, std::move(snapshot), QImage(), bytes};
    std::lock_guard<std::mutex> hold(c.lock);
    // The lock was released during the copy, so the cache may have been turned off meanwhile. If
    // another thread stored the same path, insert replaces that entry.
    if (c.limit > 0)
        c.insert(std::move(entry));
}

bool findCachedDesign(const QString& path, const FileIdentity& identity, QImage& picture)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.limit <= 0)
        return false;
    if (Entry* entry = c.find(Kind::design, path, identity)) {
        ++c.counters.designHits;
        // QImage shares its pixels until one side writes, so this is cheap under the lock and a
        // caller's changes do not reach the entry.
        picture = entry->picture;
        return true;
    }
    ++c.counters.designMisses;
    return false;
}

void storeCachedDesign(const QString& path, const FileIdentity& identity, qint64 readStartNs,
                       const QImage& picture)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.limit <= 0 || picture.isNull() || !c.trusted(identity, readStartNs))
        return;
    // The entry's own size is added to the pixels: a 1000 by 1000 image at 4 bytes a pixel counts
    // 4000000 plus sizeof(Entry).
    const qint64 bytes = qint64(picture.sizeInBytes()) + qint64(sizeof(Entry));
    c.insert(Entry{Kind::design, path, identity, nullptr, picture, bytes});
}
