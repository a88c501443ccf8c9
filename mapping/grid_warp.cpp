#include "mapping/grid_warp.h"

#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <omp.h>
#include <thread>

#include "input/checked_math.h"
#include "mapping/cell_ownership.h"
#include "mapping/warp_cell.h"
#include "raster/picture_memory.h"
#include "raster/raster_ops.h"

namespace {

using warp::CellClaims;
using warp::maskBit;

// Node coordinates are truncated to pixels; values no lattice can mean (far outside any
// picture, or NaN) are held inside a range the box arithmetic cannot overflow.
int cornerCoordinate(double v)
{
    constexpr double limit = double(1 << 29);
    if (!(v > -limit))
        return v != v ? 0 : -(1 << 29);
    if (v > limit)
        return 1 << 29;
    return int(v);
}

// Light of every cell from the normal of its two edges out of node (i, j).
std::vector<double> cellLights(const Data3D3& grid)
{
    const int cols = grid.xUnitCount;
    const int rows = grid.yUnitCount;
    std::vector<double> light(std::size_t(cols) * std::size_t(rows), 0.0);
    const double ln = std::sqrt(10.0 * 10.0 + 20.0 * 20.0 + 30.0 * 30.0);
    const double lx = 10 / ln, ly = -20 / ln, lz = 30 / ln;
    const double k0 = 1 / lz; // 1 / (L . Z) with Z = (0, 0, 1)
    for (int i = 0; i <= cols - 2; ++i) {
        for (int j = 0; j <= rows - 2; ++j) {
            const GridNode& n = *grid.nodeAt(i, j);
            const GridNode& down = *grid.nodeAt(i, j + 1);
            const GridNode& right = *grid.nodeAt(i + 1, j);
            const double ax = down.x - n.x, ay = down.y - n.y, az = (down.z - n.z) * grid.depth / 5;
            const double bx = right.x - n.x, by = right.y - n.y, bz = (right.z - n.z) * grid.depth / 5;
            double nx = by * az - bz * ay;
            double ny = bz * ax - bx * az;
            double nz = bx * ay - by * ax;
            const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
            double& out = light[std::size_t(cols) * j + i];
            if (!(len > 0)) {
                out = 127.0;
                continue;
            }
            nx /= len;
            ny /= len;
            nz /= len;
            const double s = std::clamp(std::fabs(lx * nx + ly * ny + lz * nz) * k0 * 0.5 + 0.5, 0.5, 1.5);
            out = s * 255 + n.light;
        }
    }
    return light;
}

} // namespace

bool designBlurTakesEffect()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<const QApplication*>(app) && QThread::currentThread() == app->thread();
}

namespace {

// The blur of the toolkit's graphics scene: the copy is rendered through a scene holding
// one pixmap item that carries the effect. The scene needs the widgets application and its
// thread; elsewhere the copy stays unblurred.
void blurCopy(QImage& copy, int radius)
{
    if (!designBlurTakesEffect())
        return;
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(copy));
    auto* effect = new QGraphicsBlurEffect;
    effect->setBlurHints(QGraphicsBlurEffect::QualityHint);
    effect->setBlurRadius(double(radius));
    item->setGraphicsEffect(effect);
    scene.addItem(item);
    QImage blurred(copy.size(), QImage::Format_ARGB32);
    blurred.fill(Qt::transparent);
    {
        QPainter painter(&blurred);
        scene.render(&painter, QRectF(), QRectF(0, 0, copy.width(), copy.height()));
    }
    rasterOp(copy, blurred, RasterCode::Copy);
}

