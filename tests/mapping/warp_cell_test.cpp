/*
 * Runs warp::SequentialGate::admitRow on one row of a solid cell and checks it against a plain
 * scan of the pixels. Each case marks unvisited columns in the middle row of a one-bit image,
 * picked around byte edges or drawn at random. The gate works on the images' own bytes, so both
 * its answer, a list of columns or the start of a single run, and the bits it leaves are compared.
 */
#include <gtest/gtest.h>

#include <random>

#include "mapping/warp_cell.h"

namespace {

TEST(SequentialGate, AdmittedRowsTakeTheUnvisitedColumnsAndClearThem)
{
    // One solid cell row over columns lo..hi of a 232-pixel row; each case is the row's
    // unvisited columns before, as runs [a, b].
    constexpr int width = 232, lo = 5, hi = 226;
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> runs;
    };
    // Column x lies in byte x / 8, so the run 8..31 is bytes 1 to 3 whole, and 8..70 stops one
    // pixel short of filling bytes 1 to 8.
    std::vector<Case> cases = {
        {"all", {{0, width - 1}}},
        {"none", {}},
        {"one column", {{17, 17}}},
        {"run inside a byte", {{9, 13}}},
        {"run of whole bytes", {{8, 31}}},
        {"run across bytes", {{3, 44}}},
        {"run to the end", {{60, width - 1}}},
        {"two runs in one byte", {{16, 17}, {20, 23}}},
        {"runs one byte apart", {{8, 15}, {24, 30}}},
        {"runs meeting at a byte's edge", {{8, 15}, {16, 20}, {40, 47}}},
        {"run after a gap at its start", {{10, 10}, {12, 50}}},
        {"run over eight whole bytes", {{7, 80}}},
        {"run over eight whole bytes up to the last", {{130, width - 1}}},
        {"run broken after eight whole bytes", {{8, 90}, {92, 200}}},
        {"run broken inside eight whole bytes", {{8, 40}, {42, 200}}},
        {"run ending inside eight whole bytes", {{8, 70}}},
    };
    std::mt19937 random(7);
    for (int k = 0; k < 20; ++k) {
        Case c{"random", {}};
        for (int x = 0; x < width; ++x)
            if (random() % 3 != 0)
                c.runs.push_back({x, x});
        cases.push_back(c);
    }
    QuadMask mask;
    mask.build(QPoint(lo, 0), QPoint(hi, 0), QPoint(hi, 4), QPoint(lo, 4));
    warp::PassContext ctx;
    ctx.width = width;
    ctx.height = 5;
    for (const Case& c : cases) {
        QImage unvisited(width, 5, QImage::Format_Mono), uncovered(width, 5, QImage::Format_Mono);
        unvisited.fill(0);
        uncovered.fill(1);
        for (auto [a, b] : c.runs)
            for (int x = a; x <= b; ++x)
                unvisited.setPixel(x, 2, 1);
        // The copy shares its pixels until unvisited.bits() detaches below, so it keeps the bits
        // from before the gate.
        const QImage before = unvisited;
        const warp::MaskRow row(mask, 2);
        ASSERT_TRUE(row.solid);
        const int first = std::max(row.first, 0), last = std::min(row.last, width - 1);
        std::vector<int> expected;
        for (int x = first; x <= last; ++x)
            if (before.pixelIndex(x, 2))
                expected.push_back(x);
        warp::SequentialGate gate{&ctx,
                                  &mask,
                                  unvisited.bits(),
                                  std::size_t(unvisited.bytesPerLine()),
                                  uncovered.bits(),
                                  std::size_t(uncovered.bytesPerLine())};
        std::vector<int> columns(width + 8, -7);
        // Neither -1 nor a column, so a gate that leaves it unset fails the check of runFirst
        // below.
        int runFirst = -2;
        const int n = gate.admitRow(row, first, last, columns.data(), runFirst);
        std::vector<int> got(std::size_t(std::max(n, 0)));
        // A runFirst of 0 or more stands for the n columns from there on, and the list is then not
        // read.
        for (int k = 0; k < n; ++k)
            got[std::size_t(k)] = runFirst >= 0 ? runFirst + k : columns[std::size_t(k)];
        ASSERT_EQ(got, expected) << c.name;
        // The columns ascend without repeats, so a span of n - 1 means no gap: 8..31 spans 23 for
        // 24 columns, while 16, 17 and 20..23 span 7 for 6.
        const bool oneRun = n > 0 && expected.back() - expected.front() == n - 1;
        EXPECT_EQ(runFirst, oneRun ? expected.front() : -1) << c.name;
        // Exactly the admitted columns are now visited and covered.
        for (int x = 0; x < width; ++x) {
            // A run may reach past the cell, as 0..231 does; unvisited columns outside first..last
            // must stay unvisited.
            const bool taken = x >= first && x <= last && before.pixelIndex(x, 2);
            EXPECT_EQ(unvisited.pixelIndex(x, 2), taken ? 0 : before.pixelIndex(x, 2)) << c.name << " " << x;
            EXPECT_EQ(uncovered.pixelIndex(x, 2), taken ? 0 : 1) << c.name << " " << x;
        }
    }
}

} // namespace
