// The references of a whole request: the same job done as a plain OpenCV pipeline on the
// same 4000 x 3000 sample (decode the photograph, a dense map from each grid's node
// lattice, a linear remap of the design, a shading multiply, a masked copy, a Gaussian drop
// shadow per layer, the darkening, the resize and the JPEG), and a copy of the canvas's
// bytes, the floor of any pass over the picture. Both at one thread and at all threads.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "app/render_job.h"
#include "bench_scene.h"
#include "document/document.h"

namespace {

// Inputs of one grid, prepared ahead so that peerJob only has to warp and paint. The outline
// counts from the box's corner because it is filled into a mask of the box's size.
struct PeerGrid {
    int layer = 0;
    cv::Rect box;                  // on the frame
    cv::Mat u, v;                  // texture position per lattice node (CV_32F, rows x columns)
    std::vector<cv::Point> outline; // border nodes, relative to the box
};

// Shadow settings of one layer. The scene adds an entry for each document layer, even one without
// a usable grid, so that PeerGrid::layer can serve as the index.
struct PeerLayer {
    bool shadow = false;
    int dx = 0, dy = 0; // shadow offset, image coordinates
    double sigma = 0;
    double strength = 0;
};

// Everything the timed job reads, built once outside the clock. The early returns leave ready
// false, and peerCase then skips instead of measuring an incomplete scene.
struct PeerScene {
    std::vector<uchar> photoPng;
    cv::Mat design;
    std::vector<PeerGrid> grids;
    std::vector<PeerLayer> layers;
    int width = 0, height = 0;
    QString output;
    bool ready = false;

    PeerScene()
    {
        const SampleFiles* files = benchSample();
        if (!files)
            return;
        RenderJob job(files->document, files->folder + "peer.jpg");
        if (!job.loadDocument())
            return;
        const TN3D& doc = *job.document;
        width = doc.width;
        height = doc.height;
        output = files->folder + "peer.jpg";
        const QImage photo = doc.photo.convertToFormat(QImage::Format_RGB32);
        // This Mat borrows the pixels of photo, so photo must outlive it; cvtColor only reads
        // them, hence the const_cast. The stride is passed because QImage may pad its rows.
        cv::Mat bgra(photo.height(), photo.width(), CV_8UC4, const_cast<uchar*>(photo.constBits()),
                     std::size_t(photo.bytesPerLine()));
        cv::Mat bgr;
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        cv::imencode(".png", bgr, photoPng);
        design = cv::imread((files->folder + "designs/damask.png").toStdString(), cv::IMREAD_COLOR);
        if (design.empty())
            return;
        for (std::size_t l = 0; l < doc.layers.size(); ++l) {
            const TLayer& layer = *doc.layers[l];
            PeerLayer pl;
            pl.shadow = layer.shadowOn && layer.visible;
            // Both casts drop the fraction, and the vertical one changes sign because image rows
            // grow downwards: a direction of 0.5 at distance 9 gives 4.5, so dx is 4 and dy is -4.
            pl.dx = int(layer.shadowDirX * layer.shadowDistance);
            pl.dy = -int(layer.shadowDirY * layer.shadowDistance);
            pl.sigma = 6.0 * layer.shadowSoftness / 2;
            pl.strength = layer.shadowStrength;
            layers.push_back(pl);
            for (const auto& g : layer.grids) {
                if (!g || !g->hasGrid || g->xUnitCount < 2 || g->yUnitCount < 2)
                    continue;
                PeerGrid pg;
                pg.layer = int(l);
                const int cols = g->xUnitCount, rows = g->yUnitCount;
                std::vector<cv::Point> border;
                float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < cols; ++c) {
                        const GridNode& n = *g->nodeAt(c, r);
                        left = std::min(left, float(n.x));
                        right = std::max(right, float(n.x));
                        top = std::min(top, float(n.y));
                        bottom = std::max(bottom, float(n.y));
                    }
                // The second corner of a cv::Rect is exclusive, so the + 1 keeps the pixel that
                // holds the farthest node: x from 10.4 to 20.7 gives corners 10 and 21, columns 10
                // to 20. The intersection is needed because peerJob uses the box as a view into
                // the canvas.
                pg.box = cv::Rect(cv::Point(int(left), int(top)), cv::Point(int(right) + 1, int(bottom) + 1)) &
                         cv::Rect(0, 0, width, height);
                if (pg.box.area() == 0)
                    continue;
                pg.u.create(rows, cols, CV_32F);
                pg.v.create(rows, cols, CV_32F);
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < cols; ++c) {
                        // Each lattice step advances 48 design pixels, so column 3 sits at u =
                        // 144. Positions past the design's edge repeat it, since the remap wraps.
                        pg.u.at<float>(r, c) = float(c * 48);
                        pg.v.at<float>(r, c) = float(r * 48);
                    }
                auto node = [&](int c, int r) {
                    const GridNode& n = *g->nodeAt(c, r);
                    return cv::Point(int(n.x) - pg.box.x, int(n.y) - pg.box.y);
                };
                // The border is walked as one loop: first row, last column, last row backwards,
                // first column upwards. Each leg starts after the corner the previous one ended
                // on, so no node repeats; a 3 x 3 lattice gives 3 + 2 + 2 + 1 = 8 points.
                for (int c = 0; c < cols; ++c)
                    pg.outline.push_back(node(c, 0));
                for (int r = 1; r < rows; ++r)
                    pg.outline.push_back(node(cols - 1, r));
                for (int c = cols - 2; c >= 0; --c)
                    pg.outline.push_back(node(c, rows - 1));
                for (int r = rows - 2; r > 0; --r)
                    pg.outline.push_back(node(0, r));
                grids.push_back(pg);
            }
        }
        job.releaseJob();
        ready = !photoPng.empty() && !grids.empty();
    }
};

