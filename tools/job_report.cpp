/*
 * Reports the outcome of requests as JSON, one object to a line. JobReport::open chooses standard
 * output or a file, and write formats a line through reportLineJson and sends it at once; without
 * an open file it does nothing. reportStatusOf translates a job's result, while the skipped status
 * has no job result behind it.
 */
#include "tools/job_report.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdio>
#include <unistd.h>

JobReportStatus reportStatusOf(JobResult::Status status)
{
    switch (status) {
    case JobResult::Status::rendered:
        return JobReportStatus::rendered;
    case JobResult::Status::dropped:
        return JobReportStatus::dropped;
    case JobResult::Status::abandoned:
        return JobReportStatus::abandoned;
    case JobResult::Status::notWritten:
        return JobReportStatus::notWritten;
    }
    // Reached only by a value outside the four cases, which is then reported as dropped.
    return JobReportStatus::dropped;
}

const char* reportStatusName(JobReportStatus status)
{
    switch (status) {
    case JobReportStatus::rendered:
        return "rendered";
    case JobReportStatus::dropped:
        return "dropped";
    case JobReportStatus::abandoned:
        return "abandoned";
    case JobReportStatus::notWritten:
        return "not-written";
    case JobReportStatus::skipped:
        return "skipped";
    }
    return "";
}

namespace {

QByteArray jsonText(const QJsonValue& value)
{
    // A JSON document holds an array or an object, not a bare value, so the value is wrapped and
    // the brackets cut off: 1.5 becomes "[1.5]" and then "1.5".
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QByteArray reportLineJson(const JobReportLine& line)
{
    // Built by hand to keep the keys in the documented order; each value is the toolkit's JSON.
    QByteArray out = "{\"line\":" + jsonText(line.line ? QJsonValue(*line.line) : QJsonValue());
    out += ",\"request\":" + jsonText(line.request);
    out += ",\"status\":" + jsonText(QLatin1String(reportStatusName(line.status)));
    out += ",\"reason\":" + jsonText(line.reason);
    out += ",\"output\":" + jsonText(line.output);
    // Milliseconds are all a script needs; more digits would only look precise.
    out += ",\"seconds\":" + jsonText(std::round(line.seconds * 1000.0) / 1000.0);
    // JSON escapes line breaks inside strings, so this newline is the only one and a record never
    // spans two lines.
    return out + "}\n";
}

bool JobReport::open(const QString& path, QString* error)
{
    standardOutput = path == QLatin1String("-");
    bool opened = false;
    if (standardOutput) {
        opened = file.open(STDOUT_FILENO, QIODevice::WriteOnly);
    } else {
        file.setFileName(path);
        // An earlier report at this path is emptied on opening, before the first line is written.
        opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    if (!opened)
        *error = QStringLiteral("cannot write the report %1: %2").arg(path, file.errorString());
    return opened;
}

void JobReport::write(const JobReportLine& line)
{
    if (!file.isOpen())
        return;
    // Standard output also carries what printf writes: its buffer goes first.
    if (standardOutput)
        std::fflush(stdout);
    file.write(reportLineJson(line));
    // Flushed after each line, so finished lines survive a run that ends early and keep their
    // place among printf's output.
    file.flush();
}
