/*
 * Exercises the host link's service side inside the test's own process: messages framed as a
 * four-byte little-endian count and a payload are written by local clients, run as requests and
 * answered with one byte each. One fixture puts a whole request window behind the socket, another
 * a bare link with chosen limits, and a third leaves it to the test to create links. Service and
 * clients share one thread, so nothing is accepted, run or answered until waitUntil lets events
 * through. Handlers record each request in `ran`, which the tests compare with what was sent. The
 * framer is also fed directly, without a socket.
 */
#include "app/host_link.h"
#include "app/request_window.h"
#include "input/limits.h"
#include "tests/app/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The count part of a message with no payload, so that a test can announce one length and send
// another, which encodeHostMessage would not allow.
QByteArray countOnly(quint32 count)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(count, bytes.data());
    return bytes;
}

// A request window with a recording handler, listening as Sim0 (no sim.ini).
class HostLinkTest : public PrivateRuntimeTest {
protected:
    void SetUp() override
    {
        PrivateRuntimeTest::SetUp();
        window = std::make_unique<Simdialog>(nullptr, 0, ini.filePath(QStringLiteral("sim.ini")));
        // Installed before listen(), so no request can arrive unrecorded. The request is recorded
        // before onRequest runs, so a hook already finds its own request in `ran`.
        window->setRequestHandler([this](const QStringList& fields, QStringList) {
            ran.push_back(fields);
            if (onRequest)
                onRequest(fields);
        });
        ASSERT_TRUE(window->listen());
        path = hostLinkPath(QStringLiteral("Sim0"));
    }

    std::unique_ptr<QLocalSocket> connectClient()
    {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(path);
        // This succeeds although the service shares the thread and has not accepted yet: the
        // system completes the connection from the listen queue. The service sees it at the next
        // waitUntil.
        EXPECT_TRUE(socket->waitForConnected(2000));
        return socket;
    }

    QTemporaryDir ini; // no sim.ini: the window is Sim0
    std::unique_ptr<Simdialog> window;
    std::vector<QStringList> ran;
    std::function<void(const QStringList&)> onRequest;
    QString path;
};

} // namespace

TEST_F(HostLinkTest, RequestRunsAndItsSenderGetsOneByte)
{
    auto client = connectClient();
    // The explicit length 14 sends the 13 characters and the closing zero byte. The zero must end
    // the text without becoming part of the last field.
    client->write(encodeHostMessage(QByteArray("17 0 room.qlw\0", 14)));
    ASSERT_TRUE(waitUntil([&] { return client->bytesAvailable() > 0; }));
    EXPECT_EQ(ran, std::vector<QStringList>{(QStringList{"17", "0", "room.qlw"})});
    EXPECT_EQ(client->readAll().size(), 1);
    // Nothing more is sent: the connection stays quiet.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(client->bytesAvailable(), 0);
}

