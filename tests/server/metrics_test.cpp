// The Prometheus text of the server's counters: cumulative buckets, one series per status.
#include "server/metrics.h"

#include <gtest/gtest.h>

namespace {

// Feeds four requests, two cache additions and one set of pool gauges through a ServerMetrics and
// looks for the resulting lines in its Prometheus text. Request counts, durations and cache hits
// build up inside the object, while the queue and worker figures are handed over at the moment of
// printing.
TEST(ServerMetrics, HistogramBucketsAreCumulativeAndStatusesCountedApart)
{
    ServerMetrics metrics;
    metrics.recordRequest(200, 0.003);
    metrics.recordRequest(200, 0.15); // on a bound: that bucket's
    metrics.recordRequest(503, 0.2);
    metrics.recordRequest(504, 20.0); // past every bound: +Inf only
    metrics.addCacheHits(3);
    metrics.addCacheHits(2);
    ServerMetrics::PoolGauges pool;
    pool.queueDepth = 5;
    pool.workers = 4;
    pool.busyWorkers = 2;
    pool.workerRestarts = 1;
    const std::string text = metrics.prometheusText(pool).toStdString();
    // The closing newline pins each value, so an expected 2 cannot match 20. The buckets follow
    // from the durations: 0.003 is within 0.005, 0.15 joins it at its own bound, 0.2 first counts
    // at 0.25, and 20 only at +Inf, which gives 1, 2, 3 and 4.
    for (const char* line : {
             "qorva_requests_total{status=\"200\"} 2\n",
             "qorva_requests_total{status=\"503\"} 1\n",
             "qorva_requests_total{status=\"504\"} 1\n",
             "qorva_request_duration_seconds_bucket{le=\"0.005\"} 1\n",
             "qorva_request_duration_seconds_bucket{le=\"0.1\"} 1\n",
             "qorva_request_duration_seconds_bucket{le=\"0.15\"} 2\n",
             "qorva_request_duration_seconds_bucket{le=\"0.25\"} 3\n",
             "qorva_request_duration_seconds_bucket{le=\"10\"} 3\n",
             "qorva_request_duration_seconds_bucket{le=\"+Inf\"} 4\n",
             "qorva_request_duration_seconds_sum 20.353\n",
             "qorva_request_duration_seconds_count 4\n",
             "qorva_queue_depth 5\n",
             "qorva_cache_hits_total 5\n",
             "qorva_workers 4\n",
             "qorva_workers_busy 2\n",
             "qorva_worker_restarts_total 1\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // Every series has its TYPE line before it.
    EXPECT_LT(text.find("# TYPE qorva_request_duration_seconds histogram"),
              text.find("qorva_request_duration_seconds_bucket"));
}

} // namespace
