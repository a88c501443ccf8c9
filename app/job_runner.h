#pragma once
// The job runner: turns one request into one output picture.
#include <QString>
#include <QStringList>

#include <vector>

struct JobTimings;

// One design file a job used, and whether its picture came from the document cache.
struct DesignSource {
    QString path;
    bool fromCache = false;
};

// How a job ended, for the command line; the service only runs it.
struct JobResult {
    enum class Status {
        rendered,   // the output file was written
        dropped,    // the request failed a check before any job was made
        abandoned,  // the job was made, but the document or a design item stopped it
        notWritten, // rendered, but no output file could be written
    };
    Status status = Status::dropped;
    QString reason;
    QString outputPath; // where the output went (or would have gone)
    // Where the job's inputs came from: the document, and each design file once, in the order
    // the request first names it.
    bool documentFromCache = false;
    std::vector<DesignSource> designs;

    bool ok() const { return status == Status::rendered; }
};

// A request may name at most as many design items as its document has grids, or this many
// when that is more: far above any real request, low enough that a request cannot make the
// job runner loop for long over items that change nothing.
constexpr int maxDesignItemsAnyDocument = 4096;

// Runs one request to its end; drops it silently at the first failure. jobSettings is
// the request window's own copy of the eight settings read from "sim.ini".
void runRequest(const QStringList& fields, QStringList jobSettings);

// runRequest with its ending told, and the stages timed when `timings` is given.
JobResult runRequestReported(const QStringList& fields, const QStringList& jobSettings,
                             JobTimings* timings = nullptr);

// The job after the request's checks, with the paths already made: reads the document,
// loads and assigns every design item (FILE;DPI;LAYER;GRIDS, FILE relative to
// designFolder) and writes the output. The command line's direct form enters here, and so
// does the HTTP server's worker, which also names the output's quality (1..100; -1 is the
// toolkit's default, the one every request writes with).
JobResult runJob(const QString& documentPath, const QString& outputPath, const QString& designFolder,
                 const QStringList& designItems, int width, int height, JobTimings* timings = nullptr,
                 int quality = -1);

// A job number names the output file, so only an optional minus sign and decimal digits
// that make an integer pass: no whitespace, sign "+" or other character reaches a name.
bool isJobNumber(const QString& text);

// A file name from a request is appended to a configured folder, so it must stay inside
// that folder: no absolute path, drive or ".." component. Subfolders are allowed.
bool staysInsideFolder(const QString& name);

// The output file a request would write, by the same rules runRequest follows (mode 0 or 1,
// a valid job number, an output folder set); empty when the request would be dropped for
// one of those. Lets a batch pass over requests whose output already exists.
QString requestOutputPath(const QStringList& fields, const QStringList& jobSettings);
