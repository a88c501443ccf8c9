/*
 * Writes a request's record as compact JSON, which has no raw line breaks, so the newline added at
 * the end closes exactly one record.
 */
#include "server/access_log.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

QByteArray accessLogLine(const AccessRecord& record)
{
    // Durations are rounded to microseconds: 12.34567 ms becomes 12.346. An empty document name is
    // written as null.
    const QJsonObject line{
        {QStringLiteral("time"), record.time.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("method"), record.method},
        {QStringLiteral("path"), record.path},
        {QStringLiteral("status"), record.status},
        {QStringLiteral("durationMs"), std::round(record.durationMs * 1000.0) / 1000.0},
        {QStringLiteral("document"), record.document.isEmpty() ? QJsonValue() : QJsonValue(record.document)},
        {QStringLiteral("cacheHit"), record.cacheHit},
    };
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}
