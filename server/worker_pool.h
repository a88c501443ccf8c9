#pragma once
// The server's worker processes: N children of the server's own executable, each rendering
// one task at a time, fed from one bounded queue in arrival order. A worker that dies is
// replaced and its task answered as crashed; one past the timeout is killed and replaced.
#include "server/worker_wire.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/types.h>
#include <vector>

struct PoolResult {
    enum class Kind {
        replied,   // the worker answered: `reply` holds its message
        queueFull, // no worker free and the queue at its limit
        stopping,  // the pool no longer takes tasks
        crashed,   // the worker died on the task (or could not be started)
        timedOut,  // the worker passed the timeout and was killed
    };
    Kind kind = Kind::replied;
    WorkerWire::Message reply;
    QString reason; // for crashed and timedOut
};

class WorkerPool {
public:
    struct Options {
        QString program;       // the executable each worker runs
        QStringList arguments; // after the program name
        int workers = 1;
        int queueLimit = 8;    // tasks that may wait for a worker
        int timeoutMs = 30000; // per task, from the moment a worker takes it
    };

    explicit WorkerPool(Options options);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts every worker; false, with a reason, when one cannot be started.
    bool start(QString* reason = nullptr);
    // Runs one task on the next free worker, waiting in the queue for one.
    PoolResult run(const QJsonObject& task);
    // Takes no more tasks, lets the running and queued ones finish (each bounded by the
    // timeout), then closes every worker, killing one that does not leave within graceMs.
    void stop(int graceMs = 2000);

    int queueDepth() const;
    int busyWorkers() const;
    int workerCount() const { return int(workers.size()); }
    std::int64_t restarts() const;

private:
    struct Worker {
        pid_t pid = -1;
        int toWorker = -1;
        int fromWorker = -1;
    };

    bool spawn(Worker& worker, QString* reason);
    // Ends a worker's process (killing it when asked) and closes its pipes.
    void retire(Worker& worker, bool kill);
    // Why a worker's process ended, after it has.
    QString endReason(Worker& worker);
    PoolResult exchange(Worker& worker, const QJsonObject& task);

    Options options;
    std::vector<Worker> workers;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> idle; // indices into workers
    int waiting = 0;
    int busy = 0;
    std::uint64_t nextTicket = 0;
    std::uint64_t serving = 0;
    bool stopping = false;
    bool started = false;
    std::int64_t restartCount = 0;
};
