#pragma once
// The document cache: parsed documents and decoded designs kept between the requests of one
// process, so that a catalogue of colourways over one photograph reads and inflates it once.
// It sits under the job runner's loadDocument and assignDesignItem. A hit hands the job a
// private copy of exactly the state a fresh read gives; an entry is used only while its file
// is the same file (device, inode, size, modification and change times), and the decoded
// bytes of all entries together stay within one bound, the least recently used going first.
//
// The cache belongs to the process and is not shared between processes: the service, each
// `qorva render` and each worker of the HTTP server keep their own.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <memory>

class TN3D;
struct FileIdentity;

// The bound when nothing sets one ("[Cache] MaxMegabytes" in "sim.ini").
constexpr int defaultCacheMegabytes = 1024;
// A file changed less than this long before it is read is read but not kept: where a file
// system's times are coarse (a tick, or two seconds), a rewrite within the same tick keeps
// every field of the identity, so only an older file can be told apart from its rewrites.
constexpr qint64 defaultCacheTrustAgeMs = 2000;

struct CacheCounters {
    qint64 documentHits = 0;
    qint64 documentMisses = 0; // documents read while the cache was on
    qint64 designHits = 0;
    qint64 designMisses = 0; // designs decoded while the cache was on
    qint64 evictions = 0;    // entries dropped to stay within the bound
    qint64 bytes = 0;        // decoded bytes held now
    qint64 limitBytes = 0;   // the bound; 0 when the cache is off
    int documents = 0;       // entries held now
    int designs = 0;

    qint64 hits() const { return documentHits + designHits; }
    qint64 misses() const { return documentMisses + designMisses; }
};

// The bound in megabytes of 2^20 bytes; 0 or less turns the cache off and empties it. A
// smaller bound evicts at once. The memo of blurred shadows (document/shadow_memo.h) gets an
// eighth of the bound, at most 64 MiB, besides it, and is off while the cache is.
void setCacheMegabytes(qint64 megabytes);
// Whether the memo of grid warps (mapping/warp_memo.h) keeps warps: then it gets another
// eighth of the bound, at most 64 MiB, besides it. Off unless asked for ("[Cache] KeepWarps"),
// as what it holds grows the process once by the crops it keeps, which costs the request
// after the first keep more than the replays save there; where grids come back with the same
// design (a web shop's popular colourways, a garment whose lining stays) it pays for itself.
void setKeepWarps(bool on);
bool keepWarps();
void setCacheLimitBytes(qint64 bytes);
qint64 cacheLimitBytes();
// How old a file's last change must be before its entry is kept (defaultCacheTrustAgeMs).
void setCacheTrustAgeMs(qint64 milliseconds);
// The counters since the start (or the last reset) and what is held now.
CacheCounters cacheCounters();
void resetCacheCounters();
// Drops every entry, and the kept shadows; the bound and the counters stay.
void clearCache();

// ---- For the job runner ---------------------------------------------------------------

// A document as its read left it, with the vector block that followed it in the file. The
// overlay is read again from these bytes for every job: a render changes its objects, which
// also point at each other, and reading them from memory is cheap next to the images.
struct DocumentSnapshot {
    std::shared_ptr<const TN3D> document;
    QByteArray vectorBlock;
};

// The snapshot of `path` while `identity` is still the identity it was stored with; none
// otherwise (a changed entry is dropped). Counts a hit or a miss while the cache is on.
std::shared_ptr<const DocumentSnapshot> findCachedDocument(const QString& path, const FileIdentity& identity);
// Keeps a copy of `document` (the job goes on with its own) when the cache is on, the file
// had been left unchanged for the trust age when its read started (readStartNs, from
// wallClockNs() before the file was opened) and the entry fits the bound. `identity` is the
// file's identity before the read, and the caller has seen it unchanged after the read.
void storeCachedDocument(const QString& path, const FileIdentity& identity, qint64 readStartNs,
                         const TN3D& document, const QByteArray& vectorBlock);

// The decoded design of `path` (as loadImage returned it) while `identity` holds.
bool findCachedDesign(const QString& path, const FileIdentity& identity, QImage& picture);
void storeCachedDesign(const QString& path, const FileIdentity& identity, qint64 readStartNs,
                       const QImage& picture);