PeerScene& peerScene()
{
    static PeerScene scene;
    return scene;
}

void peerJob(const PeerScene& s)
{
    cv::Mat canvas = cv::imdecode(s.photoPng, cv::IMREAD_COLOR);
    cv::Mat grey;
    // The grey picture is taken before any layer paints, so overlapping grids are shaded by the
    // photograph and not by a design laid down earlier.
    cv::cvtColor(canvas, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Mat> coverage(s.layers.size());
    for (std::size_t l = 0; l < s.layers.size(); ++l) {
        coverage[l] = cv::Mat::zeros(s.height, s.width, CV_8U);
        for (const PeerGrid& g : s.grids) {
            if (g.layer != int(l))
                continue;
            cv::Mat mapX, mapY, warped, shade, mask = cv::Mat::zeros(g.box.size(), CV_8U);
            cv::resize(g.u, mapX, g.box.size(), 0, 0, cv::INTER_LINEAR);
            cv::resize(g.v, mapY, g.box.size(), 0, 0, cv::INTER_LINEAR);
            cv::remap(s.design, warped, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
            cv::cvtColor(grey(g.box), shade, cv::COLOR_GRAY2BGR);
            // Grey 128 leaves the design as it is, 64 halves it, and brighter values lift it until
            // it saturates at 255.
            cv::multiply(warped, shade, warped, 1.0 / 128);
            cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{g.outline}, cv::Scalar(255));
            warped.copyTo(canvas(g.box), mask);
            coverage[l](g.box).setTo(255, mask);
        }
        const PeerLayer& pl = s.layers[l];
        if (!pl.shadow)
            continue;
        cv::Mat shadow = cv::Mat::zeros(s.height, s.width, CV_8U);
        // The part of the layer that is still on the frame after the shift. With dx = 10 and dy =
        // -4 on 4000 x 3000 it starts at (0, 4) and measures 3990 x 2996, and its copy lands at
        // (10, 0).
        const cv::Rect from = cv::Rect(-pl.dx, -pl.dy, s.width, s.height) & cv::Rect(0, 0, s.width, s.height);
        coverage[l](from).copyTo(shadow(from + cv::Point(pl.dx, pl.dy)));
        cv::GaussianBlur(shadow, shadow, cv::Size(0, 0), pl.sigma);
        cv::Mat factor, factor3;
        // Turns shadow density into a multiplier out of 255: at strength 40 a full 255 becomes 255
        // - 102 = 153, which keeps 60 % of the brightness.
        shadow.convertTo(factor, CV_8U, -pl.strength / 100, 255);
        // A factor of 255 changes nothing, so the layer is not darkened by its own shadow; this
        // must come before the multiply.
        factor.setTo(255, coverage[l]);
        cv::cvtColor(factor, factor3, cv::COLOR_GRAY2BGR);
        cv::multiply(canvas, factor3, canvas, 1.0 / 255);
    }
    cv::Mat small;
    cv::resize(canvas, small, cv::Size(800, 600), 0, 0, cv::INTER_AREA);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", small, jpeg);
    QFile file(s.output);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size()));
}

void peerCase(benchmark::State& state, int threads)
{
    PeerScene& scene = peerScene();
    if (!scene.ready) {
        state.SkipWithError("no sample for the peer");
        return;
    }
    useThreads(threads);
    for (auto _ : state)
        peerJob(scene);
}

// The canvas's bytes copied once, split in rows over the threads.
void canvasCopyCase(benchmark::State& state, int threads)
{
    useThreads(threads);
    QImage from(4000, 3000, QImage::Format_ARGB32);
    from.fill(0xFF808080u);
    QImage to(4000, 3000, QImage::Format_ARGB32);
    // Filling writes the whole target before the clock starts, so the first copy does not pay for
    // its memory being mapped in.
    to.fill(0);
    const uchar* source = from.constBits();
    uchar* target = to.bits();
    const qsizetype row = from.bytesPerLine();
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < 3000; ++y)
            std::memcpy(target + y * row, source + y * row, std::size_t(row));
        benchmark::ClobberMemory();
    }
}

} // namespace

void registerPeerCases()
{
    for (int threads : benchThreadCounts()) {
        const std::string t = "/threads:" + std::to_string(threads);
        // Real time is reported because the work is spread over threads, which the main thread's
        // processor time would miss.
        benchmark::RegisterBenchmark(("reference/openCvRequest" + t).c_str(), peerCase, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(6);
        benchmark::RegisterBenchmark(("reference/canvasCopy" + t).c_str(), canvasCopyCase, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}
