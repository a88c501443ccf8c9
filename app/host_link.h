#pragma once
// The link between the host and the service on platforms without window messaging.
//
// A running copy listens on a local socket named after its slot title, inside a folder
// only its user can enter. A message is a little-endian 32-bit byte count followed by
// that many bytes; when the request it carries has run, the service writes one byte
// back. Nothing else is ever answered. On Windows the slot is the window title and the
// message a copy-data message instead (host_link_win.cpp).
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// The folder that holds the services' sockets and the claim lock: XDG_RUNTIME_DIR's
// "qorva-sim", created 0700 and checked to be ours. Empty when no safe folder exists.
QString hostLinkFolder();

// Where the service with this slot title listens (empty without a safe folder).
QString hostLinkPath(const QString& title);

// True when a running copy answers under this slot title: the equivalent of finding a
// top-level window with exactly this title.
bool slotTaken(const QString& title);

// Copies started together take turns between claiming a slot and listening under it.
// The lock is a lock file in hostLinkFolder(); it is released by unlockSlotClaims() or
// when the process ends. Waits at most timeoutMs for a copy that does not let go.
void lockSlotClaims(int timeoutMs = 10000);
void unlockSlotClaims();

// One message as it travels: byte count, then the bytes.
QByteArray encodeHostMessage(const QByteArray& payload);

enum class SendResult {
    done,      // the service took the request and has finished it
    noService, // nothing answers under the title
    lost,      // the connection broke before the request finished
};

// The host's side: sends one message to the service with this slot title and waits,
// without a time limit, until its request has run.
SendResult sendHostMessage(const QString& title, const QByteArray& payload, int connectTimeoutMs = 3000);

// Cuts a byte stream into messages: a little-endian 32-bit count, then that many bytes. It
// takes no more than the message in hand needs, so its buffer never outgrows one message.
class HostMessageFramer {
public:
    // Bytes it would take now: the rest of the count, or the rest of the message; 0 while a
    // complete message waits to be taken or after a refused count.
    qint64 wanted() const;
    // Takes up to wanted() of the bytes; returns how many it took.
    qint64 feed(const char* data, qint64 size);
    // A whole message is ready; take() hands it over and starts on the next.
    bool ready() const { return complete; }
    QByteArray take();
    // A count above Limits::maxRequestBytes came: the stream is refused for good.
    bool refused() const { return bad; }
    // Nothing of a next message has come since the last was taken.
    bool betweenMessages() const { return !complete && header.isEmpty() && expected < 0; }

private:
    QByteArray header;
    QByteArray body;
    qint64 expected = -1;
    bool complete = false;
    bool bad = false;
};

// What the service holds back for its own sake, from "sim.ini" ([HostLink] MaxConnections,
// IdleTimeoutMs) or the defaults.
struct HostLinkLimits {
    // Connections held at once; beyond them, new ones wait in the system's queue.
    int maxConnections = 64;
    // A connection that sends nothing for this long while no message of it is complete (or
    // running) is closed.
    int idleTimeoutMs = 30000;
};

// The service's side: accepts connections under a slot title and hands every complete
// message to onMessage, together with the function that answers its sender. Oversized
// messages and connections that end mid-message are dropped without a call.
//
// It keeps listening whatever its clients do: when the system has no descriptor left for a
// new connection it waits a little and tries again, and the socket stays in place until the
// link is closed or destroyed.
class HostLink : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void()>;
    using MessageHandler = std::function<void(const QByteArray& payload, Completion done)>;

    explicit HostLink(MessageHandler onMessage, QObject* parent = nullptr);
    ~HostLink() override;

    // False when a copy already answers under the title or no socket can be made. A socket
    // left by a copy that died is removed, but only after connecting to it failed.
    bool listen(const QString& title);
    QString path() const { return socketPath; }
    bool isListening() const { return listenFd >= 0; }
    // Stops listening and removes the socket (when it is still this link's); open
    // connections are closed and no further message is handed on.
    void close();

    void setLimits(const HostLinkLimits& limits);
    const HostLinkLimits& limits() const { return held; }
    int connectionCount() const { return int(live.size()); }

    // SIGTERM and SIGINT close every link of the process (their sockets go) and then call
    // onStop on the event loop's thread, once the running request has returned to the loop.
    static void stopOnSignals(std::function<void()> onStop);

private:
    friend class HostLinkConnection;
    void acceptConnections();
    void connectionEnded(class HostLinkConnection* connection);
    void resumeAccepting();

    MessageHandler onMessage;
    HostLinkLimits held;
    QString socketPath;
    int listenFd = -1;
    quint64 socketDevice = 0, socketInode = 0;
    class QSocketNotifier* notifier = nullptr;
    class QTimer* backoff = nullptr;
    int backoffMs = 0;
    std::vector<class HostLinkConnection*> live;
    bool closed = false;
};

// The limits in "sim.ini" at iniPath ([HostLink] MaxConnections and IdleTimeoutMs, positive
// integers), the defaults where a key is missing or not one.
HostLinkLimits readHostLinkLimits(const QString& iniPath);
