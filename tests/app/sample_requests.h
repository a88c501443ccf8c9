#pragma once
// For tests that run requests over the bundled sample in one process and compare their
// pictures.
#include "app/job_runner.h"
#include "app/settings.h"
#include "sample/sample_files.h"

#include <QByteArray>
#include <QFile>
#include <QLatin1Char>
#include <QSize>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// The sample written into `folder` at `size`, and its job settings; none (and a failure of
// the test) when it could not be written.
inline QStringList writtenSampleSettings(const QString& folder, QSize size)
{
    SampleFiles files;
    QString reason;
    if (!writeSample(folder, files, &reason, size)) {
        ADD_FAILURE() << reason.toStdString();
        return {};
    }
    return readJobSettings(files.settings);
}

// The bytes a request writes: the output is read and then removed, so that the next request
// cannot find it.
inline QByteArray renderedBytes(const QString& request, const QStringList& settings,
                                JobResult* result = nullptr)
{
    const JobResult r = runRequestReported(request.split(QLatin1Char(' ')), settings);
    if (result)
        *result = r;
    EXPECT_TRUE(r.ok()) << request.toStdString() << ": " << r.reason.toStdString();
    QFile file(r.outputPath);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.remove();
    return bytes;
}
