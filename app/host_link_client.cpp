// The host's side of the local host link: finding a slot and sending one request.
#include "app/host_link.h"

#include <QLocalSocket>
#include <QtEndian>

QByteArray encodeHostMessage(const QByteArray& payload)
{
    QByteArray message(4, '\0');
    qToLittleEndian<quint32>(quint32(payload.size()), message.data());
    return message + payload;
}

#ifndef Q_OS_WIN
bool slotTaken(const QString& title)
{
    const QString path = hostLinkPath(title);
    if (path.isEmpty())
        return false;
    // A copy busy with a job still answers: the system accepts the connection for it. Only
    // a missing socket or a refused connection means that no copy is there; a copy too
    // busy to be reached in time still holds its slot.
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(1000)) {
        socket.abort();
        return true;
    }
    const QLocalSocket::LocalSocketError error = socket.error();
    return error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError;
}
#endif

SendResult sendHostMessage(const QString& title, const QByteArray& payload, int connectTimeoutMs)
{
    const QString path = hostLinkPath(title);
    if (path.isEmpty())
        return SendResult::noService;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(connectTimeoutMs))
        return SendResult::noService;
    socket.write(encodeHostMessage(payload));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(-1))
            return SendResult::lost;
    }
    // The one byte back means the request has run; the service may take as long as a job
    // takes, as a desktop send call would.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(-1))
            return socket.bytesAvailable() > 0 ? SendResult::done : SendResult::lost;
    }
    return SendResult::done;
}
