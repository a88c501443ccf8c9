// Digests of everything the warp writes for each benchmark scene, at one thread and at all
// threads, so that a change meant only for speed can be checked to keep every bit:
// `qorva-bench --hashes` prints them and stops.
#include <QCryptographicHash>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/job_runner.h"
#include "bench_scene.h"
#include "few_cell_scene.h"

namespace {

void addImage(QCryptographicHash& h, const QImage& image)
{
    // Size and format go in first, so images with equal bytes but another shape differ, and a null
    // image still leaves its mark in the digest.
    const QByteArray head = QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()) +
                            ':' + QByteArray::number(int(image.format()));
    h.addData(head);
    if (image.isNull())
        return;
    // Only the bits inside the width: the padding of a row is not part of the picture.
    const int bits = image.width() * image.depth();
    const int bytes = (bits + 7) / 8;
    const int rest = bits % 8;
    QByteArray row(bytes, 0);
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(row.data(), image.constScanLine(y), std::size_t(bytes));
        // A row of 13 one-bit pixels takes 2 bytes with rest 5, and the mask 0xF8 keeps the five
        // leading bits of the second. Only the copy is changed, not the image.
        if (rest)
            row[bytes - 1] = char(std::uint8_t(row[bytes - 1]) & std::uint8_t(0xFF << (8 - rest)));
        h.addData(row);
    }
}

// The length in front keeps vectors of different sizes apart. The elements are hashed as raw
// memory, so T must be a plain type without padding bytes, whose content is not fixed.
template <typename T> void addVector(QCryptographicHash& h, const std::vector<T>& v)
{
    h.addData(QByteArray::number(qulonglong(v.size())));
    h.addData(reinterpret_cast<const char*>(v.data()), int(v.size() * sizeof(T)));
}

// The first 16 hex digits carry 64 of SHA-256's 256 bits, short enough to compare lines by eye.
std::string hex(QCryptographicHash& h)
{
    return h.result().toHex().left(16).toStdString();
}

} // namespace

void printOutputHashes()
{
    struct Scene {
        const char* name;
        WarpVariant variant;
        bool fewCells;
    };
    const Scene scenes[] = {
        {"plain", WarpVariant::Plain, false},      {"rotated17Mirrored", WarpVariant::RotatedMirrored, false},
        {"folds", WarpVariant::Folds, false},      {"keyColours", WarpVariant::KeyColours, false},
        {"relief", WarpVariant::Relief, false},    {"reliefOnly", WarpVariant::ReliefOnly, false},
        {"fewCells4x6", WarpVariant::Plain, true}, {"fewCells4x6Folds", WarpVariant::Folds, true}};
    std::printf("%-18s %7s %-16s %-16s %-16s %-16s %-16s\n", "scene", "threads", "result", "workA+B",
                "area images", "intensity", "shadeMap");
    for (const Scene& scene : scenes) {
        // One scene serves all thread counts, so the reset() before each map() is what gives them
        // the same start. The few-cell lattice replaces the nodes but keeps the variant's options,
        // such as the folds.
        BenchScene s(scene.variant);
        if (scene.fewCells)
            useFewCells(s);
        for (int threads : benchThreadCounts()) {
            useThreads(threads);
            s.reset();
            s.map();
            QCryptographicHash result(QCryptographicHash::Sha256), work(QCryptographicHash::Sha256),
                area(QCryptographicHash::Sha256), intensity(QCryptographicHash::Sha256),
                shade(QCryptographicHash::Sha256);
            addImage(result, s.doc.result);
            addImage(work, s.workA);
            addImage(work, s.workB);
            addImage(area, s.grid.areaColor);
            addImage(area, s.grid.areaImage);
            addImage(area, s.grid.areaMask);
            // The position goes in as well, so that area images with the same pixels at another
            // place give another digest.
            area.addData(QByteArray::number(s.grid.left) + ',' + QByteArray::number(s.grid.top));
            addVector(intensity, s.doc.intensityBuffer);
            addVector(shade, s.grid.shadeMap);
            std::printf("%-18s %7d %-16s %-16s %-16s %-16s %-16s\n", scene.name, threads, hex(result).c_str(),
                        hex(work).c_str(), hex(area).c_str(), hex(intensity).c_str(), hex(shade).c_str());
        }
    }

    // Whole renders: the synthetic document's picture, and the bundled sample's request
    // written at the document's own size.
    std::printf("\n%-18s %7s %-16s %-16s\n", "render", "threads", "synthetic", "sample picture");
    const SampleFiles* files = benchSample();
    for (int threads : benchThreadCounts()) {
        useThreads(threads);
        QCryptographicHash synthetic(QCryptographicHash::Sha256), sample(QCryptographicHash::Sha256);
        addImage(synthetic, renderedSyntheticDocument());
        // Without the sample, or when its job fails, nothing is added and the column shows the
        // digest of no data.
        if (files) {
            const QStringList fields = files->request.split(' ');
            const QString picture = files->folder + "hashed.ppm";
            // The folder is joined without a separator, so it has to end in one. PPM stores the
            // pixels without lossy compression, so the file's digest follows the picture directly.
            const JobResult done = runJob(files->document, picture, files->folder + "designs/", fields.mid(3), 0, 0);
            QFile file(picture);
            // The thread counts share one file name; testing done.ok() first keeps a picture left
            // by the previous count from being taken for this one's.
            if (done.ok() && file.open(QIODevice::ReadOnly))
                sample.addData(file.readAll());
        }
        std::printf("%-18s %7d %-16s %-16s\n", "document4000x3000", threads, hex(synthetic).c_str(),
                    hex(sample).c_str());
    }
}
