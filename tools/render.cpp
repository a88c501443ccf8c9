// qorva render: the service's job without the service, for scripts and batch work.
//   qorva render [--settings sim.ini] "REQUEST TEXT"        one request, as the service runs it
//   qorva render [--settings sim.ini] --batch FILE [--shard I/N]   one request per line
//   qorva render DOC.qlw -o OUT [--size WxH] [--design FILE;DPI;LAYER;GRIDS]...
// Exit 0 when every request wrote its output, 1 when one wrote none, 2 on bad usage or
// unreadable settings or batch files.
#include "tools/commands.h"

#include "app/document_cache.h"
#include "app/job_runner.h"
#include "app/render_job.h"
#include "app/request_text.h"
#include "app/settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

const char usage[] = "usage: qorva render [--settings INI] [--timings] [--cache-mb N] \"REQUEST TEXT\"\n"
                     "       qorva render [--settings INI] [--timings] [--cache-mb N] --batch FILE [--shard I/N]\n"
                     "       qorva render DOC.qlw -o OUT [--size WxH] [--design FILE;DPI;LAYER;GRIDS]... "
                     "[--timings] [--cache-mb N]";

int fail(int code, const QString& message)
{
    std::fprintf(stderr, "qorva render: %s\n", qPrintable(message));
    return code;
}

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

void printTimings(const JobTimings& t, const JobResult& result)
{
    const double total = double(t.read + t.designs + t.render + t.scale + t.encode);
    auto line = [&](const char* name, std::int64_t ns) {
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
    QString output;
    QSize size;
    QStringList designs;
    QStringList positional;
    bool timings = false;
    int cacheMegabytes = -1; // -1: from the settings
};

// Parses the arguments after the subcommand; an error text when they do not make sense.
QString parseOptions(QStringList args, Options& o)
{
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        const bool takesValue = a == QLatin1String("--settings") || a == QLatin1String("--batch") ||
                                a == QLatin1String("--shard") || a == QLatin1String("-o") ||
                                a == QLatin1String("--size") || a == QLatin1String("--design") ||
                                a == QLatin1String("--cache-mb");
        if (a == QLatin1String("--timings")) {
            o.timings = true;
            continue;
        }
        if (!takesValue) {
            if (a.startsWith(QLatin1String("--")))
                return QStringLiteral("unknown option %1").arg(a);
            o.positional << a;
            continue;
        }
        if (args.isEmpty())
            return QStringLiteral("%1 needs a value").arg(a);
        const QString v = args.takeFirst();
        if (a == QLatin1String("--settings")) {
            o.settings = v;
        } else if (a == QLatin1String("--batch")) {
            o.batch = v;
        } else if (a == QLatin1String("--shard")) {
            const auto m = QRegularExpression(QStringLiteral("^(\\d{1,6})/(\\d{1,6})$")).match(v);
            if (!m.hasMatch())
                return QStringLiteral("--shard takes I/N, not '%1'").arg(v);
            o.shardIndex = m.captured(1).toInt();
            o.shardCount = m.captured(2).toInt();
            if (o.shardCount < 1 || o.shardIndex >= o.shardCount)
                return QStringLiteral("--shard I/N needs 0 <= I < N, not '%1'").arg(v);
        } else if (a == QLatin1String("--cache-mb")) {
            bool isNumber = false;
            o.cacheMegabytes = v.toInt(&isNumber, 10);
            if (!isNumber || o.cacheMegabytes < 0)
                return QStringLiteral("--cache-mb takes a number of megabytes (0: no cache), not '%1'").arg(v);
        } else if (a == QLatin1String("-o")) {
            o.output = v;
        } else if (a == QLatin1String("--size")) {
            const auto m = QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$")).match(v);
            if (!m.hasMatch())
                return QStringLiteral("--size takes WxH, not '%1'").arg(v);
            o.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
        } else {
            o.designs << v;
        }
    }
    return {};
}

// The job settings of an INI file; an error text when the file is missing or unreadable.
QString loadSettings(const QString& path, QStringList& settings)
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("no settings file %1").arg(path);
    settings = readJobSettings(path);
    if (settings.size() < JobSetting::count)
        return QStringLiteral("settings file %1 cannot be read").arg(path);
    return {};
}

int runOne(const QString& text, const QStringList& settings, bool timings)
{
    JobTimings t;
    const JobResult result =
        runRequestReported(requestFields(text.toUtf8()), settings, timings ? &t : nullptr);
    if (timings)
        printTimings(t, result);
    if (!result.ok())
        return fail(1, QStringLiteral("%1: %2").arg(QLatin1String(statusWord(result.status)), result.reason));
    std::printf("%s\n", qPrintable(result.outputPath));
    return 0;
}

