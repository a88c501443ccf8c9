#pragma once
// One JSON line per answered request, for log collectors that read a server's stderr.
#include <QByteArray>
#include <QDateTime>
#include <QString>

struct AccessRecord {
    QDateTime time; // when the request arrived, UTC
    QString method;
    QString path;
    int status = 0;
    double durationMs = 0;
    QString document; // empty when the request named none
    bool cacheHit = false;
};

// {"time", "method", "path", "status", "durationMs", "document", "cacheHit"} and a newline.
QByteArray accessLogLine(const AccessRecord& record);
