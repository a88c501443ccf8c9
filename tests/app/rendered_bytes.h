#pragma once
// The bytes a request writes, for tests that compare the pictures of requests run in one
// process: the output is read and then removed, so that the next request cannot find it.
#include "app/job_runner.h"

#include <QByteArray>
#include <QFile>
#include <QLatin1Char>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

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
