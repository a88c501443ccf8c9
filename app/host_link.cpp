// The service's side of the local host link: a listening socket that survives running out of
// descriptors, one connection object per sender, which cuts the byte stream into messages and
// answers each once its request has run, and the signals that end the service cleanly.
#include "app/host_link.h"

#include "app/settings.h"
#include "input/limits.h"

#include <QCoreApplication>

#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

qint64 HostMessageFramer::wanted() const
{
    if (bad || complete)
        return 0;
    if (expected < 0)
        return 4 - header.size();
    return expected - body.size();
}

qint64 HostMessageFramer::feed(const char* data, qint64 size)
{
    qint64 taken = 0;
    while (taken < size && !bad && !complete) {
        const qint64 n = std::min(wanted(), size - taken);
        if (expected < 0) {
            header.append(data + taken, int(n));
            if (header.size() == 4) {
                const quint32 bytes = qFromLittleEndian<quint32>(header.constData());
                header.clear();
                if (bytes > Limits::maxRequestBytes) {
                    bad = true;
                    return taken + n;
                }
                expected = qint64(bytes);
                body.reserve(int(bytes));
            }
        } else {
            body.append(data + taken, int(n));
        }
        taken += n;
        if (expected >= 0 && body.size() == expected)
            complete = true;
    }
    return taken;
}

QByteArray HostMessageFramer::take()
{
    QByteArray out;
    if (!complete)
        return out;
    out.swap(body);
    expected = -1;
    complete = false;
    return out;
}

namespace {

// Every link of the process, for the stop signals.
std::vector<HostLink*>& allLinks()
{
    static std::vector<HostLink*> links;
    return links;
}

// Set by a stop signal: from then on no message is handed on, even before the notifier's
// turn comes in the event loop.
volatile std::sig_atomic_t stopRequested = 0;

// Messages being handed on (their requests running) and a stop that waits for them: a job that
// lets events through must not see the service stop under it.
int handingOn = 0;
std::function<void()> pendingStop;

// The folder already keeps other users out; the peer check says so again where the
// system can tell who connected.
bool fromThisUser(int fd)
{
#ifdef Q_OS_LINUX
    struct ucred peer;
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
#else
    Q_UNUSED(fd);
    return true;
#endif
}

constexpr int firstBackoffMs = 20;
constexpr int lastBackoffMs = 1000;

} // namespace

class HostLinkConnection : public QObject {
public:
    HostLinkConnection(HostLink* link, QLocalSocket* socket) : QObject(link), link(link), socket(socket)
    {
        socket->setParent(this);
        idle.setSingleShot(true);
        idle.setInterval(link->held.idleTimeoutMs);
        connect(&idle, &QTimer::timeout, this, &HostLinkConnection::idleTimedOut);
        connect(socket, &QLocalSocket::readyRead, this, &HostLinkConnection::readMessages);
        connect(socket, &QLocalSocket::disconnected, this, &HostLinkConnection::finish);
        idle.start();
    }

    ~HostLinkConnection() override
    {
        if (link)
            link->connectionEnded(this);
    }

    // The sender's answer: one byte once its request has run. A sender that has gone
    // simply gets nothing.
    void complete()
    {
        --running;
        if (running == 0 && !ended)
            idle.start();
        if (socket->state() != QLocalSocket::ConnectedState)
            return;
        socket->write("\x01", 1);
        socket->flush();
    }

    // Safe to enter again from a job that lets events through: a message is taken out of
    // the framer before it is handed on.
    void readMessages()
    {
        const QPointer<HostLinkConnection> self(this);
        while (self && !ended && takeMessage())
            ;
    }

    // Closes without a word: the link is closing, or the sender broke the rules.
    void drop()
    {
        if (ended)
            return;
        ended = true;
        idle.stop();
        socket->abort();
        deleteLater();
    }

    void detach() { link = nullptr; }

private:
    // Reads what the framer wants of what has arrived; hands over one complete message.
    // False when it needs more bytes or the connection was dropped.
    bool takeMessage()
    {
        while (!framer.ready()) {
            const qint64 want = framer.wanted();
            const qint64 available = socket->bytesAvailable();
            if (want <= 0 || available <= 0)
                return false;
            const QByteArray bytes = socket->read(std::min(want, available));
            if (bytes.isEmpty())
                return false;
            framer.feed(bytes.constData(), bytes.size());
            // Bytes came: the sender is not idle.
            if (running == 0)
                idle.start();
            if (framer.refused()) {
                // An oversized count: nothing of this sender reaches the queue.
                drop();
                return false;
            }
        }
        if (stopRequested || !link || link->closed) {
            drop();
            return false;
        }
        const QByteArray payload = framer.take();
        ++running;
        idle.stop();
        const QPointer<HostLinkConnection> self(this);
        ++handingOn;
        link->onMessage(payload, [self]() {
            if (self)
                self->complete();
        });
        if (--handingOn == 0 && pendingStop) {
            const std::function<void()> stop = std::move(pendingStop);
            pendingStop = nullptr;
            stop();
        }
        return true;
    }

    // Bytes may have come without their signal having been handled yet (a long job was
    // running): they count before the connection is called idle.
    void idleTimedOut()
    {
        const QPointer<HostLinkConnection> self(this);
        socket->waitForReadyRead(0);
        if (!self || ended)
            return;
        readMessages();
        // Bytes that came restarted the timer; a message in hand stopped it.
        if (!self || ended || running > 0 || idle.isActive())
            return;
        drop();
    }

