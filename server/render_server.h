#pragma once
// The HTTP front of the render server: the JSON API over a pool of worker processes.
// It keeps no state beyond counters, so any number run behind one load balancer.
#include "server/worker_pool.h"

#include <QString>

#include <memory>

struct ServerOptions {
    QString host = QStringLiteral("127.0.0.1");
    int port = 8080; // 0: any free port (port() tells which)
    // The settings' folders, ending in "/"; every name a request gives is appended to one.
    QString documentFolder;
    QString designFolder;
    QString token;      // when set, /v1/ and /metrics want "Authorization: Bearer TOKEN"
    bool quiet = false; // no access log
    bool testHooks = false;
    WorkerPool::Options pool;
};

// Largest request body; a larger one is answered 413 before it is read.
constexpr int maxRequestBodyBytes = 64 * 1024;

class RenderServer {
public:
    explicit RenderServer(ServerOptions options);
    ~RenderServer();
    RenderServer(const RenderServer&) = delete;
    RenderServer& operator=(const RenderServer&) = delete;

    // Binds the address and starts the workers; false, with a reason, when either fails.
    bool start(QString* reason = nullptr);
    int port() const;
    // Serves until stop() is called; then lets the running requests finish and stops the
    // workers before it returns.
    void run();
    // Stops accepting connections; safe from any thread, also more than once.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
