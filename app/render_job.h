#pragma once
// The record of one running request: it owns the request's mapping document, its vector
// overlay and store, and carries the request from the document file to the output file.
#include <QString>

#include <cstdint>
#include <memory>

class TN3D;
class VectorDraw;
struct VectorLayerSet;

// Where one job spent its time, in nanoseconds; filled only when a job is given one.
struct JobTimings {
    std::int64_t read = 0;    // document and vector overlay
    std::int64_t designs = 0; // loading and assigning every design
    std::int64_t render = 0;
    std::int64_t scale = 0;
    std::int64_t encode = 0; // encoding, writing and renaming the output file
};

class RenderJob {
public:
    // Creates the empty document (no owner) and leaves the overlay to loadDocument;
    // currentVectorDraw becomes none.
    RenderJob(const QString& documentPath, const QString& outputPath);
    ~RenderJob();
    RenderJob(const RenderJob&) = delete;
    RenderJob& operator=(const RenderJob&) = delete;

    // Reads the document and then its vector overlay from the same stream. The store and the
    // VectorDraw (which becomes currentVectorDraw) stay only when the document was read.
    bool loadDocument();
    // Loads the design at designPath and gives it to the listed grids of one layer. False
    // when the request must be abandoned: layer out of range, no picture, or a grid part that
    // is not a decimal integer. Grids out of range or not taking designs are passed over.
    bool assignDesignItem(int layerIndex, const QString& gridList, const QString& designPath, int resolution);
    // Renders and writes the output, scaled to width x height when both are at least 1, else
    // (or when the scaled picture cannot be written) at the document's own size. True when
    // an output file was written.
    bool saveOutput(int width, int height);
    // Destroys the document, the store with its objects and the VectorDraw.
    void releaseJob();

    std::unique_ptr<TN3D> document;
    QString documentPath;
    QString outputPath;
    std::unique_ptr<VectorLayerSet> vectorStore; // none until loadDocument
    std::unique_ptr<VectorDraw> vectorDraw;      // what currentVectorDraw refers to
    JobTimings* timings = nullptr;               // not owned
    int outputQuality = -1;                      // 1..100, or -1 for the toolkit's default
};

// The job being run and its VectorDraw; none between requests. Only the job runner, the
// job's construction, loadDocument and releaseJob change them.
extern RenderJob* currentJob;
extern VectorDraw* currentVectorDraw;

// The resolution a design is handed to its grids with: a given 0 takes the picture's own
// (dots per metre x 0.0254, truncated); other values outside 1..500 give 160.
int designResolution(int given, int pictureDotsPerMeterX);
