#pragma once
// The link between the host and the service on platforms without window messaging.
//
// A running copy listens on a local socket named after its slot title, inside a folder
// only its user can enter. A message is a little-endian 32-bit byte count followed by
// that many bytes; when the request it carries has run, the service writes one byte
// back. Nothing else is ever answered. On Windows the slot is the window title and the
// message a copy-data message instead (host_link_win.cpp).
#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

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

// The service's side: accepts connections under a slot title and hands every complete
// message to onMessage, together with the function that answers its sender. Oversized
// messages and connections that end mid-message are dropped without a call.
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
    QString path() const { return server.fullServerName(); }

private:
    friend class HostLinkConnection;
    void acceptConnections();

    QLocalServer server;
    MessageHandler onMessage;
};
