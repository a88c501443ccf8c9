#pragma once
// The server's counters, written in the Prometheus text format for GET /metrics.
#include <QByteArray>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

class ServerMetrics {
public:
    void recordRequest(int status, double seconds);
    void addCacheHits(std::int64_t hits);

    // What the worker pool reports at the moment of asking.
    struct PoolGauges {
        int queueDepth = 0;
        int workers = 0;
        int busyWorkers = 0;
        std::int64_t workerRestarts = 0;
    };
    // Every metric, with the pool's gauges.
    QByteArray prometheusText(const PoolGauges& pool) const;

    // Upper bounds of the duration histogram's buckets, in seconds; +Inf follows.
    static constexpr std::array<double, 12> bucketBounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.15,
                                                         0.25,  0.5,  1.0,   2.5,  5.0, 10.0};

private:
    mutable std::mutex mutex;
    std::map<int, std::int64_t> requestsByStatus;
    std::array<std::int64_t, bucketBounds.size()> bucketCounts{}; // not cumulative
    std::int64_t durationCount = 0;
    double durationSum = 0;
    std::int64_t cacheHits = 0;
};
