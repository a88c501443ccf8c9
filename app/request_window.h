#pragma once
// The request window: the service's one door to its host. It queues every request
// message it receives and runs the queue at once, one request after another.
#include "app/settings.h"

#include <QByteArray>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>

class HostLink;

class Simdialog : public QWidget {
    Q_OBJECT
public:
    using RequestHandler = std::function<void(const QStringList& fields, QStringList jobSettings)>;
    using Completion = std::function<void()>;

    // Reads the job settings and the company name from iniPath and takes the title of the
    // slot. Listening for requests is a separate step (listen()).
    Simdialog(QWidget* parent, int slot, const QString& iniPath = simIniPath());
    ~Simdialog() override;

    int slot() const { return slotNumber; }
    // The eight job settings read at construction; empty when "sim.ini" had an error.
    const QStringList& settings() const { return jobSettings; }

    // Makes the window reachable under its title. Where the title itself is what the host
    // looks for, there is nothing more to do.
    bool listen();

    // What each request is handed to; runRequest unless replaced.
    void setRequestHandler(RequestHandler handler);

    // One message: its text is split into fields and queued, and the queue runs. done is
    // called once this message's request has run.
    void receiveMessage(const QByteArray& message, Completion done = {});

    // Runs queued requests in arrival order until none is left. A call made while the
    // queue is already running returns at once; the running call takes the new request
    // when the current one has finished.
    void processQueue();

    int queuedRequests() const { return int(requestQueue.size()); }

protected:
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
#endif

private:
    struct QueuedRequest {
        QStringList fields;
        Completion done;
    };

    int slotNumber;
    QStringList jobSettings;
    std::deque<QueuedRequest> requestQueue;
    RequestHandler requestHandler;
    bool queueRunning = false;
    HostLink* link = nullptr;
};
