#include "server/metrics.h"

#include <QByteArray>

void ServerMetrics::recordRequest(int status, double seconds)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++requestsByStatus[status];
    ++durationCount;
    durationSum += seconds;
    for (std::size_t i = 0; i < bucketBounds.size(); ++i) {
        if (seconds <= bucketBounds[i]) {
            ++bucketCounts[i];
            break;
        }
    }
}

void ServerMetrics::addCacheHits(std::int64_t hits)
{
    std::lock_guard<std::mutex> lock(mutex);
    cacheHits += hits;
}

QByteArray ServerMetrics::prometheusText(const PoolGauges& pool) const
{
    std::lock_guard<std::mutex> lock(mutex);
    QByteArray text;
    text += "# HELP qorva_requests_total HTTP requests answered, by status.\n"
            "# TYPE qorva_requests_total counter\n";
    for (const auto& [status, count] : requestsByStatus)
        text += "qorva_requests_total{status=\"" + QByteArray::number(status) + "\"} " +
                QByteArray::number(qint64(count)) + '\n';

    text += "# HELP qorva_request_duration_seconds Time from a request's arrival to its answer.\n"
            "# TYPE qorva_request_duration_seconds histogram\n";
    std::int64_t cumulative = 0;
    for (std::size_t i = 0; i < bucketBounds.size(); ++i) {
        cumulative += bucketCounts[i];
        text += "qorva_request_duration_seconds_bucket{le=\"" + QByteArray::number(bucketBounds[i], 'g', 6) +
                "\"} " + QByteArray::number(qint64(cumulative)) + '\n';
    }
    text += "qorva_request_duration_seconds_bucket{le=\"+Inf\"} " +
            QByteArray::number(qint64(durationCount)) + '\n';
    text += "qorva_request_duration_seconds_sum " + QByteArray::number(durationSum, 'g', 9) + '\n';
    text += "qorva_request_duration_seconds_count " + QByteArray::number(qint64(durationCount)) + '\n';

    text += "# HELP qorva_queue_depth Requests waiting for a free worker.\n"
            "# TYPE qorva_queue_depth gauge\n"
            "qorva_queue_depth " +
            QByteArray::number(pool.queueDepth) + '\n';
    text += "# HELP qorva_cache_hits_total Documents and designs the workers took from their caches.\n"
            "# TYPE qorva_cache_hits_total counter\n"
            "qorva_cache_hits_total " +
            QByteArray::number(qint64(cacheHits)) + '\n';
    text += "# HELP qorva_workers Worker processes.\n"
            "# TYPE qorva_workers gauge\n"
            "qorva_workers " +
            QByteArray::number(pool.workers) + '\n';
    text += "# HELP qorva_workers_busy Worker processes on a task now.\n"
            "# TYPE qorva_workers_busy gauge\n"
            "qorva_workers_busy " +
            QByteArray::number(pool.busyWorkers) + '\n';
    text += "# HELP qorva_worker_restarts_total Workers replaced after a crash or a timeout.\n"
            "# TYPE qorva_worker_restarts_total counter\n"
            "qorva_worker_restarts_total " +
            QByteArray::number(qint64(pool.workerRestarts)) + '\n';
    return text;
}
