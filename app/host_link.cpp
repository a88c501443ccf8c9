// The service's side of the local host link: one connection object per sender, which
// cuts the byte stream into messages and answers each once its request has run.
#include "app/host_link.h"

#include "input/limits.h"

#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QtEndian>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <unistd.h>
#endif

class HostLinkConnection : public QObject {
public:
    HostLinkConnection(HostLink* link, QLocalSocket* socket) : QObject(link), link(link), socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QLocalSocket::readyRead, this, &HostLinkConnection::readMessages);
        connect(socket, &QLocalSocket::disconnected, this, &HostLinkConnection::finish);
    }

    // The sender's answer: one byte once its request has run. A sender that has gone
    // simply gets nothing.
    void complete()
    {
        if (socket->state() != QLocalSocket::ConnectedState)
            return;
        socket->write("\x01", 1);
        socket->flush();
    }

    // Safe to enter again from a job that lets events through: a message is taken out of
    // the buffer before it is handed on. Bytes that came in meanwhile without a signal of
    // their own are read by the outer call's next round.
    void readMessages()
    {
        const QPointer<HostLinkConnection> self(this);
        while (self && takeMessage())
            ;
    }

private:
    // Reads what has arrived; hands over one complete message. False when it needs more
    // bytes or the connection was dropped.
    bool takeMessage()
    {
        if (expected < 0) {
            if (socket->bytesAvailable() < 4)
                return false;
            uchar count[4];
            socket->read(reinterpret_cast<char*>(count), 4);
            const quint32 bytes = qFromLittleEndian<quint32>(count);
            if (bytes > Limits::maxRequestBytes) {
                drop();
                return false;
            }
            expected = qint64(bytes);
            buffer.clear();
        }
        if (buffer.size() < expected)
            buffer += socket->read(expected - buffer.size());
        if (buffer.size() < expected)
            return false;
        QByteArray payload;
        payload.swap(buffer);
        expected = -1;
        const QPointer<HostLinkConnection> self(this);
        link->onMessage(payload, [self]() {
            if (self)
                self->complete();
        });
        return true;
    }

    // An oversized count: nothing of this sender reaches the queue, and nothing is answered.
    void drop()
    {
        buffer.clear();
        expected = -1;
        socket->abort();
        deleteLater();
    }

    // The sender has gone. Complete messages still buffered count; a partial one does not.
    void finish()
    {
        readMessages();
        buffer.clear();
        expected = -1;
        deleteLater();
    }

    HostLink* link;
    QLocalSocket* socket;
    QByteArray buffer;
    qint64 expected = -1;
};

HostLink::HostLink(MessageHandler onMessage, QObject* parent)
    : QObject(parent), onMessage(std::move(onMessage))
{
    connect(&server, &QLocalServer::newConnection, this, &HostLink::acceptConnections);
}

HostLink::~HostLink()
{
    server.close();
}

bool HostLink::listen(const QString& title)
{
    const QString path = hostLinkPath(title);
    if (path.isEmpty() || slotTaken(title))
        return false;
    // The connection was refused (or there is no file), so what is there is a socket left
    // by a copy that died.
    QLocalServer::removeServer(path);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(path))
        return false;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

namespace {

// The folder already keeps other users out; the peer check says so again where the
// system can tell who connected.
bool fromThisUser(QLocalSocket* socket)
{
#ifdef Q_OS_LINUX
    struct ucred peer;
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
#else
    Q_UNUSED(socket);
    return true;
#endif
}

} // namespace

void HostLink::acceptConnections()
{
    while (QLocalSocket* socket = server.nextPendingConnection()) {
        if (!fromThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new HostLinkConnection(this, socket);
        // Bytes may have arrived before the connection object existed.
        if (socket->bytesAvailable() > 0)
            connection->readMessages();
    }
}
