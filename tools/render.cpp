// qorva render: the service's job without the service, for scripts and batch work.
//   qorva render [--settings sim.ini] "REQUEST TEXT"        one request, as the service runs it
//   qorva render [--settings sim.ini] --batch FILE|- [--shard I/N]   one request per line
//   qorva render DOC.qlw -o OUT [--size WxH] [--design FILE;DPI;LAYER;GRIDS]...
// Exit 0 when every request wrote (or, with --skip-existing, already had) its output, 1 when
// one wrote none, 2 on bad usage or unreadable settings or batch files.
#include "tools/commands.h"

#include "app/document_cache.h"
#include "app/job_runner.h"
#include "app/render_job.h"
#include "app/request_text.h"
#include "app/settings.h"
#include "input/limits.h"
#include "tools/batch_file.h"
#include "tools/command_line.h"
#include "tools/job_report.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <omp.h>

#include <cstdio>
#include <limits>
#include <optional>

namespace {

const QStringList forms = {
    QStringLiteral("[--settings INI] [--cache-mb N] [--report FILE|-] [--skip-existing] \"REQUEST TEXT\""),
    QStringLiteral(
        "[--settings INI] [--cache-mb N] [--keep-warps] --batch FILE|- [--shard I/N] [--report FILE|-] "
        "[--skip-existing]"),
    QStringLiteral("DOC.qlw -o OUT [--size WxH] [--design FILE;DPI;LAYER;GRIDS]..."),
};

// Used by the direct form alone, for its error message. The request forms print reportStatusName
// instead, which has a hyphen in "not-written" because it also goes into the JSON report.
const char* statusWord(JobResult::Status status)
{
    switch (status) {
    case JobResult::Status::rendered:
        return "rendered";
    case JobResult::Status::dropped:
        return "dropped";
    case JobResult::Status::abandoned:
        return "abandoned";
    case JobResult::Status::notWritten:
        return "not written";
    }
    return "?";
}

// Prints the stages of one request, which are counted in nanoseconds, with their share of the sum
// of the five. That sum is not the elapsed time: with read 20 ms, designs 10, render 50, scale 5
// and encode 15, render shows 50.0 %, whatever was spent between the stages. It goes to standard
// error so that standard output holds only paths or JSON lines.
void printTimings(const JobTimings& t, const JobResult& result)
{
    const double total = double(t.read + t.designs + t.render + t.scale + t.encode);
    auto line = [&](const char* name, std::int64_t ns) {
        // With nothing measured the sum is 0, and the test avoids dividing by it.
        std::fprintf(stderr, "  %-8s %9.1f ms %5.1f %%\n", name, ns / 1e6,
                     total > 0 ? 100.0 * ns / total : 0.0);
    };
    line("read", t.read);
    line("designs", t.designs);
    line("render", t.render);
    line("scale", t.scale);
    line("encode", t.encode);
    auto source = [](bool fromCache) { return fromCache ? "cache" : "read"; };
    std::fprintf(stderr, "  document from %s\n", source(result.documentFromCache));
    for (const DesignSource& design : result.designs)
        std::fprintf(stderr, "  design from %s: %s\n", source(design.fromCache), qPrintable(design.path));
}

struct Options {
    QString settings;
    QString batch;
    int shardIndex = 0;
    int shardCount = 1;
    QString report;
    bool skipExisting = false;
    QString output;
    std::optional<QSize> size;
    QStringList designs;
    QStringList positional;
    bool timings = false;
    bool quiet = false;
    int cacheMegabytes = -1; // -1: from the settings
    bool keepWarps = false;  // besides sim.ini's [Cache] KeepWarps
};

// The job settings of an INI file; an error text when the file is missing or unreadable.
QString loadSettings(const QString& path, QStringList& settings)
{
    // Also refuses a folder of that name, so the caller can tell a wrong path from a file that
    // does not parse.
    if (!QFileInfo(path).isFile())
        return QStringLiteral("no settings file %1").arg(path);
    settings = readJobSettings(path);
    // A list shorter than the number of settings is how a failed read shows itself. Code that
    // picks a setting by its position relies on this check having passed.
    if (settings.size() < JobSetting::count)
        return QStringLiteral("settings file %1 cannot be read").arg(path);
    return {};
}

// One request of the request forms, from its text to its report line.
struct Outcome {
    JobReportStatus status = JobReportStatus::dropped;
    QString reason;
    QString output;
    double seconds = 0;
    // Stays at its default for a skipped request, since no job ran; the callers therefore print no
    // timings for one.
    JobResult result; // the job's own ending, with where its inputs came from
    // A skipped request counts as success, so repeating a finished batch with --skip-existing ends
    // with exit code 0.
    bool ok() const { return status == JobReportStatus::rendered || status == JobReportStatus::skipped; }
};

// The common path of a single request and a batch line: split the text into fields, perhaps find
// the output already there, otherwise run the job and copy its ending into the report's terms. A
// failed job comes back as a status with a reason, so a batch can go on after it. timings may be
// null when nobody wants them.
Outcome runRequestText(const QString& text, const QStringList& settings, bool skipExisting,
                       JobTimings* timings)
{
    QElapsedTimer clock;
    clock.start();
    const QStringList fields = requestFields(text.toUtf8());
    Outcome outcome;
    if (skipExisting) {
        const QString existing = requestOutputPath(fields, settings);
        // Only the existence of the file counts; its age is not compared with the document or the
        // designs. When no output path can be worked out, the request is run as usual and gets its
        // status from the job.
        if (!existing.isEmpty() && QFileInfo::exists(existing)) {
            outcome.status = JobReportStatus::skipped;
            outcome.reason = QStringLiteral("the output exists");
            outcome.output = existing;
            // seconds stays 0 here, as no work was done.
            return outcome;
        }
    }
    outcome.result = runRequestReported(fields, settings, timings);
    outcome.status = reportStatusOf(outcome.result.status);
    outcome.reason = outcome.result.reason;
    outcome.output = outcome.result.outputPath;
    // Taken from the start of this function, so it includes splitting the text and looking for an
    // existing output, which the stage timings do not.
    outcome.seconds = clock.nsecsElapsed() / 1e9;
    return outcome;
}

// Runs the single request given as an argument and turns its outcome into the exit code: 0 for
// rendered or skipped, 1 for the rest.
int runOne(const Options& o, const QStringList& settings, JobReport& report)
{
    JobTimings t;
    const QString text = o.positional.first();
    const Outcome outcome = runRequestText(text, settings, o.skipExisting, o.timings ? &t : nullptr);
    // Written before the outcome is judged, so a failed request leaves its report line too. There
    // is no batch line to name, hence the nullopt.
    report.write({std::nullopt, text, outcome.status, outcome.reason, outcome.output, outcome.seconds});
    if (o.timings && outcome.status != JobReportStatus::skipped)
        printTimings(t, outcome.result);
    if (!outcome.ok()) {
        std::fprintf(stderr, "qorva render: %s: %s\n", reportStatusName(outcome.status),
                     qPrintable(outcome.reason));
        return 1;
    }
    // With --report - standard output carries JSON lines, and a bare path among them would break
    // whoever parses it.
    if (!o.quiet && !report.toStandardOutput())
        std::printf("%s\n", qPrintable(outcome.output));
    // The path of a skipped request has been printed above like that of a rendered one, so a
    // script gets it in both cases; the note about skipping goes to standard error.
    if (!o.quiet && outcome.status == JobReportStatus::skipped)
        std::fprintf(stderr, "qorva render: skipped: %s exists\n", qPrintable(outcome.output));
    return 0;
}

// Reads the whole request list first, then runs this shard's part in order, one request at a time.
// A failing request is noted and the loop goes on; only an unreadable list ends the batch early,
// with code 2.
int runBatch(const Options& o, const QStringList& settings, JobReport& report)
{
    QList<BatchRequest> requests;
    QString error;
    if (!readBatchRequests(o.batch, requests, &error))
        return std::fprintf(stderr, "qorva render: %s\n", qPrintable(error)), 2;
    // Requests are dealt out by their number from 0, modulo N: with --shard 1/3 this run takes 1,
    // 4, 7 and so on. Processes given the same list and the same N, one for each I, together cover
    // every request once.
    const QList<BatchRequest> mine = shardOf(requests, o.shardIndex, o.shardCount);

    int rendered = 0, skipped = 0;
    QStringList failures;
    // The counters are running totals, so the summary subtracts this starting state to show the
    // batch's own hits and reads.
    const CacheCounters cacheBefore = cacheCounters();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < mine.size(); ++i) {
        const BatchRequest& request = mine[i];
        // A fresh record for each request, so the times of one cannot show up under the next.
        JobTimings t;
        const Outcome outcome =
            runRequestText(request.text, settings, o.skipExisting, o.timings ? &t : nullptr);
        // Written inside the loop, as each request ends, and with the line number from the batch
        // file, which stays the same however the batch is sharded.
        report.write(
            {request.line, request.text, outcome.status, outcome.reason, outcome.output, outcome.seconds});
        const QString what = outcome.ok() ? outcome.output : outcome.reason;
        if (!o.quiet)
            std::fprintf(stderr, "[%d/%d] line %d: %s %s (%.2f s)\n", i + 1, int(mine.size()), request.line,
                         reportStatusName(outcome.status), qPrintable(what), outcome.seconds);
        if (o.timings && outcome.status != JobReportStatus::skipped)
            printTimings(t, outcome.result);
        if (outcome.status == JobReportStatus::rendered) {
            ++rendered;
        } else if (outcome.status == JobReportStatus::skipped) {
            ++skipped;
        } else {
            const QString failure =
                QStringLiteral("line %1 \"%2\": %3: %4")
                    .arg(request.line)
                    .arg(request.text, QLatin1String(reportStatusName(outcome.status)), outcome.reason);
            failures << failure;
            // In quiet mode there is no progress line and no summary, so this is the one place
            // where the failure is shown.
            if (o.quiet)
                std::fprintf(stderr, "qorva render: %s\n", qPrintable(failure));
        }
    }
    if (!o.quiet) {
        std::fprintf(stderr, "rendered %d, skipped %d, failed %d of %d requests in %.1f s\n", rendered,
                     skipped, int(failures.size()), int(mine.size()), clock.nsecsElapsed() / 1e9);
        const CacheCounters cache = cacheCounters();
        // A limit of 0 means the cache is off. The hit and read counts below are differences from
        // the start of the batch, while the bytes held and the limit are the present state, in
        // units of 1048576 bytes.
        if (cache.limitBytes > 0) {
            std::fprintf(
                stderr,
                "cache: documents %lld hits, %lld reads; designs %lld hits, %lld decodes; %.0f of %.0f MB "
                "held\n",
                cache.documentHits - cacheBefore.documentHits,
                cache.documentMisses - cacheBefore.documentMisses, cache.designHits - cacheBefore.designHits,
                cache.designMisses - cacheBefore.designMisses, cache.bytes / 1048576.0,
                cache.limitBytes / 1048576.0);
        } else {
            std::fprintf(stderr, "cache: off\n");
        }
        // Repeats the failures after the summary, where they are easier to find than among the
        // progress lines of a long batch.
        for (const QString& failure : failures)
            std::fprintf(stderr, "  %s\n", qPrintable(failure));
    }
    // Skipped requests are no failures, and an empty shard succeeds too: with 5 requests, --shard
    // 7/8 gets none and returns 0.
    return failures.isEmpty() ? 0 : 1;
}

