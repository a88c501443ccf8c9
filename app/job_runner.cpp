// The job runner: the request's checks in their fixed order, then the job itself.
#include "app/job_runner.h"

#include "app/file_identity.h"
#include "app/render_job.h"
#include "app/settings.h"
#include "document/document.h"

#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace {

// Sets only the status, reason and path; documentFromCache and designs keep their defaults until
// fillSources in runJob copies them from the job.
JobResult ending(JobResult::Status status, const QString& reason, const QString& outputPath = {})
{
    JobResult result;
    result.status = status;
    result.reason = reason;
    result.outputPath = outputPath;
    return result;
}

JobResult dropped(const QString& reason)
{
    return ending(JobResult::Status::dropped, reason);
}

// A size setting: decimal integer, 0 when it is not one.
int sizeSetting(const QString& text)
{
    bool isInteger = false;
    const int value = text.toInt(&isInteger, 10);
    // saveOutput scales only when both sizes are at least 1, so the 0 from a setting such as "abc"
    // makes it write the canvas at its own size.
    return isInteger ? value : 0;
}

// Clears currentJob however the job ends.
struct Registration {
    explicit Registration(RenderJob* job) { currentJob = job; }
    ~Registration() { currentJob = nullptr; }
    // A copy's destructor would clear currentJob while the job is still running.
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
};

} // namespace

bool isJobNumber(const QString& text)
{
    // A lone "-" has size 1 and start 1, so it fails the next test just as empty text does.
    const int start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() <= start)
        return false;
    for (int i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    }
    // Digits alone are not enough: "2147483648" passes the loop but does not fit an int, so toInt
    // refuses it.
    bool isInteger = false;
    text.toInt(&isInteger, 10);
    return isInteger;
}

bool staysInsideFolder(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    if (name.size() >= 2 && name[1] == QLatin1Char(':'))
        return false; // a drive letter
    // Both slashes separate on every platform. Whole components are compared, so "a/../b.qlw" is
    // refused while "a..b.qlw" passes.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList components = name.split(separators);
    return !components.contains(QStringLiteral(".."));
}

void runRequest(const QStringList& fields, QStringList jobSettings)
{
    runRequestReported(fields, jobSettings);
}

// Returns at the first check that fails, so the reason names the earliest problem only. No
// RenderJob exists until runJob is called on the last line.
JobResult runRequestReported(const QStringList& fields, const QStringList& jobSettings, JobTimings* timings)
{
    // A job is registered only while runJob runs, and runJob always clears it: a job still
    // registered here is one that is running now, and a second must not start inside it.
    if (currentJob)
        return dropped(QStringLiteral("another job is still running"));
    if (fields.size() < 3)
        return dropped(QStringLiteral("a request needs a job number, a mode and a document"));
    // The index reads into jobSettings below rely on this count.
    if (jobSettings.size() < JobSetting::count)
        return dropped(QStringLiteral("the settings hold fewer than eight job settings"));

    const QString& jobNumber = fields[0];
    if (!isJobNumber(jobNumber))
        return dropped(QStringLiteral("job number '%1' is not a decimal integer").arg(jobNumber));

    bool modeIsInteger = false;
    const int mode = fields[1].toInt(&modeIsInteger, 10);
    if (!modeIsInteger)
        return dropped(QStringLiteral("mode '%1' is not a decimal integer").arg(fields[1]));
    QString outputFolder;
    int width = 0;
    int height = 0;
    // Any other mode is not refused here: it leaves outputFolder empty and is told apart further
    // down, after the document folder check. A request with mode 7 and no document folder
    // therefore reports the folder.
    if (mode == 0 || mode == 1) {
        // Relies on the folder, width and height of a mode being neighbours in the settings, in
        // that order.
        const int first = mode == 0 ? JobSetting::simOutputFolder : JobSetting::zoomOutputFolder;
        outputFolder = jobSettings[first];
        width = sizeSetting(jobSettings[first + 1]);
        height = sizeSetting(jobSettings[first + 2]);
    }

    const QString& documentFolder = jobSettings[JobSetting::documentFolder];
    const QString& designFolder = jobSettings[JobSetting::designFolder];
    if (documentFolder.isEmpty())
        return dropped(QStringLiteral("no document folder is set"));
    if (outputFolder.isEmpty()) {
        return dropped(mode == 0 || mode == 1
                           ? QStringLiteral("no output folder is set for mode %1").arg(mode)
                           : QStringLiteral("mode %1 is neither 0 nor 1").arg(mode));
    }
    if (designFolder.isEmpty())
        return dropped(QStringLiteral("no design folder is set"));

    const QString& documentName = fields[2];
    if (!documentName.toLower().endsWith(QLatin1String(".qlw")))
        return dropped(QStringLiteral("document '%1' does not end in .qlw").arg(documentName));
    if (!staysInsideFolder(documentName))
        return dropped(QStringLiteral("document '%1' leaves the document folder").arg(documentName));
    // Plain concatenation adds no separator: "/docs" and "a.qlw" would give "/docsa.qlw", so a
    // folder has to arrive here ending in one. The output and design folders are joined the same
    // way.
    const QString documentPath = documentFolder + documentName;
    QString missing;
    // Looking for the file before a job exists makes a missing document end as dropped; the same
    // failure inside loadDocument would end as abandoned.
    if (!regularFileIdentity(documentPath, &missing))
        return dropped(QStringLiteral("no document: %1").arg(missing));
    const QString outputPath = outputFolder + jobNumber + QStringLiteral(".jpg");

    // With exactly three fields the list of design items is empty, and the document is rendered
    // with no design assigned.
    return runJob(documentPath, outputPath, designFolder, fields.mid(3), width, height, timings);
}

