/*
 * Builds the document and grid that the warp is measured on, and the helpers for its references.
 * The constructor shapes the lattice, applies the options of one variant and ends in reset(), so
 * the first map() can follow directly; each further map() needs a reset() before it. coveredRows()
 * turns a work mask into row spans, and designPosition() gives design coordinates for the pixels
 * in them. The grid points at the scene's own two masks, so a scene must stay where it was built.
 */
#include "bench_scene.h"

#include <QThread>
#include <cmath>
#include <omp.h>
#include <opencv2/core.hpp>

#include "mapping/grid_warp.h"

namespace {

constexpr int cols = 40;
constexpr int rows = 30;
constexpr double originX = 450, originY = 340, pitchX = 79.5, pitchY = 80;
constexpr int repeat = 64; // design pixels per cell at 100 %

QImage makeDesign()
{
    QImage t(1024, 1024, QImage::Format_RGB32);
    for (int y = 0; y < 1024; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(t.scanLine(y));
        for (int x = 0; x < 1024; ++x)
            row[x] = qRgb(x * 255 / 1023, y * 255 / 1023, (x ^ y) & 255);
    }
    return t;
}

} // namespace

BenchScene::BenchScene(WarpVariant variant)
{
    doc.setSize(width, height);
    doc.canvas.fill(qRgb(120, 110, 100));
    workA = QImage(width, height, QImage::Format_Mono);
    workB = QImage(width, height, QImage::Format_Mono);
    grid.workA = &workA;
    grid.workB = &workB;
    grid.resetRegionMask(width, height);
    grid.allocateNodes(cols, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            GridNode& n = *grid.nodeAt(c, r);
            // Between neighbouring columns this wave changes by at most 6 * 0.2 = 1.2 pixels, so
            // their spacing stays between 78.3 and 80.7 and no cell turns over.
            n.x = originX + c * pitchX + 6 * std::sin(r * 0.4 + c * 0.2);
            n.y = originY + r * pitchY + 6 * std::sin(c * 0.3);
            n.z = 8 * std::sin(c * 0.25) * std::cos(r * 0.2);
        }
    grid.setTexture(makeDesign());
    grid.repeatWidth = grid.repeatHeight = repeat;
    switch (variant) {
    case WarpVariant::Plain:
        break;
    case WarpVariant::RotatedMirrored: {
        const double a = 17 * M_PI / 180;
        grid.transform = {a, std::cos(a), std::sin(a), 0, 1, 0};
        grid.textureMirrorX = 1;
        break;
    }
    case WarpVariant::Folds:
        grid.pointTriples = {PointTriple{QPoint(20, 8), QPoint(14, 24), QPoint(26, 24), 2},
                             PointTriple{QPoint(12, 20), QPoint(6, 2), QPoint(18, 2), 1},
                             PointTriple{QPoint(8, 15), QPoint(30, 9), QPoint(30, 21), 4}};
        break;
    case WarpVariant::KeyColours:
        grid.keyColorOn[0] = 1;
        grid.keyColors[0] = QColor(200, 60, 128);
        grid.keyTolerance[0] = 60;
        grid.keyColorOn[2] = 1;
        grid.keyColors[2] = QColor(30, 220, 10);
        grid.keyTolerance[2] = 40;
        break;
    case WarpVariant::Relief:
    case WarpVariant::ReliefOnly:
        grid.textureB = makeDesign().mirrored(true, false);
        grid.textureBOn = 1;
        grid.textureBStrength = 60;
        // Takes away the design set above, which leaves the intensity buffer, one value of 100 per
        // document pixel, for the relief to work on.
        if (variant == WarpVariant::ReliefOnly) {
            grid.setTexture(QImage());
            doc.intensityBuffer.assign(std::size_t(width) * height, 100);
        }
        break;
    }
    reset();
}

void BenchScene::reset()
{
    workA.fill(1);
    workB.fill(1);
    grid.dirty = 1;
}

void BenchScene::map()
{
    mapTexture(grid, doc, doc.result, width, height);
}

CoveredRows coveredRows(const QImage& unvisited)
{
    CoveredRows c;
    // First 0 with last -1 marks an empty row. The box starts inside out, so the first covered row
    // sets all its sides; with nothing covered, top stays at the height and bottom at -1.
    c.first.assign(std::size_t(unvisited.height()), 0);
    c.last.assign(std::size_t(unvisited.height()), -1);
    c.top = unvisited.height();
    c.left = unvisited.width();
    for (int y = 0; y < unvisited.height(); ++y) {
        const uchar* row = unvisited.constScanLine(y);
        for (int x = 0; x < unvisited.width(); ++x) {
            // Format_Mono keeps the leftmost pixel in the highest bit: x = 10 is bit 5 of byte 1.
            // A set bit means not covered.
            if ((row[x >> 3] >> (7 - (x & 7))) & 1)
                continue;
            if (c.first[std::size_t(y)] > c.last[std::size_t(y)])
                c.first[std::size_t(y)] = x;
            c.last[std::size_t(y)] = x;
            ++c.pixels;
        }
        if (c.first[std::size_t(y)] <= c.last[std::size_t(y)]) {
            c.top = std::min(c.top, y);
            c.bottom = std::max(c.bottom, y);
            c.left = std::min(c.left, c.first[std::size_t(y)]);
            c.right = std::max(c.right, c.last[std::size_t(y)]);
        }
    }
    return c;
}

void designPosition(int x, int y, float& u, float& v)
{
    // Inverts the even lattice and leaves out its small waves. fmod() keeps the sign, so positions
    // before the origin need 1024 added: y = 260 gives -64, then 960.
    u = float(std::fmod((x - originX) / pitchX * repeat, 1024.0));
    v = float(std::fmod((y - originY) / pitchY * repeat, 1024.0));
    if (u < 0)
        u += 1024;
    if (v < 0)
        v += 1024;
}

std::vector<int> benchThreadCounts()
{
    // QORVA_BENCH_THREADS replaces "all threads", for a machine shared with other work.
    const int chosen = qEnvironmentVariableIntValue("QORVA_BENCH_THREADS");
    const int all = chosen > 0 ? chosen : std::max(1, QThread::idealThreadCount());
    // One entry when there is a single thread, so that no case is registered twice under the same
    // name.
    return all > 1 ? std::vector<int>{1, all} : std::vector<int>{1};
}

// OpenMP and OpenCV keep separate thread counts, and both settings outlast the case that made
// them.
void useThreads(int threads)
{
    omp_set_num_threads(threads);
    cv::setNumThreads(threads);
}