// Renders one document straight to the named output. No settings file is read on this path, which
// is why design items name their files by their own paths.
int runDirect(const CommandLine& cli, const Options& o)
{
    // Any one of -o, --design and --size leads here, so a request text combined with --size alone
    // is refused at this point instead of having its size ignored.
    if (o.positional.size() != 1 || o.output.isEmpty())
        return cli.usageError(QStringLiteral("the direct form takes one document and -o OUT"));
    if (!o.batch.isEmpty() || !o.report.isEmpty() || o.skipExisting || o.shardCount != 1)
        return cli.usageError(QStringLiteral("--batch, --shard, --report and --skip-existing take requests, "
                                             "not the direct form"));
    const QString document = o.positional.first();
    if (!QFileInfo(document).isFile())
        return cli.fail(1, QStringLiteral("no document %1").arg(document));
    JobTimings t;
    // 0x0 stands for no size given, which leaves the document's own size in force.
    const QSize size = o.size.value_or(QSize(0, 0));
    const JobResult result = runJob(document, o.output, QString(), o.designs, size.width(), size.height(),
                                    o.timings ? &t : nullptr);
    // Printed before the result is judged, so a failed job still shows where its time went.
    if (o.timings)
        printTimings(t, result);
    if (!result.ok())
        return cli.fail(
            1, QStringLiteral("%1: %2").arg(QLatin1String(statusWord(result.status)), result.reason));
    if (!o.quiet)
        std::printf("%s\n", qPrintable(result.outputPath));
    return 0;
}

} // namespace