    // The sender has gone. Complete messages still buffered count; a partial one does not.
    void finish()
    {
        readMessages();
        if (ended)
            return;
        ended = true;
        idle.stop();
        deleteLater();
    }

    HostLink* link;
    QLocalSocket* socket;
    HostMessageFramer framer;
    QTimer idle;
    int running = 0;
    bool ended = false;
};

HostLink::HostLink(MessageHandler onMessage, QObject* parent)
    : QObject(parent), onMessage(std::move(onMessage)), held(readHostLinkLimits(simIniPath()))
{
    allLinks().push_back(this);
}

HostLink::~HostLink()
{
    close();
    auto& links = allLinks();
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
}

void HostLink::setLimits(const HostLinkLimits& limits)
{
    held = limits;
    held.maxConnections = std::max(1, held.maxConnections);
    held.idleTimeoutMs = std::max(1, held.idleTimeoutMs);
}

bool HostLink::listen(const QString& title)
{
    if (listenFd >= 0)
        return false;
    const QString path = hostLinkPath(title);
    if (path.isEmpty() || slotTaken(title))
        return false;
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The connection was refused (or there is no file), so what is there is a socket left
    // by a copy that died.
    ::unlink(name.constData());
    struct stat info;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(name.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::lstat(name.constData(), &info) != 0) {
        ::close(fd);
        ::unlink(name.constData());
        return false;
    }
    listenFd = fd;
    socketPath = path;
    socketDevice = quint64(info.st_dev);
    socketInode = quint64(info.st_ino);
    closed = false;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &HostLink::acceptConnections);
    backoff = new QTimer(this);
    backoff->setSingleShot(true);
    connect(backoff, &QTimer::timeout, this, &HostLink::resumeAccepting);
    return true;
}

void HostLink::close()
{
    closed = true;
    const std::vector<HostLinkConnection*> open = std::move(live);
    live.clear();
    for (HostLinkConnection* c : open) {
        c->detach();
        c->drop();
    }
    if (listenFd < 0)
        return;
    delete notifier;
    notifier = nullptr;
    delete backoff;
    backoff = nullptr;
    ::close(listenFd);
    listenFd = -1;
    // Only the socket this link made: never one that has taken its place since.
    const QByteArray name = QFile::encodeName(socketPath);
    struct stat info;
    if (::lstat(name.constData(), &info) == 0 && quint64(info.st_dev) == socketDevice &&
        quint64(info.st_ino) == socketInode)
        ::unlink(name.constData());
}

void HostLink::acceptConnections()
{
    while (listenFd >= 0 && int(live.size()) < held.maxConnections) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // No descriptor or memory for one more: the waiting connection stays queued. Stop
            // watching for a while rather than spin, and try again; idle connections going
            // away is what frees the room.
            notifier->setEnabled(false);
            backoffMs = backoffMs == 0 ? firstBackoffMs : std::min(lastBackoffMs, backoffMs * 2);
            backoff->start(backoffMs);
            return;
        }
        backoffMs = 0;
        if (!fromThisUser(fd)) {
            ::close(fd);
            continue;
        }
        auto* socket = new QLocalSocket;
        if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            delete socket;
            ::close(fd);
            continue;
        }
        auto* connection = new HostLinkConnection(this, socket);
        live.push_back(connection);
        // Bytes may have arrived before the connection object existed.
        if (socket->bytesAvailable() > 0)
            connection->readMessages();
    }
    // At the cap the rest wait in the system's queue until a connection ends.
    if (notifier && int(live.size()) >= held.maxConnections)
        notifier->setEnabled(false);
}

void HostLink::resumeAccepting()
{
    if (notifier && int(live.size()) < held.maxConnections) {
        notifier->setEnabled(true);
        acceptConnections();
    }
}

void HostLink::connectionEnded(HostLinkConnection* connection)
{
    live.erase(std::remove(live.begin(), live.end(), connection), live.end());
    if (closed)
        return;
    if (notifier && !notifier->isEnabled() && !(backoff && backoff->isActive()))
        QTimer::singleShot(0, this, &HostLink::resumeAccepting);
}

HostLinkLimits readHostLinkLimits(const QString& iniPath)
{
    HostLinkLimits limits;
    if (iniPath.isEmpty())
        return limits;
    const QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return limits;
    const auto positive = [&ini](const char* key, int fallback) {
        bool ok = false;
        const int v = ini.value(QLatin1String(key)).toString().toInt(&ok, 10);
        return ok && v > 0 ? v : fallback;
    };
    limits.maxConnections = positive("HostLink/MaxConnections", limits.maxConnections);
    limits.idleTimeoutMs = positive("HostLink/IdleTimeoutMs", limits.idleTimeoutMs);
    return limits;
}

namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    stopRequested = 1;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void HostLink::stopOnSignals(std::function<void()> onStop)
{
    if (stopPipe[0] >= 0)
        return;
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* watch = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    const auto stop = [onStop = std::move(onStop)]() {
        for (HostLink* link : allLinks())
            link->close();
        // The links are closed for good; a link made after this (none, in the service) works.
        stopRequested = 0;
        if (onStop)
            onStop();
    };
    QObject::connect(watch, &QSocketNotifier::activated, watch, [stop]() {
        char drain[16];
        while (::read(stopPipe[0], drain, sizeof drain) > 0)
            ;
        if (handingOn > 0)
            pendingStop = stop;
        else
            stop();
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
