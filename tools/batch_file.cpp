/*
 * Reads a whole batch into memory, splits it into request texts that keep their input line
 * numbers, and deals such a list out to shards by stride.
 */
#include "tools/batch_file.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

bool readBatchRequests(const QString& path, QList<BatchRequest>& requests, QString* error)
{
    QFile file;
    bool opened = false;
    if (path == QLatin1String("-")) {
        opened = file.open(STDIN_FILENO, QIODevice::ReadOnly);
    } else if (QFileInfo(path).isDir()) {
        *error = QStringLiteral("the batch %1 is a folder").arg(path);
        return false;
    } else {
        file.setFileName(path);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        *error = QStringLiteral("cannot read the batch %1: %2").arg(path, file.errorString());
        return false;
    }
    // Read to the end of the stream: a pipe or FIFO has no size and is never "at its end"
    // before its writer closes it.
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read the batch %1: %2").arg(path, file.errorString());
        return false;
    }
    // Cleared only once the read has succeeded, so a failure leaves the caller's list as it was.
    requests.clear();
    const QList<QByteArray> lines = data.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QString text = QString::fromUtf8(lines[i]);
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        requests.append({i + 1, text});
    }
    return true;
}

QList<BatchRequest> shardOf(const QList<BatchRequest>& requests, int index, int count)
{
    QList<BatchRequest> mine;
    // Needs count >= 1 and index from 0 to count - 1. Of 7 requests, index 1 of 3 takes 1 and 4.
    for (int k = index; k < requests.size(); k += count)
        mine.append(requests[k]);
    return mine;
}
