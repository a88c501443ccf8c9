/*
 * Counts answered requests under one mutex and writes the totals as Prometheus text. Recording
 * touches at most one histogram bucket, and the running sums that the format wants are made when
 * the text is asked for. The pool's gauges are handed in with each call, so nothing about the pool
 * is kept here.
 */
#include "server/metrics.h"

#include <QByteArray>

namespace {

// A metric of one series without labels: its HELP and TYPE lines, then its value.
void appendSingle(QByteArray& text, const char* name, const char* type, const char* help, std::int64_t value)
{
    text += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' + name + ' ' +
            QByteArray::number(qint64(value)) + '\n';
}

} // namespace

void ServerMetrics::recordRequest(int status, double seconds)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++requestsByStatus[status];
    ++durationCount;
    durationSum += seconds;
    // The bounds rise, so the first one not below the time is its bucket, and a time equal to a
    // bound belongs to it. 0.02 s counts in the 0.025 bucket alone. A time over 10 s counts in no
    // bucket, only in durationCount.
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
    // Held for the whole text, so that buckets, sum and count agree.
    std::lock_guard<std::mutex> lock(mutex);
    QByteArray text;
    text += "# HELP qorva_requests_total HTTP requests answered, by status.\n"
            "# TYPE qorva_requests_total counter\n";
    for (const auto& [status, count] : requestsByStatus)
        text += "qorva_requests_total{status=\"" + QByteArray::number(status) + "\"} " +
                QByteArray::number(qint64(count)) + '\n';

    text += "# HELP qorva_request_duration_seconds Time from a request's arrival to its answer.\n"
            "# TYPE qorva_request_duration_seconds histogram\n";
    // The format's buckets are cumulative: counts of 2, 0 and 3 in the first three come out as 2,
    // 2 and 5.
    std::int64_t cumulative = 0;
    for (std::size_t i = 0; i < bucketBounds.size(); ++i) {
        cumulative += bucketCounts[i];
        text += "qorva_request_duration_seconds_bucket{le=\"" + QByteArray::number(bucketBounds[i], 'g', 6) +
                "\"} " + QByteArray::number(qint64(cumulative)) + '\n';
    }
    // The total stands for +Inf because it includes the times past the last bound.
    text += "qorva_request_duration_seconds_bucket{le=\"+Inf\"} " +
            QByteArray::number(qint64(durationCount)) + '\n';
    text += "qorva_request_duration_seconds_sum " + QByteArray::number(durationSum, 'g', 9) + '\n';
    text += "qorva_request_duration_seconds_count " + QByteArray::number(qint64(durationCount)) + '\n';

    appendSingle(text, "qorva_queue_depth", "gauge", "Requests waiting for a free worker.", pool.queueDepth);
    appendSingle(text, "qorva_cache_hits_total", "counter",
                 "Documents and designs the workers took from their caches.", cacheHits);
    appendSingle(text, "qorva_workers", "gauge", "Worker processes.", pool.workers);
    appendSingle(text, "qorva_workers_busy", "gauge", "Worker processes on a task now.", pool.busyWorkers);
    appendSingle(text, "qorva_worker_restarts_total", "counter",
                 "Workers replaced after a crash or a timeout.", pool.workerRestarts);
    return text;
}