// Loads the document, plans every design item, then applies the designs together and saves. A
// failing item returns before applyDesigns, so no output is written for a partly valid request.
JobResult runJob(const QString& documentPath, const QString& outputPath, const QString& designFolder,
                 const QStringList& designItems, int width, int height, JobTimings* timings, int quality)
{
    if (currentJob)
        return dropped(QStringLiteral("another job is still running"));
    auto job = std::make_unique<RenderJob>(documentPath, outputPath);
    // Set before loadDocument, because each stage's clock takes the timings pointer when it is
    // constructed.
    job->timings = timings;
    job->outputQuality = quality;
    // Declared after job and so destroyed before it: currentJob is already null when the RenderJob
    // is torn down, on every return path.
    Registration registration(job.get());
    auto abandoned = [&](const QString& reason) {
        return ending(JobResult::Status::abandoned, reason, outputPath);
    };

    QString why;
    // Copies what the job has recorded so far, so an abandoned job still lists the designs loaded
    // before the failure. A failed loadDocument skips this, having nothing to list.
    const auto fillSources = [&](JobResult result) {
        result.documentFromCache = job->documentFromCache;
        result.designs = job->designs;
        return result;
    };
    if (!job->loadDocument(&why))
        return abandoned(why);

    std::size_t gridCount = 0;
    for (const auto& layer : job->document->layers)
        gridCount += layer ? layer->grids.size() : 0;
    // The larger bound wins: 10 grids allow 4096 items, 5000 grids allow 5000. The test has to
    // wait for the document to be loaded, but comes before any design file is read.
    const std::size_t itemLimit = std::max<std::size_t>(gridCount, maxDesignItemsAnyDocument);
    if (std::size_t(designItems.size()) > itemLimit) {
        return fillSources(abandoned(QStringLiteral("the request names %1 design items; a document of %2 grids "
                                                    "takes at most %3")
                                         .arg(designItems.size())
                                         .arg(gridCount)
                                         .arg(itemLimit)));
    }

    for (const QString& item : designItems) {
        // Missing parts read as empty text, which is no integer where one is needed.
        const QStringList parts = item.split(QLatin1Char(';'));
        auto part = [&](int i) { return i < parts.size() ? parts[i] : QString(); };
        // "a.png;150;0;1,2" puts a.png at 150 dpi on grids 1 and 2 of layer 0. In "a.png;;0;1" the
        // resolution becomes 0, and designResolution then derives it from the picture: 11811 dots
        // per metre give 299, as the fraction is cut off.
        const int resolution = part(1).toInt(nullptr, 10); // 0 when it is not an integer
        bool layerIsInteger = false;
        const int layerIndex = part(2).toInt(&layerIsInteger, 10);
        if (!layerIsInteger)
            return fillSources(abandoned(
                QStringLiteral("design item '%1': layer '%2' is not an integer").arg(item, part(2))));
        // The command line's direct form names designs by their own paths, with no folder.
        if (!designFolder.isEmpty() && !staysInsideFolder(part(0)))
            return fillSources(
                abandoned(QStringLiteral("design item '%1': the name leaves the design folder").arg(item)));
        const QString designPath = designFolder + part(0);
        if (!regularFileIdentity(designPath, &why))
            return fillSources(abandoned(QStringLiteral("design item '%1': no design: %2").arg(item, why)));
        // Only records which grid gets which picture. A layer outside the document fails the item,
        // whereas a grid index outside the layer is skipped.
        if (!job->planDesignItem(layerIndex, part(3), designPath, resolution, &why))
            return fillSources(abandoned(QStringLiteral("design item '%1': %2").arg(item, why)));
    }
    job->applyDesigns();

    // A render that could not run also makes saveOutput return false, so it ends as notWritten
    // too, with its own reason.
    if (!job->saveOutput(width, height, &why))
        return fillSources(ending(JobResult::Status::notWritten,
                                  QStringLiteral("%1 could not be written: %2").arg(outputPath, why), outputPath));
    return fillSources(ending(JobResult::Status::rendered, QString(), outputPath));
}

// Checks neither the document nor the document and design folders, so a path returned here does
// not mean that the request would run.
QString requestOutputPath(const QStringList& fields, const QStringList& jobSettings)
{
    if (fields.size() < 3 || jobSettings.size() < JobSetting::count || !isJobNumber(fields[0]))
        return QString();
    bool modeIsInteger = false;
    const int mode = fields[1].toInt(&modeIsInteger, 10);
    if (!modeIsInteger || (mode != 0 && mode != 1))
        return QString();
    const QString& folder = jobSettings[mode == 0 ? JobSetting::simOutputFolder : JobSetting::zoomOutputFolder];
    // Must build the same name as runRequestReported, or a batch would look for the wrong file:
    // folder "/out/" and job number "42" give "/out/42.jpg".
    return folder.isEmpty() ? QString() : folder + fields[0] + QStringLiteral(".jpg");
}
