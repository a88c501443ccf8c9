#include "mapping/running_steps.h"
#include "mapping/warp_rows.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// A run of texel positions across and down with one extra position on each side across.
struct PositionRun {
    std::vector<int> x, y;
    int m() const { return int(x.size()) - 2; }
    const int* cX() const { return x.data() + 1; }
    const int* cY() const { return y.data() + 1; }
};

PositionRun randomRun(std::mt19937& rng, int m, int widest)
{
    std::uniform_int_distribution<int> step(-widest, widest);
    // Mostly still or moving one way, as real positions do, with some turns.
    std::uniform_int_distribution<int> kind(0, 3);
    PositionRun r;
    int px = 100, py = 50;
    for (int k = 0; k < m + 2; ++k) {
        const int how = kind(rng);
        px += how == 0 ? 0 : (how == 1 ? 1 : step(rng));
        if (kind(rng) == 0)
            py += step(rng);
        r.x.push_back(px);
        r.y.push_back(py);
    }
    return r;
}

struct Serial {
    std::vector<int> sx, sy;
    int stepX = 0, stepY = 0;
};

Serial serialSteps(const PositionRun& r, int startX, int startY)
{
    const int m = r.m();
    const auto n = static_cast<std::size_t>(m);
    std::vector<int> dl(n), dr(n), dly(n);
    for (int k = 0; k < m; ++k) {
        dl[std::size_t(k)] = r.cX()[k] - r.cX()[k - 1];
        dr[std::size_t(k)] = r.cX()[k + 1] - r.cX()[k];
        dly[std::size_t(k)] = r.cY()[k] - r.cY()[k - 1];
    }
    Serial s;
    s.sx.resize(std::size_t(m));
    s.sy.resize(std::size_t(m));
    warp::runningSteps(m, dl.data(), dr.data(), dly.data(), startX, startY, s.sx.data(), s.sy.data(), s.stepX,
                       s.stepY);
    return s;
}

} // namespace

// With steps and differences within one texel, the steps after a run follow from the last
// nonzero differences alone, exactly as the pixel-by-pixel recurrence gives them.
TEST(RunningSteps, SmallRunsEndWithTheLatestNonzeroDifference)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 20000; ++trial) {
        const int m = 1 + trial % 23;
        const PositionRun r = randomRun(rng, m, 1);
        const int startX = int(rng() % 3) - 1, startY = int(rng() % 3) - 1;
        const Serial s = serialSteps(r, startX, startY);
        int stepX = startX, stepY = startY;
        warp::stepsAfterSmallRun(r.cX(), r.cY(), m, stepX, stepY);
        ASSERT_EQ(stepX, s.stepX) << "trial " << trial;
        ASSERT_EQ(stepY, s.stepY) << "trial " << trial;
    }
}

// Once a pixel has a left or right neighbour more than one texel away across, or a left one
// down, the steps of every later pixel exceed one texel: their footprints are wider than
// the centre texel whatever the steps' signs.
TEST(RunningSteps, AWideDifferenceKeepsTheStepsWideForTheRestOfTheRun)
{
    std::mt19937 rng(12);
    int wideRuns = 0;
    for (int trial = 0; trial < 5000; ++trial) {
        const int m = 2 + trial % 31;
        const PositionRun r = randomRun(rng, m, 2);
        const Serial s = serialSteps(r, int(rng() % 3) - 1, int(rng() % 3) - 1);
        int wide = m;
        for (int k = 0; k < m && wide == m; ++k)
            if (std::abs(r.cX()[k] - r.cX()[k - 1]) > 1 || std::abs(r.cX()[k + 1] - r.cX()[k]) > 1 ||
                std::abs(r.cY()[k] - r.cY()[k - 1]) > 1)
                wide = k;
        for (int k = 0; k < m; ++k) {
            const bool small = std::abs(s.sx[std::size_t(k)]) <= 1 && std::abs(s.sy[std::size_t(k)]) <= 1;
            ASSERT_EQ(small, k <= wide) << "trial " << trial << " pixel " << k;
        }
        wideRuns += wide < m - 1;
    }
    EXPECT_GT(wideRuns, 1000);
}