TEST_F(HostLinkTest, OversizedCountIsDroppedAndServiceKeepsServing)
{
    auto big = connectClient();
    // Just 64 bytes follow a count one above the limit, so the connection has to be dropped on the
    // count alone, without waiting for the payload.
    big->write(countOnly(Limits::maxRequestBytes + 1) + QByteArray(64, 'x'));
    ASSERT_TRUE(waitUntil([&] { return big->state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(big->bytesAvailable(), 0);

    auto next = connectClient();
    next->write(encodeHostMessage("1 0 a.qlw"));
    ASSERT_TRUE(waitUntil([&] { return next->bytesAvailable() > 0; }));
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(HostLinkTest, CountAtTheLimitIsTaken)
{
    auto client = connectClient();
    // Exactly maxRequestBytes long, the largest count that is accepted. The zero at index 1 ends
    // the request text, so the many bytes after it are taken off the connection but leave the
    // single field "9".
    QByteArray payload(int(Limits::maxRequestBytes), 'a');
    payload[0] = '9';
    payload[1] = '\0';
    client->write(encodeHostMessage(payload));
    ASSERT_TRUE(waitUntil([&] { return client->bytesAvailable() > 0; }));
    EXPECT_EQ(ran, std::vector<QStringList>{QStringList{"9"}});
}

TEST_F(HostLinkTest, ConnectionCutMidMessageLeavesQueueUntouched)
{
    {
        auto cut = connectClient();
        // The count promises 20 bytes and 7 follow, so the message is still 13 short when the
        // connection ends.
        cut->write(countOnly(20) + QByteArray("1 0 a.q"));
        cut->flush();
        // A condition that is never true turns waitUntil into a pause that still runs events; a
        // plain sleep would keep the service from reading the partial message before the cut.
        waitUntil([] { return false; }, 50);
        cut->disconnectFromServer();
    }
    {
        auto cutInCount = connectClient();
        // Cut inside the count itself: two of its four bytes are sent, then the socket is
        // destroyed at the end of the block.
        cutInCount->write(QByteArray("\x05\x00", 2));
        cutInCount->flush();
        waitUntil([] { return false; }, 50);
    }
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(window->queuedRequests(), 0);

    auto next = connectClient();
    next->write(encodeHostMessage("2 0 b.qlw"));
    ASSERT_TRUE(waitUntil([&] { return next->bytesAvailable() > 0; }));
    EXPECT_EQ(ran, std::vector<QStringList>{(QStringList{"2", "0", "b.qlw"})});
}

TEST_F(HostLinkTest, MessageSplitAcrossWritesIsOneRequest)
{
    auto client = connectClient();
    const QByteArray message = encodeHostMessage("5 1 c.qlw x;0;1;2");
    // The 17-byte payload makes a 21-byte message, sent in seven pieces of 3. The second piece
    // holds the last count byte and the first two payload bytes, so the border between count and
    // payload falls inside a write.
    for (int i = 0; i < message.size(); i += 3) {
        client->write(message.mid(i, 3));
        client->flush();
        waitUntil([] { return false; }, 5);
    }
    ASSERT_TRUE(waitUntil([&] { return client->bytesAvailable() > 0; }));
    EXPECT_EQ(ran, std::vector<QStringList>{(QStringList{"5", "1", "c.qlw", "x;0;1;2"})});
}

// Two senders back to back while the first job lets events through: the second request
// waits for the first, runs after it, and its sender is answered only after its own run.
TEST_F(HostLinkTest, BackToBackRequestsRunInOrderAndAnswerEachSender)
{
    auto first = connectClient();
    auto second = connectClient();
    // Runs inside the handler of the request in progress. The wait below lets events through while
    // request "1" is still on the stack, which is how "2" can arrive and be queued without being
    // started.
    onRequest = [&](const QStringList& fields) {
        if (fields[0] == QLatin1String("1")) {
            second->write(encodeHostMessage("2"));
            second->flush();
            // Long enough for the second message to arrive and be queued.
            waitUntil([&] { return window->queuedRequests() == 1; }, 2000);
            EXPECT_EQ(window->queuedRequests(), 1);
            EXPECT_EQ(ran.size(), 1u);
        } else {
            // Here request "2" is itself running, so its sender must not have its byte yet; an
            // answer given on queueing would show up at this point.
            EXPECT_EQ(second->bytesAvailable(), 0);
            EXPECT_FALSE(second->waitForReadyRead(50)) << "answered before its request ran";
        }
    };
    first->write(encodeHostMessage("1"));
    ASSERT_TRUE(waitUntil([&] { return first->bytesAvailable() > 0 && second->bytesAvailable() > 0; }));
    EXPECT_EQ(ran, (std::vector<QStringList>{QStringList{"1"}, QStringList{"2"}}));
    EXPECT_EQ(first->readAll().size(), 1);
    EXPECT_EQ(second->readAll().size(), 1);
}

TEST_F(HostLinkTest, TwoMessagesOnOneConnectionGetTwoAnswers)
{
    auto client = connectClient();
    // Both messages go out in one write, the first without a closing zero and the second with one.
    // Bytes left over after the first message must be kept for the second.
    client->write(encodeHostMessage("1") + encodeHostMessage(QByteArray("2\0", 2)));
    ASSERT_TRUE(waitUntil([&] { return client->bytesAvailable() >= 2; }));
    EXPECT_EQ(ran, (std::vector<QStringList>{QStringList{"1"}, QStringList{"2"}}));
}

TEST_F(HostLinkTest, SocketAndFolderAreUserOnly)
{
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask 077 covers the group and other bits; the owner's bits are left open here, while the
    // folder below must be exactly 0700.
    EXPECT_EQ(info.st_mode & 077, 0u);
    ASSERT_EQ(::stat(QFile::encodeName(hostLinkFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

// Run as root, a child that becomes another user must be refused by the system itself.
TEST_F(HostLinkTest, AnotherUserCannotConnect)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const QByteArray target = QFile::encodeName(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. The child leaves through _exit so that it does not run the test program's own
        // cleanup.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, target.constData(), sizeof address.sun_path - 1);
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::_exit(rc == 0 ? 1 : 0);
    }
    int status = 0;
    // The parent blocks here without running events, so the service cannot take part: the child's
    // result comes from the system's permission check on connect.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "exit 1: connected; exit 3: could not change user";
    EXPECT_TRUE(ran.empty());
}

namespace {

// A socket file with no one behind it, as a copy that was killed leaves it.
void leaveDeadSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short of the array, so the name stays
    // terminated.
    std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
    // bind creates the file, and closing the descriptor does not remove it. As nothing listens on
    // it, a later connect is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

class HostLinkListen : public PrivateRuntimeTest {};

} // namespace

TEST_F(HostLinkListen, DeadSocketIsReplacedLiveOneIsNot)
{
    const QString title = QStringLiteral("Sim_X0");
    leaveDeadSocket(hostLinkPath(title));
    ASSERT_TRUE(QFile::exists(hostLinkPath(title)));
    // The file exists, yet the slot counts as free: what matters is whether someone answers behind
    // the socket.
    EXPECT_FALSE(slotTaken(title));

    int calls = 0;
    HostLink live([&](const QByteArray&, HostLink::Completion done) {
        ++calls;
        done();
    });
    ASSERT_TRUE(live.listen(title));
    EXPECT_TRUE(slotTaken(title));

    HostLink second([](const QByteArray&, HostLink::Completion) {});
    EXPECT_FALSE(second.listen(title));
    // The live copy still has its socket and still serves.
    QLocalSocket client;
    client.connectToServer(hostLinkPath(title));
    ASSERT_TRUE(client.waitForConnected(2000));
    client.write(encodeHostMessage("1"));
    ASSERT_TRUE(waitUntil([&] { return client.bytesAvailable() > 0; }));
    EXPECT_EQ(calls, 1);
}

TEST_F(HostLinkListen, FolderOwnedByOthersOrTooOpenIsNotTrusted)
{
    const QString folder = hostLinkFolder();
    ASSERT_FALSE(folder.isEmpty());
    // Too open: tightened again, since the folder is ours.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    // The call has a side effect the next check relies on: it sets the mode of an existing folder
    // back to 0700.
    EXPECT_EQ(hostLinkFolder(), folder);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A link planted in its place is refused.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // The link's target is a real folder made by this same user, so a check that followed the link
    // would find nothing wrong with the owner.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    EXPECT_TRUE(hostLinkFolder().isEmpty());
    // An empty folder name carries through: no socket path is formed, and listen() below reports
    // failure instead of binding elsewhere.
    EXPECT_TRUE(hostLinkPath(QStringLiteral("Sim0")).isEmpty());
    EXPECT_FALSE(HostLink([](const QByteArray&, HostLink::Completion) {}).listen(QStringLiteral("Sim0")));
}

TEST_F(HostLinkListen, SeparatorInCompanyStaysInsideTheFolder)
{
    // Taken as it stands, the slash would place the socket in a subfolder; the path's parent must
    // still be the link folder itself.
    const QString path = hostLinkPath(QStringLiteral("Sim_a/b0"));
    EXPECT_EQ(QFileInfo(path).absolutePath(), hostLinkFolder());
    HostLink link([](const QByteArray&, HostLink::Completion) {});
    EXPECT_TRUE(link.listen(QStringLiteral("Sim_a/b0")));
    EXPECT_TRUE(slotTaken(QStringLiteral("Sim_a/b0")));
    // A title that spells out the escaped form is a different title, so it must not be found under
    // the socket of the one with the slash.
    EXPECT_FALSE(slotTaken(QStringLiteral("Sim_a%2Fb0")));
}

namespace {

// A link with its own limits and a handler that answers at once.
class HostLinkLimitsTest : public PrivateRuntimeTest {
protected:
    // The limits are set before listening, so they hold from the first connection. A second call
    // destroys the former link before the new one listens on the same title.
    void start(HostLinkLimits limits)
    {
        link = std::make_unique<HostLink>([this](const QByteArray& payload, HostLink::Completion done) {
            ran.push_back(payload);
            done();
        });
        link->setLimits(limits);
        ASSERT_TRUE(link->listen(QStringLiteral("Sim0")));
    }

    std::unique_ptr<QLocalSocket> connectClient()
    {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(link->path());
        EXPECT_TRUE(socket->waitForConnected(2000));
        return socket;
    }

    static bool closedByService(QLocalSocket& s) { return s.state() == QLocalSocket::UnconnectedState; }

    std::unique_ptr<HostLink> link;
    std::vector<QByteArray> ran;
};

} // namespace

// A connection that sends nothing for the timeout while it has no complete message is closed,
// wherever it stopped; one that keeps sending, or that waits for its answer, is not.
TEST_F(HostLinkLimitsTest, IdleConnectionsAreClosed)
{
    // At most 64 connections and 300 ms of silence. The three clients below stop before the count,
    // inside it and inside the payload.
    start(HostLinkLimits{64, 300});
    auto silent = connectClient();
    auto inCount = connectClient();
    inCount->write(QByteArray("\x05\x00", 2));
    auto inMessage = connectClient();
    inMessage->write(countOnly(10) + "1 0");
    auto trickle = connectClient();
    // Far longer in all than the timeout, but never quiet for long.
    const QByteArray text = "7 0 t.qlw " + QByteArray(30, 'x');
    // 40 characters and the count make 44 bytes. One byte every 20 ms takes about 880 ms, nearly
    // three timeouts, so this passes only if each arrival starts the idle time afresh.
    const QByteArray message = encodeHostMessage(text);
    for (int i = 0; i < message.size(); ++i) {
        trickle->write(message.mid(i, 1));
        trickle->flush();
        waitUntil([] { return false; }, 20);
    }
    ASSERT_TRUE(waitUntil([&] { return trickle->bytesAvailable() > 0; }));
    EXPECT_EQ(ran, std::vector<QByteArray>{text});
    for (QLocalSocket* s : {silent.get(), inCount.get(), inMessage.get()})
        EXPECT_TRUE(waitUntil([&] { return closedByService(*s); }, 3000));
    // Answered, and then idle in turn.
    EXPECT_TRUE(waitUntil([&] { return closedByService(*trickle); }, 3000));
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_EQ(link->connectionCount(), 0);
}

// Beyond the cap a new connection waits in the system's queue, not refused: it is served as
// soon as a held one ends.
TEST_F(HostLinkLimitsTest, ConnectionsBeyondTheCapWaitTheirTurn)
{
    // The 30-second timeout is far longer than the test, so the idle rule cannot free a place; a
    // place opens when the first client disconnects.
    start(HostLinkLimits{2, 30000});
    auto first = connectClient();
    auto second = connectClient();
    ASSERT_TRUE(waitUntil([&] { return link->connectionCount() == 2; }));
    auto third = connectClient();
    third->write(encodeHostMessage("3"));
    third->flush();
    EXPECT_FALSE(waitUntil([&] { return third->bytesAvailable() > 0; }, 200));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(link->connectionCount(), 2);
    first->disconnectFromServer();
    ASSERT_TRUE(waitUntil([&] { return third->bytesAvailable() > 0; }));
    EXPECT_EQ(ran, std::vector<QByteArray>{"3"});
}

TEST_F(HostLinkLimitsTest, CloseRemovesOnlyItsOwnSocket)
{
    start(HostLinkLimits{});
    const QString path = link->path();
    auto client = connectClient();
    link->close();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(waitUntil([&] { return closedByService(*client); }));
    // A socket that took the name meanwhile is not the closing link's to remove.
    start(HostLinkLimits{});
    HostLink other([](const QByteArray&, HostLink::Completion) {});
    // Takes the name away from the link while it is still listening, so the other link can bind a
    // new socket at the same path. close() then has to tell that this file is not the one it
    // created.
    ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
    ASSERT_TRUE(other.listen(QStringLiteral("Sim0")));
    link->close();
    EXPECT_TRUE(QFile::exists(path));
}

TEST(HostMessageFramer, CutsMessagesAndTakesNoMoreThanOneNeeds)
{
    HostMessageFramer framer;
    const QByteArray stream = encodeHostMessage("ab") + encodeHostMessage("") + encodeHostMessage("xyz");
    std::vector<QByteArray> out;
    qint64 at = 0;
    // Each pass offers one byte. The empty message is ready as soon as its fourth count byte is
    // in, with no payload byte to trigger it.
    while (at < stream.size()) {
        // One byte at a time, as a slow sender delivers them.
        EXPECT_LE(framer.wanted(), 4);
        at += framer.feed(stream.constData() + at, 1);
        if (framer.ready()) {
            EXPECT_EQ(framer.wanted(), 0);
            // A finished message blocks further input until take() is called, so the next message
            // cannot overwrite it.
            EXPECT_EQ(framer.feed("z", 1), 0);
            out.push_back(framer.take());
            EXPECT_TRUE(framer.betweenMessages());
        }
    }
    EXPECT_EQ(out, (std::vector<QByteArray>{"ab", "", "xyz"}));

    HostMessageFramer whole;
    // 4 count bytes and the 2 of "ab" make 6; the other 11 bytes stay with the caller, to be
    // offered again after take().
    EXPECT_EQ(whole.feed(stream.constData(), stream.size()), 6) << "stops at the first complete message";
    EXPECT_EQ(whole.take(), QByteArray("ab"));

    HostMessageFramer over;
    const QByteArray big = countOnly(Limits::maxRequestBytes + 1) + "more";
    // The four count bytes are consumed and the message is refused there; none of "more" is taken,
    // and wanted() stays 0 so that no further reading is asked for.
    EXPECT_EQ(over.feed(big.constData(), big.size()), 4);
    EXPECT_TRUE(over.refused());
    EXPECT_EQ(over.wanted(), 0);
}

// A stop signal that comes while a request runs lets that request finish and answer its
// sender; then the socket goes, the stop is reported, and a request that came meanwhile is
// not run.
TEST_F(HostLinkTest, StopSignalWaitsForTheRunningRequest)
{
    int stops = 0;
    // Must come before the raise below: without a handler, SIGTERM would end the test program.
    HostLink::stopOnSignals([&] { ++stops; });
    auto first = connectClient();
    auto second = connectClient();
    onRequest = [&](const QStringList&) {
        ASSERT_EQ(::raise(SIGTERM), 0);
        // Sent after the signal but while the first request still runs, so this message is the one
        // that has to go unanswered.
        second->write(encodeHostMessage("2"));
        second->flush();
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(stops, 0) << "stopped before the running request returned";
    };
    first->write(encodeHostMessage("1"));
    ASSERT_TRUE(waitUntil([&] { return stops == 1; }));
    EXPECT_EQ(ran, std::vector<QStringList>{QStringList{"1"}});
    EXPECT_TRUE(waitUntil([&] { return first->bytesAvailable() == 1; }))
        << "the running request was answered";
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(waitUntil([&] { return second->state() == QLocalSocket::UnconnectedState; }));
    // The connection was closed without a byte, which tells this sender that its request did not
    // run.
    EXPECT_EQ(second->bytesAvailable(), 0);
}
