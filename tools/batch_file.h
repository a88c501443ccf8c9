#pragma once
// A batch of requests: one request text per line, read whole from a file, a pipe, a FIFO
// or standard input ("-"). Blank lines and lines whose first non-blank character is "#"
// are not requests.
#include <QList>
#include <QString>

struct BatchRequest {
    int line = 0; // from 1, counting every line of the input
    QString text;
};

// False, with the reason in *error, when the input cannot be opened or read.
bool readBatchRequests(const QString& path, QList<BatchRequest>& requests, QString* error);

// Request k (from 0, counting requests only) belongs to shard k mod count: separate runs over
// the same batch share its requests evenly however many comments and blank lines it has.
QList<BatchRequest> shardOf(const QList<BatchRequest>& requests, int index, int count);
