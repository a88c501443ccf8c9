#pragma once
// The entries a memo keeps between requests: most recently used first, their bytes within a
// bound, the least recently used going first. The memo holds its own lock around every call;
// whatever leaves is moved into a list the caller lets go after releasing that lock, so that
// no pixels are freed while other threads wait for it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>

template <typename Entry> class KeptEntries {
public:
    using List = std::list<Entry>;

    std::size_t limit() const { return limit_; }
    std::size_t bytes() const { return bytes_; }
    int count() const { return int(entries_.size()); }
    std::int64_t evictions = 0; // entries dropped to stay within the bound

    // The first entry `matches` accepts, made the most recently used; null when there is none.
    template <typename Match> const Entry* find(Match matches)
    {
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (matches(*it)) {
                entries_.splice(entries_.begin(), entries_, it);
                return &entries_.front();
            }
        return nullptr;
    }

    // Keeps `entry` (its `bytes` counted) as the most recently used, in place of an entry that
    // `same(kept, entry)` finds alike (another thread may have kept the same meanwhile). An
    // entry larger than the whole bound is not kept.
    template <typename Same> bool keep(Entry entry, Same same, List& dropped)
    {
        if (entry.bytes > limit_)
            return false;
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (same(*it, entry)) {
                bytes_ -= it->bytes;
                dropped.splice(dropped.begin(), entries_, it);
                break;
            }
        bytes_ += entry.bytes;
        entries_.push_front(std::move(entry));
        evictToFit(dropped);
        return true;
    }

    // A new bound: 0 drops every entry (turning the memo off evicts nothing), a smaller one
    // the least recently used beyond it.
    void setLimit(std::size_t limit, List& dropped)
    {
        limit_ = limit;
        if (limit == 0)
            clear(dropped);
        evictToFit(dropped);
    }

    void clear(List& dropped)
    {
        dropped.splice(dropped.begin(), entries_);
        bytes_ = 0;
    }

private:
    void evictToFit(List& dropped)
    {
        while (bytes_ > limit_ && !entries_.empty()) {
            bytes_ -= entries_.back().bytes;
            dropped.splice(dropped.begin(), entries_, std::prev(entries_.end()));
            ++evictions;
        }
    }

    List entries_; // most recently used first
    std::size_t limit_ = 0;
    std::size_t bytes_ = 0;
};
