#pragma once
// Where the time of a render goes: a few steady-clock readings per grid and per object,
// kept always because they cost nothing next to the pixel work they bracket. The
// benchmark reads them; the render itself never looks at them.
#include <chrono>

enum class RenderStage { Warp, Shading, Masks, Vector, Shadow, Count };

struct RenderStageTimes {
    double seconds[int(RenderStage::Count)] = {};
    double total = 0;

    double operator[](RenderStage stage) const { return seconds[int(stage)]; }
};

// The figures of the latest render on this thread; cleared when a render starts.
RenderStageTimes& renderStageTimes();

// Adds the time from its construction to its destruction to one stage.
class StageTimer {
public:
    explicit StageTimer(RenderStage stage) : stage_(stage), start_(std::chrono::steady_clock::now()) {}
    ~StageTimer()
    {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        renderStageTimes().seconds[int(stage_)] += elapsed.count();
    }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    RenderStage stage_;
    std::chrono::steady_clock::time_point start_;
};
