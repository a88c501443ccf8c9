#pragma once
// The machine-readable result of qorva render: one JSON object per line and request,
//   {"line", "request", "status", "reason", "output", "seconds"}
// written as each request ends, so a run stopped half way leaves the lines of what it did.
#include "app/job_runner.h"

#include <QFile>
#include <QString>

#include <optional>

enum class JobReportStatus { rendered, dropped, abandoned, notWritten, skipped };

JobReportStatus reportStatusOf(JobResult::Status status);
// "rendered", "dropped", "abandoned", "not-written", "skipped".
const char* reportStatusName(JobReportStatus status);

struct JobReportLine {
    std::optional<int> line; // the batch line, none for a request given as an argument
    QString request;
    JobReportStatus status = JobReportStatus::dropped;
    QString reason; // empty when rendered
    QString output;
    double seconds = 0;
};

QByteArray reportLineJson(const JobReportLine& line);

class JobReport {
public:
    // "-" is standard output. False, with the reason, when the file cannot be written.
    bool open(const QString& path, QString* error);
    bool toStandardOutput() const { return standardOutput; }
    // Writes and flushes one line; nothing when no report was opened.
    void write(const JobReportLine& line);

private:
    QFile file;
    bool standardOutput = false;
};