int renderCommand(int argc, char** argv)
{
    // Text and blurs need a GUI application (offscreen: a script has no display to give it).
    QApplication app(argc, argv);
    settingsFolder();
    CommandLine cli(QStringLiteral("render"), forms,
                    QStringLiteral("Runs requests as the service runs them: one request text, a batch of one "
                                   "request per line, or a document named directly with its designs."));
    const QCommandLineOption settingsOption(QStringLiteral("settings"),
                                            QStringLiteral("The sim.ini with folders and sizes (default: the "
                                                           "one beside qorva)."),
                                            QStringLiteral("INI"));
    const QCommandLineOption batchOption(
        QStringLiteral("batch"),
        QStringLiteral("One request per line from FILE (a file, pipe or FIFO) or - for standard input; blank "
                       "lines and lines starting with # are passed over."),
        QStringLiteral("FILE"));
    const QCommandLineOption shardOption(
        QStringLiteral("shard"),
        QStringLiteral("Take only the requests whose number (from 0) is I modulo N."), QStringLiteral("I/N"));
    const QCommandLineOption reportOption(
        QStringLiteral("report"), QStringLiteral("Write one JSON line per request to FILE, or - for stdout."),
        QStringLiteral("FILE"));
    const QCommandLineOption skipOption(QStringLiteral("skip-existing"),
                                        QStringLiteral("Pass over requests whose output file exists."));
    const QCommandLineOption outputOption(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("Direct form: the output file; its suffix picks the "
                                                         "format (jpg, png, ppm)."),
                                          QStringLiteral("OUT"));
    const QCommandLineOption sizeOption(
        QStringLiteral("size"), QStringLiteral("Direct form: the output size (default: the document's)."),
        QStringLiteral("WxH"));
    const QCommandLineOption designOption(QStringLiteral("design"),
                                          QStringLiteral("Direct form: a design item, FILE;DPI;LAYER;GRIDS, "
                                                         "the file by its own path (repeatable)."),
                                          QStringLiteral("ITEM"));
    const QCommandLineOption threadsOption(QStringLiteral("threads"),
                                           QStringLiteral("Threads of the render (default: every core)."),
                                           QStringLiteral("N"));
    const QCommandLineOption timingsOption(QStringLiteral("timings"),
                                           QStringLiteral("Print the time of each stage of the request."));
    const QCommandLineOption cacheOption(
        QStringLiteral("cache-mb"),
        QStringLiteral(
            "Bound of the document cache in megabytes, 0 for none (default: a batch takes sim.ini's "
            "[Cache] MaxMegabytes, one request none)."),
        QStringLiteral("N"));
    const QCommandLineOption keepWarpsOption(
        QStringLiteral("keep-warps"),
        QStringLiteral("Have the cache keep grid warps too, for grids that come back with the same design "
                       "(as sim.ini's [Cache] KeepWarps=1 does)."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("Print only failures: no output paths, progress or "
                                                        "summary."));
    for (const QCommandLineOption* option :
         {&settingsOption, &batchOption, &shardOption, &reportOption, &skipOption, &outputOption, &sizeOption,
          &designOption, &threadsOption, &timingsOption, &cacheOption, &keepWarpsOption, &quietOption})
        cli.add(*option);
    cli.addPositional(QStringLiteral("REQUEST"),
                      QStringLiteral("A request text (one argument), or in the direct form the document."),
                      QStringLiteral("REQUEST|DOC.qlw"));
    if (const auto code = cli.parse())
        return *code;

    Options o;
    o.settings = cli.value(settingsOption);
    o.batch = cli.value(batchOption);
    o.report = cli.value(reportOption);
    o.skipExisting = cli.isSet(skipOption);
    o.output = cli.value(outputOption);
    o.designs = cli.values(designOption);
    o.positional = cli.positional();
    o.timings = cli.isSet(timingsOption);
    o.quiet = cli.isSet(quietOption);
    QString error;
    if (cli.isSet(shardOption)) {
        const auto m =
            QRegularExpression(QStringLiteral("^(\\d{1,6})/(\\d{1,6})$")).match(cli.value(shardOption));
        if (!m.hasMatch())
            return cli.usageError(QStringLiteral("--shard takes I/N, not '%1'").arg(cli.value(shardOption)));
        o.shardIndex = m.captured(1).toInt();
        o.shardCount = m.captured(2).toInt();
        if (o.shardCount < 1 || o.shardIndex >= o.shardCount)
            return cli.usageError(
                QStringLiteral("--shard I/N needs 0 <= I < N, not '%1'").arg(cli.value(shardOption)));
        if (o.batch.isEmpty())
            return cli.usageError(QStringLiteral("--shard takes a --batch"));
    }
    if (cli.isSet(sizeOption)) {
        // Both sides at least 1 and the picture within the limits every reader applies: a
        // size that cannot be made is refused here, not quietly replaced by the document's.
        o.size = parseSize(cli.value(sizeOption), QSize(1, 1),
                           QSize(Limits::maxImageSide, Limits::maxImageSide), Limits::maxImagePixels, &error);
        if (!o.size)
            return cli.usageError(error);
    }
    if (cli.isSet(cacheOption)) {
        const auto megabytes = parseNumber(QStringLiteral("--cache-mb"), cli.value(cacheOption), 0,
                                           std::numeric_limits<int>::max(), &error);
        if (!megabytes)
            return cli.usageError(error);
        o.cacheMegabytes = *megabytes;
    }
    o.keepWarps = cli.isSet(keepWarpsOption);
    // Only a batch meets a document twice: one request alone would keep a copy for nothing.
    setCacheMegabytes(o.cacheMegabytes >= 0 ? o.cacheMegabytes : 0);
    setKeepWarps(o.keepWarps);
    if (cli.isSet(threadsOption)) {
        const auto threads =
            parseNumber(QStringLiteral("--threads"), cli.value(threadsOption), 1, 1024, &error);
        if (!threads)
            return cli.usageError(error);
        omp_set_num_threads(*threads);
    }

    // The direct form names a document and an output; the request forms need settings.
    if (!o.output.isEmpty() || !o.designs.isEmpty() || o.size)
        return runDirect(cli, o);

    if (o.positional.isEmpty() && o.batch.isEmpty())
        return cli.usageError(QStringLiteral("a request, a --batch or a document with -o is needed"));
    if (!o.batch.isEmpty() && !o.positional.isEmpty())
        return cli.usageError(QStringLiteral("a --batch takes no request text besides"));
    if (o.positional.size() > 1)
        return cli.usageError(QStringLiteral("the request text is one argument (quote it)"));
    QStringList settings;
    const QString settingsPath = o.settings.isEmpty() ? simIniPath() : o.settings;
    const QString settingsError = loadSettings(settingsPath, settings);
    if (!settingsError.isEmpty())
        return cli.fail(2, settingsError);
    if (!o.batch.isEmpty() && o.cacheMegabytes < 0)
        setCacheMegabytes(readCacheMegabytes(settingsPath));
    if (!o.batch.isEmpty())
        setKeepWarps(o.keepWarps || readKeepWarps(settingsPath));
    JobReport report;
    if (!o.report.isEmpty() && !report.open(o.report, &error))
        return cli.fail(2, error);
    const int code = o.batch.isEmpty() ? runOne(o, settings, report) : runBatch(o, settings, report);
    clearCache(); // the cached documents go while the application object still exists
    return code;
}
