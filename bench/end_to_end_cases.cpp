// One request end to end on the bundled sample at 4000 x 3000 with its two designs: from
// the request message through the request window's queue and the job runner to the
// renamed JPEG, at one thread and at all threads, once with the document cache off (every
// request reads and decodes) and once with it warm. Reports the share of the request's
// time in each stage of the job and in each stage of its render.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "app/document_cache.h"
#include "app/job_runner.h"
#include "app/render_job.h"
#include "app/request_window.h"
#include "bench_scene.h"
#include "render/render_stages.h"

namespace {

struct EndToEndScene {
    QTemporaryDir folder;
    SampleFiles files;
    bool ready = false;

    EndToEndScene()
    {
        QString reason;
        ready = folder.isValid() && writeSample(folder.path(), files, &reason, QSize(4000, 3000));
        if (!ready)
            std::fprintf(stderr, "end-to-end bench: no sample (%s)\n", qPrintable(reason));
    }
};

// How the request meets the cache: not at all, warm with its document and designs, and warm
// with the grid warps kept too.
enum class CacheUse { off, warm, warps };

void endToEndCase(benchmark::State& state, CacheUse use, int threads)
{
    const SampleFiles* files = benchSample();
    if (!files) {
        state.SkipWithError("the sample could not be written");
        return;
    }
    useThreads(threads);
    // The scene's files are written once and never changed, so they are trusted at once.
    clearCache();
    setCacheTrustAgeMs(0);
    const bool cached = use != CacheUse::off;
    setCacheMegabytes(cached ? defaultCacheMegabytes : 0);
    setKeepWarps(use == CacheUse::warps);
    Simdialog window(nullptr, 0, files->settings);
    JobTimings timings;
    JobResult last;
    window.setRequestHandler([&](const QStringList& fields, QStringList settings) {
        last = runRequestReported(fields, settings, &timings);
    });
    QByteArray message = files->request.toUtf8();
    message.append('\0');

    if (cached)
        window.receiveMessage(message); // fills the cache
    if (use == CacheUse::warps)
        window.receiveMessage(message); // the second sight of each warp keeps it
    double stages[5] = {};
    double renderStages[int(RenderStage::Count)] = {};
    double total = 0;
    for (auto _ : state) {
        timings = JobTimings();
        QElapsedTimer clock;
        clock.start();
        window.receiveMessage(message);
        const double elapsed = double(clock.nsecsElapsed());
        if (!last.ok()) {
            state.SkipWithError(qPrintable(last.reason));
            return;
        }
        total += elapsed;
        const std::int64_t parts[5] = {timings.read, timings.designs, timings.render, timings.scale,
                                       timings.encode};
        for (int s = 0; s < 5; ++s)
            stages[s] += double(parts[s]);
        for (int s = 0; s < int(RenderStage::Count); ++s)
            renderStages[s] += 1e9 * renderStageTimes().seconds[s];
    }
    const char* names[] = {"read%", "designs%", "render%", "scale%", "encode%"};
    double accounted = 0;
    for (int s = 0; s < 5; ++s) {
        state.counters[names[s]] = total > 0 ? 100 * stages[s] / total : 0;
        accounted += stages[s];
    }
    // Checks, the queue and the job's set-up and release.
    state.counters["other%"] = total > 0 ? 100 * (total - accounted) / total : 0;
    const char* renderNames[] = {"warp%", "shading%", "masks%", "vector%", "shadow%"};
    for (int s = 0; s < int(RenderStage::Count); ++s)
        state.counters[renderNames[s]] = total > 0 ? 100 * renderStages[s] / total : 0;
    state.counters["MP/s"] =
        benchmark::Counter(4000.0 * 3000.0 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    clearCache();
    setKeepWarps(false);
    setCacheTrustAgeMs(defaultCacheTrustAgeMs);
}

} // namespace

const SampleFiles* benchSample()
{
    static EndToEndScene scene;
    return scene.ready ? &scene.files : nullptr;
}

void registerEndToEndCases()
{
    for (int threads : benchThreadCounts())
        for (const CacheUse use : {CacheUse::off, CacheUse::warm, CacheUse::warps}) {
            const char* variant = use == CacheUse::off    ? ""
                                  : use == CacheUse::warm ? "/cached"
                                                          : "/cachedWarpsKept";
            const std::string name =
                std::string("request/sample4000x3000") + variant + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(
                name.c_str(), [use, threads](benchmark::State& state) { endToEndCase(state, use, threads); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(6);
        }
}