// The steps before every pixel and after the run are those the sampler carries from pixel to
// pixel, whatever the widths of the differences and of the steps before the run.
TEST(RunningSteps, EveryStepIsTheOneTheSamplerCarries)
{
    std::mt19937 rng(13);
    for (int trial = 0; trial < 5000; ++trial) {
        const int m = 1 + trial % 37;
        const PositionRun r = randomRun(rng, m, 1 + trial % 5);
        const int startX = int(rng() % 9) - 4, startY = int(rng() % 9) - 4;
        const Serial s = serialSteps(r, startX, startY);
        int stepX = startX, stepY = startY;
        for (int k = 0; k < m; ++k) {
            ASSERT_EQ(s.sx[std::size_t(k)], stepX) << "trial " << trial << " pixel " << k;
            ASSERT_EQ(s.sy[std::size_t(k)], stepY) << "trial " << trial << " pixel " << k;
            // sampleInterior's update of the steps.
            const int left = r.cX()[k] - r.cX()[k - 1], right0 = r.cX()[k + 1] - r.cX()[k];
            const int right = std::abs(right0) < std::abs(stepX) ? stepX : right0;
            const int leftY = r.cY()[k] - r.cY()[k - 1];
            stepX = std::abs(right) > std::abs(left) ? right : left;
            stepY = std::abs(leftY) < std::abs(stepY) ? stepY : leftY;
        }
        ASSERT_EQ(s.stepX, stepX) << "trial " << trial;
        ASSERT_EQ(s.stepY, stepY) << "trial " << trial;
    }
}

// The row form of the cell loop gives the steps of the pixel-by-pixel recurrence, in whole
// blocks and in the rest, with differences from none to the widest a design allows.
TEST(RunningSteps, TheRowFormGivesTheSameSteps)
{
    sampler::Setup st;
    st.width = st.height = 1 << 24;
    std::mt19937 rng(14);
    for (int trial = 0; trial < 4000; ++trial) {
        const int m = 1 + trial % 45;
        const int widest = trial % 4 == 3 ? 1 << 26 : 1 + trial % 7;
        std::uniform_int_distribution<int> any(-widest, widest);
        const std::size_t size = std::size_t(m);
        std::vector<int> dl(size), dr(size), dly(size);
        for (int k = 0; k < m; ++k) {
            // Ties of magnitude and sign, and zeros, as often as not.
            dl[std::size_t(k)] = rng() % 3 ? any(rng) % 3 : any(rng);
            dr[std::size_t(k)] = rng() % 4 ? -dl[std::size_t(k)] : any(rng);
            dly[std::size_t(k)] = rng() % 3 ? any(rng) % 2 : any(rng);
        }
        const int startX = trial % 5 == 0 ? any(rng) : int(rng() % 5) - 2;
        const int startY = trial % 7 == 0 ? any(rng) : int(rng() % 5) - 2;
        std::vector<int> sx(size), sy(size), rx(size), ry(size);
        int stepX, stepY, rowX, rowY;
        warp::runningSteps(m, dl.data(), dr.data(), dly.data(), startX, startY, sx.data(), sy.data(), stepX,
                           stepY);
        warp::runningStepsRow(st, m, dl.data(), dr.data(), dly.data(), startX, startY, rx.data(), ry.data(),
                              rowX, rowY);
        ASSERT_EQ(rx, sx) << "trial " << trial;
        ASSERT_EQ(ry, sy) << "trial " << trial;
        ASSERT_EQ(rowX, stepX) << "trial " << trial;
        ASSERT_EQ(rowY, stepY) << "trial " << trial;
    }
}
