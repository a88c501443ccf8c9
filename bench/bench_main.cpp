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
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                std::string name = r.benchmark_name();
                const std::string suffix = "/real_time";
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    name.resize(name.size() - suffix.size());
                times[name] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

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
            if (ours == times.end() || copy == times.end() || remap == times.end())
                continue;
            std::printf("%-20s %8d %12.2f %12.2f\n", v, threads, ours->second / copy->second,
                        ours->second / remap->second);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the design blur renders through a graphics scene
    if (argc > 1 && std::string(argv[1]) == "--hashes") {
        printOutputHashes();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    registerWarpCases();
    registerShadingCases();
    registerInterpolationCases();
    registerRenderCases();
    registerEndToEndCases();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatios(reporter.times);
    return 0;
}
