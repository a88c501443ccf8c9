// The blocking client against a service that runs in a thread of its own, as the host
// and the service run in processes of their own.
#include "app/host_link.h"
#include "tests/app/test_support.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

// Runs a HostLink as Sim_T0 in its own thread; the handler runs there too.
class ThreadedService {
public:
    using Handler = std::function<void(const QByteArray&, HostLink::Completion, std::atomic<bool>& stop)>;

    explicit ThreadedService(Handler handler)
    {
        thread.reset(QThread::create([this, handler] {
            QEventLoop loop;
            HostLink link([&](const QByteArray& payload, HostLink::Completion done) {
                handler(payload, std::move(done), stop);
            });
            listening = link.listen(QStringLiteral("Sim_T0"));
            ready = true;
            QTimer tick;
            QObject::connect(&tick, &QTimer::timeout, [&] {
                if (stop)
                    loop.quit();
            });
            tick.start(10);
            loop.exec();
        }));
        thread->start();
        waitUntil([this] { return bool(ready); });
    }
    ~ThreadedService()
    {
        stop = true;
        thread->wait(5000);
    }

    std::atomic<bool> ready{false};
    std::atomic<bool> listening{false};
    std::atomic<bool> stop{false};
    std::unique_ptr<QThread> thread;
};

class HostLinkClient : public PrivateRuntimeTest {};

} // namespace

TEST_F(HostLinkClient, SendReturnsOnlyAfterTheRequestRan)
{
    std::atomic<bool> finished{false};
    QByteArray received;
    ThreadedService service([&](const QByteArray& payload, HostLink::Completion done, std::atomic<bool>&) {
        received = payload;
        QThread::msleep(200);
        finished = true;
        done();
    });
    ASSERT_TRUE(service.listening);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(sendHostMessage(QStringLiteral("Sim_T0"), QByteArray("17 0 a.qlw\0", 11)), SendResult::done);
    EXPECT_TRUE(finished);
    EXPECT_GE(timer.elapsed(), 190);
    EXPECT_EQ(received, QByteArray("17 0 a.qlw\0", 11));
    EXPECT_EQ(sendHostMessage(QStringLiteral("Sim_T1"), "1"), SendResult::noService);
}

TEST_F(HostLinkClient, ServiceGoneBeforeAnsweringIsLost)
{
    ThreadedService service([](const QByteArray&, HostLink::Completion, std::atomic<bool>& stop) {
        stop = true; // leaves without answering; the connection closes with the link
    });
    ASSERT_TRUE(service.listening);
    EXPECT_EQ(sendHostMessage(QStringLiteral("Sim_T0"), "1"), SendResult::lost);
}

// A sender that leaves while its job runs must not take the service down when the
// answer is written to its closed connection.
TEST_F(HostLinkClient, SenderThatLeftEarlyDoesNotHurtTheService)
{
    std::atomic<int> answered{0};
    ThreadedService service([&](const QByteArray& payload, HostLink::Completion done, std::atomic<bool>&) {
        if (payload == "leaves")
            QThread::msleep(200);
        ++answered;
        done();
    });
    ASSERT_TRUE(service.listening);
    {
        QLocalSocket early;
        early.connectToServer(hostLinkPath(QStringLiteral("Sim_T0")));
        ASSERT_TRUE(early.waitForConnected(2000));
        early.write(encodeHostMessage("leaves"));
        ASSERT_TRUE(early.waitForBytesWritten(2000));
        early.abort();
    }
    EXPECT_TRUE(waitUntil([&] { return answered == 1; }));
    EXPECT_EQ(sendHostMessage(QStringLiteral("Sim_T0"), "next"), SendResult::done);
    EXPECT_EQ(answered, 2);
}
