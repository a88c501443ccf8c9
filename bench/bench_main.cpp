// Runs every benchmark family, then prints mapTexture's time as a ratio to the two
// references at each thread count.
#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

#include "bench_scene.h"

namespace {

// The console output as usual, keeping the real time of every run by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Files each finished run under its registered name before the base class prints it. Aggregate
    // rows such as means are passed over, and when a case is repeated the last repetition's values
    // stay.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                // The library appends its own parts to a name, while the lookups below need it as
                // registered: "request/sample4000x3000/threads:1/iterations:6/real_time" is cut
                // back to "request/sample4000x3000/threads:1".
                std::string name = r.benchmark_name();
                const std::string suffix = "/real_time";
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    name.resize(name.size() - suffix.size());
                // Cases with a fixed count of iterations carry it in their name.
                const std::size_t fixed = name.find("/iterations:");
                if (fixed != std::string::npos)
                    name.resize(fixed);
                // Time per iteration in the case's own unit, so dividing two cases by each other
                // needs both registered with the same unit.
                times[name] = r.GetAdjustedRealTime();
                for (const auto& [key, counter] : r.counters)
                    counters[name][key] = counter.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, std::map<std::string, double>> counters;
};

// Joins the cases by exact name, for example mapTexture/plain/threads:1 with
// reference/copy/threads:1. A ratio of 2.50 means the warp took two and a half times as long.
void printRatios(const std::map<std::string, double>& times)
{
    const char* variants[] = {"plain", "rotated17Mirrored", "folds", "keyColours"};
    std::printf("\nmapTexture time as a ratio to the references on the same covered pixels\n");
    std::printf("%-20s %8s %12s %12s\n", "case", "threads", "/ copy", "/ cvRemap");
    for (int threads : benchThreadCounts()) {
        const std::string t = "/threads:" + std::to_string(threads);
        const auto copy = times.find("reference/copy" + t);
        const auto remap = times.find("reference/cvRemap" + t);
        for (const char* v : variants) {
            const auto ours = times.find(std::string("mapTexture/") + v + t);
            // A run filtered down to some cases may lack one of the three; the row is then left
            // out.
            if (ours == times.end() || copy == times.end() || remap == times.end())
                continue;
            std::printf("%-20s %8d %12.2f %12.2f\n", v, threads, ours->second / copy->second,
                        ours->second / remap->second);
        }
    }
}

// The whole request against the OpenCV pipeline of the same job and, without its encode,
// against one copy of the canvas's bytes, with the shares of its stages.
void printRequestRatios(const RatioReporter& r)
{
    std::printf("\nrequest time as a ratio to the references\n");
    std::printf("%8s %10s %10s %14s %10s   %s\n", "threads", "ms", "/ openCV", "-encode/copy", "speed-up",
                "shares % (read designs render encode | warp shading masks vector shadow)");
    // Base of the speed-up column: 800 ms at one thread against 200 ms at eight prints 4.00. The
    // cached cases carry "/cached" before the thread count, so they do not match these names.
    const auto one = r.times.find("request/sample4000x3000/threads:1");
    for (int threads : benchThreadCounts()) {
        const std::string t = "/threads:" + std::to_string(threads);
        const auto request = r.times.find("request/sample4000x3000" + t);
        const auto peer = r.times.find("reference/openCvRequest" + t);
        const auto copy = r.times.find("reference/canvasCopy" + t);
        if (request == r.times.end() || peer == r.times.end() || copy == r.times.end())
            continue;
        const auto& c = r.counters.at(request->first);
        // The shares are percentages of the whole request, also for the five render stages, which
        // are therefore parts of render% and not further time. A counter that was not reported
        // gives 0.
        auto share = [&](const char* key) {
            const auto it = c.find(key);
            return it == c.end() ? 0.0 : it->second;
        };
        // A 400 ms request with encode% at 30 leaves 280 ms; against a 2 ms canvas copy that
        // prints 140.0.
        const double withoutEncode = request->second * (1 - share("encode%") / 100);
        std::printf("%8d %10.1f %10.2f %14.1f %10.2f   %.0f %.0f %.0f %.0f | %.0f %.0f %.0f %.0f %.0f\n", threads,
                    request->second, request->second / peer->second, withoutEncode / copy->second,
                    one != r.times.end() ? one->second / request->second : 0.0, share("read%"), share("designs%"),
                    share("render%"), share("encode%"), share("warp%"), share("shading%"), share("masks%"),
                    share("vector%"), share("shadow%"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen while QApplication is constructed, so the default has to be
    // set before it; a value given from outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the design blur renders through a graphics scene
    if (argc > 1 && std::string(argv[1]) == "--hashes") {
        printOutputHashes();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    // Registering only lists the cases. They run in RunSpecifiedBenchmarks(), and the ratios can
    // be printed only after it has filled the reporter's maps.
    registerWarpCases();
    registerShadingCases();
    registerInterpolationCases();
    registerRenderCases();
    registerEndToEndCases();
    registerPeerCases();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatios(reporter.times);
    printRequestRatios(reporter);
    return 0;
}
