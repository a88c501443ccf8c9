#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "mapping/edge_alpha.h"

namespace {
// '#' is a covered pixel (mask bit 0), anything else uncovered.
QImage maskFromRows(const std::vector<std::string>& rows)
{
    QImage m(int(rows[0].size()), int(rows.size()), QImage::Format_Mono);
    m.fill(1);
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x)
            if (rows[y][x] == '#')
                m.scanLine(y)[x >> 3] &= uchar(~(0x80 >> (x & 7)));
    return m;
}

struct SmoothCase {
    const char* name;
    std::vector<std::string> mask;
    int row; // the row (or, when column is set, the column) checked
    bool column;
    std::vector<int> expected;
};

void PrintTo(const SmoothCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<int> line(const EdgeAlpha& e, int index, bool column)
{
    std::vector<int> out;
    const int n = column ? e.height() : e.width();
    for (int k = 0; k < n; ++k)
        out.push_back(column ? e.alpha(index, k) : e.alpha(k, index));
    return out;
}
} // namespace

class EdgeAlphaSmooth : public ::testing::TestWithParam<SmoothCase> {};

TEST_P(EdgeAlphaSmooth, GivesTheRampOfTheCase)
{
    const SmoothCase& c = GetParam();
    EdgeAlpha e(maskFromRows(c.mask));
    e.smooth();
    EXPECT_EQ(line(e, c.row, c.column), c.expected);
}

// Ramps run from the covered side with step trunc(256 / (n + 2)) over the start and the
// n pixels a walk passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeAlphaSmooth,
    ::testing::Values(
        SmoothCase{"EnclosedHole", {"###", "#.#", "###"}, 1, false, {255, 25, 255}},
        // A one-pixel step in a long horizontal edge: the corner ramps over ten pixels.
        SmoothCase{"LongStep",
                   {"................", "................", "#####...........", "################"},
                   2,
                   false,
                   {255, 255, 255, 255, 255, 23, 46, 69, 92, 115, 138, 161, 184, 207, 230, 0}},
        // The same step cut short by the box edge: n = 4.
        SmoothCase{"StepAtBoxEdge",
                   {"..........", "#####.....", "##########"},
                   1,
                   false,
                   {255, 255, 255, 255, 255, 42, 84, 126, 168, 210}},
        SmoothCase{"TopRowToTheRight",
                   {"##......", "########", "########"},
                   0,
                   false,
                   {255, 255, 36, 72, 108, 144, 180, 216}},
        SmoothCase{"TopRowToTheLeft",
                   {"......##", "########", "########"},
                   0,
                   false,
                   {216, 180, 144, 108, 72, 36, 255, 255}},
        SmoothCase{"BottomRow",
                   {"########", "########", "##......"},
                   2,
                   false,
                   {255, 255, 36, 72, 108, 144, 180, 216}},
        SmoothCase{"FirstColumnUpward",
                   {".##", ".##", ".##", ".##", ".##", ".##", "###", "###"},
                   0,
                   true,
                   {216, 180, 144, 108, 72, 36, 255, 255}},
        SmoothCase{
            "LastColumnDownward", {"###", "###", "##.", "##.", "##."}, 2, true, {255, 255, 64, 128, 192}},
        // A notch open to the left: the longer of the two supported walks decides.
        SmoothCase{"Notch",
                   {"#######", "#######", "...####", "#######", "#######"},
                   2,
                   false,
                   {192, 128, 64, 255, 255, 255, 255}},
        // The corner ramp at x = 1 stops where the notch ramp from x = 6 already holds a
        // smaller alpha.
        SmoothCase{"GuardedCorner",
                   {"#########", "#..######", "#......##", "#########", "#########"},
                   2,
                   false,
                   {255, 36, 72, 108, 108, 72, 36, 255, 255}},
        // Two corners facing each other along a short run: equal walks go along the row.
        SmoothCase{"CornerTie",
                   {"#########", "#..######", "#......##", "#########", "#########"},
                   1,
                   false,
                   {255, 85, 85, 255, 255, 255, 255, 255, 255}}),
    [](const ::testing::TestParamInfo<SmoothCase>& info) { return std::string(info.param.name); });

TEST(EdgeAlpha, PlanesFollowTheMaskAndSmallBoxesStayAsTheyAre)
{
    EdgeAlpha e(maskFromRows({"#.#", "..#"}));
    e.smooth();
    const int expected[2][3] = {{255, 0, 255}, {0, 0, 255}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(e.alpha(x, y), expected[y][x]);
            EXPECT_EQ(e.covered(x, y), expected[y][x] == 255);
        }
    EdgeAlpha empty{QImage()};
    empty.smooth();
    EXPECT_EQ(empty.width(), 0);
}

TEST(EdgeAlpha, EveryUncoveredAlphaStaysBelowOpaque)
{
    // A checkerboard with ragged blocks exercises every pass at once; no pass may write
    // over a covered pixel or reach 255 on an uncovered one.
    std::vector<std::string> rows;
    for (int y = 0; y < 40; ++y) {
        std::string r;
        for (int x = 0; x < 40; ++x)
            r += (((x * 7 + y * 3) / 5 + (x ^ y)) % 3 == 0) ? '#' : '.';
        rows.push_back(r);
    }
    EdgeAlpha e(maskFromRows(rows));
    e.smooth();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            if (e.covered(x, y))
                EXPECT_EQ(e.alpha(x, y), 255);
            else
                EXPECT_LT(e.alpha(x, y), 255);
        }
}

TEST(EdgeAlpha, LargeMaskGivesItsKnownAlphasOnAnyNumberOfThreads)
{
    // Ragged blobs over a box large enough for the scan to run on several threads; every
    // band boundary crosses ramps that run up and down, and the corners read what the
    // notches wrote. The digest is that of the alphas the passes gave when each ran over
    // the whole box in turn on one thread.
    const int w = 720, h = 400;
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y) {
        std::string r;
        for (int x = 0; x < w; ++x)
            r += (((x * 7 + y * 3) / 23 + (x / 5 ^ y / 3)) % 3 == 0) ? '#' : '.';
        rows.push_back(r);
    }
    const QImage mask = maskFromRows(rows);
    const int before = omp_get_max_threads();
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        EdgeAlpha e(mask);
        e.smooth();
        std::uint64_t digest = 1469598103934665603u; // 64-bit FNV-1a over the alphas, row by row
        int partial = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int a = e.alpha(x, y);
                digest = (digest ^ std::uint64_t(a)) * 1099511628211u;
                partial += a > 0 && a < 255;
            }
        EXPECT_EQ(digest, 0x260f8835067f1f5du) << threads << " threads";
        EXPECT_EQ(partial, 60079) << threads << " threads";
    }
    omp_set_num_threads(before);
}
