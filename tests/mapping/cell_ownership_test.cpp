/*
 * Checks how overlapping cells of a warped lattice divide the pixels among themselves, with the
 * lowest-numbered cell winning. The helpers turn node positions into masks and bounds, then put
 * one claims object through its fixed sequence: plan, find overlaps, claim every mask's own part,
 * settle. Only after that are gates asked which pixels they admit, told of holes, and the outcome
 * applied to the unvisited and uncovered bitmaps. The expected values come from a plain search
 * over all masks for each pixel. The last two tests cover input for which one of these steps must
 * return false instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "mapping/cell_ownership.h"

namespace {

// The masks of the cells of a cols x rows node lattice, in the warp's order (column by
// column, each column top to bottom).
std::vector<QuadMask> latticeMasks(int cols, int rows, const std::function<QPoint(int, int)>& at)
{
    // Nodes outnumber cells by one each way, so a 6 x 5 lattice gives 5 * 4 = 20 masks. Cell (i,
    // j) sits at i * (rows - 1) + j, which puts cell (1, 0) at index 4. This index is also the
    // cell's rank when pixels are contested.
    std::vector<QuadMask> masks(std::size_t(cols - 1) * std::size_t(rows - 1));
    for (int i = 0; i + 1 < cols; ++i)
        for (int j = 0; j + 1 < rows; ++j)
            masks[std::size_t(i) * (rows - 1) + j].build(at(i, j), at(i + 1, j), at(i + 1, j + 1),
                                                         at(i, j + 1));
    return masks;
}

// Entry c must describe mask c, because the claims know cells by index alone. The bounds are
// copied values, so they have to be taken again after a mask is rebuilt.
std::vector<warp::CellClaims::Bounds> boundsOf(const std::vector<QuadMask>& masks)
{
    std::vector<warp::CellClaims::Bounds> b;
    for (const QuadMask& m : masks)
        b.push_back({m.xmin, m.ymin, m.xmax, m.ymax});
    return b;
}

// Both halves of every cell's claims, in the order the warp takes them: every mask's own
// part, then the overlaps.
bool claimAll(warp::CellClaims& claims, const std::vector<QuadMask>& masks, const warp::PassContext& ctx,
              const QImage& unvisited)
{
    // The call stands left of && so that claimOwn still runs for every mask after one has failed.
    // With the operands swapped, the first failure would skip the rest.
    bool usable = true;
    for (int c = 0; c < int(masks.size()); ++c)
        usable = claims.claimOwn(c, masks[std::size_t(c)], ctx, unvisited.constBits(),
                                 std::size_t(unvisited.bytesPerLine())) &&
                 usable;
    // Settling needs every mask's own part in place, so it waits for the first loop to finish and
    // is left out altogether if any mask was refused.
    if (usable)
        for (int c = 0; c < int(masks.size()); ++c)
            claims.settle(c, masks.data());
    return usable;
}

bool bit(const QImage& m, int x, int y)
{
    // Format_Mono keeps the leftmost pixel in the highest bit: x = 10 reads byte 1 and shifts it
    // right by 5.
    return (m.constScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

// cols and rows count nodes, not cells, and at gives the position of node (column, row).
struct Layout {
    const char* name;
    int width, height;
    int cols, rows;
    std::function<QPoint(int, int)> at;
};

QPoint jittered(int c, int r, int x0, int y0, int pitchX, int pitchY, unsigned seed)
{
    // The generator is seeded from the node's own indices because up to four cells ask for the
    // same node. They must all get the same point, or neighbouring cells would no longer share
    // their edges. Node (1, 2) with seed 1 always starts from 1 + 131 + 14 = 146.
    std::mt19937 rng(seed + unsigned(c * 131 + r * 7));
    std::uniform_int_distribution<int> d(-pitchX / 3, pitchX / 3);
    return QPoint(x0 + pitchX * c + d(rng), y0 + pitchY * r + d(rng));
}

const Layout layouts[] = {
    {"jittered, box right of x = 0", 200, 120, 6, 5,
     [](int c, int r) { return jittered(c, r, 37, 9, 29, 23, 1); }},
    {"partly outside every edge", 150, 100, 6, 5,
     [](int c, int r) { return jittered(c, r, -41, -30, 47, 37, 2); }},
    // The fourth node column lies left of the second: its cells fold back over two columns.
    {"folded", 160, 90, 6, 4,
     [](int c, int r) {
         static constexpr int x[] = {5, 35, 65, 20, 95, 125};
         return QPoint(x[c], 4 + 27 * r + c);
     }},
    {"collapsed", 64, 64, 7, 7, [](int c, int r) { return jittered(c, r, 20, 24, 3, 2, 3); }},
};

} // namespace

// Every pixel belongs to the first cell containing it, if it is unvisited and not blocked,
// and the applied masks equal those of the cells taken one after another.
TEST(CellClaims, EachPixelGoesToTheFirstCellContainingIt)
{
    for (const Layout& l : layouts)
        for (bool region : {false, true}) {
            SCOPED_TRACE(testing::Message() << l.name << (region ? ", with region" : ""));
            const std::vector<QuadMask> masks = latticeMasks(l.cols, l.rows, l.at);
            QImage unvisited(l.width, l.height, QImage::Format_Mono);
            QImage uncovered(l.width, l.height, QImage::Format_Mono);
            unvisited.fill(1);
            uncovered.fill(0);
            // These pixels count as taken by earlier work, so no cell may claim them. The limit on
            // x keeps setPixel inside the 64-pixel-wide layout.
            for (int y = 10; y < 30; ++y)
                for (int x = 40; x < std::min(77, l.width); ++x)
                    unvisited.setPixel(x, y, 0);
            // A region mask narrower and shorter than the area: what it does not reach is blocked.
            QImage regionMask(l.width - 13, l.height - 5, QImage::Format_Mono);
            // A set bit blocks its pixel. The stripes move three columns per row, so they meet the
            // bytes at changing bit positions: row 1 of the 187-wide mask blocks x = 3, 53, 103
            // and 153.
            regionMask.fill(0);
            for (int y = 0; y < regionMask.height(); ++y)
                for (int x = (y * 3) % 50; x < regionMask.width(); x += 50)
                    regionMask.setPixel(x, y, 1);
            warp::PassContext ctx;
            ctx.width = l.width;
            ctx.height = l.height;
            ctx.checkRegion = region;
            if (region) {
                ctx.region = regionMask.constBits();
                ctx.regionStride = std::size_t(regionMask.bytesPerLine());
                ctx.regionWidth = regionMask.width();
                ctx.regionHeight = regionMask.height();
            }

            warp::CellClaims claims;
            ASSERT_TRUE(claims.plan(boundsOf(masks), l.width, l.height));
            ASSERT_TRUE(claims.findOverlaps());
            ASSERT_TRUE(claimAll(claims, masks, ctx, unvisited));
            // Copied before apply writes to the originals, then updated pixel by pixel below.
            QImage expectedB = unvisited.copy(), expectedA = uncovered.copy();
            std::vector<warp::ClaimedGate> gates;
            for (int c = 0; c < int(masks.size()); ++c)
                gates.push_back(claims.gate(c));
            int owned = 0;
            for (int y = 0; y < l.height; ++y)
                for (int x = 0; x < l.width; ++x) {
                    const bool blocked = region && (x >= regionMask.width() || y >= regionMask.height() ||
                                                    bit(regionMask, x, y));
                    int owner = -1;
                    for (int c = 0; c < int(masks.size()) && owner < 0; ++c)
                        if (masks[std::size_t(c)].contains(x, y))
                            owner = c;
                    // A blocked or visited pixel has no owner at all; it does not pass to the next
                    // cell containing it.
                    if (blocked || !bit(unvisited, x, y))
                        owner = -1;
                    for (int c = 0; c < int(masks.size()); ++c) {
                        const QuadMask& m = masks[std::size_t(c)];
                        if (!m.contains(x, y))
                            continue;
                        // Checked for each cell containing the pixel, so a second gate admitting
                        // it fails as surely as the owner refusing it.
                        ASSERT_EQ(gates[std::size_t(c)].admit(x, y), c == owner)
                            << c << " at " << x << "," << y;
                    }
                    if (owner < 0)
                        continue;
                    ++owned;
                    // Every third owned pixel is a hole.
                    const bool hole = (x + y) % 3 == 0;
                    // The hole is reported to the gate, yet apply receives only the cell index, so
                    // the report must reach the claims before apply runs.
                    if (hole)
                        gates[std::size_t(owner)].hole(x, y);
                    expectedB.setPixel(x, y, 0);
                    expectedA.setPixel(x, y, hole ? 1 : 0);
                }
            // Guards against a layout that leaves almost nothing to compare.
            EXPECT_GT(owned, 150);
            for (int c = 0; c < int(masks.size()); ++c)
                claims.apply(c, unvisited.bits(), std::size_t(unvisited.bytesPerLine()), uncovered.bits(),
                             std::size_t(uncovered.bytesPerLine()));
            EXPECT_EQ(unvisited, expectedB);
            EXPECT_EQ(uncovered, expectedA);
        }
}

TEST(CellClaims, AdmittedRowsListTheClaimedColumnsInOrder)
{
    const Layout& l = layouts[2]; // folded: rows with gaps and runs alike
    const std::vector<QuadMask> masks = latticeMasks(l.cols, l.rows, l.at);
    QImage unvisited(l.width, l.height, QImage::Format_Mono);
    unvisited.fill(1);
    warp::PassContext ctx;
    warp::CellClaims claims;
    ASSERT_TRUE(claims.plan(boundsOf(masks), l.width, l.height));
    ASSERT_TRUE(claims.findOverlaps());
    ASSERT_TRUE(claimAll(claims, masks, ctx, unvisited));
    std::vector<int> columns(std::size_t(l.width) + 64);
    for (int c = 0; c < int(masks.size()); ++c) {
        const warp::ClaimedGate gate = claims.gate(c);
        const QuadMask& m = masks[std::size_t(c)];
        for (int y = std::max(m.ymin, 0); y <= std::min(m.ymax, l.height - 1); ++y) {
            const warp::MaskRow row(m, y);
            const int lo = std::max(row.first, 0), hi = std::min(row.last, l.width - 1);
            if (lo > hi)
                continue;
            std::vector<int> expected;
            // The per-pixel answer serves as the reference for the row-wise one.
            for (int x = lo; x <= hi; ++x)
                if (gate.admit(x, y))
                    expected.push_back(x);
            int runFirst = -1;
            const int n = gate.admitRow(row, lo, hi, columns.data(), runFirst);
            // A run is given by its first column alone, other rows by the list.
            std::vector<int> got(static_cast<std::size_t>(n));
            // With runFirst = 12 and n = 3 the columns are 12, 13, 14 and the list is not read.
            for (int k = 0; k < n; ++k)
                got[std::size_t(k)] = runFirst >= 0 ? runFirst + k : columns[std::size_t(k)];
            ASSERT_EQ(got, expected) << c << " row " << y;
            // Ascending columns have no gap exactly when last minus first is n - 1, as in 14 - 12
            // = 2 for three of them. Such a row must be reported as a run, a single pixel
            // included. The test for n > 0 comes first because front and back need a non-empty
            // vector.
            if (n > 0 && expected.back() - expected.front() == n - 1) {
                EXPECT_EQ(runFirst, expected.front()) << c << " row " << y;
            }
        }
    }
}

TEST(CellClaims, MasksWithoutBitmapInsideTheAreaNeedTheOwnerMap)
{
    std::vector<QuadMask> masks(2);
    masks[0].build(QPoint(0, 0), QPoint(10, 0), QPoint(10, 10), QPoint(0, 10));
    masks[1].buildWithoutBitmap(QPoint(5, 5), QPoint(20, 5), QPoint(20, 20), QPoint(5, 20));
    QImage unvisited(32, 32, QImage::Format_Mono);
    unvisited.fill(1);
    warp::PassContext ctx;
    warp::CellClaims claims;
    ASSERT_TRUE(claims.plan(boundsOf(masks), 32, 32));
    ASSERT_TRUE(claims.findOverlaps());
    // The second mask lies within the 32 x 32 area, so its missing bitmap makes the claim fail.
    EXPECT_FALSE(claimAll(claims, masks, ctx, unvisited));
    // Wholly outside the area it takes no part.
    masks[1].buildWithoutBitmap(QPoint(50, 5), QPoint(60, 5), QPoint(60, 20), QPoint(50, 20));
    // The same object is planned anew after the failure, with fresh bounds that now start at x =
    // 50, past the width of 32.
    ASSERT_TRUE(claims.plan(boundsOf(masks), 32, 32));
    ASSERT_TRUE(claims.findOverlaps());
    EXPECT_TRUE(claimAll(claims, masks, ctx, unvisited));
}

TEST(CellClaims, CellsPiledUpNeedTheOwnerMap)
{
    // 8100 cells: spread over a 23 x 19 patch their words outweigh the area's; on a 3 x 2
    // spot every one of them meets every other, and the pairs would outweigh the pixels.
    warp::CellClaims claims;
    const std::vector<QuadMask> patch =
        latticeMasks(91, 91, [](int c, int r) { return QPoint(20 + (c * 7) % 23, 15 + (r * 5) % 19); });
    EXPECT_FALSE(claims.plan(boundsOf(patch), 60, 50));
    // All cells share the box 20..23 by 15..17. Planning still succeeds, but 8100 cells form 8100
    // * 8099 / 2, about 32.8 million pairs, against 60 * 50 = 3000 pixels, so the overlap search
    // has to give up.
    const std::vector<QuadMask> spot =
        latticeMasks(91, 91, [](int c, int r) { return QPoint(20 + (c & 1) * 3, 15 + (r & 1) * 2); });
    ASSERT_TRUE(claims.plan(boundsOf(spot), 60, 50));
    EXPECT_FALSE(claims.findOverlaps());
}