int runBatch(const Options& o, const QStringList& settings)
{
    QFile file(o.batch);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(2, QStringLiteral("cannot read the batch file %1").arg(o.batch));
    // Line k (counted from 0 over every line of the file) belongs to shard k mod N, so that
    // separate runs with the same file and N share the work without talking to each other.
    QList<QPair<int, QString>> mine;
    int lineNumber = 0;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (lineNumber % o.shardCount == o.shardIndex && !line.trimmed().isEmpty() &&
            !line.startsWith(QLatin1Char('#')))
            mine.append({lineNumber + 1, line});
        ++lineNumber;
    }

    int rendered = 0;
    QStringList drops;
    const CacheCounters cacheBefore = cacheCounters();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < mine.size(); ++i) {
        const QString& text = mine[i].second;
        QElapsedTimer one;
        one.start();
        JobTimings t;
        const JobResult result =
            runRequestReported(requestFields(text.toUtf8()), settings, o.timings ? &t : nullptr);
        const QString what = result.ok() ? result.outputPath : result.reason;
        std::fprintf(stderr, "[%d/%d] line %d: %s %s (%.2f s)\n", i + 1, int(mine.size()), mine[i].first,
                     statusWord(result.status), qPrintable(what), one.nsecsElapsed() / 1e9);
        if (o.timings)
            printTimings(t, result);
        if (result.ok())
            ++rendered;
        else
            drops << QStringLiteral("  line %1 \"%2\": %3: %4")
                         .arg(mine[i].first)
                         .arg(text, QLatin1String(statusWord(result.status)), result.reason);
    }
    std::fprintf(stderr, "rendered %d, dropped %d of %d requests in %.1f s\n", rendered, int(drops.size()),
                 int(mine.size()), clock.nsecsElapsed() / 1e9);
    const CacheCounters cache = cacheCounters();
    if (cache.limitBytes > 0) {
        std::fprintf(stderr, "cache: documents %lld hits, %lld reads; designs %lld hits, %lld decodes; %.0f of %.0f MB held\n",
                     cache.documentHits - cacheBefore.documentHits, cache.documentMisses - cacheBefore.documentMisses,
                     cache.designHits - cacheBefore.designHits, cache.designMisses - cacheBefore.designMisses,
                     cache.bytes / 1048576.0, cache.limitBytes / 1048576.0);
    } else {
        std::fprintf(stderr, "cache: off\n");
    }
    for (const QString& drop : drops)
        std::fprintf(stderr, "%s\n", qPrintable(drop));
    return drops.isEmpty() ? 0 : 1;
}

int runDirect(const Options& o)
{
    if (o.positional.size() != 1 || o.output.isEmpty())
        return fail(2, QLatin1String(usage));
    const QString document = o.positional.first();
    if (!QFileInfo(document).isFile())
        return fail(1, QStringLiteral("no document %1").arg(document));
    JobTimings t;
    const JobResult result = runJob(document, o.output, QString(), o.designs, o.size.width(), o.size.height(),
                                    o.timings ? &t : nullptr);
    if (o.timings)
        printTimings(t, result);
    if (!result.ok())
        return fail(1, QStringLiteral("%1: %2").arg(QLatin1String(statusWord(result.status)), result.reason));
    std::printf("%s\n", qPrintable(result.outputPath));
    return 0;
}

} // namespace

int renderCommand(int argc, char** argv)
{
    // Text and blurs need a GUI application; a script has no display to give it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    settingsFolder();
    Options o;
    const QString error = parseOptions(app.arguments().mid(1), o);
    if (!error.isEmpty())
        return fail(2, error + QLatin1Char('\n') + QLatin1String(usage));
    // Only a batch meets a document twice: one request alone would keep a copy for nothing.
    setCacheMegabytes(o.cacheMegabytes >= 0 ? o.cacheMegabytes : 0);

    // The direct form names a document and an output; the request forms need settings.
    if (!o.output.isEmpty() || !o.designs.isEmpty() || o.size.isValid())
        return runDirect(o);

    if (o.positional.isEmpty() && o.batch.isEmpty())
        return fail(2, QLatin1String(usage));
    QStringList settings;
    const QString settingsPath = o.settings.isEmpty() ? simIniPath() : o.settings;
    const QString settingsError = loadSettings(settingsPath, settings);
    if (!settingsError.isEmpty())
        return fail(2, settingsError);
    if (!o.batch.isEmpty()) {
        if (o.cacheMegabytes < 0)
            setCacheMegabytes(readCacheMegabytes(settingsPath));
        if (!o.positional.isEmpty())
            return fail(2, QLatin1String(usage));
        return runBatch(o, settings);
    }
    if (o.positional.size() != 1)
        return fail(2, QLatin1String(usage));
    return runOne(o.positional.first(), settings, o.timings);
}
