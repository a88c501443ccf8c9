#include "server/worker_pool.h"

#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = WorkerWire::Clock;

// Waits up to waitMs for the process to end, then kills it; its wait status either way.
int reap(pid_t pid, int waitMs)
{
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return status;
        if (Clock::now() >= deadline)
            break;
        QThread::msleep(5);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

QString describeStatus(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("the worker was ended by signal %1 (%2)")
            .arg(WTERMSIG(status))
            .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status))));
    if (WIFEXITED(status))
        return QStringLiteral("the worker exited with code %1").arg(WEXITSTATUS(status));
    return QStringLiteral("the worker stopped answering");
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

WorkerPool::WorkerPool(Options options) : options(std::move(options))
{
    workers.resize(std::size_t(std::max(1, this->options.workers)));
}

WorkerPool::~WorkerPool()
{
    stop(0);
}

bool WorkerPool::spawn(Worker& worker, QString* reason)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) {
        if (reason)
            *reason = QStringLiteral("no pipe for a worker: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        if (reason)
            *reason = QStringLiteral("no pipe for a worker: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }

    std::vector<QByteArray> argumentBytes{options.program.toLocal8Bit()};
    for (const QString& argument : options.arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    // The worker reads tasks on its standard input and answers on its standard output; no
    // other descriptor of the server (the listening socket, clients, other workers' pipes)
    // reaches it, so a worker's end of file is always its own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own process group, so that a terminal's interrupt reaches only the server, which
    // lets running renders finish; the signals the server blocks or ignores are reset.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (failed != 0) {
        if (reason)
            *reason = QStringLiteral("cannot start the worker %1: %2")
                          .arg(options.program, QString::fromLocal8Bit(strerror(failed)));
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return false;
    }
    worker.pid = pid;
    worker.toWorker = toChild[1];
    worker.fromWorker = fromChild[0];
    return true;
}

void WorkerPool::retire(Worker& worker, bool kill)
{
    if (worker.pid > 0 && kill)
        ::kill(worker.pid, SIGKILL);
    closeFd(worker.toWorker);
    closeFd(worker.fromWorker);
    if (worker.pid > 0)
        reap(worker.pid, kill ? 0 : 1000);
    worker.pid = -1;
}

QString WorkerPool::endReason(Worker& worker)
{
    closeFd(worker.toWorker);
    closeFd(worker.fromWorker);
    const QString reason = describeStatus(reap(worker.pid, 1000));
    worker.pid = -1;
    return reason;
}

bool WorkerPool::start(QString* reason)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (started)
        return true;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        if (!spawn(workers[i], reason)) {
            for (std::size_t k = 0; k < i; ++k)
                retire(workers[k], true);
            return false;
        }
        idle.push_back(int(i));
    }
    started = true;
    return true;
}

PoolResult WorkerPool::exchange(Worker& worker, const QJsonObject& task)
{
    PoolResult result;
    auto replaced = [&](PoolResult::Kind kind, const QString& reason) {
        result.kind = kind;
        result.reason = reason;
        QString ignored;
        if (spawn(worker, &ignored)) {
            std::lock_guard<std::mutex> lock(mutex);
            ++restartCount;
        }
        return result;
    };

    // A worker that ended while idle (killed from outside, say) is replaced before it is
    // given the task, which is then no worse off for it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (worker.pid > 0 && ::waitpid(worker.pid, nullptr, WNOHANG) == worker.pid) {
            worker.pid = -1;
            retire(worker, false);
        }
        QString reason;
        if (worker.pid <= 0 && !spawn(worker, &reason)) {
            result.kind = PoolResult::Kind::crashed;
            result.reason = reason;
            return result;
        }
        if (WorkerWire::write(worker.toWorker, WorkerWire::Message{task, {}}))
            break;
        retire(worker, true);
        if (attempt == 1) {
            result.kind = PoolResult::Kind::crashed;
            result.reason = QStringLiteral("the worker does not take tasks");
            return result;
        }
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    switch (WorkerWire::read(worker.fromWorker, result.reply, deadline)) {
    case WorkerWire::ReadResult::ok:
        result.kind = PoolResult::Kind::replied;
        return result;
    case WorkerWire::ReadResult::timedOut:
        retire(worker, true);
        return replaced(PoolResult::Kind::timedOut,
                        QStringLiteral("the render took longer than %1 s").arg(options.timeoutMs / 1000.0));
    case WorkerWire::ReadResult::closed:
        return replaced(PoolResult::Kind::crashed, endReason(worker));
    case WorkerWire::ReadResult::malformed:
        retire(worker, true);
        return replaced(PoolResult::Kind::crashed, QStringLiteral("the worker sent a malformed reply"));
    }
    return result;
}

PoolResult WorkerPool::run(const QJsonObject& task)
{
    int index = -1;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (stopping || !started)
            return PoolResult{PoolResult::Kind::stopping, {}, {}};
        // A task goes straight to a worker only when more are free than tasks wait; the
        // others wait their turn, as long as the queue has room.
        if (int(idle.size()) <= waiting && waiting >= options.queueLimit)
            return PoolResult{PoolResult::Kind::queueFull, {}, {}};
        const std::uint64_t ticket = nextTicket++;
        ++waiting;
        changed.wait(lock, [&] { return !idle.empty() && ticket == serving; });
        --waiting;
        ++serving;
        index = idle.back();
        idle.pop_back();
        ++busy;
        // The next in line may find another free worker.
        changed.notify_all();
    }

    PoolResult result = exchange(workers[std::size_t(index)], task);

    {
        std::lock_guard<std::mutex> lock(mutex);
        idle.push_back(index);
        --busy;
    }
    changed.notify_all();
    return result;
}

void WorkerPool::stop(int graceMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!started)
        return;
    stopping = true;
    // Every task already taken ends by itself within the timeout.
    changed.wait(lock, [&] { return busy == 0 && waiting == 0; });
    for (Worker& worker : workers) {
        // End of file on its task pipe is the worker's signal to leave.
        closeFd(worker.toWorker);
    }
    for (Worker& worker : workers) {
        closeFd(worker.fromWorker);
        if (worker.pid > 0)
            reap(worker.pid, graceMs);
        worker.pid = -1;
    }
    started = false;
}

int WorkerPool::queueDepth() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return waiting;
}

int WorkerPool::busyWorkers() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return busy;
}

std::int64_t WorkerPool::restarts() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return restartCount;
}
