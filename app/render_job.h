#pragma once
// The record of one running request: it owns the request's mapping document, its vector
// overlay and store, and carries the request from the document file to the output file.
#include <QHash>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/job_runner.h"

class Data3D3;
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

    // Reads the document and then its vector overlay from the same stream, or takes a copy of
    // both from the document cache while the file is unchanged. The store and the VectorDraw
    // (which becomes currentVectorDraw) stay only when the document was read. Only a regular
    // file is opened. On failure, reason receives the reader's result code and its reason.
    bool loadDocument(QString* reason = nullptr);
    // Loads the design at designPath and gives it to the listed grids of one layer. False
    // when the request must be abandoned: layer out of range, no picture, or a grid part that
    // is not a decimal integer; reason then says which, with the loader's own reason for a
    // picture. Grids out of range or not taking designs are passed over.
    bool assignDesignItem(int layerIndex, const QString& gridList, const QString& designPath, int resolution,
                          QString* reason = nullptr);
    // assignDesignItem in two steps, for a request of many items: planning checks the item
    // and loads its design, and notes each grid's design, a later item replacing an earlier
    // one's; applying gives every noted grid its last design once. A design file is decoded
    // once per job however many items name it.
    bool planDesignItem(int layerIndex, const QString& gridList, const QString& designPath, int resolution,
                        QString* reason = nullptr);
    void applyDesigns();
    // Renders and writes the output, scaled to width x height when both are at least 1, else
    // (or when the scaled picture cannot be written) at the document's own size. True when
    // an output file was written; otherwise reason says why the last write failed.
    bool saveOutput(int width, int height, QString* reason = nullptr);
    // Destroys the document, the store with its objects and the VectorDraw.
    void releaseJob();

    std::unique_ptr<TN3D> document;
    QString documentPath;
    QString outputPath;
    std::unique_ptr<VectorLayerSet> vectorStore; // none until loadDocument
    std::unique_ptr<VectorDraw> vectorDraw;      // what currentVectorDraw refers to
    JobTimings* timings = nullptr;               // not owned
    int outputQuality = -1;                      // 1..100, or -1 for the toolkit's default
    bool documentFromCache = false;
    std::vector<DesignSource> designs; // each design file once, in the order first named
    int gridsAssigned = 0;             // designs copied into grids: once a grid, however often named

private:
    // The design of a path for this job: decoded once, through the document cache.
    const QImage* designPicture(const QString& designPath, QString* reason);
    struct Pending {
        Data3D3* grid;
        QImage picture;
        int dpi;
    };
    QHash<QString, QImage> pictures;      // by design path
    std::vector<Pending> pending;         // in the order the grids were first named
    QHash<Data3D3*, std::size_t> pendingAt; // grid -> its place in pending
};

// The job being run and its VectorDraw; none between requests. Only the job runner, the
// job's construction, loadDocument and releaseJob change them.
extern RenderJob* currentJob;
extern VectorDraw* currentVectorDraw;

// The resolution a design is handed to its grids with: a given 0 takes the picture's own
// (dots per metre x 0.0254, truncated); other values outside 1..500 give 160.
int designResolution(int given, int pictureDotsPerMeterX);
