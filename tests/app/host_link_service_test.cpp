// The service as a process: started from a copy of the real executable with a "sim.ini" of the
// test's own beside it, under a private runtime folder, and with a descriptor limit when asked.
#include "app/host_link.h"
#include "tests/app/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

class ServiceProcess : public PrivateRuntimeTest {
protected:
    void TearDown() override
    {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        PrivateRuntimeTest::TearDown();
    }

    // Starts the service; 0 as the limit keeps the inherited one. True once it answers.
    bool start(const QByteArray& ini, rlim_t openFiles = 0)
    {
        const QString binary = folder.filePath(QStringLiteral("qorva-sim"));
        if (!QFile::copy(QStringLiteral(QORVA_SIM_BIN), binary))
            return false;
        QFile settings(folder.filePath(QStringLiteral("sim.ini")));
        if (!settings.open(QIODevice::WriteOnly) || settings.write(ini) != ini.size())
            return false;
        settings.close();
        const QByteArray program = QFile::encodeName(binary);
        child = ::fork();
        if (child == 0) {
            if (openFiles > 0) {
                const struct rlimit limit = {openFiles, openFiles};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    ::_exit(125);
            }
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(program.constData(), program.constData(), static_cast<char*>(nullptr));
            ::_exit(126);
        }
        path = hostLinkPath(QStringLiteral("Sim0"));
        return child > 0 &&
               waitUntil([&] { return QFile::exists(path) && slotTaken(QStringLiteral("Sim0")); });
    }

    // Waits for the service to end; its exit code, or -1 when it did not exit by itself.
    int exitCode(int timeoutMs = 10000)
    {
        int status = 0;
        const bool ended = waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, timeoutMs);
        if (!ended)
            return -1;
        child = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A raw connection that sends nothing; -1 when it cannot be made.
    int connectRaw() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS && errno != EAGAIN) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    QTemporaryDir folder;
    QString path;
    pid_t child = 0;
};

} // namespace

// With 40 descriptors the service runs out of them long before a flood of 150 connections has
// been taken. It must keep its socket, get past the idle ones and still answer a request.
TEST_F(ServiceProcess, FloodUnderALowDescriptorLimitLeavesItServing)
{
    ASSERT_TRUE(start("[HostLink]\nIdleTimeoutMs=300\n", 40));
    std::vector<int> flood;
    for (int i = 0; i < 150; ++i) {
        const int fd = connectRaw();
        if (fd >= 0)
            flood.push_back(fd);
    }
    EXPECT_GT(flood.size(), 100u);
    // The flood stays open while the request is sent: it waits behind the flood and is
    // answered once idle connections have made room.
    EXPECT_EQ(sendHostMessage(QStringLiteral("Sim0"), "1 0 a.qlw", 10000), SendResult::done);
    EXPECT_TRUE(QFile::exists(path));
    for (int fd : flood)
        ::close(fd);
    EXPECT_EQ(sendHostMessage(QStringLiteral("Sim0"), "2 0 a.qlw"), SendResult::done);
    EXPECT_EQ(::kill(child, 0), 0) << "the service is still running";
}

TEST_F(ServiceProcess, StopSignalsRemoveTheSocketAndExitZero)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QDir(folder.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder.path()));
        ASSERT_TRUE(start(QByteArray()));
        // A client that is connected when the signal comes does not hold the service up.
        const int waiting = connectRaw();
        ASSERT_EQ(::kill(child, signal), 0);
        EXPECT_EQ(exitCode(), 0);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_FALSE(slotTaken(QStringLiteral("Sim0")));
        ::close(waiting);
    }
}
