// Request text: a space-separated field list taken from a message's bytes.
#include "app/request_text.h"

#include <QString>

QStringList requestFields(const QByteArray& message)
{
    const int end = message.indexOf('\0');
    const QByteArray text = end < 0 ? message : message.left(end);
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::KeepEmptyParts, Qt::CaseSensitive);
}