// A private 32-bit copy of the design, optionally blurred. A design of zero width or
// height is a null image and never gets here: its grid paints no design.
QImage makeTextureCopy(const Data3D3& grid)
{
    QImage copy;
    const QImage& t = grid.texture;
    // The copy blit of an opaque picture onto a cleared one keeps every colour bit, and the
    // sampler reads no other: the design itself serves, shared rather than copied. (Pictures
    // with alpha do not qualify: the blit may clear the colour of fully transparent pixels.)
    if (t.format() == QImage::Format_RGB32 && grid.blurRadius <= 0)
        return t;
    if (t.format() == QImage::Format_RGB32 || t.format() == QImage::Format_ARGB32_Premultiplied ||
        t.format() == QImage::Format_ARGB32) {
        copy = newPicture(t.width(), t.height(), t.format());
        // The blit paints source-over: a new image starts transparent, not with whatever
        // memory it was given, so that a design with alpha copies the same every time.
        copy.fill(0);
        rasterOp(copy, t, RasterCode::Copy);
        if (copy.format() == QImage::Format_ARGB32)
            copy = copy.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } else {
        // Other formats are converted directly: the copy blit is defined on 32-bit pictures.
        copy = t.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (grid.blurRadius > 0)
        blurCopy(copy, grid.blurRadius);
    return copy;
}

struct Scale {
    float x = 0;
    float y = 0;
};

// Texture pixels per cell unit; every product rounded to single precision.
Scale textureScale(int mode, int repeatWidth, int repeatHeight, double scaleX, double scaleY, double ruler,
                   int dpi, int refWidth, int imageWidth)
{
    Scale s;
    if (mode == 1) {
        s.x = float(float(float(ruler * repeatWidth) / 160.0f) * float(dpi));
        s.y = float(float(float(ruler * repeatHeight) / 160.0f) * float(dpi));
    } else if (mode == 2 || mode == 3) {
        const float widthDpi = float(std::int64_t(imageWidth) * dpi);
        s.x = float(float(float(float(ruler * repeatWidth) / 160.0f) * widthDpi) / float(refWidth));
        s.y = float(float(float(float(ruler * repeatHeight) / 160.0f) * widthDpi) / float(refWidth));
    } else {
        // In 64 bits: a stored repeat above 21474836 would overflow int; every smaller one
        // converts to the same float as before.
        s.x = float(float(std::int64_t(repeatWidth) * 100) / scaleX);
        s.y = float(float(std::int64_t(repeatHeight) * 100) / scaleY);
    }
    return s;
}

QuadParams cellParams(const Data3D3& grid, const std::vector<double>& light, int i, int j)
{
    QuadParams p;
    const GridNode* n[4] = {grid.nodeAt(i, j), grid.nodeAt(i + 1, j), grid.nodeAt(i + 1, j + 1),
                            grid.nodeAt(i, j + 1)};
    for (int k = 0; k < 4; ++k)
        p.corners[std::size_t(k)] = QPoint(cornerCoordinate(n[k]->x), cornerCoordinate(n[k]->y));
    const int cols = grid.xUnitCount;
    const int ci = std::min(i + 1, cols - 2);
    const int cj = std::min(j + 1, grid.yUnitCount - 2);
    p.cornerLight = {float(light[std::size_t(cols) * j + i]), float(light[std::size_t(cols) * j + ci]),
                     float(light[std::size_t(cols) * cj + ci]), float(light[std::size_t(cols) * cj + i])};
    setEdgeEquations(p);
    return p;
}

// The cells one after another, in the order that decides overlaps.
void mapCellsInOrder(Data3D3& grid, const warp::PassContext& ctx, std::vector<QuadParams>& params)
{
    const int cellRows = grid.yUnitCount - 1;
    warp::CellScratch scratch;
    QuadMask mask;
    for (std::size_t c = 0; c < params.size(); ++c) {
        mask.build(params[c].corners[0], params[c].corners[1], params[c].corners[2], params[c].corners[3]);
        warp::SequentialGate gate{&ctx,
                                  &mask,
                                  grid.workB->bits(),
                                  std::size_t(grid.workB->bytesPerLine()),
                                  grid.workA->bits(),
                                  std::size_t(grid.workA->bytesPerLine())};
        warp::mapCell(ctx, params[c], mask, int(c) / cellRows, int(c) % cellRows, scratch, gate);
    }
}

// The most pixels (row positions, padding included) of a band of a cell mapped in bands.
constexpr std::int64_t bandPixels = std::int64_t(1) << 18;

// Waits until another thread sets flag (with release): a short spin first, as the wait is
// mostly brief, then giving the processor up between looks.
void waitUntilSet(const int& flag)
{
    for (int spins = 0; !__atomic_load_n(&flag, __ATOMIC_ACQUIRE); ++spins) {
        if (spins < 256) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

// The same result with the cells in parallel: first every pixel's owner (the first cell in
// order that contains it, when the pixel may be touched at all), then each cell maps only
// its own pixels in its own row order and writes its outcomes into the work masks. The
// owners are settled bit by bit from the cell masks (CellClaims); grids that defeat that
// take a per-pixel owner map instead.
void mapCellsInParallel(Data3D3& grid, const warp::PassContext& ctx, std::vector<QuadParams>& params)
{
    const int cellRows = grid.yUnitCount - 1;
    const int cells = int(params.size());
    // Kept per calling thread from call to call, storage and all: allocating and freeing a
    // thousand small bitmaps every time costs a good share of the pass.
    static thread_local std::unique_ptr<QuadMask[]> keptMasks;
    static thread_local std::size_t keptCount = 0;
    if (keptCount < params.size() || keptCount > 4 * params.size() + 1024) {
        keptMasks.reset(new QuadMask[params.size()]);
        keptCount = params.size();
    }
    QuadMask* const masks = keptMasks.get();
    std::vector<CellClaims::Bounds> bounds(params.size());
    for (std::size_t c = 0; c < params.size(); ++c) {
        const auto& k = params[c].corners;
        bounds[c] = {std::min({k[0].x(), k[1].x(), k[2].x(), k[3].x()}),
                     std::min({k[0].y(), k[1].y(), k[2].y(), k[3].y()}),
                     std::max({k[0].x(), k[1].x(), k[2].x(), k[3].x()}),
                     std::max({k[0].y(), k[1].y(), k[2].y(), k[3].y()})};
    }
    // Per calling thread, so that grids mapped at the same time never share one; bound
    // here, as the threads of the team below each have an object of their own.
    static thread_local CellClaims callerClaims;
    CellClaims& claims = callerClaims;
    const bool planned = claims.plan(bounds, ctx.width, ctx.height);
    bool claimsUsable = planned;
    std::uint8_t* unvisited = grid.workB->bits();
    std::uint8_t* uncovered = grid.workA->bits();
    const std::size_t unvisitedStride = std::size_t(grid.workB->bytesPerLine());
    const std::size_t uncoveredStride = std::size_t(grid.workA->bytesPerLine());
    // With few cells for the threads, each cell is mapped in shares of its rows (bands)
    // instead of whole: cells are far apart in size, and a handful of them cannot keep every
    // thread busy.
    const int threads = omp_get_max_threads();
    const bool banded = cells < 8 * threads;
    struct Band {
        int cell;
        int first, last;
        int firstOfCell; // the index of the first band of the same cell
    };
    std::vector<Band> bands;
    std::vector<warp::StepCandidates> candidates; // of each band's own rows
    std::vector<int> published;                   // 1 once the band's candidates are there
    // The claims read the unvisited mask as it was before any cell; the cells write it only
    // after the barrier that ends the claims. Each mask is first read by the thread that has
    // just built it.
#pragma omp parallel
    {
#pragma omp single nowait
        if (planned && !claims.findOverlaps()) {
#pragma omp atomic write
            claimsUsable = false;
        }
        // Chunks are handed out as threads come free throughout: on a machine shared with
        // other work a thread may be held up, and a fixed share per thread would make all
        // wait for it.
#pragma omp for schedule(dynamic, banded ? 1 : 4)
        for (int c = 0; c < cells; ++c) {
            const QuadParams& p = params[std::size_t(c)];
            QuadMask& mask = masks[std::size_t(c)];
            if (planned)
                claims.prefetch(c, unvisited, unvisitedStride);
            mask.build(p.corners[0], p.corners[1], p.corners[2], p.corners[3]);
            if (planned && !claims.claimOwn(c, mask, ctx, unvisited, unvisitedStride)) {
#pragma omp atomic write
                claimsUsable = false;
            }
        }
        bool usable;
#pragma omp atomic read
        usable = claimsUsable;
        if (usable && !banded) {
            warp::CellScratch scratch;
#pragma omp for schedule(dynamic, 2)
            for (int c = 0; c < cells; ++c) {
                claims.settle(c, masks);
                warp::ClaimedGate gate = claims.gate(c);
                warp::mapCell(ctx, params[std::size_t(c)], masks[std::size_t(c)], c / cellRows, c % cellRows,
                              scratch, gate);
                claims.apply(c, unvisited, unvisitedStride, uncovered, uncoveredStride);
            }
        } else if (usable) {
#pragma omp single
            {
                // About eight bands per thread in all, of at least 16 rows, split among the
                // cells by their rows.
                std::int64_t allRows = 0;
                for (int c = 0; c < cells; ++c) {
                    int first, last;
                    claims.rows(c, first, last);
                    allRows += last - first + 1;
                }
                const std::int64_t perBand =
                    std::max<std::int64_t>(16, allRows / (8 * std::int64_t(threads)) + 1);
                for (int c = 0; c < cells; ++c) {
                    int first, last;
                    claims.rows(c, first, last);
                    // A band keeps the positions of its rows while it maps: a wide cell takes
                    // bands of fewer rows, so that they stay within bandPixels.
                    const QuadMask& m = masks[std::size_t(c)];
                    const std::int64_t across = std::max<std::int64_t>(
                        1, std::int64_t(std::min(m.xmax, ctx.width - 1)) - std::max(m.xmin, 0) + 3 +
                               std::int64_t(warp::rowPadding));
                    const std::int64_t rows =
                        std::max<std::int64_t>(1, std::min<std::int64_t>(perBand, bandPixels / across - 2));
                    const int firstOfCell = int(bands.size());
                    for (std::int64_t y = first; y <= last; y += rows)
                        bands.push_back(
                            {c, int(y), int(std::min<std::int64_t>(last, y + rows - 1)), firstOfCell});
                }
                candidates.assign(bands.size(), warp::StepCandidates());
                published.assign(bands.size(), 0);
            }
            const int count = int(bands.size());
            warp::CellScratch scratch;
            // Kept per thread from call to call (at most bandPixels positions, 16 bytes each):
            // fresh pages each time would cost more than computing the positions again.
            static thread_local warp::BandPositions positions;
#pragma omp for schedule(dynamic, 1)
            for (int b = 0; b < count; ++b) {
                const Band& band = bands[std::size_t(b)];
                const int c = band.cell;
                if (band.firstOfCell == b)
                    claims.settle(c, masks);
                claims.clearHoles(c, band.first, band.last);
            }
            // Each band computes the positions of its rows once: first for what it hands to
            // the next band of its cell, its step candidates, then for its own mapping, which
            // takes the candidates of the bands before it in its cell. Bands are handed out in
            // order, so the ones it waits for are already under way, and none of them waits
            // before its candidates are published; the wait is about as long as the
            // difference between two bands' first halves.
#pragma omp for schedule(dynamic, 1)
            for (int b = 0; b < count; ++b) {
                const Band& band = bands[std::size_t(b)];
                const int c = band.cell;
                const warp::ClaimedGate candidateGate = claims.gate(c);
                candidates[std::size_t(b)] = warp::positionBand(
                    ctx, params[std::size_t(c)], masks[std::size_t(c)], c / cellRows, c % cellRows,
                    band.first, band.last, scratch, candidateGate, positions);
                if (band.firstOfCell == b)
                    claims.holesCleared(c);
                __atomic_store_n(&published[std::size_t(b)], 1, __ATOMIC_RELEASE);
                warp::RowBand r;
                r.first = band.first;
                r.last = band.last;
                r.positions = &positions;
                for (int k = band.firstOfCell; k < b; ++k) {
                    waitUntilSet(published[std::size_t(k)]);
                    r.steps.follow(candidates[std::size_t(k)]);
                }
                warp::ClaimedGate gate = claims.gate(c);
                warp::mapCell(ctx, params[std::size_t(c)], masks[std::size_t(c)], c / cellRows, c % cellRows,
                              scratch, gate, r);
                claims.apply(c, band.first, band.last, unvisited, unvisitedStride, uncovered,
                             uncoveredStride);
            }
        }
    }
    if (claimsUsable)
        return;
    // Otherwise a per-pixel owner map.
    int bx0 = ctx.width, by0 = ctx.height, bx1 = -1, by1 = -1;
    for (int c = 0; c < cells; ++c) {
        const QuadMask& m = masks[c];
        bx0 = std::min(bx0, std::max(m.xmin, 0));
        by0 = std::min(by0, std::max(m.ymin, 0));
        bx1 = std::max(bx1, std::min(m.xmax, ctx.width - 1));
        by1 = std::max(by1, std::min(m.ymax, ctx.height - 1));
    }
    if (bx0 > bx1 || by0 > by1)
        return;
    // The rows of every cell, compact, for the owner pass that looks at all cells per row.
    std::vector<std::pair<int, int>> rowSpan(params.size());
    for (std::size_t c = 0; c < params.size(); ++c)
        rowSpan[c] = {masks[c].ymin, masks[c].ymax};
    const std::size_t stride = std::size_t(bx1 - bx0 + 1);
    const std::size_t area = stride * std::size_t(by1 - by0 + 1);
    constexpr std::int32_t none = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t blocked = none - 1;
    // Left uninitialised here: every entry is written by the owner pass below, in parallel,
    // so that the pages are first touched by the threads that use them.
    std::unique_ptr<std::int32_t[]> owner(new std::int32_t[area]);
    std::unique_ptr<std::uint8_t[]> outcome(new std::uint8_t[area]);

    // One team for the three passes; each waits for the one before it.
#pragma omp parallel
    {
#pragma omp for schedule(dynamic, 16)
        for (int y = by0; y <= by1; ++y) {
            std::int32_t* row = owner.get() + std::size_t(y - by0) * stride;
            std::fill(outcome.get() + std::size_t(y - by0) * stride,
                      outcome.get() + std::size_t(y - by0 + 1) * stride, std::uint8_t(0));
            const std::uint8_t* uv = unvisited + std::size_t(y) * unvisitedStride;
            if (ctx.checkRegion) {
                for (int x = bx0; x <= bx1; ++x)
                    row[x - bx0] = (warp::regionBlocks(ctx, x, y) || !maskBit(uv, 0, x, 0)) ? blocked : none;
            } else {
                for (int x = bx0; x <= bx1; ++x)
                    row[x - bx0] = ((uv[x >> 3] >> (7 - (x & 7))) & 1) ? none : blocked;
            }
            for (int c = 0; c < cells; ++c) {
                if (y < rowSpan[std::size_t(c)].first || y > rowSpan[std::size_t(c)].second)
                    continue;
                const QuadMask& m = masks[std::size_t(c)];
                const int lo = std::max(m.rowFirst(y), bx0);
                const int hi = std::min(m.rowLast(y), bx1);
                std::int32_t* o = row - bx0;
                if (m.rowSolid(y)) {
                    for (int x = lo; x <= hi; ++x)
                        o[x] = o[x] == none ? c : o[x];
                } else {
                    for (int x = lo; x <= hi; ++x)
                        if (o[x] == none && m.contains(x, y))
                            o[x] = c;
                }
            }
        }

        warp::CellScratch scratch;
#pragma omp for schedule(dynamic, 2)
        for (int c = 0; c < cells; ++c) {
            warp::OwnedGate gate{owner.get(), outcome.get(), stride, bx0, by0, c};
            warp::mapCell(ctx, params[std::size_t(c)], masks[std::size_t(c)], c / cellRows, c % cellRows,
                          scratch, gate);
        }

#pragma omp for schedule(dynamic, 16)
        for (int y = by0; y <= by1; ++y) {
            // A byte of each mask at a time: the eight outcomes give the bits to clear and set.
            const std::uint8_t* o = outcome.get() + std::size_t(y - by0) * stride - bx0;
            std::uint8_t* uv = unvisited + std::size_t(y) * unvisitedStride;
            std::uint8_t* uc = uncovered + std::size_t(y) * uncoveredStride;
            for (int b = bx0 >> 3; b <= bx1 >> 3; ++b) {
                unsigned touched = 0, hole = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int x = b * 8 + bit;
                    const unsigned v = x >= bx0 && x <= bx1 ? o[x] : 0u;
                    touched |= unsigned(v != 0) << (7 - bit);
                    hole |= unsigned(v == 2) << (7 - bit);
                }
                if (!touched)
                    continue;
                uv[b] = std::uint8_t(uv[b] & ~touched);
                uc[b] = std::uint8_t((uc[b] & ~touched) | hole);
            }
        }
    }
}

// The box (left, top) of a one-bit mask into the `rows` rows of `bytes` bytes at `box`,
// bit for bit; bits past the source's rows read as set. A share of the rows on each thread
// of the enclosing team, with no wait at the end.
void copyMaskBox(std::uint8_t* box, std::size_t boxStride, int bytes, int rows, const QImage& source,
                 int left, int top)
{
    const int sourceBytes = source.bytesPerLine();
    const int shift = left & 7;
#pragma omp for schedule(dynamic, 32) nowait
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* src = source.constScanLine(top + y) + (left >> 3);
        const int available = sourceBytes - (left >> 3);
        std::uint8_t* dst = box + std::size_t(y) * boxStride;
        // Bytes whose two source bytes both lie in the row first, without the row-end tests.
        const int inside = std::max(0, std::min(bytes, available - 1));
        if (shift) {
            for (int k = 0; k < inside; ++k)
                dst[k] = std::uint8_t(unsigned(src[k]) << shift | unsigned(src[k + 1]) >> (8 - shift));
        } else {
            for (int k = 0; k < inside; ++k)
                dst[k] = src[k];
        }
        for (int k = inside; k < bytes; ++k) {
            const unsigned hi = k < available ? src[k] : 0xFFu;
            const unsigned lo = k + 1 < available ? src[k + 1] : 0xFFu;
            dst[k] = std::uint8_t(shift ? (hi << shift | lo >> (8 - shift)) : hi);
        }
    }
}

// The first and last column below `width` whose bit in the one-bit row is 0; both -1 when
// there is none. Runs of set bits are skipped eight bytes at a time, from either end.
void clearedSpan(const std::uint8_t* row, int width, int& first, int& last)
{
    const int fullBytes = width / 8;
    const int restBits = width % 8;
    const unsigned restClear =
        restBits ? unsigned(std::uint8_t(~row[fullBytes]) & std::uint8_t(0xFF << (8 - restBits))) : 0u;
    constexpr std::uint64_t allSet = ~std::uint64_t(0);
    auto wordAt = [row](int k) {
        std::uint64_t w;
        std::memcpy(&w, row + k, 8);
        return w;
    };
    int k = 0;
    while (k + 8 <= fullBytes && wordAt(k) == allSet)
        k += 8;
    while (k < fullBytes && row[k] == 0xFF)
        ++k;
    if (k < fullBytes)
        first = k * 8 + __builtin_clz(unsigned(std::uint8_t(~row[k]))) - 24;
    else if (restClear)
        first = fullBytes * 8 + __builtin_clz(restClear) - 24;
    else
        return;
    if (restClear) {
        last = fullBytes * 8 + 7 - __builtin_ctz(restClear);
        return;
    }
    k = fullBytes; // the bytes before k are searched from the right
    while (k - 8 >= 0 && wordAt(k - 8) == allSet)
        k -= 8;
    while (row[k - 1] == 0xFF) // stops at the latest at the first column's byte
        --k;
    last = (k - 1) * 8 + 7 - __builtin_ctz(unsigned(std::uint8_t(~row[k - 1])));
}

// The relief image read as 32-bit pixels; a zero-sized one is null and takes no part.
QImage reliefImage(const Data3D3& grid)
{
    if (!grid.reliefOn())
        return QImage();
    const QImage::Format f = grid.textureB.format();
    if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied)
        return grid.textureB;
    return grid.textureB.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

bool isWorkMask(const QImage* mask, int width, int height)
{
    return mask && mask->format() == QImage::Format_Mono && mask->width() >= width &&
           mask->height() >= height;
}

double rulerScale(const TN3D& document)
{
    const std::int64_t dy = std::int64_t(document.rulerY1) - document.rulerY2;
    const std::int64_t dx = std::int64_t(document.rulerX1) - document.rulerX2;
    const std::int64_t d = dy * dy + dx * dx;
    if (d == 0)
        return 0;
    return document.rulerLength / std::sqrt(double(d));
}

void fillQuad(Data3D3& grid, TN3D& document, const QuadParams& params, int i, int j)
{
    if (!params.target ||
        !isWorkMask(params.unvisitedMask, params.target->width(), params.target->height()) ||
        !isWorkMask(params.uncoveredMask, params.target->width(), params.target->height()))
        return;
    warp::PassContext ctx;
    const QImage* copy =
        params.textureCopy && !params.textureCopy->isNull() && params.textureCopy->depth() == 32
            ? params.textureCopy
            : nullptr;
    const QImage* relief = params.textureB && !params.textureB->isNull() && params.textureB->depth() == 32
                               ? params.textureB
                               : nullptr;
    if (!warp::makePassContext(ctx, grid, document, *params.target, params.target->width(),
                               params.target->height(), copy, relief, params.textureScaleX,
                               params.textureScaleY, params.textureBScaleX, params.textureBScaleY))
        return;
    QuadMask mask;
    mask.build(params.corners[0], params.corners[1], params.corners[2], params.corners[3]);
    warp::CellScratch scratch;
    warp::SequentialGate gate{&ctx,
                              &mask,
                              params.unvisitedMask->bits(),
                              std::size_t(params.unvisitedMask->bytesPerLine()),
                              params.uncoveredMask->bits(),
                              std::size_t(params.uncoveredMask->bytesPerLine())};
    warp::mapCell(ctx, params, mask, i, j, scratch, gate);
}

void mapTexture(Data3D3& grid, TN3D& document, QImage& target, int width, int height)
{
    if (!grid.dirty)
        return;
    const bool painted = grid.paintsDesign();
    if (!painted)
        target.fill(0xFFFFFFFFu);
    const QImage relief = reliefImage(grid);
    if (!relief.isNull() && !painted && document.intensityBuffer.empty()) {
        if (const auto n = checkedMul(std::max(width, 0), std::max(height, 0)))
            document.intensityBuffer.assign(std::size_t(*n), 100);
    }
    if (!grid.hasLattice())
        return;
    if (width <= 0 || height <= 0 || !isWorkMask(grid.workA, width, height) ||
        !isWorkMask(grid.workB, width, height))
        return;

    const std::vector<double> light = cellLights(grid);
    grid.keyColorsActive = grid.keyColoursOn();

    const QImage textureCopy = (!grid.solidFill && !grid.texture.isNull()) ? makeTextureCopy(grid) : QImage();

    const double ruler = rulerScale(document);
    const Scale scaleA =
        textureScale(grid.scaleMode, grid.repeatWidth, grid.repeatHeight, grid.scaleX, grid.scaleY, ruler,
                     grid.textureDpi, grid.refWidth, grid.texture.width());
    const Scale scaleB =
        textureScale(grid.scaleModeB, grid.repeatWidth, grid.repeatHeight, grid.scaleBX, grid.scaleBY, ruler,
                     grid.textureBDpi, grid.refWidthB, grid.textureB.width());

    if (!document.intensityBuffer.empty())
        document.intensityBuffer.assign(std::size_t(width) * std::size_t(height), 100);

    std::array<float, 3> tint{0, 0, 0};
    const int tr = grid.tintColor.red(), tg = grid.tintColor.green(), tb = grid.tintColor.blue();
    const double f = (tr + tg + tb) / 1.5;
    if (f > 1.0)
        tint = {float(tr / f), float(tg / f), float(tb / f)};

    warp::PassContext ctx;
    if (!warp::makePassContext(ctx, grid, document, target, width, height,
                               textureCopy.isNull() ? nullptr : &textureCopy,
                               relief.isNull() ? nullptr : &relief, scaleA.x, scaleA.y, scaleB.x, scaleB.y))
        return;

    const int cellCols = grid.xUnitCount - 1;
    const int cellRows = grid.yUnitCount - 1;
    std::vector<QuadParams> params(std::size_t(cellCols) * std::size_t(cellRows));
    for (int i = 0; i < cellCols; ++i) {
        for (int j = 0; j < cellRows; ++j) {
            QuadParams& p = params[std::size_t(i) * cellRows + j];
            p = cellParams(grid, light, i, j);
            p.textureScaleX = scaleA.x;
            p.textureScaleY = scaleA.y;
            p.textureBScaleX = scaleB.x;
            p.textureBScaleY = scaleB.y;
            p.target = &target;
            p.regionMask = &grid.regionMask;
            p.textureCopy = textureCopy.isNull() ? nullptr : &textureCopy;
            p.uncoveredMask = grid.workA;
            p.textureB = relief.isNull() ? nullptr : &relief;
            p.unvisitedMask = grid.workB;
            p.tint = tint;
        }
    }
    if (omp_get_max_threads() > 1 && params.size() > 1)
        mapCellsInParallel(grid, ctx, params);
    else
        mapCellsInOrder(grid, ctx, params);

    cropPaintedBox(grid, document, target, width, height);
    grid.dirty = 0;
}

void cropPaintedBox(Data3D3& grid, const TN3D& document, const QImage& target, int width, int height,
                    const QImage* colourCrop)
{
    int minX = 9999999, minY = 9999999, maxX = -9999999, maxY = -9999999;
    const bool masksUsable = width > 0 && height > 0 && isWorkMask(grid.workA, width, height) &&
                             isWorkMask(grid.workB, width, height);
    // Set by one thread for the copies that all share; row addresses come from one pointer
    // per picture, as scanLine() on a shared picture from many threads would race on its
    // bookkeeping.
    bool copy = false;
    int rows = 0, cols = 0, imageRows = 0, maskRows = 0, maskBytes = 0;
    std::uint8_t* colourBits = nullptr;
    std::uint8_t* imageBits = nullptr;
    std::uint8_t* maskBits = nullptr;
    std::size_t colourStride = 0, imageStride = 0, maskStride = 0;
    // One team throughout: the box, then the copies of the three pictures side by side.
#pragma omp parallel
    {
        if (masksUsable) {
            const QImage& b = *grid.workB;
#pragma omp for schedule(dynamic, 32) reduction(min : minX, minY) reduction(max : maxX, maxY)
            for (int y = 0; y < height; ++y) {
                int first = -1, last = -1;
                clearedSpan(b.constScanLine(y), width, first, last);
                if (first < 0)
                    continue;
                minX = std::min(minX, first);
                maxX = std::max(maxX, last);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
#pragma omp single
        {
            grid.left = minX;
            grid.top = minY;
            grid.boxWidth = maxX - minX + 1;
            grid.boxHeight = maxY - minY + 1;
            const int bw = std::max(grid.boxWidth, 0);
            const int bh = std::max(grid.boxHeight, 0);
            // The box's rows and columns that lie on the target.
            rows = target.depth() == 32 ? std::min(bh, target.height() - grid.top) : 0;
            cols = target.depth() == 32 ? std::min(bw, target.width() - grid.left) : 0;
            const bool shareColour = colourCrop && bw >= 1 && bh >= 1 && rows == bh && cols == bw &&
                                     colourCrop->size() == QSize(bw, bh) &&
                                     colourCrop->format() == QImage::Format_ARGB32;
            if (shareColour)
                grid.areaColor = *colourCrop;
            else if (grid.areaColor.size() != QSize(bw, bh) ||
                     grid.areaColor.format() != QImage::Format_ARGB32)
                grid.areaColor = newPicture(bw, bh, QImage::Format_ARGB32);
            if (grid.areaImage.size() != QSize(bw, bh) || grid.areaImage.format() != QImage::Format_Mono)
                grid.areaImage = newPicture(bw, bh, QImage::Format_Mono, PictureBytes::zeroed);
            if (grid.areaMask.size() != QSize(bw, bh) || grid.areaMask.format() != QImage::Format_Mono)
                grid.areaMask = newPicture(bw, bh, QImage::Format_Mono, PictureBytes::zeroed);
            grid.shadeMap.clear();
            grid.shadeMap.shrink_to_fit();
            copy = bw >= 1 && bh >= 1;
            if (copy) {
                if (grid.reliefOn() && !grid.paintsDesign())
                    grid.shadeMap.assign(std::size_t(bw) * std::size_t(bh), 0);
                if (rows < bh || cols < bw)
                    grid.areaColor.fill(0xFFFFFFFFu); // box pixels outside the target stay white
                if (shareColour)
                    rows = 0; // nothing to copy, and the shared crop is not written
                else
                    colourBits = grid.areaColor.bits();
                colourStride = std::size_t(grid.areaColor.bytesPerLine());
                // The two masks are copied bit for bit: the same result as drawing the
                // sub-rectangle, without a painter on one-bit pictures.
                imageRows = std::min(bh, grid.workB->height() - grid.top);
                maskRows = std::min(bh, grid.workA->height() - grid.top);
                maskBytes = (bw + 7) / 8;
                imageBits = grid.areaImage.bits();
                imageStride = std::size_t(grid.areaImage.bytesPerLine());
                maskBits = grid.areaMask.bits();
                maskStride = std::size_t(grid.areaMask.bytesPerLine());
            }
        }
        if (copy) {
#pragma omp for schedule(dynamic, 32) nowait
            for (int y = 0; y < rows; ++y) {
                const QRgb* src =
                    reinterpret_cast<const QRgb*>(target.constScanLine(grid.top + y)) + grid.left;
                QRgb* dst = reinterpret_cast<QRgb*>(colourBits + std::size_t(y) * colourStride);
                for (int x = 0; x < cols; ++x)
                    dst[x] = src[x] | 0xFF000000u;
            }
            copyMaskBox(imageBits, imageStride, maskBytes, imageRows, *grid.workB, grid.left, grid.top);
            copyMaskBox(maskBits, maskStride, maskBytes, maskRows, *grid.workA, grid.left, grid.top);
        }
    }
    if (!copy)
        return;
    const int bw = grid.boxWidth, bh = grid.boxHeight;
    if (!grid.shadeMap.empty() &&
        document.intensityBuffer.size() >= std::size_t(width) * std::size_t(height)) {
        for (int y = 0; y < bh - 1; ++y)
            for (int x = 0; x < bw - 1; ++x)
                grid.shadeMap[std::size_t(bw) * y + x] =
                    document.intensityBuffer[std::size_t(grid.top + y) * std::size_t(width) +
                                             std::size_t(grid.left + x)];
    }
}
